// Every header field of both formats set to hostile values (0, negative,
// huge, not a number), one small valid image at a time, through Identify
// and Translate to both output types. The statuses are fixed by the table;
// every success must also pass the fuzzer's output checks.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Quillon.h"
#include "checks.h"
#include "test_support.h"

namespace {

struct patch {
	size_t offset;
	uint32 value;
};

uint32 float_bits(float value)
{
	uint32 bits;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct field_case {
	const char* name;
	std::vector<patch> patches;
	status_t identify;
	status_t translate;  // to either output type
};

void PrintTo(const field_case& c, std::ostream* os)
{
	*os << c.name;
}

void apply(Bytes* image, const std::vector<patch>& patches)
{
	for (const patch& p : patches)
		for (int i = 0; i < 4; i++)
			(*image)[p.offset + (size_t)i] = (uint8_t)(p.value >> (24 - 8 * i));
}

// Identify, then Translate to each output type under the default settings,
// each success checked like a fuzz input.
void run_case(const Bytes& image, const field_case& c)
{
	for (uint32 type : {(uint32)B_TRANSLATOR_BITMAP, (uint32)'ras '}) {
		BMemoryIO in(static_cast<const void*>(image.data()), image.size());
		translator_info info;
		EXPECT_EQ(Identify(&in, nullptr, nullptr, &info, type), c.identify)
			<< c.name << " to " << std::hex << type;

		translate_call call;
		call.type = type;
		call.use_extension = false;
		call.setting_space = B_NO_COLOR_SPACE;
		call.setting_rle = false;
		call.image = image.data();
		call.image_size = image.size();
		status_t status;
		const char* broken = check_translate_call(call, &status);
		EXPECT_EQ(broken, nullptr) << c.name << ": " << broken;
		EXPECT_EQ(status, c.translate) << c.name << " to " << std::hex << type;
	}
}

// #pragma mark - Sun Raster

// 4 x 3 pixels of 8-bit grey, plain: rows of 4 bytes, 12 bytes of data.
Bytes raster_image()
{
	Bytes image;
	for (uint32 field : {0x59a66a95u, 4u, 3u, 8u, 12u, 1u, 0u, 0u})
		put_be32(image, field);
	for (int i = 0; i < 12; i++)
		image.push_back((uint8_t)(i * 20));
	return image;
}

enum { MAGIC = 0, WIDTH = 4, HEIGHT = 8, DEPTH = 12, LENGTH = 16, TYPE = 20, MAPTYPE = 24,
	MAPLENGTH = 28 };

const status_t OK = B_OK, REFUSED = B_NO_TRANSLATOR, SHORT = B_IO_ERROR;

const field_case kRasterCases[] = {
	{"magic 0", {{MAGIC, 0}}, REFUSED, REFUSED},
	{"magic all ones", {{MAGIC, 0xFFFFFFFF}}, REFUSED, REFUSED},
	{"magic byte-swapped", {{MAGIC, 0x956aa659}}, REFUSED, REFUSED},
	{"width 0", {{WIDTH, 0}}, REFUSED, REFUSED},
	{"width -1", {{WIDTH, 0xFFFFFFFF}}, REFUSED, REFUSED},
	{"width INT_MIN", {{WIDTH, 0x80000000}}, REFUSED, REFUSED},
	{"width INT_MAX", {{WIDTH, 0x7FFFFFFF}}, REFUSED, REFUSED},
	{"width beyond the data", {{WIDTH, 5}}, OK, SHORT},
	{"height 0", {{HEIGHT, 0}}, REFUSED, REFUSED},
	{"height -1", {{HEIGHT, 0xFFFFFFFF}}, REFUSED, REFUSED},
	{"height INT_MAX", {{HEIGHT, 0x7FFFFFFF}}, REFUSED, REFUSED},
	{"height beyond the data", {{HEIGHT, 1000}}, OK, SHORT},
	{"height below the data", {{HEIGHT, 1}}, OK, OK},
	{"depth 0", {{DEPTH, 0}}, REFUSED, REFUSED},
	{"depth 4", {{DEPTH, 4}}, REFUSED, REFUSED},
	{"depth 16", {{DEPTH, 16}}, REFUSED, REFUSED},
	// 32 bits: the 12 bytes of data are three pixels, not twelve.
	{"depth 32 beyond the data", {{DEPTH, 32}}, OK, SHORT},
	{"depth 32 and width 1", {{DEPTH, 32}, {WIDTH, 1}}, OK, OK},
	{"depth 32, type 3", {{DEPTH, 32}, {WIDTH, 1}, {TYPE, 3}}, OK, OK},
	{"depth 32 encoded", {{DEPTH, 32}, {TYPE, 2}}, OK, OK},
	{"depth 32 with a map", {{DEPTH, 32}, {WIDTH, 1}, {MAPTYPE, 1}, {MAPLENGTH, 3}}, OK, SHORT},
	{"depth all ones", {{DEPTH, 0xFFFFFFFF}}, REFUSED, REFUSED},
	{"depth 1", {{DEPTH, 1}}, OK, OK},
	{"depth 24 beyond the data", {{DEPTH, 24}}, OK, SHORT},
	{"depth 24 and width 1", {{DEPTH, 24}, {WIDTH, 1}}, OK, OK},
	{"length 0", {{LENGTH, 0}}, OK, OK},
	{"length all ones", {{LENGTH, 0xFFFFFFFF}}, OK, OK},
	{"type 0", {{TYPE, 0}}, OK, OK},
	{"type 3", {{TYPE, 3}}, OK, OK},
	{"type 4 (TIFF data)", {{TYPE, 4}}, REFUSED, REFUSED},
	{"type 5 (IFF data)", {{TYPE, 5}}, REFUSED, REFUSED},
	{"type 6", {{TYPE, 6}}, REFUSED, REFUSED},
	{"type 0xffff (experimental)", {{TYPE, 0xFFFF}}, REFUSED, REFUSED},
	{"type all ones", {{TYPE, 0xFFFFFFFF}}, REFUSED, REFUSED},
	// Plain bytes read as encoded data: no token of 0x80, so they decode
	// to themselves.
	{"type 2 on plain data", {{TYPE, 2}}, OK, OK},
	{"maptype 1, maplength 0", {{MAPTYPE, 1}}, OK, OK},
	{"maptype 2 (raw, read past)", {{MAPTYPE, 2}}, OK, OK},
	{"maptype 2 eats the data", {{MAPTYPE, 2}, {MAPLENGTH, 3}}, OK, SHORT},
	{"maptype 2 beyond the file", {{MAPTYPE, 2}, {MAPLENGTH, 13}}, REFUSED, REFUSED},
	{"maptype 3", {{MAPTYPE, 3}}, REFUSED, REFUSED},
	{"maptype all ones", {{MAPTYPE, 0xFFFFFFFF}}, REFUSED, REFUSED},
	{"maplength all ones, no map", {{MAPLENGTH, 0xFFFFFFFF}}, OK, OK},
	{"maplength all ones", {{MAPTYPE, 1}, {MAPLENGTH, 0xFFFFFFFF}}, REFUSED, REFUSED},
	{"maplength beyond the file", {{MAPTYPE, 1}, {MAPLENGTH, 770}}, REFUSED, REFUSED},
	{"maplength 3 eats the data", {{MAPTYPE, 1}, {MAPLENGTH, 3}}, OK, SHORT},
	{"maplength 2 eats nothing", {{MAPTYPE, 1}, {MAPLENGTH, 2}}, OK, OK},
	{"map on a 1-bit image", {{MAPTYPE, 1}, {MAPLENGTH, 3}, {DEPTH, 1}}, OK, OK},
	// Two entries, the first two data bytes in each run: a colour map.
	{"two-colour map on a 1-bit image", {{MAPTYPE, 1}, {MAPLENGTH, 6}, {DEPTH, 1}}, OK, OK},
	{"two-colour map eats the data", {{MAPTYPE, 1}, {MAPLENGTH, 12}, {DEPTH, 1}}, OK, SHORT},
};

class HostileRasterField : public ::testing::TestWithParam<field_case> {};

TEST_P(HostileRasterField, GivesItsStatus)
{
	Bytes image = raster_image();
	apply(&image, GetParam().patches);
	run_case(image, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, HostileRasterField, ::testing::ValuesIn(kRasterCases));

// #pragma mark - Translator bitmap

// 4 x 3 pixels of B_RGB32: bounds (0, 0, 3, 2), rows of 16 bytes.
Bytes bitmap_image()
{
	Bytes image;
	put_be32(image, 0x62697473);
	for (float edge : {0.0f, 0.0f, 3.0f, 2.0f})
		put_be_float(image, edge);
	put_be32(image, 16);
	put_be32(image, 0x0008);
	put_be32(image, 48);
	for (int i = 0; i < 48; i++)
		image.push_back((uint8_t)(i * 5));
	return image;
}

enum { BMAGIC = 0, LEFT = 4, TOP = 8, RIGHT = 12, BOTTOM = 16, ROWBYTES = 20, COLORS = 24,
	DATASIZE = 28 };

const field_case kBitmapCases[] = {
	{"magic 0", {{BMAGIC, 0}}, REFUSED, REFUSED},
	{"magic 'bitz'", {{BMAGIC, 0x6269747a}}, REFUSED, REFUSED},
	{"magic 'BITS'", {{BMAGIC, 0x42495453}}, REFUSED, REFUSED},
	{"left NaN", {{LEFT, float_bits(kNaN)}}, REFUSED, REFUSED},
	{"left +inf", {{LEFT, float_bits(kInf)}}, REFUSED, REFUSED},
	{"left -inf", {{LEFT, float_bits(-kInf)}}, REFUSED, REFUSED},
	{"left -1: wider than its rows", {{LEFT, float_bits(-1.0f)}}, REFUSED, REFUSED},
	{"left huge", {{LEFT, float_bits(1e30f)}}, REFUSED, REFUSED},
	{"left 0.5", {{LEFT, float_bits(0.5f)}}, OK, OK},
	{"left -0", {{LEFT, float_bits(-0.0f)}}, OK, OK},
	{"top NaN", {{TOP, float_bits(kNaN)}}, REFUSED, REFUSED},
	{"top -1: more rows than data", {{TOP, float_bits(-1.0f)}}, REFUSED, REFUSED},
	{"top huge", {{TOP, float_bits(1e30f)}}, REFUSED, REFUSED},
	{"top 2.5: half a row", {{TOP, float_bits(2.5f)}}, REFUSED, REFUSED},
	{"right NaN", {{RIGHT, float_bits(kNaN)}}, REFUSED, REFUSED},
	{"right -1: no pixel", {{RIGHT, float_bits(-1.0f)}}, REFUSED, REFUSED},
	{"right 2^31", {{RIGHT, float_bits(2147483648.0f)}}, REFUSED, REFUSED},
	{"right 0", {{RIGHT, float_bits(0.0f)}}, OK, OK},
	{"right 3.9", {{RIGHT, float_bits(3.9f)}}, OK, OK},
	// A NaN height passes the data-size test (no comparison with NaN is
	// true) and must be refused after it.
	{"bottom NaN", {{BOTTOM, float_bits(kNaN)}}, REFUSED, REFUSED},
	{"bottom +inf", {{BOTTOM, float_bits(kInf)}}, REFUSED, REFUSED},
	{"bottom -inf", {{BOTTOM, float_bits(-kInf)}}, REFUSED, REFUSED},
	{"bottom -1: no row", {{BOTTOM, float_bits(-1.0f)}}, REFUSED, REFUSED},
	{"bottom 1.5", {{BOTTOM, float_bits(1.5f)}}, OK, OK},
	{"bottom subnormal", {{BOTTOM, float_bits(1e-40f)}}, OK, OK},
	{"rowBytes 0", {{ROWBYTES, 0}}, REFUSED, REFUSED},
	{"rowBytes shorter than a row", {{ROWBYTES, 12}}, REFUSED, REFUSED},
	{"rowBytes all ones", {{ROWBYTES, 0xFFFFFFFF}}, REFUSED, REFUSED},
	{"rowBytes beyond dataSize", {{ROWBYTES, 20}}, REFUSED, REFUSED},
	{"rowBytes with room", {{ROWBYTES, 20}, {DATASIZE, 60}}, OK, SHORT},
	{"colors 0", {{COLORS, 0}}, REFUSED, REFUSED},
	{"colors 7: no layout", {{COLORS, 7}}, REFUSED, REFUSED},
	{"colors 0xFFFF", {{COLORS, 0xFFFF}}, REFUSED, REFUSED},
	{"colors 0x10000", {{COLORS, 0x10000}}, REFUSED, REFUSED},
	{"colors negative", {{COLORS, 0x80000000}}, REFUSED, REFUSED},
	{"colors B_GRAY1", {{COLORS, 0x0001}}, OK, OK},
	{"colors B_CMAP8", {{COLORS, 0x0004}}, OK, OK},
	{"colors B_CMYA32", {{COLORS, 0xE002}}, OK, OK},
	{"dataSize 0", {{DATASIZE, 0}}, REFUSED, REFUSED},
	{"dataSize one short", {{DATASIZE, 47}}, REFUSED, REFUSED},
	{"dataSize all ones", {{DATASIZE, 0xFFFFFFFF}}, OK, OK},
};

class HostileBitmapField : public ::testing::TestWithParam<field_case> {};

TEST_P(HostileBitmapField, GivesItsStatus)
{
	Bytes image = bitmap_image();
	apply(&image, GetParam().patches);
	run_case(image, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, HostileBitmapField, ::testing::ValuesIn(kBitmapCases));

// #pragma mark - Requests

// Colour spaces with no layout, asked for by the caller or by the setting:
// bitmap output takes a request as it stands and so refuses it with nothing
// written; Sun Raster output writes anything outside its four spaces at 24
// bits.
TEST(HostileRequest, SpaceWithoutLayout)
{
	Bytes image = raster_image();
	for (int32 space : {-1, 7, 0xFFFF, 0x10000, 0x7FFFFFFF, (int32)0x80000000}) {
		for (bool from_setting : {false, true}) {
			for (uint32 type : {(uint32)B_TRANSLATOR_BITMAP, (uint32)'ras '}) {
				translate_call call;
				call.type = type;
				call.use_extension = !from_setting;
				call.extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, space);
				call.setting_space = from_setting ? space : B_NO_COLOR_SPACE;
				call.setting_rle = false;
				call.image = image.data();
				call.image_size = image.size();
				status_t status;
				const char* broken = check_translate_call(call, &status);
				EXPECT_EQ(broken, nullptr) << broken;
				EXPECT_EQ(status, type == 'ras ' ? B_OK : B_NO_TRANSLATOR)
					<< "space " << space << (from_setting ? " (setting)" : " (request)");
			}
		}
	}
}

}  // namespace
