// Translate: one image from either stream kind to either, in four steps:
// the input header, the output's colour space and encoding, the pixel
// pipeline, and the write-out: a strip at a time behind the header as the
// rows are read, or, for the few images that must be seen whole, the
// header and one buffer after the pipeline has filled it.
#include "Quillon.h"

#include <cassert>
#include <climits>
#include <cstddef>

#include <Autolock.h>
#include <ByteOrder.h>

#include "bits.h"
#include "colorspace.h"
#include "header.h"
#include "image_block.h"
#include "pipeline.h"
#include "ras.h"
#include "settings.h"
#include "stream_io.h"

namespace {

// #pragma mark - The output's form

// The two settings Translate reads, as they stood together.
struct settings_snapshot {
	int32 color_space;
	bool rle_compression;
};

// One critical section, no I/O inside: a slow stream never holds up the
// settings view.
settings_snapshot take_settings()
{
	BAutolock lock(g_settings_lock);
	return {g_settings.color_space, g_settings.rle_compression};
}

// Where the output colour space came from: the two output types treat a
// caller's explicit request differently from the defaults, and an image
// written in its own colour space keeps what it has.
enum space_origin { FROM_MESSAGE, FROM_SETTING, FROM_SOURCE };

// Bitmap output takes any request as it stands, but does not write 24-bit
// rows by default: they become 32-bit.
color_space bitmap_space(int32 value, space_origin origin)
{
	if (origin != FROM_MESSAGE && (value == B_RGB24 || value == B_RGB24_BIG))
		return B_RGB32;
	return (color_space)value;
}

// Sun Raster output knows 1, 8 (grey or colour-mapped) and 24 bits, and 32
// when the caller asks for alpha; anything else is written at 24. The
// 32-bit rows are alpha, red, green, blue: the layout of B_RGBA32_BIG.
color_space raster_space(int32 value, space_origin origin)
{
	if (origin == FROM_MESSAGE && (value == B_RGBA32 || value == B_RGBA32_BIG))
		return B_RGBA32_BIG;
	return value >= B_GRAY1 && value <= B_CMAP8 ? (color_space)value : B_RGB24;
}

// Rows are padded to 4 bytes in a bitmap stream, to 2 in a Sun Raster file.
struct output_kind {
	uint32 type;
	int64 row_alignment;
	color_space (*substitute)(int32 value, space_origin origin);
	bool can_encode;
};

const output_kind kOutputKinds[] = {
	{B_TRANSLATOR_BITMAP, 4, bitmap_space, false},
	{RAS_TYPE_CODE, 2, raster_space, true},
};

// NULL for a type that is not written; 0 stands for the bitmap stream.
const output_kind* find_output_kind(uint32 type)
{
	if (type == 0)
		type = B_TRANSLATOR_BITMAP;
	for (const output_kind& kind : kOutputKinds)
		if (kind.type == type)
			return &kind;
	return nullptr;
}

struct output_form {
	color_space space;
	bool encode;
	bool own_map;  // Sun Raster output of the input's own map and indices
	space_origin origin;
	int map_entries;  // with own_map: the entries the file's map holds
};

bool same_rgb(const rgb_color& a, const rgb_color& b)
{
	return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// A bitmap has no map of its own, and B_CMAP8 there means the system
// palette's indices. A colour-mapped image in its own colour space becomes
// the space that keeps its colours: grey levels when every entry is grey,
// the palette's indices when its map is the system palette, else 32 bits.
color_space bitmap_space_for_map(const color_map& map)
{
	const color_map* palette = system_colors();
	bool grey = true, system = true;
	for (int i = 0; i < 256; i++) {
		const rgb_color& c = map.color_list[i];
		grey = grey && c.red == c.green && c.green == c.blue;
		system = system && same_rgb(c, palette->color_list[i]);
	}
	return grey ? B_GRAY8 : system ? B_CMAP8 : B_RGB32;
}

// The caller's message first, then the setting, then the source. A
// colour-mapped source written in its own space keeps its colours exactly:
// a Sun Raster file gets the input's map and indices, a bitmap the space of
// bitmap_space_for_map.
output_form choose_output(const output_kind& kind, BMessage* extension,
	const image_header& header, const color_map& map)
{
	settings_snapshot settings = take_settings();

	int32 requested = 0;
	if (extension != nullptr)
		extension->FindInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, &requested);
	space_origin origin = FROM_MESSAGE;
	if (requested == 0) {
		origin = settings.color_space != 0 ? FROM_SETTING : FROM_SOURCE;
		requested = settings.color_space != 0 ? settings.color_space : (int32)header.space;
	}

	output_form form = {kind.substitute(requested, origin), false, false, origin, 256};
	if (origin == FROM_SOURCE && header.has_map) {
		if (kind.type == RAS_TYPE_CODE)
			form.own_map = form.space == B_CMAP8;
		else
			form.space = bitmap_space_for_map(map);
	}
	// 32-bit files are never byte-encoded: of the readers that know the
	// encoding at 32 bits, some take its pixels as red, green, blue and
	// others as blue, green, red, while all read plain type 3 rows alike.
	if (kind.can_encode && form.space != B_RGBA32_BIG) {
		form.encode = settings.rle_compression;
		if (extension != nullptr)
			extension->FindBool(RAS_KEY_RLE, &form.encode);
	}
	return form;
}

// The spaces whose pixels may be transparent, as a caller decides whether
// to ask for alpha: a 32-bit Sun Raster image (reported B_RGBA32 or
// B_RGBA32_BIG) and bitmaps with an alpha channel. B_CMAP8 is not among
// them, though the system palette has a transparent index: few bitmaps of
// indices use it.
bool space_carries_alpha(color_space space)
{
	switch (space) {
		case B_RGBA32:
		case B_RGBA32_BIG:
		case B_RGBA15:
		case B_RGBA15_BIG:
		case B_CMYA32:
			return true;
		default:
			return false;
	}
}

// A Sun Raster file written in the source's own space keeps its
// transparency: some pixel not opaque makes it 32-bit (alpha, red, green,
// blue, never byte-encoded), exactly the file that a request for B_RGBA32
// gives. An opaque source keeps the depth it had, 24. A request or a
// setting decides for itself.
bool may_keep_transparency(const output_kind& kind, const image_header& header,
	const output_form& form)
{
	return kind.type == RAS_TYPE_CODE && form.origin == FROM_SOURCE
		&& space_carries_alpha(header.space);
}

// The caller's colour map for a B_CMAP8 bitmap (QUILLON_EXT_COLOR_MAP), into
// `map`: B_OK with *entries 0 when there is none, the entries it gives
// otherwise (the rest opaque black, never used: indices past the map are
// refused), B_BAD_VALUE when it is malformed.
status_t read_map_key(const BMessage* extension, color_map* map, int* entries)
{
	*entries = 0;
	type_code type;
	int32 count;
	if (extension == nullptr || extension->GetInfo(QUILLON_EXT_COLOR_MAP, &type, &count) != B_OK)
		return B_OK;
	const void* data;
	size_t size;
	if (type != B_RAW_TYPE || count != 1
		|| extension->FindData(QUILLON_EXT_COLOR_MAP, B_RAW_TYPE, 0, &data, &size) != B_OK
		|| size == 0 || size % 3 != 0 || size > 3 * QUILLON_EXT_COLOR_MAP_MAX_ENTRIES)
		return B_BAD_VALUE;
	const uint8* rgb = static_cast<const uint8*>(data);
	int n = (int)(size / 3);
	for (int i = 0; i < 256; i++)
		map->color_list[i] = i < n ? rgb_color{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255}
								   : rgb_color{0, 0, 0, 255};
	*entries = n;
	return B_OK;
}

// Whether the caller takes a bitmap best in one write (QUILLON_EXT_WHOLE_BITMAP).
bool wants_whole_bitmap(const output_kind& kind, const BMessage* extension)
{
	bool whole = false;
	if (kind.type == B_TRANSLATOR_BITMAP && extension != nullptr)
		extension->FindBool(QUILLON_EXT_WHOLE_BITMAP, &whole);
	return whole;
}

// The output row size in 64 bits: a wide image's row may not fit an int.
int64 output_rowbytes(const output_kind& kind, color_space space, int width)
{
	int64 packed = packed_rowbytes64(space, width);
	return (packed + kind.row_alignment - 1) / kind.row_alignment * kind.row_alignment;
}

// #pragma mark - Headers

// The depth and plain type of each Sun Raster output space.
struct raster_form {
	color_space space;
	uint32 depth;
	uint32 plain_type;
};

const raster_form kRasterForms[] = {
	{B_GRAY1, 1, RT_STANDARD},
	{B_GRAY8, 8, RT_STANDARD},
	{B_RGB24, 24, RT_STANDARD},
	{B_CMAP8, 8, RT_STANDARD},
	{B_RGBA32_BIG, 32, RT_FORMAT_RGB},
};

const raster_form& find_raster_form(color_space space)
{
	for (const raster_form& form : kRasterForms)
		if (form.space == space)
			return form;
	assert(!"raster_space gives only the spaces of kRasterForms");
	return kRasterForms[2];
}

rasterfile raster_header(const image_header& in, const output_form& form)
{
	bool mapped = form.space == B_CMAP8;
	const raster_form& raster = find_raster_form(form.space);
	rasterfile header;
	header.magic = B_HOST_TO_BENDIAN_INT32(RAS_MAGIC);
	header.width = (int32)B_HOST_TO_BENDIAN_INT32((uint32)in.width);
	header.height = (int32)B_HOST_TO_BENDIAN_INT32((uint32)in.height);
	header.depth = B_HOST_TO_BENDIAN_INT32(raster.depth);
	header.length = 0;  // write_ras fills it in
	header.type = B_HOST_TO_BENDIAN_INT32(form.encode ? (uint32)RT_BYTE_ENCODED : raster.plain_type);
	header.maptype = B_HOST_TO_BENDIAN_INT32(mapped ? RMT_EQUAL_RGB : RMT_NONE);
	uint32 entries = form.own_map ? (uint32)form.map_entries : 256u;
	header.maplength = B_HOST_TO_BENDIAN_INT32(mapped ? 3 * entries : 0u);
	return header;
}

TranslatorBitmap bitmap_header(const image_header& in, const output_form& form, int rowbytes)
{
	TranslatorBitmap header;
	header.magic = B_HOST_TO_BENDIAN_INT32(B_TRANSLATOR_BITMAP);
	header.bounds.left = B_HOST_TO_BENDIAN_FLOAT(0.0f);
	header.bounds.top = B_HOST_TO_BENDIAN_FLOAT(0.0f);
	header.bounds.right = B_HOST_TO_BENDIAN_FLOAT((float)(in.width - 1));
	header.bounds.bottom = B_HOST_TO_BENDIAN_FLOAT((float)(in.height - 1));
	header.rowBytes = B_HOST_TO_BENDIAN_INT32((uint32)rowbytes);
	header.colors = (color_space)B_HOST_TO_BENDIAN_INT32((uint32)form.space);
	header.dataSize = B_HOST_TO_BENDIAN_INT32((uint32)rowbytes * (uint32)in.height);
	return header;
}

// Header and data; the first write that does not store everything ends it.
status_t write_output(BPositionIO* out, const output_kind& kind, const image_header& in,
	const color_map& map, const output_form& form, int rowbytes, unsigned char* data, int size)
{
	if (kind.type == RAS_TYPE_CODE) {
		rasterfile header = raster_header(in, form);
		if (form.own_map)
			return write_ras_with_map(out, &header, &map, data, size);
		return write_ras(out, &header, data, size);
	}
	TranslatorBitmap header = bitmap_header(in, form, rowbytes);
	return write_bitmap(out, &header, data, size);
}

// The head of a streamed output: what write_output writes before the data.
struct head_context {
	const output_kind* kind;
	const image_header* in;
	const color_map* map;
	const output_form* form;
	int rowbytes;
};

status_t write_head(const void* context, BPositionIO* out, int64 data_bytes)
{
	const head_context& head = *static_cast<const head_context*>(context);
	if (head.kind->type == RAS_TYPE_CODE) {
		rasterfile header = raster_header(*head.in, *head.form);
		return write_ras_head(out, &header, head.form->own_map ? head.map : system_colors(),
			data_bytes);
	}
	TranslatorBitmap header = bitmap_header(*head.in, *head.form, head.rowbytes);
	return write_all(out, &header, sizeof header);
}

// #pragma mark - Translate

// The job and its plan for `form`, every size checked; B_OK, or the status
// that refuses the image before any memory is taken or any byte written.
status_t plan_output(BPositionIO* in, const output_kind& kind, const image_header& header,
	const color_map& map, const output_form& form, pixel_job* job, job_plan* plan, int* rowbytes)
{
	// Spaces with no pixel layout cannot be written or read meaningfully.
	if (!has_layout(form.space) || (!header.has_map && !has_layout(header.space)))
		return B_NO_TRANSLATOR;
	int64 row = output_rowbytes(kind, form.space, header.width);
	if (row > INT_MAX)
		return B_ERROR;
	*rowbytes = (int)row;
	*job = pixel_job{header.rowbytes, *rowbytes, header.width, header.height,
		header.stored_space, form.space, &map, header.has_map, header.is_rle, form.encode, true};
	job->padded_space = header.padded_space;
	job->keep_indices = form.own_map;
	job->map_entries = form.map_entries;
	return plan_job(in, *job, plan);
}

status_t translate_image(BPositionIO* in, BMessage* extension, const output_kind& kind,
	BPositionIO* out)
{
	// 33 KB: kept on this frame for the whole call, never copied.
	color_map map;
	image_header header;
	status_t status = read_image_header(in, &header, &map);
	if (status != B_OK)
		return status;
	const off_t pixels_at = in->Position();

	// A B_CMAP8 bitmap's own map, when the caller sends one with it: its
	// indices are then rows of a colour-mapped image like a Sun Raster
	// file's, written with that map as its own.
	int key_entries = 0;
	if (kind.type == RAS_TYPE_CODE && !header.is_ras && header.space == B_CMAP8) {
		status = read_map_key(extension, &map, &key_entries);
		if (status != B_OK)
			return status;
		header.has_map = key_entries > 0;
	}

	output_form form = choose_output(kind, extension, header, map);
	if (key_entries > 0) {
		form.own_map = form.space == B_CMAP8;
		form.map_entries = key_entries;
	}
	pixel_job job;
	job_plan plan;
	int rowbytes;
	status = plan_output(in, kind, header, map, form, &job, &plan, &rowbytes);
	if (status != B_OK)
		return status;
	// Only an image the call can carry is looked through for alpha; when
	// it has some, the job is planned again for the 32-bit form, from the
	// first pixel byte (planning encoded input leaves the stream at its
	// end).
	if (may_keep_transparency(kind, header, form)) {
		bool transparent;
		status = input_is_transparent(in, pixels_at, job, &transparent);
		if (status != B_OK)
			return status;
		if (transparent) {
			form.space = B_RGBA32_BIG;
			form.encode = false;
			in->Seek(pixels_at, SEEK_SET);
			status = plan_output(in, kind, header, map, form, &job, &plan, &rowbytes);
			if (status != B_OK)
				return status;
		}
	}

	// Everything the call will hold, taken from the process's budget before
	// any of it is allocated: when other calls hold the memory, a call that
	// fits alone waits here for them rather than failing half-way (see
	// MemoryReservation for why that cannot deadlock). Its blocks then draw
	// on it, and it ends after them.
	//
	//
	// Where neither end needs the whole image, its rows go out a strip at a
	// time as they are read, and the call holds only a few strips (and an
	// encoded output's tokens): the same bytes, the head written first. It
	// still takes from the budget what the whole image would hold, so that
	// an image is taken, waits, or is refused as before, whichever way it
	// then goes; an image so small that its strips would hold more goes the
	// whole-image way.
	MemoryReservation memory;
	if (!memory.reserve(plan.total))
		return B_ERROR;
	// A failure must leave the output as it was, so only an output that
	// can be cut back is written strip by strip.
	if (job_streams(job) && !wants_whole_bitmap(kind, extension) && output_can_take_back(out)
		&& stream_memory(job, plan, true) <= plan.total) {
		head_context head{&kind, &header, &map, &form, rowbytes};
		stream_output output{out, write_head, &head, (int)offsetof(rasterfile, length)};
		return stream_job(in, job, plan, output);
	}
	ImageBlock buffer;
	if (!buffer.allocate(plan.out_buffer))
		return B_ERROR;
	int produced;
	status = run_job(in, job, plan, buffer.data(), &produced);
	if (status != B_OK)
		return status;
	return write_output(out, kind, header, map, form, rowbytes, buffer.data(), produced);
}

}  // namespace

status_t Translate(BPositionIO* inSource, const translator_info*, BMessage* ioExtension,
	uint32 outType, BPositionIO* outDestination)
{
	const output_kind* kind = find_output_kind(outType);
	if (kind == nullptr)
		return B_NO_TRANSLATOR;
	if (inSource == nullptr || outDestination == nullptr)
		return B_BAD_VALUE;
	// Nothing here throws; a caller's stream might, and its exception must
	// not cross into the Kit.
	try {
		return translate_image(inSource, ioExtension, *kind, outDestination);
	} catch (...) {
		return B_ERROR;
	}
}
