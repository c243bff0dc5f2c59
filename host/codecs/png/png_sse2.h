// The SSE2 steps that filtering a PNG row and undoing its filter share:
// the two predictions that are more than a byte's sum or difference.
#ifndef QUILLON_HOST_CODECS_PNG_PNG_SSE2_H
#define QUILLON_HOST_CODECS_PNG_PNG_SSE2_H

#if defined(__SSE2__)

#include <emmintrin.h>

// floor((a + b) / 2) in each byte: pavgb rounds up, and the low bit of
// a ^ b is what it added.
inline __m128i png_average_floor(__m128i a, __m128i b)
{
	__m128i rounded = _mm_avg_epu8(a, b);
	return _mm_sub_epi8(rounded, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i png_magnitude16(__m128i v)
{
	return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Paeth's choice in eight 16-bit lanes, as a + b - c needs more than a
// byte: p - a = b - c, p - b = a - c, p - c = (b - c) + (a - c).
inline __m128i png_paeth_lanes(__m128i a, __m128i b, __m128i c)
{
	__m128i to_b = _mm_sub_epi16(b, c), to_a = _mm_sub_epi16(a, c);
	__m128i pa = png_magnitude16(to_b), pb = png_magnitude16(to_a);
	__m128i pc = png_magnitude16(_mm_add_epi16(to_b, to_a));
	__m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
	__m128i not_b = _mm_cmpgt_epi16(pb, pc);
	__m128i b_or_c = _mm_or_si128(_mm_and_si128(not_b, c), _mm_andnot_si128(not_b, b));
	return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

#endif

#endif
