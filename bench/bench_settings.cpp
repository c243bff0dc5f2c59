// Reading the settings file, which every program that loads the add-on
// does at start: a clean file, and a file of two million unusable lines (a
// link to a log, say), whose reports are counted, not printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "settings_file.h"

namespace {

FILE* file_of(const std::string& text)
{
	FILE* file = std::tmpfile();
	if (file != nullptr) {
		std::fwrite(text.data(), 1, text.size(), file);
		std::fflush(file);
	}
	return file;
}

void read_file(benchmark::State& state, const std::string& text)
{
	FILE* file = file_of(text);
	FILE* errors = std::fopen("/dev/null", "w");
	if (file == nullptr || errors == nullptr) {
		state.SkipWithError("no temporary file");
		return;
	}
	for (auto _ : state) {
		std::rewind(file);
		RASSettings settings = {};
		read_settings(file, &settings, errors);
		benchmark::DoNotOptimize(settings);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
	std::fclose(errors);
	std::fclose(file);
}

void BM_read_settings_clean(benchmark::State& state)
{
	read_file(state, "# Quillon settings version 1.05\ncolor_space = 3\nwindow_pos = 200,120\n"
					 "rle_compression = 1\n");
}

void BM_read_settings_two_million_junk_lines(benchmark::State& state)
{
	std::string text;
	for (int i = 0; i < 2000000; i++)
		text += "root:x:0:0:root:/root:/bin/sh\n";
	read_file(state, text);
}

}  // namespace

BENCHMARK(BM_read_settings_clean);
BENCHMARK(BM_read_settings_two_million_junk_lines)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
