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


// Block forms, sized in size_t so that images over 4 GiB of pixels work.
// The encoder writes at most 2 x count bytes.
size_t rle_encode_block(const unsigned char* in, size_t count, unsigned char* out);
// Decodes at most n bytes; stops at the end of the encoded data or at a
// token cut off by it. Returns the bytes produced.
size_t rle_decode_block(const unsigned char* encoded, size_t encoded_size, unsigned char* out,
	size_t n);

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

// Fetches the input with one ReadAt into a block of its size, decodes what
// the read delivered into out, at most n bytes, and frees the block;
// returns the bytes produced. *status is B_NO_MEMORY (and nothing produced) when the
// encoded data could not be held in memory.
size_t decode_stream(BPositionIO* in, const encoded_input& input, unsigned char* out, size_t n,
	status_t* status);

#endif
