// TIFF's pages and Orientation tag: every orientation against what
// ImageMagick's -auto-orient makes of the same file, for a kind of each
// path (our row kernels, libtiff's RGBA reader, 1-bit rows kept as bits),
// and as stored when the orientation is not to be applied; a file of
// several pages decodes its first with a warning that counts them, or the
// page asked for, and refuses one past the last.
#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "tiff_test_files.h"

#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>

namespace {

// `frame` picks a page: "[0]" for the first.
Bytes magick_rgba(const Bytes& tiff, const std::string& options, const std::string& frame = "")
{
	return run_peer("convert-im6.q16 'tif:-" + frame + "' " + options
		+ " -colorspace sRGB -alpha on -depth 8 rgba:-", tiff);
}

Decoded decode_with_options(const Bytes& file, const DecodeOptions& options)
{
	BMemoryIO in(file.data(), file.size());
	return decode_from(codec_named("tiff"), &in, options);
}

TiffPage oriented(TiffPage p, uint16_t orientation)
{
	p.orientation = orientation;
	return p;
}

struct Path {
	const char* name;
	TiffPage page;
	color_space space;
};

TiffPage kind(uint16_t bits, uint16_t samples, int photometric)
{
	TiffPage p;
	p.width = 9;
	p.height = 5;
	p.bits = bits;
	p.samples = samples;
	p.photometric = photometric;
	return p;
}

const Path kPaths[] = {
	{"rgb", kind(8, 3, PHOTOMETRIC_RGB), B_RGB32},
	{"grey_16_bit", kind(16, 1, PHOTOMETRIC_MINISBLACK), B_GRAY8},
	{"bilevel", kind(1, 1, PHOTOMETRIC_MINISBLACK), B_GRAY1},
	{"cmyk_through_libtiff", kind(8, 4, PHOTOMETRIC_SEPARATED), B_RGB32},
	// Indices turned, their colour map kept with them.
	{"palette", kind(8, 1, PHOTOMETRIC_PALETTE), B_CMAP8},
};

class TiffOrientation : public ::testing::TestWithParam<int> {
protected:
	void SetUp() override
	{
		if (!have_programs({"convert-im6.q16"}))
			GTEST_SKIP() << "ImageMagick is missing";
	}
};

TEST_P(TiffOrientation, IsAppliedAsImageMagickAutoOrients)
{
	int orientation = GetParam();
	for (const Path& path : kPaths) {
		Bytes tiff = tiff_with({oriented(path.page, (uint16_t)orientation)});
		ASSERT_FALSE(tiff.empty()) << path.name;
		Decoded got = decode_with(codec_named("tiff"), tiff);
		ASSERT_EQ(got.status, B_OK) << path.name << ": " << got.reason;
		EXPECT_EQ(got.view.space, path.space) << path.name;
		bool turned = orientation >= 5;
		EXPECT_EQ(got.view.width, turned ? 5u : 9u) << path.name;
		EXPECT_EQ(got.view.height, turned ? 9u : 5u) << path.name;
		// CMYK to RGB rounds apart by a step or two; 16-bit samples keep their
		// high byte where ImageMagick truncates 255 / 65535 of them.
		int tolerance = path.page.photometric == PHOTOMETRIC_SEPARATED ? 3
			: path.page.bits == 16 ? 1 : 0;
		EXPECT_LE(max_difference(got.rgba, magick_rgba(tiff, "-auto-orient")), tolerance)
			<< path.name;

		DecodeOptions stored;
		stored.orient = false;
		Decoded as_stored = decode_with_options(tiff, stored);
		ASSERT_EQ(as_stored.status, B_OK) << as_stored.reason;
		EXPECT_EQ(as_stored.view.width, 9u);
		EXPECT_LE(max_difference(as_stored.rgba, magick_rgba(tiff, "")), tolerance)
			<< path.name;

		ImageFacts facts;
		ASSERT_EQ(identify_with(codec_named("tiff"), tiff, &facts), B_OK);
		EXPECT_EQ(facts.width, got.view.width);
		EXPECT_EQ(facts.height, got.view.height);
		EXPECT_EQ(facts.encoding.find("orientation") != std::string::npos, orientation != 1)
			<< facts.encoding;
	}
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffOrientation, ::testing::Range(1, 9),
	[](const ::testing::TestParamInfo<int>& info) {
		return "orientation_" + std::to_string(info.param);
	});

// #pragma mark - Pages

// Three pages of different sizes and kinds.
std::vector<TiffPage> three_pages()
{
	TiffPage first = kind(8, 3, PHOTOMETRIC_RGB);
	TiffPage second = kind(16, 1, PHOTOMETRIC_MINISBLACK);
	second.width = 6;
	second.height = 4;
	TiffPage third = kind(32, 3, PHOTOMETRIC_RGB);
	third.format = SAMPLEFORMAT_IEEEFP;
	third.width = 3;
	third.height = 8;
	return {first, second, third};
}

TEST(TiffPages, TheFirstWithAWarningOrThePageAskedFor)
{
	if (!have_programs({"convert-im6.q16"}))
		GTEST_SKIP() << "ImageMagick is missing";
	Bytes tiff = tiff_with(three_pages());
	ASSERT_FALSE(tiff.empty());

	Decoded first = decode_with(codec_named("tiff"), tiff);
	ASSERT_EQ(first.status, B_OK) << first.reason;
	EXPECT_EQ(first.bitmap.warning, "TIFF has 3 pages; converted page 1 (use --page N)");
	EXPECT_EQ(first.rgba, magick_rgba(tiff, "", "[0]"));

	const uint32_t widths[] = {9, 6, 3};
	for (int page = 1; page <= 3; page++) {
		DecodeOptions options;
		options.page = page;
		Decoded got = decode_with_options(tiff, options);
		ASSERT_EQ(got.status, B_OK) << page << ": " << got.reason;
		EXPECT_EQ(got.view.width, widths[page - 1]);
		EXPECT_EQ(got.bitmap.warning, "") << page;
		EXPECT_LE(max_difference(got.rgba, magick_rgba(tiff, "",
			"[" + std::to_string(page - 1) + "]")), page == 2 ? 1 : 0) << page;
	}

	DecodeOptions past;
	past.page = 4;
	Decoded refused = decode_with_options(tiff, past);
	EXPECT_EQ(refused.status, B_BAD_VALUE);
	EXPECT_EQ(refused.reason, "TIFF has 3 pages; there is no page 4");
	EXPECT_TRUE(refused.bitmap.block.empty());

	ImageFacts facts;
	ASSERT_EQ(identify_with(codec_named("tiff"), tiff, &facts), B_OK);
	EXPECT_EQ(facts.pages, 3);
	EXPECT_EQ(facts.width, 9u);
}

TEST(TiffPages, OnePageHasNoWarning)
{
	Bytes tiff = tiff_with({kind(8, 1, PHOTOMETRIC_MINISBLACK)});
	Decoded got = decode_with(codec_named("tiff"), tiff);
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.bitmap.warning, "");
	DecodeOptions second;
	second.page = 2;
	Decoded refused = decode_with_options(tiff, second);
	EXPECT_EQ(refused.status, B_BAD_VALUE);
	EXPECT_EQ(refused.reason, "TIFF has 1 page; there is no page 2");
	ImageFacts facts;
	ASSERT_EQ(identify_with(codec_named("tiff"), tiff, &facts), B_OK);
	EXPECT_EQ(facts.pages, 1);
}

// Each page's own Orientation tag turns it.
TEST(TiffPages, APageKeepsItsOwnOrientation)
{
	std::vector<TiffPage> pages = three_pages();
	pages[1].orientation = 6;
	Bytes tiff = tiff_with(pages);
	DecodeOptions options;
	options.page = 2;
	Decoded got = decode_with_options(tiff, options);
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.view.width, 4u);
	EXPECT_EQ(got.view.height, 6u);
}

}  // namespace
