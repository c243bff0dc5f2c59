// PFM, both ways, against ImageMagick and netpbm: files made here of
// either byte order, grey and colour, with samples out of 0..1 and scales
// other than 1, decode as ImageMagick decodes them; netpbm's pamtopfm
// files read back to its source; what the row writes, pfmtopam and
// ImageMagick read back exactly. Then damaged files, and XV's thumbnail,
// which starts like a PAM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codec_test_support.h"

namespace {

// A PFM of `channels` (1 or 3) floats a pixel, rows given top first and
// stored bottom first, in the byte order the scale's sign says.
Bytes pfm_file(uint32_t width, uint32_t height, uint32_t channels, const char* scale,
	const std::vector<float>& top_first)
{
	std::string head = std::string(channels == 3 ? "PF" : "Pf") + "\n" + std::to_string(width)
		+ " " + std::to_string(height) + "\n" + scale + "\n";
	Bytes out(head.begin(), head.end());
	bool big = scale[0] != '-';
	size_t row = (size_t)width * channels;
	for (uint32_t y = height; y-- > 0;)
		for (size_t i = 0; i < row; i++) {
			uint8_t b[4];
			std::memcpy(b, &top_first[y * row + i], 4);
			if (big)
				std::swap(b[0], b[3]), std::swap(b[1], b[2]);
			out.insert(out.end(), b, b + 4);
		}
	return out;
}

// -0.25 to 1.25 and a NaN, so that clipping shows.
std::vector<float> samples(size_t count)
{
	std::vector<float> out(count);
	for (size_t i = 0; i < count; i++)
		out[i] = (float)((i * 37 + 11) % 151) / 100.0f - 0.25f;
	out[count / 2] = NAN;
	return out;
}

Bytes magick_rgba(const Bytes& file, const char* format)
{
	return run_peer(std::string("convert-im6.q16 ") + format
		+ ":- -colorspace sRGB -alpha on -depth 8 rgba:-", file);
}

struct PfmCase {
	const char* name;
	uint32_t channels;
	const char* scale;
	color_space space;
	const char* encoding;  // what identify says
};

const PfmCase kCases[] = {
	{"colour_little_endian", 3, "-1.0", B_RGB32, "little-endian floats"},
	{"colour_big_endian", 3, "1.0", B_RGB32, "big-endian floats"},
	{"grey_little_endian", 1, "-1", B_GRAY8, "little-endian floats"},
	{"grey_big_endian", 1, "1.000000", B_GRAY8, "big-endian floats"},
	{"colour_scale_2", 3, "-2.0", B_RGB32, "little-endian floats, scale 2"},
	{"grey_scale_half", 1, "0.5", B_GRAY8, "big-endian floats, scale 0.5"},
};

void PrintTo(const PfmCase& c, std::ostream* os)
{
	*os << c.name;
}

class PfmFiles : public ::testing::TestWithParam<PfmCase> {
protected:
	void SetUp() override
	{
		if (!have_programs({"convert-im6.q16"}))
			GTEST_SKIP() << "ImageMagick is missing";
	}
};

TEST_P(PfmFiles, DecodeAsImageMagickDoes)
{
	const PfmCase& c = GetParam();
	Bytes file = pfm_file(9, 6, c.channels, c.scale, samples(9 * 6 * c.channels));
	Decoded got = decode_claimed(file, "pfm");
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.view.space, c.space);
	EXPECT_EQ(got.rgba, magick_rgba(file, "pfm"));

	ImageFacts facts;
	ASSERT_EQ(identify_with(codec_named("pfm"), file, &facts), B_OK);
	EXPECT_EQ(facts.format, "PFM");
	EXPECT_EQ(facts.width, 9u);
	EXPECT_EQ(facts.height, 6u);
	EXPECT_EQ(facts.depth, (int)(32 * c.channels));
	EXPECT_EQ(facts.encoding, c.encoding);

	// From a pipe, too.
	Decoded piped = decode_sequentially(codec_named("pfm"), file);
	ASSERT_EQ(piped.status, B_OK) << piped.reason;
	EXPECT_EQ(piped.rgba, got.rgba);
}

INSTANTIATE_TEST_SUITE_P(Pfm, PfmFiles, ::testing::ValuesIn(kCases),
	[](const ::testing::TestParamInfo<PfmCase>& info) { return std::string(info.param.name); });

// netpbm's pfmtopam rounds where ImageMagick truncates, and neither clips
// nor scales as ImageMagick does: within 0..1 and at scale 1 the two are
// a step apart at most, in either byte order.
TEST(PfmFromNetpbm, PfmtopamAgreesWithinRange)
{
	if (!have_programs({"pfmtopam", "pamtopnm"}))
		GTEST_SKIP() << "netpbm is missing";
	std::vector<float> in_range(9 * 6 * 3);
	for (size_t i = 0; i < in_range.size(); i++)
		in_range[i] = (float)((i * 53 + 7) % 101) / 100.0f;
	for (uint32_t channels : {1u, 3u})
		for (const char* scale : {"-1.0", "1.0"}) {
			Bytes file = pfm_file(9, 6, channels, scale, in_range);
			Decoded got = decode_with(codec_named("pfm"), file);
			ASSERT_EQ(got.status, B_OK) << got.reason;
			Decoded netpbm = decode_with(codec_named("pnm"),
				run_peer("pfmtopam | pamtopnm", file));
			ASSERT_EQ(netpbm.status, B_OK) << netpbm.reason;
			EXPECT_LE(max_difference(got.rgba, netpbm.rgba), 1) << channels << " " << scale;
		}
}

// netpbm's pamtopfm writes 8-bit pictures as value / 255: they come back
// as they were, in either byte order, top row first.
TEST(PfmFromNetpbm, ReadsBackToTheSource)
{
	if (!have_programs({"pamtopfm", "ppmpat", "pgmramp"}))
		GTEST_SKIP() << "netpbm is missing";
	const char* sources[] = {"ppmpat -poles -randomseed=3 31 17", "pgmramp -diag 31 17"};
	for (const char* source : sources)
		for (const char* endian : {"big", "little"}) {
			Bytes pnm = make_with(source);
			Bytes pfm = make_with(std::string(source) + " | pamtopfm -endian=" + endian);
			Decoded want = decode_with(codec_named("pnm"), pnm);
			Decoded got = decode_claimed(pfm, "pfm");
			ASSERT_EQ(got.status, B_OK) << source << " " << endian << ": " << got.reason;
			EXPECT_EQ(got.rgba, want.rgba) << source << " " << endian;
		}
}

// What the row writes: "Pf" for grey, "PF" for colour, scale -1.0, the
// bottom row first; pfmtopam and ImageMagick read the pixels back exactly.
TEST(PfmWritten, PeersReadItBack)
{
	if (!have_programs({"pfmtopam", "convert-im6.q16"}))
		GTEST_SKIP() << "netpbm or ImageMagick is missing";
	struct Source {
		color_space space;
		Bytes rgba;
		const char* magic;
	};
	const Source sources[] = {
		{B_RGB32, opaque(colour_pattern(23, 11)), "PF\n23 11\n-1.0\n"},
		{B_RGBA32, with_alpha(colour_pattern(23, 11), false), "PF\n23 11\n-1.0\n"},
		{B_GRAY8, opaque(grey_pattern(23, 11)), "Pf\n23 11\n-1.0\n"},
		{B_RGB32, opaque(grey_pattern(23, 11)), "Pf\n23 11\n-1.0\n"},
		{B_GRAY1, opaque(black_white_pattern(23, 11)), "Pf\n23 11\n-1.0\n"},
	};
	for (const Source& s : sources) {
		TestBitmap bitmap = make_bitmap(23, 11, s.space, s.rgba);
		status_t status = B_ERROR;
		Bytes file = encode_with(codec_named("pfm"), bitmap.view, EncodeOptions(), &status);
		ASSERT_EQ(status, B_OK);
		std::string magic = s.magic;
		ASSERT_GT(file.size(), magic.size());
		EXPECT_EQ(std::string(file.begin(), file.begin() + magic.size()), magic);
		// The first sample is the bottom row's first pixel.
		float first;
		std::memcpy(&first, file.data() + magic.size(), 4);
		EXPECT_EQ(first, rgba_of(bitmap.view)[4 * 23 * 10] / 255.0f);

		Bytes want = opaque(rgba_of(bitmap.view));
		Bytes netpbm = run_peer("pfmtopam | pamtopnm", file);
		Decoded from_netpbm = decode_with(codec_named("pnm"), netpbm);
		ASSERT_EQ(from_netpbm.status, B_OK) << from_netpbm.reason;
		EXPECT_EQ(from_netpbm.rgba, want);
		EXPECT_EQ(magick_rgba(file, "pfm"), want);
		Decoded back = decode_with(codec_named("pfm"), file);
		ASSERT_EQ(back.status, B_OK) << back.reason;
		EXPECT_EQ(back.rgba, want);
	}
}

TEST(PfmDamaged, GetsAStatusAndAReason)
{
	Bytes good = pfm_file(4, 3, 3, "-1.0", samples(36));
	auto text = [](const char* t) { return Bytes(t, t + std::strlen(t)); };
	struct Damaged {
		const char* name;
		Bytes file;
		status_t status;
		const char* reason;
	};
	const Damaged cases[] = {
		{"cut", head_of(good, good.size() - 5), B_ILLEGAL_DATA,
			"damaged PFM image: the file ends too soon"},
		{"header_alone", text("PF\n4 3\n"), B_ILLEGAL_DATA,
			"damaged PFM image: the file ends too soon"},
		{"zero_width", text("PF\n0 3\n-1.0\n"), B_ILLEGAL_DATA, "damaged PFM image: bad width"},
		{"scale_zero", text("Pf\n4 3\n0\n"), B_ILLEGAL_DATA, "damaged PFM image: bad scale"},
		{"scale_not_a_number", text("Pf\n4 3\nnan\n"), B_ILLEGAL_DATA,
			"damaged PFM image: bad scale"},
		{"huge", text("PF\n100000 100000\n-1.0\n"), B_NO_MEMORY, "100000 x 100000 pixels"},
	};
	for (const Damaged& d : cases) {
		Decoded got = decode_with(codec_named("pfm"), d.file);
		EXPECT_EQ(got.status, d.status) << d.name;
		EXPECT_NE(got.reason.find(d.reason), std::string::npos) << d.name << ": " << got.reason;
		EXPECT_TRUE(got.bitmap.block.empty()) << d.name;
	}
}

// "P7 332" starts XV's thumbnails: the PAM row claims the file by its
// magic and says what it is.
TEST(XvThumbnail, IsRefusedByName)
{
	const char xv[] = "P7 332\n#XVVERSION:Version 2.28\n#BUILTIN:STOP\n#END_OF_COMMENTS\n"
		"2 2 255\n\x1f\x03\xe0\x1c";
	Bytes file(xv, xv + sizeof xv - 1);
	Decoded got = decode_claimed(file, "pam");
	EXPECT_EQ(got.status, B_NOT_SUPPORTED);
	EXPECT_EQ(got.reason, "an XV thumbnail, not a PAM image");
	ImageFacts facts;
	std::string reason;
	EXPECT_EQ(identify_with(codec_named("pam"), file, &facts, &reason), B_NOT_SUPPORTED);
	EXPECT_EQ(reason, "an XV thumbnail, not a PAM image");
}

}  // namespace
