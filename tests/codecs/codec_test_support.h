// Helpers of the codec tests: decoding and encoding through a codec's row,
// bitmaps made from RGBA pixels, streams that only read, and the peer
// tools (netpbm, libjpeg-turbo's and libtiff's programs) run on files.
#ifndef QUILLON_TESTS_CODEC_TEST_SUPPORT_H
#define QUILLON_TESTS_CODEC_TEST_SUPPORT_H

#include <string>
#include <vector>

#include <DataIO.h>

#include "codecs/codec.h"
#include "codecs/codec_table.h"
#include "test_support.h"

// A codec's row by its --type name; fails the test when there is none.
const Codec& codec_named(const char* name);

struct Decoded {
	status_t status = B_ERROR;
	std::string reason;
	Bitmap bitmap;
	BitmapView view;
	Bytes rgba;  // the pixels as red, green, blue, alpha, row after row
};

// Decodes `file` from a memory stream, or from a stream that can only
// Read (as a pipe), and checks the bitmap's header on success.
Decoded decode_with(const Codec& codec, const Bytes& file);
Decoded decode_sequentially(const Codec& codec, const Bytes& file);
Decoded decode_from(const Codec& codec, BPositionIO* in,
	const DecodeOptions& options = DecodeOptions());
// Sniffs the file as the host does, expects the row named to claim it,
// and decodes it from memory with that row.
Decoded decode_claimed(const Bytes& file, const char* row);

// Identify on a memory stream.
status_t identify_with(const Codec& codec, const Bytes& file, ImageFacts* facts,
	std::string* reason = nullptr);

// A translator bitmap of RGBA pixels (red, green, blue, alpha) in one of
// the spaces the decoders make, or B_RGB24 (blue, green, red), which an
// encoder may be given: B_GRAY1 takes dark pixels as black, B_GRAY8 the
// red channel; rows are padded to 4 bytes.
struct TestBitmap {
	Bytes stream;
	BitmapView view;
};
TestBitmap make_bitmap(uint32_t width, uint32_t height, color_space space, const Bytes& rgba);

// Encodes with the codec's row; *status, when given, receives its result.
Bytes encode_with(const Codec& codec, const BitmapView& image,
	const EncodeOptions& options = EncodeOptions(), status_t* status = nullptr,
	std::string* reason = nullptr);

// A bitmap's pixels as RGBA, as Decoded::rgba holds them.
Bytes rgba_of(const BitmapView& view);
// The same pixels made opaque: what a format without alpha keeps.
Bytes opaque(const Bytes& rgba);

// Pattern images, RGBA: smooth colour, grey levels, black and white, and
// these with an alpha ramp.
Bytes colour_pattern(uint32_t width, uint32_t height);
Bytes grey_pattern(uint32_t width, uint32_t height);
Bytes black_white_pattern(uint32_t width, uint32_t height);
Bytes with_alpha(const Bytes& rgba, bool binary);

// Peer tools: runs `command` with the file as its standard input and
// returns its standard output; the exit status in *status. Skips are the
// caller's: see need_programs.
Bytes run_peer(const std::string& command, const Bytes& input, int* status = nullptr);
// Runs a shell pipeline that writes a file to standard output.
Bytes make_with(const std::string& command, int* status = nullptr);
bool have_programs(const std::vector<const char*>& names);

// The largest difference of any channel, and the peak signal-to-noise
// ratio of the colour channels in dB.
int max_difference(const Bytes& a, const Bytes& b);
double psnr(const Bytes& a, const Bytes& b);

// A stream that can only Read, as a pipe: ReadAt, Seek and GetSize fail.
class SequentialIO : public BPositionIO {
public:
	explicit SequentialIO(const Bytes& bytes, size_t piece = 4096)
		: fBytes(bytes), fPiece(piece) {}
	ssize_t Read(void* buffer, size_t size) override;
	ssize_t ReadAt(off_t, void*, size_t) override { return B_NOT_ALLOWED; }
	ssize_t WriteAt(off_t, const void*, size_t) override { return B_NOT_ALLOWED; }
	off_t Seek(off_t, uint32) override { return B_NOT_ALLOWED; }
	off_t Position() const override { return B_NOT_ALLOWED; }
	size_t consumed() const { return fAt; }

private:
	Bytes fBytes;
	size_t fPiece;  // the most one Read delivers, as a pipe's short reads
	size_t fAt = 0;
};

#endif
