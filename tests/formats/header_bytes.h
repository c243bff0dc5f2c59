// Builders for the two 32-byte stream headers, field by field, big-endian.
#ifndef QUILLON_TESTS_HEADER_BYTES_H
#define QUILLON_TESTS_HEADER_BYTES_H

#include <cstdint>

#include "test_support.h"

// Turns plain field values into big-endian header bytes that tests join with filler to form whole
// streams; the defaults describe a valid image, so a test sets only the fields it is about.
struct RasFields {
	uint32_t magic = 0x59a66a95;
	uint32_t width = 4;
	uint32_t height = 3;
	uint32_t depth = 8;
	uint32_t length = 0;
	uint32_t type = 1;
	uint32_t maptype = 0;
	uint32_t maplength = 0;
};

inline Bytes ras_header(const RasFields& f)
{
	Bytes out;
	for (uint32_t v : {f.magic, f.width, f.height, f.depth, f.length, f.type, f.maptype,
			 f.maplength})
		put_be32(out, v);
	return out;
}

// The defaults agree with each other: inclusive bounds give 4 by 3 pixels, 4 * 4 = 16 bytes a row
// and 16 * 3 = 48 of data. Changing one may need the others changed too.
struct BitsFields {
	uint32_t magic = 0x62697473;
	float left = 0, top = 0, right = 3, bottom = 2;
	uint32_t rowBytes = 16;
	uint32_t colors = 0x0008;  // B_RGB32
	uint32_t dataSize = 48;
};

inline Bytes bits_header(const BitsFields& f)
{
	Bytes out;
	put_be32(out, f.magic);
	for (float v : {f.left, f.top, f.right, f.bottom})
		put_be_float(out, v);
	put_be32(out, f.rowBytes);
	put_be32(out, f.colors);
	put_be32(out, f.dataSize);
	return out;
}

inline Bytes concat(Bytes a, const Bytes& b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

inline Bytes filler(size_t n, uint8_t value = 0x5a)
{
	return Bytes(n, value);
}

#endif
