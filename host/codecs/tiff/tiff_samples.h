// The TIFF sample kinds past the byte-wide ones that tiff.cpp unpacks
// itself: packed samples of 10, 12 and 14 bits, 32-bit integers, 16, 32
// and 64-bit floating point, and CMYK inks turned into RGB. Each kind is one
// loop over a row, chosen once per image.
//
// Every sample comes out as one byte, as ImageMagick reads these files to
// 8 bits: packed samples scaled to 255 and truncated (v * 255 / 4095 for
// 12 bits), 32-bit ones by their high byte (as 16-bit ones keep theirs),
// floating point clipped to 0..1 and scaled (level_from_unit, rows.h).
// Signed samples are read as ImageMagick reads them, their bits taken as
// unsigned (-1 is the brightest), so signed kinds share the unsigned
// kinds' loops.
#ifndef QUILLON_HOST_CODECS_TIFF_TIFF_SAMPLES_H
#define QUILLON_HOST_CODECS_TIFF_TIFF_SAMPLES_H

#include <SupportDefs.h>

// Of `count` pixels `stride` samples apart, the first `kept` samples of
// each as one byte through their channel's table, kept samples together.
// Samples of 16 bits and more are in the machine's order, as libtiff gives
// them; packed ones start at bit 7 of the row's first byte.
typedef void (*SampleUnpacker)(const uint8* raw, uint8* out, uint32 count, uint32 stride,
	uint32 kept, const uint8* const* tables);

// The unpacker of the kinds above, for `bits` of SampleFormat `format`
// (1 unsigned, 2 signed, 3 floating point); NULL for any other kind.
SampleUnpacker wide_unpacker_for(uint16 bits, uint16 format);

// 8-bit CMYK inks (and CMYK and alpha) to a bitmap's blue, green, red and
// alpha, as libtiff's RGBA reader turns 8-bit CMYK into RGB:
// red = (255 - K) * (255 - C) / 255, truncated.
void bgrx_from_cmyk(const uint8* src, uint8* dst, uint32 count);
void bgra_from_cmyka(const uint8* src, uint8* dst, uint32 count);

#endif
