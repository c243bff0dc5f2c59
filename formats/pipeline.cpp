// The pixel pipeline. One image goes through it whole, in memory:
//
//   input block   the stored rows, read with one Read, or decoded from all
//                 the encoded data fetched with one ReadAt
//   conversion    into the output colour space, rows packed one after
//                 another, then spread in place to the output row size
//   output        the converted block itself, or its byte encoding
//
// To keep one call's memory near the input plus the output, the converted
// block is built inside the caller's output buffer: at its start for plain
// output, and one block further on for encoded output, whose encoding is
// then written from the buffer's start (see rle_encode_block for why the
// two never collide). Colour-mapped input is expanded a strip of rows at a
// time instead of into a block four times the input's size.
#include "pipeline.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>

#include "colorspace.h"
#include "image_block.h"

// Rows of colour-mapped input expanded to 32-bit pixels per conversion
// call: about 256 KiB of expanded pixels, which stay in the second-level
// cache between the expansion and the conversion.
static const int64 kStripBytes = 256 << 10;

// #pragma mark - Sizes

static bool valid_geometry(const pixel_job& job)
{
	return job.width > 0 && job.rows > 0 && job.in_rowbytes > 0
		&& job.out_rowbytes >= packed_rowbytes64(job.out_space, job.width)
		&& (!job.has_map || job.map != nullptr);
}

// Same layout, same rows, no map: the stored block already is the output
// block, but for its pad bytes.
static bool needs_no_conversion(const pixel_job& job)
{
	return !job.has_map && job.in_space == job.out_space && job.in_rowbytes == job.out_rowbytes;
}

// Whether the input may be read or decoded straight into the output
// buffer. Decoding cannot fail once the encoded data is in memory, so it
// never leaves a caller's buffer half written; a plain read can, so it goes
// there only when the caller does not mind.
static bool input_in_place(const pixel_job& job)
{
	return needs_no_conversion(job) && (job.in_rle || job.scratch_output);
}

// Rows per strip of expanded colour-map pixels: at least one.
static int strip_rows(const pixel_job& job)
{
	int64 per_row = (int64)job.in_rowbytes * 4;
	return (int)std::clamp<int64>(kStripBytes / per_row, 1, job.rows);
}

static bool fits_int(int64 bytes)
{
	return bytes <= INT_MAX;
}

// The output side: the block, and the buffer that holds it or its encoding.
// The bytes produced are an int, so the block must fit one, and so must
// twice it when encoded, the encoder's worst case.
static bool size_output(const pixel_job& job, job_plan* plan)
{
	int64 produced;
	return checked_mul(job.out_rowbytes, job.rows, &plan->out_block)
		&& checked_mul(plan->out_block, job.out_rle ? 2 : 1, &produced) && fits_int(produced)
		&& checked_mul(plan->out_block, job.out_rle ? 3 : 1, &plan->out_buffer);
}

// The work blocks. The conversion takes its input size as an int: the
// input block, or one strip of expanded pixels.
static bool size_work(const pixel_job& job, job_plan* plan)
{
	if (!checked_mul(job.in_rowbytes, job.rows, &plan->in_block) || !fits_int(plan->in_block))
		return false;
	plan->own_input = input_in_place(job) ? 0 : plan->in_block;
	plan->strip = 0;
	if (job.has_map && job.out_space != B_RGB32)
		return checked_mul((int64)job.in_rowbytes * 4, strip_rows(job), &plan->strip)
			&& fits_int(plan->strip);
	return true;
}

static bool total_within_ceiling(const job_plan& plan)
{
	int64 total;
	return checked_add(plan.out_buffer, plan.own_input, &total)
		&& checked_add(total, plan.strip, &total) && checked_add(total, plan.encoded.size, &total)
		&& within_memory_ceiling(total);
}

status_t plan_job(BPositionIO* in, const pixel_job& job, job_plan* plan)
{
	*plan = job_plan{};
	if (!valid_geometry(job))
		return B_BAD_VALUE;
	if (!size_output(job, plan) || !within_memory_ceiling(plan->out_buffer))
		return B_ERROR;
	if (!size_work(job, plan))
		return B_NO_MEMORY;
	if (job.in_rle)
		measure_encoded(in, &plan->encoded);
	if (!total_within_ceiling(*plan))
		return B_NO_MEMORY;
	return B_OK;
}

// #pragma mark - Input

static status_t read_plain(BPositionIO* in, unsigned char* block, int64 size)
{
	ssize_t got = in->Read(block, (size_t)size);
	if (got < 0)
		return (status_t)got;
	return got == size ? B_OK : B_IO_ERROR;
}

// Encoded data that ends early is no error; the rest of the block is 0, not
// whatever the memory held.
static status_t read_encoded(BPositionIO* in, const job_plan& plan, unsigned char* block)
{
	status_t status;
	size_t produced = decode_stream(in, plan.encoded, block, (size_t)plan.in_block, &status);
	if (status != B_OK)
		return status;
	std::memset(block + produced, 0, (size_t)plan.in_block - produced);
	return B_OK;
}

static status_t fill_input(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	unsigned char* block)
{
	return job.in_rle ? read_encoded(in, plan, block) : read_plain(in, block, plan.in_block);
}

// #pragma mark - Conversion

// A colour map as 32-bit pixels in memory order blue, green, red, 0. The
// fourth byte is 0, not the 255 the conversion gives its own pixels; it
// reaches only B_RGB32 output, as the stored map has no alpha.
struct map_pixels {
	unsigned char bytes[256][4];
};

static void load_map_pixels(const color_map* map, map_pixels* pixels)
{
	for (int i = 0; i < 256; i++) {
		const rgb_color& c = map->color_list[i];
		unsigned char* p = pixels->bytes[i];
		p[0] = c.blue;
		p[1] = c.green;
		p[2] = c.red;
		p[3] = 0;
	}
}

static void expand_indices(const unsigned char* in, size_t count, const map_pixels& pixels,
	unsigned char* out)
{
	for (size_t i = 0; i < count; i++)
		std::memcpy(out + 4 * i, pixels.bytes[in[i]], 4);
}

// Colour-mapped input to B_RGB32: the expanded pixels are the output, row
// by row at the output row size. The pixels of the input's pad bytes are
// dropped; a row too short for the width is made up with 0.
static void expand_map_rows(const pixel_job& job, const map_pixels& pixels,
	const unsigned char* in, unsigned char* target)
{
	size_t stored = (size_t)std::min(job.width, job.in_rowbytes);
	for (int r = 0; r < job.rows; r++) {
		unsigned char* row = target + (size_t)r * (size_t)job.out_rowbytes;
		expand_indices(in + (size_t)r * (size_t)job.in_rowbytes, stored, pixels, row);
		std::memset(row + 4 * stored, 0, (size_t)job.out_rowbytes - 4 * stored);
	}
}

// Colour-mapped input to any other space: a strip of rows is expanded, pad
// bytes included, and converted from B_RGB32; the strips' packed rows land
// one after another, as one conversion of the whole block would put them.
static status_t convert_map_strips(const pixel_job& job, const job_plan& plan,
	const map_pixels& pixels, const unsigned char* in, unsigned char* target)
{
	ImageBlock strip;
	if (!strip.allocate(plan.strip))
		return B_NO_MEMORY;
	int per_strip = strip_rows(job);
	size_t packed = (size_t)packed_rowbytes(job.out_space, job.width);
	for (int r = 0; r < job.rows; r += per_strip) {
		int rows = std::min(per_strip, job.rows - r);
		size_t bytes = (size_t)rows * (size_t)job.in_rowbytes;
		expand_indices(in + (size_t)r * (size_t)job.in_rowbytes, bytes, pixels, strip.data());
		status_t status = convert_space(B_RGB32, job.out_space, strip.data(), (int)(bytes * 4),
			job.width, rows, target + (size_t)r * packed);
		if (status != B_OK)
			return status;
	}
	return B_OK;
}

// Moves packed row r from r x packed to r x rowbytes, last row first so that
// no row is overwritten before it has moved, and sets every pad byte to 0.
static void lay_out_rows(unsigned char* block, int rows, size_t packed, size_t rowbytes)
{
	if (packed == rowbytes)
		return;
	for (int r = rows - 1; r >= 0; r--) {
		unsigned char* row = block + (size_t)r * rowbytes;
		std::memmove(row, block + (size_t)r * packed, packed);
		std::memset(row + packed, 0, rowbytes - packed);
	}
}

// The stored rows are already in place; only their pad bytes change.
static void clear_pads(unsigned char* block, int rows, size_t packed, size_t rowbytes)
{
	if (packed == rowbytes)
		return;
	for (int r = 0; r < rows; r++)
		std::memset(block + (size_t)r * rowbytes + packed, 0, rowbytes - packed);
}

// Turns the input block into the output block at `target`.
static status_t convert_block(const pixel_job& job, const job_plan& plan,
	const unsigned char* in, unsigned char* target)
{
	size_t packed = (size_t)packed_rowbytes(job.out_space, job.width);
	size_t rowbytes = (size_t)job.out_rowbytes;
	if (in == target) {
		clear_pads(target, job.rows, packed, rowbytes);
		return B_OK;
	}
	status_t status;
	if (job.has_map) {
		map_pixels pixels;
		load_map_pixels(job.map, &pixels);
		if (job.out_space == B_RGB32) {
			expand_map_rows(job, pixels, in, target);
			return B_OK;
		}
		status = convert_map_strips(job, plan, pixels, in, target);
	} else {
		status = convert_space(job.in_space, job.out_space, in, (int)plan.in_block, job.width,
			job.rows, target);
	}
	if (status == B_OK)
		lay_out_rows(target, job.rows, packed, rowbytes);
	return status;
}

// #pragma mark - The job

status_t run_job(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	unsigned char* out, int* out_bytes)
{
	*out_bytes = 0;
	// Encoded output: the block is built behind room for its encoding.
	unsigned char* target = job.out_rle ? out + plan.out_block : out;

	ImageBlock input;
	unsigned char* block = target;
	if (plan.own_input > 0) {
		if (!input.allocate(plan.own_input))
			return B_NO_MEMORY;
		block = input.data();
	}
	status_t status = fill_input(in, job, plan, block);
	if (status == B_OK)
		status = convert_block(job, plan, block, target);
	if (status != B_OK)
		return status;
	input.release();

	if (!job.out_rle) {
		*out_bytes = (int)plan.out_block;
		return B_OK;
	}
	assert(target - out >= plan.out_block);
	*out_bytes = (int)rle_encode_block(target, (size_t)plan.out_block, out);
	return B_OK;
}

status_t copy_data(BPositionIO* in, unsigned char* out, int in_rowbytes, int out_rowbytes,
	int width, int rows, color_space in_space, color_space out_space, const color_map* map,
	bool has_map, bool in_rle, bool out_rle, int* out_bytes)
{
	*out_bytes = 0;
	pixel_job job{in_rowbytes, out_rowbytes, width, rows, in_space, out_space, map,
		has_map, in_rle, out_rle, false};
	job_plan plan;
	status_t status = plan_job(in, job, &plan);
	// The caller's buffer is there already; only work blocks can fail here.
	if (status == B_ERROR)
		status = B_NO_MEMORY;
	if (status != B_OK)
		return status;
	return run_job(in, job, plan, out, out_bytes);
}
