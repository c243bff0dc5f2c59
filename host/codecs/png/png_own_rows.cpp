// libspng undoes the filters a byte at a time and then copies each row out
// in the layout asked for, which takes it about as long again as the
// decompression for a large photograph. So for the usual kinds (8-bit
// samples, no tRNS, not interlaced) the rows are taken over once libspng
// has read the headers and stops at the first IDAT chunk: the image data is
// read and its CRCs checked here, decompressed with zlib a row at a time
// into a row that stays in the cache, its filter undone a pixel at a time
// with SSE2, and laid out in the bitmap row. What fails fails with
// libspng's own reasons, at the points where libspng fails: a chunk's CRC
// is checked when the data goes on into the next chunk, the data must go
// on in IDAT chunks until the last row is out, and what follows it is not
// read.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codecs/png/png_decoder.h"
#include "codecs/png/png_unfilter.h"

namespace png_decoding {

namespace {

constexpr size_t kDataBuffer = 64 << 10;
constexpr uint8 kIdat[4] = {'I', 'D', 'A', 'T'};

voidpf zlib_block(voidpf, uInt items, uInt size)
{
	if (size != 0 && items > SIZE_MAX / size)
		return nullptr;
	return spng_malloc((size_t)items * size);
}

void zlib_free(voidpf, voidpf ptr)
{
	spng_free(ptr);
}

}  // namespace

bool PngDecoder::may_take_over() const
{
	return fLayout.fmt == SPNG_FMT_PNG && fIhdr.interlace_method == 0 && fIhdr.bit_depth == 8
		&& fSource.last_was_header && std::memcmp(fSource.last_header + 4, kIdat, 4) == 0;
}

status_t PngDecoder::take_over(std::string* reason)
{
	fPixelBytes = (uint32)(fRowSize / fIhdr.width);
	// Each row buffer has its filter byte in front and slack for the SSE2
	// forms behind; the row above starts out all zero.
	size_t row_room = 1 + fRowSize + kUnfilterSlack;
	if (!fWork.allocate((int64)(kDataBuffer + 2 * row_room), true)) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	fData = fWork.data();
	fAbove = fData + kDataBuffer;
	fRow = fAbove + row_room;
	fStream.zalloc = zlib_block;
	fStream.zfree = zlib_free;
	int error = inflateInit(&fStream);
	if (error != Z_OK)
		return failure(error == Z_MEM_ERROR ? SPNG_EMEM : SPNG_EZLIB_INIT, reason);
	fStreamOpen = true;
	status_t status = begin_idat(fSource.last_header, reason);
	fOwn = status == B_OK;
	if (fOwn)
		gather_and_inflate();
	return status;
}

// An IDAT chunk begun, from its length field: none of its data read yet,
// its type in its CRC.
status_t PngDecoder::begin_idat(const uint8* length, std::string* reason)
{
	fChunkLeft = load_be32(length);
	if (fChunkLeft > 0x7fffffffu)
		return failure(SPNG_ECHUNK_SIZE, reason);
	fChunkCrc = (uint32)crc32(crc32(0, nullptr, 0), kIdat, 4);
	return B_OK;
}

// The CRC of the chunk whose data is all read, then the next chunk's
// length and type: another IDAT, or the image data has ended too soon.
status_t PngDecoder::next_chunk(std::string* reason)
{
	uint8 bytes[12];
	int error = read_source(&fSource, bytes, sizeof bytes);
	if (error != 0)
		return failure(error, reason);
	if (load_be32(bytes) != fChunkCrc)
		return failure(SPNG_ECHUNK_CRC, reason);
	if (std::memcmp(bytes + 8, kIdat, 4) != 0)
		return failure(SPNG_EIDAT_TOO_SHORT, reason);
	return begin_idat(bytes + 4, reason);
}

status_t PngDecoder::fetch_data(std::string* reason)
{
	if (!fGatheredFed) {
		fGatheredFed = true;
		if (fGatheredSize > 0) {
			fStream.next_in = fGathered.data();
			fStream.avail_in = (uInt)fGatheredSize;
			return B_OK;
		}
	}
	if (fEnded != 0)
		return failure(fEnded, reason);
	while (fChunkLeft == 0) {
		status_t status = next_chunk(reason);
		if (status != B_OK)
			return status;
	}
	size_t size = std::min<size_t>(fChunkLeft, kDataBuffer);
	int error = read_source(&fSource, fData, size);
	if (error != 0)
		return failure(error, reason);
	fChunkCrc = (uint32)crc32(fChunkCrc, fData, (uInt)size);
	fChunkLeft -= (uint32)size;
	fStream.next_in = fData;
	fStream.avail_in = (uInt)size;
	return B_OK;
}

// The next row, filter byte first, into fRow.
status_t PngDecoder::inflate_row(std::string* reason)
{
	if (fPieces) {
		if (fPieces->read(fRow, 1 + fRowSize)) {
			fInflatedAt += 1 + fRowSize;
			return B_OK;
		}
		status_t status = replay_with_zlib(reason);
		if (status != B_OK)
			return status;
	} else if (fWhole) {
		std::memcpy(fRow, fInflated.data() + fInflatedAt, 1 + fRowSize);
		fInflatedAt += 1 + fRowSize;
		return B_OK;
	}
	return inflate_row_zlib(reason);
}

status_t PngDecoder::inflate_row_zlib(std::string* reason)
{
	fStream.next_out = fRow;
	fStream.avail_out = (uInt)(1 + fRowSize);
	while (fStream.avail_out > 0) {
		if (fStream.avail_in == 0) {
			status_t status = fetch_data(reason);
			if (status != B_OK)
				return status;
		}
		int error = inflate(&fStream, Z_NO_FLUSH);
		if (error == Z_STREAM_END && fStream.avail_out > 0)
			return failure(SPNG_EIDAT_TOO_SHORT, reason);
		if (error == Z_MEM_ERROR)
			return failure(SPNG_EMEM, reason);
		if (error != Z_OK && error != Z_STREAM_END && error != Z_BUF_ERROR)
			return failure(SPNG_EIDAT_STREAM, reason);
	}
	return B_OK;
}

bool PngDecoder::rewind()
{
	if (!fOwn || !fWhole || (fPieces && !fPieces->rewind()))
		return false;
	fInflatedAt = 0;
	fNext = 0;
	std::memset(fAbove, 0, 1 + fRowSize + kUnfilterSlack);
	return true;
}

status_t PngDecoder::next_own_row(uint8* row, std::string* reason)
{
	status_t status = inflate_row(reason);
	if (status != B_OK)
		return status;
	if (!unfilter_row(fRow[0], fPixelBytes, fAbove + 1, fRow + 1, fRowSize))
		return failure(SPNG_EFILTER, reason);
	lay_out(fRow + 1, row);
	std::swap(fAbove, fRow);
	fNext++;
	return B_OK;
}

}  // namespace png_decoding
