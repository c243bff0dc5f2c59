#include "codecs/png/png.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <spng.h>
#include <zlib.h>

#include "codecs/png/png_decoder.h"
#include "codecs/png/png_writer.h"
#include "codecs/rows.h"

namespace png_decoding {

namespace {

// Ancillary chunks are not used; a PNG that asks for more than this to hold
// one of them is refused before the memory is taken.
constexpr size_t kChunkSizeLimit = 64u << 20;
constexpr size_t kChunkCacheLimit = 256u << 20;

}  // namespace

// #pragma mark - libspng's memory

// libspng's own memory (its rows, zlib's state, the ancillary chunks it
// keeps, up to the limits above) comes from image blocks, so that its large
// blocks draw on the process's budget like every other: a file of huge
// chunks on every thread of a batch is refused for memory instead of adding
// up past it. Each allocation starts with the block that holds it.
const size_t kBlockHeader = 16;  // keeps what follows aligned for any type

void* spng_block(size_t size, bool zeroed)
{
	if (size > SIZE_MAX - kBlockHeader)
		return nullptr;
	std::unique_ptr<ImageBlock> block(new (std::nothrow) ImageBlock);
	if (!block || !block->allocate((int64)(size + kBlockHeader), zeroed))
		return nullptr;
	ImageBlock* owner = block.release();
	std::memcpy(owner->data(), &owner, sizeof owner);
	return owner->data() + kBlockHeader;
}

ImageBlock* owner_of(void* ptr)
{
	ImageBlock* owner;
	std::memcpy(&owner, static_cast<uint8*>(ptr) - kBlockHeader, sizeof owner);
	return owner;
}

void* spng_malloc(size_t size)
{
	return spng_block(size, false);
}

void* spng_calloc(size_t count, size_t size)
{
	if (size != 0 && count > SIZE_MAX / size)
		return nullptr;
	return spng_block(count * size, true);
}

void spng_free(void* ptr)
{
	if (ptr != nullptr)
		delete owner_of(ptr);
}

void* spng_realloc(void* ptr, size_t size)
{
	void* moved = spng_block(size, false);
	if (moved == nullptr || ptr == nullptr)
		return moved;
	size_t old = owner_of(ptr)->size() - kBlockHeader;
	std::memcpy(moved, ptr, old < size ? old : size);
	spng_free(ptr);
	return moved;
}

spng_alloc kBudgetAllocator = {spng_malloc, spng_realloc, spng_calloc, spng_free};

SpngContext new_context(int flags)
{
	return SpngContext(spng_ctx_new2(&kBudgetAllocator, flags));
}

// #pragma mark - Decoding

int read_source(PngSource* source, void* data, size_t length)
{
	ssize_t got = source->reader.read(data, length);
	if (got < 0) {
		source->status = (status_t)got;
		return SPNG_IO_ERROR;
	}
	return (size_t)got == length ? 0 : SPNG_IO_EOF;
}

int read_png_bytes(spng_ctx*, void* user, void* data, size_t length)
{
	PngSource* source = static_cast<PngSource*>(user);
	int error = read_source(source, data, length);
	source->last_was_header = error == 0 && length == sizeof source->last_header;
	if (source->last_was_header)
		std::memcpy(source->last_header, data, length);
	return error;
}

SpngContext open_png(PngSource* source)
{
	SpngContext ctx = new_context(0);
	if (ctx) {
		spng_set_png_stream(ctx.get(), read_png_bytes, source);
		spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit);
	}
	return ctx;
}

status_t spng_failure(int error, const PngSource& source, std::string* reason)
{
	if (error == SPNG_EMEM || error == SPNG_EOVERFLOW || error == SPNG_EUSER_WIDTH
		|| error == SPNG_EUSER_HEIGHT || error == SPNG_ECHUNK_LIMITS) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	if (error == SPNG_IO_ERROR) {
		*reason = "read error";
		return source.status < 0 ? source.status : B_IO_ERROR;
	}
	if (error == SPNG_IO_EOF) {
		*reason = "damaged PNG image: the file ends too soon";
		return B_ILLEGAL_DATA;
	}
	*reason = std::string("damaged PNG image: ") + spng_strerror(error);
	return B_ILLEGAL_DATA;
}

// Whether the PNG has a tRNS chunk. Asking reads every chunk up to the
// image data, so its errors are the file's: a damaged chunk there must be
// told as itself, not as the state it leaves libspng in.
int find_trns(spng_ctx* ctx, bool* has_trns)
{
	spng_trns trns;
	int error = spng_get_trns(ctx, &trns);
	*has_trns = error == 0;
	return error == SPNG_ECHUNKAVAIL ? 0 : error;
}

void fill_grey(const uint8* src, uint8* dst, uint32 width)
{
	if (src != dst)
		std::memcpy(dst, src, width);
}

// 16-bit grey comes as RGBA8; one channel of it is the grey.
void fill_grey_from_rgba(const uint8* src, uint8* dst, uint32 width)
{
	for (uint32 x = 0; x < width; x++)
		dst[x] = src[4 * x];
}

// Palette indices of fewer than 8 bits, packed first in the high bits,
// one a byte.
template <int bits>
void unpack_indices(const uint8* src, uint8* dst, uint32 width)
{
	constexpr uint32 per_byte = 8 / bits, mask = (1u << bits) - 1;
	for (uint32 x = 0; x < width; x++)
		dst[x] = (uint8)((src[x / per_byte] >> (8 - bits - bits * (x % per_byte))) & mask);
}

DecodeLayout choose_layout(const spng_ihdr& ihdr, bool has_trns)
{
	// A palette image without transparency keeps its indices, and its
	// palette goes beside them: a quarter of the memory of its colours, and
	// a Sun Raster file of its own map.
	if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED && !has_trns) {
		switch (ihdr.bit_depth) {
			case 1: return {B_CMAP8, SPNG_FMT_PNG, unpack_indices<1>, false};
			case 2: return {B_CMAP8, SPNG_FMT_PNG, unpack_indices<2>, false};
			case 4: return {B_CMAP8, SPNG_FMT_PNG, unpack_indices<4>, false};
			default: return {B_CMAP8, SPNG_FMT_PNG, fill_grey, true};
		}
	}
	// The usual kinds take the rows as they come out of the decompression
	// and the filters, in the PNG's own layout, and turn them into bitmap
	// rows in one pass while they are in the cache.
	if (ihdr.bit_depth == 8 && !has_trns) {
		switch (ihdr.color_type) {
			case SPNG_COLOR_TYPE_TRUECOLOR:
				return {B_RGB32, SPNG_FMT_PNG, bgrx_from_rgb, false};
			case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
				return {B_RGBA32, SPNG_FMT_PNG, bgra_from_rgba, true};
			case SPNG_COLOR_TYPE_GRAYSCALE:
				return {B_GRAY8, SPNG_FMT_PNG, fill_grey, true};
			case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
				return {B_RGBA32, SPNG_FMT_PNG, bgra_from_grey_alpha, false};
		}
	}
	// The others through libspng's own expansion: palettes, tRNS, 16-bit
	// samples cut to their high byte, fewer than 8 bits a sample.
	bool has_alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
		|| ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns;
	if (has_alpha)
		return {B_RGBA32, SPNG_FMT_RGBA8, bgra_from_rgba, true};
	if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
		if (ihdr.bit_depth <= 8)
			return {B_GRAY8, SPNG_FMT_G8, fill_grey, true};
		return {B_GRAY8, SPNG_FMT_RGBA8, fill_grey_from_rgba, false};
	}
	return {B_RGB32, SPNG_FMT_RGBA8, bgra_from_rgba, true};
}

status_t PngDecoder::start(std::string* reason)
{
	fCtx = open_png(&fSource);
	if (!fCtx) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	int error = spng_get_ihdr(fCtx.get(), &fIhdr);
	if (error != 0)
		return failure(error, reason);
	fLayout = choose_layout(fIhdr, false);
	status_t status = size_bitmap(fIhdr.width, fIhdr.height, fLayout.space, &fSize, reason);
	if (status != B_OK)
		return status;
	bool has_trns = false;
	error = find_trns(fCtx.get(), &has_trns);
	if (error == 0 && has_trns) {
		fLayout = choose_layout(fIhdr, true);
		status = size_bitmap(fIhdr.width, fIhdr.height, fLayout.space, &fSize, reason);
		if (status != B_OK)
			return status;
	}
	if (error == 0)
		error = spng_decoded_image_size(fCtx.get(), fLayout.fmt, &fImageSize);
	if (error != 0)
		return failure(error, reason);
	fRowSize = fImageSize / fIhdr.height;
	return fLayout.space == B_CMAP8 ? read_palette(reason) : B_OK;
}

status_t PngDecoder::read_palette(std::string* reason)
{
	spng_plte plte;
	int error = spng_get_plte(fCtx.get(), &plte);
	if (error == SPNG_ECHUNKAVAIL || (error == 0 && plte.n_entries == 0)) {
		*reason = "damaged PNG image: a palette image without a palette";
		return B_ILLEGAL_DATA;
	}
	if (error != 0)
		return failure(error, reason);
	fMap.entries = (int)std::min<uint32>(plte.n_entries, 256);
	for (int i = 0; i < fMap.entries; i++) {
		fMap.rgb[3 * i] = plte.entries[i].red;
		fMap.rgb[3 * i + 1] = plte.entries[i].green;
		fMap.rgb[3 * i + 2] = plte.entries[i].blue;
		if (fBlack < 0 && (plte.entries[i].red | plte.entries[i].green | plte.entries[i].blue) == 0)
			fBlack = i;
	}
	return B_OK;
}

// An index past the palette is an error of the file that libspng's own
// expansion shows as black: so it is here too, by the palette's black entry
// where it has one. A palette without black cannot show it.
bool PngDecoder::indices_in_map(uint8* row) const
{
	if (fMap.entries >= (1 << fIhdr.bit_depth))
		return true;
	uint8 most = 0;
	for (uint32 x = 0; x < fIhdr.width; x++)
		most = std::max(most, row[x]);
	if (most < fMap.entries)
		return true;
	if (fBlack < 0)
		return false;
	for (uint32 x = 0; x < fIhdr.width; x++)
		if (row[x] >= fMap.entries)
			row[x] = (uint8)fBlack;
	return true;
}

PngDecoder::~PngDecoder()
{
	fPieces.reset();  // its helpers read fGathered
	if (fStreamOpen)
		inflateEnd(&fStream);
}

// #pragma mark - Rows

status_t PngDecoder::start_rows(std::string* reason)
{
	fRowsStarted = true;
	if (may_take_over())
		return take_over(reason);
	if (!fLayout.in_place && !fSpare.allocate((int64)fRowSize)) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	int error = spng_decode_image(fCtx.get(), nullptr, 0, fLayout.fmt,
		SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
	return error == 0 ? B_OK : failure(error, reason);
}

status_t PngDecoder::next_row(uint8* row, std::string* reason)
{
	if (!fRowsStarted) {
		status_t status = start_rows(reason);
		if (status != B_OK)
			return status;
	}
	if (fOwn) {
		status_t status = next_own_row(row, reason);
		if (status == B_OK && fMap.entries > 0 && !indices_in_map(row))
			return bad_index(reason);
		return status;
	}
	uint8* into = fLayout.in_place ? row : fSpare.data();
	int error = spng_decode_row(fCtx.get(), into, fRowSize);
	// The last row says so.
	if (error == SPNG_EOI && fNext + 1 == fIhdr.height)
		error = 0;
	if (error != 0)
		return failure(error, reason);
	lay_out(into, row);
	if (fMap.entries > 0 && !indices_in_map(row))
		return bad_index(reason);
	fNext++;
	return B_OK;
}

status_t PngDecoder::decode_interlaced(uint8* rows, std::string* reason)
{
	ImageBlock whole;
	if (!whole.allocate((int64)fImageSize)) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	int error = spng_decode_image(fCtx.get(), whole.data(), fImageSize, fLayout.fmt,
		SPNG_DECODE_TRNS);
	if (error != 0)
		return failure(error, reason);
	for (uint32 y = 0; y < fIhdr.height; y++) {
		uint8* row = rows + (size_t)y * fSize.row_bytes;
		lay_out(whole.data() + (size_t)y * fRowSize, row);
		if (fMap.entries > 0 && !indices_in_map(row))
			return bad_index(reason);
	}
	return B_OK;
}

}  // namespace png_decoding

namespace {

using namespace png_decoding;

// The bitmap stream of a PNG that is not interlaced, decoded as it is read:
// each row goes from libspng into the reader's buffer, or, for a read that
// takes part of a row, into a row kept here. A read before the row libspng
// is at starts the file again from the top.
class PngRowStream : public RowStream {
public:
	// Over a decoder started at `start` in `in`.
	PngRowStream(BPositionIO* in, off_t start, std::unique_ptr<PngDecoder> decoder);

	const std::string& failure() const override { return fFailure; }
	const ColorMap* color_map() const override { return fDecoder->color_map(); }

private:
	status_t restart(std::string* reason);
	status_t reach(uint32 y, std::string* reason);
	status_t row_into(uint32 y, uint8* row, std::string* reason);
	status_t hold_row(uint32 y, std::string* reason);
	status_t copy_rows(int64 offset, uint8* out, size_t size) override;

	BPositionIO* fIn;
	off_t fStart;
	std::unique_ptr<PngDecoder> fDecoder;
	BitmapSize fSize;
	ImageBlock fHeld;        // one bitmap row, for reads that take part of it
	int64 fHeldRow = -1;
	std::string fFailure;
};

PngRowStream::PngRowStream(BPositionIO* in, off_t start, std::unique_ptr<PngDecoder> decoder)
	: fIn(in), fStart(start), fDecoder(std::move(decoder)), fSize(fDecoder->size())
{
	uint8 header[kBitsHeaderSize];
	write_bits_header(header, fDecoder->ihdr().width, fDecoder->ihdr().height,
		fSize.row_bytes, fDecoder->space());
	set_frame(header, fSize.total - (int64)kBitsHeaderSize);
}

// Only a file that gives the same header again can be gone over again.
status_t PngRowStream::restart(std::string* reason)
{
	if (fIn->Seek(fStart, SEEK_SET) != fStart) {
		*reason = "read error";
		return B_IO_ERROR;
	}
	std::unique_ptr<PngDecoder> again(new PngDecoder(fIn));
	status_t status = again->start(reason);
	if (status != B_OK)
		return status;
	const ColorMap* map = fDecoder->color_map();
	const ColorMap* new_map = again->color_map();
	bool same_map = map == nullptr ? new_map == nullptr : new_map != nullptr
		&& new_map->entries == map->entries
		&& std::memcmp(new_map->rgb, map->rgb, 3 * (size_t)map->entries) == 0;
	if (again->space() != fDecoder->space() || again->size().total != fSize.total
		|| again->ihdr().width != fDecoder->ihdr().width || !same_map) {
		*reason = "the PNG image changed while it was read";
		return B_IO_ERROR;
	}
	fDecoder = std::move(again);
	return B_OK;
}

// Makes row y the next one libspng gives.
status_t PngRowStream::reach(uint32 y, std::string* reason)
{
	if (y < fDecoder->next() && !fDecoder->rewind()) {
		status_t status = restart(reason);
		if (status != B_OK)
			return status;
	}
	while (fDecoder->next() < y) {
		status_t status = hold_row(fDecoder->next(), reason);
		if (status != B_OK)
			return status;
	}
	return B_OK;
}

status_t PngRowStream::row_into(uint32 y, uint8* row, std::string* reason)
{
	if (y == fHeldRow) {
		std::memcpy(row, fHeld.data(), fSize.row_bytes);
		return B_OK;
	}
	status_t status = reach(y, reason);
	return status == B_OK ? fDecoder->next_row(row, reason) : status;
}

status_t PngRowStream::hold_row(uint32 y, std::string* reason)
{
	if (y == fHeldRow)
		return B_OK;
	if (fHeld.empty() && !fHeld.allocate(fSize.row_bytes)) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	fHeldRow = -1;
	status_t status = reach(y, reason);
	if (status == B_OK)
		status = fDecoder->next_row(fHeld.data(), reason);
	if (status == B_OK)
		fHeldRow = y;
	return status;
}

// Whole rows straight into `out`; a part of one through the row held.
status_t PngRowStream::copy_rows(int64 offset, uint8* out, size_t size)
{
	size_t done = 0;
	while (done < size) {
		int64 at = offset + (int64)done;
		uint32 y = (uint32)(at / fSize.row_bytes);
		size_t within = (size_t)(at % fSize.row_bytes);
		size_t step = std::min(size - done, fSize.row_bytes - within);
		status_t status;
		if (step == fSize.row_bytes) {
			status = row_into(y, out + done, &fFailure);
		} else {
			status = hold_row(y, &fFailure);
			if (status == B_OK)
				std::memcpy(out + done, fHeld.data() + within, step);
		}
		if (status != B_OK)
			return status;
		done += step;
	}
	return B_OK;
}

status_t decode_all_rows(PngDecoder& decoder, uint8* rows, std::string* reason)
{
	const BitmapSize& size = decoder.size();
	for (uint32 y = 0; y < decoder.ihdr().height; y++) {
		status_t status = decoder.next_row(rows + (size_t)y * size.row_bytes, reason);
		if (status != B_OK)
			return status;
	}
	return B_OK;
}

// The bitmap of a started decoder, all its rows decoded.
status_t decode_whole(PngDecoder& decoder, const DecodeOptions& options, Bitmap* out,
	std::string* reason)
{
	uint8* rows = nullptr;
	uint32 row_bytes = 0;
	uint32 width = decoder.ihdr().width, height = decoder.ihdr().height;
	status_t status = allocate_bitmap(width, height, decoder.space(), out, &rows, &row_bytes,
		reason, conversion_bytes(options, width, height, decoder.space()));
	if (status == B_OK)
		status = decoder.interlaced() ? decoder.decode_interlaced(rows, reason)
			: decode_all_rows(decoder, rows, reason);
	if (status == B_OK && decoder.color_map() != nullptr)
		out->map = *decoder.color_map();
	if (status != B_OK)
		out->block.release();
	return status;
}

}  // namespace

status_t decode_png(BPositionIO* in, const DecodeOptions& options, Bitmap* out,
	std::string* reason)
{
	PngDecoder decoder(in);
	status_t status = decoder.start(reason);
	return status == B_OK ? decode_whole(decoder, options, out, reason) : status;
}

status_t open_png_decoded(BPositionIO* in, const DecodeOptions& options,
	std::unique_ptr<DecodedStream>* out, std::string* reason)
{
	off_t start = in->Position();
	std::unique_ptr<PngDecoder> decoder(new PngDecoder(in));
	status_t status = decoder->start(reason);
	if (status != B_OK)
		return status;
	if (!decoder->interlaced()) {
		out->reset(new PngRowStream(in, start, std::move(decoder)));
		return B_OK;
	}
	// Decoded whole from where the headers left off, not read again.
	Bitmap bitmap;
	status = decode_whole(*decoder, options, &bitmap, reason);
	if (status == B_OK)
		*out = whole_bitmap_stream(std::move(bitmap));
	return status;
}

// #pragma mark - Identify

namespace {

const char* png_layout(uint8 color_type)
{
	switch (color_type) {
		case SPNG_COLOR_TYPE_GRAYSCALE: return "grey";
		case SPNG_COLOR_TYPE_TRUECOLOR: return "RGB";
		case SPNG_COLOR_TYPE_INDEXED: return "palette";
		case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return "grey and alpha";
		default: return "RGBA";
	}
}

// The header chunks only: IHDR, and PLTE and tRNS when they come before the
// image data.
status_t png_identify(BPositionIO* in, ImageFacts* facts, std::string* reason)
{
	PngSource source(in);
	SpngContext ctx = open_png(&source);
	if (!ctx) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	spng_ihdr ihdr;
	bool has_trns = false;
	int error = spng_get_ihdr(ctx.get(), &ihdr);
	if (error == 0)
		error = find_trns(ctx.get(), &has_trns);
	if (error != 0)
		return spng_failure(error, source, reason);
	facts->format = "PNG";
	facts->width = ihdr.width;
	facts->height = ihdr.height;
	// libspng has checked the colour type: it is one of png_colour's.
	facts->depth = ihdr.bit_depth * png_channels((png_colour)ihdr.color_type);
	facts->layout = png_layout(ihdr.color_type);
	facts->encoding = ihdr.interlace_method ? "deflate, interlaced" : "deflate";
	spng_plte plte;
	if (spng_get_plte(ctx.get(), &plte) == 0)
		facts->map_entries = (int)plte.n_entries;
	facts->alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
		|| ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns;
	return B_OK;
}

}  // namespace

const CodecCalls kPngCalls = {
	kCodecCallsVersion, "png", decode_png, png_identify, encode_png_image, open_png_decoded, nullptr,
};
