// The byte helpers of test_support.h, in an object of their own: a test
// that links the host's codecs, which have a get_be32 of their own, and uses
// none of these does not pull them in.
#include "test_support.h"

#include <algorithm>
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

uint32_t png_crc(const uint8_t* bytes, size_t size)
{
	uint32_t crc = 0xffffffffu;
	for (size_t i = 0; i < size; i++) {
		crc ^= bytes[i];
		for (int k = 0; k < 8; k++)
			crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
	}
	return crc ^ 0xffffffffu;
}

Bytes png_chunk(const char* type, const Bytes& data)
{
	Bytes chunk;
	put_be32(chunk, (uint32_t)data.size());
	chunk.insert(chunk.end(), type, type + 4);
	chunk.insert(chunk.end(), data.begin(), data.end());
	put_be32(chunk, png_crc(chunk.data() + 4, chunk.size() - 4));
	return chunk;
}

Bytes head_of(const Bytes& bytes, size_t n)
{
	return Bytes(bytes.begin(), bytes.begin() + (ptrdiff_t)std::min(n, bytes.size()));
}
