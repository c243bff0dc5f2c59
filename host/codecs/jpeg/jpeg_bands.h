// A large JPEG compressed in bands of whole MCU rows on helper threads,
// and joined into one ordinary baseline JPEG.
//
// Each band is compressed by libjpeg as a JPEG of its own, with the same
// quantisation tables and a restart interval (DRI) that ends every band on
// a restart marker. A restart resets what the entropy coder carries from
// one MCU to the next (the DC predictions, the bit buffer), so the coded
// data of band k is exactly what a one-pass encode with that restart
// interval writes for those rows. Joining takes band 0's headers with the
// whole image's height, then each band's coded data with a restart marker
// between bands and every marker numbered on (RST0 to RST7 in turn).
//
// Optimised Huffman tables must be the same in every band, so each band is
// compressed twice: once to count the symbols it codes (libjpeg's own
// transform and quantisation, with the coder counting in place of
// coding), and, once every band is counted, again to code them with the
// tables made from the counts of all bands: the ones a one-pass optimised
// encode of the whole image makes. The file is therefore byte for byte
// the one-pass encode's with the same restart interval, and no band keeps
// its coefficients between the passes, as libjpeg's own optimisation
// keeps the whole image's.
#ifndef QUILLON_HOST_CODECS_JPEG_JPEG_BANDS_H
#define QUILLON_HOST_CODECS_JPEG_JPEG_BANDS_H

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include <DataIO.h>
#include <SupportDefs.h>

#include <image_block.h>

// Runs work(shared) on the caller's thread and on `helpers` threads more,
// and waits for them all; a helper that cannot be started leaves its share
// of the work to the others.
template <typename Shared>
void run_with_helpers(void (*work)(Shared*), Shared* shared, int helpers)
{
	std::vector<std::thread> threads;
	try {
		threads.reserve(helpers);
		for (int i = 0; i < helpers; i++)
			threads.emplace_back(work, shared);
	} catch (const std::exception&) {
	}
	work(shared);
	for (std::thread& thread : threads)
		thread.join();
}

// How an image is cut. band_count 1: one pass, no restart markers.
struct JpegBandPlan {
	uint32 band_rows = 0;         // pixel rows a band, whole MCU rows; the last may be fewer
	uint32 band_count = 1;
	uint32 restart_interval = 0;  // MCUs; every band is whole intervals
	uint32 intervals_per_band = 1;
};

// The bands for an image of `width` x `height` whose MCUs are `mcu_size`
// pixels square, for at most `threads` threads at once.
JpegBandPlan plan_jpeg_bands(uint32 width, uint32 height, uint32 mcu_size, int threads);

// A band is worth a thread from this many pixels on; smaller images are
// compressed in one pass. For tests: 0 restores the default.
void set_jpeg_band_pixels_for_testing(uint32 pixels);

// The symbols an image's bands code, a table of each kind.
struct JpegSymbolCounts {
	long dc[NUM_HUFF_TBLS][257] = {};
	long ac[NUM_HUFF_TBLS][257] = {};

	void add(const JpegSymbolCounts& other);
};

// Right after jpeg_start_compress (optimize_coding off): the compressor
// counts its symbols into *counts instead of coding them.
void count_jpeg_symbols(j_compress_ptr cinfo, JpegSymbolCounts* counts);

// After jpeg_set_defaults and before jpeg_start_compress: the compressor
// codes with the tables that are optimal for `counts`.
void use_jpeg_tables_for(j_compress_ptr cinfo, const JpegSymbolCounts& counts);

// The bands' JPEGs, in order, as one JPEG of `height` rows onto `out`.
// B_OK, or B_ERROR for bands that are not what libjpeg writes, or a failed
// write's status, with the reason in words.
status_t join_jpeg_bands(const std::vector<const BMallocIO*>& bands, const JpegBandPlan& plan,
	uint32 height, BPositionIO* out, std::string* reason);

// #pragma mark - Decoding

// Where a file's parts are: its headers up to the end of the scan header,
// its frame's height field, each restart marker, and EOI.
struct JpegFileParts {
	size_t header_end = 0;
	size_t height_field = 0;
	std::vector<size_t> restarts;
	size_t data_end = 0;
};

class PartProgress;

// Whether a JPEG whose header `header` is (its output dimensions worked
// out) is of a kind whose bands decode to exactly what one pass makes of
// them: restart intervals, baseline or extended Huffman, no chroma
// subsampling (no upsampling looks across a band's edge), no scaling; and
// large enough to be worth threads.
bool jpeg_bands_worth_it(const jpeg_decompress_struct& header);

// The helpers such an image is worth.
int jpeg_band_helpers_wanted(const jpeg_decompress_struct& header);

// Such a file read whole (with ReadAt from `start`, so the caller's
// position is left alone) and cut at its restart markers into at most
// `most_bands` bands of whole restart intervals, each of which decodes as
// a JPEG of its own. Read only once made: any thread may decode any band.
class JpegBandSplit {
public:
	// NULL when the file is not as its header says (a marker out of
	// place, intervals that are not whole MCU rows), or cannot be read.
	static std::unique_ptr<JpegBandSplit> make(BPositionIO* in, off_t start,
		const jpeg_decompress_struct& header, uint32 most_bands);

	uint32 bands() const { return fBands; }
	// The first pixel row of a band; of band bands(), the image's height.
	uint32 top(uint32 band) const;
	// Decodes a band into its rows (`rows` its first, the others row_bytes
	// apart), in the header's output space, telling `progress` (or no one)
	// of the rows done. False for any error or warning, or when progress
	// says to stop.
	bool decode(uint32 band, uint8* rows, uint32 row_bytes, PartProgress* progress) const;

private:
	void make_file(uint32 band, std::vector<uint8>* file) const;

	ImageBlock fFile;
	size_t fSize = 0;
	JpegFileParts fParts;
	uint32 fIntervals = 0;
	uint32 fIntervalsPerBand = 1;
	uint32 fBands = 0;
	uint32 fBandRows = 0;
	uint32 fHeight = 0;
	uint32 fWidth = 0;
	J_COLOR_SPACE fSpace = JCS_UNKNOWN;
};

// Decodes a JPEG whose restart intervals are whole MCU rows in bands of
// them on helper threads, straight into `rows` (the bitmap's, `row_bytes`
// apart), when it is a kind whose bands decode to exactly what one pass
// makes of them: baseline or extended Huffman, no chroma subsampling (no
// upsampling looks across a band's edge), `out_space` with no conversion
// after. `header` is the caller's decompressor, its header read and its
// output dimensions worked out; the file is read again with ReadAt from
// `start`, so the caller's position is left alone. False when the file is
// of another kind, too small to be worth it, no helper is free, or
// anything in it is not as its header says (a band that fails to decode,
// a marker out of place): the caller then decodes it in one pass, which
// says what is wrong with it.
bool decode_jpeg_in_bands(BPositionIO* in, off_t start, const jpeg_decompress_struct& header,
	uint8* rows, uint32 row_bytes);

// For tests: how many decodes have been done in bands so far.
uint32 jpeg_band_decodes_for_testing();

#endif
