// Byte-order calls: both stream formats store their fields big-endian.
#ifndef QUILLON_PLATFORM_BYTE_ORDER_H
#define QUILLON_PLATFORM_BYTE_ORDER_H

#include <cstring>

#include "SupportDefs.h"

// Reverses the bytes, 0x11223344 to 0x44332211; applied twice it gives the value back, so one
// function serves both directions.
inline uint32 __swap_int32(uint32 value) { return __builtin_bswap32(value); }
inline uint16 __swap_int16(uint16 value) { return __builtin_bswap16(value); }

inline float __swap_float(float value)
{
	// The bytes are swapped as an integer, and memcpy moves the bits without breaking the aliasing
	// rules. A swapped float is storage, not a number to calculate with.
	uint32 bits;
	std::memcpy(&bits, &value, sizeof bits);
	bits = __builtin_bswap32(bits);
	std::memcpy(&value, &bits, sizeof value);
	return value;
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Here the big-endian conversions swap and the little-endian ones only cast; the other branch is
// the reverse.
#define B_HOST_IS_LENDIAN 1
#define B_HOST_IS_BENDIAN 0
#define B_HOST_TO_BENDIAN_INT32(v) __swap_int32(v)
#define B_BENDIAN_TO_HOST_INT32(v) __swap_int32(v)
#define B_HOST_TO_BENDIAN_FLOAT(v) __swap_float(v)
#define B_BENDIAN_TO_HOST_FLOAT(v) __swap_float(v)
#define B_HOST_TO_LENDIAN_INT32(v) (uint32)(v)
#define B_LENDIAN_TO_HOST_INT32(v) (uint32)(v)
#else
#define B_HOST_IS_LENDIAN 0
#define B_HOST_IS_BENDIAN 1
#define B_HOST_TO_BENDIAN_INT32(v) (uint32)(v)
#define B_BENDIAN_TO_HOST_INT32(v) (uint32)(v)
#define B_HOST_TO_BENDIAN_FLOAT(v) (float)(v)
#define B_BENDIAN_TO_HOST_FLOAT(v) (float)(v)
#define B_HOST_TO_LENDIAN_INT32(v) __swap_int32(v)
#define B_LENDIAN_TO_HOST_INT32(v) __swap_int32(v)
#endif

#endif
