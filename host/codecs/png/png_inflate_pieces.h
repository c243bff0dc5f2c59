// A deflate stream inflated in pieces on several threads at once.
//
// libdeflate inflates a whole stream in one call on one thread, and that
// call was two thirds of a large PNG's decoding. A deflate stream has no
// index, but its blocks are easy to tell apart from noise: a block with
// its own Huffman codes begins with three code descriptions that must each
// be complete, and its data must then decode without a fault up to its end
// code. So the compressed data is cut into pieces at fixed bit offsets;
// each piece after the first looks from its offset for the first such
// block that decodes, and decodes from there on without the 32 KiB before
// it, writing a mark for each byte that comes from that unknown window (16
// bits a byte until the last 32 KiB written hold no mark, then bytes). The
// piece before goes on past the offset to the first block of that kind,
// and the two must meet at the same bit: that is what proves the later
// piece began at a real block. Once the piece before is known whole, its
// last 32 KiB turn the later piece's marks into bytes.
//
// Nothing here is trusted unless it proves so: a piece that found no
// block, pieces that do not meet, a code that is not complete, a distance
// before the start, the wrong length or the wrong Adler-32 all say "not
// so", and the caller then inflates as it did before.
#ifndef QUILLON_HOST_CODECS_PNG_PNG_INFLATE_PIECES_H
#define QUILLON_HOST_CODECS_PNG_PNG_INFLATE_PIECES_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <image_block.h>

namespace png_decoding {

constexpr size_t kInflateWindow = 32768;

// For tests: the compressed bytes of a piece (0 restores the default), so
// that small streams are cut into many pieces too.
void set_inflate_piece_bytes_for_testing(size_t bytes);

// One piece's decoding.
struct InflatePiece {
	size_t from_bit = 0;  // where it looks for its first block (0: the stream's start)
	size_t to_bit = 0;    // it stops at the first block of its own codes at or past this
	size_t start_bit = SIZE_MAX;  // the block it began at, SIZE_MAX: none found
	size_t end_bit = 0;   // the bit after its last block
	bool final = false;   // its last block was the stream's last
	bool ok = false;      // decoded without a fault
	ImageBlock out;       // its bytes; the first marked_size are still to be settled
	size_t out_size = 0;
	ImageBlock marks;     // 16 bits a byte: a byte, or 256 + its place in the window
	size_t marked_size = 0;
	uint32_t tail_adler = 1;  // of out[marked_size, out_size)
	bool proved = false;  // begins where the piece before ended, its marks settled
};

// Decodes a piece of the raw deflate data `data` (`size` bytes), as
// described above. `expect` is about how many bytes the piece will give,
// for its first block; it grows as it needs.
void inflate_piece(const uint8_t* data, size_t size, size_t expect, InflatePiece* piece);

// Turns a piece's marks into bytes, given the 32 KiB written before it
// (`window`; only its last `known` bytes are real, at the stream's start).
// False when a mark names a byte before the stream's start.
bool settle_piece(InflatePiece* piece, const uint8_t* window, size_t known);

// The whole of a zlib stream's deflate data inflated on helper threads,
// the calling thread taking the bytes in order as they are proved.
class PieceInflater {
public:
	// Begins on helpers, when there are at least two free and the stream
	// is large enough to share: `data` the zlib stream (header, deflate
	// data, Adler-32) and whatever follows it, which must stay until the
	// inflater is gone; `expected` exactly how many bytes it must give.
	// NULL when not begun.
	static std::unique_ptr<PieceInflater> start(const uint8_t* data, size_t size,
		size_t expected);
	~PieceInflater();

	// Whether the stream is one this can take at all (its zlib header).
	static bool takes(const uint8_t* data, size_t size);

	// The next `length` bytes of the inflated data into `into`. False when
	// they cannot be proved: the caller inflates the rest another way, and
	// must not call this again.
	bool read(uint8_t* into, size_t length);

	// Back to the first byte, when every byte read so far is still held
	// (all in the first piece).
	bool rewind();

private:
	PieceInflater(const uint8_t* data, size_t size, size_t expected, size_t pieces);
	void begin(int helpers);
	void help();
	void settle_in_order(std::unique_lock<std::mutex>& held);
	bool advance();

	const uint8_t* fData;
	size_t fSize;
	size_t fExpected;
	size_t fExpect = 0;  // about what one piece gives
	size_t fAhead = 0;
	std::vector<InflatePiece> fPieces;
	std::vector<std::thread> fThreads;
	std::mutex fLock;
	std::condition_variable fChanged;
	// Under fLock:
	size_t fNextToTake = 0;
	size_t fCurrent = 0;      // the piece being read; the helpers run at most fAhead past it
	std::vector<char> fDone;  // decoded
	size_t fSettled = 0;      // the pieces before this are proved or not, and settled
	bool fSettling = false;   // a helper is at piece fSettled
	bool fStopped = false;
	// The settling side, one helper's at a time (fSettling): the end of the
	// last piece with bytes, the bytes before, and their last 32 KiB.
	size_t fSettledEnd = 0;
	size_t fSettledBytes = 0;
	uint8_t fWindow[kInflateWindow];
	// The reading side, the calling thread's alone.
	bool fFailed = false;
	bool fStarted = false;
	size_t fAt = 0;          // in the current piece
	size_t fTotal = 0;       // bytes of the pieces read so far
	uint32_t fAdler = 1;
};

}  // namespace png_decoding

#endif
