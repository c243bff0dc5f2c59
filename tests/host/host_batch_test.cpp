// quillon-translate with several inputs: worker threads, one bad file
// among good ones, status lines and the summary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host_test_images.h"

namespace {

TEST(HostBatch, OneBadFileDoesNotStopTheOthers)
{
	TempDir dir;
	ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(write_file(dir.file("good" + std::to_string(i) + ".ras"),
			pattern_ras24(5 + i, 4)));
	ASSERT_TRUE(write_file(dir.file("bad.ras"), Bytes(40, 'z')));
	for (const char* jobs : {"1", "4"}) {
		ToolRun run = run_tool(dir, std::string("-j ") + jobs
			+ " --type bits --output-dir out good0.ras bad.ras good1.ras good2.ras");
		EXPECT_EQ(run.status, 1) << jobs;
		EXPECT_NE(run.err.find(
			"quillon-translate: bad.ras: not a Sun Raster image or translator bitmap, nor a PNG, PNM, "
			"PAM, JPEG, or TIFF image\n"),
			std::string::npos) << run.err;
		for (int i = 0; i < 3; i++) {
			std::string name = "good" + std::to_string(i);
			EXPECT_NE(run.err.find(name + ".ras -> out/" + name + ".bits\n"), std::string::npos)
				<< run.err;
			Bytes bits;
			ASSERT_TRUE(read_file(dir.file("out/" + name + ".bits"), &bits)) << name;
			ASSERT_GE(bits.size(), 32u);
			Bytes right;  // bounds.right is width - 1
			put_be_float(right, (float)(4 + i));
			EXPECT_TRUE(std::equal(right.begin(), right.end(), bits.begin() + 12)) << name;
		}
		EXPECT_FALSE(file_exists(dir.file("out/bad.bits")));
		EXPECT_EQ(run.err.substr(run.err.rfind("quillon-translate: ")),
			"quillon-translate: 3 converted, 1 failed\n");
	}
}

// A conversion that drops transparency says so in its own line, and still
// counts as converted.
TEST(HostBatch, DroppedTransparencyIsAWarningNotAFailure)
{
	TempDir dir;
	Bytes half_transparent;
	for (int i = 0; i < 12; i++)
		half_transparent.insert(half_transparent.end(), {10, 20, 30, (uint8_t)(i * 20)});
	ASSERT_TRUE(write_file(dir.file("clear.bits"), make_bits(3, 4, B_RGBA32, 12, half_transparent)));
	ASSERT_TRUE(write_file(dir.file("solid.ras"), pattern_ras24(3, 4)));
	for (const char* jobs : {"1", "2"}) {
		ToolRun run = run_tool(dir, std::string("-j ") + jobs
			+ " --type ras --space gray8 --output-dir out clear.bits solid.ras");
		EXPECT_EQ(run.status, 0) << run.err;
		EXPECT_NE(run.err.find("quillon-translate: clear.bits: warning: transparency dropped: "
			"gray8 keeps no alpha"), std::string::npos) << run.err;
		EXPECT_EQ(run.err.find("solid.ras: warning"), std::string::npos) << run.err;
		EXPECT_NE(run.err.find("quillon-translate: 2 converted, 0 failed\n"), std::string::npos)
			<< run.err;
	}
}

TEST(HostBatch, OutputsThatWouldCollideAreRefused)
{
	TempDir dir;
	ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
	ASSERT_TRUE(write_file(dir.file("a/same.ras"), pattern_ras24(3, 3)));
	ASSERT_TRUE(write_file(dir.file("b/same.ras"), pattern_ras24(4, 4)));
	ToolRun run = run_tool(dir, "--type ras --output-dir a a/same.ras b/same.ras");
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.err.find("quillon-translate: a/same.ras: not converted: a/same.ras would "
		"replace the input"), std::string::npos) << run.err;
	EXPECT_NE(run.err.find("quillon-translate: b/same.ras: not converted: a/same.ras would "
		"replace the input a/same.ras of this batch"), std::string::npos) << run.err;
	Bytes kept;
	ASSERT_TRUE(read_file(dir.file("a/same.ras"), &kept));
	EXPECT_EQ(kept, pattern_ras24(3, 3));

	// Two inputs of one name in different folders: the first writes.
	run = run_tool(dir, "--type bits --output-dir out a/same.ras b/same.ras");
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.err.find("quillon-translate: b/same.ras: not converted: out/same.bits is "
		"already the output of a/same.ras"), std::string::npos) << run.err;
	EXPECT_TRUE(file_exists(dir.file("out/same.bits")));
}

// Many conversions on many threads through the one add-on; every output
// must be the one its input gives alone.
TEST(HostBatch, ManyThreadsGiveWhatOneThreadGives)
{
	TempDir dir;
	ASSERT_EQ(mkdir(dir.file("one").c_str(), 0755), 0);
	// "many" is left for the program to make.
	std::string inputs;
	for (int i = 0; i < 24; i++) {
		std::string name = "img" + std::to_string(i) + ".ras";
		ASSERT_TRUE(write_file(dir.file(name), pattern_ras24(9 + i, 7 + i % 5)));
		inputs += " " + name;
	}
	ToolRun run = run_tool(dir, "-j 1 --type png --output-dir one" + inputs);
	ASSERT_EQ(run.status, 0) << run.err;
	run = run_tool(dir, "-j 8 --type png --output-dir many" + inputs);
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_NE(run.err.find("quillon-translate: 24 converted, 0 failed\n"), std::string::npos);
	for (int i = 0; i < 24; i++) {
		std::string name = "img" + std::to_string(i) + ".png";
		Bytes one, many;
		ASSERT_TRUE(read_file(dir.file("one/" + name), &one));
		ASSERT_TRUE(read_file(dir.file("many/" + name), &many));
		EXPECT_EQ(one, many) << name;
	}
}

}  // namespace
