// JPEG through libjpeg-turbo. libjpeg reads the stream through a source
// manager of ours (sequential Read calls) and writes it through a
// destination manager (one Write a buffer), and reports through an error
// manager that jumps back into the call with a status and libjpeg's own
// words, instead of printing and exiting.
//
// Every call that can reach libjpeg's error exit runs inside one function
// that set the jump point and holds nothing with a destructor: all buffers
// belong to a job made by its caller, which cleans up after a jump.
#include "codecs/jpeg/jpeg.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs/jpeg/jpeg_bands.h"
#include "codecs/orientation.h"
#include "codecs/rows.h"
#include "codecs/rows_ahead.h"
#include "helper_threads.h"

namespace {

constexpr size_t kStreamBuffer = 64 * 1024;
// For a quality outside 1 to 100: the command line's default.
constexpr int kDefaultQuality = EncodeOptions().quality;
// From this quality up colour is kept at full resolution: subsampled
// chroma would cost more than the quality asked for saves.
constexpr int kFullChromaQuality = 90;
// No real file holds this much data in front of its frame header, nor more
// than this beside four bytes a sample of its pixels: past it a stream is
// endless junk, not an image.
constexpr int64 kDataSlack = 64 << 20;
constexpr int64 kDataPerSample = 4;
// The most scans a file may have. Each scan of a progressive file is a pass
// over the whole image's coefficients, so a small file that repeats one
// valid scan thousands of times costs seconds of work for nothing. The
// encoders write far fewer: libjpeg-turbo's standard progression is 10
// scans for colour and 6 for grey, and mozjpeg's scan optimiser picks among
// a few more. 100 is the limit djpeg's documentation gives for its
// -maxscans guard against such files, and leaves room for any script of
// scans an encoder might follow.
constexpr int kMostScans = 100;

// #pragma mark - Errors

struct ErrorManager {
	jpeg_error_mgr pub;  // first: libjpeg holds a pointer to it
	jmp_buf jump;
	status_t status;
	std::string* reason;
	bool decoding;
	bool* input_ended;  // the source ran out of data
	bool partial;          // damage is told in *warning, not an error
	std::string* warning;  // the first damage met, in libjpeg's words
};

// Jumps back to the running call with `status` and `reason`.
[[noreturn]] void fail(j_common_ptr cinfo, status_t status, const char* reason)
{
	ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
	err->status = status;
	err->reason->assign(reason);
	longjmp(err->jump, 1);
}

status_t status_for(int code, bool decoding)
{
	switch (code) {
		case JERR_OUT_OF_MEMORY:
		case JERR_NO_BACKING_STORE:
		case JERR_TFILE_CREATE:
		case JERR_TFILE_READ:
		case JERR_TFILE_SEEK:
		case JERR_TFILE_WRITE:
			return B_NO_MEMORY;
		case JERR_BAD_PRECISION:
		case JERR_SOF_UNSUPPORTED:
		case JERR_CONVERSION_NOTIMPL:
			return decoding ? B_NOT_SUPPORTED : B_ERROR;
		default:
			return decoding ? B_ILLEGAL_DATA : B_ERROR;
	}
}

// libjpeg's words for data that ran out, as its own sources warn.
const char* premature_end(j_common_ptr cinfo)
{
	return cinfo->err->jpeg_message_table[JWRN_JPEG_EOF];
}

[[noreturn]] void exit_with_message(j_common_ptr cinfo)
{
	ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
	char text[JMSG_LENGTH_MAX];
	(*cinfo->err->format_message)(cinfo, text);
	status_t status = status_for(cinfo->err->msg_code, err->decoding);
	char reason[JMSG_LENGTH_MAX + 64];
	if (status == B_NO_MEMORY)
		std::snprintf(reason, sizeof reason, "image too large for memory (%s)", text);
	else if (!err->decoding)
		std::snprintf(reason, sizeof reason, "JPEG encoding failed: %s", text);
	else if (status == B_NOT_SUPPORTED)
		std::snprintf(reason, sizeof reason, "JPEG images of this kind are not supported: %s",
			text);
	else if (err->input_ended != nullptr && *err->input_ended)
		std::snprintf(reason, sizeof reason, "damaged JPEG image: %s", premature_end(cinfo));
	else
		std::snprintf(reason, sizeof reason, "damaged JPEG image: %s", text);
	fail(cinfo, status, reason);
}

// Damage that a decode under DecodeOptions::partial goes on past: the
// first is kept, in libjpeg's words (a marker hit because the file ran out
// is the file's end).
void note_damage(j_common_ptr cinfo)
{
	ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
	cinfo->err->num_warnings++;
	if (!err->warning->empty())
		return;
	char text[JMSG_LENGTH_MAX];
	(*cinfo->err->format_message)(cinfo, text);
	bool ended = err->input_ended != nullptr && *err->input_ended;
	*err->warning = std::string("damaged JPEG image: ") + (ended ? premature_end(cinfo) : text);
}

// Warnings that mean pixels are missing or wrong end the call as errors,
// or are noted under DecodeOptions::partial; the others (extra bytes
// between markers, an unknown JFIF revision) are what real files carry,
// and decoding goes on as djpeg's does.
void emit_message(j_common_ptr cinfo, int level)
{
	if (level >= 0)
		return;
	ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
	switch (cinfo->err->msg_code) {
		case JWRN_HIT_MARKER:
		case JWRN_HUFF_BAD_CODE:
		case JWRN_ARITH_BAD_CODE:
		case JWRN_JPEG_EOF:
		case JWRN_MUST_RESYNC:
		case JWRN_NOT_SEQUENTIAL:
		case JWRN_BOGUS_PROGRESSION:
			if (!err->partial)
				exit_with_message(cinfo);
			note_damage(cinfo);
			break;
		default:
			cinfo->err->num_warnings++;
	}
}

void output_message(j_common_ptr)
{
}

void init_errors(ErrorManager* err, std::string* reason, bool decoding, bool* input_ended)
{
	jpeg_std_error(&err->pub);
	err->pub.error_exit = exit_with_message;
	err->pub.emit_message = emit_message;
	err->pub.output_message = output_message;
	err->status = B_OK;
	err->reason = reason;
	err->decoding = decoding;
	err->input_ended = input_ended;
	err->partial = false;
	err->warning = nullptr;
}

// Called before each step of reading the input: refuses a file with more
// scans than kMostScans before it costs a pass over the image for each.
void watch_scans(j_common_ptr cinfo)
{
	j_decompress_ptr dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
	if (dinfo->input_scan_number > kMostScans) {
		char reason[128];
		std::snprintf(reason, sizeof reason, "damaged JPEG image: more than %d scans, more "
			"than any encoder writes", kMostScans);
		fail(cinfo, B_ILLEGAL_DATA, reason);
	}
}

// #pragma mark - Reading

struct StreamSource {
	jpeg_source_mgr pub;  // first: libjpeg holds a pointer to it
	BPositionIO* in;
	JOCTET* buffer;
	int64 consumed;
	int64 limit;
	bool ended;  // the stream ran out; a made-up end marker stands in
	JDIMENSION ended_in_row;  // the iMCU row being read when it did
};

const JOCTET kEndMarker[2] = {0xff, JPEG_EOI};

void init_source(j_decompress_ptr)
{
}

boolean fill_input_buffer(j_decompress_ptr cinfo)
{
	StreamSource* src = reinterpret_cast<StreamSource*>(cinfo->src);
	ssize_t n = src->ended ? 0 : src->in->Read(src->buffer, kStreamBuffer);
	if (n < 0)
		fail(reinterpret_cast<j_common_ptr>(cinfo), B_IO_ERROR, "read error");
	if (n == 0) {
		// As libjpeg's own sources do: an end marker, so that a file cut
		// after its last scan still decodes; a cut inside the data shows
		// as a warning that ends the call.
		src->ended = true;
		src->ended_in_row = cinfo->input_iMCU_row;
		src->pub.next_input_byte = kEndMarker;
		src->pub.bytes_in_buffer = sizeof kEndMarker;
		return TRUE;
	}
	src->consumed += n;
	if (src->consumed > src->limit)
		fail(reinterpret_cast<j_common_ptr>(cinfo), B_ILLEGAL_DATA,
			"damaged JPEG image: more data than an image of its size can hold");
	src->pub.next_input_byte = src->buffer;
	src->pub.bytes_in_buffer = (size_t)n;
	return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count)
{
	StreamSource* src = reinterpret_cast<StreamSource*>(cinfo->src);
	while (count > 0 && !src->ended) {
		if ((size_t)count <= src->pub.bytes_in_buffer) {
			src->pub.next_input_byte += count;
			src->pub.bytes_in_buffer -= (size_t)count;
			return;
		}
		count -= (long)src->pub.bytes_in_buffer;
		fill_input_buffer(cinfo);
	}
}

void term_source(j_decompress_ptr)
{
}

void init_stream_source(StreamSource* src, BPositionIO* in, JOCTET* buffer)
{
	src->pub.init_source = init_source;
	src->pub.fill_input_buffer = fill_input_buffer;
	src->pub.skip_input_data = skip_input_data;
	src->pub.resync_to_restart = jpeg_resync_to_restart;
	src->pub.term_source = term_source;
	src->pub.next_input_byte = nullptr;
	src->pub.bytes_in_buffer = 0;
	src->in = in;
	src->buffer = buffer;
	src->consumed = 0;
	src->limit = kDataSlack;
	src->ended = false;
	src->ended_in_row = 0;
}

// #pragma mark - EXIF orientation

// The APP1 marker "Exif\0\0" holds a TIFF structure: "II" (little-endian)
// or "MM", the number 42, the offset of the first directory; a directory
// is a 2-byte count of 12-byte entries (tag, type, count, value). The
// orientation is tag 0x112, one SHORT (type 3), 1 to 8.
int exif_orientation(jpeg_saved_marker_ptr markers)
{
	for (jpeg_saved_marker_ptr m = markers; m != nullptr; m = m->next) {
		if (m->marker != JPEG_APP0 + 1 || m->data_length < 14
			|| std::memcmp(m->data, "Exif\0\0", 6) != 0)
			continue;
		const uint8* tiff = m->data + 6;
		size_t size = m->data_length - 6;
		bool little = tiff[0] == 'I' && tiff[1] == 'I';
		if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
			return 1;
		auto u16 = [&](size_t at) -> uint32 {
			return little ? (uint32)tiff[at] | (uint32)tiff[at + 1] << 8
				: (uint32)tiff[at] << 8 | tiff[at + 1];
		};
		auto u32 = [&](size_t at) -> uint32 {
			return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
		};
		if (u16(2) != 42)
			return 1;
		size_t directory = u32(4);
		if (directory > size - 2)
			return 1;
		uint32 entries = u16(directory);
		for (uint32 i = 0; i < entries; i++) {
			size_t entry = directory + 2 + 12 * (size_t)i;
			if (entry + 12 > size)
				return 1;
			if (u16(entry) != 0x112)
				continue;
			uint32 value = u16(entry + 8);
			return u16(entry + 2) == 3 && value >= 1 && value <= 8 ? (int)value : 1;
		}
		return 1;
	}
	return 1;
}

// #pragma mark - CMYK

// libjpeg gives CMYK samples as stored. Adobe's files store them inverted
// (255 is no ink), others as ink; red is (1 - C)(1 - K), and so on.
void bgrx_from_inverted_cmyk(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++, src += 4, dst += 4) {
		uint32 k = src[3];
		uint8 r = (uint8)((src[0] * k + 127) / 255);
		uint8 g = (uint8)((src[1] * k + 127) / 255);
		uint8 b = (uint8)((src[2] * k + 127) / 255);
		dst[0] = b;
		dst[1] = g;
		dst[2] = r;
		dst[3] = 255;
	}
}

void bgrx_from_cmyk(const uint8* src, uint8* dst, uint32 count)
{
	for (uint32 x = 0; x < count; x++, src += 4, dst += 4) {
		uint32 k = 255u - src[3];
		uint8 r = (uint8)(((255u - src[0]) * k + 127) / 255);
		uint8 g = (uint8)(((255u - src[1]) * k + 127) / 255);
		uint8 b = (uint8)(((255u - src[2]) * k + 127) / 255);
		dst[0] = b;
		dst[1] = g;
		dst[2] = r;
		dst[3] = 255;
	}
}

// #pragma mark - Decoding

struct DecodeJob {
	jpeg_decompress_struct cinfo;
	ErrorManager err;
	StreamSource source;
	std::unique_ptr<JOCTET[]> buffer;
	std::vector<uint8> scratch;  // one decoded row, when it is not the bitmap's
	jpeg_progress_mgr progress;
	const DecodeOptions* options = nullptr;
	Bitmap* out = nullptr;
	off_t start = -1;  // where the file starts in its stream, -1 for a stream that cannot tell
	bool created = false;
	bool orient = true;  // the EXIF orientation applied
	bool bands = true;   // bands on helpers may be tried
	// Where a file that decodes in bands is cut into them for a stream,
	// with the helpers taken for it, instead of being decoded here.
	std::unique_ptr<JpegBandSplit>* split = nullptr;
	int* split_helpers = nullptr;
	BitmapSize* split_size = nullptr;  // and the bitmap's sizes, which is not allocated
	color_space* split_space = nullptr;
};

// What a header says the decoding makes of it.
struct Layout {
	color_space space;
	J_COLOR_SPACE out_space;
	uint32 decoded_bytes;  // a decoded pixel's bytes
	RowKernel convert;     // decoded pixels to the bitmap's, or NULL
};

bool layout_for(const jpeg_decompress_struct& cinfo, Layout* layout)
{
	switch (cinfo.jpeg_color_space) {
		case JCS_GRAYSCALE:
			*layout = {B_GRAY8, JCS_GRAYSCALE, 1, nullptr};
			return true;
		case JCS_YCbCr:
		case JCS_RGB:
			*layout = {B_RGB32, JCS_EXT_BGRA, 4, nullptr};
			return true;
		case JCS_CMYK:
		case JCS_YCCK:
			*layout = {B_RGB32, JCS_CMYK, 4,
				cinfo.saw_Adobe_marker ? bgrx_from_inverted_cmyk : bgrx_from_cmyk};
			return true;
		default:
			return false;
	}
}

// The whole-image coefficient buffers libjpeg keeps for a file of several
// scans, which it allocates when decompression starts.
int64 coefficient_bytes(const jpeg_decompress_struct& cinfo)
{
	if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo)))
		return 0;
	int64 total = 0;
	for (int c = 0; c < cinfo.num_components; c++) {
		const jpeg_component_info& comp = cinfo.comp_info[c];
		int64 across = ((int64)comp.width_in_blocks + comp.h_samp_factor - 1)
			/ comp.h_samp_factor * comp.h_samp_factor;
		int64 down = ((int64)comp.height_in_blocks + comp.v_samp_factor - 1)
			/ comp.v_samp_factor * comp.v_samp_factor;
		total += across * down * (int64)sizeof(JBLOCK);
	}
	return total;
}

void read_header(DecodeJob& job)
{
	jpeg_create_decompress(&job.cinfo);
	job.created = true;
	job.cinfo.src = &job.source.pub;
	jpeg_save_markers(&job.cinfo, JPEG_APP0 + 1, 0xffff);
	jpeg_read_header(&job.cinfo, TRUE);
}

// Rows straight into the bitmap, as libjpeg gives them.
void read_upright_rows(DecodeJob& job, uint8* rows, uint32 row_bytes)
{
	jpeg_decompress_struct& cinfo = job.cinfo;
	JSAMPROW pointers[16];
	while (cinfo.output_scanline < cinfo.output_height) {
		JDIMENSION first = cinfo.output_scanline;
		JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - first);
		for (JDIMENSION i = 0; i < count; i++)
			pointers[i] = rows + (size_t)(first + i) * row_bytes;
		jpeg_read_scanlines(&cinfo, pointers, count);
	}
}

// A row at a time through the scratch row: converted, then put where the
// orientation says.
void read_placed_rows(DecodeJob& job, const Layout& layout, int orientation, uint8* rows,
	uint32 row_bytes)
{
	jpeg_decompress_struct& cinfo = job.cinfo;
	uint32 pixel_bytes = bitmap_pixel_bytes(layout.space);
	Placement at = placement_for(orientation, cinfo.output_width, cinfo.output_height,
		row_bytes, pixel_bytes);
	PixelPlacer place = pixel_placer(pixel_bytes);
	uint8* scratch = job.scratch.data();
	while (cinfo.output_scanline < cinfo.output_height) {
		int64 y = cinfo.output_scanline;
		JSAMPROW pointer = scratch;
		jpeg_read_scanlines(&cinfo, &pointer, 1);
		if (layout.convert != nullptr)
			layout.convert(scratch, scratch, cinfo.output_width);
		place(scratch, rows + at.origin + y * at.step_y, at.step_x, cinfo.output_width);
	}
}

// Data ran out before the image was all there: refused, or noted under
// DecodeOptions::partial (libjpeg fills the rest).
status_t input_ended(DecodeJob& job, std::string* reason)
{
	j_common_ptr cinfo = reinterpret_cast<j_common_ptr>(&job.cinfo);
	if (!job.err.partial) {
		*reason = std::string("damaged JPEG image: ") + premature_end(cinfo);
		return B_ILLEGAL_DATA;
	}
	if (job.err.warning->empty())
		*job.err.warning = std::string("damaged JPEG image: ") + premature_end(cinfo);
	return B_OK;
}

// Bands a thread for a stream: more than for a decode alone, so that the
// reader waits less for the first and the last.
constexpr uint32 kStreamBandsPerThread = 4;

// Cuts the file into bands for a stream, with the helpers to decode them,
// when it is of a kind that decodes in bands and nothing in its headers
// was damaged. Nothing here reaches libjpeg's error exit.
bool split_for_stream(DecodeJob& job)
{
	if (!jpeg_bands_worth_it(job.cinfo) || (job.err.warning != nullptr
			&& !job.err.warning->empty()))
		return false;
	int helpers = take_helpers(jpeg_band_helpers_wanted(job.cinfo));
	if (helpers == 0)
		return false;
	try {
		*job.split = JpegBandSplit::make(job.source.in, job.start, job.cinfo,
			(uint32)(helpers + 1) * kStreamBandsPerThread);
	} catch (const std::bad_alloc&) {
		job.split->reset();
	}
	if (!*job.split || (*job.split)->bands() < 2) {
		job.split->reset();
		give_helpers(helpers);
		return false;
	}
	*job.split_helpers = helpers;
	return true;
}

// Everything that can jump; see the top of the file.
status_t run_decode(DecodeJob& job, std::string* reason)
{
	if (setjmp(job.err.jump))
		return job.err.status;
	read_header(job);
	jpeg_decompress_struct& cinfo = job.cinfo;
	Layout layout;
	if (!layout_for(cinfo, &layout)) {
		*reason = "JPEG images of " + std::to_string(cinfo.num_components)
			+ " components in an unknown colour space are not supported";
		return B_NOT_SUPPORTED;
	}
	cinfo.out_color_space = layout.out_space;
	jpeg_calc_output_dimensions(&cinfo);
	int orientation = job.orient ? exif_orientation(cinfo.marker_list) : 1;
	uint32 width = cinfo.output_width, height = cinfo.output_height;
	if (swaps_sides(orientation))
		std::swap(width, height);

	int64 work = 0;
	if (!checked_add(coefficient_bytes(cinfo),
			conversion_bytes(*job.options, width, height, layout.space), &work))
		work = INT64_MAX / 2;
	bool placed = orientation != 1 || layout.convert != nullptr;
	// A file in restart intervals of whole MCU rows may decode in bands on
	// helpers instead: ahead of a stream, with only a few bands held at once
	// (see split_for_stream), or into the bitmap (see decode_jpeg_in_bands).
	bool bands = !placed && job.start >= 0 && job.bands;
	if (bands && job.split != nullptr) {
		BitmapSize size;
		status_t status = size_bitmap(width, height, layout.space, &size, reason, work);
		if (status != B_OK)
			return status;
		if (split_for_stream(job)) {
			*job.split_size = size;
			*job.split_space = layout.space;
			return B_OK;
		}
	}
	uint8* rows = nullptr;
	uint32 row_bytes = 0;
	status_t status = allocate_bitmap(width, height, layout.space, job.out, &rows, &row_bytes,
		reason, work);
	if (status != B_OK)
		return status;
	// libjpeg's own blocks stay within what the bitmap leaves of the
	// ceiling; the stream within what an image of this size can hold.
	cinfo.mem->max_memory_to_use = (long)std::max<int64>(memory_ceiling()
		- (int64)job.out->size, 1 << 20);
	int64 samples = (int64)cinfo.image_width * cinfo.image_height * cinfo.num_components;
	job.source.limit = kDataSlack + kDataPerSample * samples;

	if (placed) {
		try {
			job.scratch.resize((size_t)cinfo.output_width * layout.decoded_bytes);
		} catch (const std::bad_alloc&) {
			*reason = kTooLargeForMemory;
			return B_NO_MEMORY;
		}
	}
	job.progress = {};
	job.progress.progress_monitor = watch_scans;
	cinfo.progress = &job.progress;
	if (bands && job.split == nullptr
		&& decode_jpeg_in_bands(job.source.in, job.start, cinfo, rows, row_bytes))
		return B_OK;
	jpeg_start_decompress(&cinfo);
	// A file of several scans is read whole by now: one that ran out gives
	// grey for the scans it lacks, so it is as damaged as a cut baseline file.
	bool multiple = jpeg_has_multiple_scans(&cinfo);
	if (job.source.ended && multiple && (status = input_ended(job, reason)) != B_OK)
		return status;
	if (placed)
		read_placed_rows(job, layout, orientation, rows, row_bytes);
	else
		read_upright_rows(job, rows, row_bytes);
	// The end marker is not waited for: the pixels are all there, and a
	// stream may go on with anything after them. But data that ran out
	// before the last row of blocks was begun is missing rows, though the
	// made-up end marker hides it from the arithmetic decoder (the Huffman
	// decoder warns of it itself). An arithmetic decoder reads ahead past
	// the last bytes it needs, so for one a file without its end marker
	// cannot be told from one cut in its last blocks, and is refused too.
	if (job.source.ended && !multiple
		&& (cinfo.arith_code || job.source.ended_in_row + 1 < cinfo.total_iMCU_rows)
		&& (status = input_ended(job, reason)) != B_OK)
		return status;
	return B_OK;
}

bool start_job(DecodeJob& job, BPositionIO* in, std::string* reason)
{
	job.buffer.reset(new (std::nothrow) JOCTET[kStreamBuffer]);
	if (!job.buffer) {
		*reason = kTooLargeForMemory;
		return false;
	}
	init_errors(&job.err, reason, true, &job.source.ended);
	job.cinfo.err = &job.err.pub;
	init_stream_source(&job.source, in, job.buffer.get());
	return true;
}

void end_job(DecodeJob& job)
{
	if (job.created)
		jpeg_destroy_decompress(&job.cinfo);
}

// What a file cut into bands for a stream is made into.
struct SplitFile {
	std::unique_ptr<JpegBandSplit> split;
	int helpers = 0;
	BitmapSize size;
	color_space space = B_NO_COLOR_SPACE;
	uint32 width = 0, height = 0;
};

// The one decode of every kind, into `out`; with `split`, a file that
// decodes in bands is only cut into them, and no bitmap is allocated (see
// DecodeJob::split).
status_t decode_into(BPositionIO* in, const DecodeOptions& options, Bitmap* out,
	std::string* reason, bool bands, SplitFile* split = nullptr)
{
	DecodeJob job;
	job.start = in->Position();
	if (!start_job(job, in, reason))
		return B_NO_MEMORY;
	job.out = out;
	job.orient = options.orient;
	job.bands = bands;
	if (split != nullptr) {
		job.split = &split->split;
		job.split_helpers = &split->helpers;
		job.split_size = &split->size;
		job.split_space = &split->space;
	}
	std::string damage;
	job.options = &options;
	job.err.partial = options.partial;
	job.err.warning = &damage;
	status_t status = run_decode(job, reason);
	if (status == B_OK && split != nullptr && split->split) {
		split->width = job.cinfo.output_width;
		split->height = job.cinfo.output_height;
	}
	end_job(job);
	if (status != B_OK)
		out->block.release();
	else if (!damage.empty())
		out->warning = damage + "; the missing part is filled";
	return status;
}

status_t jpeg_decode(BPositionIO* in, const DecodeOptions& options, Bitmap* out,
	std::string* reason)
{
	return decode_into(in, options, out, reason, true);
}

// A file cut into bands, decoded on helpers as a stream reads it; a band
// that fails leaves the image to the one pass, from the file's start.
class JpegParts : public PartSource {
public:
	JpegParts(BPositionIO* in, off_t start, const DecodeOptions& options,
		std::unique_ptr<JpegBandSplit> split)
		: fIn(in), fStart(start), fOptions(options), fSplit(std::move(split))
	{
	}

	uint32 parts() const override { return fSplit->bands(); }
	uint32 first_row(uint32 part) const override { return fSplit->top(part); }

	std::unique_ptr<PartDecoder> decoder() override
	{
		return std::unique_ptr<PartDecoder>(new (std::nothrow) Decoder(*fSplit));
	}

	status_t decode_whole(Bitmap* out, std::string* reason) override
	{
		if (fIn->Seek(fStart, SEEK_SET) != fStart) {
			*reason = "read error";
			return B_IO_ERROR;
		}
		return decode_into(fIn, fOptions, out, reason, false);
	}

private:
	class Decoder : public PartDecoder {
	public:
		explicit Decoder(const JpegBandSplit& split) : fSplit(split) {}
		bool decode(uint32 part, uint8* rows, uint32 row_bytes, PartProgress& progress) override
		{
			return fSplit.decode(part, rows, row_bytes, &progress);
		}

	private:
		const JpegBandSplit& fSplit;
	};

	BPositionIO* fIn;
	off_t fStart;
	DecodeOptions fOptions;
	std::unique_ptr<JpegBandSplit> fSplit;
};

// A file that decodes in bands goes out as a stream while helpers decode
// them; any other is decoded whole first, as jpeg_decode does.
status_t jpeg_open_decoded(BPositionIO* in, const DecodeOptions& options,
	std::unique_ptr<DecodedStream>* out, std::string* reason)
{
	off_t start = in->Position();
	Bitmap bitmap;
	SplitFile split;
	status_t status = decode_into(in, options, &bitmap, reason, true, &split);
	if (status != B_OK)
		return status;
	if (!split.split) {
		*out = whole_bitmap_stream(std::move(bitmap));
		return B_OK;
	}
	AheadImage image;
	image.width = split.width;
	image.height = split.height;
	image.space = split.space;
	image.row_bytes = split.size.row_bytes;
	std::unique_ptr<PartSource> parts(new (std::nothrow) JpegParts(in, start, options,
		std::move(split.split)));
	if (parts)
		*out = rows_ahead_stream(image, std::move(parts), split.helpers);
	else
		give_helpers(split.helpers);
	if (!*out) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	return B_OK;
}

// #pragma mark - Identify

const char* colour_layout(const jpeg_decompress_struct& cinfo)
{
	switch (cinfo.jpeg_color_space) {
		case JCS_GRAYSCALE: return "grey";
		case JCS_YCbCr: return "YCbCr";
		case JCS_RGB: return "RGB";
		case JCS_CMYK: return cinfo.saw_Adobe_marker ? "CMYK, inverted" : "CMYK";
		case JCS_YCCK: return "YCCK, inverted";
		default: return "unknown";
	}
}

// "4:2:0" and so on, from the first component's sampling against the others'.
std::string chroma_sampling(const jpeg_decompress_struct& cinfo)
{
	if (cinfo.num_components != 3 || cinfo.comp_info[1].h_samp_factor != 1
		|| cinfo.comp_info[1].v_samp_factor != 1 || cinfo.comp_info[2].h_samp_factor != 1
		|| cinfo.comp_info[2].v_samp_factor != 1)
		return std::string();
	int h = cinfo.comp_info[0].h_samp_factor, v = cinfo.comp_info[0].v_samp_factor;
	if (h == 1 && v == 1)
		return ", 4:4:4";
	if (h == 2 && v == 1)
		return ", 4:2:2";
	if (h == 2 && v == 2)
		return ", 4:2:0";
	if (h == 1 && v == 2)
		return ", 4:4:0";
	return ", sampled " + std::to_string(h) + "x" + std::to_string(v);
}

status_t run_identify(DecodeJob& job, ImageFacts* facts)
{
	if (setjmp(job.err.jump))
		return job.err.status;
	read_header(job);
	const jpeg_decompress_struct& cinfo = job.cinfo;
	int orientation = exif_orientation(cinfo.marker_list);
	facts->format = "JPEG";
	facts->width = swaps_sides(orientation) ? cinfo.image_height : cinfo.image_width;
	facts->height = swaps_sides(orientation) ? cinfo.image_width : cinfo.image_height;
	facts->depth = cinfo.data_precision * cinfo.num_components;
	facts->layout = colour_layout(cinfo);
	facts->encoding = cinfo.progressive_mode ? "progressive" : "baseline";
	if (cinfo.arith_code)
		facts->encoding += ", arithmetic";
	facts->encoding += chroma_sampling(cinfo);
	if (orientation != 1)
		facts->encoding += ", EXIF orientation " + std::to_string(orientation);
	facts->map_entries = 0;
	facts->alpha = false;
	return B_OK;
}

status_t jpeg_identify(BPositionIO* in, ImageFacts* facts, std::string* reason)
{
	DecodeJob job;
	if (!start_job(job, in, reason))
		return B_NO_MEMORY;
	status_t status = run_identify(job, facts);
	end_job(job);
	return status;
}

// #pragma mark - Writing

struct StreamDestination {
	jpeg_destination_mgr pub;  // first: libjpeg holds a pointer to it
	BPositionIO* out;
	JOCTET* buffer;
	std::string* why;  // write_bytes's reason, which the job's own reason replaces
};

void init_destination(j_compress_ptr cinfo)
{
	StreamDestination* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
	dest->pub.next_output_byte = dest->buffer;
	dest->pub.free_in_buffer = kStreamBuffer;
}

void write_out(j_compress_ptr cinfo, size_t size)
{
	StreamDestination* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
	status_t status = write_bytes(dest->out, dest->buffer, size, dest->why);
	if (status != B_OK)
		fail(reinterpret_cast<j_common_ptr>(cinfo), status, "write error");
}

boolean empty_output_buffer(j_compress_ptr cinfo)
{
	write_out(cinfo, kStreamBuffer);
	init_destination(cinfo);
	return TRUE;
}

void term_destination(j_compress_ptr cinfo)
{
	size_t used = kStreamBuffer - cinfo->dest->free_in_buffer;
	if (used > 0)
		write_out(cinfo, used);
}

// What every band of one encode is compressed with.
struct EncodeSettings {
	bool grey;
	int quality;
	uint32 mcu_size;  // pixels across and down
};

EncodeSettings settings_for(const BitmapView& image, const EncodeOptions& options)
{
	EncodeSettings settings;
	settings.grey = image.space == B_GRAY8 || !scan_pixel_needs(image).colour;
	settings.quality = options.quality >= 1 && options.quality <= 100 ? options.quality
		: kDefaultQuality;
	bool subsampled = !settings.grey && settings.quality < kFullChromaQuality;
	settings.mcu_size = subsampled ? 2 * DCTSIZE : DCTSIZE;
	return settings;
}

// Rows [first_row, first_row + rows) of the image, as a JPEG of their own.
struct EncodeJob {
	jpeg_compress_struct cinfo;
	ErrorManager err;
	StreamDestination dest;
	std::unique_ptr<JOCTET[]> buffer;
	std::vector<uint8> grey_row;  // a grey row packed from a 32-bit one
	std::string why;
	bool created = false;
	uint32 first_row = 0;
	uint32 rows = 0;
	uint32 restart_interval = 0;             // MCUs, 0 for none
	JpegSymbolCounts* count_into = nullptr;  // count the symbols, code nothing
	const JpegSymbolCounts* tables_of = nullptr;  // code with these tables
};

status_t run_encode(EncodeJob& job, const BitmapView& image, const EncodeSettings& settings)
{
	if (setjmp(job.err.jump))
		return job.err.status;
	jpeg_compress_struct& cinfo = job.cinfo;
	jpeg_create_compress(&cinfo);
	job.created = true;
	cinfo.dest = &job.dest.pub;
	cinfo.image_width = image.width;
	cinfo.image_height = job.rows;
	bool bgr = image.space == B_RGB24;
	cinfo.input_components = settings.grey ? 1 : bgr ? 3 : 4;
	cinfo.in_color_space = settings.grey ? JCS_GRAYSCALE : bgr ? JCS_EXT_BGR : JCS_EXT_BGRX;
	jpeg_set_defaults(&cinfo);
	jpeg_set_quality(&cinfo, settings.quality, TRUE);
	cinfo.restart_interval = job.restart_interval;
	if (settings.mcu_size == DCTSIZE)
		cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
	// One pass alone optimises its own tables; a band's are the image's.
	cinfo.optimize_coding = job.count_into == nullptr && job.tables_of == nullptr;
	if (job.tables_of != nullptr)
		use_jpeg_tables_for(&cinfo, *job.tables_of);
	jpeg_start_compress(&cinfo, TRUE);
	if (job.count_into != nullptr)
		count_jpeg_symbols(&cinfo, job.count_into);
	bool pack = settings.grey && image.space != B_GRAY8;
	RowKernel grey_row = bgr ? grey_from_bgr : grey_from_bgra;
	for (uint32 y = job.first_row; cinfo.next_scanline < cinfo.image_height; y++) {
		const uint8* row = image.pixels + (size_t)y * image.row_bytes;
		if (pack) {
			grey_row(row, job.grey_row.data(), image.width);
			row = job.grey_row.data();
		}
		JSAMPROW pointer = const_cast<JSAMPROW>(row);
		jpeg_write_scanlines(&cinfo, &pointer, 1);
	}
	jpeg_finish_compress(&cinfo);
	return B_OK;
}

// Compresses the job's rows onto `out`.
status_t encode_rows(EncodeJob& job, const BitmapView& image, const EncodeSettings& settings,
	BPositionIO* out, std::string* reason)
{
	try {
		job.buffer.reset(new JOCTET[kStreamBuffer]);
		if (settings.grey && image.space != B_GRAY8)
			job.grey_row.resize(image.width);
	} catch (const std::bad_alloc&) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	init_errors(&job.err, reason, false, nullptr);
	job.cinfo.err = &job.err.pub;
	job.dest.pub.init_destination = init_destination;
	job.dest.pub.empty_output_buffer = empty_output_buffer;
	job.dest.pub.term_destination = term_destination;
	job.dest.out = out;
	job.dest.buffer = job.buffer.get();
	job.dest.why = &job.why;
	status_t status = run_encode(job, image, settings);
	if (job.created)
		jpeg_destroy_compress(&job.cinfo);
	return status;
}

// #pragma mark - Bands

struct Band {
	JpegSymbolCounts counts;
	BMallocIO data;  // the band's JPEG
	status_t status = B_OK;
	std::string reason;
};

// One pass over the bands, shared by the threads: each takes the next
// band not taken until none are left, or one has failed.
struct BandPass {
	const BitmapView* image;
	const EncodeSettings* settings;
	const JpegBandPlan* plan;
	Band* bands;
	const JpegSymbolCounts* tables;  // NULL for the counting pass
	std::atomic<uint32> next{0};
	std::atomic<bool> failed{false};
};

void run_band_pass(BandPass* pass)
{
	for (;;) {
		uint32 index = pass->next.fetch_add(1, std::memory_order_relaxed);
		if (index >= pass->plan->band_count || pass->failed.load(std::memory_order_relaxed))
			return;
		Band& band = pass->bands[index];
		EncodeJob job;
		job.first_row = index * pass->plan->band_rows;
		job.rows = std::min(pass->plan->band_rows, pass->image->height - job.first_row);
		job.restart_interval = pass->plan->restart_interval;
		BMallocIO nothing;  // what a counting pass writes: headers alone
		BPositionIO* out = &band.data;
		if (pass->tables == nullptr) {
			job.count_into = &band.counts;
			out = &nothing;
		} else {
			job.tables_of = pass->tables;
		}
		band.status = encode_rows(job, *pass->image, *pass->settings, out, &band.reason);
		if (band.status != B_OK)
			pass->failed.store(true, std::memory_order_relaxed);
	}
}

// The first band's failure, B_OK when none failed.
status_t band_failure(const Band* bands, uint32 count, std::string* reason)
{
	for (uint32 band = 0; band < count; band++) {
		if (bands[band].status != B_OK) {
			*reason = bands[band].reason;
			return bands[band].status;
		}
	}
	return B_OK;
}

status_t encode_in_bands(const BitmapView& image, const EncodeSettings& settings,
	const JpegBandPlan& plan, int helpers, BPositionIO* out, std::string* reason)
{
	std::unique_ptr<Band[]> bands(new (std::nothrow) Band[plan.band_count]);
	if (!bands) {
		*reason = kTooLargeForMemory;
		return B_NO_MEMORY;
	}
	BandPass counting;
	counting.image = &image;
	counting.settings = &settings;
	counting.plan = &plan;
	counting.bands = bands.get();
	counting.tables = nullptr;
	run_with_helpers(run_band_pass, &counting, helpers);
	status_t status = band_failure(bands.get(), plan.band_count, reason);
	if (status != B_OK)
		return status;
	JpegSymbolCounts total;
	for (uint32 band = 0; band < plan.band_count; band++)
		total.add(bands[band].counts);
	BandPass coding;
	coding.image = &image;
	coding.settings = &settings;
	coding.plan = &plan;
	coding.bands = bands.get();
	coding.tables = &total;
	run_with_helpers(run_band_pass, &coding, helpers);
	status = band_failure(bands.get(), plan.band_count, reason);
	if (status != B_OK)
		return status;
	std::vector<const BMallocIO*> files;
	for (uint32 band = 0; band < plan.band_count; band++)
		files.push_back(&bands[band].data);
	return join_jpeg_bands(files, plan, image.height, out, reason);
}

// Bands a thread: a few, so that a thread held up by the machine does not
// hold up the whole image.
constexpr int kBandsPerThread = 2;

status_t jpeg_encode(const BitmapView& image, const EncodeOptions& options, BPositionIO* out,
	std::string* reason)
{
	EncodeSettings settings = settings_for(image, options);
	JpegBandPlan most = plan_jpeg_bands(image.width, image.height, settings.mcu_size, INT_MAX);
	int helpers = most.band_count > 1
		? take_helpers((int)std::min<uint32>(most.band_count - 1, INT_MAX)) : 0;
	if (helpers > 0) {
		JpegBandPlan plan = plan_jpeg_bands(image.width, image.height, settings.mcu_size,
			(helpers + 1) * kBandsPerThread);
		status_t status = encode_in_bands(image, settings, plan, helpers, out, reason);
		give_helpers(helpers);
		return status;
	}
	EncodeJob job;
	job.rows = image.height;
	return encode_rows(job, image, settings, out, reason);
}

}  // namespace

const CodecCalls kJpegCalls = {
	kCodecCallsVersion, "jpeg", jpeg_decode, jpeg_identify, jpeg_encode, jpeg_open_decoded,
	nullptr,
};
