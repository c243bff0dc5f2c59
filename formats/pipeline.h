// The pixel pipeline: from the pixel block after an input header to the
// output block in one buffer.
#ifndef QUILLON_FORMATS_PIPELINE_H
#define QUILLON_FORMATS_PIPELINE_H

#include <DataIO.h>
#include <GraphicsDefs.h>
#include <SupportDefs.h>

#include "rle.h"

// Reads the pixel block at the stream's position (decoding it when in_rle),
// expands colour-map indices through `map` when has_map (indices of one
// bit when in_space is B_GRAY1, of 8 otherwise), converts to
// out_space, lays the rows out out_rowbytes apart with pad bytes 0, and
// byte-encodes the whole block when out_rle. `out` holds out_rowbytes x
// rows bytes, or three times that when out_rle (the encoder needs two).
//
// B_OK with *out_bytes the valid bytes in out; B_NO_MEMORY when a work
// block cannot be had or the call would pass the memory ceiling;
// B_IO_ERROR when the plain block is cut short; a negative status of the
// stream's Read as it came; B_BAD_VALUE for a width, row count or input
// row size below 1, an output row shorter than its pixels, has_map
// without a map, or (pixel_job) an index past map_entries. On failure *out_bytes is 0 and out is not written, but
// when input converted a strip at a time (colour-mapped or byte-encoded)
// fails part of the way for want of memory.
status_t copy_data(BPositionIO* in, unsigned char* out, int in_rowbytes, int out_rowbytes,
	int width, int rows, color_space in_space, color_space out_space, const color_map* map,
	bool has_map, bool in_rle, bool out_rle, int* out_bytes);

// The same work in two steps, for Translate, which must know every size
// before it allocates its output buffer.
struct pixel_job {
	int in_rowbytes;
	int out_rowbytes;
	int width;
	int rows;
	color_space in_space;
	color_space out_space;
	const color_map* map;
	bool has_map;
	bool in_rle;
	bool out_rle;
	// The caller discards the output buffer on failure, so a plain input
	// block that needs no conversion may be read straight into it.
	bool scratch_output;
	// 32-bit Sun Raster rows (ras_image): the layout to read them in
	// instead of in_space when every first byte of the block is 0.
	color_space padded_space = B_NO_COLOR_SPACE;
	// With has_map: the output is the indices themselves, one a byte (the
	// file's own map goes with them), not the colours they stand for.
	bool keep_indices = false;
	// With has_map and 8-bit indices: the entries the map defines. An
	// index at or past it fails the job with B_BAD_VALUE before any output
	// is produced; with 256 every index is good.
	int map_entries = 256;
};

// Every block of one job, in bytes, fixed before anything is allocated.
struct job_plan {
	int64 in_block;     // input row size x rows
	int64 out_block;    // output row size x rows: what plain output produces
	int64 out_buffer;   // the caller's buffer: out_block, three times it encoded
	int64 own_input;    // the input block; one strip of decoded rows for
	                    // encoded input that is converted; 0 when the input
	                    // is read or decoded straight into the output buffer
	encoded_input encoded;  // byte-encoded input only
	// What the call may hold at once, its output buffer included: what the
	// ceiling is checked against and what Translate reserves. Encoded input
	// counts at its decoded size however it is held on the way.
	int64 total;
};

// Checks the job and sizes its blocks. For byte-encoded input it notes
// where the encoded data starts and how long it is, no longer than the
// block can use, which leaves the stream at its end. B_BAD_VALUE as
// copy_data; B_ERROR when the output buffer cannot be represented (its
// sizes must fit an int, as the byte counts do) or alone passes the memory
// ceiling; B_NO_MEMORY when a work block cannot be represented or all
// blocks together pass the ceiling.
status_t plan_job(BPositionIO* in, const pixel_job& job, job_plan* plan);

// Does the planned job into `out`, a buffer of plan.out_buffer bytes. A
// large plain input block converted into a scratch buffer is read a strip
// at a time while helper threads convert it, when helpers are free; the
// bytes produced and the status are those of the one-pass way.
status_t run_job(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	unsigned char* out, int* out_bytes);

// #pragma mark - Streaming

// Where a streamed job's output goes: its head (the output's header, and
// its colour map) first, then the data a strip at a time as the input is
// read.
struct stream_output {
	BPositionIO* out;
	// Writes the head for `data_bytes` bytes of data.
	status_t (*write_head)(const void* context, BPositionIO* out, int64 data_bytes);
	const void* context;
	// Encoded output: where in the head its size lies, a big-endian uint32;
	// -1 when the head has none.
	int length_at;
};

// Whether stream_job takes the job: every job but those whose input must
// be seen whole before any output is right (indices checked against a
// short map, 32-bit encoded rows whose layout their bytes settle).
bool job_streams(const pixel_job& job);

// The most that stream_job holds at once: a few strips, and an encoded
// output's tokens, all of them unless `output_placed` (the output stream
// can say where it stands, so they go out as they are made).
int64 stream_memory(const pixel_job& job, const job_plan& plan, bool output_placed);

// Does the planned job straight to the output stream: the head, then each
// strip of rows as it is read and converted, large images' strips
// converted on helper threads (set_overlap_for_testing sets both when and
// the rows of a strip). The bytes written are those of the head and of the
// one-pass output block. Encoded output, whose size is in its head, is
// written as it is made behind a head of size 0, and the size filled in
// with one WriteAt once the rest is out, when the output stream can say
// where it stands and the image is more than a strip; else it is gathered
// and written whole at the end. The status is that of the one pass. A
// failure leaves the output as it found it, as the one pass does, when the
// output can be cut back (output_can_take_back): what was written of the
// head and the strips before it is taken back. Encoded input is fetched in
// chunks with ReadAt; a chunk that comes short or fails ends the data,
// whose rest is 0.
status_t stream_job(BPositionIO* in, const pixel_job& job, const job_plan& plan,
	const stream_output& output);

// Whether a failed stream_job can leave `out` as it found it: an output
// that stands at its end and whose size can be set there. Translate
// streams only to such an output, so that a failure writes nothing.
bool output_can_take_back(BPositionIO* out);

// Whether some pixel of the job's input block, starting at `start`, is not
// opaque: its alpha, as
// a conversion of the rows from in_space to B_RGBA32 gives it, is below
// 255 somewhere (a 32-bit Sun Raster block whose every first byte is 0
// reads as padded_space, and so is opaque). The rows are looked at ahead, a
// strip at a time, stopping at the first such pixel: plain rows with
// ReadAt, encoded ones decoded from all the encoded data (filled up with 0,
// as the pipeline fills them, when the data ends early), and the stream is
// left where it was. Rows that cannot be read whole prove nothing: false,
// and the reads of the job itself report the fault. B_NO_MEMORY when the
// work blocks cannot be had.
status_t input_is_transparent(BPositionIO* in, off_t start, const pixel_job& job,
	bool* transparent);

// For tests: read while converting from `min_bytes` of input or output
// block on, `strip_rows` rows a strip (0 restores either default).
void set_overlap_for_testing(int64 min_bytes, int strip_rows);

#endif
