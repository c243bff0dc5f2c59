// Byte encoding on several threads.
//
// The one pass is sure to start a token before a 0x80, which is never part
// of a run, and where a byte differs from the one before it, which no run
// crosses; and the tokens from such a place on depend on nothing before
// it. So a large block is cut at such places into pieces of about even
// length, the threads encode the pieces, each on its own, taking the next
// one as they finish (the cost of a byte differs a lot from one part of an
// image to another), and the pieces joined in order are exactly the one
// pass's bytes.
//
// Where the pieces are made. The block lies one block into the buffer, its
// encoding goes to the buffer's front, and the buffer's last third is free.
// The first piece, from 0, is encoded in place, as the one pass would be.
// Each other piece, from s to e, is made in room that nothing else touches
// meanwhile: where the one pass could at worst put its bytes, [2s, 2e),
// when that lies before the block; the same moved one block on, into the
// last third, when it would lie in the block. The piece whose worst case
// straddles the block's start is cut once more, at the first place from the
// block's middle on, so that both parts fit, the first but for a few
// bytes. A piece that still runs out of room stops at a token.
//
// Joining moves each piece down to where the pieces before it end. The one
// pass's bytes for the input up to p never reach past 2p, so a piece never
// lands on the room of a later piece; it may land on that of an earlier
// one, which must then have moved first. Once all are made, the threads
// move the pieces, again taking the next one as they finish, up to the
// first piece that ran out of room; from there the calling thread goes on
// alone, in order, encoding the rest of each such piece in place, in front
// of its own input, as the one pass does.
#include "rle.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "helper_threads.h"

namespace {

const unsigned char kEscape = 0x80;

// Bytes per thread at least: below twice this, a block is encoded in one
// pass, as a thread would cost more than it saves.
const size_t kThreadBytes = 1 << 20;
// Threads at most, the calling one included: more measured no faster, the
// encoding and the moves then waiting on memory rather than on cores.
const int kMostThreads = 8;
// Pieces per thread: enough for the threads to even out pieces that cost
// more than others, and for the moves to overlap.
const int kPiecesPerThread = 4;
// The straddling piece's second cut adds one.
const int kMostPieces = kMostThreads * kPiecesPerThread + 1;

std::atomic<size_t> sThreadBytesOverride{0};

size_t thread_bytes()
{
	size_t bytes = sThreadBytesOverride.load(std::memory_order_relaxed);
	return bytes > 0 ? bytes : kThreadBytes;
}

struct piece {
	size_t start, end;    // of the input
	unsigned char* room;  // where it is made; the first is made in place
	size_t room_size;
	size_t read;          // what its encoding took of the input
	size_t written;       // and wrote
	size_t offset;        // where it goes
	bool moved;
};

enum join_stage { kEncoding, kMoving };

struct encoding_job {
	unsigned char* buffer;
	size_t count;
	const unsigned char* block;
	piece pieces[kMostPieces];
	int piece_count = 0;

	std::atomic<int> next_to_encode{0};
	std::atomic<int> next_to_move{1};
	std::mutex lock;
	std::condition_variable changed;
	int encoded = 0;
	join_stage stage = kEncoding;
	int last_moved = 0;  // pieces 1 to this one move at once
};

// #pragma mark - Cutting

// The first place in [from, to) where the one pass is sure to start a
// token, or `to` when there is none; from >= 1.
size_t find_cut(const unsigned char* block, size_t from, size_t to)
{
	size_t at = from;
#if defined(__SSE2__)
	const __m128i escape = _mm_set1_epi8((char)kEscape);
	for (; at + 16 <= to; at += 16) {
		__m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
		__m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at - 1));
		unsigned same = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(here, before));
		unsigned escapes = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(here, escape));
		unsigned cuts = (~same | escapes) & 0xFFFF;
		if (cuts != 0)
			return at + (size_t)__builtin_ctz(cuts);
	}
#endif
	for (; at < to; at++)
		if (block[at] == kEscape || block[at] != block[at - 1])
			return at;
	return to;
}

void add_piece(encoding_job* job, size_t start)
{
	piece& p = job->pieces[job->piece_count++];
	p = piece{};
	p.start = start;
}

// A piece from each of `wanted` even pieces' starts on, and one from the
// block's middle on, at the first place to cut, if there is one before the
// next such start.
void cut_pieces(encoding_job* job, int wanted)
{
	size_t count = job->count, even = count / (size_t)wanted;
	size_t targets[kMostPieces];
	int n = 0;
	for (int i = 1; i < wanted; i++)
		targets[n++] = even * (size_t)i;
	targets[n++] = count - count / 2;  // twice it is count or more
	std::sort(targets, targets + n);
	add_piece(job, 0);
	for (int k = 0; k < n; k++) {
		size_t to = k + 1 < n ? targets[k + 1] : count;
		if (targets[k] >= to)
			continue;
		size_t cut = find_cut(job->block, targets[k], to);
		if (cut < to)
			add_piece(job, cut);
	}
	for (int i = 0; i < job->piece_count; i++)
		job->pieces[i].end = i + 1 < job->piece_count ? job->pieces[i + 1].start : count;
}

void place_rooms(encoding_job* job)
{
	unsigned char* buffer = job->buffer;
	size_t count = job->count;
	job->pieces[0].room = buffer;
	for (int i = 1; i < job->piece_count; i++) {
		piece& p = job->pieces[i];
		size_t s = p.start, e = p.end;
		if (2 * e <= count) {
			p.room = buffer + 2 * s;
			p.room_size = 2 * (e - s);
		} else if (2 * s >= count) {
			p.room = buffer + count + 2 * s;
			p.room_size = 2 * (e - s);
		} else if (count - 2 * s >= 2 * e - count) {
			p.room = buffer + 2 * s;
			p.room_size = count - 2 * s;
		} else {
			p.room = buffer + 2 * count;
			p.room_size = 2 * e - count;
		}
	}
}

// #pragma mark - Encoding and moving

void encode_piece(encoding_job* job, int i)
{
	piece& p = job->pieces[i];
	if (i == 0) {
		p.written = rle_encode_block(job->block, p.end, job->buffer);
		p.read = p.end;
		p.moved = true;
		return;
	}
	p.written = rle_encode_some(job->block + p.start, p.end - p.start, p.room, p.room_size,
		&p.read);
}

bool whole(const piece& p)
{
	return p.start + p.read == p.end;
}

// Places the pieces up to and with the first that is not whole, whose
// places are known once all are made; returns its index, or the last
// piece's.
int place_pieces(encoding_job* job)
{
	size_t offset = job->pieces[0].written;
	int i = 1;
	for (; i < job->piece_count; i++) {
		job->pieces[i].offset = offset;
		offset += job->pieces[i].written;
		if (!whole(job->pieces[i]))
			break;
	}
	return std::min(i, job->piece_count - 1);
}

// Whether piece i may move: no earlier piece still has its bytes where
// piece i goes.
bool may_move(const encoding_job& job, int i)
{
	const piece& p = job.pieces[i];
	const unsigned char* to = job.buffer + p.offset;
	for (int h = 1; h < i; h++) {
		const piece& before = job.pieces[h];
		if (!before.moved && before.room < to + p.written && to < before.room + before.written)
			return false;
	}
	return true;
}

// Every thread's part, the calling one's too: pieces to encode, then, once
// all are made, pieces to move. Pieces are taken in order, and a piece only
// waits for earlier ones, which are taken already and wait for nothing
// later: no thread waits for ever.
void take_pieces(encoding_job* job)
{
	for (int i; (i = job->next_to_encode++) < job->piece_count;) {
		encode_piece(job, i);
		std::lock_guard<std::mutex> held(job->lock);
		if (++job->encoded == job->piece_count) {
			job->last_moved = place_pieces(job);
			job->stage = kMoving;
			job->changed.notify_all();
		}
	}
	std::unique_lock<std::mutex> held(job->lock);
	job->changed.wait(held, [job] { return job->stage == kMoving; });
	for (int i; (i = job->next_to_move++) <= job->last_moved;) {
		job->changed.wait(held, [job, i] { return may_move(*job, i); });
		piece& p = job->pieces[i];
		held.unlock();
		std::memmove(job->buffer + p.offset, p.room, p.written);
		held.lock();
		p.moved = true;
		job->changed.notify_all();
	}
}

// The rest of piece i encoded in place behind its bytes; returns where the
// encoding then ends.
size_t finish_piece(encoding_job* job, int i)
{
	const piece& p = job->pieces[i];
	size_t written = p.offset + p.written;
	size_t rest = p.start + p.read;
	if (rest < p.end)
		written += rle_encode_block(job->block + rest, p.end - rest, job->buffer + written);
	return written;
}

// After the pieces moved at once: the rest of the last of them, then each
// later piece in order, moved to where the encoding ends and finished
// there. Returns the encoding's length.
size_t join_the_rest(encoding_job* job)
{
	size_t written = finish_piece(job, job->last_moved);
	for (int i = job->last_moved + 1; i < job->piece_count; i++) {
		piece& p = job->pieces[i];
		p.offset = written;
		std::memmove(job->buffer + written, p.room, p.written);
		written = finish_piece(job, i);
	}
	return written;
}

}  // namespace

void set_encoding_share_for_testing(size_t share_bytes)
{
	sThreadBytesOverride.store(share_bytes, std::memory_order_relaxed);
}

size_t rle_encode_in_buffer(unsigned char* buffer, size_t count)
{
	unsigned char* block = buffer + count;
	size_t per_thread = thread_bytes();
	if (count / 2 < per_thread)
		return rle_encode_block(block, count, buffer);
	int threads_wanted = (int)std::min<size_t>(kMostThreads, count / per_thread);
	int helpers = take_helpers(threads_wanted - 1);
	if (helpers == 0)
		return rle_encode_block(block, count, buffer);

	encoding_job job;
	job.buffer = buffer;
	job.count = count;
	job.block = block;
	cut_pieces(&job, (helpers + 1) * kPiecesPerThread);
	place_rooms(&job);

	std::vector<std::thread> threads;
	threads.reserve((size_t)helpers);
	for (int i = 0; i < std::min(helpers, job.piece_count - 1); i++) {
		try {
			threads.emplace_back(take_pieces, &job);
		} catch (...) {
			break;
		}
	}
	give_helpers(helpers - (int)threads.size());
	take_pieces(&job);
	for (std::thread& thread : threads)
		thread.join();
	give_helpers((int)threads.size());
	return join_the_rest(&job);
}
