// JPEG on the host side, through libjpeg-turbo's libjpeg interface.
//
// Decoding gives what libjpeg-turbo gives (its default, accurate integer
// transform and smooth upsampling, as djpeg decodes): grey JPEGs to
// B_GRAY8, colour ones to B_RGB32, and CMYK ones converted to B_RGB32,
// their samples taken as inverted when an Adobe marker says they are. An
// EXIF orientation is applied, so the bitmap stands as the picture was
// meant to be seen. Encoding writes grey JPEGs for grey images and drops
// alpha.
#ifndef QUILLON_HOST_CODECS_JPEG_JPEG_H
#define QUILLON_HOST_CODECS_JPEG_JPEG_H

#include "codecs/codec.h"

// The table's row (jpeg_row.cpp, in the program), and the calls of the
// module that holds the rest.
extern const Codec kJpegCodec;
extern const CodecCalls kJpegCalls;

#endif
