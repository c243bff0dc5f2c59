// The PNG writer on the benchmark's 6000 x 4000 photograph and screenshot
// (made by make_images into a temporary folder at start), next to one
// deflate over the same filtered rows and to libspng's encoder, in one run:
//
//   build/bench/bench_png_writer
//   build/bench/bench_png_writer --benchmark_filter='writer/photo'
//
// Arguments are the zlib level and, for the writer, the helper allowance
// (the cores less one, 14 on a 15-core machine; 0 for one core). Every
// result carries the PNG's size in bytes, its size as a multiple of the
// single stream's at the same level (vs_single), and size x time in MB x s
// (size_x_time), the measure the default level is chosen by. Output goes
// to a stream that only counts, so the figures are the encoder's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <spng.h>
#include <zlib.h>

#include <DataIO.h>

#include "helper_threads.h"
#include "codecs/png/png_writer.h"

namespace {

struct Image {
	uint32 width = 0, height = 0;
	std::vector<uint8> rgb;
};

// A binary PPM as make_images writes it: P6, width, height, 255.
bool read_ppm(const std::string& path, Image* image)
{
	FILE* f = std::fopen(path.c_str(), "rb");
	if (f == nullptr)
		return false;
	unsigned maxval = 0;
	bool ok = std::fscanf(f, "P6 %u %u %u", &image->width, &image->height, &maxval) == 3
		&& maxval == 255 && std::fgetc(f) == '\n';
	if (ok) {
		image->rgb.resize((size_t)image->width * image->height * 3);
		ok = std::fread(image->rgb.data(), 1, image->rgb.size(), f) == image->rgb.size();
	}
	std::fclose(f);
	return ok;
}

struct Images {
	Image photo, screen;
	bool ok = false;
};

const Images& images()
{
	static const Images loaded = [] {
		Images im;
		char folder[] = "/tmp/quillon-bench-png-XXXXXX";
		if (mkdtemp(folder) == nullptr)
			return im;
		std::string dir = folder;
		std::string command = std::string("'") + QUILLON_MAKE_IMAGES + "' '" + dir + "'";
		im.ok = std::system(command.c_str()) == 0 && read_ppm(dir + "/photo.ppm", &im.photo)
			&& read_ppm(dir + "/flat.ppm", &im.screen);
		std::system(("rm -rf '" + dir + "'").c_str());
		return im;
	}();
	return loaded;
}

// Counts what is written and keeps nothing.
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

png_header rgb_header(const Image& image)
{
	png_header header;
	header.width = image.width;
	header.height = image.height;
	header.colour = png_colour::rgb;
	return header;
}

png_row_source rows_of(const Image& image)
{
	size_t row_bytes = (size_t)image.width * 3;
	return [&image, row_bytes](uint32 y, uint8* row) {
		std::memcpy(row, image.rgb.data() + (size_t)y * row_bytes, row_bytes);
	};
}

off_t write_once(const Image& image, const png_write_options& options)
{
	CountingIO out;
	std::string reason;
	if (write_png(&out, rgb_header(image), rows_of(image), options, &reason) != B_OK)
		return -1;
	return out.size();
}

// The single stream's size at a level and strategy, measured once.
off_t single_stream_size(const Image& image, int level, int strategy)
{
	static std::map<std::tuple<const Image*, int, int>, off_t> sizes;
	auto key = std::make_tuple(&image, level, strategy);
	auto found = sizes.find(key);
	if (found != sizes.end())
		return found->second;
	png_write_options options;
	options.level = level;
	options.strategy = strategy;
	options.single_stream = true;
	return sizes[key] = write_once(image, options);
}

void report(benchmark::State& state, const Image& image, int level, off_t size, double seconds,
	int strategy = -1)
{
	if (state.iterations() == 0 || size <= 0)
		return;
	double per_run = seconds / (double)state.iterations();
	state.counters["bytes"] = (double)size;
	state.counters["vs_single"] =
		(double)size / (double)single_stream_size(image, level, strategy);
	state.counters["size_x_time"] = (double)size / 1e6 * per_run;
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)image.rgb.size());
}

const Image* pick(benchmark::State& state, bool screen)
{
	const Images& im = images();
	if (!im.ok) {
		state.SkipWithError("cannot make the benchmark images");
		return nullptr;
	}
	return screen ? &im.screen : &im.photo;
}

// Arguments: level, helpers, the chunk size in KiB (0: the default) and
// zlib's strategy (-1: the default).
void run_writer(benchmark::State& state, bool screen, bool single)
{
	const Image* image = pick(state, screen);
	if (image == nullptr)
		return;
	png_write_options options;
	options.level = (int)state.range(0);
	options.single_stream = single;
	if (!single && state.range(2) > 0)
		options.chunk_bytes = (size_t)state.range(2) << 10;
	if (!single && state.range(3) >= 0)
		options.strategy = (int)state.range(3);
	set_helper_allowance_for_testing(single ? 0 : (int)state.range(1));
	off_t size = 0;
	double seconds = 0;
	for (auto _ : state) {
		auto start = std::chrono::steady_clock::now();
		size = write_once(*image, options);
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		if (size < 0) {
			state.SkipWithError("write_png failed");
			break;
		}
	}
	set_helper_allowance_for_testing(-1);
	report(state, *image, options.level, size, seconds, options.strategy);
}

int discard(spng_ctx*, void* user, void*, size_t length)
{
	*static_cast<size_t*>(user) += length;
	return 0;
}

// libspng's encoder at the same level, its filters chosen its own way (all
// five, per row), on this thread.
void run_spng(benchmark::State& state, bool screen)
{
	const Image* image = pick(state, screen);
	if (image == nullptr)
		return;
	int level = (int)state.range(0);
	size_t size = 0;
	double seconds = 0;
	for (auto _ : state) {
		auto start = std::chrono::steady_clock::now();
		size = 0;
		spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
		spng_set_png_stream(ctx, discard, &size);
		spng_ihdr ihdr = {image->width, image->height, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
		spng_set_ihdr(ctx, &ihdr);
		spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
		int error = spng_encode_image(ctx, image->rgb.data(), image->rgb.size(), SPNG_FMT_PNG,
			SPNG_ENCODE_FINALIZE);
		spng_ctx_free(ctx);
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		if (error != 0) {
			state.SkipWithError(spng_strerror(error));
			break;
		}
	}
	report(state, *image, level, (off_t)size, seconds);
}

void BM_writer_photo(benchmark::State& state)
{
	run_writer(state, false, false);
}

void BM_writer_screen(benchmark::State& state)
{
	run_writer(state, true, false);
}

void BM_chunks_photo(benchmark::State& state)
{
	run_writer(state, false, false);
}

void BM_chunks_screen(benchmark::State& state)
{
	run_writer(state, true, false);
}

void BM_strategy_photo(benchmark::State& state)
{
	run_writer(state, false, false);
}

void BM_strategy_screen(benchmark::State& state)
{
	run_writer(state, true, false);
}

void BM_single_stream_photo(benchmark::State& state)
{
	run_writer(state, false, true);
}

void BM_single_stream_screen(benchmark::State& state)
{
	run_writer(state, true, true);
}

void BM_spng_photo(benchmark::State& state)
{
	run_spng(state, false);
}

void BM_spng_screen(benchmark::State& state)
{
	run_spng(state, true);
}

void writer_arguments(benchmark::internal::Benchmark* b)
{
	for (int level : {1, 2, 3, 4, 5, 6})
		for (int helpers : {0, 3, 7, 14})
			b->Args({level, helpers, 0, -1});
	b->ArgNames({"level", "helpers", "chunk_kib", "strategy"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// zlib's strategies: 1 filtered, 3 run lengths only, on all the helpers.
void strategy_arguments(benchmark::internal::Benchmark* b)
{
	for (int level : {1, 2, 3, 4, 6})
		for (int strategy : {Z_FILTERED, Z_RLE})
			b->Args({level, 14, 0, strategy});
	b->ArgNames({"level", "helpers", "chunk_kib", "strategy"})
		->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Chunk sizes, on all the helpers.
void chunk_arguments(benchmark::internal::Benchmark* b)
{
	for (int level : {1, 3, 6})
		for (int kib : {128, 256, 512, 1024, 2048})
			b->Args({level, 14, kib, -1});
	b->ArgNames({"level", "helpers", "chunk_kib", "strategy"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void level_arguments(benchmark::internal::Benchmark* b)
{
	for (int level : {1, 2, 3, 4, 5, 6})
		b->Arg(level);
	b->ArgNames({"level"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_writer_photo)->Apply(writer_arguments);
BENCHMARK(BM_writer_screen)->Apply(writer_arguments);
BENCHMARK(BM_chunks_photo)->Apply(chunk_arguments);
BENCHMARK(BM_chunks_screen)->Apply(chunk_arguments);
BENCHMARK(BM_strategy_photo)->Apply(strategy_arguments);
BENCHMARK(BM_strategy_screen)->Apply(strategy_arguments);
BENCHMARK(BM_single_stream_photo)->Apply(level_arguments);
BENCHMARK(BM_single_stream_screen)->Apply(level_arguments);
BENCHMARK(BM_spng_photo)->Apply(level_arguments);
BENCHMARK(BM_spng_screen)->Apply(level_arguments);

BENCHMARK_MAIN();
