#include "codecs/png/png_unfilter.h"

#include <cstring>

#include "codecs/png/png_filters.h"
#include "codecs/png/png_sse2.h"

bool unfilter_row_portable(int filter, uint32 bpp, const uint8* above, uint8* row, size_t size)
{
	switch (filter) {
		case 0:
			return true;
		case 1:
			for (size_t i = bpp; i < size; i++)
				row[i] = (uint8)(row[i] + row[i - bpp]);
			return true;
		case 2:
			for (size_t i = 0; i < size; i++)
				row[i] = (uint8)(row[i] + above[i]);
			return true;
		case 3:
			for (size_t i = 0; i < size; i++) {
				int left = i >= bpp ? row[i - bpp] : 0;
				row[i] = (uint8)(row[i] + ((left + above[i]) >> 1));
			}
			return true;
		case 4:
			for (size_t i = 0; i < size; i++) {
				int left = i >= bpp ? row[i - bpp] : 0;
				int corner = i >= bpp ? above[i - bpp] : 0;
				row[i] = (uint8)(row[i] + png_paeth_prediction(left, above[i], corner));
			}
			return true;
		default:
			return false;
	}
}

#if defined(__SSE2__)

namespace {

// One pixel's bytes (3 or 4) in the low lanes of a register. Loads and
// stores move four bytes, so a three-byte pixel's store also writes the
// first byte of the next: each step reads the next pixel before it stores
// its own, which also keeps every load clear of the store before it (a
// load that overlaps a store still in flight waits for it to finish).
inline __m128i load_pixel(const uint8* p)
{
	int32 v;
	std::memcpy(&v, p, 4);
	return _mm_cvtsi32_si128(v);
}

inline void store_pixel(uint8* p, __m128i pixel)
{
	int32 v = _mm_cvtsi128_si32(pixel);
	std::memcpy(p, &v, 4);
}

void unfilter_sub(uint32 bpp, uint8* row, size_t size)
{
	__m128i left = _mm_setzero_si128();
	__m128i x = load_pixel(row);
	for (size_t i = 0; i < size; i += bpp) {
		__m128i next = load_pixel(row + i + bpp);
		left = _mm_add_epi8(x, left);
		store_pixel(row + i, left);
		x = next;
	}
}

void unfilter_up(const uint8* above, uint8* row, size_t size)
{
	for (size_t i = 0; i < size; i += 16) {
		__m128i x = _mm_loadu_si128((const __m128i*)(row + i));
		__m128i b = _mm_loadu_si128((const __m128i*)(above + i));
		_mm_storeu_si128((__m128i*)(row + i), _mm_add_epi8(x, b));
	}
}

void unfilter_avg(uint32 bpp, const uint8* above, uint8* row, size_t size)
{
	__m128i left = _mm_setzero_si128();
	__m128i x = load_pixel(row);
	for (size_t i = 0; i < size; i += bpp) {
		__m128i next = load_pixel(row + i + bpp);
		__m128i b = load_pixel(above + i);
		left = _mm_add_epi8(x, png_average_floor(left, b));
		store_pixel(row + i, left);
		x = next;
	}
}

// In 16-bit lanes, a pixel at a time.
void unfilter_paeth(uint32 bpp, const uint8* above, uint8* row, size_t size)
{
	const __m128i zero = _mm_setzero_si128();
	__m128i a = zero, c = zero;  // 16-bit lanes
	__m128i x = load_pixel(row);
	for (size_t i = 0; i < size; i += bpp) {
		__m128i next = load_pixel(row + i + bpp);
		__m128i b = _mm_unpacklo_epi8(load_pixel(above + i), zero);
		__m128i pixel = _mm_add_epi8(x, _mm_packus_epi16(png_paeth_lanes(a, b, c), zero));
		store_pixel(row + i, pixel);
		a = _mm_unpacklo_epi8(pixel, zero);
		c = b;
		x = next;
	}
}

}  // namespace

bool unfilter_row(int filter, uint32 bpp, const uint8* above, uint8* row, size_t size)
{
	if (filter == 2) {
		unfilter_up(above, row, size);
		return true;
	}
	if (bpp < 3 || filter < 1 || filter > 4)
		return unfilter_row_portable(filter, bpp, above, row, size);
	if (filter == 1)
		unfilter_sub(bpp, row, size);
	else if (filter == 3)
		unfilter_avg(bpp, above, row, size);
	else
		unfilter_paeth(bpp, above, row, size);
	return true;
}

#else

bool unfilter_row(int filter, uint32 bpp, const uint8* above, uint8* row, size_t size)
{
	return unfilter_row_portable(filter, bpp, above, row, size);
}

#endif
