// The strips of a TIFF we write, compressed on helper threads; and those
// of a TIFF we read, decoded on them (tiff.cpp).
//
// Each strip of a TIFF is compressed on its own (LZW and Deflate start
// afresh in every strip, and the horizontal predictor works within a row),
// so helpers compress strips at once while the caller's thread writes them
// in order with libtiff's raw-strip call, each as soon as it is ready; the
// helpers run at most a few strips ahead of the writing, so what is held
// is a few strips, not the image. Deflate is one zlib stream a strip, as
// libtiff's own codec writes, made by libdeflate at zlib's default level;
// LZW is our own encoder of TIFF's LZW (MSB first, 9 to 12-bit codes, the
// early change). Every TIFF reader decodes either to the same rows.
#ifndef QUILLON_HOST_CODECS_TIFF_TIFF_STRIPS_H
#define QUILLON_HOST_CODECS_TIFF_TIFF_STRIPS_H

#include <string>
#include <vector>

#include <SupportDefs.h>

#include "codecs/codec.h"
#include "codecs/rows.h"

// What every strip of one image is made with.
struct StripFormat {
	const BitmapView* image;
	RowKernel pack;          // a bitmap row into a TIFF row of row_size bytes
	const uint8* levels;     // 256 bytes each index goes through first, or NULL
	uint32 row_size;
	uint32 rows_per_strip;
	uint16 pixel_bytes;      // for the predictor: bytes a pixel of 8-bit samples, else 0
	TiffCompression compression;
};

// Writes strip `index` of `size` bytes; false when the write failed.
typedef bool (*StripWriteFunc)(void* context, uint32 index, const uint8* data, size_t size);

// Compresses every strip of the image, on the caller's thread and the
// helpers it can have, and hands each to `write` in order. B_OK;
// B_NO_MEMORY when a strip's buffers cannot be had, with the reason; or
// B_IO_ERROR when `write` failed (its own reason is the caller's to give).
status_t write_compressed_strips(const StripFormat& format, StripWriteFunc write,
	void* context, std::string* reason);

// For tests: how many TIFFs have been decoded by helpers, a strip each at
// a time, so far (the decoder's side, in tiff.cpp).
uint32 tiff_decodes_on_helpers_for_testing();

// TIFF's LZW of `size` bytes, in place of what *out held.
void tiff_lzw_encode(const uint8* data, size_t size, std::vector<uint8>* out);

// The bytes a buffer needs past those decode_tiff_lzw fills.
constexpr size_t kLzwSlack = 16;

// Decodes one strip of TIFF's LZW (`length` bytes at `data`) into exactly
// `size` bytes at `out`, which has kLzwSlack bytes more that it may
// scribble on. It takes only a well-formed strip: a Clear first, every
// code one the table has, no string past 4095 without a Clear, the bytes
// all there and nothing after them but the end code. False for anything
// else, which libtiff's decoder is then left to read (and to name what is
// wrong with it): the old LZW of early libtiff, a strip cut short, junk.
bool decode_tiff_lzw(const uint8* data, size_t length, uint8* out, size_t size);

#endif
