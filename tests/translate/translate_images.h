// Small images of both stream kinds, Translate over memory streams, and the
// two output headers taken apart, for the Translate tests.
#ifndef QUILLON_TESTS_TRANSLATE_IMAGES_H
#define QUILLON_TESTS_TRANSLATE_IMAGES_H

#include <cstring>

#include <Autolock.h>
#include <DataIO.h>
#include <GraphicsDefs.h>
#include <Message.h>

#include "Quillon.h"
#include "header_bytes.h"
#include "settings.h"
#include "test_support.h"

// Width, height and depth are not checked against the rows, so a test can declare 60000 x 60000
// pixels over 68 bytes. The length field is the size of the rows as passed, which for encoded rows
// is the encoded size.
inline Bytes ras_image(int width, int height, int depth, const Bytes& rows, uint32_t type = 1,
	uint32_t maptype = 0, const Bytes& map = {})
{
	RasFields f;
	f.width = (uint32_t)width;
	f.height = (uint32_t)height;
	f.depth = (uint32_t)depth;
	f.length = (uint32_t)rows.size();
	f.type = type;
	f.maptype = maptype;
	f.maplength = (uint32_t)map.size();
	return concat(concat(ras_header(f), map), rows);
}

inline Bytes bits_image(int width, int height, int rowbytes, color_space space, const Bytes& rows)
{
	BitsFields f;
	// The bounds are inclusive: a width of 5 gives a right edge of 4.
	f.right = (float)(width - 1);
	f.bottom = (float)(height - 1);
	f.rowBytes = (uint32_t)rowbytes;
	f.colors = (uint32_t)space;
	f.dataSize = (uint32_t)rows.size();
	return concat(bits_header(f), rows);
}

// Bytes in a recognisable pattern.
inline Bytes pattern(size_t n, uint32_t seed = 1)
{
	Bytes out(n);
	// Unsigned arithmetic wraps, so equal arguments give equal bytes and a test can rebuild its
	// input to compare.
	uint32_t x = seed * 2654435761u + 1;
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		// The low bits of this kind of generator repeat after a few steps, so the byte comes from
		// bits 16 to 23.
		out[i] = (uint8_t)(x >> 16);
	}
	return out;
}

struct Translated {
	status_t status;
	Bytes out;
};

// The output is returned whatever the status, so that tests can check that a refusal wrote
// nothing. The input stream is deleted here.
inline Translated translate(const Bytes& input, uint32_t type, BMessage* extension = nullptr)
{
	BMallocIO* in = memory_stream(input);
	BMallocIO out;
	Translated result;
	result.status = Translate(in, nullptr, extension, type, &out);
	result.out = contents_of(out);
	delete in;
	return result;
}

struct RasOutput {
	uint32_t magic, width, height, depth, length, type, maptype, maplength;
	Bytes map;
	Bytes data;
};

// A Sun Raster output taken apart; false when it is too short for its
// header and map.
inline bool parse_ras(const Bytes& file, RasOutput* ras)
{
	if (file.size() < 32)
		return false;
	uint32_t* fields[8] = {&ras->magic, &ras->width, &ras->height, &ras->depth, &ras->length,
		&ras->type, &ras->maptype, &ras->maplength};
	for (int i = 0; i < 8; i++)
		*fields[i] = get_be32(file.data() + 4 * i);
	// Without a map of type 1, any map bytes stay at the front of the data.
	size_t map = ras->maptype == 1 ? ras->maplength : 0;
	if (file.size() < 32 + map)
		return false;
	ras->map.assign(file.begin() + 32, file.begin() + 32 + (ptrdiff_t)map);
	// Takes everything to the end of the file, not the declared length, so a test can compare the
	// two.
	ras->data.assign(file.begin() + 32 + (ptrdiff_t)map, file.end());
	return true;
}

struct BitsOutput {
	uint32_t magic;
	float left, top, right, bottom;
	uint32_t rowBytes, colors, dataSize;
	Bytes data;
};

inline float get_be_float(const uint8_t* p)
{
	uint32_t bits = get_be32(p);
	float value;
	// Copies the bit pattern, not the number: 0x40800000 becomes 4.0.
	std::memcpy(&value, &bits, 4);
	return value;
}

// Only the size is checked; comparing the magic and dataSize is left to the caller.
inline bool parse_bits(const Bytes& file, BitsOutput* bits)
{
	if (file.size() < 32)
		return false;
	bits->magic = get_be32(file.data());
	bits->left = get_be_float(file.data() + 4);
	bits->top = get_be_float(file.data() + 8);
	bits->right = get_be_float(file.data() + 12);
	bits->bottom = get_be_float(file.data() + 16);
	bits->rowBytes = get_be32(file.data() + 20);
	bits->colors = get_be32(file.data() + 24);
	bits->dataSize = get_be32(file.data() + 28);
	bits->data.assign(file.begin() + 32, file.end());
	return true;
}

// The two settings Translate reads, set as the settings view would.
inline void set_settings(int32 space, bool rle)
{
	// One hold covers both assignments, so a thread that takes the lock cannot see one new value
	// beside one old.
	BAutolock lock(g_settings_lock);
	g_settings.color_space = space;
	g_settings.rle_compression = rle;
}

#endif
