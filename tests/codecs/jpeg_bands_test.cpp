// JPEG in bands on helper threads. Encoding: every file is byte for byte
// what libjpeg writes in one optimised pass with the same restart
// interval, for one band, two and many, grey and colour, 4:4:4 and 4:2:0,
// heights that are not whole MCU rows, and bands of several restart
// intervals; djpeg, ImageMagick and Pillow read it to one set of pixels.
// Decoding: files in restart intervals of whole MCU rows give djpeg's
// pixels, and damaged ones what one pass makes of them. Several encodes
// at once, each in bands, are run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include <jpeglib.h>

#include "codec_test_support.h"
#include "codecs/jpeg/jpeg_bands.h"
#include "helper_threads.h"

namespace {

// The restart interval a JPEG declares (DRI), 0 for none.
unsigned restart_interval_of(const Bytes& jpeg)
{
	for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xff;) {
		unsigned length = (unsigned)jpeg[at + 2] << 8 | jpeg[at + 3];
		if (jpeg[at + 1] == 0xdd && length == 4)
			return (unsigned)jpeg[at + 4] << 8 | jpeg[at + 5];
		if (jpeg[at + 1] == 0xda)
			break;
		at += 2 + length;
	}
	return 0;
}

// The restart markers in a JPEG's coded data, in order: 0 to 7 each.
std::vector<int> restart_markers(const Bytes& jpeg)
{
	std::vector<int> numbers;
	for (size_t at = 0; at + 1 < jpeg.size(); at++) {
		if (jpeg[at] == 0xff && jpeg[at + 1] >= 0xd0 && jpeg[at + 1] <= 0xd7)
			numbers.push_back(jpeg[at + 1] - 0xd0);
	}
	return numbers;
}

// libjpeg alone, one pass over the whole bitmap, with the settings the
// encoder documents: optimised tables, 4:4:4 from quality 90 up, and the
// given restart interval.
Bytes one_pass(const BitmapView& image, bool grey, int quality, unsigned restart)
{
	jpeg_compress_struct cinfo;
	jpeg_error_mgr err;
	cinfo.err = jpeg_std_error(&err);
	jpeg_create_compress(&cinfo);
	unsigned char* buffer = nullptr;
	unsigned long size = 0;
	jpeg_mem_dest(&cinfo, &buffer, &size);
	cinfo.image_width = image.width;
	cinfo.image_height = image.height;
	cinfo.input_components = grey ? 1 : 4;
	cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
	jpeg_set_defaults(&cinfo);
	jpeg_set_quality(&cinfo, quality, TRUE);
	cinfo.optimize_coding = TRUE;
	cinfo.restart_interval = restart;
	if (!grey && quality >= 90)
		cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
	jpeg_start_compress(&cinfo, TRUE);
	while (cinfo.next_scanline < cinfo.image_height) {
		JSAMPROW row = const_cast<JSAMPROW>(image.pixels
			+ (size_t)cinfo.next_scanline * image.row_bytes);
		jpeg_write_scanlines(&cinfo, &row, 1);
	}
	jpeg_finish_compress(&cinfo);
	jpeg_destroy_compress(&cinfo);
	Bytes out(buffer, buffer + size);
	free(buffer);
	return out;
}

struct BandCase {
	const char* name;
	uint32_t width, height;
	bool grey;
	int quality;
	int allowance;        // helpers the process may lend
	uint32_t band_pixels;  // a band's least size
	int least_intervals;   // restart intervals the file holds at least (1: none)
};

const BandCase kBandCases[] = {
	{"one_pass_without_helpers", 301, 203, false, 92, 0, 1, 1},
	{"one_pass_for_a_small_image", 301, 203, false, 92, 3, 1u << 20, 1},
	{"two_bands", 301, 203, false, 92, 1, 30000, 2},
	{"many_bands_444", 301, 203, false, 92, 3, 1, 6},
	{"many_bands_420", 301, 203, false, 75, 3, 1, 4},
	{"many_bands_grey", 301, 203, true, 92, 3, 1, 6},
	{"rows_of_one_mcu", 64, 40, false, 75, 7, 1, 3},
	// 2050 MCUs a row: an interval holds at most 31 rows of them, so each
	// band is two intervals and their markers are numbered on.
	{"bands_of_two_intervals", 16400, 600, true, 92, 1, 1, 3},
};

void PrintTo(const BandCase& c, std::ostream* os)
{
	*os << c.name;
}

class JpegBands : public ::testing::TestWithParam<BandCase> {
protected:
	void TearDown() override
	{
		set_helper_allowance_for_testing(-1);
		set_jpeg_band_pixels_for_testing(0);
	}
};

TEST_P(JpegBands, AreTheOnePassFileWithTheSameRestartInterval)
{
	const BandCase& c = GetParam();
	set_helper_allowance_for_testing(c.allowance);
	set_jpeg_band_pixels_for_testing(c.band_pixels);
	Bytes pixels = c.grey ? grey_pattern(c.width, c.height) : colour_pattern(c.width, c.height);
	TestBitmap bitmap = make_bitmap(c.width, c.height, c.grey ? B_GRAY8 : B_RGB32, pixels);
	EncodeOptions options;
	options.quality = c.quality;
	status_t status = B_ERROR;
	std::string reason;
	Bytes banded = encode_with(codec_named("jpeg"), bitmap.view, options, &status, &reason);
	ASSERT_EQ(status, B_OK) << reason;
	EXPECT_EQ(helpers_in_use(), 0);

	unsigned restart = restart_interval_of(banded);
	std::vector<int> markers = restart_markers(banded);
	EXPECT_GE((int)markers.size() + 1, c.least_intervals);
	EXPECT_EQ(restart == 0, c.least_intervals == 1);
	for (size_t i = 0; i < markers.size(); i++)
		EXPECT_EQ(markers[i], (int)(i % 8)) << "marker " << i;
	Bytes reference = one_pass(bitmap.view, c.grey, c.quality, restart);
	EXPECT_EQ(banded.size(), reference.size());
	EXPECT_TRUE(banded == reference) << "the banded file differs from libjpeg's one pass";
}

// Opaque colour may come at three bytes a pixel: the file is the one the
// same pixels make at four, grey ones (which are coded as grey) included.
// Width 301 pads each 24-bit row by one byte.
TEST_P(JpegBands, TwentyFourBitRowsGiveTheFileOfThirtyTwo)
{
	const BandCase& c = GetParam();
	set_helper_allowance_for_testing(c.allowance);
	set_jpeg_band_pixels_for_testing(c.band_pixels);
	Bytes pixels = c.grey ? grey_pattern(c.width, c.height) : colour_pattern(c.width, c.height);
	TestBitmap wide = make_bitmap(c.width, c.height, B_RGB32, pixels);
	TestBitmap packed = make_bitmap(c.width, c.height, B_RGB24, pixels);
	EncodeOptions options;
	options.quality = c.quality;
	status_t status = B_ERROR;
	std::string reason;
	Bytes from_wide = encode_with(codec_named("jpeg"), wide.view, options, &status, &reason);
	ASSERT_EQ(status, B_OK) << reason;
	Bytes from_packed = encode_with(codec_named("jpeg"), packed.view, options, &status, &reason);
	ASSERT_EQ(status, B_OK) << reason;
	EXPECT_EQ(helpers_in_use(), 0);
	EXPECT_GE((int)restart_markers(from_packed).size() + 1, c.least_intervals);
	EXPECT_EQ(from_packed.size(), from_wide.size());
	EXPECT_TRUE(from_packed == from_wide) << "24-bit rows give another file than 32-bit ones";
	if (c.grey) {
		TestBitmap grey = make_bitmap(c.width, c.height, B_GRAY8, pixels);
		EXPECT_TRUE(from_packed == encode_with(codec_named("jpeg"), grey.view, options))
			<< "grey 24-bit rows are not coded as grey";
	}
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegBands, ::testing::ValuesIn(kBandCases),
	[](const ::testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

// What each peer decodes a banded file to, as PPM or PGM pixels.
TEST(JpegBandsPeers, ReadItAsDjpegDoes)
{
	if (!have_programs({"djpeg", "convert-im6.q16", "pnmtopnm"}))
		GTEST_SKIP() << "djpeg, ImageMagick or netpbm is missing";
	set_helper_allowance_for_testing(3);
	set_jpeg_band_pixels_for_testing(1);
	TestBitmap bitmap = make_bitmap(301, 203, B_RGB32, colour_pattern(301, 203));
	EncodeOptions options;
	options.quality = 75;
	Bytes jpeg = encode_with(codec_named("jpeg"), bitmap.view, options);
	set_helper_allowance_for_testing(-1);
	set_jpeg_band_pixels_for_testing(0);
	ASSERT_GT(restart_markers(jpeg).size(), 2u);

	Bytes djpeg = run_peer("djpeg -ppm", jpeg);
	ASSERT_GT(djpeg.size(), 301u * 203u * 3u);
	Decoded ours = decode_with(codec_named("jpeg"), jpeg);
	ASSERT_EQ(ours.status, B_OK) << ours.reason;
	EXPECT_EQ(decode_with(codec_named("pnm"), djpeg).rgba, ours.rgba);
	int status = -1;
	Bytes magick = run_peer("convert-im6.q16 jpg:- -depth 8 ppm:- | pnmtopnm", jpeg, &status);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(decode_with(codec_named("pnm"), magick).rgba, ours.rgba) << "ImageMagick";
	if (have_programs({"/usr/bin/python3"})) {
		Bytes pillow = run_peer("/usr/bin/python3 -c 'import sys, io; from PIL import Image; "
			"im = Image.open(io.BytesIO(sys.stdin.buffer.read())); im.save(sys.stdout.buffer, "
			"\"PPM\")'", jpeg, &status);
		EXPECT_EQ(status, 0) << "Pillow";
		EXPECT_EQ(decode_with(codec_named("pnm"), pillow).rgba, ours.rgba) << "Pillow";
	}
}

// The joined file goes out in several writes: a failed one ends the
// encode with its status, the first write or a later one.
TEST(JpegBandsFaults, AFailedWriteIsReported)
{
	set_helper_allowance_for_testing(3);
	set_jpeg_band_pixels_for_testing(1);
	TestBitmap bitmap = make_bitmap(301, 203, B_RGB32, colour_pattern(301, 203));
	for (int from : {1, 2, 5}) {
		FaultyIO out;
		out.FailWritesFrom(from, 0, B_IO_ERROR);
		std::string reason;
		status_t status = codec_named("jpeg").encode(bitmap.view, EncodeOptions(), &out, &reason);
		EXPECT_EQ(status, B_IO_ERROR) << "failing from write " << from;
		EXPECT_EQ(reason, "write error");
	}
	EXPECT_EQ(helpers_in_use(), 0);
	set_helper_allowance_for_testing(-1);
	set_jpeg_band_pixels_for_testing(0);
}

// #pragma mark - Decoding

struct DecodeCase {
	const char* name;
	const char* command;  // writes the JPEG, from the picture on standard input
	bool in_bands;        // a kind whose bands decode as one pass does
};

#define PICTURE "ppmpat -poles -randomseed=3 301 203"

const DecodeCase kDecodeCases[] = {
	{"444_restart_every_row", PICTURE " | cjpeg -sample 1x1 -restart 1", true},
	{"444_restart_every_3_rows", PICTURE " | cjpeg -quality 95 -sample 1x1 -restart 3", true},
	{"grey_restart_every_2_rows", PICTURE " | ppmtopgm | cjpeg -restart 2", true},
	{"444_restart_in_blocks", PICTURE " | cjpeg -sample 1x1 -restart 7B", false},
	{"420_restart_every_row", PICTURE " | cjpeg -restart 1", false},
	{"progressive", PICTURE " | cjpeg -sample 1x1 -progressive -restart 1", false},
	{"no_restarts", PICTURE " | cjpeg -sample 1x1", false},
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
	*os << c.name;
}

class JpegBandDecoding : public ::testing::TestWithParam<DecodeCase> {
protected:
	void TearDown() override
	{
		set_helper_allowance_for_testing(-1);
		set_jpeg_band_pixels_for_testing(0);
	}
};

// Every kind decodes to djpeg's pixels, in bands where it can and helpers
// are free, in one pass otherwise.
TEST_P(JpegBandDecoding, GivesDjpegsPixels)
{
	if (!have_programs({"cjpeg", "djpeg", "ppmpat", "ppmtopgm"}))
		GTEST_SKIP() << "libjpeg-turbo's programs or netpbm are missing";
	const DecodeCase& c = GetParam();
	Bytes jpeg = make_with(c.command);
	ASSERT_GT(jpeg.size(), 100u);
	Bytes djpeg = decode_with(codec_named("pnm"), run_peer("djpeg -pnm", jpeg)).rgba;
	set_jpeg_band_pixels_for_testing(1);
	for (int allowance : {0, 1, 5}) {
		set_helper_allowance_for_testing(allowance);
		uint32_t before = jpeg_band_decodes_for_testing();
		Decoded decoded = decode_with(codec_named("jpeg"), jpeg);
		ASSERT_EQ(decoded.status, B_OK) << decoded.reason;
		EXPECT_EQ(decoded.rgba, djpeg) << allowance << " helpers";
		EXPECT_EQ(jpeg_band_decodes_for_testing() - before, c.in_bands && allowance > 0 ? 1u : 0u)
			<< allowance << " helpers";
		EXPECT_EQ(helpers_in_use(), 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegBandDecoding, ::testing::ValuesIn(kDecodeCases),
	[](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// A file whose markers are not what its header says is left to the one
// pass: cut in the middle, or a restart marker out of turn, it fails or
// decodes exactly as it does with no helpers.
TEST(JpegBandDecodingDamage, IsLeftToTheOnePass)
{
	if (!have_programs({"cjpeg", "ppmpat"}))
		GTEST_SKIP() << "libjpeg-turbo's programs or netpbm are missing";
	Bytes jpeg = make_with(PICTURE " | cjpeg -sample 1x1 -restart 1");
	ASSERT_GT(jpeg.size(), 100u);
	Bytes out_of_turn = jpeg;
	size_t markers = 0;
	for (size_t at = jpeg.size() / 2; at + 1 < jpeg.size(); at++) {
		if (jpeg[at] == 0xff && jpeg[at + 1] >= 0xd0 && jpeg[at + 1] <= 0xd7) {
			out_of_turn[at + 1] = (uint8_t)(0xd0 + ((jpeg[at + 1] - 0xd0 + 3) & 7));
			markers++;
			break;
		}
	}
	ASSERT_EQ(markers, 1u);
	Bytes cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
	set_jpeg_band_pixels_for_testing(1);
	for (const Bytes* file : {&out_of_turn, &cut}) {
		set_helper_allowance_for_testing(0);
		Decoded alone = decode_with(codec_named("jpeg"), *file);
		set_helper_allowance_for_testing(5);
		uint32_t before = jpeg_band_decodes_for_testing();
		Decoded helped = decode_with(codec_named("jpeg"), *file);
		EXPECT_EQ(jpeg_band_decodes_for_testing(), before);
		EXPECT_EQ(helped.status, alone.status);
		EXPECT_EQ(helped.reason, alone.reason);
		EXPECT_EQ(helped.rgba, alone.rgba);
		EXPECT_EQ(helpers_in_use(), 0);
	}
	set_helper_allowance_for_testing(-1);
	set_jpeg_band_pixels_for_testing(0);
}

// Encodes and decodes at once on several threads, each in bands from one
// allowance: every file decodes to the pixels of an encode alone, and
// every helper comes back.
TEST(JpegBandsConcurrency, ConversionsAtOnceShareTheHelpers)
{
	set_helper_allowance_for_testing(3);
	set_jpeg_band_pixels_for_testing(1);
	TestBitmap bitmap = make_bitmap(301, 203, B_RGB32, colour_pattern(301, 203));
	Decoded expected = decode_with(codec_named("jpeg"), encode_with(codec_named("jpeg"),
		bitmap.view));
	std::vector<Decoded> decoded(4);
	std::vector<std::thread> threads;
	for (Decoded& each : decoded) {
		threads.emplace_back([&bitmap, &each] {
			each = decode_with(codec_named("jpeg"), encode_with(codec_named("jpeg"), bitmap.view));
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(helpers_in_use(), 0);
	set_helper_allowance_for_testing(-1);
	set_jpeg_band_pixels_for_testing(0);
	// A thread that found no helpers free works in one pass, with no
	// restart markers; the pixels are the same either way.
	ASSERT_EQ(expected.status, B_OK) << expected.reason;
	for (const Decoded& each : decoded) {
		ASSERT_EQ(each.status, B_OK) << each.reason;
		EXPECT_EQ(each.rgba, expected.rgba);
	}
}

}  // namespace
