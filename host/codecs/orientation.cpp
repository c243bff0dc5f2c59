/*
 * Turns a decoded bitmap into the layout its orientation number asks for, by copying it into a
 * second bitmap. Whole-byte pixels go through a Placement, an origin and two signed steps worked
 * out once, so that a stored row is copied in one loop whatever the turn. One-bit pixels have no
 * byte address and are mapped one by one. Both paths must agree on where a pixel lands.
 */
#include "codecs/orientation.h"

#include <cstring>
#include <utility>

#include "codecs/rows.h"

namespace {

template <int bytes>
void place_pixels(const uint8* src, uint8* dst, int64 step, uint32 count)
{
	for (uint32 x = 0; x < count; x++, src += bytes, dst += step)
		std::memcpy(dst, src, bytes);
}

// B_GRAY1: a pixel at a time, by its bit; (x, y) of the stored picture to
// (tx, ty) of the turned one.
void orient_bits(int orientation, const BitmapView& from, uint8* to, uint32 to_row_bytes)
{
	uint32 right = from.width - 1, bottom = from.height - 1;
	for (uint32 y = 0; y < from.height; y++) {
		const uint8* row = from.pixels + (size_t)y * from.row_bytes;
		for (uint32 x = 0; x < from.width; x++) {
			uint32 tx = x, ty = y;
			switch (orientation) {
				case 2: tx = right - x; break;
				case 3: tx = right - x; ty = bottom - y; break;
				case 4: ty = bottom - y; break;
				case 5: tx = y; ty = x; break;
				case 6: tx = bottom - y; ty = x; break;
				case 7: tx = bottom - y; ty = right - x; break;
				case 8: tx = y; ty = right - x; break;
				default: break;
			}
			// The leftmost pixel is the top bit: x = 10 is byte 1, mask 0x20.
			if (row[x / 8] & (0x80 >> x % 8))
				to[(size_t)ty * to_row_bytes + tx / 8] |= (uint8)(0x80 >> tx % 8);
		}
	}
}

}  // namespace

int valid_orientation(uint32 value)
{
	return value >= 1 && value <= 8 ? (int)value : 1;
}

// Expects a number valid_orientation has passed: 9 would count as sideways here, yet placement_for
// would leave it as stored.
bool swaps_sides(int orientation)
{
	return orientation >= 5;
}

// `width` and `height` are the stored picture's, `row_bytes` the turned one's. For 3 x 2 stored
// pixels of 4 bytes, orientation 6 and rows of 8 bytes give {4, 8, -4}: pixel (2, 1) lands at 4 +
// 16 - 4 = 16, the start of row 2.
Placement placement_for(int orientation, uint32 width, uint32 height, uint32 row_bytes,
	uint32 pixel_bytes)
{
	int64 pb = pixel_bytes, rb = row_bytes;
	int64 right = (int64)(width - 1), bottom = (int64)(height - 1);
	switch (orientation) {
		case 2: return {right * pb, -pb, rb};
		case 3: return {bottom * rb + right * pb, -pb, -rb};
		case 4: return {bottom * rb, pb, -rb};
		case 5: return {0, rb, pb};
		case 6: return {bottom * pb, rb, -pb};
		case 7: return {right * rb + bottom * pb, -rb, -pb};
		case 8: return {right * rb, -rb, pb};
		default: return {0, pb, rb};
	}
}

// Any size but 1 gets the four-byte loop.
PixelPlacer pixel_placer(uint32 pixel_bytes)
{
	return pixel_bytes == 1 ? place_pixels<1> : place_pixels<4>;
}

status_t orient_bitmap(int orientation, Bitmap* bitmap, std::string* reason)
{
	if (orientation == 1)
		return B_OK;
	BitmapView from;
	if (!view_bitmap(bitmap->block.data(), bitmap->size, &from)) {
		*reason = "bad bitmap";
		return B_ERROR;
	}
	uint32 width = from.width, height = from.height;
	if (swaps_sides(orientation))
		std::swap(width, height);
	Bitmap turned;
	uint8* rows = nullptr;
	uint32 row_bytes = 0;
	status_t status = allocate_bitmap(width, height, from.space, &turned, &rows, &row_bytes,
		reason);
	if (status != B_OK)
		return status;
	uint32 pixel_bytes = bitmap_pixel_bytes(from.space);
	if (pixel_bytes == 0) {
		// orient_bits only sets bits, so the rows must start clear.
		std::memset(rows, 0, (size_t)row_bytes * height);
		orient_bits(orientation, from, rows, row_bytes);
	} else {
		Placement at = placement_for(orientation, from.width, from.height, row_bytes,
			pixel_bytes);
		PixelPlacer place = pixel_placer(pixel_bytes);
		for (uint32 y = 0; y < from.height; y++)
			place(from.pixels + (size_t)y * from.row_bytes, rows + at.origin + y * at.step_y,
				at.step_x, from.width);
	}
	// The assignment below replaces the whole Bitmap, so what is not pixels has to be carried over
	// first.
	turned.warning = std::move(bitmap->warning);
	turned.map = bitmap->map;
	*bitmap = std::move(turned);
	return B_OK;
}
