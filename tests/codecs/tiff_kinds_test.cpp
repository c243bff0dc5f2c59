// The TIFF sample kinds past 8 and 16-bit unsigned integers: each made
// here with libtiff, decoded by ImageMagick (or, for LogLuv, by libtiff's
// own RGBA reader through tiff2rgba) and by the TIFF row, pixel for pixel;
// then the kinds that nothing here reads, refused in words that name them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec_test_support.h"
#include "tiff_test_files.h"

#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>

namespace {

// What ImageMagick decodes a file to, as RGBA bytes.
Bytes magick_rgba(const Bytes& tiff)
{
	return run_peer("convert-im6.q16 tif:- -colorspace sRGB -alpha on -depth 8 rgba:-", tiff);
}

// What libtiff's RGBA reader makes of a file, as RGBA bytes.
Bytes tiff2rgba_rgba(const Bytes& tiff)
{
	Bytes out = run_peer("d=$(mktemp -d); cat > \"$d/a.tif\"; tiff2rgba -n \"$d/a.tif\" "
		"\"$d/b.tif\"; tifftopnm \"$d/b.tif\"; rm -r \"$d\"", tiff);
	Decoded d = decode_with(codec_named("pnm"), out);
	EXPECT_EQ(d.status, B_OK) << d.reason;
	return d.rgba;
}

enum Peer {
	kMagick,     // ImageMagick reads the file itself
	kMagickTagged,  // ImageMagick reads it with the Photometric tag it lacks
	kLibtiff,    // libtiff's tiff2rgba
};

struct Kind {
	const char* name;
	TiffPage page;
	Peer peer;
	// 16-bit and wider integers keep their high byte, where ImageMagick
	// scales by 255 / 65535 and truncates: one step apart at most.
	int tolerance;
	color_space space;
	const char* layout;
};

TiffPage page(uint16_t bits, uint16_t samples, int photometric, uint16_t format)
{
	TiffPage p;
	p.bits = bits;
	p.samples = samples;
	p.photometric = photometric;
	p.format = format;
	return p;
}

TiffPage compressed(TiffPage p, uint16_t compression, uint16_t predictor)
{
	p.compression = compression;
	p.predictor = predictor;
	return p;
}

TiffPage planes_separate(TiffPage p)
{
	p.planar = PLANARCONFIG_SEPARATE;
	return p;
}

TiffPage with_alpha_sample(TiffPage p)
{
	p.extra = EXTRASAMPLE_UNASSALPHA;
	return p;
}

constexpr int kGrey = PHOTOMETRIC_MINISBLACK, kRgb = PHOTOMETRIC_RGB;
constexpr uint16_t kUint = SAMPLEFORMAT_UINT, kInt = SAMPLEFORMAT_INT,
	kFloat = SAMPLEFORMAT_IEEEFP;

const Kind kKinds[] = {
	{"grey_12_bit", page(12, 1, kGrey, kUint), kMagick, 0, B_GRAY8, "grey"},
	{"rgb_12_bit_lzw", compressed(page(12, 3, kRgb, kUint), COMPRESSION_LZW, 0), kMagick, 0,
		B_RGB32, "RGB"},
	{"grey_10_bit", page(10, 1, kGrey, kUint), kMagick, 0, B_GRAY8, "grey"},
	{"rgb_32_bit", page(32, 3, kRgb, kUint), kMagick, 1, B_RGB32, "RGB"},
	{"grey_signed_8_bit", page(8, 1, kGrey, kInt), kMagick, 0, B_GRAY8, "grey"},
	{"rgb_signed_16_bit", page(16, 3, kRgb, kInt), kMagick, 1, B_RGB32, "RGB"},
	{"grey_signed_32_bit", page(32, 1, kGrey, kInt), kMagick, 1, B_GRAY8, "grey"},
	{"rgb_float_32", page(32, 3, kRgb, kFloat), kMagick, 0, B_RGB32, "RGB"},
	{"rgb_float_32_deflate_predictor", compressed(page(32, 3, kRgb, kFloat),
		COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT), kMagick, 0, B_RGB32, "RGB"},
	{"grey_float_64", page(64, 1, kGrey, kFloat), kMagick, 0, B_GRAY8, "grey"},
	{"rgb_float_16", page(16, 3, kRgb, kFloat), kMagick, 0, B_RGB32, "RGB"},
	{"rgb_float_32_planes_separate", planes_separate(page(32, 3, kRgb, kFloat)), kMagick, 0,
		B_RGB32, "RGB"},

	{"grey_float_32_no_photometric", page(32, 1, -1, kFloat), kMagickTagged, 0, B_GRAY8,
		"grey"},
	{"rgb_float_32_no_photometric", page(32, 3, -1, kFloat), kMagickTagged, 0, B_RGB32,
		"RGB"},
	{"cmyk_16_bit", page(16, 4, PHOTOMETRIC_SEPARATED, kUint), kMagick, 1, B_RGB32, "CMYK"},
	{"cmyk_16_bit_lzw", compressed(page(16, 4, PHOTOMETRIC_SEPARATED, kUint),
		COMPRESSION_LZW, PREDICTOR_HORIZONTAL), kMagick, 1, B_RGB32, "CMYK"},
	{"cmyk_16_bit_alpha", with_alpha_sample(page(16, 5, PHOTOMETRIC_SEPARATED, kUint)), kMagick,
		1, B_RGBA32, "CMYK"},
	{"logluv", compressed(page(32, 3, PHOTOMETRIC_LOGLUV, kFloat), COMPRESSION_SGILOG, 0),
		kLibtiff, 0, B_RGB32, "LogLuv"},
	{"logluv_24", compressed(page(32, 3, PHOTOMETRIC_LOGLUV, kFloat), COMPRESSION_SGILOG24, 0),
		kLibtiff, 0, B_RGB32, "LogLuv"},
	{"logl", compressed(page(32, 1, PHOTOMETRIC_LOGL, kFloat), COMPRESSION_SGILOG, 0),
		kLibtiff, 0, B_RGB32, "LogL"},
};

void PrintTo(const Kind& k, std::ostream* os)
{
	*os << k.name;
}

class TiffKinds : public ::testing::TestWithParam<Kind> {
protected:
	void SetUp() override
	{
		if (!have_programs({"convert-im6.q16", "tiff2rgba", "tifftopnm"}))
			GTEST_SKIP() << "ImageMagick or libtiff's programs are missing";
	}
};

TEST_P(TiffKinds, DecodeAsThePeersDo)
{
	const Kind& k = GetParam();
	Bytes tiff = tiff_with({k.page});
	ASSERT_FALSE(tiff.empty()) << "libtiff wrote no file";
	Decoded got = decode_claimed(tiff, "tiff");
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.view.space, k.space);

	Bytes expected;
	if (k.peer == kLibtiff) {
		expected = tiff2rgba_rgba(tiff);
	} else if (k.peer == kMagick) {
		expected = magick_rgba(tiff);
	} else {
		TiffPage tagged = k.page;
		tagged.photometric = k.page.samples == 1 ? kGrey : kRgb;
		tagged.data = tiff_pattern(k.page);
		expected = magick_rgba(tiff_with({tagged}));
	}
	ASSERT_EQ(got.rgba.size(), expected.size());
	EXPECT_LE(max_difference(got.rgba, expected), k.tolerance);
	// Not a picture of one level: the pattern spans the kind's range.
	std::vector<bool> levels(256);
	for (size_t i = 0; i < got.rgba.size(); i += 4)
		levels[got.rgba[i]] = true;
	EXPECT_GT(std::count(levels.begin(), levels.end(), true), 5);

	ImageFacts facts;
	ASSERT_EQ(identify_with(codec_named("tiff"), tiff, &facts), B_OK);
	EXPECT_EQ(facts.layout, k.layout);
	EXPECT_EQ(facts.width, k.page.width);
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffKinds, ::testing::ValuesIn(kKinds),
	[](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// Floating point clipped to 0..1 and truncated, NaN as black; the
// smallest step of a sample is what a peer cannot show.
TEST(TiffFloatSamples, ClipAndScale)
{
	const float values[] = {-1.0f, 0.0f, 0.5f / 255, 1.0f / 255, 0.5f, 1.0f, 7.5f, NAN};
	TiffPage p = page(32, 1, kGrey, kFloat);
	p.width = sizeof values / sizeof values[0];
	p.height = 1;
	p.data.resize(sizeof values);
	std::memcpy(p.data.data(), values, sizeof values);
	Decoded got = decode_with(codec_named("tiff"), tiff_with({p}));
	ASSERT_EQ(got.status, B_OK) << got.reason;
	const uint8_t expected[] = {0, 0, 0, 1, 127, 255, 255, 0};
	for (size_t i = 0; i < sizeof expected; i++)
		EXPECT_EQ(got.rgba[4 * i], expected[i]) << "value " << values[i];
}

// #pragma mark - Refused

struct Refused {
	const char* name;
	TiffPage page;
	const char* reason;
};

const Refused kRefused[] = {
	{"float_24", page(24, 1, kGrey, kFloat),
		"TIFF images of 24-bit floating-point samples are not supported"},
	{"signed_12_bit", page(12, 1, kGrey, kInt),
		"TIFF images of 12-bit signed samples are not supported"},
	{"cmyk_16_bit_planes_separate", planes_separate(page(16, 4, PHOTOMETRIC_SEPARATED, kUint)),
		"TIFF with 16-bit CMYK samples in separate planes is not supported"},
};

TEST(TiffKindsRefused, NameTheKind)
{
	for (const Refused& r : kRefused) {
		Bytes tiff = tiff_with({r.page});
		ASSERT_FALSE(tiff.empty()) << r.name;
		Decoded got = decode_with(codec_named("tiff"), tiff);
		EXPECT_EQ(got.status, B_NOT_SUPPORTED) << r.name;
		EXPECT_EQ(got.reason, r.reason) << r.name;
	}
}

// A little-endian TIFF of one directory of SHORT and LONG tags, one value
// each, and `data` after it (which StripOffsets 0 points at): for files
// libtiff will not write.
Bytes raw_tiff(std::vector<std::pair<uint16_t, uint32_t>> tags, const Bytes& data)
{
	Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
	auto u16 = [&](uint32_t v) { out.insert(out.end(), {(uint8_t)v, (uint8_t)(v >> 8)}); };
	auto u32 = [&](uint32_t v) {
		u16(v & 0xffff);
		u16(v >> 16);
	};
	uint32_t data_at = 8 + 2 + 12 * (uint32_t)tags.size() + 4;
	u16((uint32_t)tags.size());
	for (const auto& t : tags) {
		bool is_long = t.first == 256 || t.first == 257 || t.first == 273 || t.first == 279;
		u16(t.first);
		u16(is_long ? 4 : 3);
		u32(1);
		u32(t.first == 273 && t.second == 0 ? data_at : t.second);
	}
	u32(0);
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

// libtiff's JPEG codec takes 8-bit samples (12 at best): 16-bit CMYK in
// JPEG strips is refused by name, not with libtiff's "Sorry".
TEST(TiffKindsRefused, SixteenBitCmykInJpegStrips)
{
	Bytes tiff = raw_tiff({{256, 4}, {257, 4}, {258, 16}, {259, COMPRESSION_JPEG}, {262, 5},
		{273, 0}, {277, 4}, {278, 4}, {279, 64}}, Bytes(64, 0));
	Decoded got = decode_with(codec_named("tiff"), tiff);
	EXPECT_EQ(got.status, B_NOT_SUPPORTED);
	EXPECT_EQ(got.reason, "TIFF with 16-bit CMYK samples in JPEG strips is not supported");
}

// A tag the image cannot do without is named; a missing Photometric tag
// is not one of them.
TEST(TiffMissingTags, AreNamed)
{
	Bytes no_width = raw_tiff({{257, 2}, {258, 8}, {262, 1}, {273, 0}, {279, 4}}, Bytes(4, 9));
	Decoded got = decode_with(codec_named("tiff"), no_width);
	EXPECT_EQ(got.status, B_ILLEGAL_DATA);
	EXPECT_EQ(got.reason, "damaged TIFF image: no ImageWidth tag");
	ImageFacts facts;
	std::string reason;
	EXPECT_EQ(identify_with(codec_named("tiff"), no_width, &facts, &reason), B_ILLEGAL_DATA);
	EXPECT_EQ(reason, "damaged TIFF image: no ImageWidth tag");

	Bytes no_length = raw_tiff({{256, 2}, {258, 8}, {262, 1}, {273, 0}, {279, 4}}, Bytes(4, 9));
	got = decode_with(codec_named("tiff"), no_length);
	EXPECT_EQ(got.status, B_ILLEGAL_DATA);
	EXPECT_EQ(got.reason, "damaged TIFF image: no ImageLength tag");

	Bytes no_photometric = raw_tiff({{256, 2}, {257, 2}, {258, 8}, {273, 0}, {279, 4}},
		Bytes({0, 100, 200, 255}));
	got = decode_with(codec_named("tiff"), no_photometric);
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.view.space, B_GRAY8);
	EXPECT_EQ(got.rgba, Bytes({0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255,
		255, 255, 255, 255}));
}

}  // namespace
