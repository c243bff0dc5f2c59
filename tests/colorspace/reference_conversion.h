// A slow, obviously-correct model of the colour-space conversions, written
// pixel by pixel straight from the layout tables, for comparing the fast
// kernels against byte for byte.
#ifndef QUILLON_TESTS_REFERENCE_CONVERSION_H
#define QUILLON_TESTS_REFERENCE_CONVERSION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <GraphicsDefs.h>

struct RefPixel {
	int blue, green, red, alpha;
};

// The nineteen layouts of the catalogue.
const std::vector<color_space>& all_layouts();

// The stored Sun Raster forms outside the catalogue, which are read only.
const std::vector<color_space>& stored_forms();

bool ref_has_layout(color_space space);
int ref_bits_per_pixel(color_space space);     // 32 for spaces outside the catalogue
size_t ref_packed_row(color_space space, int width);

// Pixel `index` of a packed run of `space`, as blue, green, red, alpha.
RefPixel ref_expand_pixel(color_space space, const uint8_t* run, size_t index);

// Stores pixel `index` of a packed run of `space`; for B_GRAY1 only its
// bit is touched.
void ref_reduce_pixel(color_space space, const RefPixel& pixel, uint8_t* run, size_t index);

// What convert_space must deliver: rows x packed row of out_space bytes.
// in_space may be a stored form too.
// Each output row holds the pixels its input row holds whole (at most
// width), then zeros; a pair with a space outside the catalogue gives all
// zeros; the same space on both sides copies bytes.
std::vector<uint8_t> ref_convert(color_space in_space, color_space out_space,
	const std::vector<uint8_t>& in, int width, int rows);

#endif
