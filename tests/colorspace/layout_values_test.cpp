// Known values of every layout, in both directions, through expand_data and
// collapse_data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colorspace.h"

namespace {

// Bytes in memory order, for packed pixels as well as for the 32-bit form, so two-byte layouts are
// spelled out low or high byte first in the cases.
typedef std::vector<uint8_t> Bytes;

// Two digits a byte with a space between, high nibble first: {10, 255} becomes "0A FF". The tests
// compare these strings instead of the vectors so that a failure prints both sides readably.
std::string hex(const Bytes& bytes)
{
	static const char kDigits[] = "0123456789ABCDEF";
	std::string text;
	for (uint8_t b : bytes) {
		if (!text.empty())
			text += ' ';
		text += kDigits[b >> 4];
		text += kDigits[b & 15];
	}
	return text;
}

// Runs expand_data into a buffer pre-filled with 0xEE and returns what it
// wrote; the bytes after the reported count must be untouched.
Bytes expand(color_space space, const Bytes& in)
{
	// B_GRAY1 grows the most: one byte holds 8 pixels of 4 bytes, so 32 bytes out for each byte
	// in. The 16 extra bytes leave something to check even when the output is that large.
	Bytes out(in.size() * 32 + 16, 0xEE);
	int written = expand_data(space, in.data(), (int)in.size(), out.data());
	EXPECT_GE(written, 0);
	// The scan starts at the returned count, so it catches a count that is too low as well as a
	// write that goes too far.
	for (size_t i = (size_t)written; i < out.size(); i++)
		EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written past the count";
	out.resize((size_t)written);
	return out;
}

// The reverse of expand: takes blue, green, red, alpha pixels and returns the packed bytes, with
// the same check on the bytes after the reported count.
Bytes collapse(color_space space, const Bytes& in)
{
	// No layout takes more than the 4 bytes a pixel has on input, so the input size is enough and
	// the last 16 bytes must stay 0xEE.
	Bytes out(in.size() + 16, 0xEE);
	int written = collapse_data(in.data(), (int)in.size(), space, out.data());
	EXPECT_GE(written, 0);
	for (size_t i = (size_t)written; i < out.size(); i++)
		EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written past the count";
	out.resize((size_t)written);
	return out;
}

// Serves both directions: `space` is the source layout in the expansion cases and the target in
// the reduction cases, and the 32-bit pixels are in `out` or `in` accordingly.
struct Case {
	const char* name;
	color_space space;
	Bytes in;
	Bytes out;
};

const uint8_t W = 0xFF;  // a white or opaque byte, for readability

// Expected pixels are blue, green, red, alpha. Word 0x1234 read as B_RGB16 has blue 20, green 17
// and red 2, which widen to 0xA5, 0x45 and 0x10. As B_RGB15 the green field is 5 bits wide: green
// 17 gives 0x8C and red 4 gives 0x21. For B_CMYK32, ink and black are both taken from 255: {10,
// 20, 30, 40} gives blue 255 - 30 - 40 = 185, or 0xB9.
TEST(ExpandData, KnownPixels)
{
	const Case cases[] = {
		{"gray1 A5: set bits are black", B_GRAY1, {0xA5},
			{0, 0, 0, W, W, W, W, W, 0, 0, 0, W, W, W, W, W,
			 W, W, W, W, 0, 0, 0, W, W, W, W, W, 0, 0, 0, W}},
		{"gray8", B_GRAY8, {0x80}, {0x80, 0x80, 0x80, W}},
		{"rgb24", B_RGB24, {1, 2, 3}, {1, 2, 3, W}},
		{"rgb24_big", B_RGB24_BIG, {1, 2, 3}, {3, 2, 1, W}},
		{"rgb16 word 1234", B_RGB16, {0x34, 0x12}, {0xA5, 0x45, 0x10, W}},
		{"rgb16_big word 1234", B_RGB16_BIG, {0x12, 0x34}, {0xA5, 0x45, 0x10, W}},
		{"rgb16 all ones", B_RGB16, {W, W}, {W, W, W, W}},
		{"rgb16 zero", B_RGB16, {0, 0}, {0, 0, 0, W}},
		// Blue 20 widens to 165, green 17 (6-bit) to 69.
		{"rgb16 widening", B_RGB16, {(17 << 5 | 20) & 0xFF, (17 << 5 | 20) >> 8},
			{165, 69, 0, W}},
		{"rgb15 word 1234", B_RGB15, {0x34, 0x12}, {0xA5, 0x8C, 0x21, W}},
		{"rgb15 ignores bit 15", B_RGB15, {W, W}, {W, W, W, W}},
		{"rgb15_big", B_RGB15_BIG, {0x12, 0x34}, {0xA5, 0x8C, 0x21, W}},
		{"rgba15 bit 15 clear is transparent", B_RGBA15, {0x34, 0x12}, {0xA5, 0x8C, 0x21, 0}},
		{"rgba15 bit 15 set is opaque", B_RGBA15, {0x00, 0x80}, {0, 0, 0, W}},
		{"rgba15_big", B_RGBA15_BIG, {0x80, 0x00}, {0, 0, 0, W}},
		{"rgb32 ignores byte 3", B_RGB32, {1, 2, 3, 4}, {1, 2, 3, W}},
		{"rgb32_big ignores byte 0", B_RGB32_BIG, {1, 2, 3, 4}, {4, 3, 2, W}},
		{"rgba32_big", B_RGBA32_BIG, {1, 2, 3, 4}, {4, 3, 2, 1}},
		{"cmy24", B_CMY24, {1, 2, 3}, {0xFC, 0xFD, 0xFE, W}},
		{"cmy32 ignores byte 3", B_CMY32, {1, 2, 3, 4}, {0xFC, 0xFD, 0xFE, W}},
		{"cmya32", B_CMYA32, {1, 2, 3, 4}, {0xFC, 0xFD, 0xFE, 4}},
		{"cmyk32", B_CMYK32, {10, 20, 30, 40}, {0xB9, 0xC3, 0xCD, W}},
		{"cmyk32 clamps at 0", B_CMYK32, {200, 10, 10, 100}, {0x91, 0x91, 0x00, W}},
		// Trailing bytes that do not make a whole pixel are ignored...
		{"rgb24 7 bytes give 2 pixels", B_RGB24, {1, 2, 3, 4, 5, 6, 7},
			{1, 2, 3, W, 4, 5, 6, W}},
		{"rgb32 11 bytes give 2 pixels", B_RGB32, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
			{1, 2, 3, W, 5, 6, 7, W}},
		{"rgb16 3 bytes give 1 pixel", B_RGB16, {0, 0, 0x55}, {0, 0, 0, W}},
		// ...except by the 32-bit form itself, which is copied whole.
		{"rgba32 copies every byte", B_RGBA32, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(hex(expand(c.space, c.in)), hex(c.out)) << c.name;
}

// Only the first bit of the first byte and the last bit of the second are set, so a reversed bit
// order within the bytes would blacken pixels 7 and 8 instead of 0 and 15.
TEST(ExpandData, Gray1ExpandsEveryBitOfEveryByte)
{
	Bytes out = expand(B_GRAY1, {0x80, 0x01});
	ASSERT_EQ(out.size(), 64u);
	for (size_t pixel = 0; pixel < 16; pixel++) {
		bool black = pixel == 0 || pixel == 15;
		EXPECT_EQ(out[4 * pixel], black ? 0 : 255) << "pixel " << pixel;
		EXPECT_EQ(out[4 * pixel + 3], 255) << "pixel " << pixel;
	}
}

// Feeds each index once and compares with the palette entry itself, alpha included, so the test
// holds whatever colours the palette has.
TEST(ExpandData, Cmap8LooksUpEverySystemColour)
{
	Bytes indices(256);
	for (int i = 0; i < 256; i++)
		indices[i] = (uint8_t)i;
	Bytes out = expand(B_CMAP8, indices);
	ASSERT_EQ(out.size(), 1024u);
	const color_map* palette = system_colors();
	for (int i = 0; i < 256; i++) {
		// The palette entry names its channels, while the output has a fixed order, blue first;
		// the expected bytes are put in that order here.
		const rgb_color& c = palette->color_list[i];
		Bytes want = {c.blue, c.green, c.red, c.alpha};
		EXPECT_EQ(hex(Bytes(out.begin() + 4 * i, out.begin() + 4 * i + 4)), hex(want))
			<< "index " << i;
	}
	EXPECT_EQ(out[4 * B_TRANSPARENT_8_BIT + 3], 0) << "the transparent index has alpha 0";
}

// Blue, green, red, alpha pixels as the reductions take them.
const Bytes kSixPixels = {
	0, 0, 0, 0,  255, 255, 255, 255,  10, 20, 30, 127,
	10, 20, 30, 128,  18, 52, 86, 120,  200, 100, 50, 255,
};

// The grey sum B + 2G + R runs from 0 to 1020. In kSixPixels the sums are 0, 1020, 80, 80, 208 and
// 450, so only the second is light: bits 101111 and two clear padding bits make 0xBC. B_GRAY8
// divides the sum by 4 and drops the fraction: 450 gives 112. For B_RGB16, {10, 20, 30} keeps red
// 3, green 5 and blue 1, which is word 0x18A1.
TEST(CollapseData, KnownPixels)
{
	const Case cases[] = {
		// Dark pixels set their bit: all but the white one.
		{"gray1 six pixels", B_GRAY1, kSixPixels, {0xBC}},
		// B + 2G + R: 512 is light, 511 dark.
		{"gray1 threshold", B_GRAY1, {2, 255, 0, W, 1, 255, 0, W, W, W, W, W}, {0x40}},
		{"gray8 white", B_GRAY8, {W, W, W, W}, {255}},
		{"gray8 weights", B_GRAY8, {10, 20, 30, W, 200, 100, 50, W}, {20, 112}},
		{"rgb24", B_RGB24, {1, 2, 3, 4}, {1, 2, 3}},
		{"rgb24_big", B_RGB24_BIG, {1, 2, 3, 4}, {3, 2, 1}},
		{"rgb16", B_RGB16, {10, 20, 30, W}, {0xA1, 0x18}},
		{"rgb16_big", B_RGB16_BIG, {10, 20, 30, W}, {0x18, 0xA1}},
		// B_RGB15 writes bit 15 as 1 whatever the alpha.
		{"rgb15 black", B_RGB15, {0, 0, 0, W, 0, 0, 0, 0}, {0x00, 0x80, 0x00, 0x80}},
		{"rgb15_big black", B_RGB15_BIG, {0, 0, 0, 0}, {0x80, 0x00}},
		{"rgba15 alpha threshold", B_RGBA15, {10, 20, 30, 127, 10, 20, 30, 128},
			{0x41, 0x0C, 0x41, 0x8C}},
		{"rgba15_big", B_RGBA15_BIG, {10, 20, 30, 128}, {0x8C, 0x41}},
		{"rgb32 copies", B_RGB32, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
		{"rgba32 copies", B_RGBA32, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
		// The unused byte is a defined 0xFF, not what the buffer held.
		{"rgb32_big", B_RGB32_BIG, {0x12, 0x34, 0x56, 0x78}, {W, 0x56, 0x34, 0x12}},
		{"rgba32_big", B_RGBA32_BIG, {0x12, 0x34, 0x56, 0x78}, {0x78, 0x56, 0x34, 0x12}},
		{"cmy24 white and black", B_CMY24, {W, W, W, W, 0, 0, 0, W}, {0, 0, 0, W, W, W}},
		{"cmy32", B_CMY32, {0x12, 0x34, 0x56, 0x78}, {0xA9, 0xCB, 0xED, W}},
		{"cmya32", B_CMYA32, {0x12, 0x34, 0x56, 0x78}, {0xA9, 0xCB, 0xED, 0x78}},
		{"cmyk32 black", B_CMYK32, {0, 0, 0, W}, {0, 0, 0, W}},
		{"cmyk32 white", B_CMYK32, {W, W, W, W}, {0, 0, 0, 0}},
		{"cmyk32 colour", B_CMYK32, {10, 20, 30, W}, {0x00, 0x0A, 0x14, 0xE1}},
		{"cmyk32 pure red", B_CMYK32, {0, 0, 255, W}, {0x00, 0xFF, 0xFF, 0x00}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(hex(collapse(c.space, c.in)), hex(c.out)) << c.name;
}

// Alpha 127 gives the transparent index whatever the colour, and 128 is already looked up by
// colour.
TEST(CollapseData, Cmap8TransparencyAndLookup)
{
	const color_map* palette = system_colors();
	Bytes out = collapse(B_CMAP8, {10, 20, 30, 127, 10, 20, 30, 128, W, W, W, W, 0, 0, 0, W});
	// The lookup key has 5 bits a channel, red highest: {10, 20, 30} gives 3 << 10 | 2 << 5 | 1 =
	// 3137. White has all 15 bits set and black none.
	Bytes want = {B_TRANSPARENT_8_BIT, palette->index_map[30 >> 3 << 10 | 20 >> 3 << 5 | 10 >> 3],
		palette->index_map[0x7FFF], palette->index_map[0]};
	EXPECT_EQ(hex(out), hex(want));
}

// Covers a pixel count that is no multiple of 8, where the last byte must come out complete and
// not keep what the buffer held.
TEST(CollapseData, Gray1PartialByte)
{
	// 17 pixels: two full bytes and the 17th pixel's bit in bit 7 of the
	// third, its other bits 0. Pixel 16 is black, the rest white.
	Bytes in(17 * 4, 0xFF);
	for (int c = 0; c < 3; c++)
		in[16 * 4 + c] = 0;
	EXPECT_EQ(hex(collapse(B_GRAY1, in)), "00 00 80");
}

// Black is the smallest of the three inks and is subtracted from each, so adding it back restores
// them exactly and nothing is clamped. {7, 200, 91} has inks 164, 55 and 248, stored as 109, 0,
// 193 with black 55; blue returns as 255 - 193 - 55 = 7. The colours are opaque because B_CMYK32
// stores no alpha and expands to 255.
TEST(CollapseData, CmykReductionExpandsToTheSameColour)
{
	const Bytes colours = {0, 0, 0, W, W, W, W, W, 10, 20, 30, W, 0, 0, 255, W, 7, 200, 91, W};
	Bytes back = expand(B_CMYK32, collapse(B_CMYK32, colours));
	EXPECT_EQ(hex(back), hex(colours));
}

TEST(CollapseData, PartialPixelsAreIgnored)
{
	// 27 bytes are 6 pixels and 3 bytes over; rounding up would give 7.
	EXPECT_EQ(collapse(B_GRAY8, Bytes(27, 0x40)).size(), 6u);
	// Less than one pixel must give no output, not even a B_GRAY1 byte with its bits clear.
	for (color_space space : {B_GRAY1, B_GRAY8, B_RGB24, B_CMYK32})
		EXPECT_EQ(collapse(space, {1, 2, 3}).size(), 0u) << "space " << space;
	EXPECT_EQ(hex(collapse(B_RGB32, {1, 2, 3})), "01 02 03") << "a copy takes every byte";
}

// Covers two ways of getting no output: a space that has no kernels, and a byte count of zero or
// less. In both the count is 0 and the buffer stays as it was, unlike convert_space, which fills
// the block with zeros for a space it cannot produce.
TEST(Conversions, SpacesOutsideTheCatalogueWriteNothing)
{
	for (color_space space : {B_NO_COLOR_SPACE, (color_space)6, (color_space)7}) {
		Bytes out(64, 0xEE);
		Bytes in(8, 0x11);
		EXPECT_EQ(expand_data(space, in.data(), 8, out.data()), 0);
		EXPECT_EQ(collapse_data(in.data(), 8, space, out.data()), 0);
		EXPECT_EQ(out, Bytes(64, 0xEE)) << "space " << space;
	}
	// Mixes bit, copy and palette layouts, since an empty input has to stop each of these routes.
	// The negative count matters most for a copy, where it would become a huge size if converted
	// to unsigned.
	for (color_space space : {B_GRAY1, B_RGBA32, B_RGB32, B_CMAP8}) {
		Bytes out(64, 0xEE);
		Bytes in(8, 0x11);
		EXPECT_EQ(expand_data(space, in.data(), 0, out.data()), 0);
		EXPECT_EQ(collapse_data(in.data(), 0, space, out.data()), 0);
		EXPECT_EQ(expand_data(space, in.data(), -4, out.data()), 0);
		EXPECT_EQ(out, Bytes(64, 0xEE)) << "space " << space;
	}
}

}  // namespace
