// The stream that hands the add-on's bitmap to a codec's encoder: rows
// given in one Write are encoded where they lie; rows in pieces are
// gathered first; what no encoder can take is refused with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <image_block.h>

#include "kit/bitmap_sink.h"

// Only the host's own helpers here: the test support library has byte
// helpers of the same names.
namespace {

typedef std::vector<uint8> Bytes;

Bytes make_stream(uint32 width, uint32 height, color_space space, uint32 row_bytes,
	const Bytes& rows)
{
	Bytes stream(kBitsHeaderSize);
	write_bits_header(stream.data(), width, height, row_bytes, space);
	stream.insert(stream.end(), rows.begin(), rows.end());
	return stream;
}

// A codec that records what it was given and writes one byte per row.
struct Seen {
	int calls = 0;
	BitmapView view;
	Bytes pixels;
	status_t result = B_OK;
} g_seen;

status_t record(const BitmapView& image, const EncodeOptions&, BPositionIO* out,
	std::string* reason)
{
	g_seen.calls++;
	g_seen.view = image;
	g_seen.pixels.assign(image.pixels, image.pixels + (size_t)image.row_bytes * image.height);
	if (g_seen.result != B_OK) {
		*reason = "the disk is on fire";
		return g_seen.result;
	}
	for (uint32 y = 0; y < image.height; y++)
		out->Write(image.pixels + (size_t)y * image.row_bytes, 1);
	return B_OK;
}

bool takes_grey(color_space space)
{
	return space == B_GRAY8;
}

const char* const kNoExtensions[] = {nullptr};
const Codec kRecorder = {"rec", kNoExtensions, nullptr, nullptr, nullptr, record, takes_grey,
	B_GRAY8, nullptr};

class Sink : public ::testing::Test {
protected:
	void SetUp() override
	{
		g_seen = Seen();
		for (int i = 0; i < 24; i++)  // rows of 8 bytes, width 5
			rows.push_back((uint8)(i * 37 + 11));
		stream = make_stream(5, 3, B_GRAY8, 8, rows);
	}

	Bytes rows, stream;
	BMallocIO out;
};

TEST_F(Sink, RowsInOneWriteAreEncodedWhereTheyLie)
{
	BitmapSink sink(&kRecorder, EncodeOptions(), &out);
	ASSERT_EQ(sink.Write(stream.data(), 32), 32);
	const uint8* where = stream.data() + 32;
	ASSERT_EQ(sink.Write(where, rows.size()), (ssize_t)rows.size());
	EXPECT_EQ(g_seen.calls, 1);
	EXPECT_EQ(g_seen.view.pixels, where);
	EXPECT_EQ(g_seen.view.width, 5u);
	EXPECT_EQ(g_seen.view.height, 3u);
	EXPECT_EQ(g_seen.view.row_bytes, 8u);
	std::string reason;
	EXPECT_EQ(sink.finish(&reason), B_OK);
	EXPECT_EQ(out.BufferLength(), 3u);
}

TEST_F(Sink, RowsInPiecesAreGatheredAndEncodedOnce)
{
	BitmapSink sink(&kRecorder, EncodeOptions(), &out);
	const size_t cuts[] = {0, 10, 32, 35, 50, stream.size()};
	for (size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0]; i++)
		ASSERT_EQ(sink.Write(stream.data() + cuts[i], cuts[i + 1] - cuts[i]),
			(ssize_t)(cuts[i + 1] - cuts[i]));
	EXPECT_EQ(g_seen.calls, 1);
	EXPECT_EQ(g_seen.pixels, rows);
	EXPECT_NE(g_seen.view.pixels, stream.data() + 32);
	std::string reason;
	EXPECT_EQ(sink.finish(&reason), B_OK);
}

// The gathered copy of a large bitmap is held on the memory budget.
TEST_F(Sink, AGatheredBitmapDrawsOnTheBudget)
{
	Bytes large = make_stream(1000, 100, B_GRAY8, 1000, Bytes(100000, 9));
	int64_t before = memory_in_use();
	{
		BitmapSink sink(&kRecorder, EncodeOptions(), &out);
		ASSERT_EQ(sink.Write(large.data(), 1032), 1032);
		EXPECT_EQ(memory_in_use(), before + (int64_t)large.size());
		ASSERT_EQ(sink.Write(large.data() + 1032, large.size() - 1032),
			(ssize_t)(large.size() - 1032));
		EXPECT_EQ(g_seen.calls, 1);
	}
	EXPECT_EQ(memory_in_use(), before);
}

TEST_F(Sink, WithoutACodecTheBitmapIsKept)
{
	BitmapSink sink(nullptr, EncodeOptions(), nullptr);
	// Any space, rows in two pieces.
	Bytes cmap = make_stream(5, 3, B_CMAP8, 8, rows);
	ASSERT_EQ(sink.Write(cmap.data(), 40), 40);
	ASSERT_EQ(sink.Write(cmap.data() + 40, cmap.size() - 40), (ssize_t)(cmap.size() - 40));
	std::string reason;
	ASSERT_EQ(sink.finish(&reason), B_OK);
	EXPECT_EQ(Bytes(sink.data(), sink.data() + sink.size()), cmap);
}

TEST_F(Sink, WhatTheEncoderCannotTakeIsRefused)
{
	BitmapSink sink(&kRecorder, EncodeOptions(), &out);
	Bytes rgb = make_stream(5, 3, B_RGB32, 20, Bytes(60, 1));
	EXPECT_EQ(sink.Write(rgb.data(), 32), B_BAD_VALUE);
	EXPECT_EQ(sink.reason(), "the add-on gave a bitmap that cannot be written as REC");
	EXPECT_EQ(sink.Write(rgb.data() + 32, 60), B_BAD_VALUE);
	EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(Sink, AnEncodersFailureIsTheWritesAndItsReasonKept)
{
	g_seen.result = B_IO_ERROR;
	BitmapSink sink(&kRecorder, EncodeOptions(), &out);
	ASSERT_EQ(sink.Write(stream.data(), 32), 32);
	EXPECT_EQ(sink.Write(stream.data() + 32, rows.size()), B_IO_ERROR);
	std::string reason;
	EXPECT_EQ(sink.finish(&reason), B_IO_ERROR);
	EXPECT_EQ(reason, "the disk is on fire");
}

TEST_F(Sink, ABitmapThatStopsShortIsNoImage)
{
	const size_t lengths[] = {0, 20, 32, 40};
	for (size_t length : lengths) {
		BitmapSink sink(&kRecorder, EncodeOptions(), &out);
		if (length > 0) {
			ASSERT_EQ(sink.Write(stream.data(), length), (ssize_t)length);
		}
		std::string reason;
		EXPECT_EQ(sink.finish(&reason), B_ERROR) << length;
		EXPECT_FALSE(reason.empty()) << length;
		EXPECT_EQ(g_seen.calls, 0) << length;
	}
}

}  // namespace
