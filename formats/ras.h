// The Sun Raster image format ('ras ').
//
// Header, 32 bytes, eight big-endian 32-bit fields:
//   0 magic      0x59a66a95
//   4 width      pixels per row (signed)
//   8 height     rows (signed)
//  12 depth      bits per pixel: 1, 8 or 24
//  16 length     bytes of pixel data (ignored on input)
//  20 type       0 old, 1 standard, 2 byte-encoded, 3 RGB order
//  24 maptype    0 none, 1 equal runs of red, green, blue, 2 raw
//  28 maplength  bytes of colour map
// Then, with maptype 1, maplength / 3 red values, as many green, as many
// blue; then the rows, each padded to a multiple of 16 bits.
#ifndef QUILLON_FORMATS_RAS_H
#define QUILLON_FORMATS_RAS_H

#include <DataIO.h>
#include <GraphicsDefs.h>
#include <SupportDefs.h>

#define RAS_MAGIC 0x59a66a95u

enum {
	RT_OLD = 0,
	RT_STANDARD = 1,
	RT_BYTE_ENCODED = 2,
	RT_FORMAT_RGB = 3,
};

enum {
	RMT_NONE = 0,
	RMT_EQUAL_RGB = 1,
	RMT_RAW = 2,
};

#define RAS_TYPE_CODE 'ras '  // 0x72617320

struct rasterfile {
	uint32 magic;
	int32 width;
	int32 height;
	uint32 depth;
	uint32 length;
	uint32 type;
	uint32 maptype;
	uint32 maplength;
};

static_assert(sizeof(rasterfile) == 32, "Sun Raster header is 32 bytes");

// Reads and checks the header (and a maptype 1 colour map) at the stream's
// position, leaving it at the first pixel byte. B_OK or B_NO_TRANSLATOR.
// The caller sets *has_map and *is_ras false first; they are only set true.
//
// Colour space by depth: 1 B_GRAY1; 8 B_GRAY8 without a map type, B_CMAP8
// with any; 24 B_RGB24 (blue, green, red), or B_RGB24_BIG for type 3, whose
// pixels are red, green, blue. Other depths, a width or height below 1, and
// rows or blocks too large for an int are refused once header and map have
// been consumed.
//
// Only an 8-bit image uses its map: then *has_map is set and color_list
// receives the map's entries, those the map does not define being opaque
// black. On any other depth, or with map NULL, the map's bytes are consumed
// and dropped.
status_t read_ras_header(BPositionIO* in, int* width, int* rowbytes, int* height,
	color_space* space, color_map* map, bool* has_map, bool* is_ras, bool* is_rle);

// Writes header (fields big-endian; `length` is filled in here), the system
// palette as colour map when maptype is 1, and `size` bytes of data.
status_t write_ras(BPositionIO* out, rasterfile* header, unsigned char* data, int size);

#endif
