#include "codecs/tiff/tiff_strips.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <libdeflate.h>

#include "helper_threads.h"

namespace {

// #pragma mark - LZW

// TIFF's LZW: codes 0 to 255 are the bytes, 256 clears the table, 257 ends
// the strip, 258 on are the strings made. Codes start 9 bits wide and grow
// a bit when the next string would not fit ("early change": a code's width
// grows one string before the width alone would need it, as the decoders
// expect); at 4094 strings the table is cleared. Bits go out MSB first.
constexpr int kLeastBits = 9, kMostBits = 12;
constexpr uint32 kClear = 256, kEnd = 257, kFirstString = 258;
constexpr uint32 kLastCode = (1u << kMostBits) - 1;  // 4095

constexpr uint32 most_code(int bits)
{
	return (1u << bits) - 1;
}

// The table of strings, as a hash of (string's code, next byte) to the
// code of the string they make; at most 4094 entries in 8192 slots. A
// slot holds its key with the table's generation above it, so clearing
// the table, every few thousand codes, is a new generation and not a
// sweep of every slot.
class StringTable {
public:
	StringTable() { std::memset(fKeys, 0, sizeof fKeys); }
	void clear()
	{
		if (++fGeneration == kGenerations) {
			std::memset(fKeys, 0, sizeof fKeys);
			fGeneration = 1;
		}
	}

	// The code of `key`'s string, or -1 with *slot where it would go.
	int find(uint32 key, uint32* slot) const
	{
		uint32 tagged = key | fGeneration << kKeyBits;
		uint32 at = (key * 2654435761u) >> (32 - kSlotBits);
		while (fKeys[at] >> kKeyBits == fGeneration) {
			if (fKeys[at] == tagged)
				return fCodes[at];
			at = (at + 1) & (kSlots - 1);
		}
		*slot = at;
		return -1;
	}
	void add(uint32 slot, uint32 key, uint32 code)
	{
		fKeys[slot] = key | fGeneration << kKeyBits;
		fCodes[slot] = (uint16)code;
	}

private:
	static constexpr int kSlotBits = 13;
	static constexpr uint32 kSlots = 1u << kSlotBits;
	static constexpr int kKeyBits = 20;  // a byte and a 12-bit code
	static constexpr uint32 kGenerations = 1u << (32 - kKeyBits);
	uint32 fKeys[kSlots];  // the generation, then the key; generation 0 is never current
	uint16 fCodes[kSlots];
	uint32 fGeneration = 1;
};

class CodeWriter {
public:
	explicit CodeWriter(std::vector<uint8>* out) : fOut(out) {}
	void put(uint32 code, int bits)
	{
		fData = fData << bits | code;
		fBits += bits;
		while (fBits >= 8) {
			fBits -= 8;
			fOut->push_back((uint8)(fData >> fBits));
		}
		fData &= (1u << fBits) - 1;
	}
	void finish()
	{
		if (fBits > 0)
			fOut->push_back((uint8)(fData << (8 - fBits)));
	}

private:
	std::vector<uint8>* fOut;
	uint32 fData = 0;
	int fBits = 0;
};

void lzw_encode(const uint8* data, size_t size, StringTable* table, std::vector<uint8>* out)
{
	table->clear();
	out->clear();
	out->reserve(size / 2 + 16);
	CodeWriter writer(out);
	int bits = kLeastBits;
	uint32 most = most_code(bits);
	writer.put(kClear, bits);
	if (size == 0) {
		writer.put(kEnd, bits);
		writer.finish();
		return;
	}
	uint32 next_code = kFirstString;
	uint32 string = data[0];
	for (size_t i = 1; i < size; i++) {
		uint32 byte = data[i];
		uint32 key = byte << kMostBits | string, slot = 0;
		int code = table->find(key, &slot);
		if (code >= 0) {
			string = (uint32)code;
			continue;
		}
		writer.put(string, bits);
		string = byte;
		table->add(slot, key, next_code++);
		if (next_code == kLastCode - 1) {
			table->clear();
			next_code = kFirstString;
			writer.put(kClear, bits);
			bits = kLeastBits;
			most = most_code(bits);
		} else if (next_code > most) {
			most = most_code(++bits);
		}
	}
	// The last string; the decoder makes a string of it too, and may widen
	// its codes before it reads the end.
	writer.put(string, bits);
	if (++next_code == kLastCode - 1)
		bits = kLeastBits;
	else if (next_code > most)
		bits++;
	writer.put(kEnd, bits);
	writer.finish();
}

// #pragma mark - A strip

// Horizontal differencing of 8-bit samples: each sample less the same
// sample of the pixel before it, from the right so that each uses the
// original.
void difference_row(uint8* row, uint32 size, uint16 pixel_bytes)
{
	for (uint32 i = size; i-- > pixel_bytes;)
		row[i] = (uint8)(row[i] - row[i - pixel_bytes]);
}

// A helper's own buffers: the strip's packed rows, and zlib's state.
class StripCompressor {
public:
	explicit StripCompressor(const StripFormat& format) : fFormat(format) {}
	~StripCompressor()
	{
		if (fDeflater != nullptr)
			libdeflate_free_compressor(fDeflater);
	}

	// Strip `index` into *out; false for want of memory.
	bool compress(uint32 index, std::vector<uint8>* out);

private:
	StringTable fTable;
	bool deflate_rows(size_t size, std::vector<uint8>* out);

	const StripFormat& fFormat;
	std::vector<uint8> fRows;
	std::vector<uint8> fMapped;  // a row of indices through the levels
	libdeflate_compressor* fDeflater = nullptr;
};

bool StripCompressor::compress(uint32 index, std::vector<uint8>* out)
{
	const BitmapView& image = *fFormat.image;
	uint32 first = index * fFormat.rows_per_strip;
	uint32 rows = std::min(fFormat.rows_per_strip, image.height - first);
	size_t size = (size_t)rows * fFormat.row_size;
	try {
		fRows.resize(size);
		if (fFormat.levels != nullptr)
			fMapped.resize(image.width);
	} catch (const std::bad_alloc&) {
		return false;
	}
	for (uint32 r = 0; r < rows; r++) {
		uint8* row = fRows.data() + (size_t)r * fFormat.row_size;
		const uint8* pixels = image.pixels + (size_t)(first + r) * image.row_bytes;
		if (fFormat.levels != nullptr) {
			for (uint32 x = 0; x < image.width; x++)
				fMapped[x] = fFormat.levels[pixels[x]];
			pixels = fMapped.data();
		}
		fFormat.pack(pixels, row, image.width);
		if (fFormat.pixel_bytes != 0)
			difference_row(row, fFormat.row_size, fFormat.pixel_bytes);
	}
	try {
		switch (fFormat.compression) {
			case kTiffNone:
				out->assign(fRows.begin(), fRows.end());
				return true;
			case kTiffLzw:
				lzw_encode(fRows.data(), size, &fTable, out);
				return true;
			case kTiffDeflate:
				return deflate_rows(size, out);
		}
	} catch (const std::bad_alloc&) {
	}
	return false;
}

// One zlib stream a strip, as libtiff's Deflate codec writes, at zlib's
// default level (6), made by libdeflate: about twice zlib's speed, and as
// small or smaller.
constexpr int kDeflateLevel = 6;

bool StripCompressor::deflate_rows(size_t size, std::vector<uint8>* out)
{
	if (fDeflater == nullptr)
		fDeflater = libdeflate_alloc_compressor(kDeflateLevel);
	if (fDeflater == nullptr)
		return false;
	out->resize(libdeflate_zlib_compress_bound(fDeflater, size));
	size_t made = libdeflate_zlib_compress(fDeflater, fRows.data(), size, out->data(),
		out->size());
	if (made == 0)
		return false;
	out->resize(made);
	return true;
}

// #pragma mark - Strips on helpers

// Strips a helper may be ahead of the writing, for each thread.
constexpr uint32 kLeadPerThread = 8;
// A strip is worth a helper from this many bytes of rows on.
constexpr uint64_t kBytesPerHelper = 1u << 20;

struct StripWork {
	const StripFormat* format;
	uint32 count;
	uint32 lead;
	std::mutex lock;
	std::condition_variable may_take_one;  // for the helpers
	std::condition_variable strip_done;    // for the writer
	uint32 next = 0;     // the next strip to be taken
	uint32 written = 0;  // strips written
	bool failed = false;
	std::vector<std::vector<uint8>> strips;
	std::vector<char> ready;

	// Under the lock: whether a strip may be taken now.
	bool may_take() const { return next < count && next < written + lead && !failed; }
};

// Compresses strip `index` (taken under the lock, which is held again when
// it returns).
void compress_taken(StripWork* work, StripCompressor* compressor, uint32 index,
	std::unique_lock<std::mutex>* hold)
{
	hold->unlock();
	std::vector<uint8> strip;
	bool ok = compressor->compress(index, &strip);
	hold->lock();
	if (!ok)
		work->failed = true;
	work->strips[index] = std::move(strip);
	work->ready[index] = 1;
	if (index == work->written || !ok)
		work->strip_done.notify_one();
}

void run_helper(StripWork* work)
{
	StripCompressor compressor(*work->format);
	std::unique_lock<std::mutex> hold(work->lock);
	for (;;) {
		work->may_take_one.wait(hold, [work] {
			return work->may_take() || work->failed || work->next >= work->count;
		});
		if (work->failed || work->next >= work->count)
			return;
		compress_taken(work, &compressor, work->next++, &hold);
	}
}

// The writer's loop: each strip in order once it is ready, compressing
// one itself instead of waiting while there is one to take.
status_t write_in_order(StripWork* work, StripWriteFunc write, void* context)
{
	StripCompressor compressor(*work->format);
	std::unique_lock<std::mutex> hold(work->lock);
	for (uint32 index = 0; index < work->count; index++) {
		while (!work->ready[index] && !work->failed) {
			if (work->may_take())
				compress_taken(work, &compressor, work->next++, &hold);
			else
				work->strip_done.wait(hold);
		}
		if (work->failed)
			return B_NO_MEMORY;
		std::vector<uint8> strip = std::move(work->strips[index]);
		hold.unlock();
		bool wrote = write(context, index, strip.data(), strip.size());
		strip = std::vector<uint8>();
		hold.lock();
		if (!wrote) {
			work->failed = true;
			work->may_take_one.notify_all();
			return B_IO_ERROR;
		}
		work->written++;
		work->may_take_one.notify_one();
	}
	return B_OK;
}

}  // namespace

void tiff_lzw_encode(const uint8* data, size_t size, std::vector<uint8>* out)
{
	std::unique_ptr<StringTable> table(new StringTable);
	lzw_encode(data, size, table.get(), out);
}

namespace {

// MSB first, a code at a time; -1 once the data has no whole code left.
class CodeReader {
public:
	CodeReader(const uint8* data, size_t length) : fData(data), fLength(length) {}
	int get(int bits)
	{
		if (fCount < bits) {
			if (fAt + 8 <= fLength) {
				// Eight bytes at once, of which the whole ones that fit are
				// counted; the bits below them are the next bytes' own, which
				// the next load puts in the same places.
				uint64_t next = 0;
				for (int i = 0; i < 8; i++)
					next = next << 8 | fData[fAt + i];
				fBits |= next >> fCount;
				int bytes = (63 - fCount) >> 3;
				fAt += (size_t)bytes;
				fCount += 8 * bytes;
			} else {
				while (fCount <= 56 && fAt < fLength) {
					fBits |= (uint64_t)fData[fAt++] << (56 - fCount);
					fCount += 8;
				}
				if (fCount < bits)
					return -1;
			}
		}
		int code = (int)(fBits >> (64 - bits));
		fBits <<= bits;
		fCount -= bits;
		return code;
	}

private:
	const uint8* fData;
	size_t fLength;
	size_t fAt = 0;
	uint64_t fBits = 0;  // the next fCount bits, from the top
	int fCount = 0;
};

}  // namespace

// Every string the table holds is already in the output, once: a new
// string is the one before it and the first byte of the one after, which
// the output holds right behind it. So an entry is where its string
// starts and how long it is, and a code is a copy from earlier output.
bool decode_tiff_lzw(const uint8* data, size_t length, uint8* out, size_t size)
{
	uint32 start[kLastCode + 1];
	uint32 length_of[kLastCode + 1];
	CodeReader reader(data, length);
	if (reader.get(kLeastBits) != (int)kClear)
		return false;
	int bits = kLeastBits;
	uint32 next_code = kFirstString;
	bool after_clear = true;
	size_t at = 0;
	size_t last_start = 0, last_length = 0;  // the string of the code before
	while (at < size) {
		int code = reader.get(bits);
		if (code < 0 || code == (int)kEnd)
			return false;
		if (code == (int)kClear) {
			bits = kLeastBits;
			next_code = kFirstString;
			after_clear = true;
			continue;
		}
		if (after_clear) {
			if (code > 255)
				return false;
			out[at] = (uint8)code;
			last_start = at++;
			last_length = 1;
			after_clear = false;
			continue;
		}
		if ((uint32)code > next_code || next_code > kLastCode)
			return false;
		size_t string_length;
		if (code < 256) {
			out[at] = (uint8)code;
			string_length = 1;
		} else if ((uint32)code < next_code) {
			string_length = length_of[code];
			if (string_length > size - at)
				return false;
			size_t from = start[code];
			if (string_length <= kLzwSlack && from + kLzwSlack <= at)
				std::memcpy(out + at, out + from, kLzwSlack);
			else
				std::memmove(out + at, out + from, string_length);
		} else {
			// The string about to be made: the last one and its own first
			// byte, which the copy reaches as it goes.
			string_length = last_length + 1;
			if (string_length > size - at)
				return false;
			for (size_t i = 0; i < string_length; i++)
				out[at + i] = out[last_start + i];
		}
		start[next_code] = (uint32)last_start;
		length_of[next_code] = (uint32)(last_length + 1);
		next_code++;
		if (next_code >= most_code(bits) && bits < kMostBits)
			bits++;
		last_start = at;
		last_length = string_length;
		at += string_length;
	}
	return reader.get(bits) == (int)kEnd;
}

status_t write_compressed_strips(const StripFormat& format, StripWriteFunc write,
	void* context, std::string* reason)
{
	const BitmapView& image = *format.image;
	StripWork work;
	work.format = &format;
	work.count = (image.height + format.rows_per_strip - 1) / format.rows_per_strip;
	try {
		work.strips.resize(work.count);
		work.ready.resize(work.count);
	} catch (const std::bad_alloc&) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	uint64_t bytes = (uint64_t)format.row_size * image.height;
	int wanted = (int)std::min<uint64_t>(work.count, bytes / kBytesPerHelper);
	int helpers = format.compression == kTiffNone || wanted < 2 ? 0 : take_helpers(wanted - 1);
	work.lead = kLeadPerThread * (uint32)(helpers + 1);
	std::vector<std::thread> threads;
	try {
		for (int i = 0; i < helpers; i++)
			threads.emplace_back(run_helper, &work);
	} catch (const std::exception&) {
	}
	status_t status = write_in_order(&work, write, context);
	{
		std::lock_guard<std::mutex> hold(work.lock);
		work.failed = work.failed || status != B_OK;
		work.next = work.count;
		work.may_take_one.notify_all();
	}
	for (std::thread& thread : threads)
		thread.join();
	give_helpers(helpers);
	if (status == B_NO_MEMORY)
		*reason = kTooLargeForMemory;
	return status;
}
