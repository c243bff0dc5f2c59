// The Sun Raster image format ('ras ').
//
// Header, 32 bytes, eight big-endian 32-bit fields:
//   0 magic      0x59a66a95
//   4 width      pixels per row (signed)
//   8 height     rows (signed)
//  12 depth      bits per pixel: 1, 8, 24 or 32
//  16 length     bytes of pixel data (ignored on input)
//  20 type       0 old, 1 standard, 2 byte-encoded, 3 RGB order,
//                4 TIFF data, 5 IFF data, 0xffff experimental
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
	RT_FORMAT_TIFF = 4,
	RT_FORMAT_IFF = 5,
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

// What the header says of the rows that follow it.
//   space    the colour space reported: what the pixels are, without loss
//   stored   the layout of the stored rows; a stored form outside the
//            catalogue (colorspace.h) where no layout matches, and for
//            colour-mapped rows the width of the indices (B_GRAY1 or
//            B_CMAP8)
//   padded   depth 32 only, else B_NO_COLOR_SPACE: the layout of the rows
//            when their every first byte is 0. The older 32-bit form pads
//            each pixel with a zero byte where the newer one keeps alpha;
//            a whole image of zero first bytes is taken to be the old form,
//            as an image with not one visible pixel would not be kept.
//   has_map  the rows are indices into the file's own colour map
struct ras_image {
	int width;
	int rowbytes;
	int height;
	color_space space;
	color_space stored;
	color_space padded;
	bool has_map;
	bool is_rle;
};

// Reads and checks the header and its colour map at the stream's position,
// leaving it at the first pixel byte. B_OK or B_NO_TRANSLATOR. *is_ras is
// set true as soon as the magic number matches, and never set false.
//
// Read: depth 1, 8, 24 and 32; types 0 and 1 (plain), 2 (byte-encoded)
// and 3 (plain, colours in red, green, blue order); map types 0, 1 and 2.
//   depth 1    B_GRAY1, a set bit black. A map of two entries or more
//              gives the colours of 0 and 1 bits: white and black is the
//              usual form, black and white is read inverted
//              (kStoredGray1White), and any other pair makes the image
//              colour-mapped, reported B_CMAP8 over 1-bit indices.
//   depth 8    B_GRAY8 without a map, B_CMAP8 with a map of one entry or
//              more (entries the map does not define are opaque black).
//   depth 24   B_RGB24 (blue, green, red), B_RGB24_BIG for type 3.
//   depth 32   alpha or padding first, then blue, green, red (types 0 to
//              2, reported B_RGBA32) or red, green, blue (type 3, reported
//              B_RGBA32_BIG, which is that layout).
// A maptype 2 map has no defined layout; its maplength bytes are read past
// and its image read as if it had none. Maps on 24- and 32-bit images are
// read past too. Other depths, types 4 (TIFF data) and up, map types 3 and
// up, a width or height below 1, and rows or blocks too large for an int
// are refused once header and map have been consumed.
//
// `map`, when not NULL, receives the map's entries (those it does not
// define opaque black); with NULL the map is read past and dropped.
status_t read_ras_image(BPositionIO* in, ras_image* image, color_map* map, bool* is_ras);

// The same, with the results one by one: width, row size, height, the
// reported colour space, the map, and the three flags. The caller sets
// *has_map and *is_ras false first; they are only set true.
status_t read_ras_header(BPositionIO* in, int* width, int* rowbytes, int* height,
	color_space* space, color_map* map, bool* has_map, bool* is_ras, bool* is_rle);

// Writes header (fields big-endian; `length` is filled in here), the system
// palette as colour map when maptype is 1, and `size` bytes of data.
status_t write_ras(BPositionIO* out, rasterfile* header, unsigned char* data, int size);

// The same with `map`'s first maplength / 3 entries as the colour map
// instead. B_BAD_VALUE, with nothing written, for a maptype 1 header whose
// maplength is not a multiple of 3 or passes 768.
// The header and colour map of write_ras_with_map for `size` bytes of data
// that the caller writes after them; B_BAD_VALUE, with nothing written, as
// there, and for a size the header's length cannot hold.
status_t write_ras_head(BPositionIO* out, rasterfile* header, const color_map* map,
	int64 size);
status_t write_ras_with_map(BPositionIO* out, rasterfile* header, const color_map* map,
	unsigned char* data, int size);

#endif
