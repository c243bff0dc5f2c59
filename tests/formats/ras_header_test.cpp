// read_ras_header and write_ras against hand-built headers and streams that
// fail on cue.
#include <gtest/gtest.h>

#include <cstring>

#include <ByteOrder.h>
#include <DataIO.h>
#include <GraphicsDefs.h>

#include "header_bytes.h"
#include "colorspace.h"
#include "ras.h"
#include "test_support.h"

namespace {

struct RasResult {
	status_t status = B_ERROR;
	int width = -7, rowbytes = -7, height = -7;
	color_space space = (color_space)-7;
	bool has_map = false, is_ras = false, is_rle = false;
	off_t position = -1;
};

RasResult read_ras(BPositionIO* in, color_map* map)
{
	RasResult r;
	r.status = read_ras_header(in, &r.width, &r.rowbytes, &r.height, &r.space, map, &r.has_map,
		&r.is_ras, &r.is_rle);
	r.position = in->Position();
	return r;
}

RasResult read_ras(const Bytes& bytes, color_map* map)
{
	BMemoryIO in(static_cast<const void*>(bytes.data()), bytes.size());
	return read_ras(&in, map);
}

const uint32_t kMinus1 = 0xffffffffu;

struct RasCase {
	const char* name;
	RasFields fields;
	status_t status;
	int rowbytes;
	color_space space;
	bool has_map;
	bool is_rle;
	off_t position;  // where the reader leaves the stream
};

RasFields ras(uint32_t width, uint32_t height, uint32_t depth, uint32_t type = 1,
	uint32_t maptype = 0, uint32_t maplength = 0)
{
	RasFields f;
	f.width = width;
	f.height = height;
	f.depth = depth;
	f.type = type;
	f.maptype = maptype;
	f.maplength = maplength;
	return f;
}

const status_t OK = B_OK, NT = B_NO_TRANSLATOR;
const color_space NONE = B_NO_COLOR_SPACE;

void PrintTo(const RasCase& c, std::ostream* os)
{
	*os << c.name;
}

const RasCase kRasCases[] = {
	// Row sizes: 2 x ceil(depth x width / 16).
	{"gray8_odd_width", ras(7, 3, 8), OK, 8, B_GRAY8, false, false, 32},
	{"rgb24_width3", ras(3, 2, 24), OK, 10, B_RGB24, false, false, 32},
	{"rgb24_width5", ras(5, 2, 24), OK, 16, B_RGB24, false, false, 32},
	{"gray1_width17", ras(17, 2, 1), OK, 4, B_GRAY1, false, false, 32},
	{"gray1_width20", ras(20, 2, 1), OK, 4, B_GRAY1, false, false, 32},
	{"gray1_width1", ras(1, 1, 1), OK, 2, B_GRAY1, false, false, 32},
	// Type: only 2 is encoded; 3 orders 24-bit pixels red, green, blue.
	{"type0_old", ras(3, 2, 24, 0), OK, 10, B_RGB24, false, false, 32},
	{"type2_encoded", ras(7, 3, 8, 2), OK, 8, B_GRAY8, false, true, 32},
	{"type3_rgb_order", ras(3, 2, 24, 3), OK, 10, B_RGB24_BIG, false, false, 32},
	{"type3_on_gray8", ras(7, 3, 8, 3), OK, 8, B_GRAY8, false, false, 32},
	{"type3_on_gray1", ras(9, 3, 1, 3), OK, 2, B_GRAY1, false, false, 32},
	// Types 4 (TIFF) and 5 (IFF) hold another format's data; no reader
	// knows the experimental type 0xffff or any other.
	{"type4_tiff", ras(7, 3, 8, 4), NT, 0, NONE, false, false, 32},
	{"type5_iff", ras(7, 3, 24, 5), NT, 0, NONE, false, false, 32},
	{"type_experimental", ras(7, 3, 8, 0xffff), NT, 0, NONE, false, false, 32},
	{"type_other", ras(7, 3, 8, 0x12345), NT, 0, NONE, false, false, 32},
	// Colour maps.
	{"maptype1_full", ras(7, 3, 8, 1, 1, 768), OK, 8, B_CMAP8, true, false, 800},
	// An empty map is no map: the image is grey.
	{"maptype1_empty", ras(7, 3, 8, 1, 1, 0), OK, 8, B_GRAY8, false, false, 32},
	{"maptype1_one_entry", ras(7, 3, 8, 1, 1, 3), OK, 8, B_CMAP8, true, false, 35},
	{"maptype1_770_leaves_2", ras(7, 3, 8, 1, 1, 770), OK, 8, B_CMAP8, true, false, 800},
	{"maptype1_3000", ras(7, 3, 8, 1, 1, 3000), OK, 8, B_CMAP8, true, false, 3032},
	{"maptype1_encoded", ras(7, 3, 8, 2, 1, 768), OK, 8, B_CMAP8, true, true, 800},
	// A raw map is read past whole and not used; no reader knows map
	// type 3 or above.
	{"maptype2_read_past", ras(7, 3, 8, 1, 2, 768), OK, 8, B_GRAY8, false, false, 800},
	{"maptype2_odd_length", ras(7, 3, 8, 1, 2, 770), OK, 8, B_GRAY8, false, false, 802},
	{"maptype3_refused", ras(7, 3, 8, 1, 3, 768), NT, 0, NONE, false, false, 32},
	{"maptype0_ignores_length", ras(7, 3, 8, 1, 0, 768), OK, 8, B_GRAY8, false, false, 32},
	{"map_on_rgb24_read_past", ras(3, 2, 24, 1, 1, 768), OK, 10, B_RGB24, false, false, 800},
	// The filler makes both entries of a 1-bit image's map the same grey.
	{"map_on_gray1_colours", ras(17, 2, 1, 1, 1, 768), OK, 4, B_CMAP8, true, false, 800},
	{"one_entry_on_gray1_unused", ras(17, 2, 1, 1, 1, 3), OK, 4, B_GRAY1, false, false, 35},
	// 32 bits: alpha (or padding) and blue, green, red; red first in type 3.
	{"depth32", ras(3, 2, 32), OK, 12, B_RGBA32, false, false, 32},
	{"depth32_type3", ras(3, 2, 32, 3), OK, 12, B_RGBA32_BIG, false, false, 32},
	{"depth32_encoded", ras(3, 2, 32, 2), OK, 12, B_RGBA32, false, true, 32},
	{"depth32_after_map", ras(2, 2, 32, 1, 1, 768), OK, 8, B_RGBA32, false, false, 800},
	// The largest blocks that fit an int.
	{"block_just_fits", ras(16, 1073741823, 1), OK, 2, B_GRAY1, false, false, 32},
	{"row_just_fits", ras(0x7ffffffe, 1, 8), OK, 0x7ffffffe, B_GRAY8, false, false, 32},
	{"widest_gray1", ras(0x7fffffff, 7, 1), OK, 268435456, B_GRAY1, false, false, 32},
	// Refused once header and map are consumed.
	{"depth0", ras(2, 2, 0), NT, 0, NONE, false, false, 32},
	{"depth4", ras(2, 2, 4), NT, 0, NONE, false, false, 32},
	{"depth16", ras(2, 2, 16), NT, 0, NONE, false, false, 32},
	{"depth_huge", ras(2, 2, kMinus1), NT, 0, NONE, false, false, 32},
	{"width0", ras(0, 3, 8), NT, 0, NONE, false, false, 32},
	{"width_negative", ras(kMinus1, 3, 8), NT, 0, NONE, false, false, 32},
	{"width_min", ras(0x80000000u, 3, 24), NT, 0, NONE, false, false, 32},
	{"height0", ras(7, 0, 8), NT, 0, NONE, false, false, 32},
	{"height_negative", ras(7, (uint32_t)-5, 8), NT, 0, NONE, false, false, 32},
	{"height0_after_map", ras(7, 0, 8, 1, 1, 768), NT, 0, NONE, false, false, 800},
	{"block_one_row_too_many", ras(16, 1073741824, 1), NT, 0, NONE, false, false, 32},
	{"widest_gray1_8_rows", ras(0x7fffffff, 8, 1), NT, 0, NONE, false, false, 32},
	{"row_too_wide_gray8", ras(0x7fffffff, 1, 8), NT, 0, NONE, false, false, 32},
	{"row_too_wide_rgb24", ras(0x40000000, 1, 24), NT, 0, NONE, false, false, 32},
	{"row_overflow_rgb24", ras(0x7fffffff, 0x7fffffff, 24), NT, 0, NONE, false, false, 32},
};

class RasHeaderCase : public ::testing::TestWithParam<RasCase> {};

TEST_P(RasHeaderCase, ReportsOrRefuses)
{
	const RasCase& c = GetParam();
	// Enough bytes after the header for any map the case declares.
	Bytes stream = concat(ras_header(c.fields), filler(4000));
	color_map map;
	RasResult r = read_ras(stream, &map);
	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.position, c.position);
	EXPECT_TRUE(r.is_ras);
	if (c.status != B_OK)
		return;
	EXPECT_EQ(r.width, (int)c.fields.width);
	EXPECT_EQ(r.height, (int)c.fields.height);
	EXPECT_EQ(r.rowbytes, c.rowbytes);
	EXPECT_EQ(r.space, c.space);
	EXPECT_EQ(r.has_map, c.has_map);
	EXPECT_EQ(r.is_rle, c.is_rle);
}

INSTANTIATE_TEST_SUITE_P(Table, RasHeaderCase, ::testing::ValuesIn(kRasCases),
	[](const ::testing::TestParamInfo<RasCase>& info) { return std::string(info.param.name); });

TEST(RasHeader, WrongMagicConsumesOnlyTheMagic)
{
	for (uint32_t magic : {0x59a66a94u, 0x956aa659u, 0u, 0x62697473u}) {
		RasFields f;
		f.magic = magic;
		RasResult r = read_ras(ras_header(f), nullptr);
		EXPECT_EQ(r.status, B_NO_TRANSLATOR) << std::hex << magic;
		EXPECT_EQ(r.position, 4);
		EXPECT_FALSE(r.is_ras);
	}
}

TEST(RasHeader, EncodingFlagIsClearedWhenNotType2)
{
	// The flag is an output, not an accumulator: a stale true is replaced.
	RasResult r;
	r.is_rle = true;
	Bytes stream = ras_header(ras(7, 3, 8, 1));
	BMemoryIO in(static_cast<const void*>(stream.data()), stream.size());
	ASSERT_EQ(read_ras_header(&in, &r.width, &r.rowbytes, &r.height, &r.space, nullptr,
				  &r.has_map, &r.is_ras, &r.is_rle),
		B_OK);
	EXPECT_FALSE(r.is_rle);
}

// A header with a full map and some pixel data: every cut inside the
// header or the map is refused.
TEST(RasHeader, TruncationAnywhereInHeaderOrMapIsRefused)
{
	Bytes stream = concat(concat(ras_header(ras(7, 3, 8, 1, 1, 768)), filler(768)), filler(24));
	ASSERT_EQ(read_ras(stream, nullptr).status, B_OK);
	for (size_t cut = 0; cut < 800; cut++) {
		Bytes prefix(stream.begin(), stream.begin() + cut);
		color_map map;
		EXPECT_EQ(read_ras(prefix, &map).status, B_NO_TRANSLATOR) << "cut at " << cut;
	}
	// The pixel data is not the header's business.
	EXPECT_EQ(read_ras(Bytes(stream.begin(), stream.begin() + 800), nullptr).status, B_OK);
}

TEST(RasHeader, FailingReadAtAnyFieldOrMapRunIsRefused)
{
	Bytes stream = concat(ras_header(ras(7, 3, 8, 1, 1, 768)), filler(768 + 24));
	// Read 1 is the magic, 2 the seven fields, 3 to 5 the map's runs.
	for (int n : {1, 2, 3, 4, 5}) {
		for (status_t status : {(status_t)B_OK, (status_t)B_IO_ERROR, (status_t)B_ERROR}) {
			FaultyIO in(stream);
			in.FailRead(n, 0, status);  // B_OK: a short count of 0
			color_map map;
			EXPECT_EQ(read_ras(&in, &map).status, B_NO_TRANSLATOR)
				<< "read " << n << " status " << status;
		}
		// Cut short by a byte: asked again for the rest, as a pipe would
		// be, and read whole.
		FaultyIO in(stream);
		in.FailRead(n, n == 1 ? 3 : n == 2 ? 27 : 255);
		color_map map;
		EXPECT_EQ(read_ras(&in, &map).status, B_OK) << "read " << n << " short";
		EXPECT_EQ(in.Position(), 32 + 768) << "read " << n << " short";
	}
	// The stream ending inside a field, or inside the map.
	for (size_t cut : {(size_t)14, (size_t)32 + 300}) {
		FaultyIO in(Bytes(stream.begin(), stream.begin() + (ptrdiff_t)cut));
		color_map map;
		EXPECT_EQ(read_ras(&in, &map).status, B_NO_TRANSLATOR) << "cut at " << cut;
	}
}

// #pragma mark - The colour map

class RasColorMap : public ::testing::Test {
protected:
	void SetUp() override { std::memset(&fMap, 0x77, sizeof fMap); }

	// A map of maplength bytes whose run `c` holds value(i, c) at index i.
	static uint8_t value(size_t i, int c) { return (uint8_t)(i * 7 + c * 50 + 3); }
	static Bytes map_bytes(uint32_t maplength)
	{
		Bytes out;
		size_t n = maplength / 3;
		for (int c = 0; c < 3; c++)
			for (size_t i = 0; i < n; i++)
				out.push_back(value(i, c));
		out.resize(maplength, 0xee);  // the 1 or 2 leftover bytes
		return out;
	}
	RasResult read_with_map(RasFields f)
	{
		Bytes stream = concat(concat(ras_header(f), map_bytes(f.maplength)), filler(64));
		return read_ras(stream, &fMap);
	}
	void expect_entry(size_t i, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
	{
		const rgb_color& e = fMap.color_list[i];
		EXPECT_EQ(e.red, r) << "entry " << i;
		EXPECT_EQ(e.green, g) << "entry " << i;
		EXPECT_EQ(e.blue, b) << "entry " << i;
		EXPECT_EQ(e.alpha, a) << "entry " << i;
	}

	color_map fMap;
};

TEST_F(RasColorMap, FullMapFillsEveryEntryFromTheThreeRuns)
{
	RasResult r = read_with_map(ras(7, 3, 8, 1, 1, 768));
	ASSERT_EQ(r.status, B_OK);
	EXPECT_TRUE(r.has_map);
	for (size_t i = 0; i < 256; i++)
		expect_entry(i, value(i, 0), value(i, 1), value(i, 2), 255);
	// The rest of the record is the caller's.
	EXPECT_EQ(fMap.id, 0x77777777);
	EXPECT_EQ(fMap.index_map[12345], 0x77);
}

TEST_F(RasColorMap, ShortMapLeavesUndefinedEntriesOpaqueBlack)
{
	RasResult r = read_with_map(ras(7, 3, 8, 1, 1, 31));  // 10 entries and 1 byte over
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(r.position, 32 + 30);
	for (size_t i = 0; i < 10; i++)
		expect_entry(i, value(i, 0), value(i, 1), value(i, 2), 255);
	for (size_t i = 10; i < 256; i++)
		expect_entry(i, 0, 0, 0, 255);
}

TEST_F(RasColorMap, EmptyMapIsAllBlack)
{
	ASSERT_EQ(read_with_map(ras(7, 3, 8, 1, 1, 0)).status, B_OK);
	for (size_t i = 0; i < 256; i++)
		expect_entry(i, 0, 0, 0, 255);
}

TEST_F(RasColorMap, LongMapKeepsFirst256OfEachRun)
{
	RasResult r = read_with_map(ras(7, 3, 8, 1, 1, 3000));
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(r.position, 3032);
	for (size_t i = 0; i < 256; i++)
		expect_entry(i, value(i, 0), value(i, 1), value(i, 2), 255);
}

TEST_F(RasColorMap, MapOfA24Or32BitImageIsNotUsed)
{
	for (uint32_t depth : {24u, 32u}) {
		SetUp();
		RasResult r = read_with_map(ras(7, 3, depth, 1, 1, 768));
		ASSERT_EQ(r.status, B_OK);
		EXPECT_FALSE(r.has_map);
		EXPECT_EQ(r.position, 800);
		expect_entry(0, 0x77, 0x77, 0x77, 0x77);
		expect_entry(255, 0x77, 0x77, 0x77, 0x77);
	}
}

TEST_F(RasColorMap, RawMapIsReadPastAndNotUsed)
{
	RasResult r = read_with_map(ras(7, 3, 8, 1, 2, 768));
	ASSERT_EQ(r.status, B_OK);
	EXPECT_FALSE(r.has_map);
	EXPECT_EQ(r.space, B_GRAY8);
	EXPECT_EQ(r.position, 800);
	expect_entry(0, 0x77, 0x77, 0x77, 0x77);
}

// #pragma mark - Stored forms

// What read_ras_image says of the rows, beside the reported space.
struct FormCase {
	const char* name;
	RasFields fields;
	Bytes map;
	color_space space, stored, padded;
	bool has_map;
};

void PrintTo(const FormCase& c, std::ostream* os)
{
	*os << c.name;
}

// A maptype 1 map of the given entries, as three runs.
Bytes map_of(std::initializer_list<rgb_color> entries)
{
	Bytes out;
	for (uint8_t rgb_color::*channel : {&rgb_color::red, &rgb_color::green, &rgb_color::blue})
		for (const rgb_color& c : entries)
			out.push_back(c.*channel);
	return out;
}

RasFields mapped(uint32_t depth, size_t map_bytes, uint32_t type = 1)
{
	return ras(17, 2, depth, type, 1, (uint32_t)map_bytes);
}

const rgb_color kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255}, kRed{200, 0, 0, 255},
	kGrey{128, 128, 128, 255};

const FormCase kFormCases[] = {
	{"gray1", ras(17, 2, 1), {}, B_GRAY1, B_GRAY1, NONE, false},
	// A set bit is black; a map that says so changes nothing, one that
	// says the opposite inverts, and any other pair is a colour map.
	{"gray1_white_black", mapped(1, 6), map_of({kWhite, kBlack}), B_GRAY1, B_GRAY1, NONE, false},
	{"gray1_black_white", mapped(1, 6), map_of({kBlack, kWhite}), B_GRAY1, kStoredGray1White,
		NONE, false},
	{"gray1_red_grey", mapped(1, 6), map_of({kRed, kGrey}), B_CMAP8, B_GRAY1, NONE, true},
	{"gray1_three_entries", mapped(1, 9), map_of({kBlack, kWhite, kRed}), B_GRAY1,
		kStoredGray1White, NONE, false},
	{"gray1_near_white", mapped(1, 6), map_of({{255, 255, 254, 255}, kBlack}), B_CMAP8,
		B_GRAY1, NONE, true},
	{"gray8_mapped", mapped(8, 6), map_of({kWhite, kBlack}), B_CMAP8, B_CMAP8, NONE, true},
	{"rgb24_type3", ras(17, 2, 24, 3), {}, B_RGB24_BIG, B_RGB24_BIG, NONE, false},
	{"rgba32", ras(17, 2, 32), {}, B_RGBA32, kStoredABGR32, kStoredXBGR32, false},
	{"rgba32_old_type", ras(17, 2, 32, 0), {}, B_RGBA32, kStoredABGR32, kStoredXBGR32, false},
	{"rgba32_encoded", ras(17, 2, 32, 2), {}, B_RGBA32, kStoredABGR32, kStoredXBGR32, false},
	{"rgba32_type3", ras(17, 2, 32, 3), {}, B_RGBA32_BIG, B_RGBA32_BIG, B_RGB32_BIG, false},
};

class RasStoredForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(RasStoredForm, NamesTheLayoutOfTheRows)
{
	const FormCase& c = GetParam();
	Bytes stream = concat(concat(ras_header(c.fields), c.map), filler(256));
	// With the caller's map and without one, the answer is the same.
	for (bool with_map : {true, false}) {
		SCOPED_TRACE(with_map ? "with a map record" : "without");
		BMemoryIO in(static_cast<const void*>(stream.data()), stream.size());
		color_map map;
		ras_image image;
		bool is_ras = false;
		ASSERT_EQ(read_ras_image(&in, &image, with_map ? &map : nullptr, &is_ras), B_OK);
		EXPECT_EQ(image.space, c.space);
		EXPECT_EQ(image.stored, c.stored);
		EXPECT_EQ(image.padded, c.padded);
		EXPECT_EQ(image.has_map, c.has_map);
		EXPECT_EQ(in.Position(), (off_t)(32 + c.map.size()));
	}
}

INSTANTIATE_TEST_SUITE_P(Table, RasStoredForm, ::testing::ValuesIn(kFormCases),
	[](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// A maplength of four billion in a small file: the bytes that do not fit
// the record are skipped in blocks, not a read each, and the missing ones
// are still noticed.
TEST(RasHeader, HugeMapLengthIsBoundedByTheStream)
{
	for (uint32_t depth : {8u, 1u}) {
		FaultyIO in(concat(ras_header(ras(7, 3, depth, 1, 1, kMinus1)), filler(1 << 20)));
		color_map map;
		EXPECT_EQ(read_ras(&in, &map).status, B_NO_TRANSLATOR);
		EXPECT_LT(in.reads(), 2000) << "depth " << depth;
	}
}

// A map that is not kept, on a stream that can seek, is sought past: the
// last byte of each of its three runs is asked for and the stream moved
// beyond it, where 4 KiB reads would be hundreds of calls (and, on a file,
// seconds for gigabytes). A stream that cannot seek has it read in blocks.
TEST(RasHeader, DiscardedMapIsSoughtPast)
{
	struct NoSeek : FaultyIO {
		using FaultyIO::FaultyIO;
		ssize_t ReadAt(off_t, void*, size_t) override { return B_NOT_ALLOWED; }
	};
	const uint32_t kMap = 3u << 20;
	Bytes stream = concat(concat(ras_header(ras(3, 2, 24, 1, 1, kMap)), filler(kMap)),
		filler(20));
	FaultyIO seekable(stream);
	RasResult r = read_ras(&seekable, nullptr);
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(r.position, 32 + (off_t)kMap);
	EXPECT_EQ(seekable.reads(), 2 + 3);  // the magic, the fields, a byte of each run
	NoSeek sequential(stream);
	r = read_ras(&sequential, nullptr);
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(r.position, 32 + (off_t)kMap);
	// A map one byte short is refused either way.
	stream.resize(32 + kMap - 1);
	FaultyIO short_seekable(stream);
	EXPECT_EQ(read_ras(&short_seekable, nullptr).status, B_NO_TRANSLATOR);
	NoSeek short_sequential(stream);
	EXPECT_EQ(read_ras(&short_sequential, nullptr).status, B_NO_TRANSLATOR);
}

// #pragma mark - write_ras

rasterfile be_header(uint32_t type, uint32_t maptype)
{
	rasterfile h;
	h.magic = B_HOST_TO_BENDIAN_INT32(0x59a66a95u);
	h.width = (int32)B_HOST_TO_BENDIAN_INT32(40u);
	h.height = (int32)B_HOST_TO_BENDIAN_INT32(25u);
	h.depth = B_HOST_TO_BENDIAN_INT32(maptype == 1 ? 8u : 24u);
	h.length = B_HOST_TO_BENDIAN_INT32(0xdeadbeefu);  // overwritten
	h.type = B_HOST_TO_BENDIAN_INT32(type);
	h.maptype = B_HOST_TO_BENDIAN_INT32(maptype);
	h.maplength = B_HOST_TO_BENDIAN_INT32(maptype == 1 ? 768u : 0u);
	return h;
}

Bytes pixel_data(size_t n)
{
	Bytes data(n);
	for (size_t i = 0; i < n; i++)
		data[i] = (uint8_t)(i * 13 + 1);
	return data;
}

// What a stream that takes everything holds afterwards.
Bytes expected_ras(uint32_t type, uint32_t maptype, const Bytes& data)
{
	RasFields f;
	f.width = 40;
	f.height = 25;
	f.depth = maptype == 1 ? 8 : 24;
	f.type = type;
	f.maptype = maptype;
	f.maplength = maptype == 1 ? 768 : 0;
	f.length = type != 0 ? (uint32_t)data.size() : 0;
	Bytes out = ras_header(f);
	if (maptype == 1) {
		const color_map* palette = system_colors();
		for (int c = 0; c < 3; c++)
			for (const rgb_color& e : palette->color_list)
				out.push_back(c == 0 ? e.red : c == 1 ? e.green : e.blue);
	}
	return concat(out, data);
}

TEST(WriteRas, WritesHeaderMapAndDataWithLength)
{
	const Bytes data = pixel_data(1000);
	struct {
		uint32_t type, maptype;
		size_t total;
		uint32_t length;
	} cases[] = {
		{1, 0, 32 + 1000, 1000},
		{0, 0, 32 + 1000, 0},  // old style carries no length
		{2, 0, 32 + 1000, 1000},
		{1, 1, 32 + 768 + 1000, 1000},
	};
	for (const auto& c : cases) {
		BMallocIO out;
		rasterfile header = be_header(c.type, c.maptype);
		Bytes copy = data;
		ASSERT_EQ(write_ras(&out, &header, copy.data(), (int)copy.size()), B_OK);
		Bytes written = contents_of(out);
		ASSERT_EQ(written.size(), c.total);
		EXPECT_EQ(get_be32(&written[16]), c.length);
		EXPECT_EQ(B_BENDIAN_TO_HOST_INT32(header.length), c.length);
		EXPECT_EQ(written, expected_ras(c.type, c.maptype, data))
			<< "type " << c.type << " maptype " << c.maptype;
		EXPECT_EQ(out.Position(), (off_t)c.total);
	}
}

TEST(WriteRas, MapIsTheSystemPaletteInThreeRuns)
{
	BMallocIO out;
	rasterfile header = be_header(1, 1);
	Bytes data = pixel_data(10);
	ASSERT_EQ(write_ras(&out, &header, data.data(), 10), B_OK);
	Bytes written = contents_of(out);
	ASSERT_EQ(written.size(), 32u + 768 + 10);
	const color_map* palette = system_colors();
	for (int i = 0; i < 256; i++) {
		EXPECT_EQ(written[32 + i], palette->color_list[i].red) << i;
		EXPECT_EQ(written[288 + i], palette->color_list[i].green) << i;
		EXPECT_EQ(written[544 + i], palette->color_list[i].blue) << i;
	}
}

struct WriteFault {
	const char* name;
	uint32_t maptype;
	int call;              // which write fails; 1 is the header
	ssize_t short_count;   // bytes stored by it, when status is B_OK
	status_t status;       // a status to return instead
	status_t result;
	size_t written;        // bytes on the stream afterwards
};

void PrintTo(const WriteFault& c, std::ostream* os)
{
	*os << c.name;
}

// The short ones (a count above 0) are continued and end well.
const WriteFault kRasWriteFaults[] = {
	{"header_short", 0, 1, 10, B_OK, B_IO_ERROR, 10},
	{"header_zero", 0, 1, 0, B_OK, B_IO_ERROR, 0},
	{"header_status", 0, 1, 0, B_PERMISSION_DENIED, B_PERMISSION_DENIED, 0},
	{"data_short", 0, 2, 999, B_OK, B_IO_ERROR, 32 + 999},
	{"data_zero", 0, 2, 0, B_OK, B_IO_ERROR, 32},
	{"data_status", 0, 2, 0, B_ERROR, B_ERROR, 32},
	{"mapped_header_short", 1, 1, 31, B_OK, B_IO_ERROR, 31},
	{"map_zero", 1, 2, 0, B_OK, B_IO_ERROR, 32},
	{"map_status", 1, 2, 0, B_IO_ERROR, B_IO_ERROR, 32},
	{"map_other_status", 1, 2, 0, B_NOT_ALLOWED, B_NOT_ALLOWED, 32},
	{"map_cut_in_green", 1, 2, 383, B_OK, B_IO_ERROR, 32 + 383},
	{"map_cut_before_green", 1, 2, 256, B_OK, B_IO_ERROR, 32 + 256},
	{"map_cut_before_its_last_byte", 1, 2, 767, B_OK, B_IO_ERROR, 32 + 767},
	{"mapped_data_short", 1, 3, 500, B_OK, B_IO_ERROR, 800 + 500},
	{"mapped_data_status", 1, 3, 0, B_NO_MEMORY, B_NO_MEMORY, 800},
};

class WriteRasFault : public ::testing::TestWithParam<WriteFault> {};

TEST_P(WriteRasFault, StopsAtTheFailingWrite)
{
	const WriteFault& c = GetParam();
	const Bytes data = pixel_data(1000);
	FaultyIO out;
	out.FailWrite(c.call, c.short_count, c.status);
	rasterfile header = be_header(1, c.maptype);
	Bytes copy = data;
	Bytes full = expected_ras(1, c.maptype, data);
	if (c.status == B_OK && c.short_count > 0) {
		// A write that stores part is continued with the rest, once.
		EXPECT_EQ(write_ras(&out, &header, copy.data(), (int)copy.size()), B_OK);
		EXPECT_EQ(out.writes(), (c.maptype == 1 ? 3 : 2) + 1);
		EXPECT_EQ(out.contents(), full);
		return;
	}
	EXPECT_EQ(write_ras(&out, &header, copy.data(), (int)copy.size()), c.result);
	EXPECT_EQ(out.writes(), c.call) << "nothing is written after a failure";
	EXPECT_EQ(out.contents(), Bytes(full.begin(), full.begin() + c.written));
}

INSTANTIATE_TEST_SUITE_P(Table, WriteRasFault, ::testing::ValuesIn(kRasWriteFaults),
	[](const ::testing::TestParamInfo<WriteFault>& info) { return std::string(info.param.name); });

TEST(WriteRas, RefusesANegativeSize)
{
	BMallocIO out;
	rasterfile header = be_header(1, 0);
	unsigned char byte = 0;
	EXPECT_EQ(write_ras(&out, &header, &byte, -1), B_BAD_VALUE);
	EXPECT_EQ(out.BufferLength(), 0u);
}

}  // namespace
