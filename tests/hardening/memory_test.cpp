// Memory, measured: each Translate runs in a probe process of its own (see
// memory_probe.cpp), which reports the peak resident size of the call.
//
// - A file of a hundred bytes declaring a huge image is refused with its
//   memory untouched, under an address-space limit and a CPU-time limit of
//   one second.
// - Hostile headers of every shape, sized around the memory ceiling, never
//   make one call hold more than the ceiling.
// - A large valid image translates with a peak near its input plus output.
//
// Resident sizes mean nothing under AddressSanitizer's shadow memory, and
// an address-space limit would stop it from starting: these tests are
// labelled nosan.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

const long long kMiB = 1 << 20;
// What a call that touches no block may still add to the resident size:
// its stack, and the one transparent huge page (2 MiB) behind the few
// bytes of data that did arrive in a mapped block.
const long kUntouchedKb = 4096;

struct probe_result {
	bool exited = false;
	int code = -1;
	int signal = 0;
	int status = 0;        // Translate's result
	long rss_before = 0;   // kB, before the call
	long hwm = 0;          // kB, peak during the call
	long long output = 0;  // bytes written
	double seconds = 0;
	long maxrss = 0;       // kB, the whole process's peak, from wait4

	long growth_kb() const { return hwm - rss_before; }
};

std::string probe_path()
{
	return build_dir() + "/tests/hardening_memory_probe";
}

probe_result run_probe(std::vector<std::string> args)
{
	probe_result result;
	int out[2];
	if (pipe(out) != 0)
		return result;
	args.insert(args.begin(), probe_path());
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out[1], STDOUT_FILENO);
		close(out[0]);
		close(out[1]);
		std::vector<char*> argv;
		for (std::string& arg : args)
			argv.push_back(&arg[0]);
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	close(out[1]);
	std::string text;
	char buffer[512];
	ssize_t n;
	while ((n = read(out[0], buffer, sizeof buffer)) > 0)
		text.append(buffer, (size_t)n);
	close(out[0]);
	int wstatus = 0;
	struct rusage usage = {};
	if (pid < 0 || wait4(pid, &wstatus, 0, &usage) != pid)
		return result;
	result.exited = WIFEXITED(wstatus);
	result.code = result.exited ? WEXITSTATUS(wstatus) : -1;
	result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
	result.maxrss = usage.ru_maxrss;
	if (std::sscanf(text.c_str(), "status=%d rss_before=%ld hwm=%ld output=%lld seconds=%lf",
			&result.status, &result.rss_before, &result.hwm, &result.output, &result.seconds)
		!= 5)
		result.exited = false;
	return result;
}

// #pragma mark - Hostile files

Bytes raster_header(uint32 width, uint32 height, uint32 depth, uint32 type, uint32 maptype,
	uint32 maplength)
{
	Bytes bytes;
	for (uint32 field : {0x59a66a95u, width, height, depth, 0u, type, maptype, maplength})
		put_be32(bytes, field);
	return bytes;
}

// Byte-encoded runs up to `size` bytes in all: the data stops long before
// the declared block is full.
Bytes with_runs(Bytes bytes, size_t size)
{
	while (bytes.size() + 3 <= size)
		bytes.insert(bytes.end(), {0x80, 0xFE, 0x41});
	while (bytes.size() < size)
		bytes.push_back(0x42);
	return bytes;
}

Bytes bitmap_header(float width, float height, uint32 rowbytes, uint32 space, uint32 data_size)
{
	Bytes bytes;
	put_be32(bytes, 0x62697473);
	for (float edge : {0.0f, 0.0f, width - 1, height - 1})
		put_be_float(bytes, edge);
	put_be32(bytes, rowbytes);
	put_be32(bytes, space);
	put_be32(bytes, data_size);
	return bytes;
}

struct huge_case {
	const char* name;
	Bytes file;
	const char* type;
	const char* space;
	int status;
};

class HugeDeclaration : public ::testing::Test {
protected:
	TempDir dir;
};

// The ceiling is fixed at 1 GiB and the address space limited to what the
// probe maps plus 768 MiB, so a call that believed any of these headers
// would fail or die.
TEST_F(HugeDeclaration, RefusedAtOnceWithMemoryUntouched)
{
	const huge_case kCases[] = {
		{"60000 x 60000 at 24 bits", with_runs(raster_header(60000, 60000, 24, 2, 0, 0), 100),
			"bits", "0", B_NO_TRANSLATOR},
		{"46340 x 46340 grey", with_runs(raster_header(46340, 46340, 8, 2, 0, 0), 100), "bits",
			"0", B_ERROR},
		{"46340 x 46340 grey to ras", with_runs(raster_header(46340, 46340, 8, 2, 0, 0), 100),
			"ras", "0", B_ERROR},
		// A map of one entry: an empty map would make the image grey.
		{"30000 x 30000 mapped to 32 bits",
			with_runs(raster_header(30000, 30000, 8, 2, 1, 3), 100), "bits", "8", B_ERROR},
		{"30000 x 30000 mapped to palette indices",
			with_runs(raster_header(30000, 30000, 8, 2, 1, 3), 100), "bits", "4", B_NO_MEMORY},
		{"20000 x 20000 at 1 bit to 32", with_runs(raster_header(20000, 20000, 1, 2, 0, 0), 100),
			"bits", "8", B_ERROR},
		{"a map of 4 GiB", with_runs(raster_header(16, 16, 8, 1, 1, 0xFFFFFFFF), 100), "bits",
			"0", B_NO_TRANSLATOR},
		{"bitmap rows of 2 GiB", with_runs(bitmap_header(65536, 8192, 262144, 8, 0xFFFFFFFF),
			100), "bits", "0", B_NO_TRANSLATOR},
		// Within the ceiling: the output buffer is mapped but never
		// touched, since the data is not there.
		{"bitmap of 512 MiB, 68 bytes of data",
			with_runs(bitmap_header(32768, 16384, 32768, 2, 1u << 29), 100), "bits", "0",
			B_IO_ERROR},
	};
	for (const huge_case& c : kCases) {
		ASSERT_EQ(c.file.size(), 100u);
		std::string path = dir.file("huge");
		ASSERT_TRUE(write_file(path, c.file));
		probe_result r = run_probe({"--type", c.type, "--space", c.space, "--ceiling",
			std::to_string(1024 * kMiB), "--as-headroom", std::to_string(768 * kMiB),
			"--cpu-seconds", "1", path});
		ASSERT_TRUE(r.exited && r.code == 0) << c.name << ": probe died, signal " << r.signal;
		EXPECT_EQ(r.status, c.status) << c.name;
		EXPECT_EQ(r.output, 0) << c.name;
		EXPECT_LT(r.growth_kb(), kUntouchedKb) << c.name << ": memory was touched";
		std::printf("%-40s status 0x%08x  grew %ld kB in %.6f s\n", c.name, (unsigned)r.status,
			r.growth_kb(), r.seconds);
	}
}

// #pragma mark - The ceiling

struct shape {
	const char* name;
	Bytes header;          // a Sun Raster header 1000 pixels wide; height patched
	std::vector<std::string> call;
	long long bytes_per_row;  // about what one row costs the call in all
};

Bytes grey_map()
{
	Bytes map;
	for (int channel = 0; channel < 3; channel++)
		for (int i = 0; i < 256; i++)
			map.push_back((uint8_t)i);
	return map;
}

std::vector<shape> ceiling_shapes()
{
	Bytes mapped = raster_header(1000, 1, 8, 2, 1, 768);
	Bytes map = grey_map();
	mapped.insert(mapped.end(), map.begin(), map.end());
	return {
		{"grey to 32-bit bitmap", raster_header(1000, 1, 8, 2, 0, 0),
			{"--type", "bits", "--space", "8"}, 1000 + 4000},
		{"mapped to encoded 24-bit", mapped, {"--type", "ras", "--space", "3", "--rle", "1"},
			1000 + 3 * 3000},
		{"24-bit to encoded palette", raster_header(1000, 1, 24, 2, 0, 0),
			{"--type", "ras", "--space", "4", "--rle", "1"}, 3000 + 3 * 1000},
		{"1-bit to RGBA32", raster_header(1000, 1, 1, 2, 0, 0),
			{"--type", "bits", "--space", "0x2008"}, 126 + 4000},
		{"grey to encoded grey", raster_header(1000, 1, 8, 2, 0, 0),
			{"--type", "ras", "--space", "2", "--rle", "1"}, 3 * 1000},
	};
}

void set_height(Bytes* header, uint32 height)
{
	for (int i = 0; i < 4; i++)
		(*header)[8 + (size_t)i] = (uint8_t)(height >> (24 - 8 * i));
}

// Sized from half the ceiling to four times it: a call either fits under
// the ceiling or is refused before it takes anything. What it holds never
// passes the ceiling, give or take the rounding of blocks to huge pages.
TEST(MemoryCeiling, BoundsOneCall)
{
	const long long ceiling = 64 * kMiB;
	const long slack_kb = 8 * 1024;
	TempDir dir;
	for (const shape& s : ceiling_shapes()) {
		for (double fraction : {0.5, 0.9, 0.99, 1.01, 1.5, 4.0}) {
			Bytes file = s.header;
			set_height(&file, (uint32)(fraction * (double)ceiling / (double)s.bytes_per_row));
			file = with_runs(file, file.size() + 60);
			std::string path = dir.file("shape");
			ASSERT_TRUE(write_file(path, file));
			std::vector<std::string> args = s.call;
			args.insert(args.end(), {"--ceiling", std::to_string(ceiling), path});
			probe_result r = run_probe(args);
			ASSERT_TRUE(r.exited && r.code == 0) << s.name << ": probe died";
			EXPECT_LE(r.growth_kb(), ceiling / 1024 + slack_kb)
				<< s.name << " at " << fraction << " of the ceiling";
			if (fraction <= 0.9) {
				EXPECT_EQ(r.status, 0) << s.name << " at " << fraction;
			}
			if (fraction >= 1.5) {
				EXPECT_TRUE(r.status == (int)B_ERROR || r.status == (int)B_NO_MEMORY)
					<< s.name << " at " << fraction << ": status " << r.status;
				EXPECT_LT(r.growth_kb(), kUntouchedKb) << s.name << ": a refused call touched memory";
			}
			std::printf("%-28s %4.2f of the ceiling: status 0x%08x, peak %ld kB\n", s.name,
				fraction, (unsigned)r.status, r.growth_kb());
		}
	}
}

// #pragma mark - A large valid image

const int kLargeWidth = 6000, kLargeHeight = 4000;

bool write_large_raster(const std::string& path)
{
	Bytes header = raster_header(kLargeWidth, kLargeHeight, 24, 1, 0, 0);
	FILE* file = std::fopen(path.c_str(), "wb");
	if (file == nullptr)
		return false;
	bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
	Bytes row((size_t)kLargeWidth * 3);
	for (int y = 0; y < kLargeHeight && ok; y++) {
		for (size_t i = 0; i < row.size(); i++)
			row[i] = (uint8_t)(i * 7 + (size_t)y);
		ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
	}
	return std::fclose(file) == 0 && ok;
}

bool write_large_bitmap(const std::string& path)
{
	Bytes header = bitmap_header(kLargeWidth, kLargeHeight, 4 * kLargeWidth, 8,
		4u * kLargeWidth * kLargeHeight);
	FILE* file = std::fopen(path.c_str(), "wb");
	if (file == nullptr)
		return false;
	bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
	Bytes row((size_t)kLargeWidth * 4);
	for (int y = 0; y < kLargeHeight && ok; y++) {
		for (size_t i = 0; i < row.size(); i++)
			row[i] = (uint8_t)(i * 5 + (size_t)y);
		ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
	}
	return std::fclose(file) == 0 && ok;
}

void expect_peak_near_input_plus_output(const char* name, const std::string& path,
	long long input, long long output, std::vector<std::string> call)
{
	call.push_back(path);
	probe_result r = run_probe(call);
	ASSERT_TRUE(r.exited && r.code == 0) << name << ": probe died";
	ASSERT_EQ(r.status, 0) << name;
	EXPECT_EQ(r.output, output) << name;
	long long bound_kb = (input + output) * 5 / 4 / 1024;
	EXPECT_LE(r.growth_kb(), bound_kb) << name;
	std::printf("%s: input %.1f MB + output %.1f MB; the call's peak %.1f MB "
		"(process peak %.1f MB), %.3f s\n", name, input / 1e6, output / 1e6,
		r.growth_kb() * 1024 / 1e6, r.maxrss * 1024 / 1e6, r.seconds);
	::testing::Test::RecordProperty(std::string(name) + " peak kB", (int)r.growth_kb());
}

TEST(LargeImage, PeakNearInputPlusOutput)
{
	TempDir dir;
	long long pixels = (long long)kLargeWidth * kLargeHeight;
	std::string raster = dir.file("large.ras");
	ASSERT_TRUE(write_large_raster(raster));
	expect_peak_near_input_plus_output("24-bit ras to B_RGB32 bits", raster, 32 + 3 * pixels,
		32 + 4 * pixels, {"--type", "bits"});
	std::remove(raster.c_str());

	std::string bitmap = dir.file("large.bits");
	ASSERT_TRUE(write_large_bitmap(bitmap));
	expect_peak_near_input_plus_output("B_RGB32 bits to 24-bit ras", bitmap, 32 + 4 * pixels,
		32 + 3 * pixels, {"--type", "ras", "--rle", "0"});
}

// A large plain conversion between the two formats goes a strip at a time:
// its peak is a few strips (here about 2 MiB each, in and out, with a slot
// per helper), nowhere near the image's 170 MB of input and output.
void expect_peak_of_a_few_strips(const char* name, const std::string& path, long long output,
	std::vector<std::string> call)
{
	const long long few_strips = 32 * kMiB;
	call.push_back(path);
	probe_result r = run_probe(call);
	ASSERT_TRUE(r.exited && r.code == 0) << name << ": probe died";
	ASSERT_EQ(r.status, 0) << name;
	EXPECT_EQ(r.output, output) << name;
	EXPECT_LE(r.growth_kb(), few_strips / 1024) << name;
	std::printf("%s, streamed: the call's peak %.1f MB, %.3f s\n", name,
		r.growth_kb() * 1024 / 1e6, r.seconds);
}

TEST(LargeImage, StreamedPeakIsAFewStrips)
{
	TempDir dir;
	long long pixels = (long long)kLargeWidth * kLargeHeight;
	std::string raster = dir.file("large.ras");
	ASSERT_TRUE(write_large_raster(raster));
	expect_peak_of_a_few_strips("24-bit ras to B_RGB32 bits", raster, 32 + 4 * pixels,
		{"--type", "bits", "--space", "8"});
	std::remove(raster.c_str());

	std::string bitmap = dir.file("large.bits");
	ASSERT_TRUE(write_large_bitmap(bitmap));
	expect_peak_of_a_few_strips("B_RGB32 bits to plain 24-bit ras", bitmap, 32 + 3 * pixels,
		{"--type", "ras", "--rle", "0"});
}

}  // namespace
