// The JPEG row against libjpeg-turbo's own programs: files cjpeg and
// ImageMagick write decode to exactly what djpeg makes of them, EXIF
// orientations to what netpbm's pamflip makes of djpeg's output, CMYK the
// right way round; what the row writes, djpeg reads close to the source.
// Then cut, corrupt and oversized files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "codec_test_support.h"
#include "image_block.h"

namespace {

#define SOURCE "ppmpat -poles -randomseed=1 45 37"
#define GREY "pgmramp -diag 45 37"
#define NOISE "pgmnoise -randomseed=1 120 90"

bool have_jpeg_tools()
{
	return have_programs({"cjpeg", "djpeg", "ppmpat", "pgmramp", "pgmnoise", "pamflip"});
}

// djpeg's pixels of a file, through the PNM row.
Bytes djpeg_pixels(const Bytes& jpeg, const char* then = nullptr)
{
	std::string command = "djpeg -pnm";
	if (then != nullptr)
		command += std::string(" | ") + then;
	Decoded d = decode_with(codec_named("pnm"), run_peer(command, jpeg));
	EXPECT_EQ(d.status, B_OK) << d.reason;
	return d.rgba;
}

// A CMYK JPEG written with libjpeg itself: with Adobe's marker the samples
// are taken as stored inverted, without it as ink.
Bytes cmyk_jpeg(const Bytes& cmyk, uint32_t width, uint32_t height, bool adobe)
{
	jpeg_compress_struct cinfo;
	jpeg_error_mgr err;
	cinfo.err = jpeg_std_error(&err);
	jpeg_create_compress(&cinfo);
	unsigned char* buffer = nullptr;
	unsigned long size = 0;
	jpeg_mem_dest(&cinfo, &buffer, &size);
	cinfo.image_width = width;
	cinfo.image_height = height;
	cinfo.input_components = 4;
	cinfo.in_color_space = JCS_CMYK;
	jpeg_set_defaults(&cinfo);
	jpeg_set_quality(&cinfo, 100, TRUE);
	cinfo.write_Adobe_marker = adobe;
	jpeg_start_compress(&cinfo, TRUE);
	while (cinfo.next_scanline < height) {
		JSAMPROW row = const_cast<JSAMPROW>(&cmyk[(size_t)cinfo.next_scanline * width * 4]);
		jpeg_write_scanlines(&cinfo, &row, 1);
	}
	jpeg_finish_compress(&cinfo);
	jpeg_destroy_compress(&cinfo);
	Bytes out(buffer, buffer + size);
	free(buffer);
	return out;
}

// The ink of an RGB image with black drawn out: K = 1 - max(R, G, B).
Bytes ink_of(const Bytes& rgba, bool inverted)
{
	Bytes out;
	for (size_t i = 0; i < rgba.size(); i += 4) {
		int top = std::max({rgba[i], rgba[i + 1], rgba[i + 2]});
		int k = 255 - top;
		for (int c = 0; c < 3; c++) {
			int ink = top == 0 ? 0 : (top - rgba[i + c]) * 255 / top;
			out.push_back((uint8_t)(inverted ? 255 - ink : ink));
		}
		out.push_back((uint8_t)(inverted ? 255 - k : k));
	}
	return out;
}

// #pragma mark - Decoding as djpeg does

struct DjpegCase {
	const char* name;
	const char* make;
	color_space space;
	const char* layout;  // what identify says
};

const DjpegCase kDjpegCases[] = {
	{"baseline_420", SOURCE " | cjpeg -quality 85", B_RGB32, "YCbCr"},
	{"baseline_444", SOURCE " | cjpeg -sample 1x1", B_RGB32, "YCbCr"},
	{"baseline_422", SOURCE " | cjpeg -sample 2x1", B_RGB32, "YCbCr"},
	{"baseline_440", SOURCE " | cjpeg -sample 1x2", B_RGB32, "YCbCr"},
	{"progressive", SOURCE " | cjpeg -progressive", B_RGB32, "YCbCr"},
	{"optimized_with_restarts", SOURCE " | cjpeg -optimize -restart 1", B_RGB32, "YCbCr"},
	{"arithmetic", SOURCE " | cjpeg -arithmetic", B_RGB32, "YCbCr"},
	{"rgb_components", SOURCE " | cjpeg -rgb", B_RGB32, "RGB"},
	{"grey", GREY " | cjpeg", B_GRAY8, "grey"},
	{"grey_progressive", GREY " | cjpeg -progressive", B_GRAY8, "grey"},
	{"made_grey", SOURCE " | cjpeg -grayscale", B_GRAY8, "grey"},
	{"wider_than_a_buffer", "ppmpat -poles -randomseed=1 3001 7 | cjpeg", B_RGB32, "YCbCr"},
	{"imagemagick_cmyk", SOURCE " | convert-im6.q16 ppm:- -colorspace CMYK jpg:-", B_RGB32,
		"YCCK, inverted"},
};

void PrintTo(const DjpegCase& c, std::ostream* os)
{
	*os << c.name;
}

class DjpegCases : public ::testing::TestWithParam<DjpegCase> {
protected:
	void SetUp() override
	{
		if (!have_jpeg_tools() || !have_program("convert-im6.q16"))
			GTEST_SKIP() << "libjpeg-turbo's programs, netpbm or ImageMagick are missing";
	}
};

TEST_P(DjpegCases, DecodeAsDjpegDoes)
{
	const DjpegCase& c = GetParam();
	Bytes jpeg = make_with(c.make);
	ASSERT_GT(jpeg.size(), 100u);
	const Codec& claimed = codec_named("jpeg");
	Decoded got = decode_claimed(jpeg, "jpeg");
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.view.space, c.space);
	EXPECT_EQ(max_difference(got.rgba, djpeg_pixels(jpeg)), 0);
	Decoded piped = decode_sequentially(claimed, jpeg);
	ASSERT_EQ(piped.status, B_OK) << piped.reason;
	EXPECT_EQ(piped.rgba, got.rgba);

	ImageFacts facts;
	ASSERT_EQ(identify_with(claimed, jpeg, &facts), B_OK);
	EXPECT_EQ(facts.format, "JPEG");
	EXPECT_EQ(facts.width, got.view.width);
	EXPECT_EQ(facts.height, got.view.height);
	EXPECT_EQ(facts.layout, c.layout);
}

INSTANTIATE_TEST_SUITE_P(Jpeg, DjpegCases, ::testing::ValuesIn(kDjpegCases),
	[](const ::testing::TestParamInfo<DjpegCase>& info) { return std::string(info.param.name); });

// CMYK as Adobe stores it (inverted, with its marker) decodes as djpeg
// decodes it; CMYK stored as ink without the marker must not be taken as
// inverted, which djpeg does, so it is held against the picture it came
// from.
TEST(JpegCmyk, InvertedAndPlainInk)
{
	if (!have_jpeg_tools())
		GTEST_SKIP() << "libjpeg-turbo's programs are missing";
	Bytes source = colour_pattern(40, 24);
	Bytes adobe = cmyk_jpeg(ink_of(source, true), 40, 24, true);
	Decoded got = decode_with(codec_named("jpeg"), adobe);
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.view.space, B_RGB32);
	EXPECT_EQ(max_difference(got.rgba, djpeg_pixels(adobe)), 0);
	EXPECT_LE(max_difference(got.rgba, source), 6);

	Bytes ink = cmyk_jpeg(ink_of(source, false), 40, 24, false);
	got = decode_with(codec_named("jpeg"), ink);
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_LE(max_difference(got.rgba, source), 6);
	ImageFacts facts;
	ASSERT_EQ(identify_with(codec_named("jpeg"), ink, &facts), B_OK);
	EXPECT_EQ(facts.layout, "CMYK");
	EXPECT_EQ(facts.depth, 32);
}

// #pragma mark - EXIF orientation

// An APP1 marker holding one directory with the orientation, in either
// byte order, put right after SOI.
Bytes with_orientation(const Bytes& jpeg, int orientation, bool little)
{
	auto u16 = [&](Bytes& out, uint32_t v) {
		if (little)
			out.insert(out.end(), {(uint8_t)v, (uint8_t)(v >> 8)});
		else
			out.insert(out.end(), {(uint8_t)(v >> 8), (uint8_t)v});
	};
	auto u32 = [&](Bytes& out, uint32_t v) {
		if (little) {
			u16(out, v & 0xffff);
			u16(out, v >> 16);
		} else {
			u16(out, v >> 16);
			u16(out, v & 0xffff);
		}
	};
	Bytes exif;
	for (uint8_t byte : {'E', 'x', 'i', 'f', '\0', '\0'})
		exif.push_back(byte);
	exif.push_back(little ? 'I' : 'M');
	exif.push_back(little ? 'I' : 'M');
	u16(exif, 42);
	u32(exif, 8);
	u16(exif, 2);  // two entries: one before the orientation
	u16(exif, 0x10f);
	u16(exif, 2);
	u32(exif, 4);
	for (uint8_t byte : {'a', 'b', 'c', '\0'})
		exif.push_back(byte);
	u16(exif, 0x112);
	u16(exif, 3);
	u32(exif, 1);
	u16(exif, (uint32_t)orientation);
	u16(exif, 0);
	u32(exif, 0);
	Bytes marker = {0xff, 0xe1, (uint8_t)((exif.size() + 2) >> 8), (uint8_t)(exif.size() + 2)};
	marker.insert(marker.end(), exif.begin(), exif.end());
	Bytes out = jpeg;
	out.insert(out.begin() + 2, marker.begin(), marker.end());
	return out;
}

struct Oriented {
	int orientation;
	const char* pamflip;  // what it asks of the stored picture
};

const Oriented kOrientations[] = {
	{1, "cat"},
	{2, "pamflip -lr"},
	{3, "pamflip -r180"},
	{4, "pamflip -tb"},
	{5, "pamflip -transpose"},
	{6, "pamflip -cw"},
	{7, "pamflip -transpose | pamflip -r180"},
	{8, "pamflip -ccw"},
};

void PrintTo(const Oriented& o, std::ostream* os)
{
	*os << "orientation " << o.orientation;
}

class ExifOrientation : public ::testing::TestWithParam<Oriented> {};

TEST_P(ExifOrientation, IsAppliedOnInput)
{
	if (!have_jpeg_tools())
		GTEST_SKIP() << "libjpeg-turbo's programs or netpbm are missing";
	const Oriented& o = GetParam();
	for (const char* make : {SOURCE " | cjpeg", GREY " | cjpeg", SOURCE " | cjpeg -progressive"}) {
		Bytes jpeg = with_orientation(make_with(make), o.orientation, o.orientation % 2 == 0);
		Decoded got = decode_with(codec_named("jpeg"), jpeg);
		ASSERT_EQ(got.status, B_OK) << got.reason;
		bool turned = o.orientation >= 5;
		EXPECT_EQ(got.view.width, turned ? 37u : 45u);
		EXPECT_EQ(got.view.height, turned ? 45u : 37u);
		EXPECT_EQ(max_difference(got.rgba, djpeg_pixels(jpeg, o.pamflip)), 0) << make;
		// ImageMagick turns it the same way, as it turns a TIFF.
		if (have_programs({"convert-im6.q16"})) {
			Decoded magick = decode_with(codec_named("pnm"),
				run_peer("convert-im6.q16 jpg:- -auto-orient -depth 8 ppm:-", jpeg));
			ASSERT_EQ(magick.status, B_OK) << magick.reason;
			EXPECT_EQ(magick.view.width, got.view.width);
			EXPECT_EQ(max_difference(got.rgba, magick.rgba), 0) << make << ", ImageMagick";
		}

		ImageFacts facts;
		ASSERT_EQ(identify_with(codec_named("jpeg"), jpeg, &facts), B_OK);
		EXPECT_EQ(facts.width, got.view.width);
		EXPECT_EQ(facts.encoding.find("EXIF orientation") != std::string::npos,
			o.orientation != 1) << facts.encoding;
	}
}

// Not applied when asked not to (--no-orient): the stored rows, as djpeg
// gives them.
TEST_P(ExifOrientation, IsNotAppliedWhenAskedNot)
{
	if (!have_jpeg_tools())
		GTEST_SKIP() << "libjpeg-turbo's programs or netpbm are missing";
	Bytes jpeg = with_orientation(make_with(SOURCE " | cjpeg"), GetParam().orientation, true);
	DecodeOptions stored;
	stored.orient = false;
	BMemoryIO in(jpeg.data(), jpeg.size());
	Decoded got = decode_from(codec_named("jpeg"), &in, stored);
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.view.width, 45u);
	EXPECT_EQ(got.view.height, 37u);
	EXPECT_EQ(max_difference(got.rgba, djpeg_pixels(jpeg)), 0);
}

INSTANTIATE_TEST_SUITE_P(Jpeg, ExifOrientation, ::testing::ValuesIn(kOrientations),
	[](const ::testing::TestParamInfo<Oriented>& info) {
		return "orientation_" + std::to_string(info.param.orientation);
	});

// An orientation out of range, or a directory that runs past its marker,
// leaves the picture as stored.
TEST(ExifOrientationDamaged, IsIgnored)
{
	if (!have_jpeg_tools())
		GTEST_SKIP() << "libjpeg-turbo's programs are missing";
	Bytes plain = make_with(SOURCE " | cjpeg");
	Bytes expected = djpeg_pixels(plain);
	Bytes bad_value = with_orientation(plain, 9, false);
	Bytes cut = with_orientation(plain, 6, true);
	cut[16] = 0xff;  // the directory's offset, far past the marker
	for (const Bytes& jpeg : {bad_value, cut}) {
		Decoded got = decode_with(codec_named("jpeg"), jpeg);
		ASSERT_EQ(got.status, B_OK) << got.reason;
		EXPECT_EQ(got.view.width, 45u);
		EXPECT_EQ(max_difference(got.rgba, expected), 0);
	}
}

// #pragma mark - Encoding

struct EncodeCase {
	const char* name;
	color_space space;
	Bytes (*pixels)(uint32_t, uint32_t);
	bool alpha;
	int quality;        // 0 for the default
	bool grey;          // a one-component JPEG
	const char* sampling;
	double least_psnr;
};

Bytes colour(uint32_t w, uint32_t h) { return colour_pattern(w, h); }
Bytes grey(uint32_t w, uint32_t h) { return grey_pattern(w, h); }

const EncodeCase kEncodeCases[] = {
	{"rgb32", B_RGB32, colour, false, 0, false, "4:4:4", 40.0},
	{"rgba32_alpha_dropped", B_RGBA32, colour, true, 0, false, "4:4:4", 40.0},
	{"quality_50", B_RGB32, colour, false, 50, false, "4:2:0", 30.0},
	{"quality_100", B_RGB32, colour, false, 100, false, "4:4:4", 45.0},
	{"gray8", B_GRAY8, grey, false, 0, true, "", 36.0},
	{"grey_rgb32", B_RGB32, grey, false, 0, true, "", 36.0},
};

void PrintTo(const EncodeCase& c, std::ostream* os)
{
	*os << c.name;
}

class JpegEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(JpegEncoding, DjpegReadsItCloseToTheSource)
{
	if (!have_jpeg_tools())
		GTEST_SKIP() << "libjpeg-turbo's programs are missing";
	const EncodeCase& c = GetParam();
	Bytes source = c.pixels(64, 48);
	if (c.alpha)
		source = with_alpha(source, false);
	TestBitmap bitmap = make_bitmap(64, 48, c.space, source);
	EncodeOptions options;
	if (c.quality != 0)
		options.quality = c.quality;
	Bytes jpeg = encode_with(codec_named("jpeg"), bitmap.view, options);

	Bytes decoded = run_peer("djpeg -pnm", jpeg);
	ASSERT_GT(decoded.size(), 2u);
	EXPECT_EQ(decoded[1], c.grey ? '5' : '6') << "djpeg wrote a " << (char)decoded[1];
	double quality = psnr(djpeg_pixels(jpeg), opaque(source));
	EXPECT_GE(quality, c.least_psnr);
	ImageFacts facts;
	ASSERT_EQ(identify_with(codec_named("jpeg"), jpeg, &facts), B_OK);
	EXPECT_EQ(facts.layout, c.grey ? "grey" : "YCbCr");
	if (!c.grey) {
		EXPECT_NE(facts.encoding.find(c.sampling), std::string::npos) << facts.encoding;
	}
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegEncoding, ::testing::ValuesIn(kEncodeCases),
	[](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(JpegEncodingQuality, LowerQualityIsSmallerAndFarther)
{
	TestBitmap bitmap = make_bitmap(64, 48, B_RGB32, colour_pattern(64, 48));
	EncodeOptions low, high;
	low.quality = 30;
	high.quality = 95;
	Bytes small = encode_with(codec_named("jpeg"), bitmap.view, low);
	Bytes large = encode_with(codec_named("jpeg"), bitmap.view, high);
	EXPECT_LT(small.size(), large.size());
	Decoded a = decode_with(codec_named("jpeg"), small);
	Decoded b = decode_with(codec_named("jpeg"), large);
	ASSERT_EQ(a.status, B_OK);
	ASSERT_EQ(b.status, B_OK);
	EXPECT_LT(psnr(a.rgba, rgba_of(bitmap.view)), psnr(b.rgba, rgba_of(bitmap.view)));
}

TEST(JpegEncodingFaults, AFailedWriteIsReported)
{
	TestBitmap bitmap = make_bitmap(200, 200, B_RGB32, colour_pattern(200, 200));
	FaultyIO out;
	out.FailWritesFrom(1, 0, B_IO_ERROR);
	std::string reason;
	status_t status = codec_named("jpeg").encode(bitmap.view, EncodeOptions(), &out, &reason);
	EXPECT_EQ(status, B_IO_ERROR);
	EXPECT_EQ(reason, "write error");
}

// #pragma mark - Whole files

// What --skip-existing asks: a JPEG is whole with its segments within the
// file and EOI at its end. A file cut just after the EOI of a thumbnail in
// its APP1 segment ends in FF D9 all the same, and is not whole.
TEST(JpegIsWhole, EndMarkerAndSegmentsWithinTheFile)
{
	const Codec& jpeg = codec_named("jpeg");
	ASSERT_NE(jpeg.is_whole, nullptr);
	TestBitmap big = make_bitmap(40, 30, B_RGB32, colour_pattern(40, 30));
	TestBitmap small = make_bitmap(8, 8, B_RGB32, colour_pattern(8, 8));
	Bytes image = encode_with(jpeg, big.view);
	Bytes thumbnail = encode_with(jpeg, small.view);
	ASSERT_GT(image.size(), 100u);
	Bytes app1 = {0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
	app1.insert(app1.end(), thumbnail.begin(), thumbnail.end());
	size_t after_thumbnail = 2 + app1.size();
	app1.insert(app1.end(), 16, 0);  // more of the segment after the thumbnail
	app1[2] = (uint8_t)((app1.size() - 2) >> 8);
	app1[3] = (uint8_t)(app1.size() - 2);
	Bytes with_thumbnail = image;
	with_thumbnail.insert(with_thumbnail.begin() + 2, app1.begin(), app1.end());

	auto whole = [&](const Bytes& bytes) {
		std::unique_ptr<BMallocIO> io(memory_stream(bytes));
		return jpeg.is_whole(io.get());
	};
	EXPECT_TRUE(whole(image));
	EXPECT_TRUE(whole(with_thumbnail));
	const struct {
		const char* how;
		Bytes bytes;
	} cut[] = {
		{"empty", Bytes()},
		{"SOI only", head_of(image, 2)},
		{"in the headers", head_of(image, 40)},
		{"in the scan", head_of(image, image.size() / 2)},
		{"without EOI", head_of(image, image.size() - 2)},
		{"after the thumbnail's EOI", head_of(with_thumbnail, after_thumbnail)},
		{"another format", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0xff, 0xd9}},
	};
	for (const auto& c : cut) {
		if (std::string(c.how) == "after the thumbnail's EOI") {
			ASSERT_EQ(c.bytes[c.bytes.size() - 2], 0xff);
			ASSERT_EQ(c.bytes.back(), 0xd9);
		}
		EXPECT_FALSE(whole(c.bytes)) << c.how;
	}
}

// #pragma mark - Hostile input

// Where the first marker segment of a code from `first` to `last` starts,
// walking the segments from SOI; each but SOI has a 2-byte length after
// its marker.
size_t segment(const Bytes& jpeg, uint8_t first, uint8_t last)
{
	for (size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xff;
		i += 2 + ((size_t)jpeg[i + 2] << 8 | jpeg[i + 3]))
		if (jpeg[i + 1] >= first && jpeg[i + 1] <= last)
			return i;
	ADD_FAILURE() << "no marker " << (int)first;
	return 0;
}

// The first byte of entropy-coded data: past the first scan's header.
size_t scan_data(const Bytes& jpeg)
{
	size_t at = segment(jpeg, 0xda, 0xda);
	return at + 2 + ((size_t)jpeg[at + 2] << 8 | jpeg[at + 3]);
}

// The byte where the frame header's height and width stand.
size_t frame_header(const Bytes& jpeg)
{
	return segment(jpeg, 0xc0, 0xc2) + 5;
}

Bytes with_size(Bytes jpeg, uint32_t width, uint32_t height)
{
	size_t at = frame_header(jpeg);
	jpeg[at] = (uint8_t)(height >> 8);
	jpeg[at + 1] = (uint8_t)height;
	jpeg[at + 2] = (uint8_t)(width >> 8);
	jpeg[at + 3] = (uint8_t)width;
	return jpeg;
}

Bytes cut(const Bytes& jpeg, long keep)
{
	size_t size = keep >= 0 ? (size_t)keep : jpeg.size() - (size_t)-keep;
	return Bytes(jpeg.begin(), jpeg.begin() + std::min(size, jpeg.size()));
}

class HostileJpeg : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!have_jpeg_tools())
			GTEST_SKIP() << "libjpeg-turbo's programs are missing";
		// Noise: kilobytes of entropy-coded data to cut and damage.
		fBaseline = make_with(NOISE " | cjpeg");
		fProgressive = make_with(NOISE " | cjpeg -progressive");
	}
	void expect(const Bytes& jpeg, status_t status, const char* reason, const char* what)
	{
		Decoded got = decode_with(codec_named("jpeg"), jpeg);
		EXPECT_EQ(got.status, status) << what << ": " << got.reason;
		EXPECT_NE(got.reason.find(reason), std::string::npos) << what << ": " << got.reason;
		EXPECT_EQ(got.reason.find('\n'), std::string::npos) << what;
		EXPECT_TRUE(got.bitmap.block.empty()) << what;
	}
	Bytes fBaseline, fProgressive;
};

TEST_F(HostileJpeg, CutFiles)
{
	struct Cut {
		const char* what;
		const Bytes* file;
		long keep;  // bytes kept; negative: bytes cut from the end
	} cuts[] = {
		{"the signature alone", &fBaseline, 2},
		{"inside the tables", &fBaseline, 40},
		{"after the frame header", &fBaseline, (long)frame_header(fBaseline) + 12},
		{"inside the scan", &fBaseline, (long)(scan_data(fBaseline) + fBaseline.size()) / 2},
		{"progressive, inside its scans", &fProgressive, (long)fProgressive.size() / 2},
		{"progressive, without its end marker", &fProgressive, -2},
	};
	for (const Cut& c : cuts)
		expect(cut(*c.file, c.keep), B_ILLEGAL_DATA, "Premature end of JPEG file", c.what);
}

// A baseline file whose data is all there but its end marker still
// decodes: libjpeg's own sources take it so.
TEST_F(HostileJpeg, AMissingEndMarkerAlone)
{
	Decoded whole = decode_with(codec_named("jpeg"), fBaseline);
	Decoded got = decode_with(codec_named("jpeg"), cut(fBaseline, -2));
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.rgba, whole.rgba);
}

TEST_F(HostileJpeg, DamagedData)
{
	// A marker in the middle of the entropy-coded data: the pixels after
	// it have nothing to decode from.
	Bytes junk_scan = fBaseline;
	size_t scan = scan_data(junk_scan);
	ASSERT_GT(junk_scan.size(), scan + 100);
	size_t middle = (scan + junk_scan.size()) / 2;
	junk_scan[middle] = 0xff;
	junk_scan[middle + 1] = 0x01;
	expect(junk_scan, B_ILLEGAL_DATA, "damaged JPEG image: Corrupt JPEG data", "junk scan");

	Bytes no_frame = {0xff, 0xd8, 0xff, 0xda, 0x00, 0x02, 0xff, 0xd9};
	expect(no_frame, B_ILLEGAL_DATA, "damaged JPEG image:", "a scan before any frame");

	Bytes bad_marker = fBaseline;
	bad_marker[frame_header(bad_marker) - 4] = 0x04;  // the frame header's length
	expect(bad_marker, B_ILLEGAL_DATA, "damaged JPEG image:", "a frame header's length");
}

// Sizes past what a bitmap holds are refused from the frame header.
TEST_F(HostileJpeg, HugeDeclaredSizes)
{
	expect(with_size(fBaseline, 65000, 65000), B_NO_MEMORY, "declares 65000 x 65000 pixels",
		"baseline");
	expect(with_size(fProgressive, 60000, 40000), B_NO_MEMORY, "more than a bitmap can hold",
		"progressive");
}

// Under a ceiling the bitmap fits but the whole-image coefficients a
// progressive file needs beside it do not: refused before libjpeg
// allocates them.
TEST_F(HostileJpeg, CoefficientsCountWithTheBitmap)
{
	// 1200 x 1200 grey: a bitmap of 1.4 MB, and 2.9 MB of coefficients.
	set_memory_ceiling_for_testing(4 << 20);
	expect(with_size(fProgressive, 1200, 1200), B_NO_MEMORY,
		"image too large for memory: needs 4.1 MB of 4.0 MB", "progressive");
	// The same size in one scan needs no such buffers: it fails on its
	// data instead, which ends at the end marker long before the pixels.
	expect(with_size(fBaseline, 1200, 1200), B_ILLEGAL_DATA, "premature end of data segment",
		"baseline");
	set_memory_ceiling_for_testing(0);
}

// A stream that goes on forever after a file that lacks its end: reading
// stops at what an image of its size could hold.
class EndlessIO : public SequentialIO {
public:
	explicit EndlessIO(const Bytes& start) : SequentialIO(start, 65536) {}
	ssize_t Read(void* buffer, size_t size) override
	{
		ssize_t n = SequentialIO::Read(buffer, size);
		if (n > 0)
			return n;
		std::memset(buffer, 0x00, size);
		return (ssize_t)size;
	}
};

TEST_F(HostileJpeg, EndlessDataIsCutOff)
{
	EndlessIO in(cut(fProgressive, -2));
	Decoded got = decode_from(codec_named("jpeg"), &in);
	EXPECT_EQ(got.status, B_ILLEGAL_DATA);
	EXPECT_NE(got.reason.find("more data than an image of its size can hold"), std::string::npos)
		<< got.reason;
}

}  // namespace

namespace {

// A progressive grey file of two scans, DC then every AC coefficient at
// full precision, whose second scan is then repeated `repeats` times: each
// repeat is valid (a first scan at full precision sets what it sets
// again) and costs a pass over the image.
Bytes repeated_scans(int repeats)
{
	TempDir dir;
	std::string script = dir.file("scans.txt");
	EXPECT_TRUE(write_text(script, "0: 0 0 0 0;\n0: 1 63 0 0;\n"));
	Bytes jpeg = make_with(NOISE " | cjpeg -scans '" + script + "'");
	size_t last = 0;
	for (size_t i = 2; i + 1 < jpeg.size(); i++)
		if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda)
			last = i;
	EXPECT_GT(last, 0u);
	Bytes scan(jpeg.begin() + (long)last, jpeg.end() - 2);
	Bytes out(jpeg.begin(), jpeg.end() - 2);
	for (int i = 0; i < repeats; i++)
		out.insert(out.end(), scan.begin(), scan.end());
	out.insert(out.end(), {0xff, JPEG_EOI});
	return out;
}

}  // namespace

TEST_F(HostileJpeg, MoreScansThanAnyEncoderWritesAreRefused)
{
	// 100 scans: decoded, the repeats changing nothing.
	Decoded whole = decode_with(codec_named("jpeg"), repeated_scans(0));
	ASSERT_EQ(whole.status, B_OK) << whole.reason;
	Decoded hundred = decode_with(codec_named("jpeg"), repeated_scans(98));
	ASSERT_EQ(hundred.status, B_OK) << hundred.reason;
	EXPECT_EQ(hundred.rgba, whole.rgba);
	// 101 and 2000: refused.
	for (int repeats : {99, 1998})
		expect(repeated_scans(repeats), B_ILLEGAL_DATA,
			"damaged JPEG image: more than 100 scans, more than any encoder writes", "scans");
}

// Under --partial a cut file gives its rows that were there, the rest
// filled, and says so; an arithmetic-coded file too, whose decoder the
// made-up end marker keeps quiet.
TEST_F(HostileJpeg, PartialGivesTheRowsBeforeTheCut)
{
	Bytes arithmetic = make_with(NOISE " | cjpeg -arithmetic");
	for (const Bytes* file : {&fBaseline, &arithmetic}) {
		Decoded whole = decode_with(codec_named("jpeg"), *file);
		ASSERT_EQ(whole.status, B_OK) << whole.reason;
		Bytes cut_file = cut(*file, (long)file->size() * 3 / 10);
		expect(cut_file, B_ILLEGAL_DATA, "damaged JPEG image: Premature end of JPEG file", "cut");
		DecodeOptions partial;
		partial.partial = true;
		BMemoryIO in(cut_file.data(), cut_file.size());
		Decoded got = decode_from(codec_named("jpeg"), &in, partial);
		ASSERT_EQ(got.status, B_OK) << got.reason;
		EXPECT_EQ(got.bitmap.warning,
			"damaged JPEG image: Premature end of JPEG file; the missing part is filled");
		// The first row of blocks is whole in 30 % of the file.
		size_t band = (size_t)got.view.width * 4 * 8;
		ASSERT_EQ(got.rgba.size(), whole.rgba.size());
		EXPECT_TRUE(std::equal(whole.rgba.begin(), whole.rgba.begin() + (long)band,
			got.rgba.begin()));
		EXPECT_NE(got.rgba, whole.rgba);
	}
	// A whole file says nothing.
	DecodeOptions partial;
	partial.partial = true;
	BMemoryIO in(fBaseline.data(), fBaseline.size());
	Decoded got = decode_from(codec_named("jpeg"), &in, partial);
	ASSERT_EQ(got.status, B_OK);
	EXPECT_EQ(got.bitmap.warning, "");
}
