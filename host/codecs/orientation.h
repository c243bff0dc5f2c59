// Stored rows and columns put the way a file's orientation says, for every
// format that has one: JPEG's EXIF Orientation and TIFF's Orientation tag
// share the numbers 1 to 8. 1 is as stored; 2 mirrors left to right, 3
// turns half round, 4 mirrors top to bottom, 5 transposes, 6 turns a
// quarter clockwise, 7 transverses, 8 turns a quarter anticlockwise.
#ifndef QUILLON_HOST_CODECS_ORIENTATION_H
#define QUILLON_HOST_CODECS_ORIENTATION_H

#include <string>

#include "codecs/codec.h"

// An orientation from a file, 1 for any value outside 1 to 8.
int valid_orientation(uint32 value);

// Orientations 5 to 8 turn the picture on its side.
bool swaps_sides(int orientation);

// Where stored pixel (x, y) of a picture of width x height stored pixels
// lands in the bitmap, in bytes: origin + x * step_x + y * step_y, for
// pixels of `pixel_bytes` (1 or 4) in rows of `row_bytes`.
struct Placement {
	int64 origin;
	int64 step_x;
	int64 step_y;
};
Placement placement_for(int orientation, uint32 width, uint32 height, uint32 row_bytes,
	uint32 pixel_bytes);

// Puts `count` pixels of a stored row from src at dst, `step` bytes apart:
// the loop for pixels of `pixel_bytes` (1 or 4), chosen once.
typedef void (*PixelPlacer)(const uint8* src, uint8* dst, int64 step, uint32 count);
PixelPlacer pixel_placer(uint32 pixel_bytes);

// A whole decoded bitmap, in any space the decoders make (B_GRAY1 too),
// turned as `orientation` says into a new one that takes its place. B_OK
// (at once for orientation 1), or B_NO_MEMORY with the reason when the
// second bitmap cannot be had; the first is then kept.
status_t orient_bitmap(int orientation, Bitmap* bitmap, std::string* reason);

#endif
