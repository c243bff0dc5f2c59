#include "codecs/rows.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpu_features.h>
#include <immintrin.h>
#endif

namespace {

// The mask of the bits in use in the last byte of `count` pixels.
inline uint8 tail_mask(uint32 count)
{
	// Three pixels give 0xff00 >> 3, whose low byte is 0xe0, the top three bits. A multiple of 8
	// must shift by 8 to give 0xff, since a shift by 0 would leave 0x00.
	return (uint8)(0xff00 >> (count % 8 == 0 ? 8 : count % 8));
}

}  // namespace

// #pragma mark - File rows to bitmap rows

namespace {

void bgrx_from_rgb_portable(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++, src += 3, dst += 4) {
		dst[0] = src[2];
		dst[1] = src[1];
		dst[2] = src[0];
		dst[3] = 255;
	}
}

void bgra_from_rgba_portable(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++, src += 4, dst += 4) {
		// All four bytes are read before any is written, which is what lets src be dst.
		uint8 r = src[0], g = src[1], b = src[2], a = src[3];
		dst[0] = b;
		dst[1] = g;
		dst[2] = r;
		dst[3] = a;
	}
}

#if defined(__x86_64__) || defined(__i386__)

// The two kernels that decoders of large colour images spend their time in
// after the decompression, four pixels to one byte shuffle. The portable
// loops above stay for the last pixels and for processors without SSSE3.
#define QUILLON_SSSE3 __attribute__((target("ssse3")))

// Each step reads 16 bytes and uses 12, so it stops while 16 remain.
QUILLON_SSSE3 void bgrx_from_rgb_ssse3(const uint8* src, uint8* dst, uint32 count)
{
	// An index of -1 makes the shuffle write 0, so the OR with `alpha` sets that byte to 255.
	const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
	const __m128i alpha = _mm_set1_epi32((int)0xff000000u);
	uint32 x = 0;
	// Six pixels are 18 bytes, enough for the 16-byte load; five are only 15. With 9 pixels one
	// step runs and the portable loop does the other 5.
	for (; x + 6 <= count; x += 4, src += 12, dst += 16) {
		__m128i three = _mm_loadu_si128((const __m128i*)src);
		_mm_storeu_si128((__m128i*)dst, _mm_or_si128(_mm_shuffle_epi8(three, order), alpha));
	}
	bgrx_from_rgb_portable(src, dst, count - x);
}

// In place when src is dst: each step reads its 16 bytes before it writes them.
QUILLON_SSSE3 void bgra_from_rgba_ssse3(const uint8* src, uint8* dst, uint32 count)
{
	const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
	uint32 x = 0;
	for (; x + 4 <= count; x += 4, src += 16, dst += 16) {
		__m128i pixels = _mm_loadu_si128((const __m128i*)src);
		_mm_storeu_si128((__m128i*)dst, _mm_shuffle_epi8(pixels, order));
	}
	bgra_from_rgba_portable(src, dst, count - x);
}

#endif

}  // namespace

void bgrx_from_rgb(const uint8* src, uint8* dst, uint32 count)
{
#if defined(__x86_64__) || defined(__i386__)
	// Tested at run time, since the target attribute compiles the SSSE3 kernel even when the rest
	// of the build does not assume that instruction set.
	if (cpu_has_ssse3())
		return bgrx_from_rgb_ssse3(src, dst, count);
#endif
	bgrx_from_rgb_portable(src, dst, count);
}

void bgra_from_rgba(const uint8* src, uint8* dst, uint32 count)
{
#if defined(__x86_64__) || defined(__i386__)
	if (cpu_has_ssse3())
		return bgra_from_rgba_ssse3(src, dst, count);
#endif
	bgra_from_rgba_portable(src, dst, count);
}

void bgra_from_grey_alpha(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++, src += 2, dst += 4) {
		dst[0] = dst[1] = dst[2] = src[0];
		dst[3] = src[1];
	}
}

void bits_from_bits(const uint8* src, uint8* dst, uint32 count)
{
	uint32 bytes = (count + 7) / 8;
	std::memcpy(dst, src, bytes);
	if (bytes > 0)
		dst[bytes - 1] &= tail_mask(count);
}

void bits_from_inverted_bits(const uint8* src, uint8* dst, uint32 count)
{
	uint32 bytes = (count + 7) / 8;
	// Inversion turns zero padding into ones, so the tail has to be masked after it.
	for (uint32 i = 0; i < bytes; i++)
		dst[i] = (uint8)~src[i];
	if (bytes > 0)
		dst[bytes - 1] &= tail_mask(count);
}

// #pragma mark - Bitmap rows to file rows

void rgb_from_bgra(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++, src += 4, dst += 3) {
		dst[0] = src[2];
		dst[1] = src[1];
		dst[2] = src[0];
	}
}

void rgb_from_bgr(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++, src += 3, dst += 3) {
		dst[0] = src[2];
		dst[1] = src[1];
		dst[2] = src[0];
	}
}

void rgba_from_bgra(const uint8* src, uint8* dst, uint32 count)
{
	bgra_from_rgba(src, dst, count);  // the same swap of the first and third byte
}

void grey_from_bgra(const uint8* src, uint8* dst, uint32 count)
{
	// Reads blue alone, which stands for the pixel only when its three colour bytes are equal.
	for (uint32 x = 0; x < count; x++)
		dst[x] = src[4 * x];
}

void grey_from_bgr(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++)
		dst[x] = src[3 * x];
}

void grey_alpha_from_bgra(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++) {
		dst[2 * x] = src[4 * x];
		dst[2 * x + 1] = src[4 * x + 3];
	}
}

namespace {

// Eight pixels to a byte, the first in bit 7, from every `step`-th byte.
template <int step>
void pack_dark_bits(const uint8* src, uint8* dst, uint32 count)
{
	uint32 whole = count / 8;
	for (uint32 i = 0; i < whole; i++, src += 8 * step) {
		uint8 byte = 0;
		for (int bit = 0; bit < 8; bit++)
			byte |= (uint8)((src[bit * step] < 128) << (7 - bit));
		dst[i] = byte;
	}
	// The last partial byte is built from zero, so its unused low bits are clear: 0, 255, 0 packs
	// to 0xa0. No byte is written when count is a multiple of 8.
	if (count % 8 != 0) {
		uint8 byte = 0;
		for (uint32 bit = 0; bit < count % 8; bit++)
			byte |= (uint8)((src[bit * step] < 128) << (7 - bit));
		dst[whole] = byte;
	}
}

}  // namespace

void bits_from_grey(const uint8* src, uint8* dst, uint32 count)
{
	pack_dark_bits<1>(src, dst, count);
}

void bits_from_bgra(const uint8* src, uint8* dst, uint32 count)
{
	pack_dark_bits<4>(src, dst, count);
}

void bits_from_bgr(const uint8* src, uint8* dst, uint32 count)
{
	pack_dark_bits<3>(src, dst, count);
}

// #pragma mark - Either direction

void copy_bytes(const uint8* src, uint8* dst, uint32 count)
{
	std::memcpy(dst, src, count);
}

void units_from_grey(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++)
		dst[x] = src[x] >> 7;
}

void units_from_bgra(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++)
		dst[x] = src[4 * x] >> 7;
}

void unit_pairs_from_bgra(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++) {
		dst[2 * x] = src[4 * x] >> 7;
		dst[2 * x + 1] = src[4 * x + 3] >> 7;
	}
}

void units_from_bits(const uint8* src, uint8* dst, uint32 count)
{
	// Pixel 10 is bit 5 of byte 1. The XOR turns a set bit, black, into sample 0.
	for (uint32 x = 0; x < count; x++)
		dst[x] = (uint8)(((src[x / 8] >> (7 - x % 8)) & 1) ^ 1);
}

uint32 bitmap_pixel_bytes(color_space space)
{
	switch (space) {
		case B_GRAY8:
		case B_CMAP8: return 1;
		case B_GRAY1: return 0;
		case B_RGB24: return 3;
		default: return 4;
	}
}

void clear_tail_bits(uint8* row, uint32 width)
{
	// A width that is a multiple of 8 has no partial byte, and row[width / 8] would lie past its
	// last pixel.
	if (width % 8 != 0)
		row[width / 8] &= tail_mask(width);
}

// #pragma mark - What an image needs

namespace {

// 1 when v is neither 0 nor 255.
inline uint32 between(uint32 v)
{
	// The cast wraps 255 to 0 and 0 becomes 1, so one comparison excludes both ends; 254 becomes
	// 255 and counts.
	return (uint8)(v + 1) > 1;
}

PixelNeeds scan_grey(const BitmapView& image)
{
	PixelNeeds needs = {false, false, false, false};
	for (uint32 y = 0; y < image.height && !needs.grey_levels; y++) {
		const uint8* p = image.pixels + (size_t)y * image.row_bytes;
		uint32 levels = 0;
		for (uint32 x = 0; x < image.width; x++)
			levels |= between(p[x]);
		needs.grey_levels = levels != 0;
	}
	return needs;
}

// What the rows of a 32-bit image hold so far, as bits: any pixel whose
// colour channels differ, any channel or alpha byte between 0 and 255, and
// any alpha below 255.
struct BgraScan {
	uint32 colour = 0, levels = 0, alpha = 0, alpha_levels = 0;
};

void scan_bgra_pixels(const uint8* p, uint32 count, BgraScan* scan)
{
	for (uint32 x = 0; x < count; x++, p += 4) {
		scan->colour |= (uint32)(p[0] ^ p[1]) | (uint32)(p[1] ^ p[2]);
		scan->levels |= between(p[0]) | between(p[1]) | between(p[2]);
		scan->alpha |= p[3] ^ 255u;
		scan->alpha_levels |= between(p[3]);
	}
}

#if defined(__SSE2__)
// Four pixels at a time: a byte is between 0 and 255 when one more than it,
// less one with saturation, is not 0; a pixel's colour channels differ when
// a byte differs from the one above it in the pixel.
void scan_bgra_row(const uint8* p, uint32 width, BgraScan* scan)
{
	const __m128i one = _mm_set1_epi8(1);
	const __m128i low_two = _mm_set1_epi32(0x0000ffff);
	const __m128i alpha_bytes = _mm_set1_epi32((int)0xff000000u);
	__m128i between_any = _mm_setzero_si128(), differ = _mm_setzero_si128();
	__m128i every = _mm_set1_epi8(-1);
	uint32 x = 0;
	for (; x + 4 <= width; x += 4) {
		__m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * x));
		between_any = _mm_or_si128(between_any, _mm_subs_epu8(_mm_add_epi8(v, one), one));
		differ = _mm_or_si128(differ, _mm_and_si128(_mm_xor_si128(v, _mm_srli_epi32(v, 8)),
			low_two));
		every = _mm_and_si128(every, v);
	}
	int colour_mask = _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128()));
	int levels_mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_andnot_si128(alpha_bytes,
		between_any), _mm_setzero_si128()));
	int alpha_levels_mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(alpha_bytes,
		between_any), _mm_setzero_si128()));
	int opaque_mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(every,
		_mm_xor_si128(alpha_bytes, _mm_set1_epi8(-1))), _mm_set1_epi8(-1)));
	scan->colour |= colour_mask != 0xffff;
	scan->levels |= levels_mask != 0xffff;
	scan->alpha_levels |= alpha_levels_mask != 0xffff;
	scan->alpha |= opaque_mask != 0xffff;
	scan_bgra_pixels(p + 4 * x, width - x, scan);
}
#else
void scan_bgra_row(const uint8* p, uint32 width, BgraScan* scan)
{
	scan_bgra_pixels(p, width, scan);
}
#endif

// The same for 24-bit pixels, which have no alpha.
void scan_bgr_pixels(const uint8* p, uint32 count, BgraScan* scan)
{
	for (uint32 x = 0; x < count; x++, p += 3) {
		scan->colour |= (uint32)(p[0] ^ p[1]) | (uint32)(p[1] ^ p[2]);
		scan->levels |= between(p[0]) | between(p[1]) | between(p[2]);
	}
}

#if defined(__SSE2__)
// Sixteen pixels (48 bytes) at a time: each byte against the one after it,
// kept where both are of one pixel (the first two bytes of every three).
// The loads after reach one byte into the next pixel, so the last sixteen
// are left to the plain loop.
void scan_bgr_row(const uint8* p, uint32 width, BgraScan* scan)
{
	const __m128i one = _mm_set1_epi8(1);
	const __m128i pair0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1);
	const __m128i pair1 = _mm_setr_epi8(-1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1);
	const __m128i pair2 = _mm_setr_epi8(0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0);
	__m128i between_any = _mm_setzero_si128(), differ = _mm_setzero_si128();
	uint32 x = 0;
	for (; x + 16 < width; x += 16) {
		const uint8* q = p + 3 * x;
		__m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
		__m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
		__m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32));
		__m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
		__m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 17));
		__m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 33));
		differ = _mm_or_si128(differ, _mm_and_si128(_mm_xor_si128(a0, b0), pair0));
		differ = _mm_or_si128(differ, _mm_and_si128(_mm_xor_si128(a1, b1), pair1));
		differ = _mm_or_si128(differ, _mm_and_si128(_mm_xor_si128(a2, b2), pair2));
		between_any = _mm_or_si128(between_any, _mm_subs_epu8(_mm_add_epi8(a0, one), one));
		between_any = _mm_or_si128(between_any, _mm_subs_epu8(_mm_add_epi8(a1, one), one));
		between_any = _mm_or_si128(between_any, _mm_subs_epu8(_mm_add_epi8(a2, one), one));
	}
	const __m128i zero = _mm_setzero_si128();
	scan->colour |= _mm_movemask_epi8(_mm_cmpeq_epi8(differ, zero)) != 0xffff;
	scan->levels |= _mm_movemask_epi8(_mm_cmpeq_epi8(between_any, zero)) != 0xffff;
	scan_bgr_pixels(p + 3 * x, width - x, scan);
}
#else
void scan_bgr_row(const uint8* p, uint32 width, BgraScan* scan)
{
	scan_bgr_pixels(p, width, scan);
}
#endif

PixelNeeds scan_bgr(const BitmapView& image)
{
	BgraScan scan;
	for (uint32 y = 0; y < image.height && !(scan.colour && scan.levels); y++)
		scan_bgr_row(image.pixels + (size_t)y * image.row_bytes, image.width, &scan);
	return {scan.colour != 0, scan.levels != 0, false, false};
}

PixelNeeds scan_bgra(const BitmapView& image, bool has_alpha)
{
	BgraScan scan;
	for (uint32 y = 0; y < image.height; y++) {
		scan_bgra_row(image.pixels + (size_t)y * image.row_bytes, image.width, &scan);
		if (!has_alpha)
			scan.alpha = scan.alpha_levels = 0;
		if (scan.colour && scan.levels && (!has_alpha || scan.alpha_levels))
			break;
	}
	return {scan.colour != 0, scan.levels != 0, scan.alpha != 0, scan.alpha_levels != 0};
}

}  // namespace

PixelNeeds scan_pixel_needs(const BitmapView& image)
{
	switch (image.space) {
		case B_GRAY1: return {false, false, false, false};
		case B_GRAY8: return scan_grey(image);
		case B_RGBA32: return scan_bgra(image, true);
		case B_RGB24: return scan_bgr(image);
		default: return scan_bgra(image, false);
	}
}

// #pragma mark - Writing rows in pieces

status_t write_packed_rows(const BitmapView& image, RowKernel kernel, uint32 file_bits,
	BPositionIO* out, std::string* reason)
{
	const size_t kBufferSize = 256 * 1024;
	std::vector<uint8> buffer;
	try {
		buffer.resize(kBufferSize);
	} catch (const std::bad_alloc&) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	uint32 pixel_bytes = bitmap_pixel_bytes(image.space);
	// Whole bytes of the file, and whole bytes of a B_GRAY1 source.
	uint32 piece = (uint32)(kBufferSize * 8 / file_bits) & ~7u;
	size_t used = 0;
	for (uint32 y = 0; y < image.height; y++) {
		const uint8* row = image.pixels + (size_t)y * image.row_bytes;
		for (uint32 x = 0; x < image.width;) {
			// At 24 bits a pixel `piece` is 87376 pixels, or 262128 bytes, so one piece always
			// fits an empty buffer.
			uint32 count = std::min(piece, image.width - x);
			size_t bytes = ((size_t)count * file_bits + 7) / 8;
			// Short rows gather in the buffer and share a write; it is emptied only when the next
			// piece does not fit.
			if (used + bytes > kBufferSize) {
				status_t status = write_bytes(out, buffer.data(), used, reason);
				if (status != B_OK)
					return status;
				used = 0;
			}
			// x advances by multiples of 8 until the row's last piece, so x / 8 is exactly the
			// byte where this piece starts.
			const uint8* src = pixel_bytes ? row + (size_t)x * pixel_bytes : row + x / 8;
			kernel(src, buffer.data() + used, count);
			used += bytes;
			x += count;
		}
	}
	// Writes what the loop left behind; an image without pixels writes nothing and succeeds.
	return used > 0 ? write_bytes(out, buffer.data(), used, reason) : B_OK;
}
