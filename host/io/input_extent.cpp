/*
 * Works out from an image's first bytes how far it can reach, choosing the calculation by magic
 * number; -1 means no limit could be told.
 */
#include "io/input_extent.h"

#include <TranslatorFormats.h>

#include <image_block.h>

#include "codecs/codec.h"

namespace {

// A Sun Raster header: magic, width, height, depth, length, type, maptype,
// maplength, each big-endian. Rows are padded to 16 bits.
const uint32 kRasMagic = 0x59a66a95;
const uint32 kByteEncoded = 2;

int64 sum_or_none(int64 a, int64 b)
{
	int64 total;
	return checked_add(a, b, &total) ? total : -1;
}

int64 raster_extent(const uint8* head)
{
	int64 width = (int32)load_be32(head + 4), height = (int32)load_be32(head + 8);
	int64 depth = load_be32(head + 12), bits, block;
	// Ten pixels of depth 1 give (10 + 15) / 16 * 2 = 2 bytes a row, so three rows take 6. On
	// overflow only header and map count.
	if (!checked_mul(width, depth, &bits) || !checked_mul((bits + 15) / 16 * 2, height, &block))
		return sum_or_none(kBitsHeaderSize, load_be32(head + 28));
	// Byte-encoded, a block of 6 bytes may take 6 * 2 + 1 = 13.
	if (load_be32(head + 20) == kByteEncoded && !(checked_mul(block, 2, &block)
			&& checked_add(block, 1, &block)))
		return -1;
	return sum_or_none(sum_or_none(kBitsHeaderSize, load_be32(head + 28)), block);
}

}  // namespace

int64 image_extent(const uint8* head, size_t size)
{
	if (size < kExtentHeadBytes)
		return -1;
	if (load_be32(head) == kRasMagic)
		return raster_extent(head);
	int64 rows_size;
	if (load_be32(head) == B_TRANSLATOR_BITMAP)
		return bitmap_rows_size(head, &rows_size) ? sum_or_none(kBitsHeaderSize, rows_size)
			: (int64)kBitsHeaderSize;
	return -1;
}
