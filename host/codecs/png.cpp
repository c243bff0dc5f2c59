#include "png.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <spng.h>

#include <TranslatorFormats.h>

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

// ---- decoding -----------------------------------------------------------

// The compressed file, read whole with one call: spng then parses it from
// memory instead of asking the stream for every chunk header.
status_t read_whole(BPositionIO* in, std::vector<uint8>* bytes, std::string* reason)
{
	off_t size = 0;
	status_t status = in->GetSize(&size);
	if (status != B_OK || size < 0) {
		*reason = "read error";
		return B_IO_ERROR;
	}
	if ((uint64)size > (uint64)memory_ceiling()) {
		*reason = "image too large for memory";
		return B_NO_MEMORY;
	}
	bytes->resize((size_t)size);
	ssize_t n = in->ReadAt(0, bytes->data(), bytes->size());
	if (n != (ssize_t)bytes->size()) {
		*reason = "read error";
		return B_IO_ERROR;
	}
	return B_OK;
}

// The translator bitmap layout a PNG decodes to, and spng's format for it.
struct DecodeLayout {
	color_space space;
	int fmt;
	bool take_grey;  // 16-bit grey comes as RGBA8; keep one channel of it
};

DecodeLayout choose_layout(const spng_ihdr& ihdr, bool has_trns)
{
	bool has_alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
		|| ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns;
	if (has_alpha)
		return {B_RGBA32, SPNG_FMT_RGBA8, false};
	if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
		if (ihdr.bit_depth <= 8)
			return {B_GRAY8, SPNG_FMT_G8, false};
		return {B_GRAY8, SPNG_FMT_RGBA8, true};
	}
	return {B_RGB32, SPNG_FMT_RGBA8, false};
}

// RGBA as spng gives it to the blue, green, red, alpha of B_RGBA32.
void rgba_to_bgra(uint8* p, size_t pixels)
{
	for (size_t i = 0; i < pixels; i++, p += 4) {
		uint8 r = p[0];
		p[0] = p[2];
		p[2] = r;
	}
}

void rgba_to_grey(uint8* p, size_t pixels)
{
	for (size_t i = 0; i < pixels; i++)
		p[i] = p[4 * i];
}

// Rows come packed; translator bitmap rows of B_GRAY8 are padded to four
// bytes. Moving from the last row up never overwrites a row not yet moved.
void spread_rows(uint8* pixels, size_t packed, size_t row_bytes, size_t height)
{
	if (packed == row_bytes)
		return;
	for (size_t y = height; y-- > 0;) {
		std::memmove(pixels + y * row_bytes, pixels + y * packed, packed);
		std::memset(pixels + y * row_bytes + packed, 0, row_bytes - packed);
	}
}

status_t spng_decode_failure(int error, std::string* reason)
{
	if (error == SPNG_EMEM || error == SPNG_EOVERFLOW || error == SPNG_EUSER_WIDTH
		|| error == SPNG_EUSER_HEIGHT || error == SPNG_ECHUNK_LIMITS) {
		*reason = "image too large for memory";
		return B_NO_MEMORY;
	}
	if (error == SPNG_IO_EOF) {
		*reason = "damaged PNG image: the file ends too soon";
		return B_ILLEGAL_DATA;
	}
	*reason = std::string("damaged PNG image: ") + spng_strerror(error);
	return B_ILLEGAL_DATA;
}

// ---- encoding -----------------------------------------------------------

// What the pixels need: a colour channel, and an alpha channel.
struct PixelNeeds {
	bool colour;
	bool alpha;
};

PixelNeeds scan_pixels(const BitmapView& image)
{
	PixelNeeds needs = {false, false};
	if (image.space == B_GRAY8)
		return needs;
	bool check_alpha = image.space == B_RGBA32;
	for (uint32 y = 0; y < image.height; y++) {
		const uint8* p = image.pixels + (size_t)y * image.row_bytes;
		for (uint32 x = 0; x < image.width; x++, p += 4) {
			needs.colour |= p[0] != p[1] || p[1] != p[2];
			needs.alpha |= check_alpha && p[3] != 255;
		}
		if (needs.colour && (needs.alpha || !check_alpha))
			break;
	}
	return needs;
}

// One output row per PNG colour type, from a row of the bitmap.
typedef void (*RowPacker)(const uint8* src, uint8* dst, uint32 width);

void pack_grey_from_grey(const uint8* src, uint8* dst, uint32 width)
{
	std::memcpy(dst, src, width);
}

void pack_grey_from_bgra(const uint8* src, uint8* dst, uint32 width)
{
	for (uint32 x = 0; x < width; x++)
		dst[x] = src[4 * x];
}

void pack_grey_alpha_from_bgra(const uint8* src, uint8* dst, uint32 width)
{
	for (uint32 x = 0; x < width; x++) {
		dst[2 * x] = src[4 * x];
		dst[2 * x + 1] = src[4 * x + 3];
	}
}

void pack_rgb_from_bgra(const uint8* src, uint8* dst, uint32 width)
{
	for (uint32 x = 0; x < width; x++, src += 4, dst += 3) {
		dst[0] = src[2];
		dst[1] = src[1];
		dst[2] = src[0];
	}
}

void pack_rgba_from_bgra(const uint8* src, uint8* dst, uint32 width)
{
	for (uint32 x = 0; x < width; x++, src += 4, dst += 4) {
		dst[0] = src[2];
		dst[1] = src[1];
		dst[2] = src[0];
		dst[3] = src[3];
	}
}

struct PngTarget {
	uint8 color_type;
	uint32 channels;
	RowPacker pack;
};

PngTarget choose_target(const BitmapView& image)
{
	if (image.space == B_GRAY8)
		return {SPNG_COLOR_TYPE_GRAYSCALE, 1, pack_grey_from_grey};
	PixelNeeds needs = scan_pixels(image);
	if (!needs.colour && !needs.alpha)
		return {SPNG_COLOR_TYPE_GRAYSCALE, 1, pack_grey_from_bgra};
	if (!needs.colour)
		return {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 2, pack_grey_alpha_from_bgra};
	if (!needs.alpha)
		return {SPNG_COLOR_TYPE_TRUECOLOR, 3, pack_rgb_from_bgra};
	return {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 4, pack_rgba_from_bgra};
}

}  // namespace

bool looks_like_png(BPositionIO* stream)
{
	uint8 head[sizeof kPngSignature];
	ssize_t n = stream->ReadAt(0, head, sizeof head);
	return n > 0 && png_sniff(head, (size_t)n);
}

bool png_sniff(const uint8* head, size_t size)
{
	return size >= sizeof kPngSignature && std::memcmp(head, kPngSignature, sizeof kPngSignature) == 0;
}

status_t decode_png(BPositionIO* in, ImageBlock* bitmap, size_t* bitmap_size,
	std::string* reason)
{
	std::vector<uint8> file;
	status_t status = read_whole(in, &file, reason);
	if (status != B_OK)
		return status;
	SpngContext ctx(spng_ctx_new(0));
	if (!ctx) {
		*reason = "image too large for memory";
		return B_NO_MEMORY;
	}
	spng_set_png_buffer(ctx.get(), file.data(), file.size());
	spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit);

	spng_ihdr ihdr;
	int error = spng_get_ihdr(ctx.get(), &ihdr);
	if (error != 0)
		return spng_decode_failure(error, reason);
	spng_trns trns;
	bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
	DecodeLayout layout = choose_layout(ihdr, has_trns);

	size_t decoded_size = 0;
	error = spng_decoded_image_size(ctx.get(), layout.fmt, &decoded_size);
	if (error != 0)
		return spng_decode_failure(error, reason);
	int64 bytes_per_pixel = layout.space == B_GRAY8 ? 1 : 4;
	int64 row_bytes = 0, rows_size = 0, total = 0;
	if (!checked_mul(ihdr.width, bytes_per_pixel, &row_bytes) || row_bytes > 0x7ffffff0
		|| !checked_mul((row_bytes + 3) & ~(int64)3, ihdr.height, &rows_size)
		|| !checked_add(rows_size, kBitsHeaderSize, &total)
		|| !bitmap->allocate(std::max<int64>(total, (int64)decoded_size + kBitsHeaderSize))) {
		*reason = "image too large for memory";
		return B_NO_MEMORY;
	}
	row_bytes = (row_bytes + 3) & ~(int64)3;

	uint8* pixels = bitmap->data() + kBitsHeaderSize;
	error = spng_decode_image(ctx.get(), pixels, decoded_size, layout.fmt, SPNG_DECODE_TRNS);
	if (error != 0) {
		bitmap->release();
		return spng_decode_failure(error, reason);
	}
	size_t count = (size_t)ihdr.width * ihdr.height;
	if (layout.take_grey)
		rgba_to_grey(pixels, count);
	else if (layout.fmt == SPNG_FMT_RGBA8)
		rgba_to_bgra(pixels, count);
	spread_rows(pixels, (size_t)ihdr.width * bytes_per_pixel, (size_t)row_bytes, ihdr.height);
	write_bits_header(bitmap->data(), ihdr.width, ihdr.height, (uint32)row_bytes, layout.space);
	*bitmap_size = (size_t)total;
	return B_OK;
}

bool png_can_encode(color_space space)
{
	return takes_rgba32_rgb32_gray8(space);
}

status_t encode_png(const uint8* bitmap, size_t size, BPositionIO* out, std::string* reason)
{
	BitmapView image;
	if (!view_bitmap(bitmap, size, &image) || !png_can_encode(image.space)) {
		*reason = "the add-on gave a bitmap that cannot be written as PNG";
		return B_BAD_VALUE;
	}
	return encode_png_image(image, EncodeOptions(), out, reason);
}

status_t encode_png_image(const BitmapView& image, const EncodeOptions&, BPositionIO* out,
	std::string* reason)
{
	PngTarget target = choose_target(image);
	SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
	std::vector<uint8> row;
	try {
		row.resize((size_t)image.width * target.channels);
	} catch (...) {
		ctx.reset();
	}
	if (!ctx || row.empty()) {
		*reason = "image too large for memory";
		return B_NO_MEMORY;
	}
	// Into spng's own buffer, then one write: the stream would otherwise
	// see a call for every chunk field.
	spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
	spng_ihdr ihdr = {image.width, image.height, 8, target.color_type, 0, 0, 0};
	int error = spng_set_ihdr(ctx.get(), &ihdr);
	if (error == 0)
		error = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
			SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
	for (uint32 y = 0; error == 0 && y < image.height; y++) {
		target.pack(image.pixels + (size_t)y * image.row_bytes, row.data(), image.width);
		error = spng_encode_row(ctx.get(), row.data(), row.size());
	}
	if (error == SPNG_EOI)
		error = 0;
	size_t png_size = 0;
	void* png = error == 0 ? spng_get_png_buffer(ctx.get(), &png_size, &error) : nullptr;
	if (png == nullptr) {
		*reason = error == SPNG_EMEM ? "image too large for memory"
			: std::string("PNG encoding failed: ") + spng_strerror(error);
		return error == SPNG_EMEM ? B_NO_MEMORY : B_ERROR;
	}
	ssize_t written = out->Write(png, png_size);
	free(png);
	if (written == (ssize_t)png_size)
		return B_OK;
	*reason = "write error";
	return written < 0 ? (status_t)written : B_IO_ERROR;
}

// #pragma mark - The table's row

namespace {

status_t png_decode(BPositionIO* in, Bitmap* out, std::string* reason)
{
	return decode_png(in, &out->block, &out->size, reason);
}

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
	std::vector<uint8> file;
	status_t status = read_whole(in, &file, reason);
	if (status != B_OK)
		return status;
	SpngContext ctx(spng_ctx_new(0));
	if (!ctx) {
		*reason = "image too large for memory";
		return B_NO_MEMORY;
	}
	spng_set_png_buffer(ctx.get(), file.data(), file.size());
	spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit);
	spng_ihdr ihdr;
	int error = spng_get_ihdr(ctx.get(), &ihdr);
	if (error != 0)
		return spng_decode_failure(error, reason);
	facts->format = "PNG";
	facts->width = ihdr.width;
	facts->height = ihdr.height;
	facts->depth = ihdr.bit_depth * png_channels(ihdr.color_type);
	facts->layout = png_layout(ihdr.color_type);
	facts->encoding = ihdr.interlace_method ? "deflate, interlaced" : "deflate";
	spng_plte plte;
	if (spng_get_plte(ctx.get(), &plte) == 0)
		facts->map_entries = (int)plte.n_entries;
	spng_trns trns;
	facts->alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
		|| ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
		|| spng_get_trns(ctx.get(), &trns) == 0;
	return B_OK;
}

const char* const kPngExtensions[] = {".png", nullptr};

}  // namespace

const Codec kPngCodec = {
	"png", kPngExtensions, png_sniff, png_decode, png_identify, encode_png_image,
	png_can_encode, B_RGBA32,
};
