// quillon-translate and the pages and orientation of its inputs: a TIFF of
// several pages converts its first with a warning line, or the page
// --page names, and refuses one past the last; --identify counts them;
// TIFF's Orientation tag turns the picture unless --no-orient.
#include <gtest/gtest.h>

#include "host_test_images.h"

namespace {

// Each test gets a fresh fixture object, so SetUp rebuilds p0.tif to p2.tif and multi.tif every
// time. That lets one test retag p0.tif in place without another seeing the change.
class HostPages : public ::testing::Test {
protected:
	void SetUp() override
	{
		// tiffcp joins the pages and only the orientation test runs tiffset, yet every test here
		// is skipped when either is missing.
		if (!have_program("tiffcp") || !have_program("tiffset"))
			GTEST_SKIP() << "libtiff's programs are missing";
		// Three pages of 7 x 5, 4 x 9 and 3 x 3, from the host's own TIFF.
		const int sizes[3][2] = {{7, 5}, {4, 9}, {3, 3}};
		// Each name is added with a leading space, so the list follows "tiffcp" directly. Its
		// order sets the page numbers: page 1 is 7 x 5, page 2 is 4 x 9, page 3 is 3 x 3.
		std::string pages;
		for (int i = 0; i < 3; i++) {
			std::string name = "p" + std::to_string(i);
			ASSERT_TRUE(write_file(dir.file(name + ".ras"),
				pattern_ras24(sizes[i][0], sizes[i][1])));
			ASSERT_EQ(run_tool(dir, name + ".ras " + name + ".tif").status, 0);
			pages += " " + name + ".tif";
		}
		ASSERT_EQ(run_command("cd '" + dir.path() + "' && tiffcp" + pages + " multi.tif"), 0);
	}

	// The width and height of a PNM the tool wrote.
	std::string pnm_size(const std::string& name)
	{
		Bytes bytes;
		read_file(dir.file(name), &bytes);
		std::string text(bytes.begin(), bytes.end());
		// The size is the second line of the header: in "P6\n7 5\n255\n" the newlines found are at
		// 2 and 6, and substr(3, 3) gives "7 5". With no newline at all, npos + 1 wraps to 0, the
		// second search fails as well, and the result is "".
		size_t end = text.find('\n', text.find('\n') + 1);
		return end == std::string::npos ? "" : text.substr(3, end - 3);
	}

	TempDir dir;
};

TEST_F(HostPages, TheFirstPageIsConvertedWithAWarning)
{
	ToolRun run = run_tool(dir, "multi.tif out.ppm");
	ASSERT_EQ(run.status, 0) << run.err;
	// The whole of standard error is compared, so any further message fails the test too.
	EXPECT_EQ(run.err, "quillon-translate: multi.tif: warning: TIFF has 3 pages; converted "
		"page 1 (use --page N)\n");
	EXPECT_EQ(pnm_size("out.ppm"), "7 5");
}

TEST_F(HostPages, PageChoosesOneAndSaysNothing)
{
	ToolRun run = run_tool(dir, "--page 2 multi.tif out.ppm");
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(pnm_size("out.ppm"), "4 9");
	// p0.tif holds a single page, so asking for its second fails even though the format can hold
	// more.
	ASSERT_EQ(run_tool(dir, "--page 2 p0.tif one.ppm").status, 1);
}

// A file of one image has no page 2, whatever its format; page 1 is it.
TEST_F(HostPages, OtherFormatsHaveOnePage)
{
	ToolRun run = run_tool(dir, "--page 2 p0.ras out.png");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "quillon-translate: p0.ras: Sun Raster has 1 page; there is no page 2\n");
	ASSERT_EQ(run_tool(dir, "p0.ras p0.png").status, 0);
	run = run_tool(dir, "--page 3 p0.png out.ppm");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "quillon-translate: p0.png: PNG has 1 page; there is no page 3\n");
	run = run_tool(dir, "--page 1 p0.png out.ppm");
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(pnm_size("out.ppm"), "7 5");
}

TEST_F(HostPages, APagePastTheLastIsRefusedWithTheCount)
{
	ToolRun run = run_tool(dir, "--page 4 multi.tif out.ppm");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "quillon-translate: multi.tif: TIFF has 3 pages; there is no page 4\n");
	Bytes none;
	// The refused run must leave no output file behind.
	EXPECT_FALSE(read_file(dir.file("out.ppm"), &none));

	// Page 0 is a usage error with status 2, unlike a page the file lacks, which gives 1.
	ToolRun zero = run_tool(dir, "--page 0 multi.tif out.ppm");
	EXPECT_EQ(zero.status, 2);
	EXPECT_NE(zero.err.find("--page needs a page number from 1, not '0'"), std::string::npos)
		<< zero.err;
}

TEST_F(HostPages, IdentifyCountsThem)
{
	ToolRun run = run_tool(dir, "--identify multi.tif p1.tif");
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_NE(run.out.find("multi.tif: TIFF, 7 x 5, 24 bits, RGB, LZW, strips of 5 rows, no "
		"colour map, no alpha, 3 pages\n"), std::string::npos) << run.out;
	// The newline right after "no alpha" checks that a one-page file gets no page count in the
	// text form.
	EXPECT_NE(run.out.find("p1.tif: TIFF, 4 x 9, 24 bits, RGB, LZW, strips of 9 rows, no colour "
		"map, no alpha\n"), std::string::npos) << run.out;

	ToolRun json = run_tool(dir, "--identify --json multi.tif p1.tif");
	ASSERT_EQ(json.status, 0) << json.err;
	EXPECT_NE(json.out.find("\"file\": \"multi.tif\""), std::string::npos) << json.out;
	EXPECT_NE(json.out.find("\"pages\": 3}"), std::string::npos) << json.out;
	// JSON gives the count even when it is 1; the closing brace ties it to the end of its object.
	EXPECT_NE(json.out.find("\"pages\": 1}"), std::string::npos) << json.out;
}

TEST_F(HostPages, OrientationTurnsUnlessNoOrient)
{
	// Tag 274 is Orientation, and 6 asks for a quarter turn, so the stored 7 x 5 is shown as 5 x
	// 7.
	ASSERT_EQ(run_command("cd '" + dir.path() + "' && tiffset -s 274 6 p0.tif"), 0);
	ToolRun turned = run_tool(dir, "p0.tif turned.ppm");
	ASSERT_EQ(turned.status, 0) << turned.err;
	EXPECT_EQ(pnm_size("turned.ppm"), "5 7");
	ToolRun stored = run_tool(dir, "--no-orient p0.tif stored.ppm");
	ASSERT_EQ(stored.status, 0) << stored.err;
	EXPECT_EQ(pnm_size("stored.ppm"), "7 5");
	ToolRun identify = run_tool(dir, "--identify p0.tif");
	// Identify reports the size after turning, along with the tag that caused it.
	EXPECT_NE(identify.out.find("p0.tif: TIFF, 5 x 7, "), std::string::npos) << identify.out;
	EXPECT_NE(identify.out.find(", orientation 6,"), std::string::npos) << identify.out;
}

}  // namespace
