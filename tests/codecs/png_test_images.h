// Images for the PNG writer's tests, in every colour type and depth it
// writes, what their pixels are as 8-bit RGBA, and libspng's reading of a
// PNG as the same.
#ifndef QUILLON_TESTS_PNG_TEST_IMAGES_H
#define QUILLON_TESTS_PNG_TEST_IMAGES_H

#include <string>

#include "codecs/png/png_writer.h"
#include "test_support.h"

struct TestImage {
	png_header header;
	size_t row_bytes = 0;
	Bytes rows;  // packed, row_bytes apart

	png_row_source source() const;
	// The pixels as 8-bit RGBA: samples widened by bit replication, palette
	// entries looked up, the tRNS chunk applied.
	Bytes rgba() const;
};

struct ImageKind {
	png_colour colour;
	int depth;
	bool transparency;
};

// Every colour type and depth the writer takes, with and without tRNS.
std::vector<ImageKind> every_kind();
std::string kind_name(const ImageKind& kind);

// Noise, ramps and flat areas, so that every filter gets chosen somewhere;
// tRNS, when asked for, names a colour that occurs.
TestImage make_image(const ImageKind& kind, uint32_t width, uint32_t height, uint32_t seed);

// The PNG written into memory; B_OK or the writer's status.
status_t write_to_memory(const TestImage& image, const png_write_options& options, Bytes* png,
	std::string* reason = nullptr);

// libspng's decoding as 8-bit RGBA, tRNS applied; false with *error set
// when it refuses the file.
bool spng_rgba(const Bytes& png, Bytes* rgba, std::string* error);

// The peers that decode a folder of PNGs, each writing what it read of
// every NAME.png as 8-bit RGBA into NAME plus its suffix: a shell command
// for each, or an empty one when the peer is not installed. Pillow's needs
// a script, which it writes into the folder.
struct PeerDecoder {
	const char* name;
	const char* suffix;
	std::string command;
};
PeerDecoder pillow_decoder(const TempDir& folder);
PeerDecoder imagemagick_decoder(const TempDir& folder);

#endif
