// PNG row filters. Each byte x of a row is stored as x minus a prediction
// from its neighbours, all taken from the unfiltered rows:
//
//   c b      a  the byte one pixel to the left (0 left of the row)
//   a x      b  the byte above (0 above the first row)
//            c  the byte above a
//
//   0 None     x
//   1 Sub      x - a
//   2 Up       x - b
//   3 Average  x - floor((a + b) / 2)
//   4 Paeth    x - whichever of a, b, c is nearest a + b - c (ties: a, then b)
//
// A pixel's bytes lie `bpp` apart: bytes per pixel, 1 for depths below 8.
// Arithmetic is modulo 256.
#ifndef QUILLON_HOST_CODECS_PNG_PNG_FILTERS_H
#define QUILLON_HOST_CODECS_PNG_PNG_FILTERS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

enum png_filter_type : uint8_t {
	kPngFilterNone = 0,
	kPngFilterSub = 1,
	kPngFilterUp = 2,
	kPngFilterAverage = 3,
	kPngFilterPaeth = 4,
};

const int kPngFilterCount = 5;

// Paeth's choice among a, b and c, by itself.
inline uint8_t png_paeth_prediction(int a, int b, int c)
{
	int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
	if (pa <= pb && pa <= pc)
		return (uint8_t)a;
	return (uint8_t)(pb <= pc ? b : c);
}

// For each filter, the sum of the row's filtered bytes taken as signed
// bytes, without their signs: the usual measure of how well a row will
// compress under it. `prior` is the row above, n zero bytes for the first.
void png_filter_sums(const uint8_t* row, const uint8_t* prior, size_t n, int bpp,
	uint64_t sums[kPngFilterCount]);

// The filter with the least sum; of equal ones, the first.
png_filter_type png_choose_filter(const uint8_t* row, const uint8_t* prior, size_t n, int bpp);

// The filter whose filtered row has the fewest bits by its own byte
// frequencies (n log2 n - sum of count log2 count over the 256 values),
// which is near what deflate's Huffman codes make of a row that has few
// repeats, as photographs do; of equal ones, the first. `scratch` holds
// kPngFilterCount * n bytes; the chosen filter's row is left in
// scratch + filter * n.
png_filter_type png_choose_filter_by_entropy(const uint8_t* row, const uint8_t* prior, size_t n,
	int bpp, uint8_t* scratch);

// The row filtered by `filter` into out, n bytes.
void png_apply_filter(png_filter_type filter, const uint8_t* row, const uint8_t* prior, size_t n,
	int bpp, uint8_t* out);

#endif
