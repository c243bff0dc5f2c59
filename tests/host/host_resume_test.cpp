// Resuming a batch: --skip-existing leaves alone only an output that is
// whole, and --sync puts each output on the disk before it counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_test_images.h"

namespace {

class HostResume : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(write_file(dir.file("in.ras"), pattern_ras24(40, 30)));
		ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
	}

	Bytes file(const std::string& name)
	{
		Bytes bytes;
		read_file(dir.file(name), &bytes);
		return bytes;
	}

	// The input an hour older than anything written now.
	void age_input()
	{
		struct timespec times[2];
		clock_gettime(CLOCK_REALTIME, &times[0]);
		times[0].tv_sec -= 3600;
		times[1] = times[0];
		ASSERT_EQ(utimensat(AT_FDCWD, dir.file("in.ras").c_str(), times, 0), 0);
	}

	TempDir dir;
};

// Every output type, whole and cut in the ways a killed run or a power
// loss leaves it: empty, the header alone, cut in the middle, its last
// bytes (the end marker, the last row) missing, and a whole image of
// another type under the name. Only the whole one is skipped; the others
// are converted again, and come out whole.
TEST_F(HostResume, SkipExistingSkipsOnlyWholeOutputs)
{
	const struct {
		const char* type;
		const char* options;
		size_t header;  // bytes of the header alone
		size_t tail;    // bytes of its end that a cut loses
	} types[] = {
		{"png", "", 33, 12},  // signature and IHDR; IEND
		{"jpeg", "", 20, 2},  // SOI and APP0; EOI
		{"tiff", "", 8, 1},   // the file header; the last of the directory
		{"pnm", "", 15, 1},
		{"pam", "", 60, 1},
		{"ras", "", 32, 1},
		{"ras", "--rle", 32, 1},
		{"bits", "", 32, 1},
	};
	for (const auto& t : types) {
		std::string what = std::string(t.type) + " " + t.options;
		std::string args = std::string("-j 1 --skip-existing ") + t.options + " -t " + t.type
			+ " -d out in.ras";
		std::string ext = std::string(t.type) == "jpeg" ? "jpg" : std::string(t.type) == "tiff"
			? "tif" : t.type;
		std::string output = "out/in." + ext;
		std::remove(dir.file(output).c_str());
		ToolRun run = run_tool(dir, args);
		ASSERT_EQ(run.status, 0) << what << ": " << run.err;
		Bytes whole = file(output);
		ASSERT_GT(whole.size(), t.header + t.tail) << what;

		// Whole: skipped, and left as it is.
		age_input();
		run = run_tool(dir, args);
		EXPECT_EQ(run.status, 0) << what << ": " << run.err;
		EXPECT_NE(run.err.find("in.ras -> " + output + ": skipped, "), std::string::npos)
			<< what << ": " << run.err;

		// A whole image of another type: PAM where PNG is wanted, else PNG.
		std::string other = std::string(t.type) == "png" ? "other.pam" : "other.png";
		ASSERT_EQ(run_tool(dir, "in.ras " + other).status, 0);
		Bytes other_type = file(other);
		const struct {
			const char* how;
			Bytes bytes;
		} broken[] = {
			{"empty", Bytes()},
			{"header only", Bytes(whole.begin(), whole.begin() + t.header)},
			{"cut in the middle", Bytes(whole.begin(), whole.begin() + whole.size() / 2)},
			{"end missing", Bytes(whole.begin(), whole.end() - t.tail)},
			{"another type", other_type},
		};
		for (const auto& b : broken) {
			ASSERT_TRUE(write_file(dir.file(output), b.bytes));
			age_input();
			run = run_tool(dir, args);
			EXPECT_EQ(run.status, 0) << what << ", " << b.how << ": " << run.err;
			EXPECT_EQ(run.err.find(": skipped, "), std::string::npos) << what << ", " << b.how;
			EXPECT_NE(run.err.find("1 converted, 0 skipped"), std::string::npos) << run.err;
			EXPECT_EQ(file(output), whole) << what << ", " << b.how;
		}
	}
}

// --sync flushes each output to the disk before it takes its name, then
// its folder, and counts it converted after; without it nothing is
// flushed, as cp does.
TEST_F(HostResume, SyncFlushesEachOutputBeforeItIsNamed)
{
	ASSERT_TRUE(write_file(dir.file("b.ras"), pattern_ras24(5, 5)));
	std::string shim = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86:"
		"verify_asan_link_order=0\" LD_PRELOAD='" + build_dir() + "/tests/host/fsync_shim.so' "
		"QUILLON_SHIM_LOG='" + dir.file("log") + "'";
	const struct {
		const char* args;
		bool replacing;  // out/a.png is there before
		const char* log;
	} cases[] = {
		{"in.ras out/a.png", false, "name\n"},
		{"in.ras out/a.png", true, "name\nname\n"},  // a temporary name, then a rename
		{"-j 1 -t png -d out in.ras b.ras", false, "name\nname\n"},
		{"--sync in.ras out/a.png", false, "fsync file\nname\nfsync folder\n"},
		{"--sync in.ras out/a.png", true, "fsync file\nname\nname\nfsync folder\n"},
		{"--sync -j 1 -t png -d out in.ras b.ras", false,
			"fsync file\nname\nfsync folder\nfsync file\nname\nfsync folder\n"},
		{"--sync -t bits in.ras -", false, ""},  // standard output has no name to keep
	};
	for (const auto& c : cases) {
		for (const char* name : {"log", "out/a.png", "out/in.png", "out/b.png"})
			std::remove(dir.file(name).c_str());
		if (c.replacing) {
			ASSERT_TRUE(write_file(dir.file("out/a.png"), Bytes{'o', 'l', 'd'}));
		}
		ToolRun run = run_tool_with(dir, shim, c.args);
		EXPECT_EQ(run.status, 0) << c.args << ": " << run.err;
		std::string log;
		read_text(dir.file("log"), &log);
		EXPECT_EQ(log, c.log) << c.args << (c.replacing ? ", replacing" : "");
	}
}

}  // namespace
