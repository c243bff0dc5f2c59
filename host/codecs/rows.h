// Row kernels shared by the codecs whose files hold plain interleaved
// samples (PNM, PAM and TIFF), and the scan that finds the smallest layout
// that keeps an image exact.
//
// A file row is packed: 8-bit samples in the file's channel order (grey;
// grey, alpha; red, green, blue; red, green, blue, alpha), or one bit a
// pixel, the first in bit 7, 1 for black. A bitmap row is a translator
// bitmap's: B_GRAY1 the same bits, B_GRAY8 a byte a pixel, B_RGB32 and
// B_RGBA32 blue, green, red, alpha, B_RGB24 blue, green, red (an encoder
// may be given it; no decoder makes it). Each kernel converts `count`
// pixels, so a row can be done in pieces; a piece of bits starts on a
// byte.
#ifndef QUILLON_HOST_CODECS_ROWS_H
#define QUILLON_HOST_CODECS_ROWS_H

#include <cstddef>

#include <SupportDefs.h>

#include "codecs/codec.h"

typedef void (*RowKernel)(const uint8* src, uint8* dst, uint32 count);

// #pragma mark - File rows to bitmap rows

void bgrx_from_rgb(const uint8* src, uint8* dst, uint32 count);
// Also in place, src being dst.
void bgra_from_rgba(const uint8* src, uint8* dst, uint32 count);
void bgra_from_grey_alpha(const uint8* src, uint8* dst, uint32 count);
// Bits as they are, and bits inverted (a file whose 1 is white).
void bits_from_bits(const uint8* src, uint8* dst, uint32 count);
void bits_from_inverted_bits(const uint8* src, uint8* dst, uint32 count);

// #pragma mark - Bitmap rows to file rows

void rgb_from_bgra(const uint8* src, uint8* dst, uint32 count);
void rgb_from_bgr(const uint8* src, uint8* dst, uint32 count);
void rgba_from_bgra(const uint8* src, uint8* dst, uint32 count);
void grey_from_bgra(const uint8* src, uint8* dst, uint32 count);
void grey_from_bgr(const uint8* src, uint8* dst, uint32 count);
void grey_alpha_from_bgra(const uint8* src, uint8* dst, uint32 count);
// One bit a pixel, set for a dark one (below 128); the pixels of a
// black-and-white image are 0 or 255, so nothing is lost.
void bits_from_grey(const uint8* src, uint8* dst, uint32 count);
void bits_from_bgra(const uint8* src, uint8* dst, uint32 count);
void bits_from_bgr(const uint8* src, uint8* dst, uint32 count);

// Either direction: bytes copied, and bytes of the first channel in bit 7
// (0 for dark, 1 for light) for formats that store black and white as
// samples of maxval 1.
void copy_bytes(const uint8* src, uint8* dst, uint32 count);
void units_from_grey(const uint8* src, uint8* dst, uint32 count);
void units_from_bgra(const uint8* src, uint8* dst, uint32 count);
void unit_pairs_from_bgra(const uint8* src, uint8* dst, uint32 count);  // grey, alpha
void units_from_bits(const uint8* src, uint8* dst, uint32 count);       // 1 for white

// A bitmap's space as bytes a pixel; 0 for B_GRAY1, whose pixels are bits.
uint32 bitmap_pixel_bytes(color_space space);

// Clears the bits past the last pixel of a B_GRAY1 row of `width` pixels.
void clear_tail_bits(uint8* row, uint32 width);

// #pragma mark - Floating-point samples

// A sample of 0 to 1 as one byte, as ImageMagick reads floating point to
// 8 bits: clipped to 0..1, to 16 bits with rounding, then 8 by truncation
// (so k / 255 comes back as k). NaN is 0.
inline uint8 level_from_unit(double v)
{
	if (!(v > 0))
		return 0;
	if (v >= 1)
		return 255;
	return (uint8)((uint32)(v * 65535 + 0.5) / 257);
}

// #pragma mark - What an image needs

struct PixelNeeds {
	bool colour;        // some pixel is not grey
	bool grey_levels;   // some channel value is neither 0 nor 255
	bool alpha;         // some pixel is not opaque
	bool alpha_levels;  // some alpha is neither 0 nor 255
};

// Scans the image, stopping as soon as it needs everything.
PixelNeeds scan_pixel_needs(const BitmapView& image);

// #pragma mark - Writing rows in pieces

// Packs the image's rows with `kernel` into pieces of a buffer of its own
// and writes each piece with one Write: `file_bits` is the bits one pixel
// takes in the file (1 for bits), and rows end on a byte. B_OK, a failed
// write's status, or B_NO_MEMORY, with the reason.
status_t write_packed_rows(const BitmapView& image, RowKernel kernel, uint32 file_bits,
	BPositionIO* out, std::string* reason);

#endif
