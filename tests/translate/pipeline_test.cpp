// copy_data: from the pixel block on a stream to the output block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <DataIO.h>
#include <GraphicsDefs.h>

#include "colorspace.h"
#include "image_block.h"
#include "pipeline.h"
#include "rle.h"
#include "test_support.h"

namespace {

const uint8_t kUnwritten = 0xEE;

// The pixel data on a stream, with a stand-in header in front so that the
// pipeline starts somewhere other than 0, as it does behind a real header.
struct PixelStream {
	explicit PixelStream(const Bytes& data, size_t header = 32) : fIO(concat(header, data))
	{
		fIO.Seek((off_t)header, SEEK_SET);
	}
	static Bytes concat(size_t header, const Bytes& data)
	{
		Bytes out(header, 0x33);
		out.insert(out.end(), data.begin(), data.end());
		return out;
	}
	FaultyIO fIO;
};

struct Job {
	int in_rowbytes, out_rowbytes, width, rows;
	color_space in_space, out_space;
	bool has_map = false, in_rle = false, out_rle = false;
};

struct Result {
	status_t status;
	int bytes;
	Bytes out;  // the whole buffer, unwritten bytes kUnwritten
};

color_map test_map()
{
	color_map map;
	std::memset(&map, 0, sizeof map);
	for (int i = 0; i < 256; i++)
		map.color_list[i] = rgb_color{(uint8)i, (uint8)(255 - i), (uint8)(i * 7), 255};
	map.color_list[5] = rgb_color{10, 20, 30, 255};
	return map;
}

Result run(BPositionIO* in, const Job& job, const color_map* map = nullptr)
{
	size_t block = (size_t)job.out_rowbytes * (size_t)job.rows;
	Result result;
	result.out.assign(job.out_rle ? 3 * block : block, kUnwritten);
	result.bytes = -1;
	result.status = copy_data(in, result.out.data(), job.in_rowbytes, job.out_rowbytes, job.width,
		job.rows, job.in_space, job.out_space, map, job.has_map, job.in_rle, job.out_rle,
		&result.bytes);
	return result;
}

Bytes pixel_rows(int rows, const Bytes& row)
{
	Bytes out;
	for (int r = 0; r < rows; r++)
		out.insert(out.end(), row.begin(), row.end());
	return out;
}

uint8_t palette_index(uint8_t red, uint8_t green, uint8_t blue)
{
	return system_colors()->index_map[(red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3)];
}

// #pragma mark - Colour-mapped input

// Width 3, 2 rows, input rows of 4: every pixel index 5, the pad byte 9,
// which must never show.
Bytes mapped_rows()
{
	return pixel_rows(2, {5, 5, 5, 9});
}

TEST(PipelineMapped, ToRgb32ExpandsThroughTheMapWithAlphaZero)
{
	color_map map = test_map();
	PixelStream in(mapped_rows());
	Result r = run(&in.fIO, {4, 12, 3, 2, B_CMAP8, B_RGB32, true}, &map);
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(r.bytes, 24);
	EXPECT_EQ(r.out, pixel_rows(6, {30, 20, 10, 0}));
}

TEST(PipelineMapped, ToRgba32GoesThroughTheConversionWithAlpha255)
{
	color_map map = test_map();
	PixelStream in(mapped_rows());
	Result r = run(&in.fIO, {4, 12, 3, 2, B_CMAP8, B_RGBA32, true}, &map);
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(r.out, pixel_rows(6, {30, 20, 10, 255}));
}

TEST(PipelineMapped, ToCmap8GivesSystemPaletteIndicesAndZeroPads)
{
	color_map map = test_map();
	PixelStream in(mapped_rows());
	Result r = run(&in.fIO, {4, 4, 3, 2, B_CMAP8, B_CMAP8, true}, &map);
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(r.bytes, 8);
	uint8_t i = palette_index(10, 20, 30);
	EXPECT_EQ(r.out, Bytes({i, i, i, 0, i, i, i, 0}));
}

TEST(PipelineMapped, ToEncodedCmap8EncodesTheWholeBlock)
{
	color_map map = test_map();
	PixelStream in(mapped_rows());
	Result r = run(&in.fIO, {4, 4, 3, 2, B_CMAP8, B_CMAP8, true, false, true}, &map);
	ASSERT_EQ(r.status, B_OK);
	uint8_t i = palette_index(10, 20, 30);
	Bytes block{i, i, i, 0, i, i, i, 0};
	Bytes encoded(16);
	encoded.resize(rle_encode_block(block.data(), block.size(), encoded.data()));
	EXPECT_EQ(r.bytes, (int)encoded.size());
	EXPECT_EQ(head_of(r.out, encoded.size()), encoded);
}

// Many rows, so that the expansion runs in more than one strip, to a space
// whose packed rows are shorter than the output rows.
TEST(PipelineMapped, TallImageToRgb24MatchesARowByRowReference)
{
	const int width = 301, rows = 700, in_rowbytes = 302, out_rowbytes = 904;
	color_map map = test_map();
	Bytes data((size_t)in_rowbytes * rows);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8_t)(i * 31 + i / 7);
	PixelStream in(data);
	Result r = run(&in.fIO, {in_rowbytes, out_rowbytes, width, rows, B_CMAP8, B_RGB24, true},
		&map);
	ASSERT_EQ(r.status, B_OK);
	ASSERT_EQ(r.bytes, out_rowbytes * rows);
	for (int y = 0; y < rows; y++) {
		const uint8_t* row = r.out.data() + (size_t)y * out_rowbytes;
		for (int x = 0; x < width; x++) {
			const rgb_color& c = map.color_list[data[(size_t)y * in_rowbytes + x]];
			ASSERT_EQ(row[3 * x], c.blue) << x << "," << y;
			ASSERT_EQ(row[3 * x + 1], c.green) << x << "," << y;
			ASSERT_EQ(row[3 * x + 2], c.red) << x << "," << y;
		}
		ASSERT_EQ(row[903], 0) << "pad of row " << y;
	}
}

// #pragma mark - Row layout

TEST(PipelineLayout, Rgb24RowsWithPadBytesToRgb32)
{
	// Width 3, input rows of 10: nine pixel bytes and a pad byte 0x77.
	Bytes data;
	for (int r = 0; r < 2; r++) {
		for (int i = 0; i < 9; i++)
			data.push_back((uint8_t)(r * 16 + i));
		data.push_back(0x77);
	}
	PixelStream in(data);
	Result r = run(&in.fIO, {10, 12, 3, 2, B_RGB24, B_RGB32});
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(r.bytes, 24);
	Bytes want;
	for (int row = 0; row < 2; row++)
		for (int p = 0; p < 3; p++)
			want.insert(want.end(), {(uint8_t)(row * 16 + 3 * p), (uint8_t)(row * 16 + 3 * p + 1),
										(uint8_t)(row * 16 + 3 * p + 2), 255});
	EXPECT_EQ(r.out, want);
}

struct LayoutCase {
	color_space in_space, out_space;
	int width, in_rowbytes, out_rowbytes;
};

// Every output row holds what converting that row alone gives, and every
// pad byte after it is 0, whatever the input's pad bytes held.
TEST(PipelineLayout, RowsLandAtTheOutputRowSizeWithZeroPads)
{
	const LayoutCase cases[] = {
		{B_GRAY8, B_GRAY8, 5, 6, 8},       // same space, different row sizes
		{B_GRAY8, B_GRAY8, 5, 6, 6},       // same space, same row size
		{B_RGB24, B_RGB24, 5, 16, 16},     // same space, pad byte kept in place
		{B_RGB32, B_RGB24, 3, 12, 10},     // Sun Raster rows
		{B_RGB32, B_GRAY1, 10, 40, 4},     // one-bit rows with pad bytes
		{B_GRAY1, B_GRAY8, 17, 4, 20},
		{B_RGB24, B_CMAP8, 7, 22, 8},
		{B_RGB16, B_RGB15, 3, 8, 8},
		{B_RGBA32, B_CMY24, 5, 20, 16},
	};
	const int rows = 9;
	for (const LayoutCase& c : cases) {
		SCOPED_TRACE(testing::Message() << c.in_space << " -> " << c.out_space << " width "
										<< c.width);
		Bytes data((size_t)c.in_rowbytes * rows);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = (uint8_t)(i * 37 + 11);
		PixelStream in(data);
		Result r = run(&in.fIO, {c.in_rowbytes, c.out_rowbytes, c.width, rows, c.in_space,
									c.out_space});
		ASSERT_EQ(r.status, B_OK);
		ASSERT_EQ(r.bytes, c.out_rowbytes * rows);
		size_t packed = (size_t)packed_rowbytes(c.out_space, c.width);
		for (int y = 0; y < rows; y++) {
			Bytes want(packed);
			ASSERT_EQ(convert_space(c.in_space, c.out_space, data.data() + (size_t)y * c.in_rowbytes,
						  c.in_rowbytes, c.width, 1, want.data()),
				B_OK);
			Bytes row(r.out.begin() + (ptrdiff_t)(y * c.out_rowbytes),
				r.out.begin() + (ptrdiff_t)((y + 1) * c.out_rowbytes));
			EXPECT_EQ(head_of(row, packed), want) << "row " << y;
			for (size_t i = packed; i < row.size(); i++)
				EXPECT_EQ(row[i], 0) << "pad byte " << i << " of row " << y;
		}
	}
}

TEST(PipelineLayout, PlainOutputCountIsAlwaysTheWholeBlock)
{
	PixelStream in(Bytes(60, 0));
	Result r = run(&in.fIO, {6, 8, 5, 10, B_GRAY8, B_GRAY8});
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(r.bytes, 80);
}

// #pragma mark - Input

TEST(PipelineInput, PlainBlockOneByteShortIsAnIOError)
{
	PixelStream in(Bytes(19, 1));
	Result r = run(&in.fIO, {10, 12, 3, 2, B_RGB24, B_RGB32});
	EXPECT_EQ(r.status, B_IO_ERROR);
	EXPECT_EQ(r.bytes, 0);
	EXPECT_EQ(r.out, Bytes(24, kUnwritten));
}

TEST(PipelineInput, StreamEndingAtTheHeaderIsAnIOError)
{
	PixelStream in(Bytes{});
	Result r = run(&in.fIO, {6, 6, 5, 2, B_GRAY8, B_GRAY8});
	EXPECT_EQ(r.status, B_IO_ERROR);
	EXPECT_EQ(r.bytes, 0);
	EXPECT_EQ(r.out, Bytes(12, kUnwritten));
}

TEST(PipelineInput, NegativeReadStatusIsPassedOn)
{
	PixelStream in(Bytes(20, 1));
	in.fIO.FailRead(1, 0, B_PERMISSION_DENIED);
	Result r = run(&in.fIO, {10, 12, 3, 2, B_RGB24, B_RGB32});
	EXPECT_EQ(r.status, B_PERMISSION_DENIED);
	EXPECT_EQ(r.bytes, 0);
	EXPECT_EQ(r.out, Bytes(24, kUnwritten));
}

TEST(PipelineInput, PlainBlockIsReadWithOneReadAndNothingBeyond)
{
	Bytes data(20, 1);
	data.insert(data.end(), 5, 0x42);  // trailing bytes that are not pixels
	PixelStream in(data);
	Result r = run(&in.fIO, {10, 12, 3, 2, B_RGB24, B_RGB32});
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(in.fIO.reads(), 1);
	EXPECT_EQ(in.fIO.Position(), 32 + 20);
}

Bytes encoded(const Bytes& block)
{
	Bytes out(2 * block.size() + 1);
	out.resize(rle_encode_block(block.data(), block.size(), out.data()));
	return out;
}

// Half a block of encoded data: the pipeline goes on with what it has and
// the rest is 0. Once straight into the output (same layout), once through
// a conversion.
TEST(PipelineInput, EncodedDataCoveringHalfTheBlockIsNoError)
{
	Bytes half;
	for (int i = 0; i < 30; i++)
		half.push_back((uint8_t)(100 + i));
	{
		PixelStream in(encoded(half));
		Result r = run(&in.fIO, {6, 6, 5, 10, B_GRAY8, B_GRAY8, false, true});
		ASSERT_EQ(r.status, B_OK);
		EXPECT_EQ(r.bytes, 60);
		Bytes want = half;
		for (int row = 0; row < 5; row++)
			want[row * 6 + 5] = 0;  // the pad bytes of the decoded rows
		want.resize(60, 0);
		EXPECT_EQ(r.out, want);
		EXPECT_EQ(in.fIO.Position(), 32 + (off_t)encoded(half).size()) << "left at the end";
	}
	{
		PixelStream in(encoded(half));
		Result r = run(&in.fIO, {6, 20, 5, 10, B_GRAY8, B_RGB32, false, true});
		ASSERT_EQ(r.status, B_OK);
		EXPECT_EQ(r.bytes, 200);
		for (int row = 5; row < 10; row++)
			EXPECT_EQ(Bytes(r.out.begin() + row * 20, r.out.begin() + row * 20 + 20),
				pixel_rows(5, {0, 0, 0, 255}))
				<< "row " << row << " comes from zeros, not from whatever memory held";
	}
}

TEST(PipelineInput, EncodedInputReadsAllToTheEndWithOneReadAt)
{
	Bytes block(24, 0x41);
	Bytes data = encoded(block);
	data.insert(data.end(), 100, 0x55);  // beyond what the block needs
	PixelStream in(data);
	Result r = run(&in.fIO, {12, 12, 3, 2, B_RGB32, B_RGB32, false, true});
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(in.fIO.reads(), 1);
	EXPECT_EQ(in.fIO.Position(), 32 + (off_t)data.size());
	EXPECT_EQ(r.out, block);
}

// #pragma mark - Encoded input, decoded in strips

// Blocks of several hundred KiB, so that they are decoded and converted in
// many strips, with contents that put the encoded data in different places:
// in the end of the output buffer, where the converted rows may catch up
// with it, or in a block of its own when the buffer is too small for it.
struct EncodedCase {
	const char* name;
	Job job;
	bool mapped;
};

enum Content { NOISE, ZEROS_THEN_ESCAPES, CUT_AT_HALF, CUT_INSIDE_A_TOKEN, TRAILING_BYTES };

const char* content_name(Content content)
{
	static const char* const names[] = {"noise", "zeros then escapes", "cut at half",
		"cut inside a token", "trailing bytes"};
	return names[content];
}

// Runs of many lengths (some across strip ends), escapes and noise.
Bytes noise_block(size_t size, uint32_t seed)
{
	Bytes out = random_bytes(size, seed);
	for (size_t i = 0; i + 600 < size; i += 1500) {
		size_t run = 1 + out[i] * 2;
		std::fill(out.begin() + (ptrdiff_t)i, out.begin() + (ptrdiff_t)(i + run), out[i + 1]);
	}
	return out;
}

// The encoded data of a block of `size` bytes, shaped as `content` asks.
Bytes encoded_input(Content content, size_t size, uint32_t seed)
{
	if (content == ZEROS_THEN_ESCAPES) {
		// The first half costs nothing; the second takes two bytes per
		// byte, more than converted rows of about the input's size leave.
		Bytes block(size, 0);
		std::fill(block.begin() + (ptrdiff_t)(size / 2), block.end(), 0x80);
		return encoded(block);
	}
	Bytes block = noise_block(size, seed);
	if (content == CUT_INSIDE_A_TOKEN) {
		// The tokens of the first third, then a run without its value.
		block.resize(size / 3);
		Bytes data = encoded(block);
		data.insert(data.end(), {0x80, 0x05});
		return data;
	}
	Bytes data = encoded(block);
	if (content == CUT_AT_HALF)
		data.resize(data.size() / 2);
	if (content == TRAILING_BYTES) {
		Bytes more = random_bytes(size / 2, seed + 1);
		data.insert(data.end(), more.begin(), more.end());
	}
	return data;
}

// What the encoded data stands for: the block decoded whole and filled up
// with 0.
Bytes decoded_block(const Bytes& data, size_t size)
{
	Bytes block(size, 0);
	rle_decode_block(data.data(), data.size(), block.data(), size);
	return block;
}

// Encoded input gives, byte for byte, what the plain block it stands for
// gives, and reads all its data with one ReadAt.
TEST(PipelineEncoded, GivesWhatThePlainBlockGives)
{
	color_map map = test_map();
	const EncodedCase cases[] = {
		{"grey to B_RGB32", {1002, 4004, 1001, 300, B_GRAY8, B_RGB32}, false},
		{"grey to grey, wider rows", {1002, 1004, 1001, 300, B_GRAY8, B_GRAY8}, false},
		{"24-bit to B_RGB32", {1000, 1332, 333, 300, B_RGB24, B_RGB32}, false},
		{"24-bit to grey", {2998, 1000, 999, 200, B_RGB24, B_GRAY8}, false},
		{"24-bit to 15-bit", {3002, 2000, 1000, 200, B_RGB24, B_RGB15}, false},
		{"1-bit to grey", {126, 1004, 1001, 600, B_GRAY1, B_GRAY8}, false},
		{"B_RGB32 to 1-bit", {4000, 126, 1000, 200, B_RGB32, B_GRAY1}, false},
		{"rows wider than a strip", {300002, 300004, 300001, 3, B_GRAY8, B_GRAY8}, false},
		{"mapped to B_RGB32", {1002, 4004, 1001, 300, B_CMAP8, B_RGB32, true}, true},
		{"mapped to 24-bit", {1002, 3004, 1001, 300, B_CMAP8, B_RGB24, true}, true},
		{"24-bit to encoded grey", {2998, 1000, 999, 200, B_RGB24, B_GRAY8, false, false, true},
			false},
		{"grey to encoded grey, wider rows",
			{1002, 1004, 1001, 300, B_GRAY8, B_GRAY8, false, false, true}, false},
		{"same layout, decoded in place", {1002, 1002, 1001, 300, B_GRAY8, B_GRAY8}, false},
	};
	for (const EncodedCase& c : cases) {
		for (Content content : {NOISE, ZEROS_THEN_ESCAPES, CUT_AT_HALF, CUT_INSIDE_A_TOKEN,
				 TRAILING_BYTES}) {
			SCOPED_TRACE(testing::Message() << c.name << ", " << content_name(content));
			size_t size = (size_t)c.job.in_rowbytes * (size_t)c.job.rows;
			Bytes data = encoded_input(content, size, (uint32_t)size);
			PixelStream plain_in(decoded_block(data, size));
			Result want = run(&plain_in.fIO, c.job, c.mapped ? &map : nullptr);
			ASSERT_EQ(want.status, B_OK);

			Job job = c.job;
			job.in_rle = true;
			PixelStream in(data);
			Result got = run(&in.fIO, job, c.mapped ? &map : nullptr);
			ASSERT_EQ(got.status, B_OK);
			ASSERT_EQ(got.bytes, want.bytes);
			ASSERT_TRUE(head_of(got.out, (size_t)got.bytes) == head_of(want.out, (size_t)want.bytes))
				<< "the output differs";
			EXPECT_EQ(in.fIO.reads(), 1);
			EXPECT_EQ(in.fIO.Position(), 32 + (off_t)data.size());
		}
	}
}

TEST(PipelineOutput, EscapeBytesAreEncodedOneByOne)
{
	PixelStream in(Bytes(4, 0x80));
	Result r = run(&in.fIO, {4, 4, 4, 1, B_GRAY8, B_GRAY8, false, false, true});
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(r.bytes, 8);
	EXPECT_EQ(head_of(r.out, 8), Bytes({0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0}));
}

// Encoded output covers the pad bytes too, as zeros, and runs cross rows.
TEST(PipelineOutput, EncodingRunsOverPadBytesAndAcrossRows)
{
	PixelStream in(pixel_rows(3, {7, 7, 7, 7, 7, 0x99}));
	Result r = run(&in.fIO, {6, 8, 5, 3, B_GRAY8, B_GRAY8, false, false, true});
	ASSERT_EQ(r.status, B_OK);
	Bytes block = pixel_rows(3, {7, 7, 7, 7, 7, 0, 0, 0});
	EXPECT_EQ(r.bytes, (int)encoded(block).size());
	EXPECT_EQ(head_of(r.out, (size_t)r.bytes), encoded(block));
}

// #pragma mark - Refusals

TEST(PipelineRefusal, GeometryThatCannotBeCarriedIsABadValue)
{
	color_map map = test_map();
	const Job jobs[] = {
		{6, 8, 0, 2, B_GRAY8, B_GRAY8},      // no pixels
		{6, 8, 5, 0, B_GRAY8, B_GRAY8},      // no rows
		{0, 8, 5, 2, B_GRAY8, B_GRAY8},      // no input row
		{6, 4, 5, 2, B_GRAY8, B_GRAY8},      // output row shorter than its pixels
		{6, 8, -5, 2, B_GRAY8, B_GRAY8},
		{6, 8, 5, -1, B_GRAY8, B_GRAY8},
	};
	for (const Job& job : jobs) {
		PixelStream in(Bytes(100, 1));
		int bytes = -1;
		unsigned char out[64];
		EXPECT_EQ(copy_data(&in.fIO, out, job.in_rowbytes, job.out_rowbytes, job.width, job.rows,
					  job.in_space, job.out_space, &map, false, false, false, &bytes),
			B_BAD_VALUE);
		EXPECT_EQ(bytes, 0);
		EXPECT_EQ(in.fIO.reads(), 0);
	}
	PixelStream in(Bytes(100, 1));
	int bytes;
	unsigned char out[64];
	EXPECT_EQ(copy_data(&in.fIO, out, 4, 4, 3, 2, B_CMAP8, B_CMAP8, nullptr, true, false, false,
				  &bytes),
		B_BAD_VALUE)
		<< "a colour map flag without a map";
}

// A space with no layout converts to nothing; the block is 0, never left
// as the memory was.
TEST(PipelineRefusal, SpaceWithoutLayoutGivesZeros)
{
	PixelStream in(Bytes(40, 0x5A));
	Result r = run(&in.fIO, {20, 8, 5, 2, (color_space)7, B_GRAY8});
	ASSERT_EQ(r.status, B_OK);
	EXPECT_EQ(r.out, Bytes(16, 0));
}

class PipelineCeiling : public ::testing::Test {
protected:
	void TearDown() override { set_memory_ceiling_for_testing(0); }
};

// Over the ceiling, the pipeline fails before it reads a byte.
TEST_F(PipelineCeiling, WorkOverTheCeilingFailsBeforeAnyRead)
{
	set_memory_ceiling_for_testing(1 << 20);
	const int width = 1000, rows = 400;  // 400 KB of input, 400 KB out, 1.6 MB of RGB32
	Bytes data((size_t)width * rows, 3);
	{
		PixelStream in(data);
		Result r = run(&in.fIO, {width, 4 * width, width, rows, B_GRAY8, B_RGB32});
		EXPECT_EQ(r.status, B_NO_MEMORY);
		EXPECT_EQ(r.bytes, 0);
		EXPECT_EQ(in.fIO.reads(), 0);
		EXPECT_EQ(in.fIO.Position(), 32);
	}
	{
		// Input and output together: 800 KB, within.
		PixelStream in(data);
		Result r = run(&in.fIO, {width, width, width, rows, B_GRAY8, B_GRAY8});
		EXPECT_EQ(r.status, B_OK);
	}
}

// Encoded input counts the whole encoded stream, which a file can make as
// large as it likes.
// Encoded data past what the block can use is neither fetched nor counted:
// two megabytes of literals for a 48-byte block pass a 1 MiB ceiling, and
// one fetch of 2 x 48 + 1 bytes decodes them, the stream left at its end.
TEST_F(PipelineCeiling, EncodedInputIsFetchedNoFurtherThanTheBlockNeeds)
{
	struct WidestRead : FaultyIO {
		using FaultyIO::FaultyIO;
		ssize_t ReadAt(off_t position, void* buffer, size_t size) override
		{
			widest = std::max(widest, size);
			return FaultyIO::ReadAt(position, buffer, size);
		}
		size_t widest = 0;
	};
	set_memory_ceiling_for_testing(1 << 20);
	Bytes data(32, 0x33);
	data.resize(32 + (2 << 20), 0x41);
	WidestRead in(data);
	in.Seek(32, SEEK_SET);
	Result r = run(&in, {12, 12, 3, 4, B_RGB32, B_RGB32, false, true});
	EXPECT_EQ(r.status, B_OK);
	EXPECT_EQ(r.out, Bytes(48, 0x41));
	EXPECT_EQ(in.widest, 97u);
	EXPECT_EQ(in.Position(), (off_t)data.size());
}

// Sizes whose bytes produced would not fit an int cannot be represented.
TEST_F(PipelineCeiling, BlocksBeyondAnIntAreRefused)
{
	PixelStream in(Bytes(16, 0));
	int bytes = -1;
	unsigned char out[16];
	// 40000 x 40000 x 4: 6.4 GB of output block.
	EXPECT_EQ(copy_data(&in.fIO, out, 40000, 160000, 40000, 40000, B_GRAY8, B_RGB32, nullptr,
				  false, false, false, &bytes),
		B_NO_MEMORY);
	// 1.2 GB of block is fine as an int, but its encoding's worst case is not.
	EXPECT_EQ(copy_data(&in.fIO, out, 30000, 30000, 30000, 40000, B_GRAY8, B_GRAY8, nullptr,
				  false, false, true, &bytes),
		B_NO_MEMORY);
	EXPECT_EQ(in.fIO.reads(), 0);
}

}  // namespace
