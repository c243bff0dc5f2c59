// The translator bitmap stream: the Kit's interchange form of an image.
#ifndef QUILLON_PLATFORM_TRANSLATOR_FORMATS_H
#define QUILLON_PLATFORM_TRANSLATOR_FORMATS_H

#include <cstddef>

#include "GraphicsDefs.h"
#include "Rect.h"
#include "SupportDefs.h"

enum {
	B_TRANSLATOR_BITMAP = 'bits',  // 0x62697473
	B_TRANSLATOR_ANY_TYPE = 0,
};

// Extension-message key under which a caller asks for an output colour
// space (int32).
#define B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE "bitmap/color_space"
#define B_TRANSLATOR_EXT_HEADER_ONLY "bitmap/header_only"
#define B_TRANSLATOR_EXT_DATA_ONLY "bitmap/data_only"

// 32 bytes, every field big-endian on the stream; pixel rows follow.
struct TranslatorBitmap {
	uint32 magic;       // 'bits'
	BRect bounds;       // the image is right - left + 1 by bottom - top + 1
	uint32 rowBytes;
	color_space colors;
	uint32 dataSize;
};

static_assert(sizeof(TranslatorBitmap) == 32, "bitmap header is 32 bytes");
static_assert(offsetof(TranslatorBitmap, bounds) == 4, "bounds offset");
static_assert(offsetof(TranslatorBitmap, rowBytes) == 20, "rowBytes offset");
static_assert(offsetof(TranslatorBitmap, colors) == 24, "colors offset");
static_assert(offsetof(TranslatorBitmap, dataSize) == 28, "dataSize offset");

#endif
