// TIFF on the host side, through libtiff: the first directory of a file,
// or the page DecodeOptions names, turned as its Orientation tag says
// (orientation.h) unless the options say not to.
//
// Grey (1 to 16 bits, either polarity), palette and RGB images, with or
// without alpha, in strips or tiles, with their planes together or
// separate, decode by our own row kernels from what libtiff decompresses:
// 1-bit grey to B_GRAY1, other grey to B_GRAY8, palette to B_CMAP8 with
// its map, RGB to B_RGB32, anything with alpha to B_RGBA32. 16-bit samples
// keep their high byte; 10, 12 and 14-bit, 32-bit, signed and floating-point samples
// and CMYK of more than 8 bits are read as ImageMagick reads them
// (tiff_samples.h). A file without a Photometric tag is grey for one
// sample and RGB for more. Alpha comes out unassociated, as a translator
// bitmap holds it: associated (premultiplied) alpha is divided out,
// unassociated alpha kept as it is, and an extra sample of no stated
// meaning is not alpha. Other kinds that libtiff's RGBA interface reads
// (8-bit CMYK, YCbCr without JPEG compression, CIE L*a*b*, LogLuv and LogL
// as 8-bit RGB) go through it.
//
// Encoding writes 1-bit min-is-white TIFF for black and white, 8-bit grey,
// RGB, grey and alpha or RGBA (unassociated) as the pixels need, and an
// 8-bit palette for a B_CMAP8 bitmap of colours (its map, 256 entries
// long); LZW with the horizontal predictor unless told otherwise.
#ifndef QUILLON_HOST_CODECS_TIFF_TIFF_H
#define QUILLON_HOST_CODECS_TIFF_TIFF_H

#include "codecs/codec.h"

// The table's row (tiff_row.cpp, in the program), and the calls of the
// module that holds the rest.
extern const Codec kTiffCodec;

// The spaces the encoder takes: every decoded one, B_CMAP8 with its map,
// and B_RGB24, in which opaque colour crosses from the add-on.
inline bool tiff_can_encode(color_space space)
{
	return takes_every_decoded_space(space) || space == B_CMAP8 || space == B_RGB24;
}
extern const CodecCalls kTiffCalls;

#endif
