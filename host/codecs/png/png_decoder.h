// What the PNG decoder's two halves share: libspng's side (png.cpp), which
// reads the headers and the kinds libspng expands itself, and the
// decoder's own way through the image data of the usual kinds
// (png_own_rows.cpp). Private to the PNG module.
#ifndef QUILLON_HOST_CODECS_PNG_PNG_DECODER_H
#define QUILLON_HOST_CODECS_PNG_PNG_DECODER_H

#include <cstring>
#include <memory>
#include <string>

#include <spng.h>
#include <zlib.h>

#include <DataIO.h>
#include <GraphicsDefs.h>

#include <image_block.h>

#include "codecs/buffered_io.h"
#include "codecs/codec.h"
#include "codecs/png/png_inflate_pieces.h"

namespace png_decoding {

struct SpngDeleter {
	void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
typedef std::unique_ptr<spng_ctx, SpngDeleter> SpngContext;

// libspng's allocator, over image blocks (see png.cpp); zlib's on the own
// path takes the same.
void* spng_malloc(size_t size);
void spng_free(void* ptr);

// libspng reads the file through this, from the stream's position on: a
// sparse file of gigabytes behind a valid header is never read whole, and a
// pipe feeds it as well as a file.
struct PngSource {
	explicit PngSource(BPositionIO* in) : stream(in), reader(in) {}
	BPositionIO* stream;  // for its size only: every read goes through `reader`
	BufferedReader reader;
	status_t status = B_OK;  // the stream's error, if one ended the reading
	// The last read that libspng asked for, when it was one chunk's length
	// and type: where the reading can be taken over from it.
	uint8 last_header[8] = {};
	bool last_was_header = false;
};

// `length` bytes from the source: 0, or libspng's error for a failed read
// (the stream's status kept) or for the end of the file.
int read_source(PngSource* source, void* data, size_t length);

// The reason for an error of libspng, in the words of its own table; the
// end of the file and failed reads in ours.
status_t spng_failure(int error, const PngSource& source, std::string* reason);

// A decoded row of libspng's format into a bitmap row; chosen once per
// image.
typedef void (*RowFiller)(const uint8* src, uint8* dst, uint32 width);

// The translator bitmap layout a PNG decodes to, libspng's format for its
// rows, and how one of those rows becomes a bitmap row.
struct DecodeLayout {
	color_space space;
	int fmt;
	RowFiller fill;
	bool in_place;  // libspng's row fits the bitmap row and is turned there
};

// One pass of libspng over a PNG read from a stream's position on: the
// headers up to the image data, read and checked, then the rows in order.
class PngDecoder {
public:
	explicit PngDecoder(BPositionIO* in) : fSource(in) {}

	// Reads the header chunks and checks the image's size against the
	// memory budget and what the add-on can carry, as allocate_bitmap does,
	// before anything past IHDR is read; a transparency chunk found after
	// may still ask for alpha.
	status_t start(std::string* reason);

	const spng_ihdr& ihdr() const { return fIhdr; }
	color_space space() const { return fLayout.space; }
	// A palette image's own map, for a B_CMAP8 space(); NULL otherwise.
	const ColorMap* color_map() const { return fMap.entries > 0 ? &fMap : nullptr; }
	const BitmapSize& size() const { return fSize; }
	bool interlaced() const { return fIhdr.interlace_method != 0; }
	uint32 next() const { return fNext; }
	// Whether the rows come from the image data inflated whole (for tests).
	bool inflated_whole() const { return fWhole; }

	// The rows of an image that is not interlaced, in order, each into a
	// bitmap row of size().row_bytes with its pad bytes 0.
	status_t next_row(uint8* row, std::string* reason);

	// Back to the first row without reading the file again, when the
	// inflated rows read so far are all still held (a reader that looked
	// at the first rows and begins again); false when not.
	bool rewind();

	// An interlaced image arrives pass by pass, so it is decoded whole into
	// a block of its own and then laid out.
	status_t decode_interlaced(uint8* rows, std::string* reason);

	~PngDecoder();

private:
	status_t start_rows(std::string* reason);
	// A row in libspng's layout into a bitmap row, its pad bytes 0.
	void lay_out(const uint8* src, uint8* row) const
	{
		fLayout.fill(src, row, fIhdr.width);
		std::memset(row + fSize.packed, 0, fSize.row_bytes - fSize.packed);
	}
	// Whether every index of a B_CMAP8 row names an entry of the palette,
	// once those past it are the black entry's.
	bool indices_in_map(uint8* row) const;
	status_t read_palette(std::string* reason);
	static status_t bad_index(std::string* reason)
	{
		*reason = "damaged PNG image: a pixel names an entry past the end of the palette";
		return B_ILLEGAL_DATA;
	}
	status_t failure(int error, std::string* reason)
	{
		return spng_failure(error, fSource, reason);
	}

	// The decoder's own way through the image data (see take_over).
	bool may_take_over() const;
	status_t take_over(std::string* reason);
	status_t next_own_row(uint8* row, std::string* reason);
	status_t inflate_row(std::string* reason);
	status_t inflate_row_zlib(std::string* reason);
	status_t replay_with_zlib(std::string* reason);
	status_t fetch_data(std::string* reason);
	status_t next_chunk(std::string* reason);
	status_t begin_idat(const uint8* length, std::string* reason);
	// The whole image data at once (png_whole_data.cpp).
	void gather_and_inflate();
	bool gather(size_t most, int* ended);

	PngSource fSource;
	SpngContext fCtx;
	spng_ihdr fIhdr = {};
	DecodeLayout fLayout = {};
	ColorMap fMap;          // B_CMAP8: the PLTE chunk's entries
	int fBlack = -1;        // the first black entry of fMap
	BitmapSize fSize;
	size_t fImageSize = 0;  // libspng's rows in fLayout.fmt
	size_t fRowSize = 0;    // one of those rows (the own path keeps a filter byte before it)
	ImageBlock fSpare;      // a row of libspng's when it does not fit the bitmap's
	bool fRowsStarted = false;
	uint32 fNext = 0;

	bool fOwn = false;
	z_stream fStream = {};
	bool fStreamOpen = false;
	uint32 fPixelBytes = 0;
	uint32 fChunkLeft = 0;   // bytes of the current IDAT chunk not read yet
	uint32 fChunkCrc = 0;    // of its type and the bytes read so far
	ImageBlock fWork;        // the data read, then two rows (see take_over)
	uint8* fData = nullptr;
	uint8* fAbove = nullptr;  // each row: its filter byte, then its bytes
	uint8* fRow = nullptr;

	// The whole-data path: every IDAT gathered, inflated in one call into
	// the filtered rows, which are then unfiltered and laid out a row at a
	// time; or, where that cannot be, the data gathered so far fed to zlib
	// first, and the way it ended told when zlib asks for more.
	bool fWhole = false;
	ImageBlock fInflated;     // the filtered rows, filter byte first
	size_t fInflatedAt = 0;   // of the next row
	ImageBlock fGathered;     // the compressed data read
	size_t fGatheredSize = 0;
	bool fGatheredFed = true;
	int fEnded = 0;           // libspng's error for what ended the gathering, 0: none
	// Or the gathered data inflated in pieces on helpers, the rows read as
	// they are proved; when a piece cannot be, zlib inflates the data again
	// from its start, past the rows already read, and on as above.
	std::unique_ptr<PieceInflater> fPieces;
};

}  // namespace png_decoding

#endif
