// Reading and writing the translator bitmap header.
//
// TranslatorBitmap, 32 bytes, every field big-endian:
//   0 magic     'bits' (62 69 74 73)
//   4 left      float  bounds: the image is right - left + 1 pixels
//   8 top       float  wide and bottom - top + 1 rows high
//  12 right     float
//  16 bottom    float
//  20 rowBytes  uint32 bytes from one row to the next
//  24 colors    color_space of the pixels
//  28 dataSize  uint32 bytes of pixel data that follow
#include "bits.h"

#include <cstring>

#include <ByteOrder.h>

#include "colorspace.h"
#include "header.h"

// Colour-space codes are 16 bits on the stream's side; a value with any of
// its upper bits set is not a bitmap header at all.
static const uint32 kColorSpaceLimit = 0x10000;

static void decode_header(const unsigned char raw[32], TranslatorBitmap* header)
{
	std::memcpy(header, raw, sizeof *header);
	header->magic = B_BENDIAN_TO_HOST_INT32(header->magic);
	header->bounds.left = B_BENDIAN_TO_HOST_FLOAT(header->bounds.left);
	header->bounds.top = B_BENDIAN_TO_HOST_FLOAT(header->bounds.top);
	header->bounds.right = B_BENDIAN_TO_HOST_FLOAT(header->bounds.right);
	header->bounds.bottom = B_BENDIAN_TO_HOST_FLOAT(header->bounds.bottom);
	header->rowBytes = B_BENDIAN_TO_HOST_INT32(header->rowBytes);
	header->colors = (color_space)B_BENDIAN_TO_HOST_INT32((uint32)header->colors);
	header->dataSize = B_BENDIAN_TO_HOST_INT32(header->dataSize);
}

// Whole pixels and rows of a bounds extent: at least one, and within an
// int. The test is written so that NaN fails it.
static bool countable(double extent)
{
	return extent >= 1.0 && extent < 2147483648.0;
}

// What the pipeline can carry: a layout to convert from, rows wide enough
// for their pixels, and a block whose size fits an int.
static bool usable_geometry(double width, double height, uint32 rowbytes, color_space space)
{
	if (!countable(width) || !countable(height) || !has_layout(space))
		return false;
	return (int64)rowbytes >= packed_rowbytes64(space, (int64)width)
		&& block_fits_int(rowbytes, (int64)height);
}

status_t read_bits_header(BPositionIO* in, int* width, int* rowbytes, int* height,
	color_space* space)
{
	unsigned char raw[sizeof(TranslatorBitmap)];
	// Two bytes first, so that a stream that is plainly something else is
	// left after them.
	if (read_full(in, raw, 2) != 2 || raw[0] != 'b' || raw[1] != 'i')
		return B_NO_TRANSLATOR;
	if (read_full(in, raw + 2, sizeof raw - 2) != (ssize_t)(sizeof raw - 2))
		return B_NO_TRANSLATOR;

	TranslatorBitmap header;
	decode_header(raw, &header);
	if (header.magic != B_TRANSLATOR_BITMAP || (uint32)header.colors >= kColorSpaceLimit)
		return B_NO_TRANSLATOR;

	// The extents in double, untruncated: the data must cover rowBytes x
	// 5.99 rows when the bounds say 5.99, though only 5 are read.
	const BRect& bounds = header.bounds;
	double w = (double)bounds.right - (double)bounds.left + 1.0;
	double h = (double)bounds.bottom - (double)bounds.top + 1.0;
	if ((double)header.dataSize < (double)header.rowBytes * h)
		return B_NO_TRANSLATOR;
	if (!usable_geometry(w, h, header.rowBytes, header.colors))
		return B_NO_TRANSLATOR;

	*width = (int)w;
	*rowbytes = (int)header.rowBytes;
	*height = (int)h;
	*space = header.colors;
	return B_OK;
}

status_t write_bitmap(BPositionIO* out, const TranslatorBitmap* header,
	const unsigned char* data, int size)
{
	if (size < 0 || (size > 0 && data == nullptr))
		return B_BAD_VALUE;
	status_t status = write_all(out, header, sizeof *header);
	if (status == B_OK && size > 0)
		status = write_all(out, data, (size_t)size);
	return status;
}
