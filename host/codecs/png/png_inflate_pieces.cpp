// The pieces' own inflate (see png_inflate_pieces.h). The decoder is a
// plain table-driven one: a first table of 10 bits for the literal/length
// code and of 8 for the distance code, with second tables for the longer
// codes, and a 64-bit bit buffer filled 7 bytes at a time.
#include "codecs/png/png_inflate_pieces.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include <libdeflate.h>
#include <zlib.h>

#include "helper_threads.h"

namespace png_decoding {

namespace {

constexpr unsigned kLitBits = 10;
constexpr unsigned kDistBits = 8;
// Room for the first tables and every second table they may need: at most
// one for each code longer than the first table's bits.
constexpr size_t kLitRoom = (1 << kLitBits) + 288 * (1 << (15 - kLitBits));
constexpr size_t kDistRoom = (1 << kDistBits) + 32 * (1 << (15 - kDistBits));
constexpr size_t kCodeLengthRoom = 1 << 7;

// A table entry: value << 16 | extra bits << 8 | kind << 5 | code length.
enum : uint32_t { kLiteral = 0, kLength = 1, kEnd = 2, kSub = 3, kBad = 4 };

inline uint32_t entry(uint32_t value, uint32_t extra, uint32_t kind)
{
	return value << 16 | extra << 8 | kind << 5;
}
inline uint32_t kind_of(uint32_t e) { return (e >> 5) & 7; }
inline uint32_t length_of(uint32_t e) { return e & 31; }
inline uint32_t extra_of(uint32_t e) { return (e >> 8) & 31; }
inline uint32_t value_of(uint32_t e) { return e >> 16; }

const uint16_t kLengthBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35,
	43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4,
	4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257,
	385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9,
	9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14,
	1, 15};

struct SymbolEntries {
	uint32_t lit[288];
	uint32_t dist[32];
	uint32_t code_length[19];
	SymbolEntries()
	{
		for (uint32_t s = 0; s < 256; s++)
			lit[s] = entry(s, 0, kLiteral);
		lit[256] = entry(0, 0, kEnd);
		for (uint32_t s = 257; s < 286; s++)
			lit[s] = entry(kLengthBase[s - 257], kLengthExtra[s - 257], kLength);
		lit[286] = lit[287] = entry(0, 0, kBad);
		for (uint32_t s = 0; s < 30; s++)
			dist[s] = entry(kDistBase[s], kDistExtra[s], kLength);
		dist[30] = dist[31] = entry(0, 0, kBad);
		for (uint32_t s = 0; s < 19; s++)
			code_length[s] = entry(s, 0, kLiteral);
	}
};
const SymbolEntries kSymbols;

inline uint32_t reversed(uint32_t code, unsigned length)
{
	uint32_t r = 0;
	for (unsigned i = 0; i < length; i++, code >>= 1)
		r = r << 1 | (code & 1);
	return r;
}

// The decoding table of a canonical code from its lengths. Only a
// complete code is taken: every encoder worth meeting writes those, and
// anything else goes the way it went before.
bool build_table(const uint8_t* lengths, unsigned count, const uint32_t* symbols,
	unsigned first_bits, uint32_t* table, size_t room)
{
	unsigned per_length[16] = {};
	for (unsigned s = 0; s < count; s++)
		per_length[lengths[s]]++;
	per_length[0] = 0;
	int left = 1;
	for (unsigned l = 1; l <= 15; l++) {
		left = (left << 1) - (int)per_length[l];
		if (left < 0)
			return false;
	}
	if (left != 0)
		return false;
	uint32_t next[16];
	uint32_t code = 0;
	for (unsigned l = 1; l <= 15; l++) {
		code = (code + per_length[l - 1]) << 1;
		next[l] = code;
	}
	const size_t first = (size_t)1 << first_bits;
	uint8_t longest[1 << kLitBits] = {};
	uint16_t codes[288];
	for (unsigned s = 0; s < count; s++) {
		unsigned l = lengths[s];
		if (l == 0)
			continue;
		uint32_t r = reversed(next[l]++, l);
		codes[s] = (uint16_t)r;
		if (l <= first_bits) {
			for (size_t i = r; i < first; i += (size_t)1 << l)
				table[i] = symbols[s] | l;
		} else {
			uint8_t& m = longest[r & (first - 1)];
			m = (uint8_t)std::max<unsigned>(m, l);
		}
	}
	size_t at = first;
	for (size_t p = 0; p < first; p++) {
		if (longest[p] == 0)
			continue;
		unsigned bits = longest[p] - first_bits;
		if (at + ((size_t)1 << bits) > room)
			return false;
		table[p] = entry((uint32_t)at, bits, kSub) | first_bits;
		at += (size_t)1 << bits;
	}
	for (unsigned s = 0; s < count; s++) {
		unsigned l = lengths[s];
		if (l <= first_bits)
			continue;
		uint32_t sub = table[codes[s] & (first - 1)];
		size_t base = value_of(sub), size = (size_t)1 << extra_of(sub);
		for (size_t i = codes[s] >> first_bits; i < size; i += (size_t)1 << (l - first_bits))
			table[base + i] = symbols[s] | (l - first_bits);
	}
	return true;
}

struct FixedTables {
	uint32_t lit[kLitRoom];
	uint32_t dist[kDistRoom];
	FixedTables()
	{
		uint8_t lengths[288];
		std::memset(lengths, 8, 144);
		std::memset(lengths + 144, 9, 112);
		std::memset(lengths + 256, 7, 24);
		std::memset(lengths + 280, 8, 8);
		build_table(lengths, 288, kSymbols.lit, kLitBits, lit, kLitRoom);
		std::memset(lengths, 5, 32);
		build_table(lengths, 32, kSymbols.dist, kDistBits, dist, kDistRoom);
	}
};

inline uint64_t load_le64(const uint8_t* p)
{
	uint64_t v;
	std::memcpy(&v, p, 8);
	return v;  // x86 and the like: little-endian
}

// The bits of the data, least significant first, from any bit on. Past the
// end it reads zeros, and counts them: a decoding that uses them has run off
// the data.
struct BitReader {
	const uint8_t* base;
	const uint8_t* p;
	const uint8_t* end;
	uint64_t buf = 0;
	unsigned n = 0;
	size_t past = 0;

	BitReader(const uint8_t* data, size_t size, size_t bit)
		: base(data), p(data + std::min(size, bit / 8)), end(data + size)
	{
		refill();
		if (bit / 8 <= size)
			drop((unsigned)(bit % 8));
	}
	// At least 56 bits in buf.
	void refill()
	{
		if (end - p >= 8) {
			buf |= load_le64(p) << n;
			p += (63 - n) >> 3;
			n |= 56;
			return;
		}
		while (n <= 56) {
			uint64_t b = 0;
			if (p < end)
				b = *p++;
			else
				past++;
			buf |= b << n;
			n += 8;
		}
	}
	uint32_t peek(unsigned k) const { return (uint32_t)(buf & (((uint64_t)1 << k) - 1)); }
	void drop(unsigned k)
	{
		buf >>= k;
		n -= k;
	}
	uint32_t take(unsigned k)
	{
		uint32_t v = peek(k);
		drop(k);
		return v;
	}
	// Bits used so far, from the data's start.
	size_t position() const { return (size_t)(p - base) * 8 + past * 8 - n; }
	bool overrun() const { return position() > (size_t)(end - base) * 8; }
};

enum BlockResult { kBlockDone, kBlockBad };

// The decoding state of a piece: its output, in marks (16 bits) until the
// window is behind it, then in bytes.
struct PieceDecoder {
	InflatePiece* piece;
	bool marking;              // writing marks
	bool searching = false;    // the first block of a piece, not known to be one
	int64_t last_mark = -1;    // the last place that may hold a mark (before 0: the window)
	uint32_t lit[kLitRoom];
	uint32_t dist[kDistRoom];

	// Room for at least `more` elements past `used` in `block` of `width`
	// bytes an element.
	static bool room(ImageBlock* block, size_t used, size_t more, size_t width)
	{
		if ((used + more) * width <= block->size())
			return true;
		size_t size = std::max<size_t>(block->size() + block->size() / 2, (used + more) * width);
		size = std::max<size_t>(size, (size_t)4 << 20);
		ImageBlock grown;
		if (!grown.allocate((int64_t)size))
			return false;
		if (used > 0)
			std::memcpy(grown.data(), block->data(), used * width);
		*block = std::move(grown);
		return true;
	}

	template <typename T>
	BlockResult decode_codes(BitReader& in, const uint32_t* lits, const uint32_t* dists);
	template <typename T>
	BlockResult copy_stored(BitReader& in);
	bool read_codes(BitReader& in);
	BlockResult block(BitReader& in, bool* final);
};

// Looking for a piece's first block: the most a block tried may give
// (real blocks give far less), and how many tries that read far before
// failing a piece may take before it gives up (data made to look like
// block after block would otherwise keep it for very long).
constexpr size_t kSearchBlockElements = 1 << 20;
constexpr size_t kLongTryBits = 4096;
constexpr int kMostLongTries = 32;

// Slack past the last element that a copy may write over.
constexpr size_t kCopySlack = 258 + 16;

template <typename T>
BlockResult PieceDecoder::decode_codes(BitReader& in, const uint32_t* lits, const uint32_t* dists)
{
	ImageBlock* block = marking ? &piece->marks : &piece->out;
	size_t& used = marking ? piece->marked_size : piece->out_size;
	if (!room(block, used, 1 << 16, sizeof(T)))
		return kBlockBad;
	T* base = (T*)block->data();
	T* o = base + used;
	T* limit = base + block->size() / sizeof(T) - kCopySlack;
	if (searching)
		limit = std::min(limit, base + used + kSearchBlockElements);
	for (;;) {
		if (o > limit || in.past > 8) {
			used = (size_t)(o - base);
			// Past the data's end; or, looking for the first block, more
			// than a block of any encoder gives (noise read as a block can
			// run a long way before its end code comes up).
			if (in.past > 8 || searching || !room(block, used, 1 << 16, sizeof(T)))
				return kBlockBad;
			base = (T*)block->data();
			o = base + used;
			limit = base + block->size() / sizeof(T) - kCopySlack;
		}
		in.refill();
		uint32_t e = lits[in.peek(kLitBits)];
		if (kind_of(e) == kSub) {
			in.drop(kLitBits);
			e = lits[value_of(e) + in.peek(extra_of(e))];
		}
		in.drop(length_of(e));
		uint32_t k = kind_of(e);
		if (k == kLiteral) {
			*o++ = (T)value_of(e);
			// A second literal while the bits last.
			e = lits[in.peek(kLitBits)];
			if (kind_of(e) == kLiteral) {
				in.drop(length_of(e));
				*o++ = (T)value_of(e);
			}
			continue;
		}
		if (k != kLength) {
			used = (size_t)(o - base);
			if (k == kEnd && !in.overrun())
				return kBlockDone;
			return kBlockBad;
		}
		uint32_t length = value_of(e) + in.take(extra_of(e));
		e = dists[in.peek(kDistBits)];
		if (kind_of(e) == kSub) {
			in.drop(kDistBits);
			e = dists[value_of(e) + in.peek(extra_of(e))];
		}
		in.drop(length_of(e));
		if (kind_of(e) != kLength)
			return kBlockBad;
		size_t d = value_of(e) + in.take(extra_of(e));
		size_t at = (size_t)(o - base);
		if (sizeof(T) == 1) {
			if (d > at)
				return kBlockBad;
			uint8_t* dst = (uint8_t*)o;
			const uint8_t* src = dst - d;
			if (d >= 8) {
				uint8_t* stop = dst + length;
				do {
					std::memcpy(dst, src, 8);
					dst += 8;
					src += 8;
				} while (dst < stop);
			} else if (d == 1) {
				std::memset(dst, *src, length);
			} else {
				for (uint32_t i = 0; i < length; i++)
					dst[i] = src[i];
			}
		} else if (d > at) {
			// Partly or wholly from the window before the piece.
			for (uint32_t i = 0; i < length; i++) {
				int64_t from = (int64_t)(at + i) - (int64_t)d;
				o[i] = from < 0 ? (T)(256 + (int64_t)kInflateWindow + from) : base[from];
			}
			last_mark = (int64_t)(at + length) - 1;
		} else if ((int64_t)(at - d) <= last_mark) {
			// From where marks may be: whether any is, is seen as it goes.
			uint32_t seen = 0;
			for (uint32_t i = 0; i < length; i++) {
				T v = o[(ptrdiff_t)i - (ptrdiff_t)d];
				o[i] = v;
				seen |= v;
			}
			if (seen >> 8)
				last_mark = (int64_t)(at + length) - 1;
		} else {
			for (uint32_t i = 0; i < length; i++)
				o[i] = o[(ptrdiff_t)i - (ptrdiff_t)d];
		}
		o += length;
	}
}

template <typename T>
BlockResult PieceDecoder::copy_stored(BitReader& in)
{
	in.drop(in.n % 8);
	in.refill();
	uint32_t length = in.take(16);
	uint32_t inverse = in.take(16);
	if ((length ^ 0xffff) != inverse)
		return kBlockBad;
	ImageBlock* block = marking ? &piece->marks : &piece->out;
	size_t& used = marking ? piece->marked_size : piece->out_size;
	if (!room(block, used, length + kCopySlack, sizeof(T)))
		return kBlockBad;
	T* o = (T*)block->data() + used;
	for (uint32_t i = 0; i < length; i++) {
		if (in.n < 8)
			in.refill();
		o[i] = (T)in.take(8);
	}
	used += length;
	return in.overrun() ? kBlockBad : kBlockDone;
}

// A dynamic block's three codes, into lit and dist.
bool PieceDecoder::read_codes(BitReader& in)
{
	in.refill();
	unsigned lit_count = in.take(5) + 257;
	unsigned dist_count = in.take(5) + 1;
	unsigned cl_count = in.take(4) + 4;
	if (lit_count > 286 || dist_count > 30)
		return false;
	uint8_t cl_lengths[19] = {};
	for (unsigned i = 0; i < cl_count; i++) {
		if (i % 16 == 0)
			in.refill();
		cl_lengths[kCodeLengthOrder[i]] = (uint8_t)in.take(3);
	}
	uint32_t cl_table[kCodeLengthRoom];
	if (!build_table(cl_lengths, 19, kSymbols.code_length, 7, cl_table, kCodeLengthRoom))
		return false;
	uint8_t lengths[286 + 30];
	unsigned total = lit_count + dist_count;
	for (unsigned i = 0; i < total;) {
		in.refill();
		uint32_t e = cl_table[in.peek(7)];
		in.drop(length_of(e));
		uint32_t s = value_of(e);
		if (s < 16) {
			lengths[i++] = (uint8_t)s;
			continue;
		}
		unsigned repeat;
		uint8_t value = 0;
		if (s == 16) {
			if (i == 0)
				return false;
			value = lengths[i - 1];
			repeat = 3 + in.take(2);
		} else if (s == 17) {
			repeat = 3 + in.take(3);
		} else {
			repeat = 11 + in.take(7);
		}
		if (repeat > total - i)
			return false;
		std::memset(lengths + i, value, repeat);
		i += repeat;
	}
	if (lengths[256] == 0 || in.overrun())
		return false;
	return build_table(lengths, lit_count, kSymbols.lit, kLitBits, lit, kLitRoom)
		&& build_table(lengths + lit_count, dist_count, kSymbols.dist, kDistBits, dist,
			kDistRoom);
}

BlockResult PieceDecoder::block(BitReader& in, bool* final)
{
	static const FixedTables fixed;
	in.refill();
	*final = in.take(1) != 0;
	uint32_t type = in.take(2);
	if (type == 0)
		return marking ? copy_stored<uint16_t>(in) : copy_stored<uint8_t>(in);
	const uint32_t* lits = fixed.lit;
	const uint32_t* dists = fixed.dist;
	if (type == 2) {
		if (!read_codes(in))
			return kBlockBad;
		lits = lit;
		dists = dist;
	} else if (type != 1) {
		return kBlockBad;
	}
	return marking ? decode_codes<uint16_t>(in, lits, dists)
				   : decode_codes<uint8_t>(in, lits, dists);
}

// Whether a block of its own codes may begin at `bit`: its type, and
// counts in range.
inline bool may_begin(const uint8_t* data, size_t size, size_t bit)
{
	size_t byte = bit / 8;
	uint64_t v;
	if (byte + 8 <= size) {
		v = load_le64(data + byte) >> (bit % 8);
	} else {
		return false;
	}
	if ((v >> 1 & 3) != 2)
		return false;
	return (v >> 3 & 31) <= 29 && (v >> 8 & 31) <= 29;
}

// Whether the block at `bit` has codes of its own (read its header only).
inline bool dynamic_at(const uint8_t* data, size_t size, size_t bit)
{
	BitReader in(data, size, bit);
	return in.peek(3) >> 1 == 2;
}

}  // namespace

void inflate_piece(const uint8_t* data, size_t size, size_t expect, InflatePiece* piece)
{
	std::unique_ptr<PieceDecoder> d;
	try {
		d.reset(new PieceDecoder);
	} catch (...) {
		return;
	}
	d->piece = piece;
	bool at_start = piece->from_bit == 0;
	if (!piece->out.allocate((int64_t)(expect + expect / 4 + ((size_t)1 << 20))))
		return;
	// The first block: at the start, or the first one of its own codes that
	// decodes to its end.
	size_t bit = piece->from_bit;
	bool final = false;
	const size_t search_end = std::min(piece->to_bit, size * 8);
	int long_tries = 0;
	for (;; bit++) {
		if (bit >= search_end) {
			// None in its part (a block longer than the part): the piece
			// before goes on past it to the same block as the next begins at.
			piece->out_size = piece->marked_size = 0;
			piece->ok = true;
			return;
		}
		if (!at_start && !may_begin(data, size, bit))
			continue;
		d->marking = !at_start;
		d->last_mark = -1;
		piece->out_size = piece->marked_size = 0;
		BitReader in(data, size, bit);
		d->searching = !at_start;
		BlockResult first = d->block(in, &final);
		d->searching = false;
		if (first == kBlockDone) {
			piece->start_bit = bit;
			bit = in.position();
			break;
		}
		if (at_start)
			return;
		if (in.position() - bit > kLongTryBits && ++long_tries > kMostLongTries)
			return;
	}
	// Then block after block, up to the first of its own codes at or past
	// to_bit, or the last.
	for (;;) {
		if (final || (bit >= piece->to_bit && dynamic_at(data, size, bit)))
			break;
		if (d->marking && (int64_t)piece->marked_size - d->last_mark > (int64_t)kInflateWindow) {
			// The last 32 KiB hold no mark: from here on, bytes, with those
			// 32 KiB before them to copy from.
			d->marking = false;
			if (!piece->out.allocate((int64_t)std::max(expect + expect / 4 + ((size_t)1 << 20),
					piece->marked_size + ((size_t)1 << 20))))
				return;
			const uint16_t* m = (const uint16_t*)piece->marks.data();
			for (size_t i = piece->marked_size - kInflateWindow; i < piece->marked_size; i++)
				piece->out.data()[i] = (uint8_t)m[i];
			piece->out_size = piece->marked_size;
		}
		BitReader in(data, size, bit);
		if (d->block(in, &final) != kBlockDone)
			return;
		bit = in.position();
	}
	piece->end_bit = bit;
	piece->final = final;
	if (d->marking) {
		// Marks to the end: the bytes come when they are settled.
		piece->out_size = piece->marked_size;
		if (!piece->out.allocate((int64_t)std::max<size_t>(piece->out_size, 1)))
			return;
	}
	piece->tail_adler = libdeflate_adler32(1, piece->out.data() + piece->marked_size,
		piece->out_size - piece->marked_size);
	piece->ok = true;
}

bool settle_piece(InflatePiece* piece, const uint8_t* window, size_t known)
{
	const uint16_t* m = (const uint16_t*)piece->marks.data();
	uint8_t* out = piece->out.data();
	uint32_t lowest = (uint32_t)(256 + kInflateWindow - std::min(known, kInflateWindow));
	for (size_t i = 0; i < piece->marked_size; i++) {
		uint32_t v = m[i];
		if (v < 256) {
			out[i] = (uint8_t)v;
		} else {
			if (v < lowest)
				return false;
			out[i] = window[v - 256];
		}
	}
	uint32_t head = libdeflate_adler32(1, out, piece->marked_size);
	piece->tail_adler = (uint32_t)adler32_combine(head, piece->tail_adler,
		(z_off_t)(piece->out_size - piece->marked_size));
	piece->marks.release();
	return true;
}

// #pragma mark - Pieces on helpers

namespace {

// Each piece this much of the compressed data: small enough that the first
// rows come soon and the helpers stay ahead of the reading, large enough
// that the 32 KiB of marks at each piece's start cost little.
constexpr size_t kPieceBytes = 1 << 20;
std::atomic<size_t> sPieceBytesForTesting{0};

size_t piece_bytes()
{
	size_t bytes = sPieceBytesForTesting.load(std::memory_order_relaxed);
	return bytes != 0 ? bytes : kPieceBytes;
}
// The helpers decode at most this many pieces more than there are helpers
// past the one being read: as fast as more, and the memory of fewer pieces
// (Kleiber's peak 77 MB with two a helper, 63 MB so).
constexpr size_t kAheadOfHelpers = 1;

inline uint32_t load_be32_at(const uint8_t* p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

}  // namespace

void set_inflate_piece_bytes_for_testing(size_t bytes)
{
	sPieceBytesForTesting.store(bytes, std::memory_order_relaxed);
}

bool PieceInflater::takes(const uint8_t* data, size_t size)
{
	if (size < 2 + 2 * piece_bytes())
		return false;
	// The zlib header libdeflate takes: deflate, a window of at most 32 KiB,
	// its check, no preset dictionary.
	uint32_t header = (uint32_t)data[0] << 8 | data[1];
	return (data[0] & 15) == 8 && (data[0] >> 4) <= 7 && header % 31 == 0 && !(data[1] & 0x20);
}

std::unique_ptr<PieceInflater> PieceInflater::start(const uint8_t* data, size_t size,
	size_t expected)
{
	if (!takes(data, size))
		return nullptr;
	size_t pieces = (size - 2) / piece_bytes();
	int helpers = take_helpers((int)std::min<size_t>(pieces, 64));
	// One helper alone decodes more slowly than libdeflate does.
	if (helpers < 2) {
		give_helpers(helpers);
		return nullptr;
	}
	std::unique_ptr<PieceInflater> inflater;
	try {
		inflater.reset(new PieceInflater(data, size, expected, pieces));
	} catch (...) {
	}
	if (inflater)
		inflater->begin(helpers);
	else
		give_helpers(helpers);
	if (inflater && inflater->fThreads.size() < 2)
		inflater.reset();
	return inflater;
}

PieceInflater::PieceInflater(const uint8_t* data, size_t size, size_t expected, size_t pieces)
	: fData(data + 2), fSize(size - 2), fExpected(expected), fPieces(pieces), fDone(pieces, 0)
{
	// The first piece a quarter of the others: the rows begin sooner.
	size_t bits = fSize * 8;
	size_t first = bits / pieces / 4;
	for (size_t k = 0; k < pieces; k++) {
		fPieces[k].from_bit = k == 0 ? 0 : first + (bits - first) * (k - 1) / (pieces - 1);
		fPieces[k].to_bit = SIZE_MAX;
		if (k > 0)
			fPieces[k - 1].to_bit = fPieces[k].from_bit;
	}
	fExpect = (size_t)((double)expected / (double)pieces) + 1;
}

void PieceInflater::begin(int helpers)
{
	fAhead = (size_t)helpers + kAheadOfHelpers;
	for (int i = 0; i < helpers; i++) {
		try {
			fThreads.emplace_back(&PieceInflater::help, this);
		} catch (...) {
			break;
		}
	}
	give_helpers(helpers - (int)fThreads.size());
}

PieceInflater::~PieceInflater()
{
	{
		std::lock_guard<std::mutex> held(fLock);
		fStopped = true;
	}
	fChanged.notify_all();
	for (std::thread& thread : fThreads)
		thread.join();
	give_helpers((int)fThreads.size());
}

void PieceInflater::help()
{
	std::unique_lock<std::mutex> held(fLock);
	for (;;) {
		fChanged.wait(held, [this] {
			return fStopped || fNextToTake >= fPieces.size() || fNextToTake < fCurrent + fAhead;
		});
		if (fStopped || fNextToTake >= fPieces.size())
			return;
		size_t k = fNextToTake++;
		held.unlock();
		inflate_piece(fData, fSize, fExpect, &fPieces[k]);
		held.lock();
		fDone[k] = 1;
		// One that failed makes every later one useless.
		if (!fPieces[k].ok)
			fNextToTake = fPieces.size();
		settle_in_order(held);
		fChanged.notify_all();
	}
}

// Every decoded piece whose pieces before are settled: proved to begin
// where the last one with bytes ended, and its marks turned into bytes
// from the 32 KiB before it. One helper at a time, in order; whichever
// finishes the piece that was missing goes on.
void PieceInflater::settle_in_order(std::unique_lock<std::mutex>& held)
{
	while (!fSettling && !fStopped && fSettled < fPieces.size() && fDone[fSettled]) {
		InflatePiece& piece = fPieces[fSettled];
		fSettling = true;
		held.unlock();
		if (piece.ok && piece.start_bit == SIZE_MAX) {
			// None of its own: the one before went past it.
			piece.proved = true;
		} else if (piece.ok && piece.start_bit == fSettledEnd
			&& (piece.marked_size == 0 || settle_piece(&piece, fWindow, fSettledBytes))) {
			piece.proved = true;
			fSettledEnd = piece.end_bit;
			fSettledBytes += piece.out_size;
			size_t n = std::min(piece.out_size, kInflateWindow);
			std::memmove(fWindow, fWindow + n, kInflateWindow - n);
			std::memcpy(fWindow + kInflateWindow - n, piece.out.data() + piece.out_size - n, n);
		}
		held.lock();
		fSettling = false;
		fSettled++;
		fChanged.notify_all();
	}
}

// The next piece made ready to read: proved and settled on a helper, its
// Adler-32 counted; the last checked whole.
bool PieceInflater::advance()
{
	size_t next = 0;
	if (fStarted) {
		InflatePiece& done = fPieces[fCurrent];
		if (done.final)
			return false;
		done.out.release();
		next = fCurrent + 1;
		if (next >= fPieces.size())
			return false;
	}
	fStarted = true;
	fAt = 0;
	for (;;) {
		{
			std::unique_lock<std::mutex> held(fLock);
			fCurrent = next;
			fChanged.notify_all();
			fChanged.wait(held, [this, next] { return fSettled > next; });
		}
		const InflatePiece& piece = fPieces[next];
		// One that found no block of its own: the one before went past it.
		if (!piece.proved || piece.start_bit != SIZE_MAX || next + 1 >= fPieces.size())
			break;
		next++;
	}
	InflatePiece& piece = fPieces[next];
	if (!piece.proved || piece.start_bit == SIZE_MAX)
		return false;
	fAdler = (uint32_t)adler32_combine(fAdler, piece.tail_adler, (z_off_t)piece.out_size);
	fTotal += piece.out_size;
	if (fTotal > fExpected)
		return false;
	if (!piece.final) {
		// Blocks after the rows are all out: left to the other way.
		return fTotal < fExpected;
	}
	size_t trailer = (piece.end_bit + 7) / 8;
	return fTotal == fExpected && trailer + 4 <= fSize
		&& load_be32_at(fData + trailer) == fAdler;
}

bool PieceInflater::rewind()
{
	if (fFailed || (fStarted && fCurrent != 0))
		return false;
	fAt = 0;
	return true;
}

bool PieceInflater::read(uint8_t* into, size_t length)
{
	while (length > 0) {
		if (fFailed)
			return false;
		if (!fStarted || fAt == fPieces[fCurrent].out_size) {
			if (!advance()) {
				fFailed = true;
				return false;
			}
			continue;
		}
		const InflatePiece& piece = fPieces[fCurrent];
		size_t n = std::min(length, piece.out_size - fAt);
		std::memcpy(into, piece.out.data() + fAt, n);
		fAt += n;
		into += n;
		length -= n;
	}
	return true;
}

}  // namespace png_decoding
