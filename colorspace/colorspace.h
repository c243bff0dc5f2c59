// Colour-space conversion: the catalogue of pixel layouts, the row sizes of
// the two output formats, and the conversions through the common 32-bit
// form (blue, green, red, alpha bytes: the layout of B_RGB32 and B_RGBA32).
#ifndef QUILLON_COLORSPACE_H
#define QUILLON_COLORSPACE_H

#include <GraphicsDefs.h>
#include <SupportDefs.h>

// One entry of the catalogue. bits_per_pixel is 1 for B_GRAY1, 8 x the
// bytes per pixel otherwise.
struct layout_info {
	color_space space;
	int bits_per_pixel;
	const char* name;
};

// The layout of a colour space, or NULL when the catalogue has none
// (B_NO_COLOR_SPACE and every code outside it).
const layout_info* find_layout(color_space space);

inline bool has_layout(color_space space)
{
	return find_layout(space) != nullptr;
}

// Bytes that width pixels take without padding; codes outside the catalogue
// count as 4 bytes per pixel. Signed 32-bit arithmetic, as the row sizes.
int packed_rowbytes(color_space space, int width);

// The same in 64 bits, for size checks on header values.
int64 packed_rowbytes64(color_space space, int64 width);

// Row sizes: packed, then rounded up to a multiple of 4 (translator bitmap
// output) or of 2 (Sun Raster output). Pure functions of their arguments.
int calc_rowbytes(color_space space, int width);
int calc_rowbytes2(color_space space, int width);

// Expands in_bytes bytes of pixels in `space` to 32-bit pixels at out.
// Returns the bytes written (4 per whole input pixel; in_bytes for
// B_RGBA32; 0 for a space outside the catalogue).
int expand_data(color_space space, const unsigned char* in, int in_bytes, unsigned char* out);

// Reduces in_bytes bytes of 32-bit pixels to `space` at out. Returns the
// bytes written.
int collapse_data(const unsigned char* in, int in_bytes, color_space space, unsigned char* out);

// Converts `rows` rows of in_bytes / rows bytes each from in_space to
// out_space, delivering rows of exactly packed_rowbytes(out_space, width)
// bytes one after another. B_OK, or B_NO_MEMORY (out untouched) when the
// 32-bit intermediate cannot be had.
status_t convert_space(color_space in_space, color_space out_space, const unsigned char* in,
	int in_bytes, int width, int rows, unsigned char* out);

// Converts rows of indices into `map`, 256 pixels in the B_RGB32 layout,
// to out_space: the same arguments and the same bytes as expanding every
// index to its map pixel and converting those from B_RGB32 with
// convert_space, but each map entry is converted only once, and the pixels
// go straight from index to output. Indices are of index_bits: 8, one a
// byte, or 1, eight a byte as B_GRAY1 holds its pixels (the first in bit
// 7), so that only entries 0 and 1 are used.
status_t convert_indexed(const unsigned char (*map)[4], int index_bits, color_space out_space,
	const unsigned char* in, int in_bytes, int width, int rows, unsigned char* out);

// Layouts of stored Sun Raster rows that the catalogue does not hold. The
// kernels convert from them, so the pixel pipeline can read such rows like
// any other; their codes lie above the 16 bits that a bitmap header may
// declare and have no layout_info, so no stream and no request can name
// them, and no output is ever written in them.
//   kStoredABGR32   32-bit pixels of Sun Raster types 0 to 2: alpha, blue,
//                   green, red
//   kStoredXBGR32   the same with a first byte that is only padding: read
//                   as opaque
//   kStoredGray1White  1-bit pixels whose set bit is white, the opposite
//                   of B_GRAY1 (a 1-bit image whose map is black, white)
const color_space kStoredABGR32 = (color_space)0x10001;
const color_space kStoredXBGR32 = (color_space)0x10002;
const color_space kStoredGray1White = (color_space)0x10003;

#endif
