// read_bits_header and write_bitmap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <ByteOrder.h>
#include <DataIO.h>
#include <GraphicsDefs.h>
#include <TranslatorFormats.h>

#include "bits.h"
#include "colorspace.h"
#include "header_bytes.h"
#include "test_support.h"

namespace {

// Feeds read_bits_header with headers built field by field in memory, and write_bitmap with
// streams that can be told to fail at a chosen call. Both read_bits overloads gather the status,
// the four outputs and the stream position into one BitsResult. Its fields start at values that no
// accepted header gives, so a test can tell whether the reader stored anything. The table checks
// single headers, the tests after it sweep colour codes, cuts and faults, and the writer's tests
// compare the bytes that reached the stream.
struct BitsResult {
	status_t status = B_ERROR;
	int width = -7, rowbytes = -7, height = -7;
	color_space space = (color_space)-7;
	off_t position = -1;
};

BitsResult read_bits(BPositionIO* in)
{
	BitsResult r;
	r.status = read_bits_header(in, &r.width, &r.rowbytes, &r.height, &r.space);
	r.position = in->Position();
	return r;
}

// Wraps the bytes without pixel data being needed; tests that inject faults pass their own stream
// to the other overload.
BitsResult read_bits(const Bytes& bytes)
{
	BMemoryIO in(static_cast<const void*>(bytes.data()), bytes.size());
	return read_bits(&in);
}

// Leaves the magic at its BitsFields default, so a refusal in the table comes from the fields
// given here.
BitsFields bits(float left, float top, float right, float bottom, uint32_t rowBytes,
	uint32_t colors, uint32_t dataSize)
{
	BitsFields f;
	f.left = left;
	f.top = top;
	f.right = right;
	f.bottom = bottom;
	f.rowBytes = rowBytes;
	f.colors = colors;
	f.dataSize = dataSize;
	return f;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The last three numbers are compared only when status is B_OK; refused cases carry zeros there as
// filler.
struct BitsCase {
	const char* name;
	BitsFields fields;
	status_t status;
	int width, rowbytes, height;
};

const status_t OK = B_OK, NT = B_NO_TRANSLATOR;

// GoogleTest finds this by argument type and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const BitsCase& c, std::ostream* os)
{
	*os << c.name;
}

// Bounds are inclusive, so a side is right - left + 1 with the fraction cut: 9.5 gives 10.5, hence
// 10 pixels. The data size is tested before that cut: 12 bytes by 5.99 rows is 71.88, so 71 is
// refused and 72 passes. At the int limit, 65536 by 32767 is 2147418112 and fits, while one more
// row makes 2^31.
const BitsCase kBitsCases[] = {
	{"vga_rgb32", bits(0, 0, 639, 479, 2560, B_RGB32, 1228800), OK, 640, 2560, 480},
	{"data_one_short", bits(0, 0, 639, 479, 2560, B_RGB32, 1228799), NT, 0, 0, 0},
	{"data_one_over", bits(0, 0, 639, 479, 2560, B_RGB32, 1228801), OK, 640, 2560, 480},
	// The size test uses 5.99 rows, the image has 5.
	{"fractional_bounds_71", bits(0, 0, 9.5f, 4.99f, 12, B_GRAY8, 71), NT, 0, 0, 0},
	{"fractional_bounds_72", bits(0, 0, 9.5f, 4.99f, 12, B_GRAY8, 72), OK, 10, 12, 5},
	{"offset_bounds", bits(10, 20, 19, 29, 40, B_RGB32, 400), OK, 10, 40, 10},
	{"negative_origin", bits(-5, -3, 4, 6, 10, B_CMAP8, 100), OK, 10, 10, 10},
	{"one_pixel", bits(0, 0, 0, 0, 1, B_GRAY1, 1), OK, 1, 1, 1},
	{"highest_code_no_layout", bits(0, 0, 3, 2, 16, 0xffff, 48), NT, 0, 0, 0},
	{"code_0x10000", bits(0, 0, 3, 2, 16, 0x10000, 48), NT, 0, 0, 0},
	{"code_all_ones", bits(0, 0, 3, 2, 16, 0xffffffff, 48), NT, 0, 0, 0},
	{"no_color_space", bits(0, 0, 3, 2, 16, B_NO_COLOR_SPACE, 48), NT, 0, 0, 0},
	{"code_outside_catalogue", bits(0, 0, 3, 2, 16, 7, 48), NT, 0, 0, 0},
	// Bounds that give no whole pixel, or are not numbers.
	{"width_zero", bits(0, 0, -1, 2, 16, B_RGB32, 48), NT, 0, 0, 0},
	{"width_half", bits(0, 0, -0.5f, 2, 16, B_RGB32, 48), NT, 0, 0, 0},
	{"height_negative", bits(0, 0, 3, -10, 16, B_RGB32, 48), NT, 0, 0, 0},
	{"left_nan", bits(kNaN, 0, 3, 2, 16, B_RGB32, 48), NT, 0, 0, 0},
	{"top_nan", bits(0, kNaN, 3, 2, 16, B_RGB32, 48), NT, 0, 0, 0},
	{"right_nan", bits(0, 0, kNaN, 2, 16, B_RGB32, 48), NT, 0, 0, 0},
	{"bottom_nan", bits(0, 0, 3, kNaN, 16, B_RGB32, 48), NT, 0, 0, 0},
	{"right_infinite", bits(0, 0, kInf, 2, 16, B_RGB32, 48), NT, 0, 0, 0},
	{"both_infinite", bits(kInf, 0, kInf, 2, 16, B_RGB32, 48), NT, 0, 0, 0},
	{"width_beyond_int", bits(0, 0, 3e9f, 0, 0xffffffff, B_GRAY1, 0xffffffff), NT, 0, 0, 0},
	{"width_2pow31_plus1", bits(0, 0, 2147483648.0f, 0, 0x10000001, B_GRAY1, 0x10000001), NT,
		0, 0, 0},
	// Rows must hold their pixels.
	{"rgb32_row_short", bits(0, 0, 9, 0, 39, B_RGB32, 100), NT, 0, 0, 0},
	{"rgb32_row_exact", bits(0, 0, 9, 0, 40, B_RGB32, 100), OK, 10, 40, 1},
	{"rgb24_row_short", bits(0, 0, 4, 0, 14, B_RGB24, 100), NT, 0, 0, 0},
	{"rgb24_row_unpadded", bits(0, 0, 4, 0, 15, B_RGB24, 100), OK, 5, 15, 1},
	{"gray1_row_short", bits(0, 0, 16, 0, 2, B_GRAY1, 100), NT, 0, 0, 0},
	{"gray1_row_exact", bits(0, 0, 16, 0, 3, B_GRAY1, 100), OK, 17, 3, 1},
	{"rowbytes_zero", bits(0, 0, 3, 2, 0, B_RGB32, 0), NT, 0, 0, 0},
	// Blocks that do not fit an int.
	{"block_fits", bits(0, 0, 16383, 32766, 65536, B_RGB32, 2147418112u), OK, 16384, 65536,
		32767},
	{"block_2pow31", bits(0, 0, 16383, 32767, 65536, B_RGB32, 0x80000000u), NT, 0, 0, 0},
	{"rowbytes_beyond_int", bits(0, 0, 0, 0, 0x80000000u, B_GRAY8, 0x80000000u), NT, 0, 0, 0},
	{"block_beyond_int", bits(0, 0, 0, 1e9f, 3, B_GRAY8, 0xffffffff), NT, 0, 0, 0},
};

class BitsHeaderCase : public ::testing::TestWithParam<BitsCase> {};

TEST_P(BitsHeaderCase, ReportsOrRefuses)
{
	const BitsCase& c = GetParam();
	// The filler gives the reader something to run into: position 32 then shows that it stopped at
	// the end of the header, on refusal as well as on success.
	BitsResult r = read_bits(concat(bits_header(c.fields), filler(64)));
	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.position, 32);
	if (c.status != B_OK) {
		// Nothing is stored on a refusal.
		EXPECT_EQ(r.width, -7);
		EXPECT_EQ(r.rowbytes, -7);
		EXPECT_EQ(r.height, -7);
		EXPECT_EQ(r.space, (color_space)-7);
		return;
	}
	EXPECT_EQ(r.width, c.width);
	EXPECT_EQ(r.rowbytes, c.rowbytes);
	EXPECT_EQ(r.height, c.height);
	EXPECT_EQ((uint32_t)r.space, c.fields.colors);
}

// The case name becomes part of the test name, so names in the table must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BitsHeaderCase, ::testing::ValuesIn(kBitsCases),
	[](const ::testing::TestParamInfo<BitsCase>& info) { return std::string(info.param.name); });

// Every layout of the catalogue is accepted with rows of exactly the packed
// size, and refused with one byte less.
TEST(BitsHeader, EveryCatalogueLayoutWithPackedRows)
{
	// 13 is not a multiple of 8, so a 1-bit row takes 2 bytes with bits to spare, and one byte
	// less holds only 8 pixels.
	const int width = 13;
	int accepted = 0;
	for (uint32_t code = 0; code < 0x10000; code++) {
		color_space space = (color_space)code;
		int packed = packed_rowbytes(space, width);
		BitsFields f = bits(0, 0, width - 1, 1, (uint32_t)packed, code, (uint32_t)packed * 2);
		BitsResult r = read_bits(bits_header(f));
		EXPECT_EQ(r.status == B_OK, has_layout(space)) << std::hex << code;
		if (r.status != B_OK)
			continue;
		accepted++;
		// dataSize stays as it was and is now more than enough, so only the short row can cause
		// the refusal. For B_RGB24 the row goes from 39 to 38 bytes, and two rows need 76 of the
		// 78 declared.
		f.rowBytes = (uint32_t)packed - 1;
		EXPECT_EQ(read_bits(bits_header(f)).status, B_NO_TRANSLATOR) << std::hex << code;
	}
	// The loop only shows that the reader agrees with has_layout; the fixed count also catches a
	// layout added to or lost from both.
	EXPECT_EQ(accepted, 19);
}

TEST(BitsHeader, WrongMagicAfterBiReadsWholeHeader)
{
	BitsFields f;
	// The first two bytes are right and only the last is wrong, so the mismatch shows once the
	// rest of the header is in.
	f.magic = 0x62690000 | ('t' << 8) | 'x';
	BitsResult r = read_bits(bits_header(f));
	EXPECT_EQ(r.status, B_NO_TRANSLATOR);
	EXPECT_EQ(r.position, 32);
}

TEST(BitsHeader, WrongFirstTwoBytesReadOnlyThem)
{
	// 0x62417473 has the right first byte and a wrong second one, so both must be looked at before
	// the reader goes on.
	for (uint32_t magic : {0x42495453u /* BITS */, 0x62417473u, 0x59a66a95u, 0u}) {
		BitsFields f;
		f.magic = magic;
		BitsResult r = read_bits(bits_header(f));
		EXPECT_EQ(r.status, B_NO_TRANSLATOR) << std::hex << magic;
		EXPECT_EQ(r.position, 2) << std::hex << magic;
	}
}

TEST(BitsHeader, TruncationAnywhereIsRefused)
{
	// The uncut header must pass first, or the refusals below could have another cause.
	Bytes header = bits_header(BitsFields());
	ASSERT_EQ(read_bits(header).status, B_OK);
	for (size_t cut = 0; cut < 32; cut++)
		EXPECT_EQ(read_bits(Bytes(header.begin(), header.begin() + cut)).status,
			B_NO_TRANSLATOR)
			<< "cut at " << cut;
}

TEST(BitsHeader, FailingReadsAreRefused)
{
	Bytes stream = concat(bits_header(BitsFields()), filler(48));
	// The header comes in two reads, 2 bytes and then 30, so these two call numbers reach both.
	for (int n : {1, 2}) {
		for (status_t status : {(status_t)B_OK, (status_t)B_IO_ERROR}) {
			FaultyIO in(stream);
			in.FailRead(n, 0, status);
			EXPECT_EQ(read_bits(&in).status, B_NO_TRANSLATOR) << "read " << n;
		}
		// A read that delivers part is asked again for the rest.
		FaultyIO in(stream);
		// One byte short in either read: 1 of 2, or 29 of 30.
		in.FailRead(n, n == 1 ? 1 : 29);
		EXPECT_EQ(read_bits(&in).status, B_OK) << "read " << n << " short";
	}
	// 1 ends the stream inside the first read, 20 and 31 inside the second.
	for (size_t cut : {(size_t)1, (size_t)20, (size_t)31}) {
		FaultyIO in(Bytes(stream.begin(), stream.begin() + (ptrdiff_t)cut));
		EXPECT_EQ(read_bits(&in).status, B_NO_TRANSLATOR) << "cut at " << cut;
	}
}

// #pragma mark - write_bitmap

TranslatorBitmap be_bitmap(int width, int height, uint32 rowBytes)
{
	TranslatorBitmap h;
	// Fields are stored big-endian here because write_bitmap sends the header out as it stands.
	h.magic = B_HOST_TO_BENDIAN_INT32((uint32)B_TRANSLATOR_BITMAP);
	h.bounds.left = B_HOST_TO_BENDIAN_FLOAT(0.0f);
	h.bounds.top = B_HOST_TO_BENDIAN_FLOAT(0.0f);
	h.bounds.right = B_HOST_TO_BENDIAN_FLOAT((float)(width - 1));
	h.bounds.bottom = B_HOST_TO_BENDIAN_FLOAT((float)(height - 1));
	h.rowBytes = B_HOST_TO_BENDIAN_INT32(rowBytes);
	h.colors = (color_space)B_HOST_TO_BENDIAN_INT32((uint32)B_RGB32);
	h.dataSize = B_HOST_TO_BENDIAN_INT32(rowBytes * (uint32)height);
	return h;
}

Bytes header_bytes(const TranslatorBitmap& h)
{
	const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
	return Bytes(p, p + sizeof h);
}

TEST(WriteBitmap, WritesHeaderUnchangedThenData)
{
	TranslatorBitmap header = be_bitmap(5, 5, 20);
	Bytes data(100);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8_t)(255 - i);
	BMallocIO out;
	ASSERT_EQ(write_bitmap(&out, &header, data.data(), 100), B_OK);
	EXPECT_EQ(contents_of(out), concat(header_bytes(header), data));
}

TEST(WriteBitmap, ReadsBackWhatItWrote)
{
	// 640 x 480: right and bottom go out as 44 1F C0 00 and 43 EF 80 00.
	TranslatorBitmap header = be_bitmap(640, 480, 2560);
	// right lies at offset 12, after the magic, left and top; bottom follows at 16.
	Bytes raw = header_bytes(header);
	EXPECT_EQ(get_be32(&raw[12]), 0x441fc000u);
	EXPECT_EQ(get_be32(&raw[16]), 0x43ef8000u);
	BitsResult r = read_bits(raw);
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(r.width, 640);
	EXPECT_EQ(r.height, 480);
	EXPECT_EQ(r.rowbytes, 2560);
	EXPECT_EQ(r.space, B_RGB32);
}

TEST(WriteBitmap, StopsAtTheFailingWrite)
{
	// A write that takes nothing yet reports no error must become B_IO_ERROR, while a real error
	// code is passed on. written is what the stream holds by then: nothing, or the 32-byte header.
	struct {
		int call;
		ssize_t short_count;
		status_t status, result;
		size_t written;
	} cases[] = {
		{1, 0, B_OK, B_IO_ERROR, 0},
		{1, 0, B_PERMISSION_DENIED, B_PERMISSION_DENIED, 0},
		{2, 0, B_OK, B_IO_ERROR, 32},
		{2, 0, B_ERROR, B_ERROR, 32},
	};
	TranslatorBitmap header = be_bitmap(5, 5, 20);
	Bytes data(100, 0x33);
	Bytes full = concat(header_bytes(header), data);
	for (const auto& c : cases) {
		FaultyIO out;
		out.FailWrite(c.call, c.short_count, c.status);
		EXPECT_EQ(write_bitmap(&out, &header, data.data(), 100), c.result) << "call " << c.call;
		// No write may follow the failed one, so a lost header is never followed by pixel data.
		EXPECT_EQ(out.writes(), c.call);
		EXPECT_EQ(out.contents(), Bytes(full.begin(), full.begin() + c.written));
	}
	// A write that stores part is continued with the rest: one more call.
	for (int call : {1, 2}) {
		FaultyIO out;
		// Header cut: 10, 22 and 100 bytes. Data cut: 32, 50 and 50. Either way it takes three
		// writes.
		out.FailWrite(call, call == 1 ? 10 : 50);
		EXPECT_EQ(write_bitmap(&out, &header, data.data(), 100), B_OK) << "call " << call;
		EXPECT_EQ(out.writes(), 3);
		EXPECT_EQ(out.contents(), full);
	}
}

}  // namespace
