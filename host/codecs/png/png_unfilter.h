// Undoing a PNG row's filter (png_filters.h has the five), for the
// decoder's own path through the common kinds of image (see png.cpp):
// 8-bit samples, 1 to 4 of them a pixel. Sub, average and Paeth run along
// the row a pixel at a time, each byte needing the one a pixel before it,
// so their SSE2 forms take one pixel's bytes at once; up takes 16 bytes.
#ifndef QUILLON_HOST_CODECS_PNG_PNG_UNFILTER_H
#define QUILLON_HOST_CODECS_PNG_PNG_UNFILTER_H

#include <cstddef>

#include <SupportDefs.h>

// Bytes past the end of a row that the SSE2 forms may read and write: a
// row buffer needs this much room after its last byte. What they write
// there is garbage.
constexpr size_t kUnfilterSlack = 16;

// Undoes filter `filter` (0 to 4) on the `size` bytes of `row` in place,
// with `above` the row above already unfiltered (all zero for the first).
// `bpp` is the bytes of a pixel, 1 to 4. False for a filter above 4.
bool unfilter_row(int filter, uint32 bpp, const uint8* above, uint8* row, size_t size);

// The same, one byte at a time: the reference the tests hold the fast
// forms to.
bool unfilter_row_portable(int filter, uint32 bpp, const uint8* above, uint8* row, size_t size);

#endif
