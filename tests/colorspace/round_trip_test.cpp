// Conversions that must come back exactly through the 32-bit form.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "colorspace.h"

#include "test_support.h"

namespace {

Bytes convert(color_space in_space, color_space out_space, const Bytes& in, int width, int rows)
{
	Bytes out((size_t)packed_rowbytes(out_space, width) * rows);
	EXPECT_EQ(convert_space(in_space, out_space, in.data(), (int)in.size(), width, rows,
				  out.data()),
		B_OK);
	return out;
}

const int kWidth = 61, kRows = 5;

// Layouts whose every byte is an 8-bit channel survive any trip through
// B_RGBA32, whatever the bytes.
TEST(RoundTrip, EightBitLayoutsThroughTheThirtyTwoBitForm)
{
	for (color_space space : {B_GRAY8, B_RGB24, B_RGB24_BIG, B_RGBA32_BIG, B_CMY24, B_CMYA32}) {
		Bytes in = random_bytes((size_t)packed_rowbytes(space, kWidth) * kRows, space);
		Bytes hub = convert(space, B_RGBA32, in, kWidth, kRows);
		EXPECT_EQ(convert(B_RGBA32, space, hub, kWidth, kRows), in) << "space " << space;
	}
}

// Layouts with a byte that carries nothing come back with it as 0xFF.
TEST(RoundTrip, UnusedBytesComeBackDefined)
{
	struct Case {
		color_space space;
		int unused_byte;
	};
	for (Case c : {Case{B_RGB32, 3}, Case{B_RGB32_BIG, 0}, Case{B_CMY32, 3}}) {
		Bytes in = random_bytes((size_t)4 * kWidth * kRows, c.space);
		Bytes want = in;
		for (size_t i = (size_t)c.unused_byte; i < want.size(); i += 4)
			want[i] = 0xFF;
		Bytes hub = convert(c.space, B_RGBA32, in, kWidth, kRows);
		EXPECT_EQ(convert(B_RGBA32, c.space, hub, kWidth, kRows), want) << "space " << c.space;
	}
}

// Every colour of the 32-bit form comes back from the layouts that hold
// eight bits of each channel; alpha too where the layout has it.
TEST(RoundTrip, ThirtyTwoBitColoursThroughEightBitLayouts)
{
	struct Case {
		color_space space;
		bool keeps_alpha;
	};
	const Case cases[] = {{B_RGB24, false}, {B_RGB24_BIG, false}, {B_CMY24, false},
		{B_RGB32_BIG, false}, {B_CMY32, false}, {B_CMYK32, false}, {B_RGBA32_BIG, true},
		{B_CMYA32, true}};
	Bytes in = random_bytes((size_t)4 * kWidth * kRows, 99);
	for (const Case& c : cases) {
		Bytes back = convert(c.space, B_RGBA32, convert(B_RGBA32, c.space, in, kWidth, kRows),
			kWidth, kRows);
		ASSERT_EQ(back.size(), in.size());
		for (size_t i = 0; i < in.size(); i++) {
			uint8_t want = (i % 4 == 3 && !c.keeps_alpha) ? 255 : in[i];
			ASSERT_EQ(back[i], want) << "space " << c.space << ", byte " << i;
		}
	}
}

// A set bit means black both ways, so one-bit images survive the trip;
// the padding bits of a row come back 0.
TEST(RoundTrip, Gray1ThroughRGB32)
{
	for (int width : {64, 13}) {
		int row = (width + 7) / 8;
		Bytes in = random_bytes((size_t)row * kRows, width);
		Bytes want = in;
		if (width % 8 != 0)
			for (int r = 0; r < kRows; r++)
				want[(size_t)r * row + row - 1] &= (uint8_t)(0xFF << (8 - width % 8));
		Bytes hub = convert(B_GRAY1, B_RGB32, in, width, kRows);
		EXPECT_EQ(convert(B_RGB32, B_GRAY1, hub, width, kRows), want) << "width " << width;
	}
}

}  // namespace
