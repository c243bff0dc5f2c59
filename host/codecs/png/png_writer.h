// A PNG writer that compresses on several cores.
//
// The filtered rows, as one stream of bytes, are cut into chunks of a fixed
// size; helper threads from the process's allowance compress the chunks at
// once, each primed with the 32 KiB before it, as one deflate over the
// whole stream would have them in its window, each with the zlib strategy
// a sample of it asks for, and each ended on a byte boundary; the pieces,
// joined in order, are one zlib stream. The chunks depend on nothing but
// the image and the options, so the bytes written are the same however
// many threads there are, one included.
//
// What is written: the signature, IHDR, PLTE (palette images), tRNS (when
// given), IDAT chunks of the stream as its pieces are done, in order, and
// IEND. Memory stays at a few chunks per thread, whatever the image's size.
#ifndef QUILLON_HOST_CODECS_PNG_PNG_WRITER_H
#define QUILLON_HOST_CODECS_PNG_PNG_WRITER_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <DataIO.h>
#include <SupportDefs.h>

// The colour types, by their values in IHDR.
enum class png_colour : uint8 {
	grey = 0,
	rgb = 2,
	palette = 3,
	grey_alpha = 4,
	rgba = 6,
};

struct png_palette_entry {
	uint8 red, green, blue;
};

struct png_header {
	uint32 width = 0;   // 1 to 2^31 - 1
	uint32 height = 0;  // 1 to 2^31 - 1
	int bit_depth = 8;  // 1, 2, 4 or 8 for grey and palette; 8 for the others
	png_colour colour = png_colour::rgba;
	// Palette images only: 1 to 2^bit_depth entries, at most 256.
	std::vector<png_palette_entry> palette;
	// The tRNS chunk's bytes, or nothing for no chunk: for palette images an
	// alpha value per entry, at most one per entry; for grey the grey
	// sample that is transparent, two bytes, big-endian; for RGB the red,
	// green and blue samples, two bytes each. Grey with alpha and RGBA take
	// none.
	std::vector<uint8> transparency;
};

// Samples per pixel: 1 for grey and palette, 2, 3 and 4 for the others.
int png_channels(png_colour colour);

// Bytes of one row in the PNG's layout, without the filter byte: samples in
// order, packed from the high bit for depths below 8. 0 for a header the
// writer does not take.
size_t png_row_bytes(const png_header& header);

// Packs row y (0 at the top) into `row`, png_row_bytes bytes in the PNG's
// layout. It is called from several threads at once, for any rows, the same
// row included, so it may only read what it shares; it must not throw.
typedef std::function<void(uint32 y, uint8* row)> png_row_source;

// The default zlib level, of the heavier strategies where a chunk gets
// them (png_write_options::strategy): zlib's own default, 6. Most chunks
// of real photographs and drawings are compressed with Z_RLE, whose level
// does not matter; those that repeat themselves further away (a JPEG's
// smooth sky, text, patterns, the benchmark's photograph) with the
// default strategy or Z_FILTERED at this level. Level 7 made the one real
// photograph that needs it 1.5 % smaller (bench/png_choices) for two
// thirds more time on it.
const int kPngDefaultLevel = 6;

// How each row's filter is chosen (the rows of palette images and of
// depths below 8 are never filtered).
enum png_filter_choice : int {
	kPngFiltersLeastSum = 0,  // the least sum of magnitudes, as libpng does
	kPngFiltersEntropy = 1,   // the fewest bits by the row's byte frequencies
};

// png_write_options::strategy: each chunk compressed with Z_RLE, or with
// the default strategy or Z_FILTERED at the level, or both and the smaller
// kept, as a sample of the chunk shows (png_writer.cpp, plan_chunk). The
// choice depends on the chunk's bytes alone.
const int kPngStrategyChoose = -2;

struct png_write_options {
	int level = kPngDefaultLevel;  // zlib's 0 (stored) to 9
	int most_helpers = -1;         // helper threads at most; -1: all the allowance has free
	// For tests and measurements:
	int strategy = -1;             // zlib's strategy, kPngStrategyChoose, or -1: the
	                               // default, which is kPngStrategyChoose
	int filters = -1;              // png_filter_choice; -1: the default, by entropy
	size_t chunk_bytes = 0;        // filtered bytes per chunk; 0: the default
	bool single_stream = false;    // one deflate over all rows on this thread, as
	                               // a reference for the chunked stream
};

// Writes the image to `out` with Write calls from this thread only. B_OK;
// B_BAD_VALUE for a header it does not take; B_NO_MEMORY when its work
// memory cannot be had; a failed write's status, or B_IO_ERROR for a short
// one; B_ERROR when zlib fails. On failure *reason says what happened in
// words, and nothing more is written after the failing call.
status_t write_png(BPositionIO* out, const png_header& header, const png_row_source& rows,
	const png_write_options& options, std::string* reason);

#endif
