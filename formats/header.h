// The header step that Identify and Translate share: tell the two stream
// kinds apart by their first four bytes and read the matching header.
#ifndef QUILLON_FORMATS_HEADER_H
#define QUILLON_FORMATS_HEADER_H

#include <DataIO.h>
#include <GraphicsDefs.h>
#include <SupportDefs.h>

#include "stream_io.h"

// What the header of an input image says, before any pixel is read.
struct image_header {
	int width;
	int rowbytes;  // bytes from one input row to the next
	int height;
	color_space space;         // the image's colour space, as reported
	color_space stored_space;  // the layout of the stored rows (ras_image)
	color_space padded_space;  // 32-bit Sun Raster only (ras_image), else 0
	bool has_map;  // Sun Raster rows of indices into a colour map of its own
	bool is_ras;   // the stream began with the Sun Raster magic number
	bool is_rle;   // Sun Raster pixel data is byte-encoded (type 2)
};

// Peeks at four bytes (a short read counts as zeros), seeks back to 0 and
// reads a Sun Raster header when they are the Sun Raster magic number, a
// translator bitmap header otherwise. On B_OK the stream stands at the first
// pixel byte. `map` receives a Sun Raster image's colour map; with NULL the
// map is read past and dropped. It is a 33 KB record, so it stays with the
// caller and is never copied.
status_t read_image_header(BPositionIO* in, image_header* header, color_map* map);

// Whether a block of `height` rows of `rowbytes` bytes can be carried as an
// int, as the pipeline and the writers do. Both header readers refuse
// images whose block does not fit.
bool block_fits_int(int64 rowbytes, int64 height);

#endif
