// The byte helpers of test_support.h, in an object of their own: a test
// that links the host's codecs, which have a get_be32 of their own, and uses
// none of these does not pull them in.
#include "test_support.h"

#include <cstring>

void put_be32(Bytes& out, uint32_t value)
{
	out.push_back((uint8_t)(value >> 24));
	out.push_back((uint8_t)(value >> 16));
	out.push_back((uint8_t)(value >> 8));
	out.push_back((uint8_t)value);
}

void put_be_float(Bytes& out, float value)
{
	uint32_t bits;
	std::memcpy(&bits, &value, sizeof bits);
	put_be32(out, bits);
}

uint32_t get_be32(const uint8_t* p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
