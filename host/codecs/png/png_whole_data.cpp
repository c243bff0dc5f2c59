// The own path's image data in one piece. zlib inflates a row at a time at
// about a third of the speed of libdeflate's inflate over the whole stream
// at once, which wants all its input and all its output in memory: so once
// libspng has read the headers, every IDAT chunk is read and its CRC
// checked, the data gathered in a block that grows with it (a file or a
// pipe alike, as far as the memory budget lets it), and inflated by
// libdeflate, which checks the Adler-32 too, into the filtered rows: the
// size of the image, near the bitmap's. The rows are then unfiltered and
// laid out one at a time as before, each copied into the cache-hot row
// first, where the SSE2 forms have their slack.
//
// What does not go so goes as it went: when the memory cannot be had, or
// libdeflate refuses the data (a wrong Adler-32, junk, rows cut short or
// more data than rows), zlib inflates what was gathered, then reads on, and
// meets each fault exactly where libspng meets it, with its reason; the
// way the gathering ended (a wrong CRC, the end of the file, another chunk
// where the data should go on) is told only when zlib asks for more. The
// pixels, and every failure, are the same either way.
#include <algorithm>
#include <climits>
#include <cstring>

#include <libdeflate.h>

#include "codecs/png/png_decoder.h"

namespace png_decoding {

namespace {

// The gathered data is read this much at a time, as the own path reads it,
// so that a file cut short keeps the same bytes; and it grows from
// kFirstGathered by doubling, so that a chunk's length field promising
// gigabytes asks for nothing it does not bring.
constexpr size_t kPiece = 64 << 10;
constexpr size_t kFirstGathered = 1 << 20;
// zlib takes its input in pieces of less than 4 GiB.
constexpr size_t kMostGathered = (size_t)UINT_MAX / 2;
// Deflate's stored blocks make the data at most a little larger than the
// rows; more than this past them is not gathered (a file of gigabytes of
// empty blocks, or of data past the end of the stream), and zlib reads only
// as far as the rows need, as before.
constexpr size_t kSlackOverRows = 1 << 20;
constexpr uint8 kIdat[4] = {'I', 'D', 'A', 'T'};

struct DecompressorDeleter {
	void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

// Room for `more` bytes past what is gathered; false when the block cannot
// grow.
static bool make_room(ImageBlock* block, size_t used, size_t more)
{
	if (used + more <= block->size())
		return true;
	size_t size = std::max(kFirstGathered, block->size());
	while (size < used + more)
		size *= 2;
	if (size > kMostGathered)
		return false;
	ImageBlock grown;
	if (!grown.allocate((int64)size))
		return false;
	if (used > 0)
		std::memcpy(grown.data(), block->data(), used);
	*block = std::move(grown);
	return true;
}

// Reads the IDAT chunks from the one begun on into fGathered. True when
// the data ended, *ended then libspng's error for how, the one the own
// path gives on asking for more past it (after the last IDAT, another
// chunk's type: the data ends too soon for rows still missing); false
// when it stopped for memory or at `most` bytes, the chunk it was in left
// to the own path.
bool PngDecoder::gather(size_t most, int* ended)
{
	for (;;) {
		while (fChunkLeft > 0) {
			size_t size = std::min<size_t>(fChunkLeft, kPiece);
			if (fGatheredSize + size > most || !make_room(&fGathered, fGatheredSize, size))
				return false;
			uint8* at = fGathered.data() + fGatheredSize;
			int error = read_source(&fSource, at, size);
			if (error != 0) {
				*ended = error;
				return true;
			}
			fChunkCrc = (uint32)libdeflate_crc32(fChunkCrc, at, size);
			fChunkLeft -= (uint32)size;
			fGatheredSize += size;
		}
		// The chunk's CRC, then the next chunk's length and type.
		uint8 bytes[12];
		int error = read_source(&fSource, bytes, sizeof bytes);
		if (error == 0 && load_be32(bytes) != fChunkCrc)
			error = SPNG_ECHUNK_CRC;
		if (error == 0 && std::memcmp(bytes + 8, kIdat, 4) != 0)
			error = SPNG_EIDAT_TOO_SHORT;
		if (error == 0 && load_be32(bytes + 4) > 0x7fffffffu)
			error = SPNG_ECHUNK_SIZE;
		if (error != 0) {
			*ended = error;
			return true;
		}
		fChunkLeft = load_be32(bytes + 4);
		fChunkCrc = (uint32)libdeflate_crc32(libdeflate_crc32(0, nullptr, 0), kIdat, 4);
	}
}

// The pieces could not give the next row: zlib inflates the gathered data
// from its start again, past the rows already read, and goes on from there
// as the one-call path does when libdeflate refuses the data.
status_t PngDecoder::replay_with_zlib(std::string* reason)
{
	fPieces.reset();
	fWhole = false;
	fGatheredFed = false;
	for (size_t rows = fInflatedAt / (1 + fRowSize); rows > 0; rows--) {
		status_t status = inflate_row_zlib(reason);
		if (status != B_OK)
			return status;
	}
	return B_OK;
}

void PngDecoder::gather_and_inflate()
{
	int64 inflated_size;
	if (!checked_mul((int64)(1 + fRowSize), (int64)fIhdr.height, &inflated_size)
		|| !fInflated.allocate(inflated_size))
		return;
	// A file's size bounds its image data: the block taken at once at that
	// size is never copied, and its pages are only touched as the data
	// comes. A pipe's block grows.
	size_t most = std::min<size_t>(kMostGathered,
		(size_t)inflated_size + (size_t)inflated_size / 16 + kSlackOverRows);
	off_t file_size = 0;
	if (fSource.stream->GetSize(&file_size) == B_OK && file_size > 0)
		fGathered.allocate((int64)std::min<uint64>((uint64)file_size, most));
	int ended = 0;
	bool whole = gather(most, &ended);
	fGatheredFed = false;
	if (!whole) {
		fInflated.release();
		return;
	}
	fEnded = ended;
	fPieces = PieceInflater::start(fGathered.data(), fGatheredSize, (size_t)inflated_size);
	if (fPieces) {
		fWhole = true;
		fInflated.release();
		return;
	}
	std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
		libdeflate_alloc_decompressor());
	size_t used_in = 0, out = 0;
	if (d && libdeflate_zlib_decompress_ex(d.get(), fGathered.data(), fGatheredSize,
			fInflated.data(), (size_t)inflated_size, &used_in, &out)
			== LIBDEFLATE_SUCCESS
		&& out == (size_t)inflated_size) {
		fWhole = true;
		fGathered.release();
		fGatheredSize = 0;
		return;
	}
	fInflated.release();
}

}  // namespace png_decoding
