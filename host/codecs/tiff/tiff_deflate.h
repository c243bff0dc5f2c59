// Deflate strips of a TIFF read by libdeflate instead of libtiff's codec.
//
// libtiff's Deflate decoder stops as soon as a strip's rows are full and
// never reaches the end of the zlib stream, so it never checks the
// stream's Adler-32: a strip damaged past its first bytes can decode to
// wrong rows with no error at all, in libtiff and in every peer built on
// it. libdeflate inflates the whole stream in one call and checks it, and
// is faster than zlib at that. What libdeflate takes here is the plain
// case, where the inflated bytes are the rows: 8-bit samples or fewer,
// with no predictor or (8-bit) the horizontal one, undone here as libtiff
// does it. Anything else, or anything unusual about a strip (no bytes,
// more bytes than a strip of its rows can need, a stream that inflates to
// more than the strip), is left to libtiff, which reads it as before.
#ifndef QUILLON_HOST_CODECS_TIFF_TIFF_DEFLATE_H
#define QUILLON_HOST_CODECS_TIFF_TIFF_DEFLATE_H

#include <cstddef>
#include <string>
#include <vector>

// libtiff's old integer names would shadow the platform's.
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>

#include <SupportDefs.h>

struct libdeflate_decompressor;

class DeflateStrips {
public:
	DeflateStrips() = default;
	~DeflateStrips();
	// For the current directory of `tif`, whose strips are `scanline`
	// bytes a row.
	void prepare(TIFF* tif, size_t scanline);
	DeflateStrips(const DeflateStrips&) = delete;
	DeflateStrips& operator=(const DeflateStrips&) = delete;

	bool taken() const { return fTaken; }
	// The most stored bytes a strip whose rows take `room` bytes can have
	// as one zlib stream of them.
	uint64 most_stored(size_t room) const;

	enum Result {
		kRead,       // `wanted` bytes of rows are in the buffer, checked
		kDamaged,    // the stream is damaged; *why says how, in a line
		kLibtiffs,   // not taken: read it with TIFFReadEncodedStrip
	};

	// Strip `strip`, stored as the `size` bytes at `stored`, into `buffer`,
	// which has room for `room` bytes (a whole strip's rows), of which the
	// first `wanted` are the rows asked for.
	Result inflate(uint32 strip, const uint8* stored, size_t size, uint8* buffer, size_t wanted,
		size_t room, std::string* why);

private:
	// The rows a strip's stream may hold: a whole strip's, past the
	// image's end too, up to twice the rows asked for and a megabyte.
	size_t whole_rows(size_t room) const;

	size_t fScanline = 0;
	uint32 fStripRows = 0;
	uint16 fStride = 0;  // bytes between a sample and the one it predicts; 0: no predictor
	bool fTaken = false;
	libdeflate_decompressor* fInflater = nullptr;
	std::vector<uint8> fScratch;  // a strip whose stream holds more rows than asked
};

#endif
