/*
 * Splits an incoming bitmap into header and rows and gets it encoded as soon as the rows are
 * complete. WriteAt cuts each write at the end of the header: take_header collects and checks the
 * first part, and take_rows encodes the rest from the caller's buffer or gathers it in fBlock. The
 * first failure stays in fStatus, so later writes return it without doing any work. finish comes
 * last and turns a missing or short bitmap into a failure.
 */
#include "kit/bitmap_sink.h"

#include <algorithm>
#include <cstring>

#include "codecs/codec_table.h"

namespace {

const uint32 kWholeHeader = 0xffffffffu;

}  // namespace

BitmapSink::BitmapSink(const Codec* codec, const EncodeOptions& options, BPositionIO* out)
	: fCodec(codec), fOptions(options), fOut(out)
{
}

ssize_t BitmapSink::ReadAt(off_t, void*, size_t)
{
	return B_NOT_ALLOWED;
}

off_t BitmapSink::Seek(off_t position, uint32 seekMode)
{
	// SEEK_END gets the base -1 and is refused, as an unknown mode is.
	off_t base = seekMode == SEEK_SET ? 0 : seekMode == SEEK_CUR ? fPosition : -1;
	if (base < 0 || base + position < 0)
		return B_BAD_VALUE;
	fPosition = base + position;
	return fPosition;
}

ssize_t BitmapSink::fail(status_t status, const std::string& why)
{
	fStatus = status;
	fReason = why;
	return status;
}

// The header bytes of a write; true once all 32 have come and read well.
bool BitmapSink::take_header(off_t position, const uint8* bytes, size_t size)
{
	// Header bytes may come in any order or split: a write of 10 bytes at position 30 sets bits 30
	// and 31 here, and its other 8 bytes are rows from offset 0.
	for (off_t at = position; at < (off_t)kBitsHeaderSize && at < position + (off_t)size; at++) {
		fHeader[at] = bytes[at - position];
		fHeaderBytes |= 1u << at;
	}
	// A size of 0 or more means the header was already accepted; it is not parsed twice.
	if (fHeaderBytes != kWholeHeader || fRowsSize >= 0)
		return fHeaderBytes == kWholeHeader;
	if (fCodec == nullptr) {
		// A bitmap that is only kept may be in any space.
		if (bitmap_rows_size(fHeader, &fRowsSize))
			return true;
		fRowsSize = -1;
		fail(B_BAD_VALUE, "the add-on gave a bitmap without rows");
		return false;
	}
	// An indexed bitmap needs its map here, so set_map must come before the header is complete.
	if (!view_bitmap_header(fHeader, &fView, &fRowsSize) || !fCodec->can_encode(fView.space)
		|| (fView.space == B_CMAP8 && fMap == nullptr)) {
		fRowsSize = -1;
		fail(B_BAD_VALUE, "the add-on gave a bitmap that cannot be written as "
			+ codec_display_name(*fCodec));
		return false;
	}
	return true;
}

status_t BitmapSink::encode(const uint8* rows)
{
	fEncoded = true;
	fView.pixels = rows;
	fView.map = fView.space == B_CMAP8 ? fMap : nullptr;
	std::string why;
	status_t status = fCodec->encode(fView, fOptions, fOut, &why);
	if (status != B_OK)
		fail(status, why);
	return status;
}

// Rows at `offset` from the first: the whole block in one write is encoded
// where it lies; anything else is gathered first.
ssize_t BitmapSink::take_rows(off_t offset, const uint8* bytes, size_t size)
{
	if (fEncoded || size == 0)
		return (ssize_t)size;  // nothing past the rows is written
	// Once gathering has begun, later pieces must join the block, even one that is large enough
	// alone.
	if (fCodec != nullptr && fBlock.empty() && offset == 0 && (int64)size >= fRowsSize) {
		status_t status = encode(bytes);
		return status == B_OK ? (ssize_t)size : status;
	}
	if (fBlock.empty()) {
		if (!fBlock.allocate((int64)kBitsHeaderSize + fRowsSize))
			return fail(B_NO_MEMORY, kTooLargeForMemory);
		std::memcpy(fBlock.data(), fHeader, kBitsHeaderSize);
	}
	if (offset >= fRowsSize)
		return (ssize_t)size;
	// With 100 bytes of rows, a write of 20 at offset 90 keeps 10 but still reports 20, so the
	// writer sees no short write.
	size_t kept = (size_t)std::min<int64>((int64)size, fRowsSize - offset);
	std::memcpy(fBlock.data() + kBitsHeaderSize + offset, bytes, kept);
	fGathered += (int64)kept;
	if (fCodec != nullptr && fGathered >= fRowsSize) {
		status_t status = encode(fBlock.data() + kBitsHeaderSize);
		if (status != B_OK)
			return status;
	}
	return (ssize_t)size;
}

ssize_t BitmapSink::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (fStatus != B_OK)
		return fStatus;
	if (position < 0)
		return B_BAD_VALUE;
	const uint8* bytes = static_cast<const uint8*>(buffer);
	bool header = take_header(position, bytes, size);
	if (fStatus != B_OK)
		return fStatus;
	off_t end = position + (off_t)size;
	if (end <= (off_t)kBitsHeaderSize)
		return (ssize_t)size;
	if (!header)
		return fail(B_BAD_VALUE, "the add-on wrote its rows before its bitmap's header");
	off_t from = std::max<off_t>(position, (off_t)kBitsHeaderSize);
	ssize_t taken = take_rows(from - (off_t)kBitsHeaderSize, bytes + (from - position),
		(size_t)(end - from));
	return taken < 0 ? taken : (ssize_t)size;
}

status_t BitmapSink::finish(std::string* reason)
{
	// Without a header fRowsSize is -1, which 0 gathered bytes are not below, so that case falls
	// to the next check.
	if (fStatus == B_OK && !fEncoded && fGathered < fRowsSize)
		fail(B_ERROR, "the add-on's bitmap ends before its rows do");
	if (fStatus == B_OK && fRowsSize < 0)
		fail(B_ERROR, "the add-on gave no bitmap");
	if (fStatus != B_OK)
		*reason = fReason;
	return fStatus;
}
