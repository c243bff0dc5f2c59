// TIFF's horizontal predictor undone, for the strips the host decodes
// itself (tiff.cpp's LZW, tiff_deflate.cpp's Deflate).
#ifndef QUILLON_HOST_CODECS_TIFF_TIFF_PREDICTOR_H
#define QUILLON_HOST_CODECS_TIFF_TIFF_PREDICTOR_H

#include <cstddef>

#include <SupportDefs.h>

// A row of 8-bit differences, `stride` samples a pixel, made samples again.
void add_differences(uint8* row, size_t size, uint32 stride);

#endif
