#include "codecs/jpeg/jpeg_bands.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <jerror.h>
// For the entropy coder's three calls, which the statistics pass goes
// through: libjpeg-turbo installs this header for such uses.
#include <jpegint.h>

#include <image_block.h>

#include "codecs/codec.h"
#include "codecs/rows_ahead.h"
#include "helper_threads.h"

// libjpeg's own Huffman table builder (jchuff.c), exported by every
// libjpeg-turbo: the tables of the counts of all bands are made as libjpeg
// makes them from one image's.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

// A band of fewer pixels than this costs more in thread start and
// headers than its share of the work saves.
constexpr uint32 kBandPixels = 1u << 18;
std::atomic<uint32> gBandPixels{kBandPixels};
std::atomic<uint32> gBandDecodes{0};

// DRI holds 16 bits.
constexpr uint32 kMostRestartMcus = 65535;

constexpr uint8 kMarker = 0xff;
constexpr uint8 kSof0 = 0xc0, kSof1 = 0xc1, kSos = 0xda, kEoi = 0xd9;
constexpr uint8 kRst0 = 0xd0, kRst7 = 0xd7;

uint32 ceil_div(uint32 a, uint32 b)
{
	return a / b + (a % b != 0);
}

}  // namespace

JpegBandPlan plan_jpeg_bands(uint32 width, uint32 height, uint32 mcu_size, int threads)
{
	JpegBandPlan plan;
	plan.band_rows = height;
	uint32 mcu_cols = ceil_div(width, mcu_size), mcu_rows = ceil_div(height, mcu_size);
	uint64_t worth = (uint64_t)width * height / gBandPixels.load(std::memory_order_relaxed);
	uint32 bands = (uint32)std::min<uint64_t>({(uint64_t)std::max(threads, 1), worth, mcu_rows});
	if (bands < 2 || mcu_cols > kMostRestartMcus)
		return plan;
	// Each band whole restart intervals, each interval whole MCU rows that
	// DRI can count.
	uint32 band_mcu_rows = ceil_div(mcu_rows, bands);
	uint32 interval_rows = std::min(band_mcu_rows, kMostRestartMcus / mcu_cols);
	band_mcu_rows = ceil_div(band_mcu_rows, interval_rows) * interval_rows;
	plan.band_count = ceil_div(mcu_rows, band_mcu_rows);
	if (plan.band_count < 2)
		return JpegBandPlan{height, 1, 0, 1};
	plan.band_rows = band_mcu_rows * mcu_size;
	plan.restart_interval = interval_rows * mcu_cols;
	plan.intervals_per_band = band_mcu_rows / interval_rows;
	return plan;
}

void set_jpeg_band_pixels_for_testing(uint32 pixels)
{
	gBandPixels.store(pixels != 0 ? pixels : kBandPixels, std::memory_order_relaxed);
}

// #pragma mark - Counting the symbols

namespace {

// What a band's compressor carries while it counts, in libjpeg's own pool
// (freed with the compressor, so nothing of it needs a destructor).
struct SymbolCounter {
	JpegSymbolCounts* counts;
	int last_dc[MAX_COMPS_IN_SCAN];
	unsigned int restarts_to_go;
};

int bit_length(int value)
{
	unsigned int magnitude = (unsigned int)(value < 0 ? -value : value);
	return magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
}

// For each row of a block (8 coefficients in natural order) and each set
// of its coefficients that are not 0 (a byte, bit c for column c): the
// same coefficients as bits of their places in zigzag order, the order
// they are coded in. A block's nonzero coefficients in coding order are
// then eight lookups.
struct ZigzagBits {
	uint64_t bits[DCTSIZE][256];
};

const ZigzagBits& zigzag_bits()
{
	static const ZigzagBits table = [] {
		ZigzagBits made = {};
		uint64_t place[DCTSIZE2];  // natural index -> its zigzag bit
		for (int k = 0; k < DCTSIZE2; k++)
			place[jpeg_natural_order[k]] = (uint64_t)1 << k;
		for (int row = 0; row < DCTSIZE; row++) {
			for (int set = 0; set < 256; set++) {
				for (int column = 0; column < DCTSIZE; column++) {
					if (set & (1 << column))
						made.bits[row][set] |= place[row * DCTSIZE + column];
				}
			}
		}
		return made;
	}();
	return table;
}

// A bit for each coefficient of the block that is not 0, in natural order.
uint64_t nonzero_natural(const JCOEF* block)
{
#if defined(__SSE2__)
	static_assert(sizeof(JCOEF) == 2, "coefficients are 16 bits");
	const __m128i zero = _mm_setzero_si128();
	uint64_t zeros = 0;
	for (int quarter = 0; quarter < 4; quarter++) {
		const __m128i* at = reinterpret_cast<const __m128i*>(block + 16 * quarter);
		__m128i first = _mm_cmpeq_epi16(_mm_loadu_si128(at), zero);
		__m128i second = _mm_cmpeq_epi16(_mm_loadu_si128(at + 1), zero);
		zeros |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_packs_epi16(first, second))
			<< (16 * quarter);
	}
	return ~zeros;
#else
	uint64_t nonzero = 0;
	for (int k = 0; k < DCTSIZE2; k++)
		nonzero |= (uint64_t)(block[k] != 0) << k;
	return nonzero;
#endif
}

// The symbols one block codes, as libjpeg's statistics pass counts them:
// the DC difference's size, then each run of zeros and the size of the
// coefficient that ends it (ZRL for sixteen zeros, EOB for the rest). The
// runs are the gaps between the nonzero coefficients' zigzag places.
void count_block(const JCOEF* block, int last_dc, const ZigzagBits& zigzag, long* dc,
	long* ac)
{
	dc[bit_length(block[0] - last_dc)]++;
	uint64_t natural = nonzero_natural(block);
	uint64_t coded = 0;
	for (int row = 0; row < DCTSIZE; row++)
		coded |= zigzag.bits[row][(natural >> (DCTSIZE * row)) & 0xff];
	coded &= ~(uint64_t)1;  // the DC coefficient, counted above
	int last = 0;  // zigzag place of the last nonzero coefficient
	for (; coded != 0; coded &= coded - 1) {
		int k = __builtin_ctzll(coded);
		int run = k - last - 1;
		for (; run > 15; run -= 16)
			ac[0xf0]++;
		ac[(run << 4) + bit_length(block[jpeg_natural_order[k]])]++;
		last = k;
	}
	if (last < DCTSIZE2 - 1)
		ac[0]++;
}

// In place of the coder's encode_mcu: a restart resets the DC predictions
// as the coder would.
boolean count_mcu(j_compress_ptr cinfo, JBLOCKROW* mcu)
{
	SymbolCounter* counter = static_cast<SymbolCounter*>(cinfo->client_data);
	if (cinfo->restart_interval != 0) {
		if (counter->restarts_to_go == 0) {
			std::fill(counter->last_dc, counter->last_dc + MAX_COMPS_IN_SCAN, 0);
			counter->restarts_to_go = cinfo->restart_interval;
		}
		counter->restarts_to_go--;
	}
	const ZigzagBits& zigzag = zigzag_bits();
	for (int block = 0; block < cinfo->blocks_in_MCU; block++) {
		int ci = cinfo->MCU_membership[block];
		const jpeg_component_info* component = cinfo->cur_comp_info[ci];
		const JCOEF* coefficients = mcu[block][0];
		count_block(coefficients, counter->last_dc[ci], zigzag,
			counter->counts->dc[component->dc_tbl_no], counter->counts->ac[component->ac_tbl_no]);
		counter->last_dc[ci] = coefficients[0];
	}
	return TRUE;
}

// Nothing was coded, so nothing is to be flushed.
void finish_counting(j_compress_ptr)
{
}

void make_table(j_compress_ptr cinfo, JHUFF_TBL** table, const long* counts)
{
	if (*table == nullptr)
		*table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
	long freq[257];
	std::memcpy(freq, counts, sizeof freq);  // the builder uses them up
	jpeg_gen_optimal_table(cinfo, *table, freq);
}

}  // namespace

void JpegSymbolCounts::add(const JpegSymbolCounts& other)
{
	for (int table = 0; table < NUM_HUFF_TBLS; table++) {
		for (int symbol = 0; symbol < 257; symbol++) {
			dc[table][symbol] += other.dc[table][symbol];
			ac[table][symbol] += other.ac[table][symbol];
		}
	}
}

void count_jpeg_symbols(j_compress_ptr cinfo, JpegSymbolCounts* counts)
{
	void* room = (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
		sizeof(SymbolCounter));
	cinfo->client_data = new (room) SymbolCounter{counts, {}, cinfo->restart_interval};
	cinfo->entropy->encode_mcu = count_mcu;
	cinfo->entropy->finish_pass = finish_counting;
}

void use_jpeg_tables_for(j_compress_ptr cinfo, const JpegSymbolCounts& counts)
{
	bool done_dc[NUM_HUFF_TBLS] = {}, done_ac[NUM_HUFF_TBLS] = {};
	for (int ci = 0; ci < cinfo->num_components; ci++) {
		int dc = cinfo->comp_info[ci].dc_tbl_no, ac = cinfo->comp_info[ci].ac_tbl_no;
		if (!done_dc[dc])
			make_table(cinfo, &cinfo->dc_huff_tbl_ptrs[dc], counts.dc[dc]);
		if (!done_ac[ac])
			make_table(cinfo, &cinfo->ac_huff_tbl_ptrs[ac], counts.ac[ac]);
		done_dc[dc] = done_ac[ac] = true;
	}
}

// #pragma mark - Joining

namespace {

// Where a band's file keeps what the join takes: its frame header's
// height field, and its coded data between the scan header and EOI.
struct BandParts {
	size_t height_field = 0;
	size_t data_begin = 0;
	size_t data_end = 0;
};

uint32 load_be16(const uint8* p)
{
	return (uint32)p[0] << 8 | p[1];
}

bool find_parts(const uint8* file, size_t size, BandParts* parts)
{
	if (size < 4 || file[0] != kMarker || file[size - 2] != kMarker || file[size - 1] != kEoi)
		return false;
	for (size_t at = 2; at + 4 <= size;) {
		if (file[at] != kMarker)
			return false;
		uint8 marker = file[at + 1];
		size_t length = load_be16(file + at + 2);
		if ((marker == kSof0 || marker == kSof1) && length >= 8)
			parts->height_field = at + 5;
		if (marker == kSos) {
			parts->data_begin = at + 2 + length;
			parts->data_end = size - 2;
			return parts->height_field != 0 && parts->data_begin <= parts->data_end;
		}
		at += 2 + length;
	}
	return false;
}

// The coded data with its restart markers numbered from `first`: libjpeg
// numbers each band's from RST0. In coded data a 0xFF byte is followed by
// 0 (a stuffed byte) or by a marker, so every RSTn found is one.
status_t write_renumbered(BPositionIO* out, const uint8* data, size_t size, uint32 first,
	std::string* reason)
{
	size_t written = 0;
	uint32 number = first;
	for (size_t at = 0; at + 1 < size; at++) {
		if (data[at] != kMarker || data[at + 1] < kRst0 || data[at + 1] > kRst7)
			continue;
		uint8 marker[2] = {kMarker, (uint8)(kRst0 + (number++ & 7))};
		status_t status = write_bytes(out, data + written, at - written, reason);
		if (status == B_OK)
			status = write_bytes(out, marker, sizeof marker, reason);
		if (status != B_OK)
			return status;
		written = at + 2;
		at++;
	}
	return write_bytes(out, data + written, size - written, reason);
}

}  // namespace

status_t join_jpeg_bands(const std::vector<const BMallocIO*>& bands, const JpegBandPlan& plan,
	uint32 height, BPositionIO* out, std::string* reason)
{
	std::vector<BandParts> parts(bands.size());
	for (size_t band = 0; band < bands.size(); band++) {
		if (!find_parts(static_cast<const uint8*>(bands[band]->Buffer()),
				bands[band]->BufferLength(), &parts[band])) {
			*reason = "JPEG encoding failed: a band is not a whole JPEG";
			return B_ERROR;
		}
	}
	// Band 0's headers, with the whole image's height.
	const uint8* first = static_cast<const uint8*>(bands[0]->Buffer());
	std::vector<uint8> header(first, first + parts[0].data_begin);
	header[parts[0].height_field] = (uint8)(height >> 8);
	header[parts[0].height_field + 1] = (uint8)height;
	status_t status = write_bytes(out, header.data(), header.size(), reason);
	uint32 intervals = 0;  // restart intervals before the band
	for (size_t band = 0; band < bands.size() && status == B_OK; band++) {
		const uint8* file = static_cast<const uint8*>(bands[band]->Buffer());
		if (band > 0) {
			uint8 marker[2] = {kMarker, (uint8)(kRst0 + ((intervals - 1) & 7))};
			status = write_bytes(out, marker, sizeof marker, reason);
		}
		if (status == B_OK) {
			status = write_renumbered(out, file + parts[band].data_begin,
				parts[band].data_end - parts[band].data_begin, intervals, reason);
		}
		intervals += plan.intervals_per_band;
	}
	uint8 end[2] = {kMarker, kEoi};
	if (status == B_OK)
		status = write_bytes(out, end, sizeof end, reason);
	return status;
}

// #pragma mark - Decoding

namespace {

constexpr uint8 kSoi = 0xd8;

// Bands a thread, as for encoding.
constexpr uint32 kDecodeBandsPerThread = 2;

// A band's decoder fails on any error or warning: the one-pass decode
// then says what is wrong.
struct BandErrors {
	jpeg_error_mgr pub;  // first: libjpeg holds a pointer to it
	jmp_buf jump;
};

[[noreturn]] void band_error_exit(j_common_ptr cinfo)
{
	longjmp(reinterpret_cast<BandErrors*>(cinfo->err)->jump, 1);
}

void band_message(j_common_ptr cinfo, int level)
{
	if (level < 0)
		band_error_exit(cinfo);
}

void band_output(j_common_ptr)
{
}

using FileParts = JpegFileParts;

bool find_file_parts(const uint8* file, size_t size, FileParts* parts)
{
	if (size < 4 || file[0] != kMarker || file[1] != kSoi)
		return false;
	size_t at = 2;
	for (;;) {
		if (at + 4 > size || file[at] != kMarker)
			return false;
		uint8 marker = file[at + 1];
		size_t length = load_be16(file + at + 2);
		if ((marker == kSof0 || marker == kSof1) && length >= 8)
			parts->height_field = at + 5;
		at += 2 + length;
		if (marker == kSos)
			break;
	}
	if (parts->height_field == 0 || at > size)
		return false;
	parts->header_end = at;
	// In coded data a 0xFF byte is followed by 0 (a stuffed byte) or by a
	// marker: RSTn in turn, then EOI, and nothing else for one scan.
	for (; at + 1 < size; at++) {
		const uint8* found = static_cast<const uint8*>(std::memchr(file + at, kMarker,
			size - 1 - at));
		if (found == nullptr)
			return false;
		at = (size_t)(found - file);
		uint8 next = file[at + 1];
		if (next == 0)
			continue;
		if (next == kEoi) {
			parts->data_end = at;
			return true;
		}
		if (next < kRst0 || next > kRst7 || next - kRst0 != (int)(parts->restarts.size() & 7))
			return false;
		parts->restarts.push_back(at);
		at++;
	}
	return false;
}

bool decodes_as_one_pass(const jpeg_decompress_struct& header)
{
	if (header.restart_interval == 0 || header.progressive_mode || header.arith_code
		|| header.data_precision != 8 || header.scale_num != header.scale_denom)
		return false;
	for (int c = 0; c < header.num_components; c++) {
		if (header.comp_info[c].h_samp_factor != header.max_h_samp_factor
			|| header.comp_info[c].v_samp_factor != header.max_v_samp_factor)
			return false;
	}
	return true;
}

struct DecodeBands {
	const JpegBandSplit* split;
	uint8* rows;
	uint32 row_bytes;
	std::atomic<uint32> next{0};
	std::atomic<bool> failed{false};
};

void run_decode_bands(DecodeBands* shared)
{
	for (;;) {
		uint32 band = shared->next.fetch_add(1, std::memory_order_relaxed);
		if (band >= shared->split->bands() || shared->failed.load(std::memory_order_relaxed))
			return;
		uint8* rows = shared->rows + (size_t)shared->split->top(band) * shared->row_bytes;
		if (!shared->split->decode(band, rows, shared->row_bytes, nullptr))
			shared->failed.store(true, std::memory_order_relaxed);
	}
}

}  // namespace

bool jpeg_bands_worth_it(const jpeg_decompress_struct& header)
{
	return decodes_as_one_pass(header)
		&& (uint64_t)header.image_width * header.image_height
			>= 2 * (uint64_t)gBandPixels.load(std::memory_order_relaxed);
}

int jpeg_band_helpers_wanted(const jpeg_decompress_struct& header)
{
	uint64_t worth = (uint64_t)header.image_width * header.image_height
		/ gBandPixels.load(std::memory_order_relaxed);
	return (int)std::min<uint64_t>(worth, 64) - 1;
}

std::unique_ptr<JpegBandSplit> JpegBandSplit::make(BPositionIO* in, off_t start,
	const jpeg_decompress_struct& header, uint32 most_bands)
{
	std::unique_ptr<JpegBandSplit> split(new JpegBandSplit);
	off_t size = 0;
	if (in->GetSize(&size) != B_OK || size <= start)
		return nullptr;
	size_t length = (size_t)(size - start);
	if (!split->fFile.allocate((int64)length)
		|| in->ReadAt(start, split->fFile.data(), length) != (ssize_t)length)
		return nullptr;
	split->fSize = length;
	FileParts& parts = split->fParts;
	if (!find_file_parts(split->fFile.data(), length, &parts))
		return nullptr;
	uint32 mcu_width = DCTSIZE * header.max_h_samp_factor;
	uint32 mcu_height = DCTSIZE * header.max_v_samp_factor;
	uint32 mcu_cols = ceil_div(header.image_width, mcu_width);
	uint32 mcu_rows = ceil_div(header.image_height, mcu_height);
	if (header.restart_interval % mcu_cols != 0)
		return nullptr;
	uint32 interval_rows = header.restart_interval / mcu_cols;
	uint32 intervals = ceil_div(mcu_rows, interval_rows);
	if (parts.restarts.size() + 1 != intervals)
		return nullptr;
	uint32 count = std::min<uint32>(intervals, std::max<uint32>(most_bands, 1));
	split->fIntervalsPerBand = ceil_div(intervals, count);
	split->fBands = ceil_div(intervals, split->fIntervalsPerBand);
	split->fIntervals = intervals;
	split->fBandRows = split->fIntervalsPerBand * interval_rows * mcu_height;
	split->fHeight = header.image_height;
	split->fWidth = header.output_width;
	split->fSpace = header.out_color_space;
	return split;
}

uint32 JpegBandSplit::top(uint32 band) const
{
	return (uint32)std::min<uint64_t>((uint64_t)band * fBandRows, fHeight);
}

// The band's own file: the headers with its height, then its intervals'
// data with their markers numbered from RST0, then EOI. Where the markers
// are is known, so only they are looked at.
void JpegBandSplit::make_file(uint32 band, std::vector<uint8>* file) const
{
	const uint8* whole = fFile.data();
	uint32 first = band * fIntervalsPerBand;
	uint32 last = std::min(fIntervals, first + fIntervalsPerBand);
	size_t begin = first == 0 ? fParts.header_end : fParts.restarts[first - 1] + 2;
	size_t end = last == fIntervals ? fParts.data_end : fParts.restarts[last - 1];
	uint32 height = top(band + 1) - top(band);
	file->reserve(fParts.header_end + (end - begin) + 2);
	file->assign(whole, whole + fParts.header_end);
	(*file)[fParts.height_field] = (uint8)(height >> 8);
	(*file)[fParts.height_field + 1] = (uint8)height;
	size_t data = file->size();
	file->insert(file->end(), whole + begin, whole + end);
	for (uint32 marker = first; marker + 1 < last; marker++)
		(*file)[data + (fParts.restarts[marker] - begin) + 1]
			= (uint8)(kRst0 + ((marker - first) & 7));
	file->push_back(kMarker);
	file->push_back(kEoi);
}

bool JpegBandSplit::decode(uint32 band, uint8* rows, uint32 row_bytes,
	PartProgress* progress) const
{
	std::vector<uint8> file;
	try {
		make_file(band, &file);
	} catch (const std::bad_alloc&) {
		return false;
	}
	uint32 height = top(band + 1) - top(band);
	jpeg_decompress_struct cinfo;
	BandErrors errors;
	cinfo.err = jpeg_std_error(&errors.pub);
	errors.pub.error_exit = band_error_exit;
	errors.pub.emit_message = band_message;
	errors.pub.output_message = band_output;
	if (setjmp(errors.jump)) {
		jpeg_destroy_decompress(&cinfo);
		return false;
	}
	jpeg_create_decompress(&cinfo);
	jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
	jpeg_read_header(&cinfo, TRUE);
	cinfo.out_color_space = fSpace;
	jpeg_start_decompress(&cinfo);
	bool fits = cinfo.output_width == fWidth && cinfo.output_height == height;
	JSAMPROW pointers[16];
	while (fits && cinfo.output_scanline < cinfo.output_height) {
		if (progress != nullptr && progress->stopped()) {
			fits = false;
			break;
		}
		JDIMENSION first = cinfo.output_scanline;
		JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - first);
		for (JDIMENSION i = 0; i < count; i++)
			pointers[i] = rows + (size_t)(first + i) * row_bytes;
		jpeg_read_scanlines(&cinfo, pointers, count);
		if (progress != nullptr)
			progress->rows_done(cinfo.output_scanline);
	}
	if (fits)
		jpeg_finish_decompress(&cinfo);
	jpeg_destroy_decompress(&cinfo);
	return fits;
}

bool decode_jpeg_in_bands(BPositionIO* in, off_t start, const jpeg_decompress_struct& header,
	uint8* rows, uint32 row_bytes)
{
	if (!jpeg_bands_worth_it(header))
		return false;
	int helpers = take_helpers(jpeg_band_helpers_wanted(header));
	if (helpers == 0)
		return false;
	bool done = false;
	try {
		std::unique_ptr<JpegBandSplit> split = JpegBandSplit::make(in, start, header,
			(uint32)(helpers + 1) * kDecodeBandsPerThread);
		if (split) {
			DecodeBands shared;
			shared.split = split.get();
			shared.rows = rows;
			shared.row_bytes = row_bytes;
			run_with_helpers(run_decode_bands, &shared, helpers);
			done = !shared.failed.load();
		}
	} catch (const std::bad_alloc&) {
		done = false;
	}
	give_helpers(helpers);
	if (done)
		gBandDecodes.fetch_add(1, std::memory_order_relaxed);
	return done;
}

uint32 jpeg_band_decodes_for_testing()
{
	return gBandDecodes.load(std::memory_order_relaxed);
}
