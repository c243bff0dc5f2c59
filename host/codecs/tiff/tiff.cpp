// TIFF through libtiff, opened with TIFFClientOpenExt over the stream: reads
// with ReadAt from where the stream stands (a pipe reaches us buffered by
// the host), writes with WriteAt, and errors and warnings go to handlers of
// this file instead of standard error. libtiff decompresses; the rows are
// unpacked and converted by the kernels below, chosen once per image.
#include "codecs/tiff/tiff.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// libtiff's old integer names would shadow the platform's.
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>

#include "codecs/orientation.h"
#include "codecs/rows.h"
#include "codecs/rows_ahead.h"
#include "codecs/tiff/tiff_deflate.h"
#include "codecs/tiff/tiff_predictor.h"
#include "codecs/tiff/tiff_samples.h"
#include "codecs/tiff/tiff_strips.h"
#include "codecs/tiff/tiff_tags.h"
#include "helper_threads.h"

namespace {

// libtiff's own allocations for one image (strip buffers, directories)
// stay under this, and under the memory ceiling.
constexpr tmsize_t kMaxLibraryBlock = (tmsize_t)1 << 30;
// More samples a pixel than any image of colour, alpha and a few extra
// channels has.
constexpr uint16 kMostSamples = 16;
// A strip of at most this many bytes is read whole; a larger one (a file
// of one strip, say) a row at a time.
constexpr uint64 kMostStripBuffer = 16u << 20;
// Strips of about this many bytes in the files we write.
constexpr uint32 kStripBytes = 64 * 1024;

// #pragma mark - The stream under libtiff

struct TiffStream {
	BPositionIO* io;
	off_t base;          // where the TIFF starts in the stream
	int64 position = 0;  // from base
	status_t io_error = B_OK;
	std::string error;   // libtiff's first error, one line
	// The first error or warning that means data was missing or made up,
	// one line: an image read with one is damaged, though libtiff gave it.
	std::string damage;
	// libtiff made up the ExtraSamples tag the file lacks ("unspecified")
	// for samples past the colour.
	bool extras_made_up = false;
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

std::string one_line(const char* format, va_list args)
{
	char text[256];
	std::vsnprintf(text, sizeof text, format, args);
	for (char* p = text; *p != '\0'; p++)
		if ((unsigned char)*p < 0x20)
			*p = ' ';
	return text;
}

// The first error only, on one line: later ones are its consequences.
// Every error is damage, even one libtiff reads on past (a strip that
// cannot be read, a bad code word in fax data): what it gives then is not
// the image.
int error_handler(TIFF*, void* user_data, const char*, const char* format, va_list args)
{
	TiffStream* s = static_cast<TiffStream*>(user_data);
	if (!s->error.empty())
		return 1;
	s->error = one_line(format, args);
	if (s->damage.empty())
		s->damage = s->error;
	return 1;
}

// libtiff's warnings that say data was missing, cut short or made up: a
// tag it could not read and ignored (a colour map, whose image then reads
// as grey), fax data that ran out or went wrong at a line, strip sizes it
// guessed.
constexpr const char* kDamageWarnings[] = {
	"IO error", "Read error", "Not enough data", "Premature", "Bad code word", " at line ",
	"orrupt", "Decoding error", "data truncated", "Bogus \"StripByteCounts\"", "no progress",
};

// The others (unknown tags and such) are what libtiff reads anyway.
int warning_handler(TIFF*, void* user_data, const char*, const char* format, va_list args)
{
	TiffStream* s = static_cast<TiffStream*>(user_data);
	std::string text = one_line(format, args);
	if (text.find("Defining non-color channels as ExtraSamples") != std::string::npos)
		s->extras_made_up = true;
	if (!s->damage.empty())
		return 1;
	for (const char* words : kDamageWarnings)
		if (text.find(words) != std::string::npos) {
			s->damage = text;
			break;
		}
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

// libtiff reads the stream from where it stands.
TiffStream stream_over(BPositionIO* io)
{
	TiffStream stream;
	stream.io = io;
	stream.base = std::max<off_t>(io->Position(), 0);
	return stream;
}

// What is wrong with a damaged file: libtiff's first error, else its
// first warning of missing data.
const std::string& damage_text(const TiffStream& stream)
{
	return stream.error.empty() ? stream.damage : stream.error;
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
		+ (damage_text(stream).empty() ? std::string("cannot be read") : damage_text(stream));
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
	uint16 colour = 1;        // colour samples a pixel: 1, 3, or 4 for CMYK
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
		default:
			return d.photometric != PHOTOMETRIC_PALETTE
				&& wide_unpacker_for(d.bits, d.format) != nullptr;
	}
}

// CMYK of more than 8 bits, which libtiff's RGBA reader refuses, goes our
// way; 8-bit CMYK stays on libtiff's.
bool direct_cmyk(TIFF* tif, const Directory& d)
{
	uint16 inks = INKSET_CMYK;
	TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
	return d.photometric == PHOTOMETRIC_SEPARATED && d.bits > 8 && inks == INKSET_CMYK
		&& d.samples >= 4 && d.planar == PLANARCONFIG_CONTIG
		&& d.compression != COMPRESSION_JPEG;
}

// Without a Photometric tag, what libtiff's tools and the peers that read
// such files take: grey for one sample (and its alpha), RGB for more.
uint16 photometric_of(TIFF* tif, uint16 samples)
{
	uint16 photometric = 0;
	if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
		return photometric;
	return samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
}

// Reads the fields that decide the decoding; returns the name of a tag
// the image needs and lacks, or NULL. JPEG-compressed YCbCr is asked of
// libtiff as RGB, which its JPEG codec then gives.
const char* read_directory(TIFF* tif, Directory* d)
{
	if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d->width))
		return "ImageWidth";
	if (!TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d->height))
		return "ImageLength";
	TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d->bits);
	TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d->samples);
	d->photometric = photometric_of(tif, d->samples);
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
	if (direct_cmyk(tif, *d)) {
		direct = true;
		d->colour = 4;
	}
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
	} else if (d->photometric == PHOTOMETRIC_RGB && d->samples == 4
		&& (extras == 0 || stream_of(TIFFClientdata(tif))->extras_made_up)) {
		// Four samples of RGB without the ExtraSamples tag that says what
		// the fourth is (libtiff makes one up, "unspecified"): writers that
		// leave it out mean alpha, and Pillow, ImageMagick and tiff2rgba
		// all take it so, as unassociated alpha.
		d->alpha = d->colour;
		d->associated = false;
	}
	return nullptr;
}

// 1-bit grey stays bits, unless tiles of a width off the standard's
// multiples of 16 would start inside a byte.
color_space decoded_space(const Directory& d)
{
	if (d.alpha >= 0)
		return B_RGBA32;
	// A palette image keeps its indices, its map beside them.
	if (d.route == kDirect && d.photometric == PHOTOMETRIC_PALETTE)
		return B_CMAP8;
	if (d.route == kDirect && is_grey(d.photometric)) {
		bool bits = d.bits == 1 && d.samples == 1 && (!d.tiled || d.tile_width % 8 == 0);
		return bits ? B_GRAY1 : B_GRAY8;
	}
	return B_RGB32;
}

// #pragma mark - Rows

// The samples a pixel keeps, of `stride` in the file, as one byte each
// (SampleUnpacker, tiff_samples.h): 16-bit samples (in the machine's
// order, as libtiff gives them) by their high byte, samples below 8 bits
// by their value, each through its channel's table; the wider kinds in
// tiff_samples.cpp. Only the kept samples are read, so extra samples cost
// nothing beyond libtiff's decompressing them.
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

// Signed 8 and 16-bit samples share these, as tiff_samples.h says why.
SampleUnpacker unpacker_for(uint16 bits, uint16 format)
{
	switch (bits) {
		case 1: return unpack_samples<1>;
		case 2: return unpack_samples<2>;
		case 4: return unpack_samples<4>;
		case 8: return unpack_samples<8>;
		case 16: return format == SAMPLEFORMAT_IEEEFP ? wide_unpacker_for(bits, format)
			: unpack_samples<16>;
		default: return wide_unpacker_for(bits, format);
	}
}

// Colour and alpha: CMYK and alpha at most.
constexpr int kMostKept = 5;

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
	// A palette image's map, an entry for every index its bits can hold.
	void palette_map(ColorMap* map) const;

private:
	void build_tables(TIFF* tif, const Directory& d);
	const uint8* unpack(const uint8* raw, uint32 count, int first_channel, uint32 stride,
		uint32 kept);
	void spread(const uint8* src, uint8* dst, uint32 count, uint16 plane) const;

	const Directory* fDir = nullptr;
	color_space fSpace = B_NO_COLOR_SPACE;
	uint16 fSamplesInRow = 1;  // samples a pixel in one row: all, or one plane's
	bool fMapped[kMostKept] = {};
	uint8 fTable[kMostKept][256];  // per channel: a sample's 8-bit value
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
	for (int c = 0; c < kMostKept; c++) {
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

void RowDecoder::palette_map(ColorMap* map) const
{
	map->entries = 1 << std::min<uint16>(fDir->bits, 8);
	for (int i = 0; i < map->entries; i++) {
		map->rgb[3 * i] = fPalette[i][2];
		map->rgb[3 * i + 1] = fPalette[i][1];
		map->rgb[3 * i + 2] = fPalette[i][0];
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
		else if (d.colour == 4)
			fPlace = alpha ? bgra_from_cmyka : bgrx_from_cmyk;
		else if (d.colour == 3)
			fPlace = alpha ? bgra_from_rgba : bgrx_from_rgb;
		else
			fPlace = alpha ? bgra_from_grey_alpha : copy_bytes;
	}
	fKept = (uint16)(d.colour + (d.alpha >= 0 ? 1 : 0));
	fUnpack = unpacker_for(d.bits, d.format);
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
	const uint8* tables[kMostKept];
	bool mapped = false;
	for (uint32 c = 0; c < kept; c++) {
		int channel = first_channel + (int)c;
		bool changes = channel < kMostKept && fMapped[channel];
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
	if (fSpace == B_CMAP8) {
		std::memcpy(dst, samples, count);
		return;
	}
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

// Paints the whole bitmap opaque black, pads left 0: what a damaged image
// decoded under DecodeOptions::partial shows where it could not be read.
void fill_black(const Bitmap32& b, uint32 width, uint32 height)
{
	for (uint32 y = 0; y < height; y++) {
		uint8* row = b.rows + (size_t)y * b.row_bytes;
		if (b.space == B_GRAY8 || b.space == B_CMAP8) {
			// Indices: the map's first entry, the palette's usual black.
			std::memset(row, 0, width);
		} else if (b.space == B_GRAY1) {
			// A set bit is black.
			std::memset(row, 0xff, width / 8);
			if (width % 8 != 0)
				row[width / 8] = (uint8)(0xff00 >> (width % 8));
		} else {
			for (uint32 x = 0; x < width; x++) {
				uint8* p = row + (size_t)x * 4;
				p[0] = p[1] = p[2] = 0;
				p[3] = 255;
			}
		}
	}
}

// libtiff's Deflate decoder stops once a strip's rows are full, so damaged
// data may leave part of the buffer as the last strip left it, with no
// error; cleared first, such a strip reads the same whichever thread, and
// whichever strip before it, decoded it.
void clear_strip_buffer(uint8* buffer, size_t size)
{
	std::memset(buffer, 0, size);
}

// LZW strips of the usual kind decoded by decode_tiff_lzw, which writes
// a string as a copy of the output it already made, faster than libtiff's
// chains; any other strip is left to libtiff.
class OwnLzw {
public:
	void prepare(TIFF* tif, const Directory& d);
	bool on() const { return fOn; }
	// A strip stored as `raw` into `buffer` (kLzwSlack bytes longer than
	// `wanted`), with the predictor's differences added up as libtiff adds
	// them; false for a strip this leaves to libtiff.
	bool decode(const std::vector<uint8>& raw, uint8* buffer, tmsize_t wanted,
		tmsize_t scanline) const;

private:
	bool fOn = false;
	uint16 fPredictorStride = 0;  // 8-bit samples a pixel when they are differences
};

void OwnLzw::prepare(TIFF* tif, const Directory& d)
{
	// The predictor tag is the codec's: asked of a file of another
	// compression, libtiff calls it an error.
	fOn = false;
	if (d.compression != COMPRESSION_LZW)
		return;
	uint16 predictor = PREDICTOR_NONE, fill = FILLORDER_MSB2LSB;
	TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
	TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
	fOn = d.planar == PLANARCONFIG_CONTIG && fill == FILLORDER_MSB2LSB
		&& (predictor == PREDICTOR_NONE || (predictor == PREDICTOR_HORIZONTAL && d.bits == 8));
	fPredictorStride = predictor == PREDICTOR_HORIZONTAL ? d.samples : 0;
}

bool OwnLzw::decode(const std::vector<uint8>& raw, uint8* buffer, tmsize_t wanted,
	tmsize_t scanline) const
{
	if (!decode_tiff_lzw(raw.data(), raw.size(), buffer, (size_t)wanted))
		return false;
	if (fPredictorStride > 0) {
		for (tmsize_t row = 0; row < wanted; row += scanline)
			add_differences(buffer + row, (size_t)scanline, fPredictorStride);
	}
	return true;
}

// The strip decoders of our own, one thread's: LZW's, and libdeflate for
// Deflate, over the strip's stored bytes read once.
struct OwnStrips {
	OwnLzw lzw;
	DeflateStrips deflate;
	std::vector<uint8> raw;

	void prepare(TIFF* tif, const Directory& d, tmsize_t scanline)
	{
		lzw.prepare(tif, d);
		deflate.prepare(tif, (size_t)scanline);
	}
};

// A strip's stored bytes into *raw, when they lie wholly in the file and
// are `most` bytes at the most; false, with nothing said to libtiff's
// handlers, otherwise: libtiff then reads the strip and says what is
// wrong with it in its own words.
bool read_raw_strip(TIFF* tif, TiffStream& stream, uint32 strip, uint64 most,
	std::vector<uint8>* raw)
{
	if (strip >= TIFFNumberOfStrips(tif))
		return false;
	uint64 offset = TIFFGetStrileOffset(tif, strip);
	uint64 length = TIFFGetStrileByteCount(tif, strip);
	off_t size = 0;
	if (length == 0 || length > most || stream.io->GetSize(&size) != B_OK || size < stream.base
		|| offset > (uint64)(size - stream.base) || length > (uint64)(size - stream.base) - offset)
		return false;
	try {
		raw->resize((size_t)length);
	} catch (const std::bad_alloc&) {
		return false;
	}
	return TIFFReadRawStrip(tif, strip, raw->data(), (tmsize_t)length) == (tmsize_t)length;
}

// One strip's rows into `buffer`, which has kLzwSlack bytes more than a
// whole strip: by our LZW decoder or inflated and checked by libdeflate
// where they take the strip, else by libtiff. False when it cannot be
// read, with what is wrong in the stream's error or damage.
bool read_strip(TIFF* tif, TiffStream& stream, OwnStrips& own, uint32 strip,
	ImageBlock& buffer, tmsize_t wanted, tmsize_t scanline)
{
	if ((uint64)wanted + kLzwSlack > buffer.size())
		return false;
	size_t room = buffer.size() - kLzwSlack;
	uint64 most = own.lzw.on() ? (uint64)kMostStripBuffer * 2
		: own.deflate.taken() ? own.deflate.most_stored(room) : 0;
	if (most > 0 && read_raw_strip(tif, stream, strip, most, &own.raw)) {
		if (own.lzw.on()) {
			if (own.lzw.decode(own.raw, buffer.data(), wanted, scanline))
				return true;
		} else {
			std::string why;
			switch (own.deflate.inflate(strip, own.raw.data(), own.raw.size(), buffer.data(),
				(size_t)wanted, room, &why)) {
				case DeflateStrips::kRead:
					return true;
				case DeflateStrips::kDamaged:
					if (stream.error.empty())
						stream.error = why;
					return false;
				case DeflateStrips::kLibtiffs:
					break;
			}
		}
	}
	clear_strip_buffer(buffer.data(), (size_t)wanted);
	return TIFFReadEncodedStrip(tif, strip, buffer.data(), wanted) == wanted;
}

// A row at a time, for a file whose strips are too large to hold whole.
status_t decode_scanlines(TIFF* tif, TiffStream& stream, const Directory& d, RowDecoder& rows,
	const Bitmap32& out, ImageBlock& buffer, bool partial, std::string* reason)
{
	uint16 planes = d.planar == PLANARCONFIG_CONTIG ? 1 : d.samples;
	for (uint16 plane = 0; plane < planes; plane++) {
		if (!rows.wanted(plane))
			continue;
		for (uint32 y = 0; y < d.height; y++) {
			if (TIFFReadScanline(tif, buffer.data(), y, plane) < 0) {
				// The rest of the plane stays black.
				if (partial && stream.io_error == B_OK) {
					if (stream.damage.empty())
						stream.damage = "row " + std::to_string(y) + " cannot be read";
					break;
				}
				return read_failure(stream, reason);
			}
			rows.decode(buffer.data(), d.width, plane, pixel_at(out, 0, y));
		}
	}
	return B_OK;
}

// A strip at a time: libtiff decompresses each whole into the buffer, in
// one call, instead of handing out its rows one by one.
status_t decode_strips(TIFF* tif, TiffStream& stream, const Directory& d, RowDecoder& rows,
	const Bitmap32& out, ImageBlock& buffer, bool partial, std::string* reason)
{
	uint16 planes = d.planar == PLANARCONFIG_CONTIG ? 1 : d.samples;
	tmsize_t scanline = TIFFScanlineSize(tif);
	uint32 strip_rows = d.rows_per_strip == 0 ? d.height : std::min(d.rows_per_strip, d.height);
	OwnStrips own;
	own.prepare(tif, d, scanline);
	for (uint16 plane = 0; plane < planes; plane++) {
		if (!rows.wanted(plane))
			continue;
		for (uint32 y = 0; y < d.height; y += strip_rows) {
			uint32 count = std::min(strip_rows, d.height - y);
			tmsize_t wanted = (tmsize_t)count * scanline;
			uint32 strip = TIFFComputeStrip(tif, y, plane);
			if (!read_strip(tif, stream, own, strip, buffer, wanted, scanline)) {
				// The rest of the plane stays black.
				if (partial && stream.io_error == B_OK) {
					if (stream.damage.empty())
						stream.damage = "the strip of row " + std::to_string(y)
							+ " cannot be read";
					break;
				}
				return read_failure(stream, reason);
			}
			for (uint32 r = 0; r < count; r++)
				rows.decode(buffer.data() + (size_t)r * (size_t)scanline, d.width, plane,
					pixel_at(out, 0, y + r));
		}
	}
	return B_OK;
}

status_t decode_tiles(TIFF* tif, TiffStream& stream, const Directory& d, RowDecoder& rows,
	const Bitmap32& out, ImageBlock& buffer, bool partial, std::string* reason)
{
	uint16 planes = d.planar == PLANARCONFIG_CONTIG ? 1 : d.samples;
	tmsize_t tile_row = TIFFTileRowSize(tif);
	for (uint16 plane = 0; plane < planes; plane++) {
		if (!rows.wanted(plane))
			continue;
		for (uint32 ty = 0; ty < d.height; ty += d.tile_height) {
			for (uint32 tx = 0; tx < d.width; tx += d.tile_width) {
				if (TIFFReadTile(tif, buffer.data(), tx, ty, 0, plane) < 0) {
					// A tile that cannot be read stays black; the others
					// may well be whole.
					if (partial && stream.io_error == B_OK) {
						if (stream.damage.empty())
							stream.damage = "a tile cannot be read";
						continue;
					}
					return read_failure(stream, reason);
				}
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
	uint32 height, bool partial, std::string* reason)
{
	char message[1024];
	TIFFRGBAImage image;
	// Stopping at the first strip or tile that cannot be read: going on,
	// libtiff would put the buffer of the last one read in its place.
	if (!TIFFRGBAImageBegin(&image, tif, 1, message)) {
		*reason = std::string("TIFF images of this kind are not supported: ") + message;
		return B_NOT_SUPPORTED;
	}
	image.req_orientation = image.orientation;
	bool premultiplied = image.alpha != 0;
	int ok = TIFFRGBAImageGet(&image, reinterpret_cast<uint32_t*>(out.rows), width, height);
	TIFFRGBAImageEnd(&image);
	if (!ok && !(partial && stream.io_error == B_OK && !stream.damage.empty()))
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
	const char* missing = read_directory(tif, d);
	if (missing == nullptr)
		return B_OK;
	*reason = std::string("damaged TIFF image: no ") + missing + " tag";
	return B_ILLEGAL_DATA;
}

const char* format_name(uint16 format)
{
	switch (format) {
		case SAMPLEFORMAT_INT: return "signed";
		case SAMPLEFORMAT_IEEEFP: return "floating-point";
		case SAMPLEFORMAT_UINT: return "unsigned";
		default: return "complex or undefined";
	}
}

bool is_log(uint16 photometric)
{
	return photometric == PHOTOMETRIC_LOGLUV || photometric == PHOTOMETRIC_LOGL;
}

// Sample kinds that no reader here takes, in words naming the kind.
status_t check_sample_kind(const Directory& d, std::string* reason)
{
	std::string bits = std::to_string(d.bits) + "-bit ";
	if (d.compression == COMPRESSION_JPEG && d.bits > 8) {
		*reason = "TIFF with " + bits
			+ (d.stored_photometric == PHOTOMETRIC_SEPARATED ? "CMYK " : "")
			+ "samples in JPEG strips is not supported";
		return B_NOT_SUPPORTED;
	}
	if (d.photometric == PHOTOMETRIC_SEPARATED && d.bits > 8 && d.route != kDirect) {
		*reason = "TIFF with " + bits + "CMYK samples"
			+ (d.planar == PLANARCONFIG_SEPARATE ? " in separate planes" : " of this ink set")
			+ " is not supported";
		return B_NOT_SUPPORTED;
	}
	// LogLuv's samples are what its codec makes of them; libtiff gives 8-bit
	// RGB or grey.
	if (d.format == SAMPLEFORMAT_UINT || is_log(d.photometric))
		return B_OK;
	bool read = d.photometric != PHOTOMETRIC_PALETTE
		&& (d.format == SAMPLEFORMAT_INT ? d.bits == 8 || d.bits == 16 || d.bits == 32
			: wide_unpacker_for(d.bits, d.format) != nullptr);
	if (read)
		return B_OK;
	*reason = "TIFF images of " + bits + format_name(d.format)
		+ (d.photometric == PHOTOMETRIC_PALETTE ? " palette indices" : " samples")
		+ " are not supported";
	return B_NOT_SUPPORTED;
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
	status_t status = check_sample_kind(d, reason);
	if (status != B_OK)
		return status;
	if (d.tiled && (d.tile_width == 0 || d.tile_height == 0)) {
		*reason = "damaged TIFF image: tiles without a size";
		return B_ILLEGAL_DATA;
	}
	return B_OK;
}

// #pragma mark - Strips on helpers

// A file of many strips is decoded by helpers at once: each opens the file
// again (a libtiff handle and its codec's state are one thread's), their
// reads taking turns, with a row decoder of its own, and decodes the
// strips it takes into their rows of the bitmap. Whatever goes wrong in
// any of them (an error, a warning that data is damaged, a strip that
// comes short) leaves the image to the one pass, which says what it is.
constexpr int64 kHelpedPixels = 1 << 20;  // fewer: not worth a thread
constexpr uint32 kStripsPerThread = 4;
std::atomic<uint32> gHelpedDecodes{0};

// The input of a TIFF whose strips helpers decode, shared by them: each
// has a libtiff handle of its own over it (a handle and its codec's state
// are one thread's), and their reads, each at its own offset, take turns.
// Nothing else reads the input while they do.
class SharedInput : public BPositionIO {
public:
	SharedInput(BPositionIO* in, off_t base, std::mutex* lock)
		: fIn(in), fLock(lock), fPosition(base)
	{
	}

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override
	{
		std::lock_guard<std::mutex> hold(*fLock);
		return fIn->ReadAt(position, buffer, size);
	}
	ssize_t WriteAt(off_t, const void*, size_t) override { return B_NOT_ALLOWED; }
	off_t Seek(off_t position, uint32 mode) override
	{
		if (mode != SEEK_SET)
			return B_NOT_ALLOWED;
		return fPosition = position;
	}
	off_t Position() const override { return fPosition; }
	status_t GetSize(off_t* size) const override
	{
		std::lock_guard<std::mutex> hold(*fLock);
		return fIn->GetSize(size);
	}

private:
	BPositionIO* fIn;
	std::mutex* fLock;
	off_t fPosition;
};

// One thread's own handle on the file, at the directory being decoded,
// and its row decoder.
class StripReader {
public:
	bool open(BPositionIO* in, off_t base, std::mutex* lock, tdir_t directory,
		color_space space, uint32 most_pixels);
	// Strip `strip`, rows y to y + count, into `out`; false for any fault.
	bool decode(uint32 strip, uint32 y, uint32 count, const Bitmap32& out);

private:
	std::unique_ptr<SharedInput> fInput;
	TiffStream fStream;
	TiffHandle fTif;
	Directory fDir;
	ImageBlock fBuffer;
	RowDecoder fRows;
	tmsize_t fScanline = 0;
	OwnStrips fOwn;
};

bool StripReader::open(BPositionIO* in, off_t base, std::mutex* lock, tdir_t directory,
	color_space space, uint32 most_pixels)
{
	try {
		fInput.reset(new SharedInput(in, base, lock));
	} catch (const std::bad_alloc&) {
		return false;
	}
	fStream = stream_over(fInput.get());
	fTif.reset(open_tiff(&fStream, "r"));
	std::string why;
	bool ready = fTif && (directory == 0 || TIFFSetDirectory(fTif.get(), directory))
		&& open_directory(fTif.get(), &fDir, &why) == B_OK
		&& fBuffer.allocate((int64)TIFFStripSize64(fTif.get()) + (int64)kLzwSlack, true)
		&& fRows.prepare(fTif.get(), fDir, space, most_pixels);
	fScanline = ready ? TIFFScanlineSize(fTif.get()) : 0;
	if (ready)
		fOwn.prepare(fTif.get(), fDir, fScanline);
	return ready && fScanline > 0;
}

bool StripReader::decode(uint32 strip, uint32 y, uint32 count, const Bitmap32& out)
{
	tmsize_t wanted = (tmsize_t)count * fScanline;
	if (!read_strip(fTif.get(), fStream, fOwn, strip, fBuffer, wanted, fScanline)
		|| !fStream.damage.empty() || !fStream.error.empty())
		return false;
	for (uint32 r = 0; r < count; r++)
		fRows.decode(fBuffer.data() + (size_t)r * (size_t)fScanline, fDir.width, 0,
			pixel_at(out, 0, y + r));
	return true;
}

struct StripPool {
	BPositionIO* in;
	off_t base;
	std::mutex read_lock;
	tdir_t directory;
	color_space space;
	uint32 most_pixels;
	const Bitmap32* out;
	uint32 strip_rows;
	uint32 strips;
	uint32 height;
	std::atomic<uint32> next{0};
	std::atomic<bool> failed{false};
};

void decode_pooled_strips(StripPool* pool)
{
	StripReader reader;
	if (!reader.open(pool->in, pool->base, &pool->read_lock, pool->directory, pool->space,
			pool->most_pixels)) {
		pool->failed.store(true, std::memory_order_relaxed);
		return;
	}
	for (;;) {
		uint32 strip = pool->next.fetch_add(1, std::memory_order_relaxed);
		if (strip >= pool->strips || pool->failed.load(std::memory_order_relaxed))
			return;
		uint32 y = strip * pool->strip_rows;
		if (!reader.decode(strip, y, std::min(pool->strip_rows, pool->height - y), *pool->out)) {
			pool->failed.store(true, std::memory_order_relaxed);
			return;
		}
	}
}

// The strips of an image, and whether helpers may decode them: a file of
// many strips, one plane, whole strips.
struct StripLayout {
	uint32 strip_rows = 0;
	uint32 strips = 0;
};

bool strips_for_helpers(TIFF* tif, const Directory& d, StripLayout* layout)
{
	layout->strip_rows = d.rows_per_strip == 0 ? d.height : std::min(d.rows_per_strip, d.height);
	layout->strips = (d.height + layout->strip_rows - 1) / layout->strip_rows;
	return (int64)d.width * d.height >= kHelpedPixels && layout->strips >= 2 * kStripsPerThread
		&& TIFFNumberOfStrips(tif) == layout->strips;
}

int strip_helpers_wanted(const StripLayout& layout)
{
	return (int)std::min<uint32>(layout.strips / kStripsPerThread, 64) - 1;
}

// Whether the input can say how long it is, which libtiff asks.
bool has_size(TiffStream& stream)
{
	off_t size = 0;
	return stream.io->GetSize(&size) == B_OK && size > stream.base;
}

// True when the helpers decoded every strip of the current directory into
// `out`; false, with nothing promised of `out`, for the one pass to do.
bool decode_strips_on_helpers(TIFF* tif, TiffStream& stream, const Directory& d,
	color_space space, uint32 most_pixels, const Bitmap32& out)
{
	StripLayout layout;
	if (!strips_for_helpers(tif, d, &layout))
		return false;
	int helpers = take_helpers(strip_helpers_wanted(layout));
	if (helpers == 0)
		return false;
	bool done = false;
	if (has_size(stream)) {
		StripPool pool;
		pool.in = stream.io;
		pool.base = stream.base;
		pool.directory = TIFFCurrentDirectory(tif);
		pool.space = space;
		pool.most_pixels = most_pixels;
		pool.out = &out;
		pool.strip_rows = layout.strip_rows;
		pool.strips = layout.strips;
		pool.height = d.height;
		std::vector<std::thread> threads;
		try {
			for (int i = 0; i < helpers; i++)
				threads.emplace_back(decode_pooled_strips, &pool);
		} catch (const std::exception&) {
		}
		decode_pooled_strips(&pool);
		for (std::thread& thread : threads)
			thread.join();
		done = !pool.failed.load();
	}
	give_helpers(helpers);
	if (done)
		gHelpedDecodes.fetch_add(1, std::memory_order_relaxed);
	return done;
}

// #pragma mark - Strips ahead of a stream

// Rows a part of a stream: a few strips, so that a part is worth its
// bookkeeping but the reader soon has the first.
constexpr uint32 kPartRows = 64;

// A file of many strips decoded by helpers in parts of a few strips, in
// order, as a stream reads it; any fault leaves it to the one pass.
class TiffParts : public PartSource {
public:
	TiffParts(BPositionIO* in, off_t start, const DecodeOptions& options,
		tdir_t directory, color_space space, uint32 most_pixels,
		const StripLayout& layout, uint32 height)
		: fIn(in), fStart(start), fOptions(options),
		  fDirectory(directory), fSpace(space), fMostPixels(most_pixels), fLayout(layout),
		  fHeight(height),
		  fStripsPerPart(std::max<uint32>(1, kPartRows / layout.strip_rows))
	{
	}

	uint32 parts() const override
	{
		return (fLayout.strips + fStripsPerPart - 1) / fStripsPerPart;
	}

	uint32 first_row(uint32 part) const override
	{
		return (uint32)std::min<uint64>((uint64)part * fStripsPerPart * fLayout.strip_rows,
			fHeight);
	}

	std::unique_ptr<PartDecoder> decoder() override
	{
		std::unique_ptr<Decoder> decoder;
		try {
			decoder.reset(new Decoder(*this));
		} catch (const std::bad_alloc&) {
			return nullptr;
		}
		if (!decoder->reader.open(fIn, fStart, &fReadLock, fDirectory, fSpace,
				fMostPixels))
			return nullptr;
		return std::unique_ptr<PartDecoder>(decoder.release());
	}

	status_t decode_whole(Bitmap* out, std::string* reason) override;

private:
	class Decoder : public PartDecoder {
	public:
		explicit Decoder(const TiffParts& parts) : fParts(parts) {}
		bool decode(uint32 part, uint8* rows, uint32 row_bytes, PartProgress& progress) override
		{
			Bitmap32 out{rows, row_bytes, fParts.fSpace};
			uint32 top = fParts.first_row(part), bottom = fParts.first_row(part + 1);
			uint32 strip = part * fParts.fStripsPerPart;
			for (uint32 y = top; y < bottom; y += fParts.fLayout.strip_rows, strip++) {
				if (progress.stopped())
					return false;
				uint32 count = std::min(fParts.fLayout.strip_rows, bottom - y);
				if (!reader.decode(strip, y - top, count, out))
					return false;
				progress.rows_done(y + count - top);
			}
			return true;
		}

		StripReader reader;

	private:
		const TiffParts& fParts;
	};

	BPositionIO* fIn;
	off_t fStart;
	DecodeOptions fOptions;
	std::mutex fReadLock;
	tdir_t fDirectory;
	color_space fSpace;
	uint32 fMostPixels;
	StripLayout fLayout;
	uint32 fHeight;
	uint32 fStripsPerPart;
};

// Where decode_image sends a file that helpers may decode ahead of a
// stream: with `source`, such a file's bitmap is allocated and the parts
// set up, not decoded.
struct DecodeWay {
	bool helpers = true;  // strips on helpers may be tried
	bool ahead = false;   // the caller takes a stream of parts
	BPositionIO* in = nullptr;
	const DecodeOptions* options = nullptr;
	std::unique_ptr<PartSource> source;
	int source_helpers = 0;
	AheadImage image;  // what the parts make
};

// Sets up the parts when the file is of the kind and helpers are free.
bool set_up_parts(TIFF* tif, TiffStream& stream, const Directory& d, color_space space,
	uint32 most_pixels, DecodeWay* way)
{
	StripLayout layout;
	if (!strips_for_helpers(tif, d, &layout) || !stream.damage.empty()
		|| !stream.error.empty())
		return false;
	int helpers = take_helpers(strip_helpers_wanted(layout));
	if (helpers == 0)
		return false;
	try {
		if (has_size(stream))
			way->source.reset(new TiffParts(way->in, stream.base, *way->options,
				TIFFCurrentDirectory(tif), space, most_pixels, layout, d.height));
	} catch (const std::bad_alloc&) {
		way->source.reset();
	}
	if (!way->source) {
		give_helpers(helpers);
		return false;
	}
	way->source_helpers = helpers;
	return true;
}

status_t decode_image(TIFF* tif, TiffStream& stream, const DecodeOptions& options,
	Bitmap* bitmap, std::string* reason, DecodeWay* way)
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
	// The buffer for one strip, scanline or tile and the row buffers,
	// counted with the bitmap. A strip is read whole unless it is large.
	uint64 strip = d.route == kRgba || d.tiled ? 0 : TIFFStripSize64(tif);
	bool whole_strips = strip != 0 && strip <= kMostStripBuffer;
	uint64 raw = d.route == kRgba ? 0 : d.tiled ? TIFFTileSize64(tif)
		: whole_strips ? strip : TIFFScanlineSize64(tif);
	if (d.route == kDirect && raw == 0)
		return read_failure(stream, reason);
	uint32 most_pixels = d.tiled ? std::max(d.tile_width, d.width) : d.width;
	int64 work = 0;
	if (raw > (uint64)kMaxBitmapBlock * 4
		|| !checked_add((int64)raw, (int64)most_pixels * 4, &work))
		work = INT64_MAX / 2;
	Bitmap32 out;
	out.space = space;
	int64 conversion = conversion_bytes(options, d.width, d.height, space);
	if (!checked_add(work, conversion, &work))
		work = INT64_MAX / 2;
	bool helped = !d.tiled && whole_strips && !options.partial
		&& d.planar == PLANARCONFIG_CONTIG && way->helpers;
	// Strips decoded by helpers ahead of a stream, which holds a few of
	// them at a time: no bitmap here, but the same checks of its size.
	if (helped && way->ahead && !d.associated) {
		BitmapSize size;
		status = size_bitmap(d.width, d.height, space, &size, reason, work);
		if (status != B_OK)
			return status;
		RowDecoder rows;
		if (rows.prepare(tif, d, space, most_pixels)
			&& set_up_parts(tif, stream, d, space, most_pixels, way)) {
			if (space == B_CMAP8)
				rows.palette_map(&bitmap->map);
			way->image.width = d.width;
			way->image.height = d.height;
			way->image.space = space;
			way->image.row_bytes = size.row_bytes;
			return B_OK;
		}
	}
	status = allocate_bitmap(d.width, d.height, space, bitmap, &out.rows, &out.row_bytes,
		reason, work);
	if (status != B_OK)
		return status;
	if (options.partial)
		fill_black(out, d.width, d.height);
	if (d.route == kRgba)
		return decode_rgba(tif, stream, out, d.width, d.height, options.partial, reason);

	ImageBlock buffer;
	RowDecoder rows;
	if (!buffer.allocate((int64)raw + (int64)kLzwSlack)
		|| !rows.prepare(tif, d, space, most_pixels)) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	if (d.tiled)
		status = decode_tiles(tif, stream, d, rows, out, buffer, options.partial, reason);
	else if (helped && decode_strips_on_helpers(tif, stream, d, space, most_pixels, out))
		status = B_OK;
	else if (whole_strips)
		status = decode_strips(tif, stream, d, rows, out, buffer, options.partial, reason);
	else
		status = decode_scanlines(tif, stream, d, rows, out, buffer, options.partial, reason);
	if (status == B_OK && space == B_CMAP8)
		rows.palette_map(&bitmap->map);
	if (status == B_OK && d.associated)
		unassociate_alpha(out.rows, out.row_bytes, d.width, d.height);
	return status;
}

// A file libtiff would not open: a required tag named when it is missing.
status_t open_failure(const TiffStream& stream, std::string* reason)
{
	const char* missing = stream.io_error == B_OK ? missing_required_tag(stream.io, stream.base)
		: nullptr;
	if (missing == nullptr)
		return read_failure(stream, reason);
	*reason = std::string("damaged TIFF image: no ") + missing + " tag";
	return B_ILLEGAL_DATA;
}

std::string pages_text(int pages)
{
	return "TIFF has " + std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

// The directories of the file: the pages. A chain that breaks off counts
// the pages before the break.
int page_count(TIFF* tif)
{
	return std::max<int>(1, (int)TIFFNumberOfDirectories(tif));
}

// Makes the page asked for the current directory: the first unless one is
// named, which must be there.
status_t choose_page(TIFF* tif, TiffStream& stream, const DecodeOptions& options, int pages,
	std::string* reason)
{
	if (options.page <= 1)
		return B_OK;
	if (options.page > pages) {
		*reason = pages_text(pages) + "; there is no page " + std::to_string(options.page);
		return B_BAD_VALUE;
	}
	if (!TIFFSetDirectory(tif, (tdir_t)(options.page - 1)))
		return read_failure(stream, reason);
	return B_OK;
}

int orientation_of(TIFF* tif)
{
	uint16 orientation = ORIENTATION_TOPLEFT;
	TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
	return valid_orientation(orientation);
}

// The one decode of every kind; see DecodeWay for the ways it may take.
status_t decode_tiff(BPositionIO* in, const DecodeOptions& options, Bitmap* out,
	std::string* reason, DecodeWay* way)
{
	TiffStream stream = stream_over(in);
	TiffHandle tif(open_tiff(&stream, "r"));
	if (!tif)
		return open_failure(stream, reason);
	int pages = page_count(tif.get());
	status_t status = choose_page(tif.get(), stream, options, pages, reason);
	// Rows turned after decoding are not handed out as they come.
	if (options.orient && orientation_of(tif.get()) != ORIENTATION_TOPLEFT)
		way->ahead = false;
	if (status == B_OK)
		status = decode_image(tif.get(), stream, options, out, reason, way);
	// libtiff gives an image even past an error or a warning of missing
	// data; it is damaged all the same.
	if (status == B_OK && !stream.damage.empty()) {
		if (options.partial) {
			out->warning = "damaged TIFF image: " + damage_text(stream)
				+ "; the missing part is filled";
		} else {
			*reason = "damaged TIFF image: " + damage_text(stream);
			status = B_ILLEGAL_DATA;
		}
	}
	if (status == B_OK && options.orient)
		status = orient_bitmap(orientation_of(tif.get()), out, reason);
	if (status != B_OK) {
		out->block.release();
		return status;
	}
	if (pages > 1 && options.page == 0)
		out->warning += (out->warning.empty() ? "" : "; ") + pages_text(pages)
			+ "; converted page 1 (use --page N)";
	return B_OK;
}

status_t tiff_decode(BPositionIO* in, const DecodeOptions& options, Bitmap* out,
	std::string* reason)
{
	DecodeWay way;
	return decode_tiff(in, options, out, reason, &way);
}

status_t TiffParts::decode_whole(Bitmap* out, std::string* reason)
{
	if (fIn->Seek(fStart, SEEK_SET) != fStart) {
		*reason = "read error";
		return B_IO_ERROR;
	}
	DecodeWay way;
	way.helpers = false;
	return decode_tiff(fIn, fOptions, out, reason, &way);
}

// A file of many strips goes out as a stream while helpers decode them;
// any other is decoded whole first, as tiff_decode does.
status_t tiff_open_decoded(BPositionIO* in, const DecodeOptions& options,
	std::unique_ptr<DecodedStream>* out, std::string* reason)
{
	DecodeWay way;
	way.ahead = true;
	way.in = in;
	way.options = &options;
	Bitmap bitmap;
	status_t status = decode_tiff(in, options, &bitmap, reason, &way);
	if (status != B_OK) {
		if (way.source)
			give_helpers(way.source_helpers);
		return status;
	}
	if (!way.source) {
		*out = whole_bitmap_stream(std::move(bitmap));
		return B_OK;
	}
	way.image.map = bitmap.map;
	way.image.warning = bitmap.warning;
	*out = rows_ahead_stream(way.image, std::move(way.source), way.source_helpers);
	if (!*out) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	return B_OK;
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
		case PHOTOMETRIC_LOGLUV: return "LogLuv";
		case PHOTOMETRIC_LOGL: return "LogL";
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
		return open_failure(stream, reason);
	Directory d;
	status_t status = open_directory(tif.get(), &d, reason);
	if (status != B_OK)
		return status;
	// The first page, turned as its orientation says, as JPEG's identify
	// gives it.
	int orientation = orientation_of(tif.get());
	facts->format = "TIFF";
	facts->width = swaps_sides(orientation) ? d.height : d.width;
	facts->height = swaps_sides(orientation) ? d.width : d.height;
	facts->depth = d.bits * d.samples;
	facts->layout = layout_name(d);
	facts->encoding = encoding_name(d);
	if (orientation != 1)
		facts->encoding += ", orientation " + std::to_string(orientation);
	facts->pages = page_count(tif.get());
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

// A B_CMAP8 bitmap of colours keeps its indices and map; one whose every
// used entry is grey is written as its grey levels would be (1-bit when
// they are black and white), each row through `levels` first.
TiffTarget cmap8_target(const BitmapView& image, uint8* levels, bool* through_levels)
{
	bool used[256] = {};
	for (uint32 y = 0; y < image.height; y++) {
		const uint8* p = image.pixels + (size_t)y * image.row_bytes;
		for (uint32 x = 0; x < image.width; x++)
			used[p[x]] = true;
	}
	bool colour = false, levels_between = false;
	for (int i = 0; i < 256; i++) {
		const uint8* c = i < image.map->entries ? image.map->rgb + 3 * i : nullptr;
		levels[i] = c != nullptr ? c[0] : 0;
		if (!used[i] || c == nullptr)
			continue;
		colour = colour || c[0] != c[1] || c[1] != c[2];
		levels_between = levels_between || (c[0] != 0 && c[0] != 255);
	}
	*through_levels = !colour;
	if (colour)
		return {PHOTOMETRIC_PALETTE, 8, 1, false, copy_bytes};
	if (!levels_between)
		return {PHOTOMETRIC_MINISWHITE, 1, 1, false, bits_from_grey};
	return {PHOTOMETRIC_MINISBLACK, 8, 1, false, copy_bytes};
}

TiffTarget choose_target(const BitmapView& image)
{
	bool grey8 = image.space == B_GRAY8;
	if (image.space == B_GRAY1)
		return {PHOTOMETRIC_MINISWHITE, 1, 1, false, bits_from_bits};
	PixelNeeds needs = scan_pixel_needs(image);
	// 24-bit rows have no alpha.
	if (image.space == B_RGB24) {
		if (needs.colour)
			return {PHOTOMETRIC_RGB, 8, 3, false, rgb_from_bgr};
		if (!needs.grey_levels)
			return {PHOTOMETRIC_MINISWHITE, 1, 1, false, bits_from_bgr};
		return {PHOTOMETRIC_MINISBLACK, 8, 1, false, grey_from_bgr};
	}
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

uint32 rows_per_strip(uint32 row_size)
{
	return std::max<uint32>(1, kStripBytes / row_size);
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
		&& TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip(row_size))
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
	if (ok && target.photometric == PHOTOMETRIC_PALETTE) {
		// 16-bit entries, v * 257 for the 8-bit v; past the map's, black.
		uint16 map[3][256] = {};
		for (int i = 0; i < image.map->entries; i++)
			for (int c = 0; c < 3; c++)
				map[c][i] = (uint16)(image.map->rgb[3 * i + c] * 257u);
		ok = TIFFSetField(tif, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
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

bool write_raw_strip(void* context, uint32 index, const uint8* data, size_t size)
{
	return TIFFWriteRawStrip(static_cast<TIFF*>(context), index, const_cast<uint8*>(data),
		(tmsize_t)size) >= 0;
}

// The fields with libtiff, the strips compressed on helpers (see
// tiff_strips.h) and written raw, the directory with libtiff again.
status_t write_tiff(const BitmapView& image, const EncodeOptions& options, TiffStream& stream,
	std::string* reason)
{
	if (image.space == B_CMAP8 && (image.map == nullptr || image.map->entries < 1
			|| image.map->entries > 256)) {
		*reason = "TIFF encoding failed: a colour-mapped bitmap without its map";
		return B_ERROR;
	}
	uint8 levels[256];
	bool through_levels = false;
	TiffTarget target = image.space == B_CMAP8 ? cmap8_target(image, levels, &through_levels)
		: choose_target(image);
	uint32 row_size = (uint32)(((uint64)image.width * target.bits * target.samples + 7) / 8);
	TiffHandle tif(open_tiff(&stream, "w"));
	if (!tif)
		return write_failure(stream, reason);
	if (!set_fields(tif.get(), image, target, options, row_size))
		return write_failure(stream, reason);
	StripFormat format;
	format.image = &image;
	format.pack = target.pack;
	format.levels = through_levels ? levels : nullptr;
	format.row_size = row_size;
	format.rows_per_strip = rows_per_strip(row_size);
	format.pixel_bytes = options.compress != kTiffNone && target.bits == 8 ? target.samples : 0;
	format.compression = options.compress;
	status_t status = write_compressed_strips(format, write_raw_strip, tif.get(), reason);
	if (status == B_IO_ERROR)
		return write_failure(stream, reason);
	if (status != B_OK)
		return status;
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

uint32 tiff_decodes_on_helpers_for_testing()
{
	return gHelpedDecodes.load(std::memory_order_relaxed);
}

const CodecCalls kTiffCalls = {
	kCodecCallsVersion, "tiff", tiff_decode, tiff_identify, tiff_encode, tiff_open_decoded,
	tiff_is_whole,
};
