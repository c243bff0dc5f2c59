// Reading and writing the Sun Raster header and colour map; the byte map of
// the header is at the top of ras.h.
#include "ras.h"

#include <climits>
#include <cstdint>

#include <ByteOrder.h>

#include "colorspace.h"
#include "header.h"
#include "image_block.h"

// #pragma mark - Reading

// One big-endian field, read with a read of its own.
static bool read_be32(BPositionIO* in, uint32* value)
{
	uint32 raw;
	if (read_full(in, &raw, sizeof raw) != (ssize_t)sizeof raw)
		return false;
	*value = B_BENDIAN_TO_HOST_INT32(raw);
	return true;
}

// The seven fields after the magic number, in stream order, with one read:
// a stream that cannot seek may be a file read call by call.
static bool read_fields(BPositionIO* in, rasterfile* header)
{
	uint32* const fields[7] = {(uint32*)&header->width, (uint32*)&header->height,
		&header->depth, &header->length, &header->type, &header->maptype,
		&header->maplength};
	uint32 raw[7];
	if (read_full(in, raw, sizeof raw) != (ssize_t)sizeof raw)
		return false;
	for (int i = 0; i < 7; i++)
		*fields[i] = B_BENDIAN_TO_HOST_INT32(raw[i]);
	return true;
}

// Moves past `count` bytes, once the stream is asked for the last of them:
// a file in two calls. *there says whether that byte was there. False when
// the stream cannot be asked or moved so; the bytes are then read past.
static bool seek_past(BPositionIO* in, uint64 count, bool* there)
{
	off_t here = in->Position();
	if (here < 0 || count > (uint64)(INT64_MAX - here))
		return false;
	off_t end = here + (off_t)count;
	unsigned char last;
	ssize_t got = in->ReadAt(end - 1, &last, 1);
	if (got < 0 || (got == 1 && in->Seek(end, SEEK_SET) != end))
		return false;
	*there = got == 1;
	return true;
}

// Consumes bytes that are not kept. The count comes from the file and may
// be in the billions, and the bytes must still be there, like every other
// byte of the header. A stream that can seek is moved past them; any other
// is read a block at a time, since a read per byte would let a hundred
// bytes of header keep it busy for minutes.
static bool skip_bytes(BPositionIO* in, uint64 count)
{
	bool there;
	if (count > 0 && seek_past(in, count, &there))
		return there;
	unsigned char scratch[4096];
	while (count > 0) {
		size_t chunk = count < sizeof scratch ? (size_t)count : sizeof scratch;
		if (read_full(in, scratch, chunk) != (ssize_t)chunk)
			return false;
		count -= chunk;
	}
	return true;
}

static uint8 rgb_color::* const kMapRuns[3] = {&rgb_color::red, &rgb_color::green,
	&rgb_color::blue};

// Where a map's entries go: the caller's record, or, without one, the two
// entries that decide how a 1-bit image reads.
struct map_target {
	rgb_color* entries;
	uint32 capacity;
	uint32 defined;  // entries the file's map gives
};

// One run of the map: n values of one channel. The first `capacity` (256
// at most) go to the entries, read with one read; the rest are dropped.
static bool read_map_run(BPositionIO* in, uint32 n, map_target* target,
	uint8 rgb_color::* channel)
{
	uint8 values[256];
	uint32 kept = n < target->capacity ? n : target->capacity;
	if (kept > 0 && read_full(in, values, kept) != (ssize_t)kept)
		return false;
	for (uint32 i = 0; i < kept; i++)
		target->entries[i].*channel = values[i];
	return skip_bytes(in, n - kept);
}

// The maptype 1 map: maplength / 3 red values, as many green, as many
// blue. The 1 or 2 bytes of a length that is not a multiple of 3 are left
// for the pixel data. Entries the map does not define are opaque black.
static bool read_color_map(BPositionIO* in, uint32 maplength, map_target* target)
{
	for (uint32 i = 0; i < target->capacity; i++)
		target->entries[i] = rgb_color{0, 0, 0, 255};
	uint32 n = maplength / 3;
	target->defined = n;
	for (uint8 rgb_color::* channel : kMapRuns)
		if (!read_map_run(in, n, target, channel))
			return false;
	return true;
}

// Consumes whatever map the header declares. A raw map (maptype 2) has no
// layout anyone agrees on, so it is read past whole, and its image read as
// if it had none: the pixel data starts where the file says.
static bool read_map(BPositionIO* in, const rasterfile& header, map_target* target)
{
	target->defined = 0;
	if (header.maptype == RMT_EQUAL_RGB)
		return read_color_map(in, header.maplength, target);
	if (header.maptype == RMT_RAW)
		return skip_bytes(in, header.maplength);
	return true;
}

static bool supported_depth(uint32 depth)
{
	return depth == 1 || depth == 8 || depth == 24 || depth == 32;
}

// Types 4 (TIFF) and 5 (IFF) hold another format's data, not rows, and
// nothing reads the rest.
static bool supported_type(uint32 type)
{
	return type <= RT_FORMAT_RGB;
}

static bool supported_maptype(uint32 maptype)
{
	return maptype <= RMT_RAW;
}

static bool is_colour(const rgb_color& c, uint8 level)
{
	return c.red == level && c.green == level && c.blue == level;
}

// A 1-bit image with a map: entries 0 and 1 are the colours of 0 and 1
// bits. White and black is what a set bit means anyway; black and white is
// the same image inverted; any other pair is a colour-mapped image.
static void read_1bit_map(const map_target& map, ras_image* image)
{
	const rgb_color& zero = map.entries[0];
	const rgb_color& one = map.entries[1];
	if (is_colour(zero, 255) && is_colour(one, 0))
		return;
	if (is_colour(zero, 0) && is_colour(one, 255)) {
		image->stored = kStoredGray1White;
		return;
	}
	image->space = B_CMAP8;
	image->has_map = true;
}

// The 32-bit forms, by the order of their colours.
static void read_32bit_forms(const rasterfile& header, ras_image* image)
{
	if (header.type == RT_FORMAT_RGB) {
		image->space = image->stored = B_RGBA32_BIG;
		image->padded = B_RGB32_BIG;
	} else {
		image->space = B_RGBA32;
		image->stored = kStoredABGR32;
		image->padded = kStoredXBGR32;
	}
}

// Called for a supported depth only; the table is in ras.h.
static void read_pixel_forms(const rasterfile& header, const map_target& map, ras_image* image)
{
	image->padded = B_NO_COLOR_SPACE;
	image->has_map = false;
	switch (header.depth) {
		case 1:
			image->space = image->stored = B_GRAY1;
			if (map.defined >= 2)
				read_1bit_map(map, image);
			break;
		case 8:
			image->has_map = map.defined > 0;
			image->space = image->has_map ? B_CMAP8 : B_GRAY8;
			image->stored = image->space;
			break;
		case 24:
			image->space = image->stored
				= header.type == RT_FORMAT_RGB ? B_RGB24_BIG : B_RGB24;
			break;
		default:
			read_32bit_forms(header, image);
			break;
	}
}

// 2 x ceil(depth x width / 16): rows are padded to 16 bits. The product
// alone can pass 2^31, so it is formed in 64 bits.
static bool ras_rowbytes(const rasterfile& header, int64* rowbytes)
{
	int64 bits;
	if (!checked_mul(header.depth, header.width, &bits))
		return false;
	*rowbytes = (bits + 15) / 16 * 2;
	return true;
}

// What the pipeline can carry: a known depth, type and map type, at least
// one pixel and row, and a block whose size fits an int.
static bool usable_header(const rasterfile& header, int64* rowbytes)
{
	return supported_depth(header.depth) && supported_type(header.type)
		&& supported_maptype(header.maptype) && header.width > 0 && header.height > 0
		&& ras_rowbytes(header, rowbytes) && block_fits_int(*rowbytes, header.height);
}

status_t read_ras_image(BPositionIO* in, ras_image* image, color_map* map, bool* is_ras)
{
	rasterfile header;
	if (!read_be32(in, &header.magic) || header.magic != RAS_MAGIC)
		return B_NO_TRANSLATOR;
	*is_ras = true;
	if (!read_fields(in, &header))
		return B_NO_TRANSLATOR;

	// Only 1- and 8-bit images index their maps; on other depths the map
	// is consumed so that the pixel data starts where the file says.
	rgb_color first_two[2];
	bool indexed = header.depth == 1 || header.depth == 8;
	map_target target = {first_two, indexed ? 2u : 0u, 0};
	if (map != nullptr && indexed)
		target = {map->color_list, 256, 0};
	if (!read_map(in, header, &target))
		return B_NO_TRANSLATOR;

	int64 row;
	if (!usable_header(header, &row))
		return B_NO_TRANSLATOR;
	image->width = header.width;
	image->rowbytes = (int)row;
	image->height = header.height;
	image->is_rle = header.type == RT_BYTE_ENCODED;
	read_pixel_forms(header, target, image);
	return B_OK;
}

status_t read_ras_header(BPositionIO* in, int* width, int* rowbytes, int* height,
	color_space* space, color_map* map, bool* has_map, bool* is_ras, bool* is_rle)
{
	ras_image image;
	status_t status = read_ras_image(in, &image, map, is_ras);
	if (status != B_OK)
		return status;
	*width = image.width;
	*rowbytes = image.rowbytes;
	*height = image.height;
	*space = image.space;
	*is_rle = image.is_rle;
	if (image.has_map)
		*has_map = true;
	return B_OK;
}

// #pragma mark - Writing

// A maptype 1 map of the first `entries` entries: their red values, then
// green, then blue, with one write.
static status_t write_map(BPositionIO* out, const color_map* map, uint32 entries)
{
	uint8 runs[3 * 256];
	uint8* p = runs;
	for (uint8 rgb_color::* channel : kMapRuns)
		for (uint32 i = 0; i < entries; i++)
			*p++ = map->color_list[i].*channel;
	return write_all(out, runs, 3 * (size_t)entries);
}

status_t write_ras_head(BPositionIO* out, rasterfile* header, const color_map* map,
	int64 size)
{
	uint32 type = B_BENDIAN_TO_HOST_INT32(header->type);
	bool mapped = B_BENDIAN_TO_HOST_INT32(header->maptype) == RMT_EQUAL_RGB;
	uint32 maplength = B_BENDIAN_TO_HOST_INT32(header->maplength);
	if (size < 0 || size > UINT32_MAX || (mapped && (maplength % 3 != 0 || maplength > 768)))
		return B_BAD_VALUE;
	header->length = B_HOST_TO_BENDIAN_INT32(type != RT_OLD ? (uint32)size : 0u);

	status_t status = write_all(out, header, sizeof *header);
	if (status == B_OK && mapped && maplength > 0)
		status = write_map(out, map, maplength / 3);
	return status;
}

status_t write_ras_with_map(BPositionIO* out, rasterfile* header, const color_map* map,
	unsigned char* data, int size)
{
	if (size < 0 || (size > 0 && data == nullptr))
		return B_BAD_VALUE;
	status_t status = write_ras_head(out, header, map, size);
	// An empty block has nothing to write; a zero-byte write would only
	// test the stream's view of null buffers.
	if (status == B_OK && size > 0)
		status = write_all(out, data, (size_t)size);
	return status;
}

status_t write_ras(BPositionIO* out, rasterfile* header, unsigned char* data, int size)
{
	return write_ras_with_map(out, header, system_colors(), data, size);
}
