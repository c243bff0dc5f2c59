// The Sun Raster byte encoding; its token table is at the top of rle.h.
//
// Both directions work on a block as one sequence of bytes: rows and their
// pad bytes are not told apart, so a run may cross from one row into the
// next.
#include "rle.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image_block.h"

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

#else

static size_t literal_length(const unsigned char* in, size_t limit)
{
	size_t n = 0;
	while (n < limit && in[n] != kEscape && (n + 1 == limit || in[n + 1] != in[n]))
		n++;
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

// Each token is written only after the bytes it stands for have been read,
// and no token is longer than twice those bytes. So `out` may lie in front
// of `in` in the same buffer, as long as in - out >= count: the written
// part then never reaches a byte not yet read.
size_t rle_encode_block(const unsigned char* in, size_t count, unsigned char* out)
{
	size_t read = 0, written = 0;
	while (read < count) {
		// memmove: in one buffer the literals may overlap their copy.
		size_t literals = literal_length(in + read, count - read);
		std::memmove(out + written, in + read, literals);
		read += literals;
		written += literals;
		if (read == count)
			break;
		unsigned char v = in[read];
		if (v == kEscape) {
			// Never gathered into a run: each 0x80 is its own pair.
			read++;
			out[written++] = kEscape;
			out[written++] = 0x00;
			continue;
		}
		size_t length = run_length(in + read, std::min(kMaxRun, count - read));
		read += length;
		written += put_run(out + written, v, length);
	}
	return written;
}

int ras_rle_encode(unsigned char* in, unsigned char* out, unsigned int count)
{
	return (int)rle_encode_block(in, count, out);
}

// #pragma mark - Decoding

// Literal bytes up to the next escape, at most `limit`; returns how many.
// Encoded photographs and screenshots hold escapes every few bytes, so the
// common stretch is short: it is looked at, and copied, sixteen bytes at a
// time while both sides have sixteen bytes of room, and only the tail goes
// through memchr.
static size_t copy_literals(const unsigned char* in, size_t limit, unsigned char* out)
{
	size_t n = 0;
#if defined(__SSE2__)
	const __m128i escape = _mm_set1_epi8((char)kEscape);
	for (; n + 16 <= limit; n += 16) {
		__m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n));
		// Stored whole: bytes past the escape are overwritten by the
		// tokens that follow, and the room is there.
		_mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), bytes);
		unsigned escapes = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escape));
		if (escapes != 0)
			return n + (size_t)__builtin_ctz(escapes);
	}
#endif
	const void* found = std::memchr(in + n, kEscape, limit - n);
	size_t length = found != nullptr ? (size_t)((const unsigned char*)found - in) : limit;
	std::memcpy(out + n, in + n, length - n);
	return length;
}

// `length` copies of v at out, where `room` bytes may be written. Short
// runs are the common case; sixteen-byte stores beat a memset call there.
static void put_copies(unsigned char* out, unsigned char v, size_t length, size_t room)
{
#if defined(__SSE2__)
	if (length <= 64 && room >= 64) {
		const __m128i bytes = _mm_set1_epi8((char)v);
		for (size_t i = 0; i < length; i += 16)
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
		return;
	}
#endif
	(void)room;
	std::memset(out, v, length);
}

size_t rle_decode_block(const unsigned char* encoded, size_t encoded_size, unsigned char* out,
	size_t n)
{
	size_t read = 0, produced = 0;
	while (produced < n && read < encoded_size) {
		if (encoded[read] != kEscape) {
			size_t length = copy_literals(encoded + read,
				std::min(encoded_size - read, n - produced), out + produced);
			read += length;
			produced += length;
			continue;
		}
		// An escape cut off by the end of the data stands for nothing.
		if (encoded_size - read < 2)
			break;
		size_t k = encoded[read + 1];
		if (k == 0) {
			out[produced++] = kEscape;
			read += 2;
			continue;
		}
		if (encoded_size - read < 3)
			break;
		// The count comes from the file; the header decides the room.
		size_t length = std::min(k + 1, n - produced);
		put_copies(out + produced, encoded[read + 2], length, n - produced);
		produced += length;
		read += 3;
	}
	return produced;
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

// One ReadAt into a block of the input's size; a negative status delivers
// nothing.
static status_t fetch_encoded(BPositionIO* in, const encoded_input& input, ImageBlock* block,
	size_t* delivered)
{
	*delivered = 0;
	if (input.size == 0)
		return B_OK;
	if (!block->allocate(input.size))
		return B_NO_MEMORY;
	ssize_t got = in->ReadAt(input.position, block->data(), (size_t)input.size);
	if (got > 0)
		*delivered = std::min((size_t)got, (size_t)input.size);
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
	status_t status;
	return (unsigned int)decode_stream(in, input, out, n, &status);
}
