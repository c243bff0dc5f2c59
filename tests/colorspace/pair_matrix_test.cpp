// Every (input, output) pair of layouts, plus two codes outside the
// catalogue, through convert_space at odd widths and padded, exact and
// short rows, compared byte for byte with the plain reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "colorspace.h"
#include "reference_conversion.h"

#include "test_support.h"

namespace {

const uint8_t kFill = 0xA5;   // what the output block held before the call
const uint8_t kGuard = 0x5A;  // the bytes after it
const size_t kGuardBytes = 64;

struct Geometry {
	const char* name;
	int width;
	int rows;
	int pad;    // input row = packed row + pad (negative: a short row)
	int extra;  // bytes after the last row that make no row of their own
};

const Geometry kGeometries[] = {
	{"one pixel, padded", 1, 3, 1, 0},
	{"odd width, padded, leftover bytes", 7, 4, 3, 2},
	{"odd width, exact rows", 13, 3, 0, 0},
	{"multiple of 8, exact rows", 16, 3, 0, 0},
	{"odd width, wide padding", 37, 2, 5, 0},
	{"wider than two conversion steps", 16411, 2, 2, 0},
	{"short rows", 11, 3, -9, 0},
	{"rows of one byte", 9, 2, -1000, 1},
};

std::vector<color_space> spaces_under_test()
{
	std::vector<color_space> spaces = all_layouts();
	spaces.push_back(B_NO_COLOR_SPACE);
	spaces.push_back((color_space)7);
	return spaces;
}

Bytes make_input(color_space in_space, const Geometry& g, uint32_t seed)
{
	long in_row = (long)ref_packed_row(in_space, g.width) + g.pad;
	if (in_row < 1)
		in_row = 1;
	return random_bytes((size_t)(in_row * g.rows + g.extra), seed);
}

// The index of the first byte where a and b differ, or -1.
long first_difference(const Bytes& a, const Bytes& b)
{
	for (size_t i = 0; i < a.size() && i < b.size(); i++)
		if (a[i] != b[i])
			return (long)i;
	return a.size() == b.size() ? -1 : (long)std::min(a.size(), b.size());
}

class PairMatrix : public testing::TestWithParam<color_space> {};

TEST_P(PairMatrix, MatchesReferenceByteForByte)
{
	color_space in_space = GetParam();
	uint32_t seed = 1;
	for (color_space out_space : spaces_under_test()) {
		for (const Geometry& g : kGeometries) {
			SCOPED_TRACE(testing::Message() << "0x" << std::hex << in_space << " -> 0x"
				<< out_space << std::dec << ", " << g.name << " (width " << g.width << ")");
			Bytes in = make_input(in_space, g, seed++);
			Bytes want = ref_convert(in_space, out_space, in, g.width, g.rows);
			ASSERT_EQ(want.size(), (size_t)packed_rowbytes(out_space, g.width) * g.rows);

			Bytes out(want.size() + kGuardBytes, kFill);
			std::fill(out.end() - kGuardBytes, out.end(), kGuard);
			status_t status = convert_space(in_space, out_space, in.data(), (int)in.size(),
				g.width, g.rows, out.data());
			ASSERT_EQ(status, B_OK);

			Bytes guard(out.end() - kGuardBytes, out.end());
			EXPECT_EQ(guard, Bytes(kGuardBytes, kGuard)) << "written past the output block";
			out.resize(want.size());
			long at = first_difference(out, want);
			EXPECT_EQ(at, -1) << "first difference at byte " << at << ": got "
				<< (int)out[at < 0 ? 0 : at] << ", want " << (int)want[at < 0 ? 0 : at];
		}
	}
}

// convert_indexed gives `want` and writes nothing past it.
void expect_indexed(const unsigned char (*map)[4], int index_bits, color_space out_space,
	const Bytes& in, const Geometry& g, const Bytes& want)
{
	Bytes out(want.size() + kGuardBytes, kFill);
	std::fill(out.end() - kGuardBytes, out.end(), kGuard);
	ASSERT_EQ(convert_indexed(map, index_bits, out_space, in.data(), (int)in.size(), g.width,
				  g.rows, out.data()),
		B_OK);
	EXPECT_EQ(Bytes(out.end() - kGuardBytes, out.end()), Bytes(kGuardBytes, kGuard))
		<< "written past the output block";
	out.resize(want.size());
	long at = first_difference(out, want);
	EXPECT_EQ(at, -1) << "first difference at byte " << at;
}

// Indices into a file's own colour map convert as their map pixels would,
// expanded to B_RGB32 and converted by the reference, in every geometry.
// A random map, and a grey ramp (which leaves B_GRAY8 indices as they are).
TEST(ConvertIndexed, MatchesTheExpandedMapPixelsThroughTheReference)
{
	Bytes random_map = random_bytes(256 * 4, 77), ramp;
	for (int v = 0; v < 256; v++)
		ramp.insert(ramp.end(), {(uint8_t)v, (uint8_t)v, (uint8_t)v, 0});
	uint32_t seed = 500;
	for (const Bytes* map_bytes : {&random_map, &ramp}) {
		unsigned char map[256][4];
		std::memcpy(map, map_bytes->data(), sizeof map);
		for (color_space out_space : spaces_under_test()) {
			for (const Geometry& g : kGeometries) {
				SCOPED_TRACE(testing::Message()
					<< (map_bytes == &ramp ? "grey ramp" : "random map") << " -> 0x" << std::hex
					<< out_space << std::dec << ", " << g.name << " (width " << g.width << ")");
				Bytes in = make_input(B_CMAP8, g, seed++);
				size_t in_row = in.size() / (size_t)g.rows;
				Bytes expanded;
				for (size_t i = 0; i < in_row * (size_t)g.rows; i++)
					expanded.insert(expanded.end(), map[in[i]], map[in[i]] + 4);
				Bytes want = ref_convert(B_RGB32, out_space, expanded, g.width, g.rows);

				expect_indexed(map, 8, out_space, in, g, want);
			}
		}
	}
}

// 1-bit indices: entries 0 and 1 only, each bit as its map pixel would
// convert, in every geometry (a last byte's unused bits give nothing).
TEST(ConvertIndexed, BitIndicesMatchTheExpandedMapPixels)
{
	Bytes map_bytes = random_bytes(256 * 4, 91);
	unsigned char map[256][4];
	std::memcpy(map, map_bytes.data(), sizeof map);
	uint32_t seed = 900;
	for (color_space out_space : spaces_under_test()) {
		for (const Geometry& g : kGeometries) {
			SCOPED_TRACE(testing::Message() << "-> 0x" << std::hex << out_space << std::dec
				<< ", " << g.name << " (width " << g.width << ")");
			Bytes in = make_input(B_GRAY1, g, seed++);
			size_t in_row = in.size() / (size_t)g.rows;
			size_t pixels = std::min((size_t)g.width, in_row * 8);
			size_t expanded_row = 4 * (size_t)g.width;
			Bytes expanded(expanded_row * g.rows, 0);
			for (int r = 0; r < g.rows; r++)
				for (size_t x = 0; x < pixels; x++) {
					int bit = (in[r * in_row + x / 8] >> (7 - x % 8)) & 1;
					std::memcpy(&expanded[r * expanded_row + 4 * x], map[bit], 4);
				}
			Bytes want = ref_convert(B_RGB32, out_space, expanded, g.width, g.rows);
			// Pixels a short row does not hold are 0, not map pixels.
			if (pixels < (size_t)g.width && ref_has_layout(out_space)) {
				Bytes held = ref_convert(B_RGB32, out_space, expanded, (int)pixels, g.rows);
				size_t out_row = ref_packed_row(out_space, g.width);
				size_t held_row = ref_packed_row(out_space, (int)pixels);
				std::fill(want.begin(), want.end(), 0);
				for (int r = 0; r < g.rows; r++)
					std::copy(held.begin() + r * held_row, held.begin() + (r + 1) * held_row,
						want.begin() + r * out_row);
			}

			expect_indexed(map, 1, out_space, in, g, want);
		}
	}
}

std::string space_name(const testing::TestParamInfo<color_space>& info)
{
	const layout_info* layout = find_layout(info.param);
	if (layout != nullptr)
		return layout->name;
	return "code" + std::to_string((int)info.param);
}

INSTANTIATE_TEST_SUITE_P(AllInputs, PairMatrix, testing::ValuesIn(spaces_under_test()),
	space_name);
INSTANTIATE_TEST_SUITE_P(StoredForms, PairMatrix, testing::ValuesIn(stored_forms()),
	space_name);

}  // namespace
