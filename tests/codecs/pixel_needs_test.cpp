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

// The widest rows tried in each space: a few SIMD blocks and a tail.
struct SpaceCase {
	color_space space;
	uint32_t widest;
};

const SpaceCase kSpaces[] = {{B_RGB32, 13}, {B_RGBA32, 13}, {B_RGB24, 37}};

// A two-row bitmap of `bgra` pixels in `space`. 24-bit rows are padded to
// 4 bytes with a grey level, which a scan that read past a row's pixels
// would see.
BitmapView view_of(std::vector<uint8_t>& bgra, std::vector<uint8_t>* packed, uint32_t width,
	color_space space)
{
	BitmapView view;
	view.width = width;
	view.height = 2;
	view.space = space;
	if (space != B_RGB24) {
		view.row_bytes = width * 4;
		view.pixels = bgra.data();
		return view;
	}
	view.row_bytes = (width * 3 + 3) / 4 * 4;
	packed->assign((size_t)view.row_bytes * 2, 128);
	for (uint32_t i = 0; i < width * 2; i++)
		for (int c = 0; c < 3; c++)
			(*packed)[(i / width) * view.row_bytes + (i % width) * 3 + c] = bgra[i * 4 + c];
	view.pixels = packed->data();
	return view;
}

TEST(PixelNeeds, OnePixelAnywhereIsSeen)
{
	for (const SpaceCase& sc : kSpaces) {
		color_space space = sc.space;
		for (uint32_t width = 1; width <= sc.widest; width++) {
			for (const Odd& odd : kOdd) {
				for (uint32_t at = 0; at < width * 2; at++) {
					// Two rows of white and black, the odd pixel at `at`.
					std::vector<uint8_t> bgra(width * 2 * 4);
					for (uint32_t i = 0; i < width * 2; i++)
						for (int c = 0; c < 4; c++)
							bgra[i * 4 + c] = c == 3 || i % 3 == 0 ? 255 : 0;
					for (int c = 0; c < 4; c++)
						bgra[at * 4 + c] = odd.pixel[c];
					std::vector<uint8_t> packed;
					BitmapView view = view_of(bgra, &packed, width, space);
					PixelNeeds got = scan_pixel_needs(view);
					PixelNeeds want = plain_needs(bgra, space == B_RGBA32);
					SCOPED_TRACE(std::string(odd.name) + ", width " + std::to_string(width)
						+ ", at " + std::to_string(at) + (space == B_RGBA32 ? ", RGBA"
							: space == B_RGB24 ? ", RGB24" : ", RGB"));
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
