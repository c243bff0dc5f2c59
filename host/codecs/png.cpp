#include "png.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <spng.h>

#include <TranslatorFormats.h>

#include "buffered_io.h"

namespace {

constexpr uint8 kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Ancillary chunks are not used; a PNG that asks for more than this to hold
// one of them is refused before the memory is taken.
constexpr size_t kChunkSizeLimit = 64u << 20;
constexpr size_t kChunkCacheLimit = 256u << 20;

struct SpngDeleter {
	void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
typedef std::unique_ptr<spng_ctx, SpngDeleter> SpngContext;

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

std::string too_large()
{
	return "image too large for memory";
}

// #pragma mark - Decoding

// libspng reads the file through this, from the stream's position on: a
// sparse file of gigabytes behind a valid header is never read whole, and a
// pipe feeds it as well as a file.
struct PngSource {
	explicit PngSource(BPositionIO* in) : reader(in) {}
	BufferedReader reader;
	status_t status = B_OK;  // the stream's error, if one ended the reading
};

int read_png_bytes(spng_ctx*, void* user, void* data, size_t length)
{
	PngSource* source = static_cast<PngSource*>(user);
	ssize_t got = source->reader.read(data, length);
	if (got < 0) {
		source->status = (status_t)got;
		return SPNG_IO_ERROR;
	}
	return (size_t)got == length ? 0 : SPNG_IO_EOF;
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

// The reason for an error of libspng, in the words of its own table; the
// end of the file and failed reads in ours.
status_t spng_failure(int error, const PngSource& source, std::string* reason)
{
	if (error == SPNG_EMEM || error == SPNG_EOVERFLOW || error == SPNG_EUSER_WIDTH
		|| error == SPNG_EUSER_HEIGHT || error == SPNG_ECHUNK_LIMITS) {
		*reason = too_large();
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

// A decoded row of libspng's format into a bitmap row; chosen once per
// image.
typedef void (*RowFiller)(const uint8* src, uint8* dst, uint32 width);

// RGBA as spng gives it to the blue, green, red, alpha of B_RGBA32; in
// place when src is dst.
void fill_bgra(const uint8* src, uint8* dst, uint32 width)
{
	for (uint32 x = 0; x < width; x++, src += 4, dst += 4) {
		uint8 r = src[0], g = src[1], b = src[2], a = src[3];
		dst[0] = b;
		dst[1] = g;
		dst[2] = r;
		dst[3] = a;
	}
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

// The translator bitmap layout a PNG decodes to, spng's format for it, and
// how a row of that format becomes a bitmap row.
struct DecodeLayout {
	color_space space;
	int fmt;
	RowFiller fill;
	bool in_place;  // spng's row fits the bitmap row and is turned there
};

DecodeLayout choose_layout(const spng_ihdr& ihdr, bool has_trns)
{
	bool has_alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
		|| ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns;
	if (has_alpha)
		return {B_RGBA32, SPNG_FMT_RGBA8, fill_bgra, true};
	if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
		if (ihdr.bit_depth <= 8)
			return {B_GRAY8, SPNG_FMT_G8, fill_grey, true};
		return {B_GRAY8, SPNG_FMT_RGBA8, fill_grey_from_rgba, false};
	}
	return {B_RGB32, SPNG_FMT_RGBA8, fill_bgra, true};
}

// Rows one at a time, each straight into its bitmap row where spng's form
// fits there, else through one row of its own.
status_t decode_rows(spng_ctx* ctx, const spng_ihdr& ihdr, const DecodeLayout& layout,
	size_t row_size, uint8* rows, uint32 row_bytes, const PngSource& source,
	std::string* reason)
{
	ImageBlock spare;
	if (!layout.in_place && !spare.allocate((int64)row_size)) {
		*reason = too_large();
		return B_NO_MEMORY;
	}
	int error = spng_decode_image(ctx, nullptr, 0, layout.fmt,
		SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
	for (uint32 y = 0; error == 0 && y < ihdr.height; y++) {
		uint8* row = rows + (size_t)y * row_bytes;
		uint8* into = layout.in_place ? row : spare.data();
		error = spng_decode_row(ctx, into, row_size);
		// The last row says so.
		if (error == SPNG_EOI && y + 1 == ihdr.height)
			error = 0;
		if (error == 0)
			layout.fill(into, row, ihdr.width);
	}
	return error == 0 ? B_OK : spng_failure(error, source, reason);
}

// An interlaced image arrives pass by pass, so it is decoded whole into a
// block of its own and then laid out.
status_t decode_interlaced(spng_ctx* ctx, const spng_ihdr& ihdr, const DecodeLayout& layout,
	size_t image_size, uint8* rows, uint32 row_bytes, const PngSource& source,
	std::string* reason)
{
	ImageBlock whole;
	if (!whole.allocate((int64)image_size)) {
		*reason = too_large();
		return B_NO_MEMORY;
	}
	int error = spng_decode_image(ctx, whole.data(), image_size, layout.fmt, SPNG_DECODE_TRNS);
	if (error != 0)
		return spng_failure(error, source, reason);
	size_t row_size = image_size / ihdr.height;
	for (uint32 y = 0; y < ihdr.height; y++)
		layout.fill(whole.data() + (size_t)y * row_size, rows + (size_t)y * row_bytes,
			ihdr.width);
	return B_OK;
}

}  // namespace

bool png_sniff(const uint8* head, size_t size)
{
	return size >= sizeof kPngSignature && std::memcmp(head, kPngSignature, sizeof kPngSignature) == 0;
}

status_t decode_png(BPositionIO* in, Bitmap* out, std::string* reason)
{
	PngSource source(in);
	SpngContext ctx = open_png(&source);
	if (!ctx) {
		*reason = too_large();
		return B_NO_MEMORY;
	}
	spng_ihdr ihdr;
	int error = spng_get_ihdr(ctx.get(), &ihdr);
	if (error != 0)
		return spng_failure(error, source, reason);
	// The declared size against the budget and the add-on, before anything
	// past the header is read; a transparency chunk found later may still
	// ask for alpha.
	DecodeLayout layout = choose_layout(ihdr, false);
	uint8* rows;
	uint32 row_bytes;
	status_t status = allocate_bitmap(ihdr.width, ihdr.height, layout.space, out, &rows,
		&row_bytes, reason);
	if (status != B_OK)
		return status;
	bool has_trns = false;
	error = find_trns(ctx.get(), &has_trns);
	if (error == 0 && has_trns) {
		layout = choose_layout(ihdr, true);
		status = allocate_bitmap(ihdr.width, ihdr.height, layout.space, out, &rows, &row_bytes,
			reason);
		if (status != B_OK)
			return status;
	}
	size_t image_size = 0;
	if (error == 0)
		error = spng_decoded_image_size(ctx.get(), layout.fmt, &image_size);
	if (error != 0)
		status = spng_failure(error, source, reason);
	else if (ihdr.interlace_method != 0)
		status = decode_interlaced(ctx.get(), ihdr, layout, image_size, rows, row_bytes, source,
			reason);
	else
		status = decode_rows(ctx.get(), ihdr, layout, image_size / ihdr.height, rows, row_bytes,
			source, reason);
	if (status != B_OK)
		out->block.release();
	return status;
}

// #pragma mark - The table's row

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

int png_channels(uint8 color_type)
{
	switch (color_type) {
		case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
		case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
		case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
		default: return 1;
	}
}

// The header chunks only: IHDR, and PLTE and tRNS when they come before the
// image data.
status_t png_identify(BPositionIO* in, ImageFacts* facts, std::string* reason)
{
	PngSource source(in);
	SpngContext ctx = open_png(&source);
	if (!ctx) {
		*reason = too_large();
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
	facts->depth = ihdr.bit_depth * png_channels(ihdr.color_type);
	facts->layout = png_layout(ihdr.color_type);
	facts->encoding = ihdr.interlace_method ? "deflate, interlaced" : "deflate";
	spng_plte plte;
	if (spng_get_plte(ctx.get(), &plte) == 0)
		facts->map_entries = (int)plte.n_entries;
	facts->alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
		|| ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns;
	return B_OK;
}

const char* const kPngExtensions[] = {".png", nullptr};

}  // namespace

const Codec kPngCodec = {
	"png", kPngExtensions, png_sniff, decode_png, png_identify, encode_png_image,
	png_can_encode, B_RGBA32,
};
