// A bitmap that helper threads decode in the background, part by part in
// order of rows, handed out as a DecodedStream whose reads wait only for
// the rows they cover: the reader converts and writes the top of the image
// while the helpers are still decoding the rest.
//
// A part is a run of rows that decodes on its own (a band of JPEG restart
// intervals, a few TIFF strips). Each helper takes the next part no one has
// taken, decodes it into a slot of a small ring and says how many of its
// rows are done as it goes; a reader that needs a part no one has taken
// yet decodes it itself instead of waiting. A slot is used again once the
// reader has gone past its part, so the stream holds a few parts, not the
// image, and touches the same memory over and over. A read that goes back
// to a part whose slot is gone, or jumps past the ring, starts the helpers
// again from its part: the parts decode on their own, the same each time.
// A part's rows are written by one thread before any reader is let at them.
//
// A part that fails stops the helpers, and the image is decoded again in
// one pass by the format's ordinary decoder (PartSource::decode_whole),
// whose result is the stream's from then on: its rows where it succeeds
// (the same rows the parts gave, so what was read already stands), its
// status and reason where it fails, its warning under
// DecodeOptions::partial. Destroying the stream stops the helpers and
// waits for them; none outlives it.
#ifndef QUILLON_HOST_CODECS_ROWS_AHEAD_H
#define QUILLON_HOST_CODECS_ROWS_AHEAD_H

#include <memory>
#include <string>

#include <SupportDefs.h>

#include "codecs/codec.h"

// What a part's decoder tells as it goes.
class PartProgress {
public:
	virtual ~PartProgress() = default;
	// The part's first `rows` rows are decoded.
	virtual void rows_done(uint32 rows) = 0;
	// Whether the stream is being closed: the decoder may give up.
	virtual bool stopped() const = 0;
};

// Decodes parts on one thread at a time (each helper has its own).
class PartDecoder {
public:
	virtual ~PartDecoder() = default;
	// Decodes part `part` into `rows` (its first row; the rest row_bytes
	// apart), reporting to `progress`. False for any fault: the image is
	// then decoded in one pass.
	virtual bool decode(uint32 part, uint8* rows, uint32 row_bytes, PartProgress& progress) = 0;
};

// One image's parts. Called from several threads at once: what it keeps
// must be read only, and each decoder()'s own.
class PartSource {
public:
	virtual ~PartSource() = default;
	virtual uint32 parts() const = 0;
	// The first row of part `part`; for part parts(), the image's height.
	virtual uint32 first_row(uint32 part) const = 0;
	// A decoder for one thread; NULL when it cannot be made.
	virtual std::unique_ptr<PartDecoder> decoder() = 0;
	// The whole image decoded in one pass, as the format's DecodeFunc
	// does, from its input: called on the reader's thread once a part has
	// failed, with every helper stopped.
	virtual status_t decode_whole(Bitmap* out, std::string* reason) = 0;
};

// What the stream hands out: a bitmap of width x height in `space`, rows
// `row_bytes` apart, with the image's map (B_CMAP8) and warning.
struct AheadImage {
	uint32 width = 0;
	uint32 height = 0;
	color_space space = B_NO_COLOR_SPACE;
	uint32 row_bytes = 0;
	ColorMap map;
	std::string warning;
};

// The stream of `image`, which `helpers` threads taken with take_helpers
// fill from `source`; they are given back when the stream is destroyed.
// No part is decoded before this is called. NULL when its slots cannot be
// had (the helpers are then given back).
std::unique_ptr<DecodedStream> rows_ahead_stream(const AheadImage& image,
	std::unique_ptr<PartSource> source, int helpers);

// For tests: how many such streams have been made, and how many of them
// went over to the one pass, so far.
uint32 rows_ahead_streams_for_testing();
uint32 rows_ahead_one_passes_for_testing();

#endif
