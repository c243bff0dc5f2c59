#include "codecs/rows_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "helper_threads.h"

namespace {

std::atomic<uint32> gStreams{0};
std::atomic<uint32> gOnePasses{0};

class RowsAheadStream : public DecodedStream {
public:
	RowsAheadStream(Bitmap&& bitmap, std::unique_ptr<PartSource> source, int helpers);
	~RowsAheadStream() override;

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	ssize_t WriteAt(off_t, const void*, size_t) override { return B_NOT_ALLOWED; }
	off_t Seek(off_t position, uint32 mode) override;
	off_t Position() const override { return fPosition; }
	status_t GetSize(off_t* size) const override;
	const std::string& failure() const override { return fFailure; }
	const ColorMap* color_map() const override
	{
		return fBitmap.map.entries > 0 ? &fBitmap.map : nullptr;
	}
	std::string warning() const override { return fBitmap.warning; }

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

	void run_helper();
	bool decode_part(PartDecoder* decoder, uint32 part);
	void rows_done(uint32 part, uint32 rows);
	// Called with the lock held: the part is over, well or not.
	void part_ended(uint32 part, bool decoded);
	bool rows_ready(uint32 last_row) const;
	status_t wait_for(uint32 last_row);
	void stop_helpers(std::unique_lock<std::mutex>& lock);
	status_t decode_whole();

	Bitmap fBitmap;
	std::unique_ptr<PartSource> fSource;
	uint8* fRows = nullptr;
	uint32 fRowBytes = 0;
	uint32 fHeight = 0;
	int64 fTotal = 0;
	uint32 fParts = 0;
	std::vector<uint32> fFirstRow;  // fParts + 1 entries

	std::mutex fLock;
	std::condition_variable fChanged;
	std::vector<uint32> fRowsDone;  // of each part
	std::vector<bool> fEnded;       // each part decoded whole
	uint32 fNext = 0;               // the first part no one has taken
	uint32 fLeading = 0;            // parts decoded whole from the first on
	bool fFailed = false;           // a part failed
	bool fReaderWaits = false;
	std::atomic<bool> fStop{false};
	std::vector<std::thread> fThreads;
	int fHelpers = 0;

	// The reader's own, on its thread alone.
	std::unique_ptr<PartDecoder> fReaderDecoder;
	bool fWhole = false;  // every row is in the bitmap
	off_t fPosition = 0;
	status_t fStatus = B_OK;
	std::string fFailure;
};

RowsAheadStream::RowsAheadStream(Bitmap&& bitmap, std::unique_ptr<PartSource> source,
	int helpers)
	: fBitmap(std::move(bitmap)), fSource(std::move(source)), fHelpers(helpers)
{
	BitmapView view;
	int64 rows_size = 0;
	view_bitmap_header(fBitmap.block.data(), &view, &rows_size);
	fRows = fBitmap.block.data() + kBitsHeaderSize;
	fRowBytes = view.row_bytes;
	fHeight = view.height;
	fTotal = (int64)kBitsHeaderSize + rows_size;
	fParts = fSource->parts();
	for (uint32 part = 0; part <= fParts; part++)
		fFirstRow.push_back(std::min(fSource->first_row(part), fHeight));
	fFirstRow[fParts] = fHeight;
	fRowsDone.assign(fParts, 0);
	fEnded.assign(fParts, false);
	try {
		for (int i = 0; i < helpers; i++)
			fThreads.emplace_back(&RowsAheadStream::run_helper, this);
	} catch (const std::exception&) {
		// The reader decodes what the helpers that did start leave.
	}
}

RowsAheadStream::~RowsAheadStream()
{
	std::unique_lock<std::mutex> lock(fLock);
	stop_helpers(lock);
	lock.unlock();
	give_helpers(fHelpers);
}

void RowsAheadStream::stop_helpers(std::unique_lock<std::mutex>& lock)
{
	fStop.store(true, std::memory_order_relaxed);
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
		if (fStop.load(std::memory_order_relaxed) || fNext >= fParts)
			return;
		if (!decoder) {
			// Counted as a failed part: the one pass takes the image.
			fFailed = true;
			fChanged.notify_all();
			return;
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
	return decoder->decode(part, fRows + (size_t)fFirstRow[part] * fRowBytes, fRowBytes,
		progress);
}

void RowsAheadStream::rows_done(uint32 part, uint32 rows)
{
	std::lock_guard<std::mutex> lock(fLock);
	fRowsDone[part] = std::min(rows, fFirstRow[part + 1] - fFirstRow[part]);
	if (fReaderWaits)
		fChanged.notify_all();
}

void RowsAheadStream::part_ended(uint32 part, bool decoded)
{
	if (!decoded || fStop.load(std::memory_order_relaxed)) {
		// A part given up because the stream is closing counts as failed
		// too: nothing after it is read.
		fFailed = true;
	} else {
		fRowsDone[part] = fFirstRow[part + 1] - fFirstRow[part];
		fEnded[part] = true;
		while (fLeading < fParts && fEnded[fLeading])
			fLeading++;
	}
	if (!decoded)
		fStop.store(true, std::memory_order_relaxed);
	if (fReaderWaits)
		fChanged.notify_all();
}

// Every row up to last_row is decoded. With the lock held.
bool RowsAheadStream::rows_ready(uint32 last_row) const
{
	if (fLeading >= fParts)
		return true;
	if (last_row < fFirstRow[fLeading])
		return true;
	return last_row < fFirstRow[fLeading] + fRowsDone[fLeading]
		&& last_row < fFirstRow[fLeading + 1];
}

status_t RowsAheadStream::wait_for(uint32 last_row)
{
	if (fWhole)
		return B_OK;
	if (fStatus != B_OK)
		return fStatus;
	std::unique_lock<std::mutex> lock(fLock);
	for (;;) {
		if (rows_ready(last_row)) {
			if (fLeading >= fParts) {
				stop_helpers(lock);
				fWhole = true;
			}
			return B_OK;
		}
		if (fFailed) {
			stop_helpers(lock);
			lock.unlock();
			return decode_whole();
		}
		// A part the rows need that no one has taken: the reader's own.
		if (fNext < fParts && fFirstRow[fNext] <= last_row) {
			uint32 part = fNext++;
			lock.unlock();
			if (!fReaderDecoder)
				fReaderDecoder = fSource->decoder();
			bool decoded = fReaderDecoder && decode_part(fReaderDecoder.get(), part);
			lock.lock();
			part_ended(part, decoded);
			continue;
		}
		fReaderWaits = true;
		fChanged.wait(lock);
		fReaderWaits = false;
	}
}

// The one pass, into a bitmap of its own once the parts' is given back:
// the rows read so far were copied out of it.
status_t RowsAheadStream::decode_whole()
{
	gOnePasses.fetch_add(1, std::memory_order_relaxed);
	Bitmap whole;
	uint8 header[kBitsHeaderSize];
	std::memcpy(header, fBitmap.block.data(), sizeof header);
	fBitmap = Bitmap();
	fRows = nullptr;
	fStatus = fSource->decode_whole(&whole, &fFailure);
	if (fStatus == B_OK && (whole.size != (size_t)fTotal
			|| std::memcmp(whole.block.data(), header, sizeof header) != 0)) {
		fFailure = "the image changed while it was read";
		fStatus = B_IO_ERROR;
	}
	if (fStatus != B_OK)
		return fStatus;
	fBitmap = std::move(whole);
	fRows = fBitmap.block.data() + kBitsHeaderSize;
	fWhole = true;
	return B_OK;
}

ssize_t RowsAheadStream::ReadAt(off_t position, void* buffer, size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	if (position < 0)
		return B_BAD_VALUE;
	if (position >= fTotal || size == 0)
		return 0;
	size = (size_t)std::min<int64>((int64)size, fTotal - position);
	int64 end = position + (int64)size;
	if (end > (int64)kBitsHeaderSize && fRowBytes > 0) {
		uint32 last_row = (uint32)((end - 1 - (int64)kBitsHeaderSize) / fRowBytes);
		status_t status = wait_for(last_row);
		if (status != B_OK)
			return status;
	}
	std::memcpy(buffer, fBitmap.block.data() + position, size);
	return (ssize_t)size;
}

off_t RowsAheadStream::Seek(off_t position, uint32 mode)
{
	off_t base = mode == SEEK_CUR ? fPosition : mode == SEEK_END ? fTotal : 0;
	if (position > 0 && base > INT64_MAX - position)
		return B_BAD_VALUE;
	if (base + position < 0)
		return B_BAD_VALUE;
	return fPosition = base + position;
}

status_t RowsAheadStream::GetSize(off_t* size) const
{
	if (size == nullptr)
		return B_BAD_VALUE;
	*size = fTotal;
	return B_OK;
}

}  // namespace

std::unique_ptr<DecodedStream> rows_ahead_stream(Bitmap&& bitmap,
	std::unique_ptr<PartSource> source, int helpers)
{
	gStreams.fetch_add(1, std::memory_order_relaxed);
	return std::unique_ptr<DecodedStream>(
		new RowsAheadStream(std::move(bitmap), std::move(source), helpers));
}

uint32 rows_ahead_streams_for_testing()
{
	return gStreams.load(std::memory_order_relaxed);
}

uint32 rows_ahead_one_passes_for_testing()
{
	return gOnePasses.load(std::memory_order_relaxed);
}
