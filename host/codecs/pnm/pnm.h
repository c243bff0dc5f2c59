// Netpbm's formats on the host side: PBM, PGM and PPM, raw and plain, and
// PAM, read from a stream with sequential reads only (pipes feed them), the
// first image of the stream.
//
// PBM and a PAM of black and white (maxval 1) decode to B_GRAY1, whose bits
// are PBM's own (a set bit is black, the first pixel in bit 7): the add-on
// writes them as a 1-bit Sun Raster and reads that back to the same bits.
// PGM decodes to B_GRAY8, PPM to B_RGB32, a PAM with alpha to B_RGBA32.
// Samples of maxval 65535 keep their high byte, as 16-bit PNG samples do;
// other maxvals are scaled to 255 with rounding, as netpbm scales them.
#ifndef QUILLON_HOST_CODECS_PNM_PNM_H
#define QUILLON_HOST_CODECS_PNM_PNM_H

#include "codecs/codec.h"

// "pnm" writes the smallest kind that keeps the pixels (alpha is dropped):
// PBM for black and white, PGM for grey, PPM otherwise. It reads every
// kind but PAM, which "pam" reads; "pam" writes alpha when a pixel is not
// opaque, with the tuple types BLACKANDWHITE, GRAYSCALE, RGB and their
// _ALPHA forms.
extern const Codec kPnmCodec;
extern const Codec kPamCodec;

// "pfm", netpbm's floating-point format (pfm.cpp): grey "Pf" and RGB "PF"
// of either byte order, clipped to 0..1, to B_GRAY8 and B_RGB32; written
// from 8-bit pixels, little-endian.
extern const Codec kPfmCodec;

#endif
