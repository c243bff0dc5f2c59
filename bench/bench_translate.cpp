// Translate from end to end on memory streams, over a 6000 x 4000 image,
// next to the floor of any such call: one memcpy of its output block into a
// fresh huge-page mapping, measured in the same run.
//
//   build/bench/bench_translate
//
// Rates are of pixel data: the output block before any encoding, the same
// bytes the floor copies. Each result also carries x_memcpy, its time as a
// multiple of the floor's for that block size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <sys/mman.h>
#include <vector>

#include <Autolock.h>
#include <ByteOrder.h>
#include <DataIO.h>
#include <Message.h>

#include "Quillon.h"
#include "colorspace.h"
#include "helper_threads.h"
#include "rle.h"
#include "settings.h"

namespace {

const int kWidth = 6000, kHeight = 4000;

typedef std::vector<unsigned char> Bytes;

void put_be32(Bytes& out, uint32 v)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back((unsigned char)(v >> shift));
}

void put_be_float(Bytes& out, float v)
{
	uint32 bits;
	std::memcpy(&bits, &v, 4);
	put_be32(out, bits);
}

uint32 hash(uint32 x, uint32 y)
{
	uint32 h = x * 0x9e3779b1u ^ (y + 0x7f4a7c15u) * 0x85ebca77u;
	h ^= h >> 15;
	h *= 0x2c1b3c6du;
	return h ^ (h >> 12);
}

// A photograph's worth of smooth shading with fine grain: few runs, so the
// encoder is mostly writing literals.
unsigned char shade(int x, int y, int channel)
{
	int v = 110 + (x * (3 + channel)) / 97 % 90 + (y * (2 + channel)) / 61 % 50
		+ (int)(hash((uint32)x, (uint32)y) >> (8 * channel) & 7);
	return (unsigned char)std::min(v, 255);
}

Bytes ras_file(int depth, uint32 maptype, const Bytes& map, const Bytes& rows, uint32 type = 1)
{
	Bytes out;
	for (uint32 v : {0x59a66a95u, (uint32)kWidth, (uint32)kHeight, (uint32)depth,
			 (uint32)rows.size(), type, maptype, (uint32)map.size()})
		put_be32(out, v);
	out.insert(out.end(), map.begin(), map.end());
	out.insert(out.end(), rows.begin(), rows.end());
	return out;
}

// Windows of flat grey and colour with rows of small marks, as on a
// screen: long runs in the grey areas, short literal stretches in the rest.
unsigned char screen(int x, int y, int channel)
{
	static const unsigned char colours[][3] = {{236, 236, 236}, {52, 44, 40}, {255, 255, 255},
		{215, 120, 0}, {210, 250, 250}, {50, 60, 200}};
	int window = x / 1500 + y / 1000 * 4;
	bool mark = y % 24 < 14 && x % 9 < 6 && (hash((uint32)x / 9, (uint32)y / 24) & 3) != 0;
	return colours[(window + (mark ? 1 : 0)) % 6][channel];
}

Bytes rows24(unsigned char (*pixel)(int, int, int))
{
	size_t rowbytes = (size_t)kWidth * 3;
	Bytes rows(rowbytes * kHeight);
	for (int y = 0; y < kHeight; y++)
		for (int x = 0; x < kWidth; x++)
			for (int c = 0; c < 3; c++)
				rows[(size_t)y * rowbytes + 3 * x + c] = pixel(x, y, c);
	return rows;
}

Bytes ras24()
{
	return ras_file(24, 0, {}, rows24(shade));
}

// Byte-encoded (type 2); the length field holds the encoded size.
Bytes ras24_encoded(unsigned char (*pixel)(int, int, int))
{
	Bytes rows = rows24(pixel);
	Bytes encoded(2 * rows.size());
	encoded.resize(rle_encode_block(rows.data(), rows.size(), encoded.data()));
	return ras_file(24, 0, {}, encoded, 2);
}

// 32 bits, alpha (or the older form's zero padding) then blue, green, red.
Bytes ras32(bool padded)
{
	size_t rowbytes = (size_t)kWidth * 4;
	Bytes rows(rowbytes * kHeight);
	for (int y = 0; y < kHeight; y++)
		for (int x = 0; x < kWidth; x++) {
			unsigned char* p = &rows[(size_t)y * rowbytes + 4 * x];
			p[0] = padded ? 0 : (unsigned char)(x < kWidth / 2 ? 255 : shade(x, y, 1));
			for (int c = 0; c < 3; c++)
				p[1 + c] = shade(x, y, c);
		}
	return ras_file(32, 0, {}, rows);
}

Bytes ras8_mapped()
{
	Bytes map;
	for (int c = 0; c < 3; c++)
		for (int i = 0; i < 256; i++)
			map.push_back((unsigned char)(i * (c + 1) * 37));
	Bytes rows((size_t)kWidth * kHeight);
	for (int y = 0; y < kHeight; y++)
		for (int x = 0; x < kWidth; x++)
			rows[(size_t)y * kWidth + x] = shade(x, y, 0);
	return ras_file(8, 1, map, rows);
}

// Text-like marks on white.
Bytes rows1()
{
	size_t rowbytes = kWidth / 8;
	Bytes rows(rowbytes * kHeight);
	for (int y = 0; y < kHeight; y++)
		for (size_t b = 0; b < rowbytes; b++)
			rows[y * rowbytes + b] = (y % 24 < 14 && b % 9 < 6)
				? (unsigned char)hash((uint32)b, (uint32)y) : 0;
	return rows;
}

Bytes ras1()
{
	return ras_file(1, 0, {}, rows1());
}

Bytes ras1_encoded()
{
	Bytes rows = rows1();
	Bytes encoded(2 * rows.size());
	encoded.resize(rle_encode_block(rows.data(), rows.size(), encoded.data()));
	return ras_file(1, 0, {}, encoded, 2);
}

Bytes bits32(unsigned char (*pixel)(int, int, int))
{
	size_t rowbytes = (size_t)kWidth * 4;
	Bytes out;
	put_be32(out, 'bits');
	for (float v : {0.0f, 0.0f, (float)(kWidth - 1), (float)(kHeight - 1)})
		put_be_float(out, v);
	put_be32(out, (uint32)rowbytes);
	put_be32(out, B_RGB32);
	put_be32(out, (uint32)(rowbytes * kHeight));
	size_t header = out.size();
	out.resize(header + rowbytes * kHeight);
	for (int y = 0; y < kHeight; y++)
		for (int x = 0; x < kWidth; x++) {
			unsigned char* p = &out[header + (size_t)y * rowbytes + 4 * x];
			p[0] = pixel(x, y, 0);
			p[1] = pixel(x, y, 1);
			p[2] = pixel(x, y, 2);
			p[3] = 255;
		}
	return out;
}

// #pragma mark - The floor

unsigned char* fresh_block(size_t size)
{
	void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		return nullptr;
	madvise(p, size, MADV_HUGEPAGE);
	return static_cast<unsigned char*>(p);
}

// Seconds for one memcpy of `size` bytes into a fresh huge-page mapping,
// the best of several.
double floor_seconds(size_t size)
{
	static std::map<size_t, double> cache;
	auto found = cache.find(size);
	if (found != cache.end())
		return found->second;
	Bytes source(size, 0x5a);
	double best = 1e9;
	for (int i = 0; i < 7; i++) {
		auto start = std::chrono::steady_clock::now();
		unsigned char* p = fresh_block(size);
		std::memcpy(p, source.data(), size);
		benchmark::DoNotOptimize(p);
		double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		munmap(p, size);
		best = std::min(best, seconds);
	}
	cache[size] = best;
	return best;
}

void BM_memcpy_fresh_hugepage(benchmark::State& state)
{
	size_t size = (size_t)state.range(0);
	Bytes source(size, 0x5a);
	for (auto _ : state) {
		unsigned char* p = fresh_block(size);
		std::memcpy(p, source.data(), size);
		benchmark::DoNotOptimize(p);
		benchmark::ClobberMemory();
		munmap(p, size);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

// #pragma mark - Translate

struct Path {
	const Bytes* input;
	uint32 type;
	color_space space;
	bool encode;
	size_t block;  // output pixel block before encoding
	int helpers = -1;  // the helper allowance; -1 for the machine's
};

void run_path(benchmark::State& state, const Path& path)
{
	{
		BAutolock lock(g_settings_lock);
		g_settings.color_space = 0;
		g_settings.rle_compression = false;
	}
	// The input must be one the add-on recognises, or the figures mean
	// nothing.
	BMemoryIO probe(static_cast<const void*>(path.input->data()), path.input->size());
	translator_info info;
	if (Identify(&probe, nullptr, nullptr, &info, path.type) != B_OK) {
		state.SkipWithError("input not identified");
		return;
	}
	BMessage ext;
	ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, path.space);
	ext.AddBool("ras /rle_compression", path.encode);
	// An output stream over memory already touched, as a file's page cache
	// would be; the input stream over the prepared file.
	Bytes sink(path.block * 2 + 4096, 0);
	set_helper_allowance_for_testing(path.helpers);
	double seconds = 0;
	for (auto _ : state) {
		BMemoryIO in(static_cast<const void*>(path.input->data()), path.input->size());
		BMemoryIO out(static_cast<void*>(sink.data()), sink.size());
		auto start = std::chrono::steady_clock::now();
		status_t status = Translate(&in, nullptr, &ext, path.type, &out);
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		if (status != B_OK) {
			state.SkipWithError("Translate failed");
			break;
		}
	}
	set_helper_allowance_for_testing(-1);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)path.block);
	if (state.iterations() > 0)
		state.counters["x_memcpy"] = seconds / (double)state.iterations() / floor_seconds(path.block);
}

const Bytes& input_ras24()
{
	static const Bytes file = ras24();
	return file;
}

const Bytes& input_ras24_encoded_photo()
{
	static const Bytes file = ras24_encoded(shade);
	return file;
}

const Bytes& input_ras24_encoded_screen()
{
	static const Bytes file = ras24_encoded(screen);
	return file;
}

const Bytes& input_ras8()
{
	static const Bytes file = ras8_mapped();
	return file;
}

const Bytes& input_ras1()
{
	static const Bytes file = ras1();
	return file;
}

const Bytes& input_ras1_encoded()
{
	static const Bytes file = ras1_encoded();
	return file;
}

const Bytes& input_ras32()
{
	static const Bytes file = ras32(false);
	return file;
}

const Bytes& input_ras32_padded()
{
	static const Bytes file = ras32(true);
	return file;
}

const Bytes& input_bits32()
{
	static const Bytes file = bits32(shade);
	return file;
}

const Bytes& input_bits32_screen()
{
	static const Bytes file = bits32(screen);
	return file;
}

const size_t kPixels = (size_t)kWidth * kHeight;

void BM_ras24_to_rgb32_bits(benchmark::State& state)
{
	run_path(state, {&input_ras24(), 'bits', B_RGB32, false, kPixels * 4});
}

void BM_ras24_encoded_photo_to_rgb32_bits(benchmark::State& state)
{
	run_path(state, {&input_ras24_encoded_photo(), 'bits', B_RGB32, false, kPixels * 4});
}

void BM_ras24_encoded_screen_to_rgb32_bits(benchmark::State& state)
{
	run_path(state, {&input_ras24_encoded_screen(), 'bits', B_RGB32, false, kPixels * 4});
}

void BM_rgb32_bits_to_ras24(benchmark::State& state)
{
	run_path(state, {&input_bits32(), 'ras ', B_RGB24, false, kPixels * 3});
}

// Encoded output with the helper allowance given by the argument.
void BM_rgb32_bits_to_ras24_encoded(benchmark::State& state)
{
	run_path(state, {&input_bits32(), 'ras ', B_RGB24, true, kPixels * 3, (int)state.range(0)});
}

void BM_rgb32_bits_screen_to_ras24_encoded(benchmark::State& state)
{
	run_path(state,
		{&input_bits32_screen(), 'ras ', B_RGB24, true, kPixels * 3, (int)state.range(0)});
}

void BM_ras8_mapped_to_rgb32_bits(benchmark::State& state)
{
	run_path(state, {&input_ras8(), 'bits', B_RGB32, false, kPixels * 4});
}

void BM_ras32_to_rgba32_bits(benchmark::State& state)
{
	run_path(state, {&input_ras32(), 'bits', B_RGBA32, false, kPixels * 4});
}

// The older form is looked through whole before it is read: the worst case
// of telling it from alpha.
void BM_ras32_padded_to_rgba32_bits(benchmark::State& state)
{
	run_path(state, {&input_ras32_padded(), 'bits', B_RGBA32, false, kPixels * 4});
}

void BM_rgb32_bits_to_ras32(benchmark::State& state)
{
	run_path(state, {&input_bits32(), 'ras ', B_RGBA32, false, kPixels * 4});
}

void BM_ras1_to_gray1_bits(benchmark::State& state)
{
	run_path(state, {&input_ras1(), 'bits', B_GRAY1, false, kPixels / 8});
}

void BM_ras1_encoded_to_gray1_bits(benchmark::State& state)
{
	run_path(state, {&input_ras1_encoded(), 'bits', B_GRAY1, false, kPixels / 8});
}

// #pragma mark - The encoder alone

// The encoder over the 24-bit rows of the image, both sides in memory
// already touched: what the encoding itself costs, without the conversion,
// the page faults of a fresh output block or the stream.
void run_encoder(benchmark::State& state, unsigned char (*pixel)(int, int, int))
{
	static std::map<unsigned char (*)(int, int, int), Bytes> blocks;
	Bytes& block = blocks[pixel];
	if (block.empty())
		block = rows24(pixel);
	Bytes out(2 * block.size());
	size_t written = 0;
	for (auto _ : state) {
		written = rle_encode_block(block.data(), block.size(), out.data());
		benchmark::DoNotOptimize(written);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)block.size());
	state.counters["ratio"] = (double)written / (double)block.size();
}

void BM_rle_encode_photo(benchmark::State& state)
{
	run_encoder(state, shade);
}

void BM_rle_encode_screen(benchmark::State& state)
{
	run_encoder(state, screen);
}

// The same block encoded the pipeline's way, in the buffer that holds it,
// in shares on as many helpers as the argument allows. The block is put
// back, untimed, before each run, as the encoding overwrites it.
void run_encoder_in_buffer(benchmark::State& state, unsigned char (*pixel)(int, int, int))
{
	Bytes block = rows24(pixel);
	size_t n = block.size();
	Bytes buffer(3 * n, 0);
	set_helper_allowance_for_testing((int)state.range(0));
	size_t written = 0;
	for (auto _ : state) {
		state.PauseTiming();
		std::memcpy(buffer.data() + n, block.data(), n);
		state.ResumeTiming();
		written = rle_encode_in_buffer(buffer.data(), n);
		benchmark::DoNotOptimize(written);
	}
	set_helper_allowance_for_testing(-1);
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
	state.counters["ratio"] = (double)written / (double)n;
}

void BM_rle_encode_in_buffer_photo(benchmark::State& state)
{
	run_encoder_in_buffer(state, shade);
}

void BM_rle_encode_in_buffer_screen(benchmark::State& state)
{
	run_encoder_in_buffer(state, screen);
}

}  // namespace

BENCHMARK(BM_memcpy_fresh_hugepage)
	->Arg((int64_t)kPixels * 4)
	->Arg((int64_t)kPixels * 3)
	->Arg((int64_t)kPixels / 8)
	->Unit(benchmark::kMillisecond)
	->UseRealTime();
BENCHMARK(BM_ras24_to_rgb32_bits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ras24_encoded_photo_to_rgb32_bits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ras24_encoded_screen_to_rgb32_bits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rgb32_bits_to_ras24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rgb32_bits_to_ras24_encoded)->Arg(0)->Arg(1)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rgb32_bits_screen_to_ras24_encoded)->Arg(0)->Arg(1)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ras8_mapped_to_rgb32_bits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ras32_to_rgba32_bits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ras32_padded_to_rgba32_bits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rgb32_bits_to_ras32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ras1_to_gray1_bits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ras1_encoded_to_gray1_bits)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_rle_encode_photo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rle_encode_screen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rle_encode_in_buffer_photo)->Arg(0)->Arg(1)->Arg(3)->Arg(7)->Arg(14)
	->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rle_encode_in_buffer_screen)->Arg(0)->Arg(1)->Arg(3)->Arg(7)->Arg(14)
	->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
