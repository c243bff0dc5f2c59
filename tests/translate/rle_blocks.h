// Blocks for the encoder's tests, and the encoder's steps one byte at a
// time to check it against.
#ifndef QUILLON_TESTS_RLE_BLOCKS_H
#define QUILLON_TESTS_RLE_BLOCKS_H

#include <random>

#include "test_support.h"

// Random blocks built from pieces that stress the token boundaries: runs
// of 0x80, runs of exactly 254 to 257 and 510 to 512, single bytes and
// pairs, noise.
inline Bytes random_block(std::mt19937& rng, size_t target)
{
	static const size_t kRunLengths[] = {1, 2, 3, 254, 255, 256, 257, 510, 511, 512};
	Bytes out;
	while (out.size() < target) {
		int kind = (int)(rng() % 4);
		uint8_t v = (uint8_t)rng();
		if (kind == 0) {
			out.insert(out.end(), kRunLengths[rng() % 10], 0x80);
		} else if (kind == 1) {
			out.insert(out.end(), kRunLengths[rng() % 10], v);
		} else {
			size_t n = 1 + rng() % 40;
			for (size_t i = 0; i < n; i++)
				out.push_back(kind == 2 ? (uint8_t)rng() : (uint8_t)(0x7F + rng() % 3));
		}
	}
	return out;
}

// The encoder's steps, one byte at a time: 0x80 alone as 80 00; otherwise
// the run of equal bytes up to 255, written as itself when 1 long.
inline Bytes reference_encode(const Bytes& in)
{
	Bytes out;
	for (size_t i = 0; i < in.size();) {
		uint8_t v = in[i];
		if (v == 0x80) {
			out.insert(out.end(), {0x80, 0x00});
			i++;
			continue;
		}
		size_t length = 1;
		while (i + length < in.size() && in[i + length] == v && length < 255)
			length++;
		if (length == 1)
			out.push_back(v);
		else
			out.insert(out.end(), {0x80, (uint8_t)(length - 1), v});
		i += length;
	}
	return out;
}

#endif
