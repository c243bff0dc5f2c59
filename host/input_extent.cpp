#include "input_extent.h"

#include <cstring>

#include <TranslatorFormats.h>

#include <image_block.h>

#include "codecs/codec.h"

namespace {

// A Sun Raster header: magic, width, height, depth, length, type, maptype,
// maplength, each big-endian. Rows are padded to 16 bits.
const uint32 kRasMagic = 0x59a66a95;
const uint32 kByteEncoded = 2;

// Passes on overflow as -1, which callers read as "no extent known".
int64 sum_or_none(int64 a, int64 b)
{
	int64 total;
	return checked_add(a, b, &total) ? total : -1;
}

int64 raster_extent(const uint8* head)
{
	int64 width = (int32)get_be32(head + 4), height = (int32)get_be32(head + 8);
	int64 depth = get_be32(head + 12), bits, block;
	if (!checked_mul(width, depth, &bits) || !checked_mul((bits + 15) / 16 * 2, height, &block))
		return sum_or_none(kBitsHeaderSize, get_be32(head + 28));
	if (get_be32(head + 20) == kByteEncoded && !(checked_mul(block, 2, &block)
			&& checked_add(block, 1, &block)))
		return -1;
	return sum_or_none(sum_or_none(kBitsHeaderSize, get_be32(head + 28)), block);
}

// A translator bitmap header: rowBytes x the whole rows of its bounds.
int64 bitmap_extent(const uint8* head)
{
	float top, bottom;
	uint32 bits = get_be32(head + 8);
	std::memcpy(&top, &bits, 4);
	bits = get_be32(head + 16);
	std::memcpy(&bottom, &bits, 4);
	double rows = (double)bottom - top + 1.0;
	int64 block;
	if (!(rows >= 1.0 && rows < 2147483648.0)
		|| !checked_mul(get_be32(head + 20), (int64)rows, &block))
		return kBitsHeaderSize;
	return sum_or_none(kBitsHeaderSize, block);
}

}  // namespace

int64 image_extent(const uint8* head, size_t size)
{
	if (size < kExtentHeadBytes)
		return -1;
	if (get_be32(head) == kRasMagic)
		return raster_extent(head);
	if (get_be32(head) == B_TRANSLATOR_BITMAP)
		return bitmap_extent(head);
	return -1;
}
