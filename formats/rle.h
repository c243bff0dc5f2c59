// The Sun Raster byte encoding (type 2). Escape byte 0x80:
//   v (not 0x80)      the byte v
//   0x80 0x00         one 0x80
//   0x80 k v, k 1-255 k + 1 copies of v
// The encoder never writes k = 255 and never gathers 0x80 bytes into a run.
#ifndef QUILLON_FORMATS_RLE_H
#define QUILLON_FORMATS_RLE_H

#include <cstddef>

#include <DataIO.h>
#include <SupportDefs.h>

#include "image_block.h"


// Block forms, sized in size_t so that images over 4 GiB of pixels work.
// The encoder writes at most 2 x count bytes.
size_t rle_encode_block(const unsigned char* in, size_t count, unsigned char* out);
// The same into at most `room` bytes of out: when the next token would not
// fit, it stops where a token of the one pass over all `count` bytes
// starts, so that encoding the rest from *read on gives the one pass's
// remaining bytes. Returns the bytes written.
size_t rle_encode_some(const unsigned char* in, size_t count, unsigned char* out, size_t room,
	size_t* read);
// Encoding a block a strip at a time. The one pass surely starts a token at
// a 0x80 and where a byte differs from the one before it, and the tokens
// from there on depend on nothing before. This encodes the front of the
// `count` bytes at `in`, which more bytes of the block follow: up to the
// stretch of equal bytes that ends them, and of that stretch the runs of
// 255 that the one pass writes whatever follows. *read is where it
// stopped, a token of the one pass, fewer than 255 bytes before `count`;
// the bytes from there on go in front of the next strip. The bytes written
// (returned) are the one pass's for the bytes read, no more than twice
// them; `out` holds 2 x count bytes.
size_t rle_encode_front(const unsigned char* in, size_t count, unsigned char* out,
	size_t* read);

// Decodes at most n bytes; stops at the end of the encoded data or at a
// token cut off by it. Returns the bytes produced, and writes no byte of
// out past them.
size_t rle_decode_block(const unsigned char* encoded, size_t encoded_size, unsigned char* out,
	size_t n);

// Decoding a strip at a time: the decoder stops wherever a strip ends, a
// run cut there included, and goes on from there with the next strip.
// Strips of any sizes, decoded one after another, hold exactly the bytes
// that one rle_decode_block of their total size gives.
struct rle_decoder {
	const unsigned char* encoded;
	size_t size;
	size_t read;          // where the next token starts
	size_t owed;          // copies of `value` that a cut run still owes
	unsigned char value;
};

void start_decoding(rle_decoder* decoder, const unsigned char* encoded, size_t size);
// Decodes the next n bytes at most into out; returns the bytes produced,
// fewer than n only once the encoded data has ended. Unlike the one-shot
// form, it may then have written bytes of out past those produced (never
// past n), which the caller overwrites.
size_t decode_next(rle_decoder* decoder, unsigned char* out, size_t n);
// The encoded bytes not decoded yet, and a move of them to `place`, which
// holds that many, after which decoding goes on from there.
size_t undecoded_bytes(const rle_decoder& decoder);
void move_undecoded(rle_decoder* decoder, unsigned char* place);

// The block at buffer + count encoded into the buffer's front: the bytes
// of rle_encode_block(buffer + count, count, buffer). The buffer holds
// 3 x count bytes; the last third is scratch. A large block is cut into
// shares that helper threads from the process's allowance encode at once,
// when some are free; the bytes are the same however many there are.
size_t rle_encode_in_buffer(unsigned char* buffer, size_t count);

// For tests: each thread's share of a block, at least; blocks of twice it
// or more are encoded on several threads (0 restores the default).
void set_encoding_share_for_testing(size_t share_bytes);

int ras_rle_encode(unsigned char* in, unsigned char* out, unsigned int count);
// Decodes everything from the stream's position to its end; leaves the
// stream at its end.
unsigned int ras_rle_decode(BPositionIO* in, unsigned char* out, unsigned int n);

// Encoded input: everything from a stream's position to its end.
struct encoded_input {
	off_t position;
	int64 size;
};

// Notes the stream's position and size (Position, then a seek to the end,
// which leaves the stream there). A stream that reports a negative
// position or an end before it gives an empty input.
void measure_encoded(BPositionIO* in, encoded_input* input);

// Cuts the input to what decoding `decoded` bytes can use: 2 x decoded + 1
// bytes. Every token stands for at least half its own length (a literal
// for 1 byte, 80 00 for 1 of 2, a run for 2 or more of 3), so the tokens
// before the one that completes the block take at most 2 x decoded - 2
// bytes, and that one at most 3. Bytes past it could only be ignored; a
// file padded to gigabytes is fetched no further than its image needs.
void limit_encoded(encoded_input* input, int64 decoded);

// Reads the input with one ReadAt into `place`, which holds input.size
// bytes, asking again from where it stopped while a read delivers less and
// more is there; returns what the reads delivered (nothing for a negative status,
// and no read at all for an empty input).
size_t read_encoded(BPositionIO* in, const encoded_input& input, unsigned char* place);

// Fetches the input with one ReadAt into `block`, sized to the input;
// *delivered is what the read delivered (nothing for a negative status).
// B_NO_MEMORY when the block cannot be had.
status_t fetch_encoded(BPositionIO* in, const encoded_input& input, ImageBlock* block,
	size_t* delivered);

// Fetches the input with one ReadAt into a block of its size, decodes what
// the read delivered into out, at most n bytes, and frees the block;
// returns the bytes produced. *status is B_NO_MEMORY (and nothing produced) when the
// encoded data could not be held in memory.
size_t decode_stream(BPositionIO* in, const encoded_input& input, unsigned char* out, size_t n,
	status_t* status);

#endif
