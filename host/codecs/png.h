// PNG on the host side. The add-on knows Sun Raster and translator bitmaps
// only; the host turns a PNG into a translator bitmap stream before the
// add-on sees it, and turns the add-on's bitmap into a PNG afterwards.
// Both directions keep every pixel value.
#ifndef QUILLON_HOST_CODECS_PNG_H
#define QUILLON_HOST_CODECS_PNG_H

#include <string>

#include <DataIO.h>
#include <GraphicsDefs.h>

#include <image_block.h>

#include "codec.h"

// The table's row for PNG.
extern const Codec kPngCodec;

bool png_sniff(const uint8* head, size_t size);

// Whether the stream starts with the PNG signature (read with ReadAt, so
// the position stays where it is).
bool looks_like_png(BPositionIO* stream);

// Decodes the PNG on `in` into a translator bitmap stream in *bitmap: the
// 32-byte header then the rows. B_RGBA32 when the PNG has alpha (an alpha
// channel or a transparency chunk), B_GRAY8 for grey without alpha,
// B_RGB32 otherwise; palettes are expanded and 16-bit samples cut to their
// high byte. *bitmap_size is the stream's length. On failure returns
// B_IO_ERROR (the input could not be read), B_NO_MEMORY (too large) or
// B_ILLEGAL_DATA (not a valid PNG), with the reason in words in *reason.
status_t decode_png(BPositionIO* in, ImageBlock* bitmap, size_t* bitmap_size,
	std::string* reason);

// The colour spaces that encode_png takes.
bool png_can_encode(color_space space);

// Encodes a translator bitmap stream in B_RGBA32, B_RGB32 or B_GRAY8 onto
// `out` as the smallest PNG that keeps its pixels: grey when every pixel is
// grey, without alpha when every pixel is opaque. Returns B_OK, a failed
// write's status (B_IO_ERROR for a short one), B_BAD_VALUE for a stream it
// cannot encode, or B_NO_MEMORY, with the reason in *reason.
status_t encode_png(const uint8* bitmap, size_t size, BPositionIO* out, std::string* reason);
status_t encode_png_image(const BitmapView& image, const EncodeOptions& options,
	BPositionIO* out, std::string* reason);

#endif
