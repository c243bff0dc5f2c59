// SSSE3 kernels for the three-byte layouts, whose bytes do not fall on word
// boundaries: one byte shuffle moves four pixels where the portable kernels
// take a dozen shifts. They give the same bytes as the portable kernels in
// kernels.cpp, which stay the default; these are used only when the
// processor says it has SSSE3, and only on x86.
#include "kernels_x86.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpu_features.h>
#include <immintrin.h>

#define QUILLON_SSSE3 __attribute__((target("ssse3")))

namespace {

// For four three-byte pixels in bytes 0-11, the byte that goes to each byte
// of four 32-bit pixels; -1 gives 0 (the alpha byte, set afterwards).
QUILLON_SSSE3 inline __m128i widen_order(bool reversed)
{
	return reversed ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
	                : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
}

// The other way: the byte of four 32-bit pixels that goes to each of the
// twelve bytes of four three-byte pixels.
QUILLON_SSSE3 inline __m128i narrow_order(bool reversed)
{
	return reversed ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
	                : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
}

// Four pixels per step, each step reading 16 bytes of which it uses 12, so
// the steps stop while 16 bytes remain; the last pixels go one at a time.
template <bool Reversed, bool Complement>
QUILLON_SSSE3 void expand_three_ssse3(const uint8* in, size_t count, uint8* out,
	const kernel_context& context)
{
	const __m128i order = widen_order(Reversed);
	const __m128i flip = _mm_set1_epi32(Complement ? (int)kColorMask : 0);
	const __m128i alpha = _mm_set1_epi32((int)kAlphaMask);
	size_t i = 0;
	for (; i + 6 <= count; i += 4, in += 12, out += 16) {
		__m128i three = _mm_loadu_si128((const __m128i*)in);
		__m128i pixels = _mm_xor_si128(_mm_shuffle_epi8(three, order), flip);
		_mm_storeu_si128((__m128i*)out, _mm_or_si128(pixels, alpha));
	}
	expand_three_portable(Reversed, Complement)(in, count - i, out, context);
}

// Four pixels per step, stored as 8 and 4 bytes so nothing is written past
// the twelve that belong to them.
template <bool Reversed, bool Complement>
QUILLON_SSSE3 void reduce_three_ssse3(const uint8* in, size_t count, uint8* out,
	const kernel_context& context)
{
	const __m128i order = narrow_order(Reversed);
	const __m128i flip = _mm_set1_epi8(Complement ? -1 : 0);
	size_t i = 0;
	// Sixteen pixels a step: their four twelve-byte parts joined into
	// three whole stores.
	for (; i + 16 <= count; i += 16, in += 64, out += 48) {
		__m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)in), order);
		__m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(in + 16)), order);
		__m128i c = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(in + 32)), order);
		__m128i d = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(in + 48)), order);
		__m128i first = _mm_or_si128(a, _mm_slli_si128(b, 12));
		__m128i second = _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8));
		__m128i third = _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4));
		_mm_storeu_si128((__m128i*)out, _mm_xor_si128(first, flip));
		_mm_storeu_si128((__m128i*)(out + 16), _mm_xor_si128(second, flip));
		_mm_storeu_si128((__m128i*)(out + 32), _mm_xor_si128(third, flip));
	}
	for (; i + 4 <= count; i += 4, in += 16, out += 12) {
		__m128i pixels = _mm_loadu_si128((const __m128i*)in);
		__m128i three = _mm_xor_si128(_mm_shuffle_epi8(pixels, order), flip);
		_mm_storel_epi64((__m128i*)out, three);
		uint32 last = (uint32)_mm_cvtsi128_si32(_mm_srli_si128(three, 8));
		std::memcpy(out + 8, &last, 4);
	}
	reduce_three_portable(Reversed, Complement)(in, count - i, out, context);
}

}  // namespace

static const simd_kernels kThreeByteKernels[] = {
	{B_RGB24, expand_three_ssse3<false, false>, reduce_three_ssse3<false, false>},
	{B_RGB24_BIG, expand_three_ssse3<true, false>, reduce_three_ssse3<true, false>},
	{B_CMY24, expand_three_ssse3<true, true>, reduce_three_ssse3<true, true>},
};

const simd_kernels* find_simd_kernels(color_space space)
{
	if (!cpu_has_ssse3())
		return nullptr;
	for (const simd_kernels& kernels : kThreeByteKernels)
		if (kernels.space == space)
			return &kernels;
	return nullptr;
}

#else

const simd_kernels* find_simd_kernels(color_space)
{
	return nullptr;
}

#endif
