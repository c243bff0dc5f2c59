// quillon-translate among the tools around it: a netpbm pipeline through
// standard input and output, folders of JPEG and TIFF files in one command
// each, and the README's recipe for GNU parallel run as written, on two
// local slots.
#include <gtest/gtest.h>

#include <cstring>
#include <spng.h>
#include <sys/stat.h>

#include "host_test_images.h"

namespace {

class PipelineTest : public ::testing::Test {
protected:
	// Runs a shell command in the folder, the program's folder first on
	// PATH and the settings in an empty folder; true on success.
	bool sh(const std::string& command, std::string* output = nullptr)
	{
		std::string line = "cd '" + dir.path() + "' && PATH='" + build_dir() + "':$PATH "
			"XDG_CONFIG_HOME='" + settings.path() + "' && export PATH XDG_CONFIG_HOME && "
			+ command;
		return run_command(line + (output ? " 2>&1" : " 2>/dev/null"), output) == 0;
	}

	Bytes file(const std::string& name)
	{
		Bytes bytes;
		read_file(dir.file(name), &bytes);
		return bytes;
	}

	void need(std::initializer_list<const char*> programs)
	{
		for (const char* program : programs)
			if (!have_program(program))
				GTEST_SKIP() << program << " is not installed";
	}

	TempDir dir, settings;
};

// pngtopnm into the program, the program into pnmfile; the pixels come
// back as netpbm reads them.
TEST_F(PipelineTest, NetpbmPipelinesGoThroughStandardInputAndOutput)
{
	need({"pngtopnm", "pnmtopng", "pnmfile", "rasttopnm"});
	if (IsSkipped())
		return;
	ASSERT_TRUE(write_png(dir.file("x.png"), 31, 17, SPNG_COLOR_TYPE_TRUECOLOR, 8, pattern_pixels(31, 17, 3, 5)));
	std::string out;
	ASSERT_TRUE(sh("pngtopnm x.png | quillon-translate - x.ras", &out)) << out;
	ASSERT_TRUE(sh("rasttopnm x.ras > back.ppm && pngtopnm x.png > x.ppm"));
	EXPECT_FALSE(file("x.ppm").empty());
	EXPECT_EQ(file("back.ppm"), file("x.ppm"));

	ASSERT_TRUE(sh("quillon-translate x.ras - --type pnm | pnmfile", &out)) << out;
	EXPECT_EQ(out, "stdin:\tPPM raw, 31 by 17  maxval 255\n");
	// Sun Raster into a pipe, plain and byte-encoded, from each kind of
	// input: a pipe has no position for the output's watch to ask.
	for (const char* command : {"quillon-translate x.ras - --type ras",
			"quillon-translate x.png - --type ras --rle", "quillon-translate x.ppm - --type ras",
			"quillon-translate x.ras - --type bits | quillon-translate - - --type ras --rle"}) {
		SCOPED_TRACE(command);
		ASSERT_TRUE(sh("(" + std::string(command) + " | rasttopnm -quiet > piped.ppm)", &out))
			<< out;
		EXPECT_EQ(file("piped.ppm"), file("x.ppm"));
	}
	ASSERT_TRUE(sh("quillon-translate x.ras - --type pnm | pnmtopng > again.png "
		"&& pngtopnm again.png > again.ppm"));
	EXPECT_EQ(file("again.ppm"), file("x.ppm"));
	// Grey and black-and-white images leave as the smallest kind netpbm has.
	ASSERT_TRUE(sh("quillon-translate --space gray8 x.ras - --type pnm | pnmfile", &out)) << out;
	EXPECT_EQ(out, "stdin:\tPGM raw, 31 by 17  maxval 255\n");
	ASSERT_TRUE(sh("quillon-translate --space gray1 x.ras - --type pnm | pnmfile", &out)) << out;
	EXPECT_EQ(out, "stdin:\tPBM raw, 31 by 17\n");
}

// A folder of JPEGs (from cjpeg) and one of TIFFs (from pamtotiff), each
// to PNG with one command: the JPEGs' pixels as djpeg decodes them, the
// TIFFs' exactly. And back the other way.
TEST_F(PipelineTest, FoldersOfJpegAndTiffFilesConvertInOneCommandEach)
{
	need({"cjpeg", "djpeg", "pamtotiff", "pngtopnm", "pnmtopng"});
	if (IsSkipped())
		return;
	ASSERT_EQ(mkdir(dir.file("jpegs").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(dir.file("tiffs").c_str(), 0755), 0);
	for (int i = 0; i < 4; i++) {
		std::string n = std::to_string(i);
		ASSERT_TRUE(write_png(dir.file("src" + n + ".png"), 20 + i, 9 + 2 * i,
			SPNG_COLOR_TYPE_TRUECOLOR, 8,
			pattern_pixels(20 + i, 9 + 2 * i, 3, 10 + i)));
		ASSERT_TRUE(sh("pngtopnm src" + n + ".png > src" + n + ".ppm && cjpeg -quality 85 src" + n
			+ ".ppm > jpegs/p" + n + ".jpg && pamtotiff -lzw src" + n + ".ppm > tiffs/t" + n
			+ ".tif"));
	}
	std::string out;
	ASSERT_TRUE(sh("quillon-translate -q --type png --output-dir from-jpeg jpegs/*.jpg", &out))
		<< out;
	EXPECT_EQ(out, "");
	ASSERT_TRUE(sh("quillon-translate -q --type png --output-dir from-tiff tiffs/*.tif", &out))
		<< out;
	for (int i = 0; i < 4; i++) {
		std::string n = std::to_string(i);
		SCOPED_TRACE(n);
		ASSERT_TRUE(sh("djpeg -pnm jpegs/p" + n + ".jpg > theirs.ppm && pngtopnm from-jpeg/p" + n
			+ ".png > ours.ppm"));
		EXPECT_FALSE(file("theirs.ppm").empty());
		EXPECT_EQ(file("ours.ppm"), file("theirs.ppm"));
		ASSERT_TRUE(sh("pngtopnm from-tiff/t" + n + ".png > ours.ppm"));
		EXPECT_EQ(file("ours.ppm"), file("src" + n + ".ppm"));
	}
	// And a folder of PNGs out to TIFF and JPEG.
	ASSERT_TRUE(sh("quillon-translate -q --type tiff --compress deflate --output-dir to-tiff "
		"src*.png && quillon-translate -q --type jpeg --quality 95 --output-dir to-jpeg src*.png",
		&out)) << out;
	for (int i = 0; i < 4; i++) {
		std::string n = std::to_string(i);
		ASSERT_TRUE(sh("tifftopnm to-tiff/src" + n + ".tif > back.ppm")) << n;
		EXPECT_EQ(file("back.ppm"), file("src" + n + ".ppm")) << n;
		ASSERT_TRUE(sh("djpeg -pnm to-jpeg/src" + n + ".jpg > /dev/null")) << n;
	}
}

// The recipe between its markers in the README, for a list of machines;
// run here with two slots on this machine (":" needs no ssh).
std::string readme_recipe()
{
	std::string all;
	read_text(source_dir() + "/README.md", &all);
	size_t mark = all.find("<!-- recipe: parallel -->");
	size_t start = mark == std::string::npos ? mark : all.find("```sh\n", mark);
	size_t end = start == std::string::npos ? start : all.find("```", start + 6);
	return end == std::string::npos ? std::string() : all.substr(start + 6, end - start - 6);
}

TEST_F(PipelineTest, TheReadmesParallelRecipeRunsOnTwoLocalSlots)
{
	need({"parallel"});
	if (IsSkipped())
		return;
	std::string recipe = readme_recipe();
	ASSERT_NE(recipe.find("--sshloginfile machines"), std::string::npos) << recipe;
	recipe.replace(recipe.find("--sshloginfile machines"), 23, "--sshlogin : --sshlogin :");
	// The README's folder is "photos".
	ASSERT_EQ(recipe.rfind("cd photos\n", 0), 0u) << recipe;
	ASSERT_TRUE(write_text(dir.file("recipe.sh"), recipe));
	const char* const inputs[] = {"photos/top.ras", "photos/a/one.ras", "photos/a/b/two.ras",
		"photos/a/with space.ras"};
	ASSERT_TRUE(sh("mkdir -p photos/a/b"));
	for (const char* input : inputs)
		ASSERT_TRUE(write_file(dir.file(input), pattern_ras24(9, 4)));
	ASSERT_TRUE(write_file(dir.file("photos/a/bad.ras"), Bytes(40, 'z')));

	// The first run converts all but the bad file, and says why that one
	// failed.
	std::string out;
	EXPECT_FALSE(sh("sh recipe.sh", &out));
	EXPECT_NE(out.find("./a/bad.ras: not a Sun Raster image"), std::string::npos) << out;
	struct stat first;
	for (const char* input : inputs) {
		std::string png = std::string(input, std::strlen(input) - 4) + ".png";
		std::string described;
		ASSERT_TRUE(sh("quillon-translate --identify '" + png + "'", &described)) << png;
		EXPECT_NE(described.find(": PNG, 9 x 4,"), std::string::npos) << described;
	}
	ASSERT_EQ(stat(dir.file("photos/top.png").c_str(), &first), 0);
	EXPECT_FALSE(file_exists(dir.file("photos/a/bad.png")));

	// Mended, the bad file is all the second run converts.
	ASSERT_TRUE(write_file(dir.file("photos/a/bad.ras"), pattern_ras24(5, 5)));
	ASSERT_TRUE(sh("sh recipe.sh", &out)) << out;
	EXPECT_TRUE(file_exists(dir.file("photos/a/bad.png")));
	struct stat second;
	ASSERT_EQ(stat(dir.file("photos/top.png").c_str(), &second), 0);
	EXPECT_EQ(second.st_ino, first.st_ino);
	EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);

	// An input changed since its output was made is converted again.
	ASSERT_TRUE(sh("touch -d '1 hour ago' photos/top.png"));
	ASSERT_TRUE(sh("sh recipe.sh", &out)) << out;
	ASSERT_EQ(stat(dir.file("photos/top.png").c_str(), &second), 0);
	EXPECT_NE(second.st_ino, first.st_ino);
}

}  // namespace
