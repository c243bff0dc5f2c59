// Our system palette, of our own design:
//   0..215    a 6 x 6 x 6 colour cube, levels 0, 51, 102, 153, 204, 255,
//             index = 36 r + 6 g + b
//   216..235  twenty greys, four between each pair of neighbouring cube greys
//   236..254  the nineteen colours whose channels are 0, 128 or 255 with at
//             least one 128, which the cube lacks (orange, azure, olive, ...)
//   255       B_TRANSPARENT_8_BIT, alpha 0
// index_map gives, for every 15-bit colour, the nearest opaque entry.
//
// The nearest-colour search takes some 8 million distance computations, so
// it runs once, at build time (make_palette_table.cpp), not in every
// process that asks for the palette.
#include "palette_design.h"

#include <climits>
#include <cstring>

static void set_entry(color_map* map, int index, int red, int green, int blue, int alpha)
{
	map->color_list[index] = rgb_color{(uint8)red, (uint8)green, (uint8)blue, (uint8)alpha};
}

static void fill_colors(color_map* map)
{
	static const int kLevels[6] = {0, 51, 102, 153, 204, 255};
	int index = 0;
	for (int r = 0; r < 6; r++)
		for (int g = 0; g < 6; g++)
			for (int b = 0; b < 6; b++)
				set_entry(map, index++, kLevels[r], kLevels[g], kLevels[b], 255);
	for (int step = 0; step < 5; step++) {
		for (int k = 1; k <= 4; k++) {
			int grey = kLevels[step] + (51 * k + 2) / 5;
			set_entry(map, index++, grey, grey, grey, 255);
		}
	}
	static const int kThirds[3] = {0, 128, 255};
	for (int r = 0; r < 3; r++)
		for (int g = 0; g < 3; g++)
			for (int b = 0; b < 3; b++)
				if (r == 1 || g == 1 || b == 1)
					set_entry(map, index++, kThirds[r], kThirds[g], kThirds[b], 255);
	set_entry(map, B_TRANSPARENT_8_BIT, 255, 255, 255, 0);
}

static int widen5(int x)
{
	return (x << 3) | (x >> 2);
}

// Squared distance weighted roughly by the eye's sensitivity (red 3,
// green 4, blue 2), good enough for a fixed palette.
static int distance(const rgb_color& c, int r, int g, int b)
{
	int dr = c.red - r, dg = c.green - g, db = c.blue - b;
	return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

static void fill_index_map(color_map* map)
{
	for (int key = 0; key < 32768; key++) {
		int r = widen5((key >> 10) & 31), g = widen5((key >> 5) & 31), b = widen5(key & 31);
		int best = 0, bestDistance = INT_MAX;
		for (int i = 0; i < 256; i++) {
			if (i == B_TRANSPARENT_8_BIT)
				continue;
			int d = distance(map->color_list[i], r, g, b);
			if (d < bestDistance) {
				bestDistance = d;
				best = i;
			}
		}
		map->index_map[key] = (uint8)best;
	}
}

// Inverse colour of each entry, looked up like any other colour.
static void fill_inversion_map(color_map* map)
{
	for (int i = 0; i < 256; i++) {
		const rgb_color& c = map->color_list[i];
		int key = ((255 - c.red) >> 3) << 10 | ((255 - c.green) >> 3) << 5 | ((255 - c.blue) >> 3);
		map->inversion_map[i] = map->index_map[key];
	}
}

void design_system_palette(color_map* map)
{
	std::memset(map, 0, sizeof *map);
	fill_colors(map);
	fill_index_map(map);
	fill_inversion_map(map);
}
