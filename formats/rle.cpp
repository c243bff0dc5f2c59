// The Sun Raster byte encoding; its token table is at the top of rle.h.
//
// Both directions work on a block as one sequence of bytes: rows and their
// pad bytes are not told apart, so a run may cross from one row into the
// next.
#include "rle.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image_block.h"
#include "stream_io.h"

static const unsigned char kEscape = 0x80;
// The encoder's longest run, written 80 FE v. The decoder also accepts
// 80 FF v, a run of 256, which the encoder never writes.
static const size_t kMaxRun = 255;

// #pragma mark - Encoding

#if defined(__SSE2__)

// Bit k set where in[k] is 0x80 or equals in[k + 1], for k from 0 to 15.
// Reads in[0] to in[16].
static inline unsigned stop_mask16(const unsigned char* in)
{
	__m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
	__m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
	__m128i escapes = _mm_cmpeq_epi8(here, _mm_set1_epi8((char)kEscape));
	return (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(here, next), escapes));
}

// Bytes from in[0] on that stand for themselves, at most `limit`: neither
// 0x80 nor the first of a run. Photographs are mostly such bytes, so they
// are looked at sixteen at a time.
static size_t literal_length(const unsigned char* in, size_t limit)
{
	size_t n = 0;
	for (; n + 17 <= limit; n += 16) {
		unsigned stops = stop_mask16(in + n);
		if (stops != 0)
			return n + (size_t)__builtin_ctz(stops);
	}
	while (n < limit && in[n] != kEscape && (n + 1 == limit || in[n + 1] != in[n]))
		n++;
	return n;
}

// Input that must be left after a sixteen-byte store of literals: it takes
// at least 24 bytes however it encodes (at most 255 bytes go into 3), so
// the tokens that follow cover the up to fifteen bytes stored past the
// stretch.
static const size_t kCoveredAfterWideStore = 2048;

// literal_length, with the bytes copied to out as they are looked at:
// sixteen at a time while enough input is left, storing up to fifteen
// bytes of out past the stretch, which the caller has room for; the rest
// byte by byte and exactly.
static size_t copy_literals_wide(const unsigned char* in, size_t limit, unsigned char* out)
{
	size_t n = 0;
	for (; n + 16 + kCoveredAfterWideStore <= limit; n += 16) {
		__m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n));
		__m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n + 1));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), here);
		__m128i escapes = _mm_cmpeq_epi8(here, _mm_set1_epi8((char)kEscape));
		unsigned stops =
			(unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(here, next), escapes));
		if (stops != 0)
			return n + (size_t)__builtin_ctz(stops);
	}
	size_t tail = literal_length(in + n, limit - n);
	std::memcpy(out + n, in + n, tail);
	return n + tail;
}

// Length of the run of in[0] starting at in, at most `limit` bytes.
static size_t run_length(const unsigned char* in, size_t limit)
{
	size_t length = 1;
	__m128i v = _mm_set1_epi8((char)in[0]);
	while (length + 16 <= limit) {
		__m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + length));
		unsigned same = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, v));
		if (same != 0xFFFF)
			return length + (size_t)__builtin_ctz(~same);
		length += 16;
	}
	while (length < limit && in[length] == in[0])
		length++;
	return length;
}

// Dense encoding: 64-byte windows of input, whose stops (a 0x80, or a byte
// equal to the one after it) are found with one look, and whose tokens then
// cost a few bit operations each, with no branch that the data decides but
// the one that leaves the window. Screenshots and grey images have a token
// every few bytes, and a branch per token that the processor cannot
// foresee cost more than the rest of the encoding.
static const size_t kEncodeWindow = 64;

// Input that must be left for dense encoding. A window reads up to two
// windows and a byte ahead of where it stands, and stores up to a window of
// literals past the bytes written; the input left after that stands for at
// least 3 bytes of every 255 (the longest run), so the tokens that follow
// cover those stores, and nothing is left written past the encoding. It
// also keeps the window clear of the input's last byte, which is never the
// first of a run.
static const size_t kDenseInputLeft = 8192;
static_assert((kDenseInputLeft - 3 * kEncodeWindow) / 255 * 3 > kEncodeWindow + 4,
	"the tokens after a window cover its stores");
// Output room a window needs, bounded: every byte an escape (two bytes
// each), and the stores past them.
static const size_t kDenseOutputRoom = 4 * kEncodeWindow;

static inline uint64_t mask16(__m128i bits)
{
	return (uint64_t)(unsigned)_mm_movemask_epi8(bits);
}

// Bit k set where in[k] equals in[k + 1], and where in[k] is 0x80, for k
// from 0 to 63. Reads in[0] to in[64].
static inline void window_stops(const unsigned char* in, uint64_t* same, uint64_t* escapes)
{
	const __m128i escape = _mm_set1_epi8((char)kEscape);
	__m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
	__m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
	__m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
	__m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
	__m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
	__m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 17));
	__m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 33));
	__m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 49));
	*same = mask16(_mm_cmpeq_epi8(a, a1)) | mask16(_mm_cmpeq_epi8(b, b1)) << 16
		| mask16(_mm_cmpeq_epi8(c, c1)) << 32 | mask16(_mm_cmpeq_epi8(d, d1)) << 48;
	*escapes = mask16(_mm_cmpeq_epi8(a, escape)) | mask16(_mm_cmpeq_epi8(b, escape)) << 16
		| mask16(_mm_cmpeq_epi8(c, escape)) << 32 | mask16(_mm_cmpeq_epi8(d, escape)) << 48;
}

// Written out rather than as loops: at -O2 they stayed loops, one branch
// per sixteen bytes.
static inline void copy16(const unsigned char* in, unsigned char* out)
{
	_mm_storeu_si128(reinterpret_cast<__m128i*>(out),
		_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
}

static inline void copy_window(const unsigned char* in, unsigned char* out)
{
	copy16(in, out);
	copy16(in + 16, out + 16);
	copy16(in + 32, out + 32);
	copy16(in + 48, out + 48);
}

// Encodes whole windows from in[*read_at] on while kDenseInputLeft input
// and, when kBounded, kDenseOutputRoom of room are left. Each window's
// bytes are stored as literals, and then each token over them, followed by
// the window's bytes after the token again; a run that the window does not
// end is measured on, and the next window starts after it. Leaves at a
// window's end or a run's, both places where a token of the one pass
// starts.
template <bool kBounded>
static void encode_dense(const unsigned char* in, size_t count, size_t* read_at,
	unsigned char* out, size_t room, size_t* written_at)
{
	size_t read = *read_at, written = *written_at;
	while (count - read >= kDenseInputLeft && (!kBounded || room - written >= kDenseOutputRoom)) {
		const unsigned char* window = in + read;
		uint64_t same, escapes;
		window_stops(window, &same, &escapes);
		copy_window(window, out + written);
		// Most windows of a photograph hold no token at all.
		if ((same | escapes) == 0) {
			written += kEncodeWindow;
			read += kEncodeWindow;
			continue;
		}
		// Bytes equal to the next that are no 0x80: the runs, each a
		// stretch of these bits and one byte more. Where a stretch starts,
		// a run does, as the byte before it differs or is a token of its
		// own (a window starts at a token); at its last bit lies the run's
		// last byte but one. The k-th start of a window goes with its k-th
		// end, so each token costs a few bit operations on the masks and
		// none waits for the length of the one before.
		uint64_t pairs = same & ~escapes;
		uint64_t starts = pairs & ~(pairs << 1);
		uint64_t ends = pairs & ~(pairs >> 1);
		uint64_t tokens = starts | escapes;
		// A stretch up to the window's last byte may go on past it: the
		// tokens before it are taken here, and it is measured on.
		size_t cut = kEncodeWindow;
		if (pairs >> 63 != 0) {
			cut = 63 - (size_t)__builtin_clzll(starts);
			tokens &= ((uint64_t)1 << cut) - 1;
		}
		size_t at = 0;  // the window's bytes before `at` are encoded
		while (tokens != 0) {
			size_t k = (size_t)__builtin_ctzll(tokens);
			tokens &= tokens - 1;
			written += k - at;
			// All ones for a run, 0 for an escape: the token is chosen
			// with masks, as the two kinds come in no order to foresee.
			size_t run = (size_t)(starts >> k & 1);
			size_t is_run = (size_t)0 - run;
			size_t last = (size_t)__builtin_ctzll(ends | (uint64_t)1 << 63);
			ends &= (is_run & (ends - 1)) | (~is_run & ends);
			size_t equal = (last + 1 - k) & is_run;
			uint32_t token =
				0x80u | (((uint32_t)equal << 8 | (uint32_t)window[k] << 16) & (uint32_t)is_run);
			std::memcpy(out + written, &token, sizeof token);
			written += 2 + run;
			at = k + 1 + equal;
			copy16(window + at, out + written);
			copy16(window + at + 16, out + written + 16);
			// Longer stretches of literals are stored whole.
			size_t next = tokens != 0 ? (size_t)__builtin_ctzll(tokens) : cut;
			if (next > at + 32) {
				copy16(window + at + 32, out + written + 32);
				copy16(window + at + 48, out + written + 48);
			}
		}
		if (cut < kEncodeWindow) {
			written += cut - at;
			// Measured whole, and the windows go on after it.
			size_t length = run_length(window + cut, std::min(kMaxRun, count - read - cut));
			// Two or more, since the byte after it is the same: 80 k v.
			out[written] = kEscape;
			out[written + 1] = (unsigned char)(length - 1);
			out[written + 2] = window[cut];
			written += 3;
			read += cut + length;
			continue;
		}
		written += kEncodeWindow - at;
		read += kEncodeWindow;
	}
	*read_at = read;
	*written_at = written;
}

#else

static size_t literal_length(const unsigned char* in, size_t limit)
{
	size_t n = 0;
	while (n < limit && in[n] != kEscape && (n + 1 == limit || in[n + 1] != in[n]))
		n++;
	return n;
}

static size_t copy_literals_wide(const unsigned char* in, size_t limit, unsigned char* out)
{
	size_t n = literal_length(in, limit);
	std::memcpy(out, in, n);
	return n;
}

static size_t run_length(const unsigned char* in, size_t limit)
{
	size_t length = 1;
	while (length < limit && in[length] == in[0])
		length++;
	return length;
}

#endif

// Writes one run of `length` copies of v (v is not 0x80); returns the bytes
// written: 1 for a single byte, 3 for any longer run. Never more than twice
// the run's length.
static size_t put_run(unsigned char* out, unsigned char v, size_t length)
{
	if (length == 1) {
		out[0] = v;
		return 1;
	}
	out[0] = kEscape;
	out[1] = (unsigned char)(length - 1);
	out[2] = v;
	return 3;
}

// Literal stretches are copied as they are found (copy_literals_wide)
// while this much input is left; closer to the end, exactly.
static const size_t kWideLeft = 4096;

struct encoded_part {
	size_t read;     // input bytes taken
	size_t written;  // output bytes
};

// Encodes from in[0] on: all `count` bytes, or, when kBounded, fewer when
// the next token would pass `room` output bytes; `read` is then where a
// token of the one pass over all `count` bytes starts, and encoding can go
// on from there.
//
// Each token is written only after the bytes it stands for have been read,
// and no token is longer than twice those bytes. So `out` may lie in front
// of `in` in the same buffer, as long as in - out >= count: the written
// part then ends before the first byte not yet read, and literals never
// overlap their copy.
template <bool kBounded>
static encoded_part encode_tokens(const unsigned char* in, size_t count, unsigned char* out,
	size_t room)
{
	size_t read = 0, written = 0;
	while (read < count) {
#if defined(__SSE2__)
		encode_dense<kBounded>(in, count, &read, out, room, &written);
#endif
		// Measured over all that is left, never over the room: a byte that
		// ends the input counts as a literal, while the one pass could make
		// it the first of a run.
		size_t left = count - read;
		size_t literals, taken;
		if (left >= kWideLeft && (!kBounded || room - written >= left + 16)) {
			literals = copy_literals_wide(in + read, left, out + written);
			taken = literals;
		} else {
			literals = literal_length(in + read, left);
			taken = kBounded ? std::min(literals, room - written) : literals;
			std::memcpy(out + written, in + read, taken);
		}
		read += taken;
		written += taken;
		if (read == count || (kBounded && taken < literals))
			break;
		unsigned char v = in[read];
		if (v == kEscape) {
			if (kBounded && room - written < 2)
				break;
			// Never gathered into a run: each 0x80 is its own pair.
			read++;
			out[written++] = kEscape;
			out[written++] = 0x00;
			continue;
		}
		// A byte that is neither literal nor 0x80 starts a run of two or
		// more, three bytes.
		if (kBounded && room - written < 3)
			break;
		size_t length = run_length(in + read, std::min(kMaxRun, count - read));
		read += length;
		written += put_run(out + written, v, length);
	}
	return {read, written};
}

size_t rle_encode_block(const unsigned char* in, size_t count, unsigned char* out)
{
	return encode_tokens<false>(in, count, out, 0).written;
}

size_t rle_encode_some(const unsigned char* in, size_t count, unsigned char* out, size_t room,
	size_t* read)
{
	encoded_part part = encode_tokens<true>(in, count, out, room);
	*read = part.read;
	return part.written;
}

// Where the stretch of bytes equal to in[count - 1] that ends the block
// starts. Eight bytes at a time: a flat screenshot strip is one stretch.
static size_t trailing_stretch(const unsigned char* in, size_t count)
{
	unsigned char v = in[count - 1];
	uint64_t all;
	std::memset(&all, v, sizeof all);
	size_t p = count - 1;
	while (p >= 8) {
		uint64_t word;
		std::memcpy(&word, in + p - 8, sizeof word);
		if (word != all)
			break;
		p -= 8;
	}
	while (p > 0 && in[p - 1] == v)
		p--;
	return p;
}

size_t rle_encode_front(const unsigned char* in, size_t count, unsigned char* out,
	size_t* read)
{
	*read = 0;
	if (count == 0)
		return 0;
	// A 0x80 at the end is a token of its own whatever follows.
	unsigned char v = in[count - 1];
	if (v == kEscape) {
		*read = count;
		return rle_encode_block(in, count, out);
	}
	size_t start = trailing_stretch(in, count);
	size_t written = rle_encode_block(in, start, out);
	size_t whole = (count - start) / kMaxRun;
	for (size_t i = 0; i < whole; i++)
		written += put_run(out + written, v, kMaxRun);
	*read = start + whole * kMaxRun;
	return written;
}

int ras_rle_encode(unsigned char* in, unsigned char* out, unsigned int count)
{
	return (int)rle_encode_block(in, count, out);
}

// #pragma mark - Decoding

// The decoder's wide stores: literals are stored sixteen bytes at a time
// and short runs rounded up to sixteen-byte stores, always within the room
// given, but past the bytes the token stands for. Those extra bytes are
// overwritten by the tokens that follow; only when the data ends first do
// they stay. Narrow decoding stores exactly the bytes produced.
enum store_width { kNarrow, kWide };

// How far wide stores may reach past the bytes produced so far.
static const size_t kWideReach = 64;

// Literal bytes up to the next escape, at most `limit`; returns how many.
// Encoded photographs and screenshots hold escapes every few bytes, so the
// common stretch is short: it is looked at, and copied, sixteen bytes at a
// time while both sides have sixteen bytes of room, and only the tail goes
// through memchr.
template <store_width kWidth>
static size_t copy_literals(const unsigned char* in, size_t limit, unsigned char* out)
{
	size_t n = 0;
#if defined(__SSE2__)
	if constexpr (kWidth == kWide) {
		const __m128i escape = _mm_set1_epi8((char)kEscape);
		for (; n + 16 <= limit; n += 16) {
			__m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), bytes);
			unsigned escapes = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escape));
			if (escapes != 0)
				return n + (size_t)__builtin_ctz(escapes);
		}
	}
#endif
	const void* found = std::memchr(in + n, kEscape, limit - n);
	size_t length = found != nullptr ? (size_t)((const unsigned char*)found - in) : limit;
	std::memcpy(out + n, in + n, length - n);
	return length;
}

// `length` copies of v at out, where `room` bytes may be written. Short
// runs are the common case; sixteen-byte stores beat a memset call there.
template <store_width kWidth>
static void put_copies(unsigned char* out, unsigned char v, size_t length, size_t room)
{
#if defined(__SSE2__)
	if (kWidth == kWide && length <= kWideReach && room >= kWideReach) {
		const __m128i bytes = _mm_set1_epi8((char)v);
		for (size_t i = 0; i < length; i += 16)
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
		return;
	}
#endif
	(void)room;
	std::memset(out, v, length);
}

#if defined(__SSE2__)

// Dense tokens, as in screenshots and grey images (a token every few
// bytes), are decoded from 64-byte windows of the data: one look at a
// window finds all its escapes and 80 00 pairs, and each token then costs a
// few bit operations instead of a scan and a branch of its own.
static const size_t kWindow = 64;
// A literal stretch shorter than this, right before a token, says the
// tokens are dense.
static const size_t kDenseStretch = 4;
// Data a window needs: itself, the value byte of a token at its end, and
// the window's worth of literals copied behind that token.
static const size_t kDenseData = 2 * kWindow + 2;
// Output room a token needs: the longest run (256) and the window of
// literals stored behind it.
static const size_t kDenseRoom = 256 + kWindow;
static_assert(kWindow == 64, "a window's bytes are the bits of one uint64_t");
// Output room for a window whose tokens are taken at once: a run of 256
// for every three of its bytes, and the literals stored behind the last.
static const size_t kFastRoom = (kWindow / 3 + 1) * 256 + kWindow;
static_assert(kWindow <= kWideReach, "one-shot decoding covers what the windows write ahead");

// Written out four times rather than as loops over an array: at -O2 the
// compiler keeps such an array on the stack, and every window then went
// through memory on its way from the input to the output.
struct window {
	__m128i a, b, c, d;
};

static inline __m128i load16(const unsigned char* in)
{
	return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}

static inline window load_window(const unsigned char* in)
{
	return window{load16(in), load16(in + 16), load16(in + 32), load16(in + 48)};
}

static inline void store_window(const window& w, unsigned char* out)
{
	_mm_storeu_si128(reinterpret_cast<__m128i*>(out), w.a);
	_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), w.b);
	_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), w.c);
	_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), w.d);
}

static inline uint64_t byte_mask(__m128i part, __m128i v)
{
	return (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(part, v));
}

// Bit i set where byte i of the window is `value`.
static inline uint64_t window_mask(const window& w, unsigned char value)
{
	const __m128i v = _mm_set1_epi8((char)value);
	return byte_mask(w.a, v) | byte_mask(w.b, v) << 16 | byte_mask(w.c, v) << 32
		| byte_mask(w.d, v) << 48;
}

// Decodes windows while the tokens stay dense and both sides have room;
// leaves at the first window without an escape, whose literals it has
// taken. Each window is stored as it is, and then each token over it: one
// 0x80 for 80 00, k + 1 copies of v for 80 k v, followed by the window's
// bytes after the token. No run is cut here: the room holds the longest.
// Writes reach at most a window past the bytes produced.
static void decode_dense(const unsigned char* encoded, size_t size, size_t* read_at,
	unsigned char* out, size_t n, size_t* produced_at)
{
	size_t read = *read_at, produced = *produced_at;
	while (size - read >= kDenseData && n - produced >= kDenseRoom) {
		const unsigned char* in = encoded + read;
		window w = load_window(in);
		store_window(w, out + produced);
		uint64_t escapes = window_mask(w, kEscape);
		if (escapes == 0) {
			read += kWindow;
			produced += kWindow;
			break;
		}
		uint64_t zeros = window_mask(w, 0);
		// Where no 0x80 lies in the two bytes after another, as in what
		// this encoder writes, every 0x80 starts a token, and the tokens
		// are taken from the masks without waiting on each other. Tokens
		// at the window's end are left to the next window.
		uint64_t starts = escapes & (((uint64_t)1 << (kWindow - 2)) - 1);
		if ((escapes & (escapes << 1 | escapes << 2)) == 0 && n - produced >= kFastRoom) {
			size_t at = 0;
			while (starts != 0) {
				size_t escape = (size_t)__builtin_ctzll(starts);
				starts &= starts - 1;
				produced += escape - at;
				size_t k = in[escape + 1];
				size_t escaped_escape = (size_t)(zeros >> (escape + 1) & 1);
				unsigned char v = escaped_escape != 0 ? kEscape : in[escape + 2];
				at = escape + 3 - escaped_escape;
				// 80 00 is one 0x80, 80 k v is k + 1 copies of v.
				const __m128i copies = _mm_set1_epi8((char)v);
				_mm_storeu_si128(reinterpret_cast<__m128i*>(out + produced), copies);
				for (size_t i = 16; i <= k; i += 16)
					_mm_storeu_si128(reinterpret_cast<__m128i*>(out + produced + i), copies);
				produced += k + 1;
				store_window(load_window(in + at), out + produced);
			}
			if (at < kWindow - 2) {
				produced += kWindow - 2 - at;
				at = kWindow - 2;
			}
			read += at;
			continue;
		}
		size_t at = 0;  // the window's bytes before `at` are taken
		for (;;) {
			size_t escape = (size_t)__builtin_ctzll(escapes);
			produced += escape - at;
			at = escape;
			// A token at the window's end is left to the next window.
			if (escape > kWindow - 2 || n - produced < kDenseRoom)
				break;
			size_t k = in[escape + 1];
			bool escaped_escape = (zeros >> (escape + 1) & 1) != 0;
			unsigned char v = escaped_escape ? kEscape : in[escape + 2];
			at = escape + (escaped_escape ? 2 : 3);
			// Escapes inside the token are its count or value, not tokens.
			escapes &= at < kWindow ? ~(uint64_t)0 << at : 0;
			size_t length = k + 1;
			const __m128i copies = _mm_set1_epi8((char)v);
			for (size_t i = 0; i < length; i += 16)
				_mm_storeu_si128(reinterpret_cast<__m128i*>(out + produced + i), copies);
			produced += length;
			store_window(load_window(in + at), out + produced);
			if (escapes == 0) {
				if (at < kWindow) {
					produced += kWindow - at;
					at = kWindow;
				}
				break;
			}
		}
		read += at;
	}
	*read_at = read;
	*produced_at = produced;
}

#endif

void start_decoding(rle_decoder* decoder, const unsigned char* encoded, size_t size)
{
	decoder->encoded = encoded;
	decoder->size = size;
	decoder->read = 0;
	decoder->owed = 0;
	decoder->value = 0;
}

// The state lives in locals while tokens are decoded and goes back into the
// decoder once, when the strip is full or the data has ended.
template <store_width kWidth>
static size_t decode_tokens(rle_decoder* decoder, unsigned char* out, size_t n)
{
	// First what a run cut at the end of the last strip still owes.
	size_t produced = std::min(decoder->owed, n);
	if (produced > 0)
		put_copies<kWidth>(out, decoder->value, produced, n);
	size_t owed = decoder->owed - produced;
	unsigned char value = decoder->value;

	const unsigned char* encoded = decoder->encoded;
	size_t size = decoder->size, read = decoder->read;
	while (produced < n && read < size) {
		if (encoded[read] != kEscape) {
			size_t length = copy_literals<kWidth>(encoded + read,
				std::min(size - read, n - produced), out + produced);
			read += length;
			produced += length;
#if defined(__SSE2__)
			if constexpr (kWidth == kWide) {
				if (length < kDenseStretch)
					decode_dense(encoded, size, &read, out, n, &produced);
			}
#endif
			continue;
		}
		// An escape cut off by the end of the data stands for nothing.
		if (size - read < 2)
			break;
		size_t k = encoded[read + 1];
		if (k == 0) {
			out[produced++] = kEscape;
			read += 2;
			continue;
		}
		if (size - read < 3)
			break;
		// The count comes from the file; the room decides how much of the
		// run fits, and the rest is owed to the next strip.
		unsigned char v = encoded[read + 2];
		size_t length = std::min(k + 1, n - produced);
		put_copies<kWidth>(out + produced, v, length, n - produced);
		produced += length;
		read += 3;
		// Only here, off the common path: a value kept in a variable that
		// every run writes ends up on the stack, and reading it back into a
		// vector register stalls each run.
		if (length <= k) {
			owed = k + 1 - length;
			value = v;
		}
	}
	decoder->read = read;
	decoder->owed = owed;
	decoder->value = value;
	return produced;
}

size_t decode_next(rle_decoder* decoder, unsigned char* out, size_t n)
{
	return decode_tokens<kWide>(decoder, out, n);
}

size_t undecoded_bytes(const rle_decoder& decoder)
{
	return decoder.size - decoder.read;
}

void move_undecoded(rle_decoder* decoder, unsigned char* place)
{
	size_t rest = undecoded_bytes(*decoder);
	std::memmove(place, decoder->encoded + decoder->read, rest);
	decoder->encoded = place;
	decoder->size = rest;
	decoder->read = 0;
}

// Encoded bytes at the end of the data that one-shot decoding takes
// narrowly. Every whole token stands for at least half its length, so the
// whole tokens in this tail stand for at least kWideReach bytes, and cover
// all that wide stores before it wrote past the bytes produced; a token cut
// off at the very end is at most two bytes.
static const size_t kNarrowTail = 2 * kWideReach + 2;

size_t rle_decode_block(const unsigned char* encoded, size_t encoded_size, unsigned char* out,
	size_t n)
{
	rle_decoder decoder;
	start_decoding(&decoder, encoded, encoded_size - std::min(encoded_size, kNarrowTail));
	// Stops at a token that runs into the tail, which the narrow pass then
	// takes whole.
	size_t produced = decode_tokens<kWide>(&decoder, out, n);
	decoder.size = encoded_size;
	return produced + decode_tokens<kNarrow>(&decoder, out + produced, n - produced);
}

// #pragma mark - Encoded input on a stream

void measure_encoded(BPositionIO* in, encoded_input* input)
{
	input->position = 0;
	input->size = 0;
	off_t position = in->Position();
	off_t end = in->Seek(0, SEEK_END);
	// A stream that cannot say where it stands or ends has no encoded data
	// to offer; it decodes to nothing.
	if (position < 0 || end < position)
		return;
	input->position = position;
	input->size = (int64)(end - position);
}

void limit_encoded(encoded_input* input, int64 decoded)
{
	int64 most;
	if (checked_mul(decoded, 2, &most) && checked_add(most, 1, &most) && input->size > most)
		input->size = most;
}

size_t read_encoded(BPositionIO* in, const encoded_input& input, unsigned char* place)
{
	if (input.size == 0)
		return 0;
	ssize_t got = read_full_at(in, input.position, place, (size_t)input.size);
	return got > 0 ? std::min((size_t)got, (size_t)input.size) : 0;
}

status_t fetch_encoded(BPositionIO* in, const encoded_input& input, ImageBlock* block,
	size_t* delivered)
{
	*delivered = 0;
	if (input.size == 0)
		return B_OK;
	if (!block->allocate(input.size))
		return B_NO_MEMORY;
	*delivered = read_encoded(in, input, block->data());
	return B_OK;
}

size_t decode_stream(BPositionIO* in, const encoded_input& input, unsigned char* out, size_t n,
	status_t* status)
{
	ImageBlock encoded;
	size_t delivered;
	*status = fetch_encoded(in, input, &encoded, &delivered);
	if (*status != B_OK)
		return 0;
	return rle_decode_block(encoded.data(), delivered, out, n);
}

unsigned int ras_rle_decode(BPositionIO* in, unsigned char* out, unsigned int n)
{
	encoded_input input;
	measure_encoded(in, &input);
	limit_encoded(&input, n);
	status_t status;
	return (unsigned int)decode_stream(in, input, out, n, &status);
}
