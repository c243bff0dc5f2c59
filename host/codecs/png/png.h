// PNG on the host side. The add-on knows Sun Raster and translator bitmaps
// only; the host turns a PNG into a translator bitmap stream before the
// add-on sees it, and turns the add-on's bitmap into a PNG afterwards.
// Both directions keep every pixel value.
#ifndef QUILLON_HOST_CODECS_PNG_PNG_H
#define QUILLON_HOST_CODECS_PNG_PNG_H

#include <memory>
#include <string>

#include <DataIO.h>
#include <GraphicsDefs.h>

#include "codecs/codec.h"

// The table's row for PNG (png_row.cpp, in the program); the rest is in
// the PNG module, with libspng and zlib.
extern const Codec kPngCodec;
extern const CodecCalls kPngCalls;

bool png_sniff(const uint8* head, size_t size);

// Decodes the PNG read from `in` (with Read only, so a pipe can feed it)
// into a translator bitmap: B_RGBA32 when the PNG has alpha (an alpha
// channel or a transparency chunk), B_GRAY8 for grey without alpha, B_RGB32
// otherwise; palettes are expanded and 16-bit samples cut to their high
// byte. The header's size is checked against the memory budget and what
// the add-on can carry before anything is decoded. On failure B_IO_ERROR
// (the input could not be read), B_NO_MEMORY (too large) or B_ILLEGAL_DATA
// (not a valid PNG: libspng's reason, or that the file ends too soon), with
// the reason in words.
status_t decode_png(BPositionIO* in, const DecodeOptions& options, Bitmap* out,
	std::string* reason);

// The same bitmap as a stream that decodes the rows as they are read (see
// DecodedStream): only the headers are read here. A read that goes back
// reads `in` again from where it is now, so that needs a stream that can
// seek. The rows of an interlaced image come pass by pass, so it is
// decoded whole first.
status_t open_png_decoded(BPositionIO* in, const DecodeOptions& options,
	std::unique_ptr<DecodedStream>* out, std::string* reason);

// The colour spaces that encode_png_image takes; inline, as both the
// program's row and the module's encoder ask.
inline bool png_can_encode(color_space space)
{
	return takes_every_decoded_space(space) || space == B_CMAP8;
}

// Encodes a bitmap in B_RGBA32, B_RGB32, B_GRAY8, B_GRAY1 or B_CMAP8 (with
// its map) onto `out` as
// the smallest PNG that keeps its pixels exactly (png_encode.cpp): grey of
// 1, 2, 4 or 8 bits, grey and alpha, RGB or RGBA, or palette indices with
// tRNS for an image of at most 256 colours, whichever takes the fewest bits
// a pixel. The rows are packed and compressed on the writer's threads
// straight from the bitmap, at options.png_level (-1: the writer's
// default). Returns B_OK, a failed write's status (B_IO_ERROR for a short
// one), B_NO_MEMORY, or B_ERROR, with the reason in *reason.
status_t encode_png_image(const BitmapView& image, const EncodeOptions& options,
	BPositionIO* out, std::string* reason);

#endif
