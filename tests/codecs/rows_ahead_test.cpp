// Bitmaps decoded ahead of their reader by helper threads. With a made-up
// source of parts: reads that go in pieces across parts, jump ahead and go
// back get the bytes of the whole bitmap; a part that fails hands the image
// to the one pass, whose rows or refusal the stream then gives; a stream
// destroyed half-read stops its helpers and gives them back. With JPEG and
// TIFF files: the stream is the one-pass decode's bitmap byte for byte,
// and a damaged band or strip is refused in the one pass's words.
// Run under ThreadSanitizer with the other concurrency tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "codec_test_support.h"
#include "codecs/jpeg/jpeg_bands.h"
#include "codecs/rows_ahead.h"
#include "helper_threads.h"

namespace {

constexpr uint32_t kWidth = 37;  // B_GRAY8: rows of 40 bytes, 3 of them pad

uint8_t pixel(uint32_t x, uint32_t y)
{
	return (uint8_t)(x * 7 + y * 13 + (x * y) % 5);
}

// The bitmap every test source decodes, whole, as one pass would.
Bitmap whole_bitmap(uint32_t height)
{
	Bitmap bitmap;
	uint8* rows = nullptr;
	uint32 row_bytes = 0;
	std::string reason;
	EXPECT_EQ(allocate_bitmap(kWidth, height, B_GRAY8, &bitmap, &rows, &row_bytes, &reason), B_OK);
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < kWidth; x++)
			rows[(size_t)y * row_bytes + x] = pixel(x, y);
	return bitmap;
}

Bytes bytes_of(const Bitmap& bitmap)
{
	return Bytes(bitmap.block.data(), bitmap.block.data() + bitmap.size);
}

struct SourceShape {
	uint32_t height = 100;
	uint32_t part_rows = 7;
	int failing_part = -1;       // a part whose decoder fails
	bool one_pass_fails = false;  // and the one pass refuses the image too
	int slow_ms = 0;             // each part takes at least this long
};

class MadeUpSource : public PartSource {
public:
	explicit MadeUpSource(const SourceShape& shape, std::atomic<int>* one_passes)
		: fShape(shape), fOnePasses(one_passes)
	{
	}

	uint32 parts() const override { return (fShape.height + fShape.part_rows - 1) / fShape.part_rows; }
	uint32 first_row(uint32 part) const override
	{
		return std::min(part * fShape.part_rows, fShape.height);
	}
	std::unique_ptr<PartDecoder> decoder() override
	{
		return std::unique_ptr<PartDecoder>(new Decoder(this));
	}
	status_t decode_whole(Bitmap* out, std::string* reason) override
	{
		fOnePasses->fetch_add(1);
		if (fShape.one_pass_fails) {
			*reason = "damaged made-up image: part " + std::to_string(fShape.failing_part);
			return B_ILLEGAL_DATA;
		}
		*out = whole_bitmap(fShape.height);
		return B_OK;
	}

private:
	class Decoder : public PartDecoder {
	public:
		explicit Decoder(const MadeUpSource* source) : fSource(source) {}
		bool decode(uint32 part, uint8* rows, uint32 row_bytes, PartProgress& progress) override
		{
			const SourceShape& shape = fSource->fShape;
			if ((int)part == shape.failing_part)
				return false;
			uint32 top = fSource->first_row(part), bottom = fSource->first_row(part + 1);
			for (uint32 y = top; y < bottom; y++) {
				if (progress.stopped())
					return false;
				if (shape.slow_ms > 0)
					std::this_thread::sleep_for(std::chrono::milliseconds(shape.slow_ms));
				for (uint32 x = 0; x < kWidth; x++)
					rows[(size_t)(y - top) * row_bytes + x] = pixel(x, y);
				progress.rows_done(y - top + 1);
			}
			return true;
		}

	private:
		const MadeUpSource* fSource;
	};

	SourceShape fShape;
	std::atomic<int>* fOnePasses;
};

// A stream over the made-up source, with the helpers it can have of
// `wanted`.
std::unique_ptr<DecodedStream> made_up_stream(const SourceShape& shape, int wanted,
	std::atomic<int>* one_passes)
{
	AheadImage image;
	image.width = kWidth;
	image.height = shape.height;
	image.space = B_GRAY8;
	BitmapSize size;
	std::string reason;
	EXPECT_EQ(size_bitmap(kWidth, shape.height, B_GRAY8, &size, &reason), B_OK);
	image.row_bytes = size.row_bytes;
	int helpers = take_helpers(wanted);
	return rows_ahead_stream(image,
		std::unique_ptr<PartSource>(new MadeUpSource(shape, one_passes)), helpers);
}

class RowsAhead : public ::testing::Test {
protected:
	void TearDown() override { set_helper_allowance_for_testing(-1); }
};

// Reads of pieces that start and end inside rows and parts, in order; then
// ahead past what is decoded, back to the top, and past the end.
TEST_F(RowsAhead, ReadsInPiecesAheadAndBackGetTheWholeBitmap)
{
	const SourceShape shape;
	const Bytes expected = bytes_of(whole_bitmap(shape.height));
	for (int helpers : {0, 1, 3}) {
		SCOPED_TRACE(std::to_string(helpers) + " helpers");
		set_helper_allowance_for_testing(helpers);
		std::atomic<int> one_passes{0};
		std::unique_ptr<DecodedStream> stream = made_up_stream(shape, helpers, &one_passes);
		off_t size = 0;
		ASSERT_EQ(stream->GetSize(&size), B_OK);
		ASSERT_EQ((size_t)size, expected.size());
		Bytes got(expected.size());
		for (size_t at = 0; at < got.size();) {
			ssize_t n = stream->Read(got.data() + at, std::min<size_t>(93, got.size() - at));
			ASSERT_GT(n, 0);
			at += (size_t)n;
		}
		EXPECT_EQ(got, expected);
		// Once the last row is read, the helpers are back for what comes
		// next (an encoder on every core), though the stream is still there.
		EXPECT_EQ(helpers_in_use(), 0);

		std::unique_ptr<DecodedStream> again = made_up_stream(shape, helpers, &one_passes);
		Bytes piece(150);
		size_t late = expected.size() - 200, early = 10;
		for (size_t at : {late, early, late + 50}) {
			ASSERT_EQ(again->ReadAt((off_t)at, piece.data(), piece.size()), (ssize_t)piece.size());
			EXPECT_EQ(0, std::memcmp(piece.data(), expected.data() + at, piece.size())) << at;
		}
		EXPECT_EQ(again->ReadAt((off_t)expected.size() - 5, piece.data(), piece.size()), 5);
		EXPECT_EQ(again->ReadAt((off_t)expected.size(), piece.data(), piece.size()), 0);
		EXPECT_EQ(one_passes.load(), 0);
		stream.reset();
		again.reset();
		EXPECT_EQ(helpers_in_use(), 0);
	}
}

Bytes read_all(DecodedStream* stream, status_t* status)
{
	Bytes got;
	uint8_t buffer[64];
	*status = B_OK;
	for (;;) {
		ssize_t n = stream->Read(buffer, sizeof buffer);
		if (n <= 0) {
			*status = n < 0 ? (status_t)n : B_OK;
			return got;
		}
		got.insert(got.end(), buffer, buffer + n);
	}
}

// A part that fails, first, in the middle or last, before or after the
// reader gets there: the one pass takes over, and its rows are the
// stream's, or its refusal, for this read and every later one.
TEST_F(RowsAhead, APartThatFailsLeavesTheImageToTheOnePass)
{
	const Bytes expected = bytes_of(whole_bitmap(SourceShape().height));
	for (int failing : {0, 6, 14}) {
		for (bool one_pass_fails : {false, true}) {
			SCOPED_TRACE("part " + std::to_string(failing) + (one_pass_fails ? ", refused" : ""));
			set_helper_allowance_for_testing(3);
			SourceShape shape;
			shape.failing_part = failing;
			shape.one_pass_fails = one_pass_fails;
			std::atomic<int> one_passes{0};
			std::unique_ptr<DecodedStream> stream = made_up_stream(shape, 3, &one_passes);
			status_t status;
			Bytes got = read_all(stream.get(), &status);
			EXPECT_EQ(one_passes.load(), 1);
			if (one_pass_fails) {
				EXPECT_EQ(status, B_ILLEGAL_DATA);
				EXPECT_EQ(stream->failure(), "damaged made-up image: part " + std::to_string(failing));
				EXPECT_LT(got.size(), expected.size());
				EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
				uint8_t byte;
				EXPECT_EQ(stream->ReadAt(0, &byte, 1), B_ILLEGAL_DATA);
			} else {
				EXPECT_EQ(status, B_OK);
				EXPECT_EQ(got, expected);
				EXPECT_TRUE(stream->failure().empty());
			}
			stream.reset();
			EXPECT_EQ(helpers_in_use(), 0);
		}
	}
}

// Destroyed with its helpers busy, at once or after a few rows: it stops
// them (no hang, no helper left running or held) and never asks the one
// pass for anything.
TEST_F(RowsAhead, DestroyedHalfReadStopsItsHelpers)
{
	for (size_t read : {0, 500}) {
		set_helper_allowance_for_testing(4);
		SourceShape shape;
		shape.height = 400;
		shape.part_rows = 20;
		shape.slow_ms = 1;
		std::atomic<int> one_passes{0};
		std::unique_ptr<DecodedStream> stream = made_up_stream(shape, 4, &one_passes);
		Bytes piece(read);
		if (read > 0) {
			ASSERT_EQ(stream->Read(piece.data(), piece.size()), (ssize_t)read);
		}
		EXPECT_GT(helpers_in_use(), 0);
		auto begun = std::chrono::steady_clock::now();
		stream.reset();
		// Each helper finishes at most the row it is on.
		EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
		EXPECT_EQ(helpers_in_use(), 0);
		EXPECT_EQ(one_passes.load(), 0);
	}
}

// #pragma mark - JPEG and TIFF

// The stream's bytes; *held, the helpers still out once they are all read.
Bytes stream_bytes(const Codec& codec, const Bytes& file, status_t* status, std::string* failure,
	int* held, const DecodeOptions& options = DecodeOptions())
{
	BMemoryIO in(file.data(), file.size());
	std::unique_ptr<DecodedStream> stream;
	*status = codec.open_decoded(&in, options, &stream, failure);
	if (*status != B_OK)
		return {};
	Bytes got = read_all(stream.get(), status);
	if (*status != B_OK)
		*failure = stream->failure();
	*held = helpers_in_use();
	return got;
}

Bytes whole_bytes(const Codec& codec, const Bytes& file, status_t* status, std::string* reason,
	const DecodeOptions& options = DecodeOptions())
{
	BMemoryIO in(file.data(), file.size());
	Bitmap bitmap;
	*status = codec.decode(&in, options, &bitmap, reason);
	return *status == B_OK ? bytes_of(bitmap) : Bytes();
}

struct FileCase {
	const char* name;
	const char* codec;
	TiffCompression compression;  // for TIFF
	color_space space;
	uint32_t height;  // enough for many strips
};

const FileCase kFileCases[] = {
	{"jpeg_colour", "jpeg", kTiffNone, B_RGB32, 1000},
	{"jpeg_grey", "jpeg", kTiffNone, B_GRAY8, 1000},
	{"tiff_lzw_colour", "tiff", kTiffLzw, B_RGB32, 1000},
	{"tiff_deflate_alpha", "tiff", kTiffDeflate, B_RGBA32, 1000},
	{"tiff_lzw_black_and_white", "tiff", kTiffLzw, B_GRAY1, 4000},
};

void PrintTo(const FileCase& c, std::ostream* os)
{
	*os << c.name;
}

class RowsAheadFiles : public ::testing::TestWithParam<FileCase> {
protected:
	void TearDown() override
	{
		set_helper_allowance_for_testing(-1);
		set_jpeg_band_pixels_for_testing(0);
	}
};

// The stream's bytes are the one-pass bitmap's, whole; with junk in the
// middle of the coded data, the stream refuses the file as the one pass
// does, in its words, or gives its rows (a TIFF Deflate strip libtiff
// stops inflating early).
TEST_P(RowsAheadFiles, AreTheOnePassBitmap)
{
	const FileCase& c = GetParam();
	const Codec& codec = codec_named(c.codec);
	uint32_t width = 1201, height = c.height;
	Bytes rgba = c.space == B_GRAY1 ? black_white_pattern(width, height)
		: c.space == B_RGBA32 ? with_alpha(colour_pattern(width, height), false)
		: c.space == B_GRAY8 ? grey_pattern(width, height) : colour_pattern(width, height);
	TestBitmap bitmap = make_bitmap(width, height, c.space, rgba);
	EncodeOptions options;
	options.compress = c.compression;
	set_jpeg_band_pixels_for_testing(1 << 15);
	set_helper_allowance_for_testing(5);
	Bytes file = encode_with(codec, bitmap.view, options);
	ASSERT_FALSE(file.empty());
	// Zeros, which make no marker after a byte that starts none, and
	// which JPEG's Huffman codes run out on.
	Bytes damaged = file;
	size_t from = damaged.size() / 2;
	while (damaged[from - 1] == 0xff)
		from++;
	std::fill(damaged.begin() + (long)from, damaged.begin() + (long)from + 200, 0);
	for (const Bytes* each : {&file, &damaged}) {
		SCOPED_TRACE(each == &file ? "whole" : "damaged");
		set_helper_allowance_for_testing(0);
		status_t alone_status;
		std::string alone_reason;
		Bytes alone = whole_bytes(codec, *each, &alone_status, &alone_reason);
		set_helper_allowance_for_testing(5);
		uint32 streams = rows_ahead_streams_for_testing();
		uint32 one_passes = rows_ahead_one_passes_for_testing();
		status_t status;
		std::string failure;
		int held = -1;
		Bytes streamed = stream_bytes(codec, *each, &status, &failure, &held);
		EXPECT_EQ(rows_ahead_streams_for_testing() - streams, 1u);
		EXPECT_EQ(status, alone_status);
		EXPECT_EQ(failure, alone_reason);
		if (alone_status == B_OK) {
			EXPECT_EQ(streamed, alone);
		}
		if (each == &file) {
			ASSERT_EQ(status, B_OK) << failure;
			EXPECT_EQ(rows_ahead_one_passes_for_testing(), one_passes);
			// Read to the end, the stream has given its helpers back to
			// whatever the image is made into next.
			EXPECT_EQ(held, 0);
		} else if (status != B_OK) {
			EXPECT_EQ(rows_ahead_one_passes_for_testing() - one_passes, 1u);
		}
		EXPECT_EQ(helpers_in_use(), 0);
	}
	// Under --partial a damaged file is the one pass's, filled, with its
	// warning.
	DecodeOptions partial;
	partial.partial = true;
	set_helper_allowance_for_testing(0);
	status_t alone_status;
	std::string reason;
	Bytes alone = whole_bytes(codec, damaged, &alone_status, &reason, partial);
	set_helper_allowance_for_testing(5);
	BMemoryIO in(damaged.data(), damaged.size());
	std::unique_ptr<DecodedStream> stream;
	ASSERT_EQ(codec.open_decoded(&in, partial, &stream, &reason), alone_status);
	status_t status;
	EXPECT_EQ(read_all(stream.get(), &status), alone);
	EXPECT_EQ(status, B_OK);
	BMemoryIO again(damaged.data(), damaged.size());
	Bitmap whole;
	ASSERT_EQ(codec.decode(&again, partial, &whole, &reason), B_OK);
	EXPECT_EQ(stream->warning(), whole.warning);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RowsAheadFiles, ::testing::ValuesIn(kFileCases),
	[](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

}  // namespace
