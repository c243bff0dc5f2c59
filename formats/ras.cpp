// Reading and writing the Sun Raster header and colour map; the byte map of
// the header is at the top of ras.h.
#include "ras.h"

#include <climits>

#include <ByteOrder.h>

#include "header.h"
#include "image_block.h"

// #pragma mark - Reading

// One big-endian field, read with a read of its own.
static bool read_be32(BPositionIO* in, uint32* value)
{
	uint32 raw;
	if (in->Read(&raw, sizeof raw) != (ssize_t)sizeof raw)
		return false;
	*value = B_BENDIAN_TO_HOST_INT32(raw);
	return true;
}

// The seven fields after the magic number, in stream order.
static bool read_fields(BPositionIO* in, rasterfile* header)
{
	uint32* const fields[7] = {(uint32*)&header->width, (uint32*)&header->height,
		&header->depth, &header->length, &header->type, &header->maptype,
		&header->maplength};
	for (uint32* field : fields)
		if (!read_be32(in, field))
			return false;
	return true;
}

// Consumes bytes that are not kept. The count comes from the file and may
// be in the billions, and the bytes must still be there, like every other
// byte of the header. A stream that can seek is asked for the last of them
// and moved past them, a file in two calls; any other is read a block at a
// time, since a read per byte would let a hundred bytes of header keep it
// busy for minutes.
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

static bool skip_bytes(BPositionIO* in, uint64 count)
{
	bool there;
	if (count > 0 && seek_past(in, count, &there))
		return there;
	unsigned char scratch[4096];
	while (count > 0) {
		size_t chunk = count < sizeof scratch ? (size_t)count : sizeof scratch;
		if (in->Read(scratch, chunk) != (ssize_t)chunk)
			return false;
		count -= chunk;
	}
	return true;
}

static uint8 rgb_color::* const kMapRuns[3] = {&rgb_color::red, &rgb_color::green,
	&rgb_color::blue};

// One run of the map: n values of one channel. The first 256 go to the
// entries of `map` one read each; the rest do not fit the record and are
// dropped.
static bool read_map_run(BPositionIO* in, uint32 n, color_map* map,
	uint8 rgb_color::* channel)
{
	uint32 kept = map != nullptr ? (n < 256 ? n : 256) : 0;
	for (uint32 i = 0; i < kept; i++) {
		uint8 value;
		if (in->Read(&value, 1) != 1)
			return false;
		map->color_list[i].*channel = value;
	}
	return skip_bytes(in, n - kept);
}

// The maptype 1 map: maplength / 3 red values, as many green, as many
// blue. The 1 or 2 bytes of a length that is not a multiple of 3 are left
// for the pixel data. Entries the map does not define are opaque black.
static bool read_color_map(BPositionIO* in, uint32 maplength, color_map* map)
{
	if (map != nullptr)
		for (rgb_color& entry : map->color_list)
			entry = rgb_color{0, 0, 0, 255};
	uint32 n = maplength / 3;
	for (uint8 rgb_color::* channel : kMapRuns)
		if (!read_map_run(in, n, map, channel))
			return false;
	return true;
}

static bool supported_depth(uint32 depth)
{
	return depth == 1 || depth == 8 || depth == 24;
}

// Called for a supported depth only. Type 3 stores 24-bit pixels as red,
// green, blue; every other type as blue, green, red.
static color_space ras_color_space(const rasterfile& header)
{
	if (header.depth == 1)
		return B_GRAY1;
	if (header.depth == 8)
		return header.maptype == RMT_NONE ? B_GRAY8 : B_CMAP8;
	return header.type == RT_FORMAT_RGB ? B_RGB24_BIG : B_RGB24;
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

// What the pipeline can carry: a known depth, at least one pixel and row,
// and a block whose size fits an int.
static bool usable_geometry(const rasterfile& header, int64* rowbytes)
{
	return supported_depth(header.depth) && header.width > 0 && header.height > 0
		&& ras_rowbytes(header, rowbytes) && block_fits_int(*rowbytes, header.height);
}

status_t read_ras_header(BPositionIO* in, int* width, int* rowbytes, int* height,
	color_space* space, color_map* map, bool* has_map, bool* is_ras, bool* is_rle)
{
	rasterfile header;
	if (!read_be32(in, &header.magic) || header.magic != RAS_MAGIC)
		return B_NO_TRANSLATOR;
	*is_ras = true;

	if (!read_fields(in, &header))
		return B_NO_TRANSLATOR;
	*is_rle = header.type == RT_BYTE_ENCODED;
	// Only an 8-bit image indexes its map; on other depths the map is
	// consumed so that the pixel data starts where the file says.
	bool uses_map = header.maptype == RMT_EQUAL_RGB && header.depth == 8;
	if (header.maptype == RMT_EQUAL_RGB
		&& !read_color_map(in, header.maplength, uses_map ? map : nullptr))
		return B_NO_TRANSLATOR;

	int64 row;
	if (!usable_geometry(header, &row))
		return B_NO_TRANSLATOR;
	*width = header.width;
	*rowbytes = (int)row;
	*height = header.height;
	*space = ras_color_space(header);
	if (uses_map)
		*has_map = true;
	return B_OK;
}

// #pragma mark - Writing

// The system palette as a maptype 1 map: 256 red values, then green, then
// blue, one write per byte.
static status_t write_system_map(BPositionIO* out)
{
	const color_map* palette = system_colors();
	for (uint8 rgb_color::* channel : kMapRuns) {
		for (const rgb_color& entry : palette->color_list) {
			status_t status = write_all(out, &(entry.*channel), 1);
			if (status != B_OK)
				return status;
		}
	}
	return B_OK;
}

status_t write_ras(BPositionIO* out, rasterfile* header, unsigned char* data, int size)
{
	if (size < 0 || (size > 0 && data == nullptr))
		return B_BAD_VALUE;
	uint32 type = B_BENDIAN_TO_HOST_INT32(header->type);
	header->length = B_HOST_TO_BENDIAN_INT32(type != RT_OLD ? (uint32)size : 0u);

	status_t status = write_all(out, header, sizeof *header);
	if (status == B_OK && B_BENDIAN_TO_HOST_INT32(header->maptype) == RMT_EQUAL_RGB)
		status = write_system_map(out);
	// An empty block has nothing to write; a zero-byte write would only
	// test the stream's view of null buffers.
	if (status == B_OK && size > 0)
		status = write_all(out, data, (size_t)size);
	return status;
}
