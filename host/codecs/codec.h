// The image formats the host reads and writes itself, on either side of the
// add-on. The add-on knows Sun Raster images and translator bitmaps only, so
// every other format is decoded by the host into a translator bitmap stream
// for the add-on to read (whole in memory first, or row by row as it is
// read; see DecodedStream), and encoded from the bitmap the add-on gives
// back.
//
// Each format lives in a folder of its own under codecs/ (png/, jpeg/,
// tiff/, pnm/) and is one row of the table in codec_table.cpp: the
// conversion code names no format, and adding one is adding its folder and
// a row. A format that needs a library keeps its row apart (NAME_row.cpp)
// from its code, which is a module loaded on demand (codec_module.h). A
// codec knows nothing of the command line, the add-on or the program's
// files: it reads and writes BPositionIO streams and bitmaps.
#ifndef QUILLON_HOST_CODECS_CODEC_H
#define QUILLON_HOST_CODECS_CODEC_H

#include <cstddef>
#include <memory>
#include <string>

#include <DataIO.h>
#include <GraphicsDefs.h>
#include <SupportDefs.h>

#include <image_block.h>

// What a codec says of an image it has no memory for. The conversion knows
// these words and puts in what the image needs of what limit.
inline constexpr char kTooLargeForMemory[] = "image too large for memory";

// The translator bitmap header, every field big-endian:
//   0 magic 'bits' | 4 left | 8 top | 12 right | 16 bottom (floats)
//  20 rowBytes | 24 colors | 28 dataSize
constexpr size_t kBitsHeaderSize = 32;

// The largest pixel block the add-on takes in a bitmap stream: its sizes
// are ints. A decoder refuses a larger image before it decodes anything.
constexpr int64 kMaxBitmapBlock = 0x7fffffff;

// The image's own colour map, beside a B_CMAP8 bitmap a decoder made of a
// palette image. A bitmap stream has no room for a map (in it B_CMAP8 means
// the system palette's indices), so the map goes with the stream instead:
// its indices are entries of this map, every one of them below `entries`.
struct ColorMap {
	int entries = 0;       // 1 to 256; 0 for none
	uint8 rgb[3 * 256] = {};  // red, green, blue of entry 0, then 1, ...
};

// A translator bitmap stream in memory: header, then rows. Its block counts
// against the process's memory budget like every image block.
struct Bitmap {
	ImageBlock block;
	size_t size = 0;  // header and rows: the stream's length
	ColorMap map;     // a B_CMAP8 bitmap's own map
	// What the decoder has to say of an image it made whole only because
	// DecodeOptions::partial asked it to (the data that was missing and how
	// it was filled), or of what it left out (the other pages of a file);
	// empty for an image decoded as it was, whole.
	std::string warning;
};

// A bitmap's header read back, over rows held elsewhere.
struct BitmapView {
	uint32 width = 0;
	uint32 height = 0;
	uint32 row_bytes = 0;
	color_space space = B_NO_COLOR_SPACE;
	const uint8* pixels = nullptr;  // row 0; row y at pixels + y * row_bytes
	const ColorMap* map = nullptr;  // B_CMAP8: the indices' own map
};

// What --identify prints of a file.
struct ImageFacts {
	std::string format;    // "PNG", "PPM", "JPEG", "TIFF", ...
	uint32 width = 0;
	uint32 height = 0;
	int depth = 0;         // bits per pixel as stored
	std::string layout;    // "grey", "RGB", "RGBA", "palette", "black and white", ...
	std::string encoding;  // "deflate", "raw", "plain text", "baseline", "LZW", ...
	int map_entries = 0;   // colour map or palette entries; 0 for none
	bool alpha = false;
	int pages = 1;         // images in the file (TIFF's directories)
};

enum TiffCompression { kTiffNone, kTiffLzw, kTiffDeflate };

// What the command line says of the output, for the encoders that use it.
struct EncodeOptions {
	int quality = 92;        // JPEG, 1 to 100
	int png_level = -1;      // zlib level 0 to 9; -1 for the codec's default
	TiffCompression compress = kTiffLzw;
};

// What the command line asks of every decoder. Fields are added here, each
// with a default that decodes as before, and the struct is passed by const
// reference everywhere, so a new one changes no signature.
struct DecodeOptions {
	// A damaged image (cut short, a bad code word, a table that could not
	// be read) is written with what could be read and the rest filled, and
	// the decoder says so in Bitmap::warning, instead of being refused.
	bool partial = false;
	// The page of a file of several (TIFF) to decode, from 1; 0 for the
	// first, with a warning that says how many there are.
	int page = 0;
	// Whether the file's orientation (JPEG's EXIF, TIFF's tag) is applied;
	// when not, rows come in the order the file stores them.
	bool orient = true;
	// What the conversion will hold beside a decoder that holds the whole
	// image, at the least, in bits a pixel: the add-on's output block. 0
	// for nothing (a decode on its own); kOutputAsDecoded for a pixel as
	// the decoded image keeps it (1 black and white, 8 grey or
	// palette indices, 24 colour).
	// Such a decoder counts it with its own memory before a row is
	// decoded (conversion_bytes), so that an image the conversion could
	// not hold is refused at once, as a Sun Raster image of its size is,
	// instead of after its decoding.
	int output_bits = 0;
};
constexpr int kOutputAsDecoded = -1;

// Decoding reads the stream from its current position, with Read only, so
// that a pipe can feed it; a format that must seek (TIFF) may use ReadAt,
// Seek and GetSize as well. It returns B_OK with the bitmap, or, with the
// reason in words: B_IO_ERROR when the input cannot be read, B_NO_MEMORY
// when the image is too large (its declared size is checked before
// anything is allocated), B_ILLEGAL_DATA when it is damaged or not of this
// format, B_NOT_SUPPORTED for a valid file of a kind not handled,
// B_BAD_VALUE when the options ask for what the file has not (a page past
// its last).
typedef status_t (*DecodeFunc)(BPositionIO* in, const DecodeOptions& options, Bitmap* out,
	std::string* reason);

// Reads no more than the headers.
typedef status_t (*IdentifyFunc)(BPositionIO* in, ImageFacts* facts, std::string* reason);

// A translator bitmap stream that decodes its rows as they are read, so
// that they go from the decoder straight into the reader's buffer with no
// image held between. Reads at any position work; one that goes back
// starts the decoding again. A read the decoder fails returns its status,
// and so does every later one.
class DecodedStream : public BPositionIO {
public:
	// Why a read failed, in words; empty while none has.
	virtual const std::string& failure() const = 0;
	// A B_CMAP8 stream's own colour map; NULL for every other stream.
	virtual const ColorMap* color_map() const { return nullptr; }
	// What the decoder has to say of an image it decoded under
	// DecodeOptions::partial (as Bitmap::warning), once the rows are read;
	// empty for none.
	virtual std::string warning() const { return std::string(); }
};

// The frame of a DecodedStream that makes its rows as they are read: the
// header held in memory, reads cut at the stream's end, Seek and GetSize,
// and the status of a read that failed given again to every later one.
// What is left to a stream is how it makes the bytes of its rows.
class RowStream : public DecodedStream {
public:
	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	ssize_t WriteAt(off_t, const void*, size_t) override { return B_NOT_ALLOWED; }
	off_t Seek(off_t position, uint32 mode) override;
	off_t Position() const override { return fPosition; }
	status_t GetSize(off_t* size) const override;

protected:
	// The stream's header, and the bytes of rows that follow it.
	void set_frame(const uint8* header, int64 rows_size);
	const uint8* header() const { return fHeader; }
	int64 rows_size() const { return fTotal - (int64)kBitsHeaderSize; }
	// `size` bytes of rows from `offset` (0 the first byte of the first
	// row), all within the rows, into `out`: B_OK, or the status of a
	// failure, whose reason failure() then gives.
	virtual status_t copy_rows(int64 offset, uint8* out, size_t size) = 0;

private:
	uint8 fHeader[kBitsHeaderSize] = {};
	int64 fTotal = (int64)kBitsHeaderSize;
	off_t fPosition = 0;
	status_t fStatus = B_OK;
};

// Like DecodeFunc, but only the headers are read before it returns, and
// their sizes checked as DecodeFunc checks them; the stream then reads the
// rest of `in` as it is read itself, and must not outlive `in`.
typedef status_t (*OpenDecodedFunc)(BPositionIO* in, const DecodeOptions& options,
	std::unique_ptr<DecodedStream>* out, std::string* reason);

// Whether a file (all of `file`, read with ReadAt and GetSize) is a whole
// image of this format: its header is this format's, and its length or its
// end marker shows that nothing was cut off. It need not decode; it is
// asked of an output that --skip-existing would leave alone, and a file it
// doubts is converted again.
typedef bool (*IsWholeFunc)(BPositionIO* file);

// Encodes the bitmap onto `out`, in one of the spaces can_encode takes.
// B_OK, a failed write's status (B_IO_ERROR for a short one), B_NO_MEMORY,
// or B_ERROR, with the reason in words.
typedef status_t (*EncodeFunc)(const BitmapView& image, const EncodeOptions& options,
	BPositionIO* out, std::string* reason);

struct Codec {
	const char* name;               // the --type value: "png", "pnm", "jpeg", ...
	const char* const* extensions;  // lower case with the dot, NULL-terminated
	// Whether the first bytes of a file (all there are, up to kSniffBytes)
	// start an image of this format.
	bool (*sniff)(const uint8* head, size_t size);
	DecodeFunc decode;              // NULL for a format that is only written
	IdentifyFunc identify;
	EncodeFunc encode;              // NULL for a format that is only read
	// The colour spaces `encode` takes, and the one the host asks the add-on
	// for when the command line names none.
	bool (*can_encode)(color_space space);
	color_space preferred_space;
	// NULL for a format that has only `decode`.
	OpenDecodedFunc open_decoded;
	// NULL where it cannot be told: such an output is never skipped.
	IsWholeFunc is_whole = nullptr;
	// Whether a file may hold several images, of which DecodeOptions::page
	// picks one; a format of one image a file is refused a page past 1.
	bool pages = false;
};

// What a format kept in a module of its own gives the program: the calls
// of its table row, which the row forwards once the module is loaded (see
// codec_module.h).
struct CodecCalls {
	int version;  // kCodecCallsVersion of the module's build
	const char* name;  // the row's name
	DecodeFunc decode;
	IdentifyFunc identify;
	EncodeFunc encode;
	OpenDecodedFunc open_decoded;
	IsWholeFunc is_whole;  // NULL for a module whose row tells it alone
};

// Changes whenever Codec, CodecCalls or what they pass changes, so that a
// module of another build is refused instead of called.
constexpr int kCodecCallsVersion = 5;

constexpr size_t kSniffBytes = 16;

// #pragma mark - Shared by the codecs

// Allocates a bitmap of width x height in `space` (B_RGBA32, B_RGB32,
// B_GRAY8, B_CMAP8 or B_GRAY1) with its header written and rows padded to 4 bytes,
// pad bytes 0; the rows are at *rows, *row_bytes apart. B_NO_MEMORY with
// the reason when the block would pass what the add-on takes ("declares W
// x H pixels: more than a bitmap can hold") or, with `work`, what the
// process may hold ("image too large for memory: needs X of Y"). `work` is
// what the decoder needs beside the bitmap (a library's buffers), counted
// with it against the memory ceiling.
status_t allocate_bitmap(uint32 width, uint32 height, color_space space, Bitmap* out,
	uint8** rows, uint32* row_bytes, std::string* reason, int64 work = 0);

// The bytes DecodeOptions::output_bits asks a decoder that holds a whole
// image of width x height in `space` to count beside it.
int64 conversion_bytes(const DecodeOptions& options, uint32 width, uint32 height,
	color_space space);

// The checks of allocate_bitmap alone, for a decoder that hands its rows
// out as they are read instead of holding them: the row size, the bytes of
// a row that hold pixels, and the stream's whole size.
struct BitmapSize {
	uint32 row_bytes = 0;
	uint32 packed = 0;
	int64 total = 0;
};
status_t size_bitmap(uint32 width, uint32 height, color_space space, BitmapSize* size,
	std::string* reason, int64 work = 0);

// Reads a bitmap header over `size` bytes and checks that its rows are all
// there and wide enough for its space; false otherwise.
bool view_bitmap(const uint8* bitmap, size_t size, BitmapView* view);

// The same for the 32 header bytes alone, the rows to come: *rows_size is
// the bytes they take. The view's pixels are left NULL.
bool view_bitmap_header(const uint8* header, BitmapView* view, int64* rows_size);

// The bytes of rows a bitmap header says follow it, in any space: rowBytes
// times the whole rows its bounds hold. False when the bounds hold none.
bool bitmap_rows_size(const uint8* header, int64* rows_size);

// A decoded bitmap handed out as a stream that owns it; its reads cannot
// fail.
std::unique_ptr<DecodedStream> whole_bitmap_stream(Bitmap&& bitmap);

// Decodes the whole image with `decode` and hands it out so: the form of
// every format without a streaming decoder.
status_t decode_whole_stream(DecodeFunc decode, BPositionIO* in, const DecodeOptions& options,
	std::unique_ptr<DecodedStream>* out, std::string* reason);

// The three spaces that every encoder takes.
bool takes_rgba32_rgb32_gray8(color_space space);

// Those and B_GRAY1: every space a decoder makes but B_CMAP8, which needs
// its map.
bool takes_every_decoded_space(color_space space);

// Writes `size` bytes with one Write: B_OK, the stream's negative status,
// or B_IO_ERROR for a short write, with "write error" as the reason.
status_t write_bytes(BPositionIO* out, const void* data, size_t size, std::string* reason);

// A size of memory in words: "11.8 GB", "256.0 MB", "4096 bytes".
std::string size_text(int64 bytes);

// The 32-byte header of a bitmap of `height` rows of `row_bytes`.
void write_bits_header(uint8* p, uint32 width, uint32 height, uint32 row_bytes,
	color_space space);

uint32 load_be32(const uint8* p);
void store_be32(uint8* p, uint32 v);

#endif
