// Streaming: a job whose rows go to the output a strip at a time must
// write the head and then exactly the bytes of the whole-image way, with
// its status, for strips of any size (runs of the byte encoding crossing
// them, images of one row, heights that are no multiple of a strip),
// with helpers or without; call the stream from one thread only; and hand
// back every helper it borrowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include <DataIO.h>
#include <GraphicsDefs.h>

#include "Quillon.h"
#include "header_bytes.h"
#include "helper_threads.h"
#include "pipeline.h"
#include "rle.h"
#include "test_support.h"

namespace {

const status_t kBadSector = B_PERMISSION_DENIED;

// Pixel data behind an 8-byte stand-in header. A read that reaches the bad
// byte delivers what lies before it, or fails when it starts there. Every
// call notes whether it came from the thread that made the stream.
class PixelInput : public BPositionIO {
public:
	explicit PixelInput(const Bytes& pixels) : fData(8, 0x5A), fOwner(std::this_thread::get_id())
	{
		fData.insert(fData.end(), pixels.begin(), pixels.end());
		fPosition = 8;
	}
	void BadByteAt(size_t offset) { fBad = 8 + offset; }

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override
	{
		if (std::this_thread::get_id() != fOwner)
			fOtherThread = true;
		size_t at = (size_t)position;
		if (at >= fData.size())
			return 0;
		size_t end = std::min(fData.size(), at + size);
		if (fBad >= at && fBad < end) {
			if (fBad == at)
				return kBadSector;
			end = fBad;
		}
		std::memcpy(buffer, fData.data() + at, end - at);
		return (ssize_t)(end - at);
	}
	ssize_t WriteAt(off_t, const void*, size_t) override { return B_NOT_ALLOWED; }
	off_t Seek(off_t position, uint32 mode) override
	{
		fPosition = mode == SEEK_SET ? position
			: mode == SEEK_CUR ? fPosition + position : (off_t)fData.size() + position;
		return fPosition;
	}
	off_t Position() const override { return fPosition; }
	bool other_thread() const { return fOtherThread; }

private:
	Bytes fData;
	off_t fPosition;
	size_t fBad = SIZE_MAX;
	std::thread::id fOwner;
	bool fOtherThread = false;
};

// The head: a marker and the data size it was given.
status_t write_test_head(const void*, BPositionIO* out, int64 data_bytes)
{
	Bytes head = {'H', 'E', 'A', 'D'};
	put_be32(head, (uint32_t)data_bytes);
	ssize_t put = out->Write(head.data(), head.size());
	if (put < 0)
		return (status_t)put;
	return put == (ssize_t)head.size() ? B_OK : B_IO_ERROR;
}

Bytes head_for(int64 data_bytes)
{
	Bytes head = {'H', 'E', 'A', 'D'};
	put_be32(head, (uint32_t)data_bytes);
	return head;
}

// What the input rows hold. Runs long enough to cross strips and to pass
// 255 bytes, escapes (0x80) among them, a whole image of one byte.
enum content { RANDOM, RUNS, ONE_BYTE, ESCAPES };

Bytes make_rows(content kind, size_t size, uint32_t seed)
{
	Bytes bytes = random_bytes(size, seed);
	for (size_t i = 0; i < size; i++) {
		if (kind == RUNS)
			bytes[i] = (i / 700) % 5 == 3 ? 0x80 : (uint8_t)(0x41 + (i / 700) % 7);
		else if (kind == ONE_BYTE)
			bytes[i] = 0x41;
		else if (kind == ESCAPES)
			bytes[i] = (i % 3 == 0) ? 0x80 : 0x80 - (uint8_t)(i % 2);
	}
	return bytes;
}

struct Layout {
	const char* name;
	color_space in_space, out_space;
	int width, rows, in_rowbytes, out_rowbytes;
	bool has_map;
};

// One row, heights that are no multiple of the strips tried, padded rows on
// either side, one-bit rows, colour-mapped input, rows copied as they are.
const Layout kLayouts[] = {
	{"24 to 32, one row", B_RGB24, B_RGB32, 1001, 1, 3004, 4004, false},
	{"24 to 32, padded input rows", B_RGB24, B_RGB32, 301, 13, 904, 1204, false},
	{"32 to 24, padded output rows", B_RGB32, B_RGB24, 299, 17, 1196, 898, false},
	{"grey copied, padded rows", B_GRAY8, B_GRAY8, 333, 11, 334, 334, false},
	{"one bit to 32", B_GRAY1, B_RGB32, 131, 19, 18, 524, false},
	{"mapped to 24", B_CMAP8, B_RGB24, 101, 23, 102, 304, true},
	{"mapped to 32", B_CMAP8, B_RGB32, 101, 23, 102, 404, true},
};

color_map test_map()
{
	color_map map;
	std::memset(&map, 0, sizeof map);
	for (int i = 0; i < 256; i++)
		map.color_list[i] = rgb_color{(uint8)(i * 3), (uint8)(255 - i), (uint8)(i * 7), 255};
	return map;
}

struct Outcome {
	status_t status;
	Bytes out;
};

pixel_job job_for(const Layout& l, bool in_rle, bool out_rle)
{
	static const color_map map = test_map();
	return pixel_job{l.in_rowbytes, l.out_rowbytes, l.width, l.rows, l.in_space, l.out_space,
		&map, l.has_map, in_rle, out_rle, true};
}

// The whole-image way: the head for the bytes produced, then those bytes.
Outcome whole_image(const Bytes& stored, const pixel_job& job)
{
	PixelInput in(stored);
	job_plan plan;
	Outcome o{plan_job(&in, job, &plan), {}};
	if (o.status != B_OK)
		return o;
	Bytes buffer((size_t)plan.out_buffer);
	int bytes;
	o.status = run_job(&in, job, plan, buffer.data(), &bytes);
	if (o.status == B_OK) {
		o.out = head_for(job.out_rle ? bytes : (int64)job.out_rowbytes * job.rows);
		o.out.insert(o.out.end(), buffer.begin(), buffer.begin() + bytes);
	}
	return o;
}

// An output that cannot say where it stands, as a pipe: it takes writes in
// order and nothing else.
class SequentialOutput : public BMallocIO {
public:
	ssize_t Write(const void* buffer, size_t size) override
	{
		ssize_t put = BMallocIO::WriteAt(fEnd, buffer, size);
		if (put > 0)
			fEnd += put;
		return put;
	}
	ssize_t WriteAt(off_t, const void*, size_t) override { return B_NOT_ALLOWED; }
	off_t Position() const override { return B_NOT_ALLOWED; }

private:
	off_t fEnd = 0;
};

// Streamed, strips of `strip_rows` rows, with up to `helpers` helpers, to
// an output that can say where it stands (encoded output then goes out as
// it is made, its size filled in at the end) or one that cannot (it is
// gathered).
Outcome streamed(PixelInput* in, const pixel_job& job, int helpers, int strip_rows,
	bool placed = true)
{
	job_plan plan;
	Outcome o{plan_job(in, job, &plan), {}};
	if (o.status != B_OK)
		return o;
	EXPECT_TRUE(job_streams(job));
	set_helper_allowance_for_testing(helpers);
	set_overlap_for_testing(helpers > 0 ? 1 : INT64_MAX, strip_rows);
	BMallocIO placed_out;
	SequentialOutput sequential_out;
	BMallocIO& out = placed ? placed_out : sequential_out;
	stream_output output{&out, write_test_head, nullptr, 4};
	o.status = stream_job(in, job, plan, output);
	set_overlap_for_testing(0, 0);
	set_helper_allowance_for_testing(-1);
	o.out = contents_of(out);
	return o;
}

Bytes encoded(const Bytes& block)
{
	Bytes tokens(2 * block.size() + 16);
	tokens.resize(rle_encode_block(block.data(), block.size(), tokens.data()));
	return tokens;
}

TEST(Streaming, EveryLayoutAndStripGivesTheWholeImageBytes)
{
	for (const Layout& l : kLayouts) {
		for (content kind : {RANDOM, RUNS, ONE_BYTE, ESCAPES}) {
			Bytes rows = make_rows(kind, (size_t)l.in_rowbytes * (size_t)l.rows, (uint32_t)l.width);
			for (bool in_rle : {false, true}) {
				Bytes stored = in_rle ? encoded(rows) : rows;
				for (bool out_rle : {false, true}) {
					pixel_job job = job_for(l, in_rle, out_rle);
					Outcome whole = whole_image(stored, job);
					ASSERT_EQ(whole.status, B_OK) << l.name;
					for (int helpers : {0, 2}) {
						for (int strip_rows : {1, 3, 7, l.rows}) {
							for (bool placed : {true, false}) {
								SCOPED_TRACE(::testing::Message() << l.name << ", content " << kind
									<< (in_rle ? ", encoded in" : "")
									<< (out_rle ? ", encoded out" : "") << ", " << helpers
									<< " helpers, strips of " << strip_rows
									<< (placed ? "" : ", to a pipe"));
								PixelInput in(stored);
								Outcome o = streamed(&in, job, helpers, strip_rows, placed);
								EXPECT_EQ(o.status, B_OK);
								EXPECT_EQ(o.out, whole.out);
								EXPECT_FALSE(in.other_thread());
								EXPECT_EQ(helpers_in_use(), 0);
							}
						}
					}
				}
			}
		}
	}
}

// Encoded input is fetched a chunk of 1 MiB at a time (ahead of a helper
// that decodes, when there are helpers): a token cut by a chunk's end,
// after its escape or after its count, and a run cut by a strip's end,
// decode as one fetch of all the data does. Data that ends before the
// block is full leaves the rest 0, as there.
TEST(Streaming, EncodedInputCutAnywhere)
{
	const Layout l = {"grey", B_GRAY8, B_GRAY8, 1000, 4000, 1000, 1000, false};
	size_t block = (size_t)l.in_rowbytes * (size_t)l.rows;
	for (size_t lead : {0, 1, 2}) {
		// Three-byte run tokens from `lead` on, so that every third chunk
		// boundary falls on the same place of a token.
		Bytes tokens(lead, 0x33);
		for (size_t decoded = lead; decoded + 7 <= block; decoded += 7)
			tokens.insert(tokens.end(), {0x80, 0x06, (uint8_t)(decoded % 251)});
		for (size_t keep : {tokens.size(), tokens.size() / 2}) {
			SCOPED_TRACE(::testing::Message() << lead << " literals first, " << keep << " bytes");
			Bytes stored(tokens.begin(), tokens.begin() + (ptrdiff_t)keep);
			pixel_job job = job_for(l, true, false);
			Outcome whole = whole_image(stored, job);
			ASSERT_EQ(whole.status, B_OK);
			for (int helpers : {0, 2}) {
				for (int strip_rows : {1, 333}) {
					PixelInput in(stored);
					Outcome o = streamed(&in, job, helpers, strip_rows);
					EXPECT_EQ(o.status, B_OK) << helpers << " helpers, strips of " << strip_rows;
					EXPECT_EQ(o.out, whole.out) << helpers << " helpers, strips of " << strip_rows;
					EXPECT_FALSE(in.other_thread());
				}
			}
		}
	}
}

// A plain block that fails part of the way gives the status of the one
// read, and leaves nothing written, wherever it fails: the strips written
// before it are taken back.
TEST(Streaming, AReadFailingPartOfTheWay)
{
	const Layout l = {"24 to 32", B_RGB24, B_RGB32, 100, 40, 300, 400, false};
	Bytes rows = make_rows(RANDOM, (size_t)l.in_rowbytes * (size_t)l.rows, 3);
	pixel_job job = job_for(l, false, false);
	Outcome whole = whole_image(rows, job);
	ASSERT_EQ(whole.status, B_OK);
	const int strip_rows = 4;
	const size_t strip = (size_t)strip_rows * (size_t)l.in_rowbytes;
	struct fault {
		const char* name;
		size_t at;        // offset in the pixel data
		bool bad;         // a failing read there, else the data ends there
		status_t status;
	};
	const fault faults[] = {
		{"bad byte in the first strip", 10, true, kBadSector},
		{"bad byte at the first byte", 0, true, kBadSector},
		{"bad byte in the fourth strip", 3 * strip + 5, true, kBadSector},
		{"bad byte at the start of the last strip", 9 * strip, true, kBadSector},
		{"data ends in the first strip", strip - 1, false, B_IO_ERROR},
		{"data ends in the third strip", 2 * strip + 1, false, B_IO_ERROR},
		{"data ends a byte early", rows.size() - 1, false, B_IO_ERROR},
	};
	for (const fault& f : faults) {
		for (int helpers : {0, 2}) {
			SCOPED_TRACE(::testing::Message() << f.name << ", " << helpers << " helpers");
			Bytes stored = f.bad ? rows : Bytes(rows.begin(), rows.begin() + (ptrdiff_t)f.at);
			PixelInput in(stored);
			if (f.bad)
				in.BadByteAt(f.at);
			Outcome o = streamed(&in, job, helpers, strip_rows);
			EXPECT_EQ(o.status, f.status);
			EXPECT_TRUE(o.out.empty()) << o.out.size() << " bytes written";
			EXPECT_EQ(helpers_in_use(), 0);
		}
	}
}

// A stream that fails a write: its status, nothing after it, and what it
// took before taken back.
class FailingOutput : public BMallocIO {
public:
	explicit FailingOutput(int fail_at) : fFailAt(fail_at) {}
	ssize_t Write(const void* buffer, size_t size) override
	{
		if (++fWrites == fFailAt)
			return B_NOT_ALLOWED;
		return BMallocIO::Write(buffer, size);
	}
	int writes() const { return fWrites; }

private:
	int fFailAt;
	int fWrites = 0;
};

TEST(Streaming, AWriteFailingPartOfTheWay)
{
	const Layout l = {"24 to 32", B_RGB24, B_RGB32, 100, 40, 300, 400, false};
	Bytes rows = make_rows(RANDOM, (size_t)l.in_rowbytes * (size_t)l.rows, 5);
	pixel_job job = job_for(l, false, false);
	Outcome whole = whole_image(rows, job);
	for (int fail_at : {1, 2, 6}) {
		for (int helpers : {0, 2}) {
			SCOPED_TRACE(::testing::Message() << "write " << fail_at << ", " << helpers << " helpers");
			PixelInput in(rows);
			job_plan plan;
			ASSERT_EQ(plan_job(&in, job, &plan), B_OK);
			set_helper_allowance_for_testing(helpers);
			set_overlap_for_testing(helpers > 0 ? 1 : INT64_MAX, 4);
			FailingOutput out(fail_at);
			stream_output output{&out, write_test_head, nullptr, 4};
			EXPECT_EQ(stream_job(&in, job, plan, output), B_NOT_ALLOWED);
			set_overlap_for_testing(0, 0);
			set_helper_allowance_for_testing(-1);
			EXPECT_EQ(out.writes(), fail_at);
			EXPECT_TRUE(contents_of(out).empty());
			EXPECT_EQ(helpers_in_use(), 0);
		}
	}
}

// A stream that counts its writes.
class CountingOutput : public BMallocIO {
public:
	ssize_t Write(const void* buffer, size_t size) override
	{
		fWrites++;
		return BMallocIO::Write(buffer, size);
	}
	int writes() const { return fWrites; }

private:
	int fWrites = 0;
};

// Translate writes a large bitmap's rows a strip at a time, and in one
// write after the header when the caller asks for the whole bitmap (a
// caller that hands the rows to an encoder where they lie): the same
// bytes either way.
TEST(Streaming, TranslateWritesTheWholeBitmapWhenAsked)
{
	RasFields f;
	f.width = 500;
	f.height = 300;
	f.depth = 24;
	Bytes file = ras_header(f);
	Bytes rows = make_rows(RANDOM, 1500u * 300u, 11);
	file.insert(file.end(), rows.begin(), rows.end());
	set_overlap_for_testing(1, 32);
	Bytes out[2];
	for (bool whole : {false, true}) {
		SCOPED_TRACE(whole ? "whole bitmap asked for" : "strips");
		BMessage extension;
		extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_RGB32);
		if (whole)
			extension.AddBool(QUILLON_EXT_WHOLE_BITMAP, true);
		BMemoryIO in(static_cast<const void*>(file.data()), file.size());
		CountingOutput sink;
		ASSERT_EQ(Translate(&in, nullptr, &extension, B_TRANSLATOR_BITMAP, &sink), B_OK);
		if (whole)
			EXPECT_EQ(sink.writes(), 2);
		else
			EXPECT_EQ(sink.writes(), 1 + (300 + 31) / 32);
		out[whole] = contents_of(sink);
		EXPECT_EQ(out[whole].size(), 32u + 2000u * 300u);
	}
	set_overlap_for_testing(0, 0);
	EXPECT_EQ(out[0], out[1]);
}

}  // namespace
