// convert_space's handling of rows, routes, alpha and memory.
#include <gtest/gtest.h>

#include <vector>

#include "colorspace.h"
#include "image_block.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const uint8_t kUnwritten = 0xEE;

// Counting bytes 0, 1, 2, ... as input.
Bytes counting(size_t size)
{
	Bytes bytes(size);
	for (size_t i = 0; i < size; i++)
		bytes[i] = (uint8_t)i;
	return bytes;
}

// Converts into a buffer of `capacity` bytes filled with kUnwritten and
// returns the whole buffer, so a test sees what was written and what not.
Bytes convert(color_space in_space, color_space out_space, const Bytes& in, int width, int rows,
	size_t capacity, status_t* status = nullptr)
{
	Bytes out(capacity, kUnwritten);
	status_t result = convert_space(in_space, out_space, in.data(), (int)in.size(), width, rows,
		out.data());
	if (status != nullptr)
		*status = result;
	else
		EXPECT_EQ(result, B_OK);
	return out;
}

size_t written_bytes(const Bytes& out)
{
	size_t end = out.size();
	while (end > 0 && out[end - 1] == kUnwritten)
		end--;
	return end;
}

TEST(ConvertSpace, SameSpaceCopiesTheFirstPackedBytesOfEachRow)
{
	Bytes in = counting(18);
	Bytes out = convert(B_GRAY8, B_GRAY8, in, 5, 3, 32);
	EXPECT_EQ(written_bytes(out), 15u);
	for (int row = 0; row < 3; row++)
		for (int i = 0; i < 5; i++)
			EXPECT_EQ(out[5 * row + i], in[6 * row + i]) << "row " << row << " byte " << i;

	out = convert(B_GRAY8, B_GRAY8, in, 6, 3, 32);
	EXPECT_EQ(Bytes(out.begin(), out.begin() + 18), in);
	EXPECT_EQ(written_bytes(out), 18u);
}

TEST(ConvertSpace, SameSpaceNeverWritesBeyondTheRows)
{
	// 19 bytes in 3 rows: rows of 6, one byte left over that is no row's.
	Bytes in = counting(19);
	Bytes out = convert(B_GRAY8, B_GRAY8, in, 6, 3, 32);
	EXPECT_EQ(written_bytes(out), 18u);
}

TEST(ConvertSpace, SameSpaceGray1KeepsTheBytesOfEachRow)
{
	// Width 10 takes 2 bytes a row; the padding bits go with the copy.
	Bytes in = {0xC1, 0xFF, 0x77, 0x66, 0xAB, 0xCD, 0x55, 0x44};
	Bytes out = convert(B_GRAY1, B_GRAY1, in, 10, 2, 8);
	EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xC1, 0xFF, 0xAB, 0xCD}));
	EXPECT_EQ(written_bytes(out), 4u);

	out = convert(B_GRAY1, B_GRAY1, Bytes(in.begin(), in.begin() + 4), 10, 2, 8);
	EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes(in.begin(), in.begin() + 4));
}

TEST(ConvertSpace, ExpansionUsesOnlyTheFirstWidthPixelsOfARow)
{
	Bytes in = counting(32);
	Bytes out = convert(B_RGB24, B_RGB32, in, 5, 2, 64);
	EXPECT_EQ(written_bytes(out), 40u);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(out[20 + 4 * i], in[16 + 3 * i]) << "pixel " << i;
		EXPECT_EQ(out[20 + 4 * i + 2], in[16 + 3 * i + 2]) << "pixel " << i;
		EXPECT_EQ(out[20 + 4 * i + 3], 255) << "pixel " << i;
	}
}

TEST(ConvertSpace, PaddingGivesNoPixels)
{
	struct Case {
		color_space in_space;
		int width, rows, in_row;
		size_t written;
	};
	const Case cases[] = {
		{B_GRAY1, 10, 3, 2, 120},  // six padding bits a row
		{B_GRAY8, 5, 3, 6, 60},    // one padding byte a row
		{B_RGB16, 3, 2, 8, 24},
	};
	for (const Case& c : cases) {
		Bytes in(c.in_row * c.rows, 0x00);
		Bytes out = convert(c.in_space, B_RGBA32, in, c.width, c.rows, 256);
		EXPECT_EQ(written_bytes(out), c.written) << "space " << c.in_space;
	}
}

TEST(ConvertSpace, Gray1RowsStartOnAByteWithTheirPaddingBitsClear)
{
	Bytes in(20, 0x00);  // black: every bit set
	Bytes out = convert(B_GRAY8, B_GRAY1, in, 10, 2, 8);
	EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xFF, 0xC0, 0xFF, 0xC0}));
	EXPECT_EQ(written_bytes(out), 4u);
}

TEST(ConvertSpace, AlphaFollowsTheRoute)
{
	Bytes in = {1, 2, 3, 0x10, 4, 5, 6, 0x90};
	// Expanding B_RGB32 makes every pixel opaque.
	Bytes out = convert(B_RGB32, B_RGBA32, in, 2, 1, 8);
	EXPECT_EQ(out, (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
	// The 32-bit form reduced to B_RGB32 is copied, alpha included.
	out = convert(B_RGBA32, B_RGB32, in, 2, 1, 8);
	EXPECT_EQ(out, in);

	// Only B_RGBA32 input can turn out transparent in B_CMAP8; B_RGB32
	// input never does, nor does its opaque reduction to an alpha layout.
	// Both colours are near black: palette key 0.
	uint8_t dark = system_colors()->index_map[0];
	ASSERT_NE(dark, B_TRANSPARENT_8_BIT);
	out = convert(B_RGBA32, B_CMAP8, in, 2, 1, 2);
	EXPECT_EQ(out, (Bytes{B_TRANSPARENT_8_BIT, dark}));
	out = convert(B_RGB32, B_CMAP8, in, 2, 1, 2);
	EXPECT_EQ(out, (Bytes{dark, dark}));
	out = convert(B_RGB32, B_RGBA32_BIG, in, 2, 1, 8);
	EXPECT_EQ(out[0], 255);
	EXPECT_EQ(out[4], 255);
}

TEST(ConvertSpace, NothingToConvert)
{
	Bytes in = counting(16);
	struct Case {
		int width, rows, in_bytes;
	};
	for (const Case& c : {Case{0, 2, 16}, Case{4, 0, 16}, Case{4, 2, 0}, Case{-3, 2, 16},
			 Case{4, -1, 16}, Case{4, 2, -8}}) {
		Bytes out(64, kUnwritten);
		EXPECT_EQ(convert_space(B_GRAY8, B_RGB24, in.data(), c.in_bytes, c.width, c.rows,
					  out.data()),
			B_OK);
		EXPECT_EQ(written_bytes(out), 0u) << c.width << " x " << c.rows << ", " << c.in_bytes;
	}
}

TEST(ConvertSpace, UnproducibleOutputIsZero)
{
	// Either space outside the catalogue: no pixel can be made, and the
	// block holds 0 rather than what memory held.
	Bytes in = counting(24);
	Bytes out = convert((color_space)7, B_GRAY8, in, 6, 4, 32);
	EXPECT_EQ(Bytes(out.begin(), out.begin() + 24), Bytes(24, 0));
	EXPECT_EQ(written_bytes(out), 24u);

	out = convert(B_GRAY8, B_NO_COLOR_SPACE, in, 6, 4, 128);
	EXPECT_EQ(Bytes(out.begin(), out.begin() + 96), Bytes(96, 0)) << "4 bytes a pixel";
	EXPECT_EQ(written_bytes(out), 96u);
}

TEST(ConvertSpace, RowsTooShortForTheirPixelsEndInZeros)
{
	// 5 bytes a row hold one whole B_RGB24 pixel of the 4 wanted.
	Bytes in = counting(10);
	Bytes out = convert(B_RGB24, B_GRAY8, in, 4, 2, 16);
	Bytes want = {(uint8_t)((0 + 2 * 1 + 2) / 4), 0, 0, 0, (uint8_t)((5 + 2 * 6 + 7) / 4), 0, 0, 0};
	EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), want);

	// Fewer input bytes than rows: rows of no bytes at all.
	out = convert(B_GRAY8, B_RGB24, Bytes{9}, 2, 3, 32);
	EXPECT_EQ(Bytes(out.begin(), out.begin() + 18), Bytes(18, 0));
	EXPECT_EQ(written_bytes(out), 18u);
}

// Restores the machine's memory ceiling when a test ends.
class MemoryCeiling : public testing::Test {
protected:
	void TearDown() override { set_memory_ceiling_for_testing(0); }
};

TEST_F(MemoryCeiling, NoIntermediateLeavesTheOutputUntouched)
{
	set_memory_ceiling_for_testing(1);
	Bytes in = counting(60);
	status_t status;
	Bytes out = convert(B_RGB24, B_RGB16, in, 10, 2, 64, &status);
	EXPECT_EQ(status, B_NO_MEMORY);
	EXPECT_EQ(written_bytes(out), 0u);
	out = convert(B_RGBA15, B_CMY32, in, 10, 2, 96, &status);
	EXPECT_EQ(status, B_NO_MEMORY);
	EXPECT_EQ(written_bytes(out), 0u);
}

TEST_F(MemoryCeiling, RoutesWithoutAnIntermediateNeedNoMemory)
{
	set_memory_ceiling_for_testing(1);
	Bytes in = counting(80);
	struct Pair {
		color_space in_space, out_space;
	};
	for (Pair p : {Pair{B_GRAY8, B_GRAY8}, Pair{B_RGBA32, B_RGB16}, Pair{B_RGB24, B_RGBA32},
			 Pair{B_RGB32, B_CMAP8}, Pair{B_RGB32, B_RGBA15}, Pair{B_GRAY1, B_CMAP8},
			 Pair{B_CMAP8, B_RGB24}}) {
		status_t status;
		convert(p.in_space, p.out_space, in, 10, 2, 128, &status);
		EXPECT_EQ(status, B_OK) << p.in_space << " -> " << p.out_space;
	}
}

}  // namespace
