// The catalogue of layouts and the two row-size functions.
#include <gtest/gtest.h>

#include <GraphicsDefs.h>

#include "colorspace.h"

namespace {

// One row of what is expected of a layout. The table of these drives four of the tests below, so
// an entry added there is checked for lookup, packed size and padding alike.
struct LayoutCase {
	uint32_t code;
	int bits;  // per pixel
};

// Codes and sizes as the platform defines them.
const LayoutCase kLayouts[] = {
	{0x0001, 1}, {0x0002, 8}, {0x0003, 24}, {0x0004, 8}, {0x0005, 16}, {0x0008, 32},
	{0x0010, 16}, {0x1003, 24}, {0x1005, 16}, {0x1008, 32}, {0x1010, 16}, {0x2008, 32},
	{0x2010, 16}, {0x3008, 32}, {0x3010, 16}, {0xC001, 24}, {0xC002, 32}, {0xC003, 32},
	{0xE002, 32},
};

TEST(Catalogue, HoldsExactlyThePlatformLayouts)
{
	for (const LayoutCase& c : kLayouts) {
		const layout_info* layout = find_layout((color_space)c.code);
		// Stops the test here, since the next two checks read through the pointer.
		ASSERT_NE(layout, nullptr) << std::hex << c.code;
		EXPECT_EQ((uint32_t)layout->space, c.code);
		EXPECT_EQ(layout->bits_per_pixel, c.bits) << std::hex << c.code;
	}
	// The loop above shows that the table's 19 codes are all found. Finding exactly 19 in the
	// whole 16-bit range then shows that no other code there is accepted.
	int found = 0;
	for (uint32_t code = 0; code < 0x10000; code++)
		found += has_layout((color_space)code) ? 1 : 0;
	EXPECT_EQ(found, 19);
	EXPECT_FALSE(has_layout((color_space)-1));
	// Its low 16 bits are 0x0003, a real layout, so a lookup that dropped the high bits would
	// wrongly find it.
	EXPECT_FALSE(has_layout((color_space)0x10003));
}

TEST(Catalogue, PackedRowIsWholeBytesOfPixels)
{
	for (const LayoutCase& c : kLayouts) {
		color_space space = (color_space)c.code;
		// Eight pixels of n bits fill exactly n bytes, so the bit count doubles as the expected
		// size: 24 bits give 24 bytes.
		EXPECT_EQ(packed_rowbytes(space, 8), c.bits) << std::hex << c.code;
		EXPECT_EQ(packed_rowbytes64(space, 8), c.bits) << std::hex << c.code;
	}
	// Nine bits spill into a second byte: (9 + 7) / 8 = 2.
	EXPECT_EQ(packed_rowbytes(B_GRAY1, 9), 2);
	// A space without a layout is measured as 32 bits per pixel, so 3 pixels take 12 bytes.
	EXPECT_EQ(packed_rowbytes(B_NO_COLOR_SPACE, 3), 12);
	EXPECT_EQ(packed_rowbytes((color_space)7, 3), 12);
	// The 64-bit form does not wrap where the int form would.
	EXPECT_EQ(packed_rowbytes64(B_RGB32, 1 << 30), (int64)1 << 32);
	EXPECT_EQ(packed_rowbytes64(B_RGB24, INT32_MAX), (int64)INT32_MAX * 3);
	// The cast comes before the + 7, which would overflow an int at this width.
	EXPECT_EQ(packed_rowbytes64(B_GRAY1, INT32_MAX), ((int64)INT32_MAX + 7) / 8);
}

struct RowCase {
	uint32_t code;
	int width;
	int rowbytes;   // calc_rowbytes: padded to 4
	int rowbytes2;  // calc_rowbytes2: padded to 2
};

// For example, three 24-bit pixels pack into 9 bytes, padded to 12 or to 10; 33 one-bit pixels
// pack into 5, padded to 8 or to 6.
const RowCase kRows[] = {
	{B_GRAY1, 1, 4, 2}, {B_GRAY1, 8, 4, 2}, {B_GRAY1, 9, 4, 2}, {B_GRAY1, 16, 4, 2},
	{B_GRAY1, 17, 4, 4}, {B_GRAY1, 33, 8, 6}, {B_GRAY1, 64, 8, 8},
	{B_GRAY8, 5, 8, 6}, {B_CMAP8, 4, 4, 4}, {B_CMAP8, 1, 4, 2},
	{B_RGB24, 3, 12, 10}, {B_RGB24, 4, 12, 12}, {B_RGB24, 5, 16, 16},
	{B_CMY24, 3, 12, 10}, {B_CMY24, 4, 12, 12}, {B_CMY24, 5, 16, 16},
	{B_RGB24_BIG, 3, 12, 10},
	{B_RGB16, 3, 8, 6}, {B_RGB16, 4, 8, 8}, {B_RGB15, 3, 8, 6}, {B_RGBA15_BIG, 1, 4, 2},
	{B_RGB32, 3, 12, 12}, {B_CMYK32, 3, 12, 12}, {7, 3, 12, 12}, {B_NO_COLOR_SPACE, 10, 40, 40},
	{0xFFFF, 1, 4, 4},
	// Negative widths follow the same signed arithmetic.
	{B_GRAY1, -9, 0, 0}, {B_RGB24, -1, 0, -2}, {B_RGB32, -1, -4, -4},
};

TEST(RowBytes, PartTable)
{
	for (const RowCase& c : kRows) {
		color_space space = (color_space)c.code;
		EXPECT_EQ(calc_rowbytes(space, c.width), c.rowbytes)
			<< std::hex << c.code << std::dec << " width " << c.width;
		EXPECT_EQ(calc_rowbytes2(space, c.width), c.rowbytes2)
			<< std::hex << c.code << std::dec << " width " << c.width;
	}
}

TEST(RowBytes, WidthZeroIsZeroEverywhere)
{
	for (const LayoutCase& c : kLayouts) {
		EXPECT_EQ(calc_rowbytes((color_space)c.code, 0), 0) << std::hex << c.code;
		EXPECT_EQ(calc_rowbytes2((color_space)c.code, 0), 0) << std::hex << c.code;
	}
	EXPECT_EQ(calc_rowbytes(B_NO_COLOR_SPACE, 0), 0);
}

// Every padded row holds its packed row, is the smallest multiple that
// does, for every layout over a run of widths.
TEST(RowBytes, SmallestPaddedRowThatHoldsThePixels)
{
	for (const LayoutCase& c : kLayouts) {
		color_space space = (color_space)c.code;
		for (int width = 1; width <= 70; width++) {
			// Worked out from the table's bit count instead of packed_rowbytes, so an error there
			// can't hide one in the padding.
			int packed = (int)(((int64)width * c.bits + 7) / 8);
			int four = calc_rowbytes(space, width), two = calc_rowbytes2(space, width);
			EXPECT_EQ(four % 4, 0);
			EXPECT_EQ(two % 2, 0);
			// Being a multiple of 4 with under 4 bytes of padding leaves just one possible value:
			// 9 packed bytes allow only 12.
			EXPECT_TRUE(four >= packed && four - packed < 4) << std::hex << c.code << " " << width;
			EXPECT_TRUE(two >= packed && two - packed < 2) << std::hex << c.code << " " << width;
		}
	}
}

}  // namespace
