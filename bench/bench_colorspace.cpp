// Colour-space conversion speed, as memory traffic (input plus output bytes
// per second), next to memcpy in the same run.
//
//   build/bench/bench_colorspace                          every pair, both shapes
//   build/bench/bench_colorspace --benchmark_filter=hot/  the hot pairs only
//
// Each pair runs on a 6000 x 4000 block with exact rows and on a 5999 x 4000
// block whose input rows are padded to a multiple of 4 and one more word, so
// that every layout takes the row-by-row path. Each result carries two
// fractions of memcpy's traffic rate:
//   x_memcpy        against memcpy of the 6000 x 4000 block of 32-bit pixels
//                   (96 MB, well beyond the caches: the machine's memory
//                   speed), the measure the targets are set in;
//   x_same_traffic  against memcpy moving as many bytes as the pair, which
//                   for the small blocks of 1- and 8-bit layouts runs from
//                   the last-level cache and so is the harder measure.
// A summary at the end gives the worst fraction of each target group and
// every pair below its target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "colorspace.h"

namespace {

struct Shape {
	const char* name;
	int width;
	int rows;
	bool padded;
};

const Shape kShapes[] = {
	{"6000x4000", 6000, 4000, false},
	{"5999x4000_padded", 5999, 4000, true},
};

const color_space kSpaces[] = {
	B_GRAY1, B_GRAY8, B_RGB24, B_CMAP8, B_RGB16, B_RGB32, B_RGB15,
	B_RGB24_BIG, B_RGB16_BIG, B_RGB32_BIG, B_RGB15_BIG, B_RGBA32, B_RGBA15,
	B_RGBA32_BIG, B_RGBA15_BIG, B_CMY24, B_CMY32, B_CMYK32, B_CMYA32,
};

struct Pair {
	color_space in, out;
};

// Pairs that must move at least 0.6 of memcpy's traffic rate, and those
// that must reach 0.25; every other pair 0.1.
const Pair kFastPairs[] = {
	{B_RGB24, B_RGB32}, {B_RGB32, B_RGB24}, {B_RGB24_BIG, B_RGB32}, {B_GRAY8, B_RGB32},
	{B_CMAP8, B_RGB32},
};
const Pair kReducingPairs[] = {{B_RGB32, B_GRAY8}, {B_RGB32, B_CMAP8}, {B_RGB32, B_GRAY1}};

double target_of(Pair pair)
{
	if (pair.in == pair.out)
		return 0.6;
	for (Pair p : kFastPairs)
		if (p.in == pair.in && p.out == pair.out)
			return 0.6;
	for (Pair p : kReducingPairs)
		if (p.in == pair.in && p.out == pair.out)
			return 0.25;
	return 0.1;
}

bool is_hot(Pair pair)
{
	return target_of(pair) > 0.1;
}

const char* name_of(color_space space)
{
	const layout_info* layout = find_layout(space);
	return layout != nullptr ? layout->name : "?";
}

int input_row(color_space space, const Shape& shape)
{
	return shape.padded ? calc_rowbytes(space, shape.width) + 4 : packed_rowbytes(space, shape.width);
}

// The largest block of any shape: 4-byte pixels, padded rows.
size_t largest_block()
{
	size_t largest = 0;
	for (const Shape& shape : kShapes)
		largest = std::max(largest, (size_t)input_row(B_RGBA32, shape) * shape.rows);
	return largest;
}

// Input and output blocks, shared by every benchmark, filled and touched
// before the first one runs so that no run pays for page faults.
struct Blocks {
	std::vector<unsigned char> in, out;
	Blocks() : in(largest_block()), out(largest_block())
	{
		uint32_t state = 0x12345678;
		for (unsigned char& b : in) {
			state = state * 1664525u + 1013904223u;
			b = (unsigned char)(state >> 24);
		}
		std::memset(out.data(), 0x55, out.size());
	}
};

Blocks& blocks()
{
	static Blocks instance;
	return instance;
}

typedef std::chrono::steady_clock Clock;

double seconds_since(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

// memcpy's traffic rate when it copies `bytes`, the best of several
// copies, measured once per size.
std::map<size_t, double> gMemcpyRate;

double measure_memcpy(size_t bytes)
{
	Blocks& b = blocks();
	double best = 1e30;
	for (int i = 0; i < 8; i++) {
		Clock::time_point start = Clock::now();
		std::memcpy(b.out.data(), b.in.data(), bytes);
		benchmark::ClobberMemory();
		best = std::min(best, seconds_since(start));
	}
	return 2.0 * (double)bytes / best;
}

// A pair is set against memcpy moving the same traffic: a copy of half its
// input plus output bytes.
double memcpy_rate(size_t traffic)
{
	size_t bytes = traffic / 2;
	auto it = gMemcpyRate.find(bytes);
	if (it != gMemcpyRate.end())
		return it->second;
	return gMemcpyRate[bytes] = measure_memcpy(bytes);
}

void bench_memcpy(benchmark::State& state, const Shape* shape)
{
	Blocks& b = blocks();
	size_t bytes = (size_t)4 * shape->width * shape->rows;
	for (auto _ : state) {
		std::memcpy(b.out.data(), b.in.data(), bytes);
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(2 * bytes));
}

struct Result {
	double fraction;
	double same_traffic;
	double target;
};

// The traffic of memcpy of the 6000 x 4000 block of 32-bit pixels.
const size_t kReferenceTraffic = (size_t)2 * 4 * 6000 * 4000;
std::map<std::string, Result> gResults;

void bench_pair(benchmark::State& state, Pair pair, const Shape* shape, std::string name)
{
	Blocks& b = blocks();
	int in_row = input_row(pair.in, *shape);
	int in_bytes = in_row * shape->rows;
	int64_t out_bytes = (int64_t)packed_rowbytes(pair.out, shape->width) * shape->rows;
	double reference = memcpy_rate(kReferenceTraffic);
	double same_traffic = memcpy_rate((size_t)(in_bytes + out_bytes));
	Clock::time_point start = Clock::now();
	for (auto _ : state) {
		status_t status = convert_space(pair.in, pair.out, b.in.data(), in_bytes, shape->width,
			shape->rows, b.out.data());
		benchmark::DoNotOptimize(status);
		benchmark::ClobberMemory();
	}
	double elapsed = seconds_since(start);
	int64_t traffic = (int64_t)state.iterations() * (in_bytes + out_bytes);
	state.SetBytesProcessed(traffic);
	double fraction = (double)traffic / elapsed / reference;
	double target = target_of(pair);
	state.counters["x_memcpy"] = fraction;
	state.counters["x_same_traffic"] = (double)traffic / elapsed / same_traffic;
	state.counters["target"] = target;
	gResults[name] = Result{fraction, state.counters["x_same_traffic"], target};
}

void register_all()
{
	for (const Shape& shape : kShapes) {
		benchmark::RegisterBenchmark((std::string("memcpy/") + shape.name).c_str(), bench_memcpy,
			&shape)->Unit(benchmark::kMillisecond)->MinTime(0.3);
	}
	// The hot pairs first, then every other pair.
	for (int pass = 0; pass < 2; pass++)
		for (const Shape& shape : kShapes)
			for (color_space in : kSpaces)
				for (color_space out : kSpaces) {
					Pair pair{in, out};
					if (is_hot(pair) != (pass == 0))
						continue;
					std::string name = std::string(pass == 0 ? "hot/" : "pair/") +
						name_of(in) + "->" + name_of(out) + "/" + shape.name;
					benchmark::RegisterBenchmark(name.c_str(), bench_pair, pair, &shape, name)
						->Unit(benchmark::kMillisecond)
						->MinTime(pass == 0 ? 0.3 : 0.1);
				}
}

void print_worst(const char* title, bool same_traffic)
{
	std::map<double, std::pair<double, std::string>> worst;  // by target
	std::vector<std::string> below;
	for (const auto& [name, result] : gResults) {
		double fraction = same_traffic ? result.same_traffic : result.fraction;
		auto it = worst.find(result.target);
		if (it == worst.end() || fraction < it->second.first)
			worst[result.target] = {fraction, name};
		if (fraction < result.target)
			below.push_back(name);
	}
	std::printf("\n%s\n", title);
	for (const auto& [target, entry] : worst)
		std::printf("  target %.2f: worst %.2f (%s)\n", target, entry.first, entry.second.c_str());
	std::printf("  %zu of %zu results below their target\n", below.size(), gResults.size());
	for (const std::string& name : below) {
		const Result& result = gResults[name];
		std::printf("    %s: %.3f < %.2f\n", name.c_str(),
			same_traffic ? result.same_traffic : result.fraction, result.target);
	}
}

void print_summary()
{
	if (gResults.empty())
		return;
	char title[160];
	std::snprintf(title, sizeof title,
		"x_memcpy: traffic against memcpy of the 6000 x 4000 32-bit block (%.1f GB/s)",
		memcpy_rate(kReferenceTraffic) / 1e9);
	print_worst(title, false);
	print_worst("x_same_traffic: traffic against memcpy moving the same bytes", true);
}

}  // namespace

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	register_all();
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	print_summary();
	return 0;
}
