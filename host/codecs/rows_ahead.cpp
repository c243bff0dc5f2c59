#include "codecs/rows_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <image_block.h>

#include "helper_threads.h"

namespace {

std::atomic<uint32> gStreams{0};
std::atomic<uint32> gOnePasses{0};

// Slots beyond one a thread: the reader's part and the next ones stay
// while the helpers go on.
constexpr uint32 kSpareSlots = 3;

class RowsAheadStream : public RowStream {
public:
	RowsAheadStream(const AheadImage& image, std::unique_ptr<PartSource> source, int helpers);
	~RowsAheadStream() override;
	bool allocate();

	const std::string& failure() const override { return fFailure; }
	const ColorMap* color_map() const override
	{
		const ColorMap& map = fWhole ? fBitmap.map : fImage.map;
		return map.entries > 0 ? &map : nullptr;
	}
	std::string warning() const override { return fWhole ? fBitmap.warning : fImage.warning; }

private:
	class Progress : public PartProgress {
	public:
		Progress(RowsAheadStream* stream, uint32 part) : fStream(stream), fPart(part) {}
		void rows_done(uint32 rows) override { fStream->rows_done(fPart, rows); }
		bool stopped() const override { return fStream->fStop.load(std::memory_order_relaxed); }

	private:
		RowsAheadStream* fStream;
		uint32 fPart;
	};

	uint8* slot(uint32 part) { return fSlots.data() + (size_t)(part % fSlotCount) * fSlotBytes; }
	uint32 part_of(uint32 row) const;
	void start_helpers();
	void stop_helpers(std::unique_lock<std::mutex>& lock);
	void run_helper();
	bool decode_part(PartDecoder* decoder, uint32 part);
	void rows_done(uint32 part, uint32 rows);
	void part_ended(uint32 part, bool decoded);
	void restart_at(uint32 part, std::unique_lock<std::mutex>& lock);
	status_t wait_for(uint32 part, uint32 last_row);
	status_t decode_whole();
	status_t copy_rows(int64 offset, uint8* out, size_t size) override;

	AheadImage fImage;
	std::unique_ptr<PartSource> fSource;
	uint32 fParts = 0;
	std::vector<uint32> fFirstRow;  // fParts + 1 entries
	ImageBlock fSlots;
	uint32 fSlotCount = 0;
	size_t fSlotBytes = 0;

	std::mutex fLock;
	std::condition_variable fChanged;
	std::vector<uint32> fRowsDone;  // of each part
	std::vector<bool> fEnded;       // each part decoded whole
	uint32 fReleased = 0;           // parts before this one have no slot
	uint32 fNext = 0;               // the first part no one has taken
	uint32 fLeading = 0;            // parts decoded whole from fReleased on
	bool fFailed = false;           // a part failed
	std::atomic<bool> fStop{false};
	std::vector<std::thread> fThreads;
	int fWanted = 0;   // helpers the stream was given
	int fHelpers = 0;  // of them, those it holds: each is given back once no part is left

	// The reader's own, on its thread alone.
	std::unique_ptr<PartDecoder> fReaderDecoder;
	Bitmap fBitmap;       // the one pass's, once it has taken over
	bool fWhole = false;  // the one pass took over
	std::string fFailure;
};

RowsAheadStream::RowsAheadStream(const AheadImage& image, std::unique_ptr<PartSource> source,
	int helpers)
	: fImage(image), fSource(std::move(source)), fWanted(helpers), fHelpers(helpers)
{
	uint8 header[kBitsHeaderSize];
	write_bits_header(header, image.width, image.height, image.row_bytes, image.space);
	set_frame(header, (int64)image.row_bytes * image.height);
	fParts = fSource->parts();
	uint32 most_rows = 0;
	for (uint32 part = 0; part <= fParts; part++) {
		fFirstRow.push_back(std::min(fSource->first_row(part), image.height));
		if (part > 0)
			most_rows = std::max(most_rows, fFirstRow[part] - fFirstRow[part - 1]);
	}
	fFirstRow[fParts] = image.height;
	most_rows = std::max(most_rows, image.height - fFirstRow[fParts > 0 ? fParts - 1 : 0]);
	fSlotBytes = (size_t)most_rows * image.row_bytes;
	fSlotCount = std::min<uint32>(std::max<uint32>(fParts, 1),
		(uint32)helpers + 1 + kSpareSlots);
	fRowsDone.assign(fParts, 0);
	fEnded.assign(fParts, false);
}

// Pad bytes are 0: the slots start zeroed, and every part writes only its
// pixels, each row of it.
bool RowsAheadStream::allocate()
{
	if (!fSlots.allocate((int64)fSlotBytes * fSlotCount, true))
		return false;
	start_helpers();
	return true;
}

RowsAheadStream::~RowsAheadStream()
{
	std::unique_lock<std::mutex> lock(fLock);
	stop_helpers(lock);
	lock.unlock();
	give_helpers(fHelpers);
}

uint32 RowsAheadStream::part_of(uint32 row) const
{
	auto after = std::upper_bound(fFirstRow.begin(), fFirstRow.end() - 1, row);
	return (uint32)(after - fFirstRow.begin()) - 1;
}

void RowsAheadStream::start_helpers()
{
	fStop.store(false, std::memory_order_relaxed);
	try {
		for (int i = 0; i < fHelpers; i++)
			fThreads.emplace_back(&RowsAheadStream::run_helper, this);
	} catch (const std::exception&) {
		// The reader decodes what the helpers that did start leave.
	}
}

void RowsAheadStream::stop_helpers(std::unique_lock<std::mutex>& lock)
{
	fStop.store(true, std::memory_order_relaxed);
	fChanged.notify_all();
	lock.unlock();
	for (std::thread& thread : fThreads)
		thread.join();
	fThreads.clear();
	lock.lock();
}

void RowsAheadStream::run_helper()
{
	std::unique_ptr<PartDecoder> decoder = fSource->decoder();
	std::unique_lock<std::mutex> lock(fLock);
	for (;;) {
		if (fStop.load(std::memory_order_relaxed))
			return;
		if (fNext >= fParts) {
			// Whatever the image is made into next (an encoder on every
			// core, another conversion) may have this one at once.
			fHelpers--;
			give_helpers(1);
			return;
		}
		if (!decoder) {
			// Counted as a failed part: the one pass takes the image.
			fFailed = true;
			fChanged.notify_all();
			return;
		}
		// Every slot holds a part the reader has not gone past.
		if (fNext >= fReleased + fSlotCount) {
			fChanged.wait(lock);
			continue;
		}
		uint32 part = fNext++;
		lock.unlock();
		bool decoded = decode_part(decoder.get(), part);
		lock.lock();
		part_ended(part, decoded);
	}
}

bool RowsAheadStream::decode_part(PartDecoder* decoder, uint32 part)
{
	Progress progress(this, part);
	return decoder->decode(part, slot(part), fImage.row_bytes, progress);
}

void RowsAheadStream::rows_done(uint32 part, uint32 rows)
{
	std::lock_guard<std::mutex> lock(fLock);
	fRowsDone[part] = std::min(rows, fFirstRow[part + 1] - fFirstRow[part]);
	if (part == fLeading)
		fChanged.notify_all();
}

// With the lock held: the part is over, well or not.
void RowsAheadStream::part_ended(uint32 part, bool decoded)
{
	if (fStop.load(std::memory_order_relaxed)) {
		// Given up, or done, while the helpers were stopped: for a restart
		// or the end it counts for nothing.
	} else if (!decoded) {
		fFailed = true;
		fStop.store(true, std::memory_order_relaxed);
	} else {
		fRowsDone[part] = fFirstRow[part + 1] - fFirstRow[part];
		fEnded[part] = true;
		while (fLeading < fParts && fEnded[fLeading])
			fLeading++;
	}
	fChanged.notify_all();
}

// With the lock held and no helper running: parts from `part` on are
// decoded again, from nothing.
void RowsAheadStream::restart_at(uint32 part, std::unique_lock<std::mutex>& lock)
{
	stop_helpers(lock);
	for (uint32 p = 0; p < fParts; p++) {
		fRowsDone[p] = 0;
		fEnded[p] = false;
	}
	fReleased = fNext = fLeading = part;
	fHelpers += take_helpers(fWanted - fHelpers);
	start_helpers();
}

// Waits until the rows of `part` up to last_row are decoded and holds the
// part's slot; the slots of the parts before it are let go.
status_t RowsAheadStream::wait_for(uint32 part, uint32 last_row)
{
	std::unique_lock<std::mutex> lock(fLock);
	if (!fFailed && (part < fReleased || part >= fReleased + fSlotCount))
		restart_at(part, lock);
	for (;;) {
		if (fFailed) {
			stop_helpers(lock);
			lock.unlock();
			return decode_whole();
		}
		bool ready = part < fLeading || (part == fLeading
			&& last_row < fFirstRow[part] + fRowsDone[part]);
		if (ready) {
			if (part > fReleased) {
				fReleased = part;
				fChanged.notify_all();
			}
			// The last row read, every part taken: the helpers are ending,
			// and each gives itself back. Waiting for them here has them
			// all back before whatever comes next asks for helpers.
			if (last_row + 1 == fImage.height && fNext >= fParts && !fThreads.empty()) {
				lock.unlock();
				for (std::thread& thread : fThreads)
					thread.join();
				lock.lock();
				fThreads.clear();
			}
			return B_OK;
		}
		// A part the rows need that no one has taken: the reader's own.
		if (fNext <= part) {
			uint32 next = fNext++;
			lock.unlock();
			if (!fReaderDecoder)
				fReaderDecoder = fSource->decoder();
			bool decoded = fReaderDecoder && decode_part(fReaderDecoder.get(), next);
			lock.lock();
			part_ended(next, decoded);
			continue;
		}
		fChanged.wait(lock);
	}
}

// The one pass, into a bitmap of its own once the slots are given back.
status_t RowsAheadStream::decode_whole()
{
	gOnePasses.fetch_add(1, std::memory_order_relaxed);
	fSlots.release();
	Bitmap whole;
	status_t status = fSource->decode_whole(&whole, &fFailure);
	if (status == B_OK && (whole.size != (size_t)(kBitsHeaderSize + rows_size())
			|| std::memcmp(whole.block.data(), header(), kBitsHeaderSize) != 0)) {
		fFailure = "the image changed while it was read";
		status = B_IO_ERROR;
	}
	if (status != B_OK)
		return status;
	fBitmap = std::move(whole);
	fWhole = true;
	return B_OK;
}

// `size` bytes of rows from `offset` within them, a part at a time.
status_t RowsAheadStream::copy_rows(int64 offset, uint8* out, size_t size)
{
	const uint32 row_bytes = fImage.row_bytes;
	while (size > 0) {
		if (fWhole) {
			std::memcpy(out, fBitmap.block.data() + kBitsHeaderSize + offset, size);
			return B_OK;
		}
		uint32 row = (uint32)(offset / row_bytes);
		uint32 part = part_of(row);
		int64 part_begin = (int64)fFirstRow[part] * row_bytes;
		int64 part_end = (int64)fFirstRow[part + 1] * row_bytes;
		size_t step = (size_t)std::min<int64>((int64)size, part_end - offset);
		uint32 last_row = (uint32)((offset + (int64)step - 1) / row_bytes);
		status_t status = wait_for(part, last_row);
		if (status != B_OK)
			return status;
		if (fWhole)
			continue;
		std::memcpy(out, slot(part) + (offset - part_begin), step);
		out += step;
		offset += (int64)step;
		size -= step;
	}
	return B_OK;
}

}  // namespace

std::unique_ptr<DecodedStream> rows_ahead_stream(const AheadImage& image,
	std::unique_ptr<PartSource> source, int helpers)
{
	std::unique_ptr<RowsAheadStream> stream;
	try {
		stream.reset(new RowsAheadStream(image, std::move(source), helpers));
	} catch (const std::bad_alloc&) {
		give_helpers(helpers);
		return nullptr;
	}
	if (!stream->allocate())
		return nullptr;  // the stream gives its helpers back
	gStreams.fetch_add(1, std::memory_order_relaxed);
	return std::unique_ptr<DecodedStream>(stream.release());
}

uint32 rows_ahead_streams_for_testing()
{
	return gStreams.load(std::memory_order_relaxed);
}

uint32 rows_ahead_one_passes_for_testing()
{
	return gOnePasses.load(std::memory_order_relaxed);
}
