/*
 * Reduces rows of TIFF samples to one byte a sample, and turns CMYK inks into a bitmap's colour
 * bytes. wide_unpacker_for picks the loop for a sample kind, or null, and the caller runs that
 * loop on its rows. Each loop steps stride samples a pixel, reads the first kept of them and looks
 * each byte up in its channel's table, so tables needs kept entries. No state is held between
 * calls.
 */
#include "codecs/tiff/tiff_samples.h"

#include <cstring>

#include "codecs/rows.h"

namespace {

// A packed sample of `bits` (below 16) at `index`: it spans two or three
// bytes, read as one big-endian word.
template <int bits>
inline uint32 packed_at(const uint8* raw, size_t index)
{
	size_t bit = index * bits;
	const uint8* p = raw + bit / 8;
	// p[2] is left out here because a row's last sample may end in p[1], with nothing after it to
	// read.
	uint32 word = (uint32)p[0] << 16 | (uint32)p[1] << 8;
	// The third byte only when the sample reaches into it.
	if (bit % 8 + bits > 16)
		word |= p[2];
	// The second 12-bit sample starts at bit 12, so p is byte 1 and the shift is 24 - 12 - 4 = 8:
	// the low half of byte 1, then all of byte 2.
	return (word >> (24 - bits - bit % 8)) & ((1u << bits) - 1);
}

template <int bits>
void unpack_packed(const uint8* raw, uint8* out, uint32 count, uint32 stride, uint32 kept,
	const uint8* const* tables)
{
	constexpr uint32 top = (1u << bits) - 1;
	for (uint32 x = 0; x < count; x++)
		for (uint32 c = 0; c < kept; c++) {
			uint32 v = packed_at<bits>(raw, (size_t)x * stride + c);
			out[(size_t)x * kept + c] = tables[c][v * 255 / top];
		}
}

void unpack_32(const uint8* raw, uint8* out, uint32 count, uint32 stride, uint32 kept,
	const uint8* const* tables)
{
	for (uint32 x = 0; x < count; x++)
		for (uint32 c = 0; c < kept; c++) {
			uint32 v;
			// Copied, not read through a cast pointer, since raw is a byte pointer with no promise
			// of alignment.
			std::memcpy(&v, raw + 4 * ((size_t)x * stride + c), 4);
			out[(size_t)x * kept + c] = tables[c][v >> 24];
		}
}

template <typename Float>
void unpack_float(const uint8* raw, uint8* out, uint32 count, uint32 stride, uint32 kept,
	const uint8* const* tables)
{
	for (uint32 x = 0; x < count; x++)
		for (uint32 c = 0; c < kept; c++) {
			Float v;
			std::memcpy(&v, raw + sizeof v * ((size_t)x * stride + c), sizeof v);
			out[(size_t)x * kept + c] = tables[c][level_from_unit(v)];
		}
}

// IEEE half precision: sign, 5 bits of exponent, 10 of fraction.
inline float half_value(uint16 h)
{
	uint32 sign = (uint32)(h >> 15) << 31, exponent = (h >> 10) & 31, fraction = h & 1023;
	uint32 bits;
	if (exponent == 31) {
		// Infinity or NaN: the fraction is kept, so a NaN stays one.
		bits = sign | 0x7f800000u | fraction << 13;
	} else if (exponent != 0) {
		// 112 is the difference of the exponent biases, 127 - 15. 0x3c00 has exponent 15, which
		// becomes 127, and the result is 1.0.
		bits = sign | (exponent + 112) << 23 | fraction << 13;
	} else {
		// Zero, or a subnormal: fraction * 2^-24.
		float v = (float)fraction / 16777216.0f;
		return sign ? -v : v;
	}
	float v;
	std::memcpy(&v, &bits, 4);
	return v;
}

void unpack_half(const uint8* raw, uint8* out, uint32 count, uint32 stride, uint32 kept,
	const uint8* const* tables)
{
	for (uint32 x = 0; x < count; x++)
		for (uint32 c = 0; c < kept; c++) {
			uint16 h;
			std::memcpy(&h, raw + 2 * ((size_t)x * stride + c), 2);
			out[(size_t)x * kept + c] = tables[c][level_from_unit(half_value(h))];
		}
}

// Fills only the three colour bytes; the caller sets dst[3]. Magenta 255 and K 55 with no other
// ink give k = 200, so blue and red are 200 and green is 0.
inline void place_cmyk(const uint8* src, uint8* dst)
{
	uint32 k = 255u - src[3];
	dst[0] = (uint8)(k * (255u - src[2]) / 255);
	dst[1] = (uint8)(k * (255u - src[1]) / 255);
	dst[2] = (uint8)(k * (255u - src[0]) / 255);
}

}  // namespace

SampleUnpacker wide_unpacker_for(uint16 bits, uint16 format)
{
	// SampleFormat's values: 1 unsigned, 2 signed, 3 floating point.
	if (format == 3) {
		switch (bits) {
			case 16: return unpack_half;
			case 32: return unpack_float<float>;
			case 64: return unpack_float<double>;
			default: return nullptr;
		}
	}
	if (format != 1 && format != 2)
		return nullptr;
	switch (bits) {
		case 10: return format == 1 ? unpack_packed<10> : nullptr;
		case 12: return format == 1 ? unpack_packed<12> : nullptr;
		case 14: return format == 1 ? unpack_packed<14> : nullptr;
		// One loop serves both signed and unsigned here, while signed packed samples above get
		// null.
		case 32: return unpack_32;
		default: return nullptr;
	}
}

void bgrx_from_cmyk(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++, src += 4, dst += 4) {
		place_cmyk(src, dst);
		dst[3] = 255;
	}
}

void bgra_from_cmyka(const uint8* src, uint8* dst, uint32 count)
{
	// Five bytes in and four out; alpha is copied as it is and the colours are not multiplied by
	// it.
	for (uint32 x = 0; x < count; x++, src += 5, dst += 4) {
		place_cmyk(src, dst);
		dst[3] = src[4];
	}
}
