// Colour spaces, colours and the system palette.
#ifndef QUILLON_PLATFORM_GRAPHICS_DEFS_H
#define QUILLON_PLATFORM_GRAPHICS_DEFS_H

#include "SupportDefs.h"

// The platform's colour-space codes. The enumeration has a fixed underlying
// type, so any int32 that arrives from a stream or a message is a valid
// value of it, even when it names no layout.
enum color_space : int32 {
	B_NO_COLOR_SPACE = 0x0000,
	B_GRAY1 = 0x0001,
	B_GRAY8 = 0x0002,
	B_RGB24 = 0x0003,
	B_CMAP8 = 0x0004,
	B_RGB16 = 0x0005,
	B_RGB32 = 0x0008,
	B_RGB15 = 0x0010,
	B_RGB24_BIG = 0x1003,
	B_RGB16_BIG = 0x1005,
	B_RGB32_BIG = 0x1008,
	B_RGB15_BIG = 0x1010,
	B_RGBA32 = 0x2008,
	B_RGBA15 = 0x2010,
	B_RGBA32_BIG = 0x3008,
	B_RGBA15_BIG = 0x3010,
	B_CMY24 = 0xC001,
	B_CMY32 = 0xC002,
	B_CMYK32 = 0xC003,
	B_CMYA32 = 0xE002,
};

struct rgb_color {
	uint8 red;
	uint8 green;
	uint8 blue;
	uint8 alpha;
};

struct color_map {
	int32 id;
	rgb_color color_list[256];
	uint8 inversion_map[256];
	uint8 index_map[32768];  // at (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)
};

static_assert(sizeof(rgb_color) == 4, "rgb_color is four bytes");
static_assert(sizeof(color_map) == 4 + 1024 + 256 + 32768, "color_map has no gaps");

// The palette index that stands for a transparent pixel; its entry has
// alpha 0, every other entry alpha 255.
#define B_TRANSPARENT_8_BIT 0xff
#define B_TRANSPARENT_MAGIC_CMAP8 B_TRANSPARENT_8_BIT

// The system palette: read-only, built once, valid for the life of the
// process, safe to read from any thread.
const color_map* system_colors();

#endif
