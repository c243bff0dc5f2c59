// How far into a stream that cannot seek an image of the add-on's can
// reach, told from its first bytes, so that a pipe is read no further than
// the image needs. The add-on itself reads exactly its header, its colour
// map and its pixel block; byte-encoded data is never read past twice the
// block, the most its decoder can use.
#ifndef QUILLON_HOST_IO_INPUT_EXTENT_H
#define QUILLON_HOST_IO_INPUT_EXTENT_H

#include <cstddef>

#include <SupportDefs.h>

// The bytes to read of it at most, or -1 when the head is not one of the
// add-on's headers (or is too short to tell).
const size_t kExtentHeadBytes = 32;
int64 image_extent(const uint8* head, size_t size);

#endif
