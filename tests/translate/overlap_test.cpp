// Reading while converting: a large plain block read a strip at a time
// while helper threads convert it must give the bytes and the status of
// the one-read, one-conversion way, call the stream from one thread only,
// and hand back every helper it borrowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <DataIO.h>
#include <GraphicsDefs.h>

#include "colorspace.h"
#include "helper_threads.h"
#include "image_block.h"
#include "pipeline.h"
#include "test_support.h"

namespace {

const size_t kHeader = 32;
const status_t kSectorStatus = B_PERMISSION_DENIED;

// Pixel data behind a stand-in header, read the way a file is: a read that
// reaches the bad byte delivers what lies before it, or fails when it
// starts there (or, as some devices and network streams do, fails as a
// whole); the data may also simply end early. Every call notes its thread
// and whether another call was under way.
class DiskLikeIO : public BPositionIO {
public:
	explicit DiskLikeIO(const Bytes& pixels) : fData(kHeader, 0x5A)
	{
		fData.insert(fData.end(), pixels.begin(), pixels.end());
		fPosition = (off_t)kHeader;
	}

	// Offsets counted from the start of the pixel data.
	void BadByteAt(size_t offset, bool whole_read_fails = false)
	{
		fBad = kHeader + offset;
		fWholeReadFails = whole_read_fails;
	}
	void EndAt(size_t offset) { fData.resize(kHeader + offset); }
	void ThrowAtRead(int n) { fThrowAt = n; }

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override
	{
		if (fInCall.fetch_add(1) != 0)
			fOverlapping = true;
		fThreads.push_back(std::this_thread::get_id());
		ssize_t result = read_at((size_t)position, buffer, size);
		fInCall.fetch_sub(1);
		if (++fReads == fThrowAt)
			throw std::runtime_error("stream gave up");
		return result;
	}
	ssize_t WriteAt(off_t, const void*, size_t) override { return B_NOT_ALLOWED; }
	off_t Seek(off_t position, uint32 mode) override
	{
		if (mode == SEEK_SET)
			fPosition = position;
		else if (mode == SEEK_CUR)
			fPosition += position;
		else
			fPosition = (off_t)fData.size() + position;
		return fPosition;
	}
	off_t Position() const override { return fPosition; }

	int reads() const { return fReads; }
	bool overlapping() const { return fOverlapping; }
	bool one_thread() const
	{
		return std::all_of(fThreads.begin(), fThreads.end(),
			[](std::thread::id id) { return id == std::this_thread::get_id(); });
	}

private:
	ssize_t read_at(size_t position, void* buffer, size_t size)
	{
		if (position >= fData.size())
			return 0;
		size_t end = std::min(fData.size(), position + size);
		if (fBad >= position && fBad < end) {
			if (fBad == position || fWholeReadFails)
				return kSectorStatus;
			end = fBad;
		}
		std::memcpy(buffer, fData.data() + position, end - position);
		return (ssize_t)(end - position);
	}

	Bytes fData;
	off_t fPosition = 0;
	size_t fBad = SIZE_MAX;
	bool fWholeReadFails = false;
	int fThrowAt = 0;
	int fReads = 0;
	std::atomic<int> fInCall{0};
	bool fOverlapping = false;
	std::vector<std::thread::id> fThreads;
};

struct Layout {
	const char* name;
	color_space in_space, out_space;
	int width, rows, in_rowbytes, out_rowbytes;
	bool has_map, out_rle;
};

// Odd widths, padded rows on either side, short input rows, one-bit rows,
// colour-mapped input, an encoded output.
const Layout kLayouts[] = {
	{"24 to 32, padded input rows", B_RGB24, B_RGB32, 1001, 53, 3004, 4004, false, false},
	{"32 to 24, padded output rows", B_RGB32, B_RGB24, 999, 61, 3996, 2998, false, false},
	{"32 to 24, encoded", B_RGB32, B_RGB24, 257, 40, 1028, 772, false, true},
	{"32 to one bit", B_RGB32, B_GRAY1, 77, 45, 308, 10, false, false},
	{"one bit to 32", B_GRAY1, B_RGB32, 131, 47, 18, 524, false, false},
	{"input rows shorter than the width", B_RGB24, B_RGB32, 300, 30, 600, 1200, false, false},
	{"mapped to 32", B_CMAP8, B_RGB32, 101, 50, 102, 404, true, false},
	{"mapped to 24", B_CMAP8, B_RGB24, 101, 50, 102, 304, true, false},
	{"grey to palette", B_GRAY8, B_CMAP8, 333, 37, 334, 336, false, false},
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
	int bytes;
	Bytes out;  // the bytes produced, or the whole buffer on failure
};

// One job, with helpers when `helpers` > 0 and strips of `strip_rows`
// rows from any size on; with none the one-pass way.
Outcome run(DiskLikeIO* in, const Layout& l, int helpers, int strip_rows)
{
	static const color_map map = test_map();
	pixel_job job{l.in_rowbytes, l.out_rowbytes, l.width, l.rows, l.in_space, l.out_space,
		&map, l.has_map, false, l.out_rle, true};
	job_plan plan;
	Outcome o{plan_job(in, job, &plan), 0, {}};
	if (o.status != B_OK)
		return o;
	set_helper_allowance_for_testing(helpers);
	set_overlap_for_testing(helpers > 0 ? 1 : INT64_MAX, strip_rows);
	o.out.assign((size_t)plan.out_buffer, 0xEE);
	o.status = run_job(in, job, plan, o.out.data(), &o.bytes);
	set_overlap_for_testing(0, 0);
	set_helper_allowance_for_testing(-1);
	if (o.status == B_OK)
		o.out.resize((size_t)o.bytes);
	return o;
}

Bytes pixels_for(const Layout& l)
{
	return random_bytes((size_t)l.in_rowbytes * (size_t)l.rows, (uint32_t)l.width);
}

int strips_of(const Layout& l, int strip_rows)
{
	return (l.rows + strip_rows - 1) / strip_rows;
}

TEST(Overlap, EveryLayoutGivesTheOnePassBytes)
{
	for (const Layout& l : kLayouts) {
		Bytes pixels = pixels_for(l);
		DiskLikeIO plain_in(pixels);
		Outcome plain = run(&plain_in, l, 0, 0);
		ASSERT_EQ(plain.status, B_OK) << l.name;
		ASSERT_EQ(plain_in.reads(), 1) << l.name;
		// One row a strip, a boundary inside the image with a short last
		// strip, and more helpers than the strips can keep busy.
		for (int strip_rows : {1, 7, l.rows - 1}) {
			for (int helpers : {1, 3}) {
				SCOPED_TRACE(testing::Message() << l.name << ", strips of " << strip_rows
												<< ", " << helpers << " helpers");
				DiskLikeIO in(pixels);
				Outcome o = run(&in, l, helpers, strip_rows);
				ASSERT_EQ(o.status, B_OK);
				EXPECT_EQ(o.bytes, plain.bytes);
				EXPECT_EQ(o.out, plain.out);
				EXPECT_EQ(in.reads(), strips_of(l, strip_rows));
				EXPECT_EQ(in.Position(), (off_t)(kHeader + pixels.size()));
				EXPECT_TRUE(in.one_thread());
				EXPECT_FALSE(in.overlapping());
				EXPECT_EQ(helpers_in_use(), 0);
			}
		}
	}
}

// A read that fails gives the stream's own status, whichever strip it
// is; a read that delivers less than asked is a block cut short. Where the
// one Read of the whole block would have been short, a strip that starts
// at the bad byte is told the stream's status instead, and passes it on.
TEST(Overlap, ReadFailuresGiveTheStreamsStatus)
{
	const Layout& l = kLayouts[0];
	const int strip_rows = 7;
	const size_t strip = (size_t)strip_rows * (size_t)l.in_rowbytes;
	const size_t block = (size_t)l.rows * (size_t)l.in_rowbytes;
	enum Kind { BAD_BYTE, FAILING_READ, END };
	struct Fault {
		const char* name;
		Kind kind;
		size_t offset;
		status_t one_pass, strips;
	};
	const Fault kFaults[] = {
		{"bad first byte", BAD_BYTE, 0, kSectorStatus, kSectorStatus},
		// A read that stops short of the bad byte is continued there.
		{"bad byte inside the first strip", BAD_BYTE, 100, kSectorStatus, kSectorStatus},
		{"bad byte where the third strip starts", BAD_BYTE, 2 * strip, kSectorStatus,
			kSectorStatus},
		{"bad byte inside the fourth strip", BAD_BYTE, 3 * strip + 5, kSectorStatus,
			kSectorStatus},
		{"bad last byte", BAD_BYTE, block - 1, kSectorStatus, kSectorStatus},
		{"failing read in the first strip", FAILING_READ, 100, kSectorStatus, kSectorStatus},
		{"failing read in the second strip", FAILING_READ, strip + 1, kSectorStatus,
			kSectorStatus},
		{"failing read in the last strip", FAILING_READ, block - 1, kSectorStatus,
			kSectorStatus},
		{"no data", END, 0, B_IO_ERROR, B_IO_ERROR},
		{"data ending where the second strip starts", END, strip, B_IO_ERROR, B_IO_ERROR},
		{"data one byte short", END, block - 1, B_IO_ERROR, B_IO_ERROR},
	};
	Bytes pixels = pixels_for(l);
	for (const Fault& f : kFaults) {
		SCOPED_TRACE(f.name);
		DiskLikeIO plain_in(pixels), in(pixels);
		for (DiskLikeIO* io : {&plain_in, &in}) {
			if (f.kind == END)
				io->EndAt(f.offset);
			else
				io->BadByteAt(f.offset, f.kind == FAILING_READ);
		}
		Outcome plain = run(&plain_in, l, 0, 0);
		Outcome o = run(&in, l, 3, strip_rows);
		EXPECT_EQ(plain.status, f.one_pass);
		EXPECT_EQ(o.status, f.strips);
		EXPECT_EQ(o.bytes, 0);
		EXPECT_EQ(helpers_in_use(), 0);
		// The reads stop at the first that fails; a strip's read that
		// delivers part of it is asked once more for the rest.
		bool cut_inside = f.kind != FAILING_READ && f.offset % strip != 0;
		EXPECT_EQ(in.reads(), (int)std::min(f.offset / strip, block / strip) + 1 + cut_inside);
	}
}

// A caller's stream that throws: the exception reaches the caller as it
// would from the one Read, after the helpers have stopped.
TEST(Overlap, AStreamThatThrowsStopsTheHelpersFirst)
{
	const Layout& l = kLayouts[1];
	Bytes pixels = pixels_for(l);
	for (int n : {1, 4}) {
		DiskLikeIO in(pixels);
		in.ThrowAtRead(n);
		EXPECT_THROW(run(&in, l, 3, 5), std::runtime_error) << "read " << n;
		set_overlap_for_testing(0, 0);
		set_helper_allowance_for_testing(-1);
		EXPECT_EQ(helpers_in_use(), 0);
		EXPECT_EQ(in.reads(), n);
	}
}

TEST(HelperThreads, TakenFromOneAllowanceAndGivenBack)
{
	set_helper_allowance_for_testing(3);
	EXPECT_EQ(take_helpers(2), 2);
	EXPECT_EQ(take_helpers(2), 1);  // what is left
	EXPECT_EQ(take_helpers(1), 0);
	give_helpers(1);
	EXPECT_EQ(take_helpers(5), 1);
	give_helpers(3);
	EXPECT_EQ(helpers_in_use(), 0);
	EXPECT_EQ(take_helpers(0), 0);
	set_helper_allowance_for_testing(-1);
	EXPECT_EQ(helper_allowance(), usable_cores() - 1);
}

// With no helper free the call reads the block with one Read, as a small
// image does.
TEST(HelperThreads, NoneFreeMeansOneRead)
{
	const Layout& l = kLayouts[0];
	Bytes pixels = pixels_for(l);
	DiskLikeIO plain_in(pixels), in(pixels);
	Outcome plain = run(&plain_in, l, 0, 0);
	set_helper_allowance_for_testing(2);
	ASSERT_EQ(take_helpers(2), 2);
	pixel_job job{l.in_rowbytes, l.out_rowbytes, l.width, l.rows, l.in_space, l.out_space,
		nullptr, false, false, false, true};
	job_plan plan;
	ASSERT_EQ(plan_job(&in, job, &plan), B_OK);
	set_overlap_for_testing(1, 7);
	Bytes out((size_t)plan.out_buffer);
	int bytes;
	EXPECT_EQ(run_job(&in, job, plan, out.data(), &bytes), B_OK);
	set_overlap_for_testing(0, 0);
	give_helpers(2);
	set_helper_allowance_for_testing(-1);
	EXPECT_EQ(in.reads(), 1);
	EXPECT_EQ(out, plain.out);
}

// Many calls at once share a small allowance: each gets the one-pass bytes
// whether it found helpers or not, and the helpers out never pass it.
TEST(HelperThreads, ConcurrentCallsShareTheAllowance)
{
	const int kCalls = 6, kRounds = 4, kAllowance = 2;
	std::vector<Bytes> inputs, expected;
	for (int i = 0; i < kCalls; i++) {
		const Layout& l = kLayouts[(size_t)i % 2];
		inputs.push_back(pixels_for(l));
		DiskLikeIO in(inputs.back());
		Outcome o = run(&in, l, 0, 0);
		ASSERT_EQ(o.status, B_OK);
		expected.push_back(o.out);
	}
	set_helper_allowance_for_testing(kAllowance);
	set_overlap_for_testing(1, 3);
	std::atomic<int> mismatches{0}, most_out{0};
	std::vector<std::thread> callers;
	for (int i = 0; i < kCalls; i++) {
		callers.emplace_back([&, i] {
			const Layout& l = kLayouts[(size_t)i % 2];
			pixel_job job{l.in_rowbytes, l.out_rowbytes, l.width, l.rows, l.in_space,
				l.out_space, nullptr, false, false, false, true};
			for (int round = 0; round < kRounds; round++) {
				DiskLikeIO in(inputs[(size_t)i]);
				job_plan plan;
				Bytes out;
				int bytes = 0;
				if (plan_job(&in, job, &plan) == B_OK) {
					out.resize((size_t)plan.out_buffer);
					if (run_job(&in, job, plan, out.data(), &bytes) != B_OK)
						out.clear();
				}
				if (out != expected[(size_t)i] || !in.one_thread() || in.overlapping())
					mismatches++;
				int now = helpers_in_use();
				int seen = most_out.load();
				while (now > seen && !most_out.compare_exchange_weak(seen, now)) {
				}
			}
		});
	}
	for (std::thread& caller : callers)
		caller.join();
	set_overlap_for_testing(0, 0);
	set_helper_allowance_for_testing(-1);
	EXPECT_EQ(mismatches.load(), 0);
	EXPECT_LE(most_out.load(), kAllowance);
	EXPECT_EQ(helpers_in_use(), 0);
}

}  // namespace
