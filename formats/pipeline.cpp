// The pixel pipeline. Most images never go through it whole: stream_job
// (see "Streaming", at the end) reads, converts and writes them a strip at
// a time, with the strip steps below. The whole-image way, run_job, is for
// the few that must be seen whole first; one image goes through it in one
// pass:
//
//   input         the stored rows, read whole with one Read (a large
//                 block a strip at a time while helper threads convert, see
//                 "Reading while converting"), or decoded a strip of rows
//                 at a time from all the encoded data, fetched with one
//                 ReadAt
//   conversion    into the output colour space, a strip at a time: the
//                 strip's rows packed at their place in the output block,
//                 then spread in place to the output row size
//   output        the converted block itself, or its byte encoding
//
// To keep one call's memory near the input plus the output, the converted
// block is built inside the caller's output buffer: at its start for plain
// output, and one block further on for encoded output, whose encoding is
// then written from the buffer's start (see rle_encode_block for why the
// two never collide). Encoded input never has a whole block of its own
// when it is converted: a decoded strip of a few hundred KiB stays in the
// cache between the decoder and the conversion, and no second image-sized
// block has to be mapped and cleared. Colour-mapped input converts through
// a table of its map's pixels, with no expanded block at all.
#include "pipeline.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <ByteOrder.h>

#include "colorspace.h"
#include "helper_threads.h"
#include "image_block.h"
#include "stream_io.h"

// Rows per strip are sized so that the widest form a strip takes on its way
// (decoded input, converted output) is about 256 KiB, which stays in the
// second-level cache from one step to the next.
static const int64 kStripBytes = 256 << 10;

// #pragma mark - Sizes

static bool valid_geometry(const pixel_job& job)
{
	return job.width > 0 && job.rows > 0 && job.in_rowbytes > 0
		&& job.out_rowbytes >= packed_rowbytes64(job.out_space, job.width)
		&& (!job.has_map || job.map != nullptr);
}

// Same layout (or byte indices kept as they are), same rows: the stored
// block already is the output block, but for its pad bytes. Rows whose
// layout is only settled once their bytes are seen are always converted.
static bool needs_no_conversion(const pixel_job& job)
{
	if (job.padded_space != B_NO_COLOR_SPACE || job.in_rowbytes != job.out_rowbytes)
		return false;
	if (job.has_map)
		return job.keep_indices && job.in_space == B_CMAP8;
	return job.in_space == job.out_space;
}

// Whether the input may be read or decoded straight into the output
// buffer. Decoding cannot fail once the encoded data is in memory, so it
// never leaves a caller's buffer half written; a plain read can, so it goes
// there only when the caller does not mind.
static bool input_in_place(const pixel_job& job)
{
	return needs_no_conversion(job) && (job.in_rle || job.scratch_output);
}

// Rows per strip: at least one.
static int strip_rows(const pixel_job& job)
{
	int64 in_row = job.has_map ? (int64)job.in_rowbytes * 4 : job.in_rowbytes;
	int64 widest = std::max<int64>(in_row, job.out_rowbytes);
	return (int)std::clamp<int64>(kStripBytes / widest, 1, job.rows);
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

// The input this call holds itself: none when it goes straight into the
// output buffer, one decoded strip for encoded input, else the whole block.
static bool size_own_input(const pixel_job& job, job_plan* plan)
{
	if (input_in_place(job)) {
		plan->own_input = 0;
		return true;
	}
	if (job.in_rle)
		return checked_mul(job.in_rowbytes, strip_rows(job), &plan->own_input);
	plan->own_input = plan->in_block;
	return true;
}

// The work blocks. The conversion takes its input size as an int: the
// input block, or one strip of decoded input.
static bool size_work(const pixel_job& job, job_plan* plan)
{
	if (!checked_mul(job.in_rowbytes, job.rows, &plan->in_block) || !fits_int(plan->in_block)
		|| !size_own_input(job, plan))
		return false;
	return true;
}

// What the input counts towards the ceiling. Encoded input that is
// converted holds only a strip, but is counted at its whole decoded size,
// as a block decoded whole would take: whether an image is refused stays a
// matter of the image, not of how the pipeline holds its rows on the way.
static int64 counted_input(const pixel_job& job, const job_plan& plan)
{
	return job.in_rle && plan.own_input > 0 ? plan.in_block : plan.own_input;
}

static bool total_within_ceiling(const pixel_job& job, job_plan* plan)
{
	return checked_add(plan->out_buffer, counted_input(job, *plan), &plan->total)
		&& checked_add(plan->total, plan->encoded.size, &plan->total)
		&& within_memory_ceiling(plan->total);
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
	if (job.in_rle) {
		measure_encoded(in, &plan->encoded);
		limit_encoded(&plan->encoded, plan->in_block);
	}
	if (!total_within_ceiling(job, plan))
		return B_NO_MEMORY;
	return B_OK;
}

// #pragma mark - Input

static status_t read_plain(BPositionIO* in, unsigned char* block, int64 size)
{
	ssize_t got = read_full(in, block, (size_t)size);
	if (got < 0)
		return (status_t)got;
	return got == size ? B_OK : B_IO_ERROR;
}

// Encoded data that ends early is no error; the rest of the block is 0, not
// whatever the memory held.
static status_t decode_whole(BPositionIO* in, const job_plan& plan, unsigned char* block)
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
	return job.in_rle ? decode_whole(in, plan, block) : read_plain(in, block, plan.in_block);
}

// #pragma mark - Colour maps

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

// Entry i grey level i: converted to B_GRAY8, an index gives itself, so the
// indices of either width come out as bytes.
static void load_index_ramp(map_pixels* pixels)
{
	for (int i = 0; i < 256; i++) {
		unsigned char* p = pixels->bytes[i];
		p[0] = p[1] = p[2] = (unsigned char)i;
		p[3] = 0;
	}
}

static void expand_indices(const unsigned char* in, size_t count, const map_pixels& pixels,
	unsigned char* out)
{
	for (size_t i = 0; i < count; i++)
		std::memcpy(out + 4 * i, pixels.bytes[in[i]], 4);
}

// #pragma mark - Strips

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

// Turns `rows` input rows, the first of them row `first` of the image, into
// their output rows. Each strip's rows are converted packed at the place of
// its first output row and then spread out there, which leaves every row
// where one conversion of the whole block and one layout would put it: a
// strip's packed rows never reach past its own output rows.
struct strip_work;
typedef status_t (*strip_step)(const strip_work& work, const unsigned char* in, int first,
	int rows);

struct strip_work {
	const pixel_job* job;
	unsigned char* target;    // the output block
	size_t packed;            // packed output row size
	// Colour-mapped input only: the map's pixels, the width of the indices,
	// and the space the indices convert to (B_GRAY8 over a ramp when they
	// are kept as they are).
	map_pixels pixels;
	int index_bits;
	color_space map_space;
	strip_step convert;
};

static unsigned char* output_row(const strip_work& work, int r)
{
	return work.target + (size_t)r * (size_t)work.job->out_rowbytes;
}

static status_t convert_strip(const strip_work& work, const unsigned char* in, int first,
	int rows)
{
	const pixel_job& job = *work.job;
	unsigned char* out = output_row(work, first);
	status_t status = convert_space(job.in_space, job.out_space, in,
		(int)((int64)rows * job.in_rowbytes), job.width, rows, out);
	if (status == B_OK)
		lay_out_rows(out, rows, work.packed, (size_t)job.out_rowbytes);
	return status;
}

// Whether every index of `rows` rows of 8-bit indices, `stride` bytes
// apart with `width` indices each, is below `entries`. Pad bytes belong to
// no pixel and are not looked at.
static bool indices_below(const unsigned char* in, int rows, size_t stride, size_t width,
	int entries)
{
	unsigned char most = 0;
	for (int r = 0; r < rows; r++) {
		const unsigned char* row = in + (size_t)r * stride;
		for (size_t i = 0; i < width; i++)
			most = std::max(most, row[i]);
	}
	return most < entries;
}

static bool strip_indices_good(const strip_work& work, const unsigned char* in, int rows)
{
	const pixel_job& job = *work.job;
	if (job.map_entries >= 256 || work.index_bits != 8)
		return true;
	size_t width = (size_t)std::min(job.width, job.in_rowbytes);
	return indices_below(in, rows, (size_t)job.in_rowbytes, width, job.map_entries);
}

// Colour-mapped input to B_RGB32: the expanded pixels are the output, row
// by row at the output row size. The pixels of the input's pad bytes are
// dropped; a row too short for the width is made up with 0.
static status_t expand_map_strip(const strip_work& work, const unsigned char* in, int first,
	int rows)
{
	const pixel_job& job = *work.job;
	if (!strip_indices_good(work, in, rows))
		return B_BAD_VALUE;
	size_t stored = (size_t)std::min(job.width, job.in_rowbytes);
	for (int r = 0; r < rows; r++) {
		unsigned char* row = output_row(work, first + r);
		expand_indices(in + (size_t)r * (size_t)job.in_rowbytes, stored, work.pixels, row);
		std::memset(row + 4 * stored, 0, (size_t)job.out_rowbytes - 4 * stored);
	}
	return B_OK;
}

// Colour-mapped input to any other space: each index converts through a
// table of the map's pixels converted once, as the expanded pixels would.
static status_t convert_map_strip(const strip_work& work, const unsigned char* in, int first,
	int rows)
{
	const pixel_job& job = *work.job;
	if (!strip_indices_good(work, in, rows))
		return B_BAD_VALUE;
	unsigned char* out = output_row(work, first);
	status_t status = convert_indexed(work.pixels.bytes, work.index_bits, work.map_space, in,
		(int)((int64)rows * job.in_rowbytes), job.width, rows, out);
	if (status == B_OK)
		lay_out_rows(out, rows, work.packed, (size_t)job.out_rowbytes);
	return status;
}

// Chooses the strip step once per image, with the map's pixels for
// colour-mapped input.
static void start_strips(const pixel_job& job, unsigned char* target, strip_work* work)
{
	work->job = &job;
	work->target = target;
	work->packed = (size_t)packed_rowbytes(job.out_space, job.width);
	if (!job.has_map) {
		work->convert = convert_strip;
		return;
	}
	work->index_bits = job.in_space == B_GRAY1 ? 1 : 8;
	if (job.keep_indices) {
		load_index_ramp(&work->pixels);
		work->map_space = B_GRAY8;
	} else {
		load_map_pixels(job.map, &work->pixels);
		work->map_space = job.out_space;
	}
	work->convert = work->map_space == B_RGB32 && work->index_bits == 8 ? expand_map_strip
		: convert_map_strip;
}

// A whole input block held in memory, converted a strip at a time for
// colour-mapped input and by one call otherwise.
static status_t convert_block(const strip_work& work, const unsigned char* in)
{
	const pixel_job& job = *work.job;
	int per_strip = job.has_map ? strip_rows(job) : job.rows;
	for (int r = 0; r < job.rows; r += per_strip) {
		int rows = std::min(per_strip, job.rows - r);
		status_t status = work.convert(work, in + (size_t)r * (size_t)job.in_rowbytes, r, rows);
		if (status != B_OK)
			return status;
	}
	return B_OK;
}

// #pragma mark - Encoded data for strips

// The encoded data, while it is decoded a strip at a time. It is fetched
// into the end of the output buffer when it fits there, which spares
// mapping and clearing a block of its size: the converted rows fill the
// buffer from its front, and the data behind the decoder is no longer
// needed, so the two meet only if the rows catch up with the decoder. Just
// before they would, the data not decoded yet moves to a block of its own.
struct strip_source {
	rle_decoder decoder;
	bool in_output;      // the data lies in the output buffer, from `offset` on
	size_t offset;
	ImageBlock own;      // or here
};

static status_t fetch_for_strips(BPositionIO* in, const job_plan& plan, unsigned char* out,
	strip_source* source)
{
	const encoded_input& input = plan.encoded;
	source->in_output = input.size <= plan.out_buffer;
	if (source->in_output) {
		source->offset = (size_t)(plan.out_buffer - input.size);
		unsigned char* place = out + source->offset;
		start_decoding(&source->decoder, place, read_encoded(in, input, place));
		return B_OK;
	}
	size_t delivered;
	status_t status = fetch_encoded(in, input, &source->own, &delivered);
	start_decoding(&source->decoder, source->own.data(), delivered);
	return status;
}

// Called before the output buffer is written up to offset `end`.
static status_t keep_ahead_of(strip_source* source, size_t end)
{
	if (!source->in_output || end <= source->offset + source->decoder.read)
		return B_OK;
	if (!source->own.allocate((int64)undecoded_bytes(source->decoder)))
		return B_NO_MEMORY;
	move_undecoded(&source->decoder, source->own.data());
	source->in_output = false;
	return B_OK;
}

// Each strip is decoded where the last one stopped and converted while it
// is still in the cache. Once the data has ended, the rest of the input is
// 0, as a block decoded whole and filled up would be.
static status_t decode_strips(const strip_work& work, strip_source* source, size_t target_offset,
	unsigned char* strip)
{
	const pixel_job& job = *work.job;
	int per_strip = strip_rows(job);
	for (int r = 0; r < job.rows; r += per_strip) {
		int rows = std::min(per_strip, job.rows - r);
		size_t bytes = (size_t)rows * (size_t)job.in_rowbytes;
		size_t produced = decode_next(&source->decoder, strip, bytes);
		std::memset(strip + produced, 0, bytes - produced);
		size_t end = target_offset + (size_t)(r + rows) * (size_t)job.out_rowbytes;
		status_t status = keep_ahead_of(source, end);
		if (status == B_OK)
			status = work.convert(work, strip, r, rows);
		if (status != B_OK)
			return status;
	}
	return B_OK;
}

// #pragma mark - Reading while converting

// A large plain image spends most of its time in three steps of about the
// same length: the kernel's copy of the input into fresh memory, the
// conversion (mostly the page faults that map and clear the fresh output
// block, whose cost varies a lot from one machine, and one moment, to the
// next), and the write. The first two overlap: this thread reads the input
// a strip at a time into a small ring of slots that stays mapped and warm,
// so no input block is mapped at all, while helper threads convert the
// strips already read into their rows of the output block, taking its page
// faults on several cores at once. Strips own disjoint output rows (see
// strip_work), so the helpers never share a byte. The write still follows
// the last read: nothing reaches the output stream from a call that fails.
//
// The stream is still called by this thread alone, in order; only the
// number of its reads changes. A read that fails passes the stream's own
// status on, whichever strip it was, as the one Read would; a read that
// delivers less than its strip is a block cut short.

// Below this much input or output, starting threads costs more than it
// saves, and the call keeps to the one read and one conversion.
static const int64 kOverlapMinBytes = 4 << 20;
// The widest form of a strip (its input or its output), and strips in the
// ring: enough for the reader to stay ahead of the helpers, with the ring
// small enough to stay in the last-level cache. Smaller strips cost more
// in reads and hand-overs than they gain; more helpers than three, or
// helpers that spin instead of sleeping between strips, measured no
// faster: the copies and the page clearing then wait on memory, not on
// cores.
static const int64 kOverlapStripBytes = 1280 << 10;
static const int kOverlapSlots = 4;
static const int kMostHelpers = 3;

static std::atomic<int64> sOverlapMinBytes{0};
static std::atomic<int> sOverlapStripRows{0};

void set_overlap_for_testing(int64 min_bytes, int strip_rows)
{
	sOverlapMinBytes.store(min_bytes > 0 ? min_bytes : 0, std::memory_order_relaxed);
	sOverlapStripRows.store(strip_rows > 0 ? strip_rows : 0, std::memory_order_relaxed);
}

// Only a call whose buffer is scratch may overlap: its output rows are
// written before the last read has succeeded.
//
// Byte-encoded input stays on one thread. Its decoding, sequential by
// nature, is most of its time (of about 40 ms for a 6000 x 4000 screenshot,
// the conversion and the output's page faults are under 10), so helpers
// could take little off it; and decoding into a ring for helpers to convert
// measured slower than decoding a strip that stays in this core's cache
// and converting it at once: by a tenth to a fifth on a screenshot with
// three helpers, about even on a photograph, and no faster with one or
// two helpers or with strips of any size. Faulting the output block in
// ahead on a helper gained nothing either.
static bool may_overlap(const pixel_job& job, const job_plan& plan)
{
	int64 min_bytes = sOverlapMinBytes.load(std::memory_order_relaxed);
	if (min_bytes == 0)
		min_bytes = kOverlapMinBytes;
	return job.scratch_output && !job.in_rle && !input_in_place(job)
		&& std::max(plan.in_block, plan.out_block) >= min_bytes;
}

static int overlap_strip_rows(const pixel_job& job)
{
	int rows = sOverlapStripRows.load(std::memory_order_relaxed);
	if (rows == 0)
		rows = (int)std::max<int64>(1,
			kOverlapStripBytes / std::max(job.in_rowbytes, job.out_rowbytes));
	return std::min(rows, job.rows);
}

struct strip_ring {
	const strip_work* work;
	unsigned char* slots;
	size_t slot_bytes;
	int slot_count;
	int per_strip;  // rows
	int strips;

	std::mutex lock;
	std::condition_variable ready;  // a strip was read, or the reading is over
	std::condition_variable freed;  // a slot was freed
	std::vector<char> busy;         // per slot: read and not converted yet
	int read = 0;                   // strips read, in order
	int taken = 0;                  // strips taken for conversion, in order
	bool reading_over = false;
	status_t read_status = B_OK;
	status_t convert_status = B_OK;
};

static unsigned char* slot_of(const strip_ring& ring, int strip)
{
	return ring.slots + (size_t)(strip % ring.slot_count) * ring.slot_bytes;
}

static int rows_of(const strip_ring& ring, int strip)
{
	return std::min(ring.per_strip, ring.work->job->rows - strip * ring.per_strip);
}

// Converts the next strip read, outside the lock. Once anything has failed
// the strips left are only handed back: the call fails whatever they hold.
static void convert_next(strip_ring* ring, std::unique_lock<std::mutex>& held)
{
	int strip = ring->taken++;
	bool wanted = ring->read_status == B_OK && ring->convert_status == B_OK;
	held.unlock();
	status_t status = B_OK;
	if (wanted)
		status = ring->work->convert(*ring->work, slot_of(*ring, strip),
			strip * ring->per_strip, rows_of(*ring, strip));
	held.lock();
	if (status != B_OK && ring->convert_status == B_OK)
		ring->convert_status = status;
	ring->busy[strip % ring->slot_count] = 0;
	ring->freed.notify_one();
}

static void help_convert(strip_ring* ring)
{
	std::unique_lock<std::mutex> held(ring->lock);
	for (;;) {
		ring->ready.wait(held, [ring] { return ring->taken < ring->read || ring->reading_over; });
		if (ring->taken == ring->read)
			return;
		convert_next(ring, held);
	}
}

// This thread's part: every read, in order, and a conversion whenever the
// ring is full and a strip waits for a helper; then whatever strips are
// left.
static void read_strips(strip_ring* ring, BPositionIO* in)
{
	const pixel_job& job = *ring->work->job;
	std::unique_lock<std::mutex> held(ring->lock);
	while (ring->read < ring->strips) {
		int strip = ring->read;
		while (ring->busy[strip % ring->slot_count]) {
			if (ring->taken < ring->read)
				convert_next(ring, held);
			else
				ring->freed.wait(held);
		}
		held.unlock();
		status_t status = read_plain(in, slot_of(*ring, strip),
			(int64)rows_of(*ring, strip) * job.in_rowbytes);
		held.lock();
		if (status != B_OK) {
			ring->read_status = status;
			break;
		}
		ring->busy[strip % ring->slot_count] = 1;
		ring->read++;
		ring->ready.notify_one();
	}
	ring->reading_over = true;
	ring->ready.notify_all();
	while (ring->taken < ring->read)
		convert_next(ring, held);
}

// The helpers are started before the first read, so a call that can start
// none has read nothing yet and goes the usual way.
static bool start_helpers(strip_ring* ring, int wanted, std::vector<std::thread>* helpers)
{
	int granted = take_helpers(wanted);
	for (int i = 0; i < granted; i++) {
		try {
			helpers->emplace_back(help_convert, ring);
		} catch (...) {
			break;
		}
	}
	give_helpers(granted - (int)helpers->size());
	return !helpers->empty();
}

// A conversion failing part of the way does not stop the reads: a read
// failing later would have come first in one Read of the block.
static bool read_while_converting(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	unsigned char* target, status_t* status)
{
	if (!may_overlap(job, plan))
		return false;
	strip_work work;
	start_strips(job, target, &work);
	strip_ring ring;
	ring.work = &work;
	ring.per_strip = overlap_strip_rows(job);
	ring.strips = (job.rows + ring.per_strip - 1) / ring.per_strip;
	ring.slot_count = std::min(kOverlapSlots, ring.strips);
	ring.slot_bytes = (size_t)ring.per_strip * (size_t)job.in_rowbytes;
	ring.busy.assign((size_t)ring.slot_count, 0);
	ImageBlock slots;
	int64 slots_size;
	if (!checked_mul((int64)ring.slot_bytes, ring.slot_count, &slots_size)
		|| !slots.allocate(slots_size))
		return false;
	ring.slots = slots.data();

	std::vector<std::thread> helpers;
	if (!start_helpers(&ring, std::min(kMostHelpers, ring.strips - 1), &helpers))
		return false;
	std::exception_ptr thrown;
	try {
		read_strips(&ring, in);
	} catch (...) {
		// The caller's stream threw: the helpers are told to stop before
		// the exception goes on.
		thrown = std::current_exception();
		std::lock_guard<std::mutex> held(ring.lock);
		ring.read_status = B_ERROR;
		ring.reading_over = true;
		ring.ready.notify_all();
	}
	for (std::thread& helper : helpers)
		helper.join();
	give_helpers((int)helpers.size());
	if (thrown)
		std::rethrow_exception(thrown);
	*status = ring.read_status != B_OK ? ring.read_status : ring.convert_status;
	return true;
}

// #pragma mark - Padding or alpha

// Whether the first byte of every 4-byte pixel in `bytes` (a whole number
// of pixels, but for a last part cut short) is 0. The words are ORed
// together, a loop the compiler vectorises; the first byte of the result is
// the OR of all the first bytes.
static bool first_bytes_zero(const unsigned char* pixels, size_t bytes)
{
	uint32 seen = 0;
	size_t words = bytes / 4;
	for (size_t i = 0; i < words; i++) {
		uint32 word;
		std::memcpy(&word, pixels + 4 * i, 4);
		seen |= word;
	}
	unsigned char first[4];
	std::memcpy(first, &seen, 4);
	return first[0] == 0 && (bytes % 4 == 0 || pixels[4 * words] == 0);
}

// 32-bit Sun Raster rows hold alpha or, in the older form, a zero byte of
// padding before each pixel's colours; only a block whose every first byte
// is 0 is the older form. This is settled before any row is converted, by
// looking ahead without consuming anything, and stops at the first byte
// that is not 0, which in an image with alpha is nearly always among the
// first few rows: only an image of the older form is looked through whole.
//
// Plain rows are peeked at with ReadAt, a window at a time, the stream's
// position untouched. A peek that fails proves nothing: the rows are then
// taken as they are, and the read that follows reports the failure.
static const int64 kPeekBytes = 64 << 10;

static status_t plain_rows_padded(BPositionIO* in, const job_plan& plan, bool* padded)
{
	*padded = false;
	off_t start = in->Position();
	ImageBlock window;
	if (!window.allocate(std::min(kPeekBytes, plan.in_block)))
		return B_NO_MEMORY;
	if (start < 0)
		return B_OK;
	for (int64 done = 0; done < plan.in_block;) {
		size_t bytes = (size_t)std::min(kPeekBytes, plan.in_block - done);
		if (read_full_at(in, start + done, window.data(), bytes) != (ssize_t)bytes
			|| !first_bytes_zero(window.data(), bytes))
			return B_OK;
		done += (int64)bytes;
	}
	*padded = true;
	return B_OK;
}

// Encoded rows are decoded ahead by a copy of the decoder into the strip
// buffer, which the conversion then overwrites. Encoded data that ends
// early leaves the rest of the block 0, as the conversion will see it.
static bool encoded_rows_padded(const rle_decoder& decoder, const job_plan& plan,
	unsigned char* strip)
{
	rle_decoder ahead = decoder;
	for (int64 done = 0; done < plan.in_block;) {
		size_t wanted = (size_t)std::min(plan.own_input, plan.in_block - done);
		size_t produced = decode_next(&ahead, strip, wanted);
		if (!first_bytes_zero(strip, produced))
			return false;
		if (produced < wanted)
			break;
		done += (int64)produced;
	}
	return true;
}

// #pragma mark - Transparency

// What the alphas seen so far say: some is below 255, some is above 0.
struct alpha_seen {
	bool below_opaque = false;
	bool above_zero = false;
};

static void note_alphas(const unsigned char* pixels, size_t count, alpha_seen* seen)
{
	unsigned char all = 255, any = 0;
	for (size_t i = 0; i < count; i++) {
		all &= pixels[4 * i + 3];
		any |= pixels[4 * i + 3];
	}
	seen->below_opaque = seen->below_opaque || all != 255;
	seen->above_zero = seen->above_zero || any != 0;
}

// Only a block that may be the padded form needs an alpha above 0 as well.
static bool settled_transparent(const pixel_job& job, const alpha_seen& seen)
{
	return seen.below_opaque && (job.padded_space == B_NO_COLOR_SPACE || seen.above_zero);
}

// Where the scan takes its rows from: the stream, or the decoded data.
struct scan_source {
	BPositionIO* in;
	off_t next;           // plain rows: where the next strip starts
	bool encoded;
	rle_decoder decoder;  // encoded rows
};

// The next `bytes` of input rows into `strip`; false when plain rows are cut
// short or cannot be read.
static bool next_rows(scan_source* source, unsigned char* strip, size_t bytes)
{
	if (!source->encoded) {
		if (read_full_at(source->in, source->next, strip, bytes) != (ssize_t)bytes)
			return false;
		source->next += (off_t)bytes;
		return true;
	}
	size_t produced = decode_next(&source->decoder, strip, bytes);
	std::memset(strip + produced, 0, bytes - produced);
	return true;
}

static status_t scan_strips(const pixel_job& job, scan_source* source, bool* transparent)
{
	int64 widest = std::max<int64>(job.in_rowbytes, 4 * (int64)job.width);
	int per_strip = (int)std::clamp<int64>(kStripBytes / widest, 1, job.rows);
	ImageBlock strip, pixels;
	if (!strip.allocate((int64)per_strip * job.in_rowbytes)
		|| !pixels.allocate((int64)per_strip * 4 * job.width))
		return B_NO_MEMORY;
	alpha_seen seen;
	for (int r = 0; r < job.rows && !settled_transparent(job, seen); r += per_strip) {
		int rows = std::min(per_strip, job.rows - r);
		size_t bytes = (size_t)rows * (size_t)job.in_rowbytes;
		if (!next_rows(source, strip.data(), bytes))
			return B_OK;
		status_t status = convert_space(job.in_space, B_RGBA32, strip.data(), (int)bytes,
			job.width, rows, pixels.data());
		if (status != B_OK)
			return status;
		note_alphas(pixels.data(), (size_t)rows * (size_t)job.width, &seen);
	}
	*transparent = settled_transparent(job, seen);
	return B_OK;
}

status_t input_is_transparent(BPositionIO* in, off_t start, const pixel_job& job,
	bool* transparent)
{
	*transparent = false;
	if (job.width <= 0 || job.rows <= 0 || job.in_rowbytes <= 0)
		return B_BAD_VALUE;
	scan_source source{in, start, job.in_rle, {}};
	if (start < 0)
		return B_OK;
	if (!job.in_rle)
		return scan_strips(job, &source, transparent);

	// Measuring the encoded data from `start` moves the stream; it goes
	// back to where it was.
	encoded_input input;
	off_t here = in->Position();
	in->Seek(start, SEEK_SET);
	measure_encoded(in, &input);
	in->Seek(here, SEEK_SET);
	int64 block;
	if (!checked_mul(job.in_rowbytes, job.rows, &block))
		return B_NO_MEMORY;
	limit_encoded(&input, block);
	ImageBlock data;
	size_t delivered;
	status_t status = fetch_encoded(in, input, &data, &delivered);
	if (status != B_OK)
		return status;
	start_decoding(&source.decoder, data.data(), delivered);
	return scan_strips(job, &source, transparent);
}

// #pragma mark - The job

// Same layout: the input is read or decoded into the output block itself.
static status_t fill_in_place(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	unsigned char* target)
{
	status_t status = fill_input(in, job, plan, target);
	if (status == B_OK && job.has_map && job.map_entries < 256
		&& !indices_below(target, job.rows, (size_t)job.out_rowbytes, (size_t)job.width,
			job.map_entries))
		status = B_BAD_VALUE;
	if (status == B_OK)
		clear_pads(target, job.rows, (size_t)packed_rowbytes(job.out_space, job.width),
			(size_t)job.out_rowbytes);
	return status;
}

// Plain input: the whole block is read with one Read, then converted; a
// large image is instead read a strip at a time while helpers convert.
static status_t read_and_convert(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	unsigned char* target)
{
	status_t overlapped;
	if (read_while_converting(in, job, plan, target, &overlapped))
		return overlapped;
	ImageBlock input;
	if (!input.allocate(plan.own_input))
		return B_NO_MEMORY;
	strip_work work;
	start_strips(job, target, &work);
	status_t status = read_plain(in, input.data(), plan.in_block);
	if (status == B_OK)
		status = convert_block(work, input.data());
	return status;
}

// Encoded input: all the encoded data with one ReadAt, then decoded and
// converted a strip at a time.
static status_t decode_and_convert(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	unsigned char* out, unsigned char* target)
{
	ImageBlock strip;
	if (!strip.allocate(plan.own_input))
		return B_NO_MEMORY;
	strip_source source;
	status_t status = fetch_for_strips(in, plan, out, &source);
	if (status != B_OK)
		return status;
	pixel_job settled = job;
	if (job.padded_space != B_NO_COLOR_SPACE
		&& encoded_rows_padded(source.decoder, plan, strip.data()))
		settled.in_space = job.padded_space;
	strip_work work;
	start_strips(settled, target, &work);
	return decode_strips(work, &source, (size_t)(target - out), strip.data());
}

// Plain input whose layout is settled by its bytes (32-bit Sun Raster).
static status_t settle_and_convert(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	unsigned char* target)
{
	bool padded;
	status_t status = plain_rows_padded(in, plan, &padded);
	if (status != B_OK)
		return status;
	pixel_job settled = job;
	if (padded)
		settled.in_space = job.padded_space;
	return read_and_convert(in, settled, plan, target);
}

// Fills the output block at `target`, inside the output buffer `out`.
static status_t fill_output(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	unsigned char* out, unsigned char* target)
{
	if (input_in_place(job))
		return fill_in_place(in, job, plan, target);
	if (job.in_rle)
		return decode_and_convert(in, job, plan, out, target);
	if (job.padded_space != B_NO_COLOR_SPACE)
		return settle_and_convert(in, job, plan, target);
	return read_and_convert(in, job, plan, target);
}

status_t run_job(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	unsigned char* out, int* out_bytes)
{
	*out_bytes = 0;
	// Encoded output: the block is built behind room for its encoding.
	unsigned char* target = job.out_rle ? out + plan.out_block : out;
	status_t status = fill_output(in, job, plan, out, target);
	if (status != B_OK)
		return status;

	if (!job.out_rle) {
		*out_bytes = (int)plan.out_block;
		return B_OK;
	}
	assert(target == out + plan.out_block);
	*out_bytes = (int)rle_encode_in_buffer(out, (size_t)plan.out_block);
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

// #pragma mark - Streaming

// A streamed job reads a strip of rows, converts it, and writes it (or
// encodes it) soon after, so the image is never held whole: the strips stay
// in the cache from the read to the write, and no image-sized block is
// mapped and cleared (fresh memory costs more to fault in than the copies
// into and out of the kernel). The stream is called by this thread alone,
// in order. A large image's strips are converted by helpers while this
// thread reads the next ones and writes those done, in a ring of a few
// slots; encoded input is then decoded on a helper, from chunks that this
// thread fetches ahead of it, and encoded output's tokens are made on
// the helpers that convert.
//
// Nothing is written before the first strip has been read and converted,
// so a call that fails there, as a small image's always does, leaves the
// output untouched. Encoded output is gathered whole, since its header
// holds its size, and written once it is complete.
//
// Strips are about kStreamBytes in their widest form; encoded input is
// fetched kEncodedChunk bytes at a time.
static const int64 kStreamBytes = 2 << 20;
static const size_t kEncodedChunk = 1 << 20;
// Chunks fetched ahead of a helper that decodes.
static const int kChunkSlots = 3;
// Room in front of each fetched chunk for a token that the last chunk cut.
static const size_t kCutToken = 2;
// Room in front of each converted strip for what the encoder carried over
// from the last one: less than a run.
static const size_t kEncoderCarry = 256;
// Helpers for a large image, and slots beyond one per helper: one being
// read and one being written. Each strip handed over costs a wake-up and
// its bytes' trip to another core's cache, so strips are large, and more
// helpers, or more or smaller strips, measured slower: a strip is
// converted far faster than it is written.
static const int kStreamHelpers = 2;
static const int kSpareSlots = 2;
// Encoding takes far longer than converting, and more helpers pay.
static const int kEncodingHelpers = 5;

static int stream_helpers(const pixel_job& job)
{
	return job.out_rle ? kEncodingHelpers : kStreamHelpers;
}

static int stream_strip_rows(const pixel_job& job)
{
	int rows = sOverlapStripRows.load(std::memory_order_relaxed);
	if (rows == 0)
		rows = (int)std::max<int64>(1, kStreamBytes / std::max(job.in_rowbytes, job.out_rowbytes));
	return std::min(rows, job.rows);
}

bool job_streams(const pixel_job& job)
{
	if (job.has_map && job.map_entries < 256)
		return false;
	return !(job.in_rle && job.padded_space != B_NO_COLOR_SPACE);
}

// A plain job whose rows grow less than twofold (24-bit rows to 32-bit and
// back, grey through its map, a copy) is converted faster than its rows
// are read and written, and each strip's trip to a helper's core and back
// cost more than it saved: on 6 cores, the photograph's 46 ms to the bitmap
// without helpers took 42, and the screenshot's 45 ms the other way 39.
static bool light_conversion(const pixel_job& job)
{
	return !job.in_rle && !job.out_rle && (int64)job.out_rowbytes < 2 * (int64)job.in_rowbytes;
}

static bool stream_with_helpers(const pixel_job& job, const job_plan& plan)
{
	int64 min_bytes = sOverlapMinBytes.load(std::memory_order_relaxed);
	if (min_bytes == 0) {
		if (light_conversion(job))
			return false;
		min_bytes = kOverlapMinBytes;
	}
	return std::max(plan.in_block, plan.out_block) >= min_bytes && stream_strip_rows(job) < job.rows;
}

struct stream_sizes {
	int per_strip;
	int strips;
	size_t in_slot;
	size_t out_slot;   // with room for the encoder's carry in front
	int64 tokens;      // encoded output: all of it
	int64 chunk;       // encoded input
};

static stream_sizes size_stream(const pixel_job& job, const job_plan& plan)
{
	stream_sizes sizes;
	sizes.per_strip = stream_strip_rows(job);
	sizes.strips = (job.rows + sizes.per_strip - 1) / sizes.per_strip;
	sizes.in_slot = (size_t)sizes.per_strip * (size_t)job.in_rowbytes;
	sizes.out_slot = (job.out_rle ? kEncoderCarry : 0)
		+ (size_t)sizes.per_strip * (size_t)job.out_rowbytes;
	// The one pass never writes past twice the bytes it has read, wide
	// stores included, and nor does each strip's part of it.
	sizes.tokens = job.out_rle ? 2 * plan.out_block : 0;
	sizes.chunk = job.in_rle ? (int64)(kCutToken + kEncodedChunk) : 0;
	return sizes;
}

static int stream_slots(const stream_sizes& sizes, int helpers)
{
	return std::min(sizes.strips, helpers + (helpers > 0 ? kSpareSlots : 1));
}

int64 stream_memory(const pixel_job& job, const job_plan& plan, bool output_placed)
{
	stream_sizes sizes = size_stream(job, plan);
	int slots = stream_slots(sizes, stream_with_helpers(job, plan) ? stream_helpers(job) : 0);
	int64 token_slot = job.out_rle ? 2 * (int64)(sizes.out_slot - kEncoderCarry) : 0;
	int chunks = stream_with_helpers(job, plan) ? kChunkSlots + 1 : 1;
	// Encoded output of more than a strip to an output that says where it
	// stands goes out as it is made, through a junction of two strips;
	// only otherwise are all its tokens gathered.
	int64 tokens = sizes.tokens;
	if (job.out_rle && output_placed && sizes.strips > 1)
		tokens = 2 * (int64)sizes.out_slot;
	return (int64)slots * ((int64)(sizes.in_slot + sizes.out_slot) + token_slot) + tokens
		+ chunks * sizes.chunk;
}


// #pragma mark - Encoded input in chunks

// Encoded input fetched a chunk at a time with ReadAt from where the
// encoded data starts, no further than the plan's measure. A chunk that
// comes short ends the data, as the one ReadAt would have; so does one
// that fails, whose rows decode to 0 from there on.
struct chunk_source {
	BPositionIO* in;
	off_t next;
	int64 left;
	bool ended;
	unsigned char* buffer;  // kCutToken + kEncodedChunk bytes
	rle_decoder decoder;
};

static void start_chunks(chunk_source* source, BPositionIO* in, const encoded_input& encoded,
	unsigned char* buffer)
{
	source->in = in;
	source->next = encoded.position;
	source->left = encoded.size;
	source->ended = encoded.size == 0;
	source->buffer = buffer;
	start_decoding(&source->decoder, buffer + kCutToken, 0);
}

// The next chunk behind what the decoder has not taken (at most a token
// cut at the end of the last one); a run cut at a strip's end stays owed.
static void fetch_chunk(chunk_source* source)
{
	rle_decoder& decoder = source->decoder;
	size_t rest = undecoded_bytes(decoder);
	assert(rest <= kCutToken);
	unsigned char* data = source->buffer + kCutToken;
	std::memmove(data - rest, decoder.encoded + decoder.read, rest);
	size_t wanted = (size_t)std::min<int64>(source->left, (int64)kEncodedChunk);
	ssize_t got = read_full_at(source->in, source->next, data, wanted);
	size_t delivered = got > 0 ? (size_t)got : 0;
	source->next += (off_t)delivered;
	source->left -= (int64)delivered;
	source->ended = delivered < wanted || source->left == 0;
	decoder.encoded = data - rest;
	decoder.size = rest + delivered;
	decoder.read = 0;
}

// `bytes` decoded bytes into `strip`, 0 past the end of the data.
static void decode_chunks(chunk_source* source, unsigned char* strip, size_t bytes)
{
	size_t produced = decode_next(&source->decoder, strip, bytes);
	while (produced < bytes && !source->ended) {
		fetch_chunk(source);
		produced += decode_next(&source->decoder, strip + produced, bytes - produced);
	}
	std::memset(strip + produced, 0, bytes - produced);
}

// #pragma mark - The ring

enum slot_state : char { SLOT_FREE, SLOT_READ, SLOT_CONVERTING, SLOT_CONVERTED };

struct strip_tokens {
	size_t first;
	size_t end;
	size_t bytes;  // tokens made
};

// The first place after a strip's first byte where the one pass surely
// starts a token, whatever came before: a 0x80, or a byte that differs from
// the one before it; `bytes` when there is none.
static size_t first_token_start(const unsigned char* rows, size_t bytes)
{
	for (size_t p = 1; p < bytes; p++)
		if (rows[p] != rows[p - 1] || rows[p] == 0x80)
			return p;
	return bytes;
}

// The strip's own part of the encoding: from its first sure token start on,
// all of the last strip, and of any other up to its last stretch.
static strip_tokens encode_strip_part(const unsigned char* rows, size_t bytes, bool last,
	unsigned char* tokens)
{
	strip_tokens part;
	part.first = first_token_start(rows, bytes);
	part.end = part.first;
	part.bytes = 0;
	if (part.first == bytes)
		return part;
	if (last) {
		part.bytes = rle_encode_block(rows + part.first, bytes - part.first, tokens);
		part.end = bytes;
		return part;
	}
	size_t read;
	part.bytes = rle_encode_front(rows + part.first, bytes - part.first, tokens, &read);
	part.end = part.first + read;
	return part;
}

struct stream_ring {
	const pixel_job* job;
	const strip_work* work;
	stream_sizes sizes;
	// Each slot a block of its own, under the size that is mapped in huge
	// pages: the ring's memory is touched for the first time by this call,
	// and a huge page is cleared whole however little of it is used.
	std::vector<ImageBlock> in_slots;
	std::vector<ImageBlock> out_slots;
	// Encoded output: each strip's own tokens, from its first place where
	// the one pass surely starts a token (`first`) to where its last
	// stretch of equal bytes starts (`end`, both offsets in its rows),
	// made where it was converted; the calling thread encodes the bytes
	// between two strips' parts and joins them all in order.
	std::vector<ImageBlock> token_slots;
	std::vector<strip_tokens> made;
	int slot_count;

	// Encoded input with helpers: this thread fetches the chunks, in order,
	// and one helper at a time decodes the next strip from them, so that
	// the decoding is not added to this thread's reads and writes.
	bool remote_decoding = false;
	BPositionIO* in = nullptr;
	off_t next_at = 0;           // where the next chunk starts in the stream
	int64 left = 0;              // encoded bytes not fetched yet
	std::vector<ImageBlock> chunks;
	std::vector<size_t> chunk_bytes;
	int fetched = 0;             // chunks fetched
	int consumed = 0;            // chunks decoded and given back
	bool fetch_over = false;     // no chunk comes after the ones fetched
	bool decoding = false;       // a helper is decoding strip `read`
	bool holding_chunk = false;  // the decoder is in chunk `consumed`
	bool abandoned = false;      // the caller's stream threw
	rle_decoder decoder;         // touched only by the one decoding
	std::condition_variable chunk_ready;

	std::mutex lock;
	std::condition_variable ready;  // a strip was read, or the reading is over
	std::condition_variable done;   // a strip was converted
	std::vector<slot_state> state;
	std::vector<status_t> converted;  // per slot: the conversion's status
	int read = 0;       // strips read, in order
	int taken = 0;      // strips taken for conversion, in order
	bool reading_over = false;
};

static unsigned char* in_slot(const stream_ring& ring, int strip)
{
	return ring.in_slots[(size_t)(strip % ring.slot_count)].data();
}

// The converted rows of a strip, behind the room for the encoder's carry.
static unsigned char* out_rows(const stream_ring& ring, int strip)
{
	return ring.out_slots[(size_t)(strip % ring.slot_count)].data()
		+ (ring.job->out_rle ? kEncoderCarry : 0);
}

static int strip_rows_of(const stream_ring& ring, int strip)
{
	return std::min(ring.sizes.per_strip, ring.job->rows - strip * ring.sizes.per_strip);
}

// Converts the next strip read, outside the lock.
static void stream_convert_next(stream_ring* ring, std::unique_lock<std::mutex>& held)
{
	int strip = ring->taken++;
	int slot = strip % ring->slot_count;
	ring->state[(size_t)slot] = SLOT_CONVERTING;
	held.unlock();
	strip_work work = *ring->work;
	work.target = out_rows(*ring, strip);
	int rows = strip_rows_of(*ring, strip);
	status_t status = work.convert(work, in_slot(*ring, strip), 0, rows);
	if (status == B_OK && ring->job->out_rle)
		ring->made[(size_t)slot] = encode_strip_part(work.target,
			(size_t)rows * (size_t)ring->job->out_rowbytes, strip + 1 == ring->sizes.strips,
			ring->token_slots[(size_t)slot].data());
	held.lock();
	ring->converted[(size_t)slot] = status;
	ring->state[(size_t)slot] = SLOT_CONVERTED;
	ring->done.notify_all();
}

static bool may_decode(const stream_ring& ring)
{
	return ring.remote_decoding && !ring.decoding && !ring.reading_over
		&& ring.state[(size_t)(ring.read % ring.slot_count)] == SLOT_FREE;
}

// The next chunk for the decoder, after the one it used up; false when the
// data has ended. Called with the lock held.
static bool next_chunk(stream_ring* ring, std::unique_lock<std::mutex>& held)
{
	if (ring->holding_chunk) {
		ring->holding_chunk = false;
		ring->consumed++;
		ring->done.notify_all();
	}
	ring->chunk_ready.wait(held, [ring] {
		return ring->abandoned || ring->consumed < ring->fetched || ring->fetch_over;
	});
	if (ring->abandoned || ring->consumed == ring->fetched)
		return false;
	ring->holding_chunk = true;
	return true;
}

// Decodes strip `read` into its slot, outside the lock but while it waits
// for chunks; 0 past the end of the data.
static void decode_next_strip(stream_ring* ring, std::unique_lock<std::mutex>& held)
{
	int strip = ring->read;
	ring->decoding = true;
	held.unlock();
	unsigned char* out = in_slot(*ring, strip);
	size_t bytes = (size_t)strip_rows_of(*ring, strip) * (size_t)ring->job->in_rowbytes;
	rle_decoder& decoder = ring->decoder;
	size_t produced = decode_next(&decoder, out, bytes);
	while (produced < bytes) {
		// A token that the chunk's end cut goes in front of the next one.
		unsigned char cut[kCutToken];
		size_t rest = undecoded_bytes(decoder);
		assert(rest <= kCutToken);
		if (rest > 0)
			std::memcpy(cut, decoder.encoded + decoder.read, rest);
		held.lock();
		bool more = next_chunk(ring, held);
		int chunk = ring->consumed % kChunkSlots;
		size_t delivered = more ? ring->chunk_bytes[(size_t)chunk] : 0;
		held.unlock();
		if (!more)
			break;
		unsigned char* data = ring->chunks[(size_t)chunk].data() + kCutToken;
		if (rest > 0)
			std::memcpy(data - rest, cut, rest);
		decoder.encoded = data - rest;
		decoder.size = rest + delivered;
		decoder.read = 0;
		produced += decode_next(&decoder, out + produced, bytes - produced);
	}
	std::memset(out + produced, 0, bytes - produced);
	held.lock();
	ring->state[(size_t)(strip % ring->slot_count)] = SLOT_READ;
	ring->read++;
	if (ring->read == ring->sizes.strips)
		ring->reading_over = true;
	ring->decoding = false;
	ring->ready.notify_all();
	ring->done.notify_all();
}

static void stream_help(stream_ring* ring)
{
	std::unique_lock<std::mutex> held(ring->lock);
	for (;;) {
		ring->ready.wait(held, [ring] {
			return ring->abandoned || ring->taken < ring->read || ring->reading_over
				|| may_decode(*ring);
		});
		if (ring->abandoned)
			return;
		if (may_decode(*ring))
			decode_next_strip(ring, held);
		else if (ring->taken < ring->read)
			stream_convert_next(ring, held);
		else if (ring->reading_over)
			return;
	}
}

// This thread's part of remote decoding: the next chunk, when a buffer is
// free. A chunk that comes short, or fails, ends the data.
static void fetch_next_chunk(stream_ring* ring, std::unique_lock<std::mutex>& held)
{
	int chunk = ring->fetched % kChunkSlots;
	size_t wanted = (size_t)std::min<int64>(ring->left, (int64)kEncodedChunk);
	held.unlock();
	unsigned char* data = ring->chunks[(size_t)chunk].data() + kCutToken;
	ssize_t got = read_full_at(ring->in, ring->next_at, data, wanted);
	size_t delivered = got > 0 ? (size_t)got : 0;
	held.lock();
	ring->next_at += (off_t)delivered;
	ring->left -= (int64)delivered;
	ring->chunk_bytes[(size_t)chunk] = delivered;
	ring->fetched++;
	if (delivered < wanted || ring->left == 0)
		ring->fetch_over = true;
	ring->chunk_ready.notify_all();
}

// #pragma mark - The output side

// Where the converted strips go, in order: the stream, after the head
// before the first of them; or, encoded, into the block of all the tokens.
struct stream_sink {
	const stream_output* output;
	const pixel_job* job;
	bool head_written = false;
	size_t carried = 0;              // encoded output: bytes carried over
	unsigned char carry[kEncoderCarry];
	unsigned char* tokens = nullptr;
	int64 written = 0;               // encoded output: tokens so far
	// Encoded output to a stream that can say where it stands: the tokens
	// go out as they are made, behind a head whose length is filled in at
	// the end, the junction tokens from here.
	bool patch = false;
	off_t head_at = 0;
	unsigned char* junction = nullptr;
};

static status_t write_head_once(stream_sink* sink, int64 data_bytes)
{
	if (sink->head_written)
		return B_OK;
	sink->head_written = true;
	return sink->output->write_head(sink->output->context, sink->output->out, data_bytes);
}

// The encoded bytes so far: into the block of all tokens, or straight out.
static status_t put_tokens(stream_sink* sink, const unsigned char* tokens, size_t bytes)
{
	if (!sink->patch) {
		if (tokens != sink->tokens + sink->written)
			std::memcpy(sink->tokens + sink->written, tokens, bytes);
		sink->written += (int64)bytes;
		return B_OK;
	}
	status_t status = write_head_once(sink, 0);
	if (status == B_OK && bytes > 0)
		status = write_all(sink->output->out, tokens, bytes);
	sink->written += (int64)bytes;
	return status;
}

// Encoded output: the carried bytes go in front of the rows, into the room
// left there, and are encoded with the strip's bytes up to its own part;
// then comes that part, and what follows it is carried on.
static status_t encode_joined(stream_sink* sink, unsigned char* rows, size_t bytes, bool last,
	const strip_tokens& part, const unsigned char* part_tokens)
{
	unsigned char* from = rows - sink->carried;
	std::memcpy(from, sink->carry, sink->carried);
	unsigned char* out = sink->patch ? sink->junction : sink->tokens + sink->written;
	if (part.first == bytes) {
		// No sure token start in the strip: it is all one stretch.
		size_t count = sink->carried + bytes;
		size_t read = count;
		size_t made = last ? rle_encode_block(from, count, out)
			: rle_encode_front(from, count, out, &read);
		sink->carried = count - read;
		std::memcpy(sink->carry, from + read, sink->carried);
		return put_tokens(sink, out, made);
	}
	size_t made = rle_encode_block(from, sink->carried + part.first, out);
	sink->carried = bytes - part.end;
	std::memcpy(sink->carry, rows + part.end, sink->carried);
	status_t status = put_tokens(sink, out, made);
	return status == B_OK ? put_tokens(sink, part_tokens, part.bytes) : status;
}

static status_t put_strip(stream_sink* sink, unsigned char* rows, size_t bytes, bool last,
	const strip_tokens& part, const unsigned char* part_tokens)
{
	const pixel_job& job = *sink->job;
	if (job.out_rle)
		return encode_joined(sink, rows, bytes, last, part, part_tokens);
	status_t status = write_head_once(sink, (int64)job.out_rowbytes * job.rows);
	return status == B_OK ? write_all(sink->output->out, rows, bytes) : status;
}

static status_t finish_sink(stream_sink* sink)
{
	const stream_output& output = *sink->output;
	if (!sink->job->out_rle)
		return B_OK;
	if (sink->patch) {
		// The one write out of order, after all the others: the size.
		if (sink->written > (int64)UINT32_MAX)
			return B_ERROR;
		uint32 length = B_HOST_TO_BENDIAN_INT32((uint32)sink->written);
		ssize_t put = output.out->WriteAt(sink->head_at + output.length_at, &length,
			sizeof length);
		if (put < 0)
			return (status_t)put;
		return put == (ssize_t)sizeof length ? B_OK : B_IO_ERROR;
	}
	status_t status = output.write_head(output.context, output.out, sink->written);
	if (status == B_OK && sink->written > 0)
		status = write_all(output.out, sink->tokens, (size_t)sink->written);
	return status;
}

// #pragma mark - The calling thread

// This thread's part: every read, in order, and every write, in order;
// a conversion when there is nothing else to do. Once a strip fails, no
// strip after it is written; the reads go on to the end, since a read that
// fails later would have come first in the one Read of the block.
struct stream_state {
	BPositionIO* in;
	chunk_source* source;
	stream_sink* sink;
	status_t read_status = B_OK;
	status_t convert_status = B_OK;
	int finished = 0;   // strips written, or encoded
};

static status_t read_strip(stream_ring* ring, stream_state* state, int strip)
{
	const pixel_job& job = *ring->job;
	size_t bytes = (size_t)strip_rows_of(*ring, strip) * (size_t)job.in_rowbytes;
	if (job.in_rle) {
		decode_chunks(state->source, in_slot(*ring, strip), bytes);
		return B_OK;
	}
	return read_plain(state->in, in_slot(*ring, strip), (int64)bytes);
}

static void run_ring(stream_ring* ring, stream_state* state)
{
	const int strips = ring->sizes.strips;
	std::unique_lock<std::mutex> held(ring->lock);
	for (;;) {
		bool failed = state->read_status != B_OK || state->convert_status != B_OK;
		int next = state->finished;
		if (next < ring->taken && ring->state[(size_t)(next % ring->slot_count)] == SLOT_CONVERTED) {
			int slot = next % ring->slot_count;
			status_t status = ring->converted[(size_t)slot];
			if (status != B_OK && state->convert_status == B_OK)
				state->convert_status = status;
			held.unlock();
			if (status == B_OK && !failed)
				status = put_strip(state->sink, out_rows(*ring, next),
					(size_t)strip_rows_of(*ring, next) * (size_t)ring->job->out_rowbytes,
					next + 1 == strips, ring->made[(size_t)slot],
					ring->job->out_rle ? ring->token_slots[(size_t)slot].data() : nullptr);
			held.lock();
			if (status != B_OK && state->convert_status == B_OK)
				state->convert_status = status;
			ring->state[(size_t)slot] = SLOT_FREE;
			state->finished++;
			if (ring->remote_decoding)
				ring->ready.notify_all();
			continue;
		}
		if (ring->remote_decoding) {
			if (!ring->fetch_over && ring->fetched - ring->consumed < kChunkSlots) {
				fetch_next_chunk(ring, held);
				continue;
			}
		} else if (!ring->reading_over && ring->read < strips
			&& ring->state[(size_t)(ring->read % ring->slot_count)] == SLOT_FREE) {
			int strip = ring->read;
			held.unlock();
			status_t status = read_strip(ring, state, strip);
			held.lock();
			if (status != B_OK) {
				state->read_status = status;
				ring->reading_over = true;
				ring->ready.notify_all();
				continue;
			}
			ring->state[(size_t)(strip % ring->slot_count)] = SLOT_READ;
			ring->read++;
			if (ring->read == strips)
				ring->reading_over = true;
			ring->ready.notify_all();
			continue;
		}
		if (ring->taken < ring->read) {
			stream_convert_next(ring, held);
			continue;
		}
		if (state->finished == ring->read && ring->reading_over)
			break;
		ring->done.wait(held);
	}
}

static status_t stream_status(const stream_state& state)
{
	return state.read_status != B_OK ? state.read_status : state.convert_status;
}

// Starts the helpers taken; those that cannot be started are given back.
static void start_stream_helpers(stream_ring* ring, int granted, std::vector<std::thread>* helpers)
{
	for (int i = 0; i < granted; i++) {
		try {
			helpers->emplace_back(stream_help, ring);
		} catch (...) {
			break;
		}
	}
	give_helpers(granted - (int)helpers->size());
}

namespace {

status_t stream_strips(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	const stream_output& output)
{
	pixel_job settled = job;
	if (!job.in_rle && job.padded_space != B_NO_COLOR_SPACE) {
		bool padded;
		status_t status = plain_rows_padded(in, plan, &padded);
		if (status != B_OK)
			return status;
		if (padded)
			settled.in_space = job.padded_space;
	}
	stream_sizes sizes = size_stream(settled, plan);
	bool helped = stream_with_helpers(settled, plan);
	// Encoded output of more than a strip, to a stream that can say where
	// it stands, is written as it is made and its size filled in at the
	// end; a single strip's, or one to a stream that cannot, is gathered.
	off_t head_at = job.out_rle && sizes.strips > 1 && output.length_at >= 0
		? output.out->Position() : -1;
	bool patch = head_at >= 0;
	ImageBlock tokens, junction, chunk;
	if ((sizes.tokens > 0 && !patch && !tokens.allocate(sizes.tokens))
		|| (patch && !junction.allocate(2 * (int64)sizes.out_slot))
		|| (sizes.chunk > 0 && !chunk.allocate(sizes.chunk)))
		return B_NO_MEMORY;

	strip_work work;
	start_strips(settled, nullptr, &work);
	stream_ring ring;
	ring.job = &settled;
	ring.work = &work;
	ring.sizes = sizes;

	chunk_source source;
	if (job.in_rle)
		start_chunks(&source, in, plan.encoded, chunk.data());
	stream_sink sink;
	sink.output = &output;
	sink.job = &settled;
	sink.tokens = tokens.data();
	sink.patch = patch;
	sink.head_at = head_at;
	sink.junction = junction.data();
	stream_state state{in, &source, &sink};

	// Everything is set up before the helpers start: they look at it.
	int granted = helped ? take_helpers(std::min(stream_helpers(settled), sizes.strips - 1)) : 0;
	ring.slot_count = stream_slots(sizes, granted);
	ring.in_slots.resize((size_t)ring.slot_count);
	ring.out_slots.resize((size_t)ring.slot_count);
	ring.token_slots.resize(job.out_rle ? (size_t)ring.slot_count : 0);
	ring.made.assign((size_t)ring.slot_count, strip_tokens{});
	ring.state.assign((size_t)ring.slot_count, SLOT_FREE);
	ring.converted.assign((size_t)ring.slot_count, B_OK);
	bool allocated = true;
	for (int i = 0; i < ring.slot_count && allocated; i++)
		allocated = ring.in_slots[(size_t)i].allocate((int64)sizes.in_slot)
			&& ring.out_slots[(size_t)i].allocate((int64)sizes.out_slot)
			&& (!job.out_rle
				|| ring.token_slots[(size_t)i].allocate(2 * (int64)(sizes.out_slot - kEncoderCarry)));
	if (job.in_rle && granted > 0) {
		ring.remote_decoding = true;
		ring.in = in;
		ring.next_at = plan.encoded.position;
		ring.left = plan.encoded.size;
		ring.fetch_over = plan.encoded.size == 0;
		start_decoding(&ring.decoder, nullptr, 0);
		ring.chunks.resize(kChunkSlots);
		ring.chunk_bytes.assign(kChunkSlots, 0);
		for (ImageBlock& chunk_block : ring.chunks)
			allocated = allocated && chunk_block.allocate((int64)(kCutToken + kEncodedChunk));
	}
	if (!allocated) {
		give_helpers(granted);
		return B_NO_MEMORY;
	}
	std::vector<std::thread> helpers;
	start_stream_helpers(&ring, granted, &helpers);
	// With no helper after all, this thread decodes too.
	if (helpers.empty())
		ring.remote_decoding = false;
	std::exception_ptr thrown;
	try {
		run_ring(&ring, &state);
	} catch (...) {
		// The caller's stream threw: the helpers are told to stop before
		// the exception goes on.
		thrown = std::current_exception();
		std::lock_guard<std::mutex> held(ring.lock);
		ring.reading_over = true;
		ring.abandoned = true;
		ring.ready.notify_all();
		ring.chunk_ready.notify_all();
	}
	for (std::thread& helper : helpers)
		helper.join();
	give_helpers((int)helpers.size());
	if (thrown)
		std::rethrow_exception(thrown);
	status_t status = stream_status(state);
	return status == B_OK ? finish_sink(&sink) : status;
}

}  // namespace

bool output_can_take_back(BPositionIO* out)
{
	off_t at = out->Position(), size = 0;
	return at >= 0 && out->GetSize(&size) == B_OK && size == at && out->SetSize(size) == B_OK;
}

status_t stream_job(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	const stream_output& output)
{
	bool undo = output_can_take_back(output.out);
	off_t start = undo ? output.out->Position() : -1;
	status_t status = stream_strips(in, job, plan, output);
	if (status != B_OK && undo) {
		output.out->SetSize(start);
		output.out->Seek(start, SEEK_SET);
	}
	return status;
}
