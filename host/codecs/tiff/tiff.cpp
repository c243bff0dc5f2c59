// TIFF through libtiff, opened with TIFFClientOpenExt over the stream: reads
// with ReadAt from where the stream stands (a pipe reaches us buffered by
// the host), writes with WriteAt, and errors and warnings go to handlers of
// this file instead of standard error. libtiff decompresses; the rows are
// unpacked and converted by the kernels below, chosen once per image.
#include "codecs/tiff/tiff.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// libtiff's old integer names would shadow the platform's.
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>

#include "codecs/rows.h"

namespace {

// libtiff's own allocations for one image (strip buffers, directories)
// stay under this, and under the memory ceiling.
constexpr tmsize_t kMaxLibraryBlock = (tmsize_t)1 << 30;
// More samples a pixel than any image of colour, alpha and a few extra
// channels has.
constexpr uint16 kMostSamples = 16;
// Strips of about this many bytes in the files we write.
constexpr uint32 kStripBytes = 64 * 1024;

// #pragma mark - The stream under libtiff

struct TiffStream {
	BPositionIO* io;
	off_t base;          // where the TIFF starts in the stream
	int64 position = 0;  // from base
	status_t io_error = B_OK;
	std::string error;   // libtiff's first error, one line
};

TiffStream* stream_of(thandle_t handle)
{
	return static_cast<TiffStream*>(handle);
}

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size)
{
	TiffStream* s = stream_of(handle);
	ssize_t n = s->io->ReadAt(s->base + s->position, buffer, (size_t)size);
	if (n < 0) {
		s->io_error = (status_t)n;
		return -1;
	}
	s->position += n;
	return n;
}

tmsize_t write_proc(thandle_t handle, void* buffer, tmsize_t size)
{
	TiffStream* s = stream_of(handle);
	ssize_t n = s->io->WriteAt(s->base + s->position, buffer, (size_t)size);
	if (n != (ssize_t)size) {
		if (s->io_error == B_OK)
			s->io_error = n < 0 ? (status_t)n : B_IO_ERROR;
		return -1;
	}
	s->position += n;
	return n;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence)
{
	TiffStream* s = stream_of(handle);
	int64 target = (int64)offset;
	if (whence == SEEK_CUR) {
		target += s->position;
	} else if (whence == SEEK_END) {
		off_t size = 0;
		if (s->io->GetSize(&size) != B_OK)
			return (toff_t)-1;
		target += (int64)size - s->base;
	}
	if (target < 0)
		return (toff_t)-1;
	s->position = target;
	return (toff_t)target;
}

int close_proc(thandle_t)
{
	return 0;
}

toff_t size_proc(thandle_t handle)
{
	TiffStream* s = stream_of(handle);
	off_t size = 0;
	if (s->io->GetSize(&size) != B_OK || size < s->base)
		return 0;
	return (toff_t)(size - s->base);
}

int map_proc(thandle_t, void**, toff_t*)
{
	return 0;
}

void unmap_proc(thandle_t, void*, toff_t)
{
}

// The first error only, on one line: later ones are its consequences.
int error_handler(TIFF*, void* user_data, const char*, const char* format, va_list args)
{
	TiffStream* s = static_cast<TiffStream*>(user_data);
	if (!s->error.empty())
		return 1;
	char text[256];
	std::vsnprintf(text, sizeof text, format, args);
	for (char* p = text; *p != '\0'; p++)
		if ((unsigned char)*p < 0x20)
			*p = ' ';
	s->error = text;
	return 1;
}

// Unknown tags and such: what libtiff reads anyway.
int warning_handler(TIFF*, void*, const char*, const char*, va_list)
{
	return 1;
}

struct TiffCloser {
	void operator()(TIFF* tif) const { TIFFClose(tif); }
};
typedef std::unique_ptr<TIFF, TiffCloser> TiffHandle;

TIFF* open_tiff(TiffStream* stream, const char* mode)
{
	TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
	if (options == nullptr)
		return nullptr;
	TIFFOpenOptionsSetErrorHandlerExtR(options, error_handler, stream);
	TIFFOpenOptionsSetWarningHandlerExtR(options, warning_handler, stream);
	TIFFOpenOptionsSetMaxSingleMemAlloc(options,
		std::min<tmsize_t>(kMaxLibraryBlock, (tmsize_t)memory_ceiling()));
	TIFF* tif = TIFFClientOpenExt("image", mode, stream, read_proc, write_proc, seek_proc,
		close_proc, size_proc, map_proc, unmap_proc, options);
	TIFFOpenOptionsFree(options);
	return tif;
}

// The status and reason of a failed read: the stream's error, or libtiff's
// words for what is wrong with the file.
status_t read_failure(const TiffStream& stream, std::string* reason)
{
	if (stream.io_error != B_OK) {
		*reason = "read error";
		return B_IO_ERROR;
	}
	*reason = "damaged TIFF image: "
		+ (stream.error.empty() ? std::string("cannot be read") : stream.error);
	return B_ILLEGAL_DATA;
}

// #pragma mark - What a directory holds

enum Route {
	kDirect,  // our kernels, from what libtiff decompresses
	kRgba,    // libtiff's RGBA interface
};

struct Directory {
	uint32 width = 0, height = 0;
	uint16 bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
	uint16 stored_photometric = 0;  // before JPEG's YCbCr is asked for as RGB
	uint16 compression = COMPRESSION_NONE, format = SAMPLEFORMAT_UINT;
	uint16 colour = 1;        // colour samples a pixel: 1 or 3
	int alpha = -1;           // the alpha sample's index, or -1
	bool associated = false;  // alpha premultiplied into the colour
	bool tiled = false;
	uint32 tile_width = 0, tile_height = 0, rows_per_strip = 0;
	Route route = kDirect;
};

bool is_grey(uint16 photometric)
{
	return photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
}

bool direct_bits(const Directory& d)
{
	switch (d.bits) {
		case 1: case 2: case 4: case 8: return true;
		case 16: return d.photometric != PHOTOMETRIC_PALETTE;
		default: return false;
	}
}

// Reads the fields that decide the decoding. JPEG-compressed YCbCr is
// asked of libtiff as RGB, which its JPEG codec then gives.
bool read_directory(TIFF* tif, Directory* d)
{
	if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d->width)
		|| !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d->height)
		|| !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d->photometric))
		return false;
	TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d->bits);
	TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d->samples);
	TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &d->planar);
	TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &d->compression);
	TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &d->format);
	// One sample a pixel is the same in either planar configuration.
	if (d->samples == 1)
		d->planar = PLANARCONFIG_CONTIG;
	d->tiled = TIFFIsTiled(tif) != 0;
	if (d->tiled) {
		TIFFGetField(tif, TIFFTAG_TILEWIDTH, &d->tile_width);
		TIFFGetField(tif, TIFFTAG_TILELENGTH, &d->tile_height);
	} else {
		TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &d->rows_per_strip);
	}
	d->stored_photometric = d->photometric;
	if (d->photometric == PHOTOMETRIC_YCBCR && d->compression == COMPRESSION_JPEG
		&& TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
		d->photometric = PHOTOMETRIC_RGB;

	bool direct = is_grey(d->photometric) || d->photometric == PHOTOMETRIC_PALETTE
		|| d->photometric == PHOTOMETRIC_RGB;
	d->colour = d->photometric == PHOTOMETRIC_RGB ? 3 : 1;
	if (!direct || d->samples < d->colour || !direct_bits(*d)
		|| (d->photometric == PHOTOMETRIC_PALETTE && d->samples != 1))
		d->route = kRgba;

	uint16 extras = 0;
	uint16* kinds = nullptr;
	TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
	if (extras > 0 && kinds != nullptr && d->samples > d->colour
		&& (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA)) {
		d->alpha = d->colour;
		d->associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
	}
	return true;
}

// 1-bit grey stays bits, unless tiles of a width off the standard's
// multiples of 16 would start inside a byte.
color_space decoded_space(const Directory& d)
{
	if (d.alpha >= 0)
		return B_RGBA32;
	if (d.route == kDirect && is_grey(d.photometric)) {
		bool bits = d.bits == 1 && d.samples == 1 && (!d.tiled || d.tile_width % 8 == 0);
		return bits ? B_GRAY1 : B_GRAY8;
	}
	return B_RGB32;
}

// #pragma mark - Rows

// The samples a pixel keeps, of `stride` in the file, as one byte each:
// 16-bit samples (in the machine's order, as libtiff gives them) by their
// high byte, samples below 8 bits by their value, each through its
// channel's table. Only the kept samples are read, so extra samples cost
// nothing beyond libtiff's decompressing them.
typedef void (*SampleUnpacker)(const uint8* raw, uint8* out, uint32 count, uint32 stride,
	uint32 kept, const uint8* const* tables);

template <int bits>
inline uint32 sample_at(const uint8* raw, size_t index)
{
	if (bits == 8)
		return raw[index];
	if (bits == 16) {
		uint16 v;
		std::memcpy(&v, raw + 2 * index, 2);
		return v >> 8;
	}
	size_t bit = index * bits;
	return (raw[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

template <int bits>
void unpack_samples(const uint8* raw, uint8* out, uint32 count, uint32 stride, uint32 kept,
	const uint8* const* tables)
{
	for (uint32 x = 0; x < count; x++)
		for (uint32 c = 0; c < kept; c++)
			out[(size_t)x * kept + c] = tables[c][sample_at<bits>(raw, (size_t)x * stride + c)];
}

SampleUnpacker unpacker_for(uint16 bits)
{
	switch (bits) {
		case 1: return unpack_samples<1>;
		case 2: return unpack_samples<2>;
		case 4: return unpack_samples<4>;
		case 16: return unpack_samples<16>;
		default: return unpack_samples<8>;
	}
}

// Where the samples of one file row go: unpacked to a byte each, mapped
// through a table per channel (scaling, min-is-white), then into the
// bitmap by a kernel chosen for the image.
class RowDecoder {
public:
	bool prepare(TIFF* tif, const Directory& d, color_space space, uint32 most_pixels);
	// `count` pixels of one row of plane `plane`, to the bitmap row at dst
	// (the row's first pixel, or for B_GRAY1 its first byte).
	void decode(const uint8* raw, uint32 count, uint16 plane, uint8* dst);
	// Whether the plane holds anything the bitmap keeps.
	bool wanted(uint16 plane) const;

private:
	void build_tables(TIFF* tif, const Directory& d);
	const uint8* unpack(const uint8* raw, uint32 count, int first_channel, uint32 stride,
		uint32 kept);
	void spread(const uint8* src, uint8* dst, uint32 count, uint16 plane) const;

	const Directory* fDir = nullptr;
	color_space fSpace = B_NO_COLOR_SPACE;
	uint16 fSamplesInRow = 1;  // samples a pixel in one row: all, or one plane's
	bool fMapped[4] = {false, false, false, false};
	uint8 fTable[4][256];      // per channel: a sample's 8-bit value
	uint8 fIdentity[256];
	uint8 fPalette[256][4];    // palette index to blue, green, red, alpha
	RowKernel fPlace = nullptr;
	bool fPaletteImage = false;
	bool fInvertBits = false;
	uint16 fKept = 1;          // samples a pixel the bitmap keeps: colour and alpha
	SampleUnpacker fUnpack = nullptr;
	std::vector<uint8> fUnpacked;
};

bool RowDecoder::wanted(uint16 plane) const
{
	return fDir->planar == PLANARCONFIG_CONTIG ? plane == 0
		: plane < fDir->colour || (int)plane == fDir->alpha;
}

void RowDecoder::build_tables(TIFF* tif, const Directory& d)
{
	uint32 top = d.bits >= 8 ? 255 : (1u << d.bits) - 1;
	bool white_is_zero = d.photometric == PHOTOMETRIC_MINISWHITE;
	for (uint32 v = 0; v < 256; v++)
		fIdentity[v] = (uint8)v;
	for (int c = 0; c < 4; c++) {
		bool palette_index = fPaletteImage && c == 0;
		bool invert = white_is_zero && c == 0;
		fMapped[c] = !palette_index && (top != 255 || invert);
		for (uint32 v = 0; v < 256; v++) {
			uint32 level = v > top ? 255 : (v * 255 + top / 2) / top;
			fTable[c][v] = (uint8)(invert ? 255 - level : level);
		}
	}
	if (!fPaletteImage)
		return;
	uint16 *red = nullptr, *green = nullptr, *blue = nullptr;
	uint32 entries = 1u << d.bits;
	// Opaque black for any entry the file's map does not give.
	for (auto& entry : fPalette) {
		entry[0] = entry[1] = entry[2] = 0;
		entry[3] = 255;
	}
	if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
		return;
	// Some writers put 8-bit values in the 16-bit map; libtiff reads a map
	// with no value above 255 as such, and so do we.
	bool eight_bit = true;
	for (uint32 i = 0; i < entries; i++)
		eight_bit &= red[i] < 256 && green[i] < 256 && blue[i] < 256;
	int shift = eight_bit ? 0 : 8;
	for (uint32 i = 0; i < entries; i++) {
		fPalette[i][0] = (uint8)(blue[i] >> shift);
		fPalette[i][1] = (uint8)(green[i] >> shift);
		fPalette[i][2] = (uint8)(red[i] >> shift);
		fPalette[i][3] = 255;
	}
}

bool RowDecoder::prepare(TIFF* tif, const Directory& d, color_space space, uint32 most_pixels)
{
	fDir = &d;
	fSpace = space;
	fPaletteImage = d.photometric == PHOTOMETRIC_PALETTE;
	fSamplesInRow = d.planar == PLANARCONFIG_CONTIG ? d.samples : 1;
	fInvertBits = d.photometric == PHOTOMETRIC_MINISBLACK;
	build_tables(tif, d);
	if (d.planar == PLANARCONFIG_CONTIG) {
		bool alpha = d.alpha >= 0;
		if (fPaletteImage)
			fPlace = nullptr;
		else if (d.colour == 3)
			fPlace = alpha ? bgra_from_rgba : bgrx_from_rgb;
		else
			fPlace = alpha ? bgra_from_grey_alpha : copy_bytes;
	}
	fKept = (uint16)(d.colour + (d.alpha >= 0 ? 1 : 0));
	fUnpack = unpacker_for(d.bits);
	try {
		fUnpacked.resize((size_t)most_pixels * fKept);
	} catch (const std::bad_alloc&) {
		return false;
	}
	return true;
}

// The kept samples of `count` pixels, `stride` samples apart, the first
// of channel `first_channel`: the file's bytes themselves where nothing
// changes them.
const uint8* RowDecoder::unpack(const uint8* raw, uint32 count, int first_channel,
	uint32 stride, uint32 kept)
{
	const uint8* tables[4];
	bool mapped = false;
	for (uint32 c = 0; c < kept; c++) {
		int channel = first_channel + (int)c;
		bool changes = channel < 4 && fMapped[channel];
		mapped |= changes;
		tables[c] = changes ? fTable[channel] : fIdentity;
	}
	if (fDir->bits == 8 && stride == kept && !mapped)
		return raw;
	fUnpack(raw, fUnpacked.data(), count, stride, kept, tables);
	return fUnpacked.data();
}

// One plane's samples into their bytes of a 32-bit pixel: grey to blue,
// green and red; red, green, blue and alpha to their own. Pixels without
// an alpha plane are made opaque with their first plane.
void RowDecoder::spread(const uint8* src, uint8* dst, uint32 count, uint16 plane) const
{
	if (fDir->colour == 1 && plane == 0) {
		for (uint32 x = 0; x < count; x++, dst += 4)
			dst[0] = dst[1] = dst[2] = src[x];
	} else {
		int offset = (int)plane == fDir->alpha ? 3 : 2 - plane;
		for (uint32 x = 0; x < count; x++)
			dst[4 * x + offset] = src[x];
	}
	if (plane == 0 && fDir->alpha < 0)
		for (uint32 x = 0; x < count; x++)
			dst[4 * x + 3] = 255;
}

void RowDecoder::decode(const uint8* raw, uint32 count, uint16 plane, uint8* dst)
{
	if (fSpace == B_GRAY1) {
		(fInvertBits ? bits_from_inverted_bits : bits_from_bits)(raw, dst, count);
		return;
	}
	if (fDir->planar != PLANARCONFIG_CONTIG) {
		const uint8* samples = unpack(raw, count, plane, 1, 1);
		if (fSpace == B_GRAY8)
			std::memcpy(dst, samples, count);
		else
			spread(samples, dst, count, plane);
		return;
	}
	const uint8* samples = unpack(raw, count, 0, fSamplesInRow, fKept);
	if (fPaletteImage) {
		for (uint32 x = 0; x < count; x++)
			std::memcpy(dst + 4 * x, fPalette[samples[x]], 4);
		return;
	}
	fPlace(samples, dst, count);
}

// Associated alpha divided out: a colour sample c of alpha a becomes
// c * 255 / a, rounded and held to 255; a pixel of no alpha keeps 0.
void unassociate_alpha(uint8* rows, uint32 row_bytes, uint32 width, uint32 height)
{
	for (uint32 y = 0; y < height; y++) {
		uint8* p = rows + (size_t)y * row_bytes;
		for (uint32 x = 0; x < width; x++, p += 4) {
			uint32 a = p[3];
			if (a == 255)
				continue;
			for (int c = 0; c < 3; c++)
				p[c] = a == 0 ? 0 : (uint8)std::min<uint32>(255, (p[c] * 255u + a / 2) / a);
		}
	}
}

// #pragma mark - Decoding

struct Bitmap32 {
	uint8* rows;
	uint32 row_bytes;
	color_space space;
};

uint8* pixel_at(const Bitmap32& b, uint32 x, uint32 y)
{
	uint8* row = b.rows + (size_t)y * b.row_bytes;
	uint32 bytes = bitmap_pixel_bytes(b.space);
	return bytes ? row + (size_t)x * bytes : row + x / 8;
}

status_t decode_strips(TIFF* tif, TiffStream& stream, const Directory& d, RowDecoder& rows,
	const Bitmap32& out, ImageBlock& buffer, std::string* reason)
{
	uint16 planes = d.planar == PLANARCONFIG_CONTIG ? 1 : d.samples;
	for (uint16 plane = 0; plane < planes; plane++) {
		if (!rows.wanted(plane))
			continue;
		for (uint32 y = 0; y < d.height; y++) {
			if (TIFFReadScanline(tif, buffer.data(), y, plane) < 0)
				return read_failure(stream, reason);
			rows.decode(buffer.data(), d.width, plane, pixel_at(out, 0, y));
		}
	}
	return B_OK;
}

status_t decode_tiles(TIFF* tif, TiffStream& stream, const Directory& d, RowDecoder& rows,
	const Bitmap32& out, ImageBlock& buffer, std::string* reason)
{
	uint16 planes = d.planar == PLANARCONFIG_CONTIG ? 1 : d.samples;
	tmsize_t tile_row = TIFFTileRowSize(tif);
	for (uint16 plane = 0; plane < planes; plane++) {
		if (!rows.wanted(plane))
			continue;
		for (uint32 ty = 0; ty < d.height; ty += d.tile_height) {
			for (uint32 tx = 0; tx < d.width; tx += d.tile_width) {
				if (TIFFReadTile(tif, buffer.data(), tx, ty, 0, plane) < 0)
					return read_failure(stream, reason);
				uint32 across = std::min(d.tile_width, d.width - tx);
				uint32 down = std::min(d.tile_height, d.height - ty);
				for (uint32 r = 0; r < down; r++)
					rows.decode(buffer.data() + (size_t)r * (size_t)tile_row, across, plane,
						pixel_at(out, tx, ty + r));
			}
		}
	}
	return B_OK;
}

// libtiff's RGBA interface, in the file's row order. It gives red, green,
// blue, alpha bytes with alpha premultiplied.
status_t decode_rgba(TIFF* tif, TiffStream& stream, const Bitmap32& out, uint32 width,
	uint32 height, std::string* reason)
{
	char message[1024];
	TIFFRGBAImage image;
	if (!TIFFRGBAImageBegin(&image, tif, 0, message)) {
		*reason = std::string("TIFF images of this kind are not supported: ") + message;
		return B_NOT_SUPPORTED;
	}
	image.req_orientation = image.orientation;
	bool premultiplied = image.alpha != 0;
	int ok = TIFFRGBAImageGet(&image, reinterpret_cast<uint32_t*>(out.rows), width, height);
	TIFFRGBAImageEnd(&image);
	if (!ok)
		return read_failure(stream, reason);
	size_t count = (size_t)width * height;
	for (size_t i = 0; i < count; i++)
		std::swap(out.rows[4 * i], out.rows[4 * i + 2]);
	// Alpha that the directory does not call alpha is not kept.
	if (out.space == B_RGB32)
		for (size_t i = 0; i < count; i++)
			out.rows[4 * i + 3] = 255;
	else if (premultiplied)
		unassociate_alpha(out.rows, out.row_bytes, width, height);
	return B_OK;
}

status_t open_directory(TIFF* tif, Directory* d, std::string* reason)
{
	if (read_directory(tif, d))
		return B_OK;
	*reason = "damaged TIFF image: no width, height or photometric interpretation";
	return B_ILLEGAL_DATA;
}

status_t check_directory(const Directory& d, std::string* reason)
{
	// Samples past colour and alpha are dropped, but libtiff decompresses
	// every one: a file of thousands a pixel is work for nothing.
	if (d.samples > kMostSamples) {
		*reason = "TIFF images of " + std::to_string(d.samples)
			+ " samples a pixel are not supported";
		return B_NOT_SUPPORTED;
	}
	if (d.format != SAMPLEFORMAT_UINT) {
		*reason = "TIFF images of signed or floating-point samples are not supported";
		return B_NOT_SUPPORTED;
	}
	if (d.tiled && (d.tile_width == 0 || d.tile_height == 0)) {
		*reason = "damaged TIFF image: tiles without a size";
		return B_ILLEGAL_DATA;
	}
	return B_OK;
}

status_t decode_image(TIFF* tif, TiffStream& stream, Bitmap* bitmap, std::string* reason)
{
	Directory d;
	status_t status = open_directory(tif, &d, reason);
	if (status == B_OK)
		status = check_directory(d, reason);
	if (status != B_OK)
		return status;
	char message[1024];
	if (d.route == kRgba && !TIFFRGBAImageOK(tif, message)) {
		*reason = std::string("TIFF images of this kind are not supported: ") + message;
		return B_NOT_SUPPORTED;
	}
	color_space space = decoded_space(d);
	// The buffer for one scanline or tile and the row buffers, counted
	// with the bitmap.
	uint64 raw = d.route == kRgba ? 0 : d.tiled ? TIFFTileSize64(tif) : TIFFScanlineSize64(tif);
	if (d.route == kDirect && raw == 0)
		return read_failure(stream, reason);
	uint32 most_pixels = d.tiled ? std::max(d.tile_width, d.width) : d.width;
	int64 work = 0;
	if (raw > (uint64)kMaxBitmapBlock * 4
		|| !checked_add((int64)raw, (int64)most_pixels * 4, &work))
		work = INT64_MAX / 2;
	Bitmap32 out;
	out.space = space;
	status = allocate_bitmap(d.width, d.height, space, bitmap, &out.rows, &out.row_bytes,
		reason, work);
	if (status != B_OK)
		return status;
	if (d.route == kRgba)
		return decode_rgba(tif, stream, out, d.width, d.height, reason);

	ImageBlock buffer;
	RowDecoder rows;
	if (!buffer.allocate((int64)raw) || !rows.prepare(tif, d, space, most_pixels)) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	status = d.tiled ? decode_tiles(tif, stream, d, rows, out, buffer, reason)
		: decode_strips(tif, stream, d, rows, out, buffer, reason);
	if (status == B_OK && d.associated)
		unassociate_alpha(out.rows, out.row_bytes, d.width, d.height);
	return status;
}

TiffStream stream_over(BPositionIO* io)
{
	TiffStream stream;
	stream.io = io;
	stream.base = std::max<off_t>(io->Position(), 0);
	return stream;
}

status_t tiff_decode(BPositionIO* in, Bitmap* out, std::string* reason)
{
	TiffStream stream = stream_over(in);
	TiffHandle tif(open_tiff(&stream, "r"));
	if (!tif)
		return read_failure(stream, reason);
	status_t status = decode_image(tif.get(), stream, out, reason);
	if (status != B_OK)
		out->block.release();
	return status;
}

// #pragma mark - Identify

const char* layout_name(const Directory& d)
{
	bool alpha = d.alpha >= 0;
	switch (d.stored_photometric) {
		case PHOTOMETRIC_MINISBLACK:
			if (d.bits == 1 && d.samples == 1)
				return "black and white";
			return alpha ? "grey and alpha" : "grey";
		case PHOTOMETRIC_MINISWHITE:
			if (d.bits == 1 && d.samples == 1)
				return "black and white, min-is-white";
			return alpha ? "grey and alpha, min-is-white" : "grey, min-is-white";
		case PHOTOMETRIC_PALETTE: return "palette";
		case PHOTOMETRIC_RGB: return alpha ? "RGBA" : "RGB";
		case PHOTOMETRIC_SEPARATED: return "CMYK";
		case PHOTOMETRIC_YCBCR: return "YCbCr";
		case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
		default: return "other";
	}
}

std::string encoding_name(const Directory& d)
{
	const TIFFCodec* codec = TIFFFindCODEC(d.compression);
	std::string name = codec != nullptr ? codec->name
		: "compression " + std::to_string(d.compression);
	if (d.compression == COMPRESSION_NONE)
		name = "none";
	if (d.tiled)
		name += ", tiles of " + std::to_string(d.tile_width) + " x "
			+ std::to_string(d.tile_height);
	else
		name += ", strips of " + std::to_string(std::min(d.rows_per_strip, d.height))
			+ (d.rows_per_strip == 1 ? " row" : " rows");
	if (d.planar == PLANARCONFIG_SEPARATE && d.samples > 1)
		name += ", planes separate";
	if (d.alpha >= 0)
		name += d.associated ? ", associated alpha" : ", unassociated alpha";
	return name;
}

status_t tiff_identify(BPositionIO* in, ImageFacts* facts, std::string* reason)
{
	TiffStream stream = stream_over(in);
	TiffHandle tif(open_tiff(&stream, "r"));
	if (!tif)
		return read_failure(stream, reason);
	Directory d;
	status_t status = open_directory(tif.get(), &d, reason);
	if (status != B_OK)
		return status;
	facts->format = "TIFF";
	facts->width = d.width;
	facts->height = d.height;
	facts->depth = d.bits * d.samples;
	facts->layout = layout_name(d);
	facts->encoding = encoding_name(d);
	facts->map_entries = d.photometric == PHOTOMETRIC_PALETTE && d.bits <= 16 ? 1 << d.bits : 0;
	facts->alpha = d.alpha >= 0;
	return B_OK;
}

// #pragma mark - Encoding

struct TiffTarget {
	uint16 photometric;
	uint16 bits;
	uint16 samples;
	bool alpha;
	RowKernel pack;
};

TiffTarget choose_target(const BitmapView& image)
{
	bool grey8 = image.space == B_GRAY8;
	if (image.space == B_GRAY1)
		return {PHOTOMETRIC_MINISWHITE, 1, 1, false, bits_from_bits};
	PixelNeeds needs = scan_pixel_needs(image);
	if (needs.alpha)
		return needs.colour ? TiffTarget{PHOTOMETRIC_RGB, 8, 4, true, rgba_from_bgra}
			: TiffTarget{PHOTOMETRIC_MINISBLACK, 8, 2, true, grey_alpha_from_bgra};
	if (needs.colour)
		return {PHOTOMETRIC_RGB, 8, 3, false, rgb_from_bgra};
	if (!needs.grey_levels)
		return {PHOTOMETRIC_MINISWHITE, 1, 1, false, grey8 ? bits_from_grey : bits_from_bgra};
	return {PHOTOMETRIC_MINISBLACK, 8, 1, false, grey8 ? copy_bytes : grey_from_bgra};
}

uint16 compression_tag(TiffCompression compress)
{
	switch (compress) {
		case kTiffNone: return COMPRESSION_NONE;
		case kTiffDeflate: return COMPRESSION_ADOBE_DEFLATE;
		default: return COMPRESSION_LZW;
	}
}

bool set_fields(TIFF* tif, const BitmapView& image, const TiffTarget& target,
	const EncodeOptions& options, uint32 row_size)
{
	uint16 compression = compression_tag(options.compress);
	bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width)
		&& TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height)
		&& TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, target.bits)
		&& TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, target.samples)
		&& TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, target.photometric)
		&& TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
		&& TIFFSetField(tif, TIFFTAG_COMPRESSION, compression)
		&& TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::max<uint32>(1, kStripBytes / row_size))
		&& TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0)
		&& TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0)
		&& TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
	// The horizontal predictor needs whole bytes; for 1-bit rows it is not
	// defined.
	if (ok && compression != COMPRESSION_NONE && target.bits == 8)
		ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
	if (ok && target.alpha) {
		uint16 kind = EXTRASAMPLE_UNASSALPHA;
		ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
	}
	return ok;
}

status_t write_failure(const TiffStream& stream, std::string* reason)
{
	if (stream.io_error != B_OK) {
		*reason = "write error";
		return stream.io_error;
	}
	*reason = "TIFF encoding failed: "
		+ (stream.error.empty() ? std::string("libtiff refused the image") : stream.error);
	return B_ERROR;
}

status_t write_tiff(const BitmapView& image, const EncodeOptions& options, TiffStream& stream,
	std::string* reason)
{
	TiffTarget target = choose_target(image);
	uint32 row_size = (uint32)(((uint64)image.width * target.bits * target.samples + 7) / 8);
	std::vector<uint8> row;
	try {
		row.resize(row_size);
	} catch (const std::bad_alloc&) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	TiffHandle tif(open_tiff(&stream, "w"));
	if (!tif)
		return write_failure(stream, reason);
	if (!set_fields(tif.get(), image, target, options, row_size))
		return write_failure(stream, reason);
	for (uint32 y = 0; y < image.height; y++) {
		target.pack(image.pixels + (size_t)y * image.row_bytes, row.data(), image.width);
		if (TIFFWriteScanline(tif.get(), row.data(), y, 0) < 0)
			return write_failure(stream, reason);
	}
	if (!TIFFFlush(tif.get()))
		return write_failure(stream, reason);
	tif.reset();
	return stream.io_error == B_OK ? B_OK : write_failure(stream, reason);
}

// libtiff seeks back over what it wrote; a stream that cannot seek (a
// pipe) gets the file from memory with one write.
status_t tiff_encode(const BitmapView& image, const EncodeOptions& options, BPositionIO* out,
	std::string* reason)
{
	off_t here = out->Position();
	if (here >= 0 && out->Seek(here, SEEK_SET) == here) {
		TiffStream stream = stream_over(out);
		return write_tiff(image, options, stream, reason);
	}
	BMallocIO memory;
	TiffStream stream = stream_over(&memory);
	status_t status = write_tiff(image, options, stream, reason);
	if (status != B_OK)
		return status;
	return write_bytes(out, memory.Buffer(), memory.BufferLength(), reason);
}

// #pragma mark - Whole files

// Whether every strip or tile of a directory lies within the file, and
// holds something.
bool pieces_within(TIFF* tif, uint64 file_size)
{
	bool tiled = TIFFIsTiled(tif) != 0;
	uint32 count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
	uint64* offsets = nullptr;
	uint64* sizes = nullptr;
	if (count == 0
		|| !TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets)
		|| !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes)
		|| offsets == nullptr || sizes == nullptr)
		return false;
	for (uint32 i = 0; i < count; i++)
		if (sizes[i] == 0 || offsets[i] > file_size || sizes[i] > file_size - offsets[i])
			return false;
	return true;
}

// A TIFF is whole when libtiff reads every directory of it without an
// error, and the strips or tiles of each lie within the file: a file cut
// short loses the end of its last strip, or its directory (which our
// writer puts after the strips).
bool tiff_is_whole(BPositionIO* file)
{
	off_t size = 0;
	if (file->GetSize(&size) != B_OK || size <= 0)
		return false;
	file->Seek(0, SEEK_SET);
	TiffStream stream = stream_over(file);
	TiffHandle tif(open_tiff(&stream, "r"));
	if (!tif)
		return false;
	for (int directories = 0; directories < 1000; directories++) {
		if (!pieces_within(tif.get(), (uint64)size))
			return false;
		if (!TIFFReadDirectory(tif.get()))
			return stream.error.empty() && stream.io_error == B_OK;
	}
	return false;
}

}  // namespace

const CodecCalls kTiffCalls = {
	kCodecCallsVersion, "tiff", tiff_decode, tiff_identify, tiff_encode, nullptr, tiff_is_whole,
};
