// The 32-byte header of the add-on's two stream kinds, as this program reads
// it for itself: to say why the add-on refused a file, and to know whether
// a file's pixels can carry alpha. The add-on stays the judge of every
// file; this is only a reading of the fields.
#ifndef QUILLON_HOST_KIT_STREAM_HEADER_H
#define QUILLON_HOST_KIT_STREAM_HEADER_H

#include <DataIO.h>
#include <GraphicsDefs.h>

struct StreamHeader {
	enum Kind { kNeither, kRaster, kBitmap } kind = kNeither;
	bool complete = false;  // all 32 bytes are there
	// Sun Raster, after its magic number.
	uint32 width = 0, height = 0, depth = 0, length = 0, type = 0, maptype = 0, maplength = 0;
	// Translator bitmap, after its magic number.
	float left = 0, top = 0, right = 0, bottom = 0;
	uint32 row_bytes = 0, colors = 0, data_size = 0;

	// A bitmap's pixels across and down as its inclusive bounds give them,
	// not yet rounded down; NaN or less than 1 for bounds that hold none.
	double bitmap_width() const { return (double)right - left + 1.0; }
	double bitmap_height() const { return (double)bottom - top + 1.0; }
};

// The two kinds in words, as messages and --identify name them.
extern const char kRasterText[];  // "Sun Raster"
extern const char kBitmapText[];  // "translator bitmap"

// Reads the header at the start of the stream with ReadAt, so the stream's
// position stays where it is. kNeither for a stream that starts with
// neither magic number.
StreamHeader read_stream_header(BPositionIO* stream);

// Whether the pixels of a stream with this header can hold alpha: 32-bit
// Sun Raster files, and bitmaps in a colour space with alpha.
bool header_carries_alpha(const StreamHeader& header);

// Whether a file is a whole Sun Raster image, or a whole translator bitmap:
// the magic number, and all the bytes its header says follow (for a
// byte-encoded Sun Raster file, its length field; otherwise its rows, as
// wide and as many as the header gives). What --skip-existing asks of an
// output before it leaves it alone.
bool raster_is_whole(BPositionIO* file);
bool bitmap_is_whole(BPositionIO* file);

// Whether a colour space has alpha. B_CMAP8 counts for bitmaps, which
// keep transparency as the palette's transparent index.
bool space_has_alpha(color_space space);

#endif
