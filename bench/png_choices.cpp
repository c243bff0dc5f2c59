// The PNG writer's size and time for each of several settings on the
// images given, all on this machine's helper allowance:
//
//   build/bench/png_choices [--helpers N] SETTING... -- IMAGE.ppm...
//
// A SETTING is LEVEL,STRATEGY[,FILTERS] (zlib's level and strategy
// number, and png_filter_choice; -1 for the writer's default) or
// "default". The figures are how the writer's
// defaults were chosen; bench/compare.sh compares the result with peers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <DataIO.h>

#include "helper_threads.h"
#include "codecs/png/png_writer.h"

namespace {

struct Image {
	uint32 width = 0, height = 0;
	std::vector<uint8> rgb;
};

// Reads a binary PPM with 8-bit samples, 3 bytes a pixel and rows without padding. Returns false
// for another magic or maxval, a comment in the header, or fewer pixel bytes than width x height x
// 3; bytes after the pixels are ignored.
bool read_ppm(const std::string& path, Image* image)
{
	FILE* f = std::fopen(path.c_str(), "rb");
	if (f == nullptr)
		return false;
	unsigned maxval = 0;
	// Exactly one newline is taken after maxval: whitespace in the format there would also swallow
	// first pixel bytes such as 10 or 32.
	bool ok = std::fscanf(f, "P6 %u %u %u", &image->width, &image->height, &maxval) == 3
		&& maxval == 255 && std::fgetc(f) == '\n';
	if (ok) {
		image->rgb.resize((size_t)image->width * image->height * 3);
		ok = std::fread(image->rgb.data(), 1, image->rgb.size(), f) == image->rgb.size();
	}
	std::fclose(f);
	return ok;
}

// Discards what is written and keeps only the furthest end reached, so bytes rewritten in place
// count once: 100 bytes at 0, then 4 at 20, give a size of 100.
class CountingIO : public BPositionIO {
public:
	ssize_t ReadAt(off_t, void*, size_t) override { return B_NOT_ALLOWED; }
	ssize_t WriteAt(off_t position, const void*, size_t size) override
	{
		fEnd = std::max<off_t>(fEnd, position + (off_t)size);
		return (ssize_t)size;
	}
	off_t Seek(off_t position, uint32 mode) override
	{
		fPosition = mode == SEEK_SET ? position : mode == SEEK_CUR ? fPosition + position
		                                                           : fEnd + position;
		return fPosition;
	}
	off_t Position() const override { return fPosition; }
	off_t size() const { return fEnd; }

private:
	off_t fPosition = 0, fEnd = 0;
};

}  // namespace

int main(int argc, char** argv)
{
	std::vector<png_write_options> settings;
	std::vector<std::string> names;
	int i = 1;
	int helpers = -1;
	for (; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
		if (std::strcmp(argv[i], "--helpers") == 0 && i + 1 < argc) {
			helpers = std::atoi(argv[++i]);
			continue;
		}
		png_write_options o;
		// Two fields are enough: "6,0" sets level and strategy and leaves filters as constructed,
		// while "default" leaves all three.
		if (std::strcmp(argv[i], "default") != 0
			&& std::sscanf(argv[i], "%d,%d,%d", &o.level, &o.strategy, &o.filters) < 2) {
			std::fprintf(stderr, "png_choices: no such setting: %s\n", argv[i]);
			return 2;
		}
		settings.push_back(o);
		names.push_back(argv[i]);
	}
	// Set before the first write, so that all settings run under the same allowance; without
	// --helpers it stays untouched.
	if (helpers >= 0)
		set_helper_allowance_for_testing(helpers);
	for (i++; i < argc; i++) {
		Image image;
		if (!read_ppm(argv[i], &image)) {
			std::fprintf(stderr, "png_choices: cannot read %s\n", argv[i]);
			return 1;
		}
		png_header header;
		header.width = image.width;
		header.height = image.height;
		header.colour = png_colour::rgb;
		size_t row_bytes = (size_t)image.width * 3;
		// Holds the image by reference, which outlives every write below, and finds each row from
		// y alone, so rows may be asked for in any order.
		png_row_source rows = [&image, row_bytes](uint32 y, uint8* row) {
			std::memcpy(row, image.rgb.data() + (size_t)y * row_bytes, row_bytes);
		};
		for (size_t s = 0; s < settings.size(); s++) {
			CountingIO out;
			std::string reason;
			// The image is already in memory and the output goes nowhere, so no file access is
			// timed.
			auto start = std::chrono::steady_clock::now();
			if (write_png(&out, header, rows, settings[s], &reason) != B_OK) {
				std::fprintf(stderr, "png_choices: %s\n", reason.c_str());
				return 1;
			}
			double ms = std::chrono::duration<double, std::milli>(
				std::chrono::steady_clock::now() - start).count();
			std::printf("%-40s %-10s %12lld %9.1f ms\n", argv[i], names[s].c_str(),
				(long long)out.size(), ms);
			std::fflush(stdout);
		}
	}
	return 0;
}
