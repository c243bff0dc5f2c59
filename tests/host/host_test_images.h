// Helpers of the host's tests: running quillon-translate, and making and
// reading the images it converts.
#ifndef QUILLON_HOST_TEST_IMAGES_H
#define QUILLON_HOST_TEST_IMAGES_H

#include <string>
#include <vector>

#include <GraphicsDefs.h>

#include "test_support.h"

std::string tool_path();  // the built quillon-translate

struct ToolRun {
	int status;
	std::string out;  // standard output
	std::string err;  // standard error
};

// Runs quillon-translate with `args` (shell words) in `dir`, standard
// output and error caught in files there. The add-on reads its settings
// from `settings_dir`, by default an empty folder of this test process, so
// no other test's settings file can change what it does.
ToolRun run_tool(const TempDir& dir, const std::string& args,
	const std::string& settings_dir = std::string());

// The same with variables set in its environment ("NAME=value ...").
ToolRun run_tool_with(const TempDir& dir, const std::string& env, const std::string& args);

// The same in a child process limited to `bytes` of memory (see
// run_limited; *how says how), with `before`, when given, a shell command
// whose output is piped into the tool's standard input. A status of 128 +
// N means signal N ended it.
ToolRun run_tool_limited(const TempDir& dir, int64_t bytes, const std::string& args,
	std::string* how, const std::string& before = std::string());

// A Sun Raster file: the header, an optional map, then the rows as given.
Bytes make_ras(int width, int height, int depth, const Bytes& rows, int type = 1,
	int maptype = 0, const Bytes& map = Bytes());
// A 24-bit plain Sun Raster of a fixed pattern, rows padded to even.
Bytes pattern_ras24(int width, int height);
// A translator bitmap stream.
Bytes make_bits(int width, int height, color_space space, uint32_t row_bytes,
	const Bytes& rows);

struct PngImage {
	uint32_t width = 0, height = 0;
	int color_type = -1;
	int bit_depth = 0;
	Bytes rgba;  // decoded to RGBA8, transparency applied
};

// Writes a PNG of the given colour type from raw packed rows in PNG order
// (RGB, RGBA, G, GA or indices). plte holds RGB triples, trns the
// tRNS chunk's bytes (alpha per palette entry, or one grey/RGB key).
bool write_png(const std::string& path, uint32_t width, uint32_t height, int color_type,
	int bit_depth, const Bytes& raw, const Bytes& plte = Bytes(), const Bytes& trns = Bytes(),
	bool interlaced = false);
bool read_png(const std::string& path, PngImage* image);

// Fixed-pattern pixel data, PNG order, `channels` bytes per pixel.
Bytes pattern_pixels(uint32_t width, uint32_t height, int channels, unsigned seed = 1);

#endif
