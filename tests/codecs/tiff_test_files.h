// TIFF files written with libtiff itself, of any sample kind, for tests
// whose files no peer program writes: signed, 12 and 32-bit, floating
// point, 16-bit CMYK, LogLuv, several pages, every orientation.
#ifndef QUILLON_TESTS_TIFF_TEST_FILES_H
#define QUILLON_TESTS_TIFF_TEST_FILES_H

#include <cstdint>
#include <vector>

#include "test_support.h"

struct TiffPage {
	uint32_t width = 7;
	uint32_t height = 5;
	uint16_t bits = 8;
	uint16_t samples = 1;
	int photometric = 1;      // -1: no Photometric tag
	uint16_t format = 1;      // SampleFormat
	uint16_t compression = 1;
	uint16_t predictor = 0;   // 0: no Predictor tag
	uint16_t planar = 1;
	uint16_t orientation = 0; // 0: no Orientation tag
	uint16_t extra = 0;       // ExtraSamples: 0 none, 1 associated, 2 unassociated alpha
	// The rows as libtiff takes them (machine order for 16 bits and
	// more, packed from bit 7 below 8), or for LogLuv and LogL the XYZ
	// or Y floats. Empty: a pattern of the kind over its whole range.
	Bytes data;
};

// A file of these pages, in one strip each; empty when libtiff refused.
Bytes tiff_with(const std::vector<TiffPage>& pages);

// The pattern tiff_with fills an empty page with.
Bytes tiff_pattern(const TiffPage& page);

#endif
