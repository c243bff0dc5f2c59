// What must hold for any input to the host's decoders (the PNM, JPEG and
// TIFF rows). The fuzzers trap when a check fails; the codec tests run the
// same checks over every kept input.
#ifndef QUILLON_FUZZ_CODEC_CHECKS_H
#define QUILLON_FUZZ_CODEC_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/codec.h"

// The memory ceiling the codec fuzzers run under, and the tests that replay
// their inputs: images up to about a million pixels, and libjpeg's and
// libtiff's own blocks bounded with them.
enum { CODEC_FUZZ_CEILING = 4 << 20 };

// Decodes `data` with the named row. A refusal has a status of the
// decoders' list, a one-line reason and no bitmap; a bitmap is well formed
// (its size, a decoder's space, rows padded to four bytes with pad bytes
// and bits 0, opaque B_RGB32), Identify gives its size, and it encodes and
// decodes again: to the same pixels through PAM (for PNM) and TIFF, to the
// same size and kind (grey or colour) through JPEG. NULL when all held,
// else which property broke.
const char* check_codec_input(const char* codec, const uint8_t* data, size_t size);

// A bitmap's pixels as red, green, blue and alpha, row after row.
std::vector<uint8_t> bitmap_rgba(const BitmapView& view);

#endif
