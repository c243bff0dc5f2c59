// The PNG writer; the scheme is at the top of png_writer.h.
//
// A PNG file:
//   89 50 4E 47 0D 0A 1A 0A               signature
//   then chunks: length (4, big-endian) | type (4) | data | CRC-32 of type and data
//   IHDR  width 4 | height 4 | bit depth 1 | colour type 1 | 0 0 0
//         (compression, filter method, no interlace)
//   PLTE  red green blue per entry         palette images
//   tRNS  as in png_header                 when given
//   IDAT  a part of the zlib stream        as many as it takes
//   IEND  empty
//
// The zlib stream: 78 xx (deflate, 32 KiB window, the level's flags), the
// deflate data of the filtered rows (each row its filter type byte, then
// its filtered bytes), the Adler-32 of the filtered rows, big-endian.
//
// A chunk of the filtered rows compressed on its own is a raw deflate
// stream primed with the 32 KiB before the chunk (deflateSetDictionary) and
// ended with a sync flush, which aligns it to a byte with an empty stored
// block, or, for the last chunk, with the final block. Pieces made so join
// into the one deflate stream; their Adler-32s combine into the stream's.
#include "codecs/png/png_writer.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

#include "codecs/codec.h"
#include "codecs/png/png_filters.h"
#include "helper_threads.h"
#include "image_block.h"

namespace {

const uint8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Deflate looks back this far, so a chunk is primed with as much.
const size_t kWindowBytes = 32 << 10;
// Filtered bytes per chunk. Smaller chunks spread a small image over more
// threads; larger ones lose less to the end of each piece: the flush, and
// the block started afresh with Huffman tables of its own, about 30 bytes
// in all, which only matters where the data compresses a lot. At 1 MiB the
// benchmark's screenshot, compressed 170 times at level 1, stays within
// 0.4 % of one deflate over all rows (256 KiB: 2 %); the photograph within
// 0.01 %.
const size_t kDefaultChunkBytes = 1 << 20;
// Compressed pieces at least this long go out as an IDAT chunk of their
// own, straight from where they were made; shorter ones are gathered into
// IDAT chunks of kGatheredBytes.
const size_t kOwnChunkBytes = 32 << 10;
const size_t kGatheredBytes = 256 << 10;
// A piece's buffer holds the IDAT chunk around it: length and type, and
// the zlib header for the first piece, in front; the Adler-32 for the last
// piece and the CRC behind.
const size_t kFrontRoom = 8 + 2;
const size_t kBackRoom = 4 + 4;
// Chunks in flight per thread: one being compressed, and one done and
// waiting for its turn to be written.
const int kSlotsPerThread = 2;
// zlib's default: 128 KiB of hash chains per stream.
const int kMemLevel = 8;
const int kDefaultStrategy = kPngStrategyChoose;
// Choosing a chunk's strategy (plan_chunk): the sample, four slices of
// 8 KiB centred in the chunk's quarters; the part of Z_RLE's size on it
// that a heavier strategy must save to be tried on the chunk (1 / 33), and
// to be used alone (1 / 20); and how many times its sample's ratio Z_RLE's
// ratio on the whole chunk must be for the chunk to be tried with the
// default strategy all the same. A chunk that Z_RLE takes alone costs
// about a fifth more than Z_RLE's own time. On the real photographs and
// drawings, a margin of 1 / 100 tried the heavier strategies on whole
// chunks three times as often and kept hardly any of them.
const size_t kSampleBytes = 32 << 10;
const int kSampleSlices = 4;
const double kUnlikeSample = 1.2;
const size_t kTryMargin = 33;
const size_t kSureMargin = 20;
const int kDefaultFilters = kPngFiltersEntropy;
// A chunk whose sample Z_RLE takes to less than this part of its size
// (a screenshot's flat colour and text) is compressed with the default
// strategy at level 8 alone when the level asked is 6 or more: its matches
// are long, so zlib's long chains cost it little, and they find repeats
// farther away (the benchmark's screenshot: 141 337 bytes with the choice
// at level 6 in 122 ms, 133 603 so in 95 ms; at level 9 132 947 in 125).
const double kRedundantSample = 1.0 / 16;
const int kRedundantLevel = 8;

void append_be32(std::vector<uint8>* out, uint32 v)
{
	uint8 bytes[4];
	store_be32(bytes, v);
	out->insert(out->end(), bytes, bytes + 4);
}

void append_chunk(std::vector<uint8>* out, const char* type, const uint8* data, size_t size)
{
	append_be32(out, (uint32)size);
	size_t crc_from = out->size();
	out->insert(out->end(), type, type + 4);
	out->insert(out->end(), data, data + size);
	uLong crc = crc32(0, out->data() + crc_from, (uInt)(size + 4));
	append_be32(out, (uint32)crc);
}

// #pragma mark - The header

struct image_geometry {
	size_t row_bytes;  // packed, without the filter byte
	size_t stride;     // with it
	int64 total;       // filtered bytes of the whole image
	int bpp;           // bytes between a byte and its left neighbour
	bool choose_filters;
};

bool depth_allowed(png_colour colour, int depth)
{
	if (colour == png_colour::grey || colour == png_colour::palette)
		return depth == 1 || depth == 2 || depth == 4 || depth == 8;
	return depth == 8;
}

bool transparency_allowed(const png_header& header, std::string* reason)
{
	const std::vector<uint8>& t = header.transparency;
	if (t.empty())
		return true;
	uint32 most = (1u << header.bit_depth) - 1;
	switch (header.colour) {
	case png_colour::palette:
		if (t.size() <= header.palette.size())
			return true;
		*reason = "more transparency entries than palette entries";
		return false;
	case png_colour::grey:
		if (t.size() == 2 && ((uint32)t[0] << 8 | t[1]) <= most)
			return true;
		*reason = "the transparent grey must be one sample of the image's depth";
		return false;
	case png_colour::rgb:
		if (t.size() == 6 && t[0] == 0 && t[2] == 0 && t[4] == 0)
			return true;
		*reason = "the transparent colour must be three 8-bit samples";
		return false;
	default:
		*reason = "images with an alpha channel take no transparency chunk";
		return false;
	}
}

bool palette_allowed(const png_header& header, std::string* reason)
{
	size_t entries = header.palette.size();
	if (header.colour != png_colour::palette) {
		if (entries == 0)
			return true;
		*reason = "only palette images take a palette";
		return false;
	}
	if (entries >= 1 && entries <= std::min<size_t>(256, (size_t)1 << header.bit_depth))
		return true;
	*reason = "a palette image needs 1 to 2^depth palette entries, at most 256";
	return false;
}

// Everything a header must be, with the sizes that follow from it.
status_t check_header(const png_header& header, image_geometry* geometry, std::string* reason)
{
	if (header.width < 1 || header.width > INT32_MAX || header.height < 1
		|| header.height > INT32_MAX) {
		*reason = "width and height must be 1 to 2^31 - 1";
		return B_BAD_VALUE;
	}
	int channels = png_channels(header.colour);
	if (channels == 0 || !depth_allowed(header.colour, header.bit_depth)) {
		*reason = "no such colour type and bit depth";
		return B_BAD_VALUE;
	}
	if (!palette_allowed(header, reason) || !transparency_allowed(header, reason))
		return B_BAD_VALUE;
	int64 bits;
	if (!checked_mul(header.width, channels * header.bit_depth, &bits)) {
		*reason = "image too large";
		return B_BAD_VALUE;
	}
	geometry->row_bytes = (size_t)((bits + 7) / 8);
	geometry->stride = geometry->row_bytes + 1;
	if (!checked_mul((int64)geometry->stride, header.height, &geometry->total)) {
		*reason = "image too large";
		return B_BAD_VALUE;
	}
	geometry->bpp = std::max(1, channels * header.bit_depth / 8);
	// Filters predict a sample from its neighbours' values. Palette indices
	// have no such order, and samples packed several to a byte do not line
	// up with the bytes the filters work on: such rows compress best as
	// they are, as PNG's own advice has it.
	geometry->choose_filters = header.colour != png_colour::palette && header.bit_depth == 8;
	return B_OK;
}

std::vector<uint8> head_bytes(const png_header& header)
{
	std::vector<uint8> out(kSignature, kSignature + 8);
	uint8 ihdr[13];
	store_be32(ihdr, header.width);
	store_be32(ihdr + 4, header.height);
	ihdr[8] = (uint8)header.bit_depth;
	ihdr[9] = (uint8)header.colour;
	ihdr[10] = ihdr[11] = ihdr[12] = 0;
	append_chunk(&out, "IHDR", ihdr, sizeof ihdr);
	if (!header.palette.empty()) {
		std::vector<uint8> plte;
		for (const png_palette_entry& e : header.palette)
			plte.insert(plte.end(), {e.red, e.green, e.blue});
		append_chunk(&out, "PLTE", plte.data(), plte.size());
	}
	if (!header.transparency.empty())
		append_chunk(&out, "tRNS", header.transparency.data(), header.transparency.size());
	return out;
}

// The two bytes zlib puts in front of its stream: deflate with a 32 KiB
// window, the level's flags, and the check that makes them a multiple of 31.
void zlib_header(int level, int strategy, uint8* out)
{
	int flags = (strategy >= Z_HUFFMAN_ONLY || level < 2) ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
	unsigned header = (Z_DEFLATED + (7 << 4)) << 8 | (unsigned)flags << 6;
	header += 31 - header % 31;
	out[0] = (uint8)(header >> 8);
	out[1] = (uint8)header;
}

// #pragma mark - Output

// The caller's stream, written from this thread only. Once a write has
// failed, nothing more is written.
class png_output {
public:
	png_output(BPositionIO* out, std::string* reason) : fOut(out), fReason(reason) {}

	bool write(const uint8* data, size_t size)
	{
		if (fStatus != B_OK)
			return false;
		ssize_t written = fOut->Write(data, size);
		if (written < 0) {
			fStatus = (status_t)written;
			*fReason = "cannot write the PNG";
		} else if ((size_t)written != size) {
			fStatus = B_IO_ERROR;
			*fReason = "cannot write the PNG: the output took only part of a write";
		}
		return fStatus == B_OK;
	}
	status_t status() const { return fStatus; }

private:
	BPositionIO* fOut;
	std::string* fReason;
	status_t fStatus = B_OK;
};

// The zlib stream's bytes, in order, into IDAT chunks.
class idat_writer {
public:
	explicit idat_writer(png_output* output) : fOutput(output) {}

	bool start()
	{
		return fGathered.allocate((int64)(8 + kGatheredBytes + 4));
	}

	// `data` has 8 bytes of room in front and 4 behind, for the chunk's
	// frame; `crc` is the CRC-32 of its `size` bytes.
	bool add_framed(uint8* data, size_t size, uLong crc)
	{
		if (size < kOwnChunkBytes)
			return add(data, size);
		if (!flush())
			return false;
		store_be32(data - 8, (uint32)size);
		std::memcpy(data - 4, "IDAT", 4);
		store_be32(data + size, (uint32)crc32_combine(type_crc(), crc, (z_off_t)size));
		return fOutput->write(data - 8, size + 12);
	}

	bool add(const uint8* data, size_t size)
	{
		while (size > 0) {
			size_t taken = std::min(size, kGatheredBytes - fSize);
			std::memcpy(fGathered.data() + 8 + fSize, data, taken);
			fSize += taken;
			data += taken;
			size -= taken;
			if (fSize == kGatheredBytes && !flush())
				return false;
		}
		return true;
	}

	bool flush()
	{
		if (fSize == 0)
			return true;
		uint8* chunk = fGathered.data();
		store_be32(chunk, (uint32)fSize);
		std::memcpy(chunk + 4, "IDAT", 4);
		store_be32(chunk + 8 + fSize, (uint32)crc32(0, chunk + 4, (uInt)(fSize + 4)));
		size_t size = fSize;
		fSize = 0;
		return fOutput->write(chunk, size + 12);
	}

private:
	static uLong type_crc() { return crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4); }

	png_output* fOutput;
	ImageBlock fGathered;
	size_t fSize = 0;
};

// #pragma mark - Filtering

struct png_job;

// What one thread needs to filter rows and compress chunks.
struct compressor {
	z_stream stream;
	bool stream_ready = false;
	size_t bound = 0;    // most bytes a chunk compresses to
	ImageBlock input;    // the chunk's window and the chunk
	ImageBlock rows;     // two unfiltered rows and a filtered one
	ImageBlock trials;   // the row under each filter, when choosing by entropy
	ImageBlock trial;    // a piece compressed another way, when choosing
	uint8* previous = nullptr;
	uint8* current = nullptr;
	uint8* filtered = nullptr;
	int64 previous_y = -1;

	compressor() { std::memset(&stream, 0, sizeof stream); }
	~compressor()
	{
		if (stream_ready)
			deflateEnd(&stream);
	}
	compressor(const compressor&) = delete;
	compressor& operator=(const compressor&) = delete;
};

struct piece_slot {
	ImageBlock buffer;
	int chunk = -1;      // the chunk it holds
	bool done = false;
	size_t offset = 0;   // of the compressed bytes in the buffer
	size_t size = 0;
	uLong crc = 0;       // of the compressed bytes
	uLong adler = 1;     // of the chunk's filtered bytes
	size_t length = 0;   // filtered bytes
};

struct png_job {
	const png_header* header;
	const png_row_source* rows;
	image_geometry geometry;
	int level;
	int strategy;
	int filters;
	bool choose_strategy;
	size_t chunk_bytes;
	int chunk_count;
	ImageBlock zero_row;  // the row above the first

	std::vector<piece_slot> slots;
	std::mutex lock;
	std::condition_variable changed;
	int next_chunk = 0;   // to compress
	int next_write = 0;
	bool stopped = false;  // a failure, or the writing is over
	status_t status = B_OK;
	std::string reason;
};

// Filters row y into out (its stride: the filter byte, then the row).
void filter_row(png_job* job, compressor* c, uint32 y, uint8* out)
{
	const image_geometry& g = job->geometry;
	if (y > 0 && c->previous_y != (int64)y - 1) {
		(*job->rows)(y - 1, c->previous);
		c->previous_y = (int64)y - 1;
	}
	(*job->rows)(y, c->current);
	const uint8* prior = y > 0 ? c->previous : job->zero_row.data();
	if (g.choose_filters && job->filters == kPngFiltersEntropy) {
		png_filter_type type = png_choose_filter_by_entropy(c->current, prior, g.row_bytes, g.bpp,
			c->trials.data());
		out[0] = type;
		std::memcpy(out + 1, c->trials.data() + (size_t)type * g.row_bytes, g.row_bytes);
		std::swap(c->previous, c->current);
		c->previous_y = y;
		return;
	}
	png_filter_type type = g.choose_filters
		? png_choose_filter(c->current, prior, g.row_bytes, g.bpp)
		: kPngFilterNone;
	out[0] = type;
	if (type == kPngFilterNone)
		std::memcpy(out + 1, c->current, g.row_bytes);
	else
		png_apply_filter(type, c->current, prior, g.row_bytes, g.bpp, out + 1);
	std::swap(c->previous, c->current);
	c->previous_y = y;
}

// Bytes [begin, end) of the filtered rows into out.
void fill_filtered(png_job* job, compressor* c, int64 begin, int64 end, uint8* out)
{
	int64 stride = (int64)job->geometry.stride;
	for (int64 y = begin / stride; y * stride < end; y++) {
		int64 row_start = y * stride, row_end = row_start + stride;
		if (row_start >= begin && row_end <= end) {
			filter_row(job, c, (uint32)y, out + (row_start - begin));
			continue;
		}
		filter_row(job, c, (uint32)y, c->filtered);
		int64 from = std::max(begin, row_start), to = std::min(end, row_end);
		std::memcpy(out + (from - begin), c->filtered + (from - row_start), (size_t)(to - from));
	}
}

// #pragma mark - Compressing

status_t fail(std::string* reason, status_t status, const char* what)
{
	*reason = what;
	return status;
}

// zlib's stream for chunks: raw deflate, as the pieces carry no header of
// their own; or, for the single stream, zlib's own framing.
status_t start_compressor(const png_job& job, bool raw, compressor* c, std::string* reason)
{
	const image_geometry& g = job.geometry;
	int64 rows_size;
	if (!checked_mul((int64)g.stride, 3, &rows_size) || !c->rows.allocate(rows_size)
		|| !c->input.allocate((int64)(kWindowBytes + job.chunk_bytes))
		|| (job.filters == kPngFiltersEntropy && g.choose_filters
			&& !c->trials.allocate((int64)g.row_bytes * kPngFilterCount)))
		return fail(reason, B_NO_MEMORY, "not enough memory to compress the PNG");
	c->previous = c->rows.data();
	c->current = c->previous + g.stride;
	c->filtered = c->current + g.stride;
	int status = deflateInit2(&c->stream, job.level, Z_DEFLATED, raw ? -15 : 15, kMemLevel,
		job.strategy);
	if (status != Z_OK)
		return fail(reason, status == Z_MEM_ERROR ? B_NO_MEMORY : B_ERROR,
			"zlib cannot start compressing");
	c->stream_ready = true;
	// The flush that ends a piece adds five bytes past zlib's bound.
	c->bound = deflateBound(&c->stream, (uLong)job.chunk_bytes) + 16;
	return B_OK;
}

int64 chunk_start(const png_job& job, int chunk)
{
	return (int64)chunk * (int64)job.chunk_bytes;
}

int64 chunk_end(const png_job& job, int chunk)
{
	return std::min(job.geometry.total, chunk_start(job, chunk) + (int64)job.chunk_bytes);
}

// Deflates `length` bytes at `data` into out, which holds `room` bytes,
// primed with the `primed` bytes before data: a raw piece ended with a sync
// flush, or the final block for the last piece. The piece's size, or 0 when
// zlib fails.
size_t deflate_piece(z_stream* z, int level, int strategy, const uint8* data, size_t primed,
	size_t length, bool last, uint8* out, size_t room)
{
	if (deflateReset(z) != Z_OK || deflateParams(z, level, strategy) != Z_OK
		|| (primed > 0 && deflateSetDictionary(z, data - primed, (uInt)primed) != Z_OK))
		return 0;
	z->next_in = const_cast<Bytef*>(data);
	z->avail_in = (uInt)length;
	z->next_out = out;
	z->avail_out = (uInt)room;
	int result = deflate(z, last ? Z_FINISH : Z_SYNC_FLUSH);
	// With room left over, the flush is complete.
	if (result != (last ? Z_STREAM_END : Z_OK) || z->avail_in != 0 || z->avail_out == 0)
		return 0;
	return room - z->avail_out;
}

// How a chunk is compressed when the writer chooses: Z_RLE looks for no
// match but runs of one byte, and on the filtered rows of most photographs
// and drawings it comes within a per cent or so of the heavier strategies,
// sometimes below them, at a fraction of their time; where the image
// repeats itself further away (the blocks of a JPEG's smooth sky, text,
// patterns, noise drawn from a small set) Z_FILTERED or the default
// strategy win, at times by a third. A sample of the chunk compressed
// each way tells which, and Z_RLE's result on the whole chunk whether the
// sample told the truth.
struct chunk_plan {
	bool rle = true;  // compress with Z_RLE
	int heavy = -1;   // and with this strategy at the level; -1: not
	int level = -1;   // the heavy strategy's level, -1: the level asked
	double rle_ratio = 0;  // Z_RLE's size over the sample's, 0: not known
};

// The sample's compressed size one way: its slices, each primed with what
// lies before it as a whole chunk's bytes are. 0 when zlib fails.
size_t sample_size(compressor* c, int level, int strategy, const uint8* data, size_t primed,
	size_t length)
{
	size_t total = 0;
	size_t slice = length > kSampleBytes ? kSampleBytes / kSampleSlices : length;
	int slices = length > kSampleBytes ? kSampleSlices : 1;
	for (int i = 0; i < slices; i++) {
		// Slices centred in equal parts of the chunk.
		size_t from = length > kSampleBytes
			? length / (size_t)slices * (size_t)i + (length / (size_t)slices - slice) / 2 : 0;
		size_t window = std::min(kWindowBytes, primed + from);
		size_t size = deflate_piece(&c->stream, level, strategy, data + from, window, slice, false,
			c->trial.data(), c->bound);
		if (size == 0)
			return 0;
		total += size;
	}
	return total;
}

chunk_plan plan_chunk(png_job* job, compressor* c, const uint8* data, size_t primed,
	size_t length)
{
	chunk_plan plan;
	size_t rle = sample_size(c, 1, Z_RLE, data, primed, length);
	if (rle == 0)
		return plan;
	size_t sampled = std::min(length, kSampleBytes);
	plan.rle_ratio = (double)rle / (double)sampled;
	if (job->level >= kPngDefaultLevel && plan.rle_ratio < kRedundantSample) {
		plan.rle = false;
		plan.heavy = Z_DEFAULT_STRATEGY;
		plan.level = std::max(job->level, kRedundantLevel);
		return plan;
	}
	// The default strategy first; Z_FILTERED, which takes fewer of the
	// short matches, only where that gains already.
	size_t best = 0;
	static const int kHeavier[2] = {Z_DEFAULT_STRATEGY, Z_FILTERED};
	for (int strategy : kHeavier) {
		size_t size = sample_size(c, job->level, strategy, data, primed, length);
		if (size > 0 && (best == 0 || size < best)) {
			plan.heavy = strategy;
			best = size;
		}
		if (best == 0 || best > rle - rle / kTryMargin) {
			plan.heavy = -1;
			return plan;
		}
	}
	// The heavier strategy alone where it wins by far, both where it is
	// close.
	if (best < rle - rle / kSureMargin)
		plan.rle = false;
	return plan;
}

status_t compress_chunk(png_job* job, compressor* c, int chunk, piece_slot* slot,
	std::string* reason)
{
	int64 start = chunk_start(*job, chunk), end = chunk_end(*job, chunk);
	int64 window_start = std::max<int64>(0, start - (int64)kWindowBytes);
	fill_filtered(job, c, window_start, end, c->input.data());
	const uint8* data = c->input.data() + (start - window_start);
	size_t primed = (size_t)(start - window_start);
	size_t length = (size_t)(end - start);

	int64 capacity = (int64)(kFrontRoom + c->bound + kBackRoom);
	if (slot->buffer.size() < (size_t)capacity && !slot->buffer.allocate(capacity))
		return fail(reason, B_NO_MEMORY, "not enough memory to compress the PNG");
	if (job->choose_strategy && c->trial.size() < (size_t)capacity
		&& !c->trial.allocate(capacity))
		return fail(reason, B_NO_MEMORY, "not enough memory to compress the PNG");
	bool last = end == job->geometry.total;
	uint8* out = slot->buffer.data() + kFrontRoom;
	size_t size = 0;
	if (!job->choose_strategy) {
		size = deflate_piece(&c->stream, job->level, job->strategy, data, primed, length, last,
			out, c->bound);
	} else {
		chunk_plan plan = plan_chunk(job, c, data, primed, length);
		bool failed = false;
		if (plan.rle) {
			size = deflate_piece(&c->stream, 1, Z_RLE, data, primed, length, last, out,
				c->bound);
			failed = size == 0;
			// A chunk that Z_RLE takes far worse than its sample is not like
			// its sample: mostly flat, say, with text or drawing between the
			// slices, where matches win by far, and which the heavier
			// strategies go through fast. It is tried with them too.
			if (plan.heavy < 0 && plan.rle_ratio > 0
				&& (double)size > kUnlikeSample * plan.rle_ratio * (double)length)
				plan.heavy = Z_DEFAULT_STRATEGY;
		}
		if (!failed && plan.heavy >= 0) {
			int level = plan.level >= 0 ? plan.level : job->level;
			uint8* trial_out = c->trial.data() + kFrontRoom;
			size_t trial = deflate_piece(&c->stream, level, plan.heavy, data, primed,
				length, last, trial_out, c->bound);
			if (trial == 0) {
				size = 0;
			} else if (size == 0 || trial < size) {
				std::swap(c->trial, slot->buffer);
				out = slot->buffer.data() + kFrontRoom;
				size = trial;
			}
		}
	}
	if (size == 0)
		return fail(reason, B_ERROR, "zlib failed");
	if (chunk == 0) {
		out -= 2;
		size += 2;
		zlib_header(job->level, job->strategy, out);
	}
	slot->offset = (size_t)(out - slot->buffer.data());
	slot->size = size;
	slot->crc = crc32(0, out, (uInt)size);
	slot->adler = adler32(1, data, (uInt)length);
	slot->length = length;
	return B_OK;
}

// #pragma mark - Threads

piece_slot& slot_of(png_job* job, int chunk)
{
	return job->slots[(size_t)chunk % job->slots.size()];
}

bool may_take(const png_job& job)
{
	return !job.stopped && job.next_chunk < job.chunk_count
		&& job.next_chunk < job.next_write + (int)job.slots.size();
}

// Takes the next chunk and compresses it, the lock held on entry and exit.
void compress_next(png_job* job, compressor* c, std::unique_lock<std::mutex>& held)
{
	int chunk = job->next_chunk++;
	piece_slot& slot = slot_of(job, chunk);
	slot.chunk = chunk;
	held.unlock();
	std::string reason;
	status_t status = compress_chunk(job, c, chunk, &slot, &reason);
	held.lock();
	if (status != B_OK) {
		if (!job->stopped) {
			job->stopped = true;
			job->status = status;
			job->reason = reason;
		}
	} else {
		slot.done = true;
	}
	job->changed.notify_all();
}

void help(png_job* job)
{
	compressor c;
	std::string reason;
	// A helper that cannot start leaves its chunks to the others.
	if (start_compressor(*job, true, &c, &reason) != B_OK)
		return;
	std::unique_lock<std::mutex> held(job->lock);
	for (;;) {
		job->changed.wait(held, [job] {
			return may_take(*job) || job->stopped || job->next_chunk >= job->chunk_count;
		});
		if (!may_take(*job))
			return;
		compress_next(job, &c, held);
	}
}

// Stops the helpers and waits for them, also when the caller's stream
// throws.
class helper_group {
public:
	explicit helper_group(png_job* job) : fJob(job) {}
	~helper_group()
	{
		{
			std::lock_guard<std::mutex> held(fJob->lock);
			fJob->stopped = true;
			fJob->changed.notify_all();
		}
		for (std::thread& thread : fThreads)
			thread.join();
		give_helpers((int)fThreads.size());
	}
	void start(int wanted)
	{
		int granted = take_helpers(wanted);
		for (int i = 0; i < granted; i++) {
			try {
				fThreads.emplace_back(help, fJob);
			} catch (...) {
				break;
			}
		}
		give_helpers(granted - (int)fThreads.size());
	}
	int size() const { return (int)fThreads.size(); }

private:
	png_job* fJob;
	std::vector<std::thread> fThreads;
};

// The calling thread's part: every piece written in order as it is done,
// and chunks compressed meanwhile when none is ready to be written.
status_t write_pieces(png_job* job, compressor* c, idat_writer* idat, png_output* output)
{
	uLong adler = 1;
	std::unique_lock<std::mutex> held(job->lock);
	while (!job->stopped && job->next_write < job->chunk_count) {
		piece_slot& slot = slot_of(job, job->next_write);
		if (slot.chunk == job->next_write && slot.done) {
			held.unlock();
			adler = adler32_combine(adler, slot.adler, (z_off_t)slot.length);
			uint8* data = slot.buffer.data() + slot.offset;
			uLong crc = slot.crc;
			if (job->next_write + 1 == job->chunk_count) {
				store_be32(data + slot.size, (uint32)adler);
				crc = crc32(crc, data + slot.size, 4);
				slot.size += 4;
			}
			bool written = idat->add_framed(data, slot.size, crc);
			held.lock();
			if (!written) {
				job->stopped = true;
				job->status = output->status();
				break;
			}
			slot.done = false;
			slot.chunk = -1;
			job->next_write++;
			job->changed.notify_all();
		} else if (may_take(*job)) {
			compress_next(job, c, held);
		} else {
			job->changed.wait(held);
		}
	}
	return job->status;
}

// The head goes out once this thread can compress, so that a call that
// cannot have its memory writes nothing.
status_t write_chunked(png_job* job, int most_helpers, const std::vector<uint8>& head,
	idat_writer* idat, png_output* output, std::string* reason)
{
	compressor c;
	status_t status = start_compressor(*job, true, &c, reason);
	if (status != B_OK)
		return status;
	int wanted = std::min({job->chunk_count - 1, most_helpers < 0 ? INT_MAX : most_helpers,
		helper_allowance()});
	job->slots.resize((size_t)std::min<int64>(job->chunk_count,
		(int64)kSlotsPerThread * (wanted + 1)));
	helper_group helpers(job);
	helpers.start(wanted);
	if (!output->write(head.data(), head.size()))
		return output->status();
	status = write_pieces(job, &c, idat, output);
	if (status != B_OK && job->reason.size() > 0 && output->status() == B_OK)
		*reason = job->reason;
	return status;
}

// The reference: one deflate over all the filtered rows, zlib's own
// framing, on this thread.
status_t write_single_stream(png_job* job, const std::vector<uint8>& head, idat_writer* idat,
	png_output* output, std::string* reason)
{
	compressor c;
	status_t status = start_compressor(*job, false, &c, reason);
	if (status != B_OK)
		return status;
	ImageBlock out;
	if (!out.allocate((int64)kGatheredBytes))
		return fail(reason, B_NO_MEMORY, "not enough memory to compress the PNG");
	if (!output->write(head.data(), head.size()))
		return output->status();
	z_stream& z = c.stream;
	for (int chunk = 0; chunk < job->chunk_count; chunk++) {
		int64 start = chunk_start(*job, chunk), end = chunk_end(*job, chunk);
		fill_filtered(job, &c, start, end, c.input.data());
		z.next_in = c.input.data();
		z.avail_in = (uInt)(end - start);
		int flush = chunk + 1 == job->chunk_count ? Z_FINISH : Z_NO_FLUSH;
		int result;
		do {
			z.next_out = out.data();
			z.avail_out = (uInt)kGatheredBytes;
			result = deflate(&z, flush);
			if (result == Z_STREAM_ERROR)
				return fail(reason, B_ERROR, "zlib failed");
			if (!idat->add(out.data(), kGatheredBytes - z.avail_out))
				return B_IO_ERROR;
		} while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
	}
	return B_OK;
}

}  // namespace

int png_channels(png_colour colour)
{
	switch (colour) {
	case png_colour::grey:
	case png_colour::palette:
		return 1;
	case png_colour::grey_alpha:
		return 2;
	case png_colour::rgb:
		return 3;
	case png_colour::rgba:
		return 4;
	}
	return 0;
}

size_t png_row_bytes(const png_header& header)
{
	image_geometry geometry;
	std::string reason;
	return check_header(header, &geometry, &reason) == B_OK ? geometry.row_bytes : 0;
}

status_t write_png(BPositionIO* out, const png_header& header, const png_row_source& rows,
	const png_write_options& options, std::string* reason)
{
	png_job job;
	job.header = &header;
	job.rows = &rows;
	status_t status = check_header(header, &job.geometry, reason);
	if (status != B_OK)
		return status;
	if (options.level < 0 || options.level > 9 || !rows) {
		*reason = !rows ? "no row source" : "the zlib level must be 0 to 9";
		return B_BAD_VALUE;
	}
	job.level = options.level;
	int strategy = options.strategy == -1 ? kDefaultStrategy : options.strategy;
	if (strategy < kPngStrategyChoose || strategy > Z_FIXED) {
		*reason = "no such zlib strategy";
		return B_BAD_VALUE;
	}
	// Level 0 stores the rows, whatever the strategy.
	job.choose_strategy = strategy == kPngStrategyChoose && job.level > 0;
	job.strategy = strategy == kPngStrategyChoose ? Z_DEFAULT_STRATEGY : strategy;
	job.filters = options.filters >= 0 ? options.filters : kDefaultFilters;
	if (job.filters > kPngFiltersEntropy) {
		*reason = "no such filter choice";
		return B_BAD_VALUE;
	}
	job.chunk_bytes = options.chunk_bytes > 0 ? options.chunk_bytes : kDefaultChunkBytes;
	int64 chunks = (job.geometry.total + (int64)job.chunk_bytes - 1) / (int64)job.chunk_bytes;
	if (chunks > INT_MAX || job.chunk_bytes > UINT_MAX - kWindowBytes) {
		*reason = "image too large";
		return B_BAD_VALUE;
	}
	job.chunk_count = (int)chunks;
	if (!job.zero_row.allocate((int64)job.geometry.row_bytes, true))
		return fail(reason, B_NO_MEMORY, "not enough memory to compress the PNG");

	png_output output(out, reason);
	idat_writer idat(&output);
	if (!idat.start())
		return fail(reason, B_NO_MEMORY, "not enough memory to compress the PNG");
	std::vector<uint8> head = head_bytes(header);
	status = options.single_stream
		? write_single_stream(&job, head, &idat, &output, reason)
		: write_chunked(&job, options.most_helpers, head, &idat, &output, reason);
	if (status != B_OK)
		return output.status() != B_OK ? output.status() : status;
	static const uint8 kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
	if (!idat.flush() || !output.write(kEnd, sizeof kEnd))
		return output.status();
	return B_OK;
}
