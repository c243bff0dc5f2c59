/*
 * Reads the big-endian header of a stream and answers questions from it. read_stream_header picks
 * the kind by the magic number and fills that kind's fields, leaving the other kind's at zero.
 * Both whole-file checks start from it, then compare the bytes the header calls for with the
 * file's size, so extra bytes at the end are accepted.
 */
#include "kit/stream_header.h"

#include <cstring>

#include <TranslatorFormats.h>

#include "codecs/codec.h"

// The header's extern declarations give these const arrays external linkage; without them they
// would be private to this source file.
const char kRasterText[] = "Sun Raster";
const char kBitmapText[] = "translator bitmap";

namespace {

constexpr uint32 kRasMagic = 0x59a66a95;

float be_float(const uint8* p)
{
	uint32 bits = load_be32(p);
	float value;
	std::memcpy(&value, &bits, sizeof value);
	return value;
}

}  // namespace

StreamHeader read_stream_header(BPositionIO* stream)
{
	StreamHeader header;
	uint8 raw[32] = {};
	ssize_t got = stream->ReadAt(0, raw, sizeof raw);
	if (got < 4)
		return header;
	// With 4 to 31 bytes the kind is still set, and fields past the end read as zero, so callers
	// must test complete before they rely on them.
	header.complete = got == (ssize_t)sizeof raw;
	uint32 magic = load_be32(raw);
	if (magic == kRasMagic) {
		header.kind = StreamHeader::kRaster;
		uint32* fields[7] = {&header.width, &header.height, &header.depth, &header.length,
			&header.type, &header.maptype, &header.maplength};
		for (int i = 0; i < 7; i++)
			*fields[i] = load_be32(raw + 4 + 4 * i);
	} else if (magic == (uint32)B_TRANSLATOR_BITMAP) {
		header.kind = StreamHeader::kBitmap;
		header.left = be_float(raw + 4);
		header.top = be_float(raw + 8);
		header.right = be_float(raw + 12);
		header.bottom = be_float(raw + 16);
		header.row_bytes = load_be32(raw + 20);
		header.colors = load_be32(raw + 24);
		header.data_size = load_be32(raw + 28);
	}
	return header;
}

bool raster_is_whole(BPositionIO* file)
{
	// The kinds of Sun Raster files: old, standard, byte-encoded, RGB.
	enum { kOld = 0, kStandard = 1, kByteEncoded = 2, kRgb = 3 };
	StreamHeader header = read_stream_header(file);
	off_t size = 0;
	if (header.kind != StreamHeader::kRaster || !header.complete || file->GetSize(&size) != B_OK
		|| header.width == 0 || header.height == 0
		|| (header.depth != 1 && header.depth != 8 && header.depth != 24 && header.depth != 32))
		return false;
	int64 data = 0;
	if (header.type == kByteEncoded) {
		data = header.length;
		if (data == 0)
			return false;
	} else if (header.type == kOld || header.type == kStandard || header.type == kRgb) {
		// Rows are padded to 16 bits: 3 pixels at 24 bits are 72 bits, (72 + 15) / 16 * 2 = 10
		// bytes rather than 9.
		int64 row_bytes = ((int64)header.width * header.depth + 15) / 16 * 2;
		data = row_bytes * header.height;
	} else {
		return false;
	}
	return (int64)size >= 32 + (int64)header.maplength + data;
}

bool bitmap_is_whole(BPositionIO* file)
{
	uint8 raw[kBitsHeaderSize];
	off_t size = 0;
	int64 rows = 0;
	// The && order matters: bitmap_rows_size works on the raw bytes, so they must have been read
	// in full first.
	return read_stream_header(file).kind == StreamHeader::kBitmap
		&& file->ReadAt(0, raw, sizeof raw) == (ssize_t)sizeof raw && file->GetSize(&size) == B_OK
		&& bitmap_rows_size(raw, &rows) && rows > 0 && (int64)size >= (int64)sizeof raw + rows;
}

bool space_has_alpha(color_space space)
{
	switch (space) {
		case B_RGBA32:
		case B_RGBA32_BIG:
		case B_RGBA15:
		case B_RGBA15_BIG:
		case B_CMYA32:
		case B_CMAP8:
			return true;
		default:
			return false;
	}
}

bool header_carries_alpha(const StreamHeader& header)
{
	if (!header.complete)
		return false;
	if (header.kind == StreamHeader::kRaster)
		return header.depth == 32;
	// A bitmap of palette indices could hold the transparent index; few
	// do, and scanning every such bitmap for it would cost more than it
	// finds.
	return header.kind == StreamHeader::kBitmap && header.colors != B_CMAP8
		&& space_has_alpha((color_space)header.colors);
}
