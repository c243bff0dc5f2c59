/*
 * Picks one of two header readers by a stream's first word and brings either result into one
 * image_header, so later steps need not ask which reader ran.
 */
#include "header.h"

#include <climits>

#include <ByteOrder.h>

#include "bits.h"
#include "image_block.h"
#include "ras.h"

bool block_fits_int(int64 rowbytes, int64 height)
{
	int64 block;
	// The product is compared only once checked_mul succeeds; 65536 x 32768 is 2^31, one past
	// INT32_MAX, and is refused.
	return checked_mul(rowbytes, height, &block) && block <= INT32_MAX;
}

static status_t read_raster(BPositionIO* in, image_header* header, color_map* map)
{
	ras_image image;
	// is_ras is passed straight to the reader, so what it stores there outlasts the early return
	// below.
	status_t status = read_ras_image(in, &image, map, &header->is_ras);
	if (status != B_OK)
		return status;
	header->width = image.width;
	header->rowbytes = image.rowbytes;
	header->height = image.height;
	header->space = image.space;
	header->stored_space = image.stored;
	header->padded_space = image.padded;
	header->has_map = image.has_map;
	header->is_rle = image.is_rle;
	return B_OK;
}

status_t read_image_header(BPositionIO* in, image_header* header, color_map* map)
{
	// The bitmap path sets none of these flags, so they are cleared first.
	header->has_map = false;
	header->is_ras = false;
	header->is_rle = false;

	// Neither result is examined: a stream too short for four bytes simply
	// fails to match and is refused by the bitmap reader.
	uint32 word = 0;
	read_full(in, &word, sizeof word);
	in->Seek(0, SEEK_SET);

	if (B_BENDIAN_TO_HOST_INT32(word) == RAS_MAGIC)
		return read_raster(in, header, map);
	status_t status = read_bits_header(in, &header->width, &header->rowbytes, &header->height,
		&header->space);
	header->stored_space = header->space;
	// A bitmap has no second candidate layout, so the pipeline skips its padding check.
	header->padded_space = B_NO_COLOR_SPACE;
	return status;
}
