// Expansion to the 32-bit form, reduction from it, and the driver that
// converts whole blocks of rows. The kernels are in kernels.cpp; this file
// chooses them, once per call, and walks the rows.
#include "colorspace.h"

#include <algorithm>

#include "image_block.h"
#include "kernels.h"
#include "lookup.h"

// ---------------------------------------------------------------------------
// Runs of pixels

// Whole pixels in `bytes` bytes of a layout.
static size_t whole_pixels(int bits_per_pixel, size_t bytes)
{
	if (bits_per_pixel == 1)
		return bytes * 8;
	return bytes / (size_t)(bits_per_pixel / 8);
}

static void load_palette_if(const layout_kernels* kernels, kernel_context* context)
{
	if (kernels != nullptr && kernels->uses_palette)
		load_palette(context);
}

int expand_data(color_space space, const unsigned char* in, int in_bytes, unsigned char* out)
{
	const layout_kernels* kernels = find_kernels(space);
	if (kernels == nullptr || in_bytes <= 0)
		return 0;
	// The 32-bit form itself: every byte is copied, a trailing part of a
	// pixel included.
	if (space == B_RGBA32) {
		std::memcpy(out, in, (size_t)in_bytes);
		return in_bytes;
	}
	kernel_context context{};
	load_palette_if(kernels, &context);
	size_t pixels = whole_pixels(kernels->bits_per_pixel, (size_t)in_bytes);
	kernels->expand(in, pixels, out, context);
	// At most 32 x INT_MAX bytes for B_GRAY1; the count is an int, as the
	// callers expect, and wraps only for runs no caller makes.
	return (int)(uint32)(pixels * 4);
}

int collapse_data(const unsigned char* in, int in_bytes, color_space space, unsigned char* out)
{
	const layout_kernels* kernels = find_kernels(space);
	if (kernels == nullptr || in_bytes <= 0)
		return 0;
	if (space == B_RGB32 || space == B_RGBA32) {
		std::memcpy(out, in, (size_t)in_bytes);
		return in_bytes;
	}
	size_t pixels = (size_t)in_bytes / 4;
	if (pixels == 0)
		return 0;
	kernel_context context{};
	load_palette_if(kernels, &context);
	kernels->reduce(in, pixels, out, context);
	return (int)run_bytes(kernels->bits_per_pixel, pixels);
}

// ---------------------------------------------------------------------------
// The driver

// Pixels expanded into the 32-bit form and reduced again per step of the
// expand-then-reduce route: 8 KiB of intermediate, which stays in the
// first-level cache beside the input, the output and the palette's tables
// (the speed hardly changes from 1024 to 16384). A multiple of 8, so a step
// never splits a B_GRAY1 byte.
static const size_t kStepPixels = 2048;

// How one call converts a run of pixels: one kernel straight from input to
// output, or an expansion into a small 32-bit buffer and a reduction from
// it, step by step.
struct conversion_plan {
	int in_bits;
	int out_bits;
	pixel_kernel first;
	pixel_kernel second;  // NULL for the one-kernel routes
	kernel_context context;
	lookup_table table;   // for a conversion by table
};

// The four routes, shortest first. Short cuts that give the same bytes as
// the general route: a B_RGB32 input needs no intermediate, as its
// expansion only sets alpha to 255, which the opaque reduction assumes; a
// few pairs have a direct kernel; and an input of one or eight bits a pixel
// converts by a table of its 256 byte values. An input without alpha
// expands to alpha 255 and so takes the opaque reduction too.
static void choose_route(color_space in_space, color_space out_space, const layout_kernels* from,
	const layout_kernels* to, conversion_plan* plan)
{
	plan->in_bits = from->bits_per_pixel;
	plan->out_bits = to->bits_per_pixel;
	plan->second = nullptr;
	plan->context.lookup = plan->table.entries;
	if (from->uses_palette || to->uses_palette)
		load_palette(&plan->context);

	pixel_kernel reduce = from->has_alpha ? to->reduce : to->reduce_opaque;
	pixel_kernel direct = find_direct_kernel(in_space, out_space);
	if (in_space == B_RGBA32)
		plan->first = to->reduce;
	else if (out_space == B_RGB32 || out_space == B_RGBA32)
		plan->first = from->expand;
	else if (in_space == B_RGB32)
		plan->first = to->reduce_opaque;
	else if (direct != nullptr)
		plan->first = direct;
	else if (has_lookup(*from, plan->out_bits))
		plan->first = build_lookup(*from, reduce, plan->out_bits, plan->context, &plan->table);
	else {
		plan->first = from->expand;
		plan->second = reduce;
	}
}

// A block of rows as the driver walks it.
struct row_walk {
	const uint8* in;
	size_t in_stride;
	uint8* out;
	size_t out_stride;
	size_t rows;
	size_t width;        // pixels wanted per row
	size_t row_pixels;   // pixels converted per row: width, or fewer when
	                     // the input row is too short to hold them
};

// Expands and reduces `count` pixels a step at a time through `buffer`.
static void convert_in_steps(const conversion_plan& plan, const uint8* in, size_t count,
	uint8* out, uint8* buffer)
{
	for (size_t done = 0; done < count; done += kStepPixels) {
		size_t step = std::min(kStepPixels, count - done);
		plan.first(in + run_bytes(plan.in_bits, done), step, buffer, plan.context);
		plan.second(buffer, step, out + run_bytes(plan.out_bits, done), plan.context);
	}
}

static void convert_run(const conversion_plan& plan, const uint8* in, size_t count, uint8* out,
	uint8* buffer)
{
	if (count == 0)
		return;
	if (plan.second == nullptr)
		plan.first(in, count, out, plan.context);
	else
		convert_in_steps(plan, in, count, out, buffer);
}

// Converts every row; where a short input row gives fewer than width
// pixels, the rest of its output row is set to 0.
static void convert_rows(const conversion_plan& plan, const row_walk& walk, uint8* buffer)
{
	size_t converted = run_bytes(plan.out_bits, walk.row_pixels);
	for (size_t row = 0; row < walk.rows; row++) {
		uint8* out = walk.out + row * walk.out_stride;
		convert_run(plan, walk.in + row * walk.in_stride, walk.row_pixels, out, buffer);
		if (converted < walk.out_stride)
			std::memset(out + converted, 0, walk.out_stride - converted);
	}
}

// Rows that hold their pixels and nothing else, on both sides, are one
// run: no per-row work for narrow images.
static void join_exact_rows(int in_bits, int out_bits, row_walk* walk)
{
	bool in_exact = walk->in_stride * 8 == walk->width * (size_t)in_bits;
	bool out_exact = walk->out_stride * 8 == walk->width * (size_t)out_bits;
	if (!in_exact || !out_exact || walk->rows == 1)
		return;
	walk->width *= walk->rows;
	walk->row_pixels = walk->width;
	walk->in_stride *= walk->rows;
	walk->out_stride *= walk->rows;
	walk->rows = 1;
}

static row_walk make_walk(const unsigned char* in, int in_bytes, int width, int rows,
	unsigned char* out, int in_bits, size_t out_stride)
{
	row_walk walk;
	walk.in = in;
	walk.in_stride = (size_t)(in_bytes / rows);
	walk.out = out;
	walk.out_stride = out_stride;
	walk.rows = (size_t)rows;
	walk.width = (size_t)width;
	walk.row_pixels = std::min(walk.width, whole_pixels(in_bits, walk.in_stride));
	return walk;
}

// The same layout on both sides: bytes are copied, never converted. For
// B_GRAY1 the padding bits of a row's last byte go with it. A space outside
// the catalogue counts as 4 bytes per pixel, as the row sizes do.
static void copy_rows(color_space space, const unsigned char* in, int in_bytes, int width,
	int rows, unsigned char* out)
{
	const layout_kernels* kernels = find_kernels(space);
	int bits = kernels != nullptr ? kernels->bits_per_pixel : 32;
	conversion_plan plan;
	plan.context.lookup = nullptr;
	plan.in_bits = plan.out_bits = bits;
	plan.first = copy_kernel(bits);
	plan.second = nullptr;
	size_t packed = (size_t)packed_rowbytes64(space, width);
	row_walk walk = make_walk(in, in_bytes, width, rows, out, bits, packed);
	if (walk.in_stride == packed) {
		std::memcpy(out, in, packed * walk.rows);
		return;
	}
	convert_rows(plan, walk, nullptr);
}

status_t convert_space(color_space in_space, color_space out_space, const unsigned char* in,
	int in_bytes, int width, int rows, unsigned char* out)
{
	if (rows <= 0 || width <= 0 || in_bytes <= 0)
		return B_OK;
	if (in_space == out_space) {
		copy_rows(in_space, in, in_bytes, width, rows, out);
		return B_OK;
	}
	size_t out_stride = (size_t)packed_rowbytes64(out_space, width);
	const layout_kernels* from = find_kernels(in_space);
	const layout_kernels* to = find_kernels(out_space);
	// No pixel can be produced; the block is still given a defined value,
	// so that memory nobody wrote never reaches an output stream.
	if (from == nullptr || to == nullptr) {
		std::memset(out, 0, out_stride * (size_t)rows);
		return B_OK;
	}
	conversion_plan plan;
	choose_route(in_space, out_space, from, to, &plan);
	row_walk walk = make_walk(in, in_bytes, width, rows, out, plan.in_bits, out_stride);
	join_exact_rows(plan.in_bits, plan.out_bits, &walk);

	ImageBlock buffer;
	if (plan.second != nullptr) {
		int64 bytes;
		int64 pixels = (int64)std::min(kStepPixels, walk.row_pixels);
		if (!checked_mul(pixels, 4, &bytes) || !buffer.allocate(bytes))
			return B_NO_MEMORY;
	}
	convert_rows(plan, walk, buffer.data());
	return B_OK;
}

static bool is_identity(const uint8* table)
{
	for (int v = 0; v < 256; v++)
		if (table[v] != v)
			return false;
	return true;
}

// Byte indices: the 256 map pixels as one row, converted by the general
// driver, are the table's entries.
static status_t plan_byte_indices(const unsigned char (*map)[4], color_space out_space,
	conversion_plan* plan)
{
	uint8 converted[256 * 4];
	status_t status = convert_space(B_RGB32, out_space, &map[0][0], 256 * 4, 256, 1, converted);
	if (status != B_OK)
		return status;
	plan->first = lookup_from_pixels(converted, plan->out_bits, &plan->table);
	// A grey ramp to B_GRAY8, or the system palette to B_CMAP8: every index
	// stays what it is, so the rows are copied.
	if (plan->out_bits == 8 && is_identity(converted))
		plan->first = copy_kernel(8);
	return B_OK;
}

// Bit indices: the eight pixels of every byte value, each the colour of
// entry 0 or 1, converted as one row of 2048 pixels.
static status_t plan_bit_indices(const unsigned char (*map)[4], color_space out_space,
	conversion_plan* plan)
{
	uint8 pixels[2048 * 4];
	for (int v = 0; v < 256; v++)
		for (int bit = 0; bit < 8; bit++)
			std::memcpy(pixels + 4 * (8 * v + bit), map[(v >> (7 - bit)) & 1], 4);
	uint8 converted[2048 * 4];
	status_t status = convert_space(B_RGB32, out_space, pixels, (int)sizeof pixels, 2048, 1,
		converted);
	if (status != B_OK)
		return status;
	plan->first = lookup_from_bit_pixels(converted, plan->out_bits, &plan->table);
	return B_OK;
}

status_t convert_indexed(const unsigned char (*map)[4], int index_bits, color_space out_space,
	const unsigned char* in, int in_bytes, int width, int rows, unsigned char* out)
{
	if (rows <= 0 || width <= 0 || in_bytes <= 0)
		return B_OK;
	size_t out_stride = (size_t)packed_rowbytes64(out_space, width);
	const layout_kernels* to = find_kernels(out_space);
	if (to == nullptr) {
		std::memset(out, 0, out_stride * (size_t)rows);
		return B_OK;
	}
	conversion_plan plan;
	plan.in_bits = index_bits == 1 ? 1 : 8;
	plan.out_bits = to->bits_per_pixel;
	plan.second = nullptr;
	plan.context = kernel_context{};
	plan.context.lookup = plan.table.entries;
	status_t status = plan.in_bits == 1 ? plan_bit_indices(map, out_space, &plan)
		: plan_byte_indices(map, out_space, &plan);
	if (status != B_OK)
		return status;
	row_walk walk = make_walk(in, in_bytes, width, rows, out, plan.in_bits, out_stride);
	join_exact_rows(plan.in_bits, plan.out_bits, &walk);
	convert_rows(plan, walk, nullptr);
	return B_OK;
}
