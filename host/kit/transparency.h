// What a conversion does with an input's transparency. An output that can
// keep alpha keeps it; a Sun Raster output is asked for 32 bits when the
// input has real transparency (some pixel not opaque) and nothing else was
// asked for; --background flattens the image onto a colour first; and a
// conversion that drops real transparency says so in one warning.
#ifndef QUILLON_HOST_KIT_TRANSPARENCY_H
#define QUILLON_HOST_KIT_TRANSPARENCY_H

#include <memory>
#include <string>

#include <DataIO.h>

#include "codecs/codec.h"
#include "kit/addon_loader.h"
#include "kit/convert.h"

// "#RRGGBB", "RRGGBB" (hex), "black" or "white".
bool parse_background(const char* text, rgb_color* colour);

struct AlphaPlan {
	ConvertRequest request;  // the request as it is to be made
	// The input flattened onto the background, when it was: a B_RGB32
	// bitmap stream to translate instead of the input.
	Bitmap flattened;
	std::unique_ptr<BMemoryIO> flattened_stream;
	std::string warning;  // empty, or why the output drops transparency
};

// Plans the conversion of `input` (positioned anywhere; left at 0) for
// `request`. Looking at the pixels costs one more translation, into no
// memory of its own, and is done only for inputs whose header says they
// can hold alpha and outputs that might not keep it; flattening keeps the
// input as a bitmap in memory. B_OK, or the add-on's status when the
// translation that flattening needs fails.
status_t plan_alpha(const LoadedAddon& addon, const ConvertRequest& request, BPositionIO* input,
	AlphaPlan* plan);

#endif
