// What the encoders learn of a bitmap before they choose a form: colour,
// levels between black and white, alpha below opaque and alpha between
// 0 and 255. One pixel that needs each, at every place of rows of every
// width up to a few SIMD blocks and a tail, against a plain reading of
// the pixels.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/rows.h"

namespace {

PixelNeeds plain_needs(const std::vector<uint8_t>& bgra, bool alpha_space)
{
	PixelNeeds needs = {false, false, false, false};
	for (size_t i = 0; i < bgra.size(); i += 4) {
		const uint8_t* p = &bgra[i];
		needs.colour |= p[0] != p[1] || p[1] != p[2];
		for (int c = 0; c < 3; c++)
			needs.grey_levels |= p[c] != 0 && p[c] != 255;
		if (alpha_space) {
			needs.alpha |= p[3] != 255;
			needs.alpha_levels |= p[3] != 0 && p[3] != 255;
		}
	}
	return needs;
}

struct Odd {
	const char* name;
	uint8_t pixel[4];  // blue, green, red, alpha
};

const Odd kOdd[] = {
	{"colour", {0, 0, 255, 255}},
	{"a level", {128, 128, 128, 255}},
	{"transparent", {0, 0, 0, 0}},
	{"half transparent", {255, 255, 255, 128}},
	{"a level in blue", {255, 1, 255, 255}},
};

TEST(PixelNeeds, OnePixelAnywhereIsSeen)
{
	for (color_space space : {B_RGB32, B_RGBA32}) {
		for (uint32_t width = 1; width <= 13; width++) {
			for (const Odd& odd : kOdd) {
				for (uint32_t at = 0; at < width * 2; at++) {
					// Two rows of white and black, the odd pixel at `at`.
					std::vector<uint8_t> bgra(width * 2 * 4);
					for (uint32_t i = 0; i < width * 2; i++)
						for (int c = 0; c < 4; c++)
							bgra[i * 4 + c] = c == 3 || i % 3 == 0 ? 255 : 0;
					for (int c = 0; c < 4; c++)
						bgra[at * 4 + c] = odd.pixel[c];
					BitmapView view;
					view.width = width;
					view.height = 2;
					view.row_bytes = width * 4;
					view.space = space;
					view.pixels = bgra.data();
					PixelNeeds got = scan_pixel_needs(view);
					PixelNeeds want = plain_needs(bgra, space == B_RGBA32);
					SCOPED_TRACE(std::string(odd.name) + ", width " + std::to_string(width)
						+ ", at " + std::to_string(at) + (space == B_RGBA32 ? ", RGBA" : ", RGB"));
					EXPECT_EQ(got.colour, want.colour);
					EXPECT_EQ(got.grey_levels, want.grey_levels);
					EXPECT_EQ(got.alpha, want.alpha);
					EXPECT_EQ(got.alpha_levels, want.alpha_levels);
				}
			}
		}
	}
}

}  // namespace
