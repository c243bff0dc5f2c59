// The pixel pipeline: from the pixel block after an input header to the
// output block in one buffer.
#ifndef QUILLON_FORMATS_PIPELINE_H
#define QUILLON_FORMATS_PIPELINE_H

#include <DataIO.h>
#include <GraphicsDefs.h>
#include <SupportDefs.h>

status_t copy_data(BPositionIO* in, unsigned char* out, int in_rowbytes, int out_rowbytes,
	int width, int rows, color_space in_space, color_space out_space, const color_map* map,
	bool has_map, bool in_rle, bool out_rle, int* out_bytes);

#endif
