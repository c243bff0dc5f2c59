// The TIFF writer's strips, compressed on helpers: files of one strip, two
// and many, with no helper and with several, read back exactly by libtiff
// (our decoder), ImageMagick and Pillow; and our LZW encoder against
// libtiff's LZW decoder over every length of strip up to a few thousand
// bytes and over data that fills the string table many times; our LZW
// decoder over the same strips, ours and libtiff's, and against strips
// that are not well formed, which it leaves to libtiff.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>

#include "codec_test_support.h"
#include "codecs/tiff/tiff_strips.h"
#include "helper_threads.h"

namespace {

struct StripCase {
	const char* name;
	uint32_t width, height;
	color_space space;
	TiffCompression compression;
	int allowance;
};

// Strips are about 64 KiB: a 300-pixel RGB row is 900 bytes, 72 rows a
// strip.
const StripCase kStripCases[] = {
	{"lzw_one_strip", 300, 40, B_RGB32, kTiffLzw, 3},
	{"lzw_two_strips", 300, 100, B_RGB32, kTiffLzw, 3},
	{"lzw_many_strips_alone", 300, 2001, B_RGB32, kTiffLzw, 0},
	{"lzw_many_strips", 300, 2001, B_RGB32, kTiffLzw, 5},
	{"deflate_many_strips", 300, 2001, B_RGB32, kTiffDeflate, 5},
	{"none_many_strips", 300, 2001, B_RGB32, kTiffNone, 5},
	{"lzw_grey_many_strips", 1001, 700, B_GRAY8, kTiffLzw, 5},
	{"deflate_rgba_many_strips", 301, 999, B_RGBA32, kTiffDeflate, 5},
	{"lzw_black_and_white", 1001, 1500, B_GRAY1, kTiffLzw, 5},
};

void PrintTo(const StripCase& c, std::ostream* os)
{
	*os << c.name;
}

Bytes pixels_for(const StripCase& c)
{
	switch (c.space) {
		case B_GRAY8: return grey_pattern(c.width, c.height);
		case B_GRAY1: return black_white_pattern(c.width, c.height);
		case B_RGBA32: return with_alpha(colour_pattern(c.width, c.height), false);
		default: return colour_pattern(c.width, c.height);
	}
}

class TiffStrips : public ::testing::TestWithParam<StripCase> {
protected:
	void TearDown() override { set_helper_allowance_for_testing(-1); }
};

TEST_P(TiffStrips, ReadBackExactly)
{
	const StripCase& c = GetParam();
	set_helper_allowance_for_testing(c.allowance);
	TestBitmap bitmap = make_bitmap(c.width, c.height, c.space, pixels_for(c));
	EncodeOptions options;
	options.compress = c.compression;
	status_t status = B_ERROR;
	std::string reason;
	Bytes tiff = encode_with(codec_named("tiff"), bitmap.view, options, &status, &reason);
	ASSERT_EQ(status, B_OK) << reason;
	EXPECT_EQ(helpers_in_use(), 0);
	Bytes expected = rgba_of(bitmap.view);

	Decoded ours = decode_with(codec_named("tiff"), tiff);
	ASSERT_EQ(ours.status, B_OK) << ours.reason;
	EXPECT_EQ(ours.rgba, expected) << "libtiff";

	if (have_programs({"convert-im6.q16"})) {
		int exit = -1;
		Bytes pam = run_peer("convert-im6.q16 tif:- -depth 8 pam:-", tiff, &exit);
		EXPECT_EQ(exit, 0);
		Decoded magick = decode_with(codec_named("pam"), pam);
		ASSERT_EQ(magick.status, B_OK) << magick.reason;
		EXPECT_EQ(magick.rgba, expected) << "ImageMagick";
	}
	if (have_programs({"/usr/bin/python3"})) {
		int exit = -1;
		Bytes png = run_peer("/usr/bin/python3 -c 'import sys, io; from PIL import Image; "
			"im = Image.open(io.BytesIO(sys.stdin.buffer.read())); im.save(sys.stdout.buffer, "
			"\"PNG\")'", tiff, &exit);
		EXPECT_EQ(exit, 0) << "Pillow";
		Decoded pillow = decode_with(codec_named("png"), png);
		ASSERT_EQ(pillow.status, B_OK) << pillow.reason;
		EXPECT_EQ(pillow.rgba, expected) << "Pillow";
	}
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffStrips, ::testing::ValuesIn(kStripCases),
	[](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// Opaque colour may come at three bytes a pixel: the file is the one the
// same pixels make at four, whichever form they take (colour, grey levels,
// black and white) and however many strips. Width 301 pads each 24-bit
// row by one byte.
TEST(TiffStrips, TwentyFourBitRowsGiveTheFileOfThirtyTwo)
{
	const struct {
		const char* name;
		Bytes (*pixels)(uint32_t, uint32_t);
		uint32_t height;
		TiffCompression compression;
	} cases[] = {
		{"colour, one strip", colour_pattern, 40, kTiffLzw},
		{"colour, two strips", colour_pattern, 100, kTiffDeflate},
		{"colour, many strips", colour_pattern, 2001, kTiffNone},
		{"grey, many strips", grey_pattern, 2001, kTiffLzw},
		{"black and white", black_white_pattern, 999, kTiffDeflate},
	};
	set_helper_allowance_for_testing(5);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		Bytes pixels = c.pixels(301, c.height);
		TestBitmap wide = make_bitmap(301, c.height, B_RGB32, pixels);
		TestBitmap packed = make_bitmap(301, c.height, B_RGB24, pixels);
		EncodeOptions options;
		options.compress = c.compression;
		status_t status = B_ERROR;
		std::string reason;
		Bytes from_wide = encode_with(codec_named("tiff"), wide.view, options, &status, &reason);
		ASSERT_EQ(status, B_OK) << reason;
		Bytes from_packed = encode_with(codec_named("tiff"), packed.view, options, &status,
			&reason);
		ASSERT_EQ(status, B_OK) << reason;
		EXPECT_GT(from_packed.size(), 200u);
		EXPECT_TRUE(from_packed == from_wide) << "24-bit rows give another file";
	}
	EXPECT_EQ(helpers_in_use(), 0);
	set_helper_allowance_for_testing(-1);
}

// A file of many strips is decoded by helpers, each with a handle of its
// own, to the rows one pass gives; a damaged one gives what the one pass
// gives: its refusal in the same words, or (Deflate, whose strips libtiff
// stops inflating once their rows are full) the same rows.
TEST(TiffStripsRead, OnHelpersAsInOnePass)
{
	TestBitmap bitmap = make_bitmap(1201, 1000, B_RGB32, colour_pattern(1201, 1000));
	for (TiffCompression compression : {kTiffLzw, kTiffDeflate, kTiffNone}) {
		EncodeOptions options;
		options.compress = compression;
		Bytes tiff = encode_with(codec_named("tiff"), bitmap.view, options);
		ASSERT_FALSE(tiff.empty());
		Bytes damaged = tiff;
		// Junk in the middle of the strips' data.
		for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; i++)
			damaged[i] = (uint8_t)(i * 37);
		for (const Bytes* file : {&tiff, &damaged}) {
			SCOPED_TRACE(std::string(file == &tiff ? "whole, " : "damaged, ")
				+ (compression == kTiffLzw ? "LZW" : compression == kTiffDeflate ? "Deflate" : "none"));
			set_helper_allowance_for_testing(0);
			Decoded alone = decode_with(codec_named("tiff"), *file);
			set_helper_allowance_for_testing(5);
			uint32_t before = tiff_decodes_on_helpers_for_testing();
			Decoded helped = decode_with(codec_named("tiff"), *file);
			set_helper_allowance_for_testing(-1);
			EXPECT_EQ(helped.status, alone.status);
			EXPECT_EQ(helped.reason, alone.reason);
			EXPECT_EQ(helped.rgba, alone.rgba);
			EXPECT_EQ(helpers_in_use(), 0);
			if (file == &tiff) {
				ASSERT_EQ(helped.status, B_OK) << helped.reason;
				EXPECT_EQ(helped.rgba, rgba_of(bitmap.view));
				EXPECT_EQ(tiff_decodes_on_helpers_for_testing() - before, 1u);
			}
		}
	}
}

// One strip of `data` as the only row of a grey TIFF, compressed by our LZW
// and written raw; libtiff's decoder then gives the row back.
Bytes through_libtiff(const std::string& path, const Bytes& data)
{
	std::vector<uint8_t> lzw;
	tiff_lzw_encode(data.data(), data.size(), &lzw);
	TIFF* out = TIFFOpen(path.c_str(), "w");
	if (out == nullptr)
		return {};
	TIFFSetField(out, TIFFTAG_IMAGEWIDTH, (uint32_t)data.size());
	TIFFSetField(out, TIFFTAG_IMAGELENGTH, 1u);
	TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
	TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
	TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
	TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 1u);
	TIFFWriteRawStrip(out, 0, lzw.data(), (tmsize_t)lzw.size());
	TIFFClose(out);
	TIFF* in = TIFFOpen(path.c_str(), "r");
	if (in == nullptr)
		return {};
	Bytes row(data.size());
	tmsize_t got = TIFFReadEncodedStrip(in, 0, row.data(), (tmsize_t)row.size());
	TIFFClose(in);
	if (got != (tmsize_t)row.size())
		return {};
	return row;
}

TEST(TiffLzw, LibtiffDecodesEveryLength)
{
	TIFFSetWarningHandler(nullptr);
	TempDir dir;
	std::string path = dir.file("lzw.tif");
	std::mt19937 random(7);
	// Few symbols make long strings, so the table grows slowly; any byte
	// makes short ones and fills it fast: the code widths change and the
	// table is cleared at every point of a strip's end.
	for (int symbols : {2, 256}) {
		Bytes data(6000);
		for (uint8_t& byte : data)
			byte = (uint8_t)(random() % symbols);
		for (size_t size = 1; size <= data.size(); size += size < 1200 ? 1 : 97) {
			Bytes part(data.begin(), data.begin() + size);
			ASSERT_EQ(through_libtiff(path, part), part) << size << " bytes of " << symbols
				<< " symbols";
		}
	}
}

TEST(TiffLzw, LibtiffDecodesATableFilledManyTimes)
{
	TIFFSetWarningHandler(nullptr);
	TempDir dir;
	std::mt19937 random(11);
	Bytes data(1 << 20);
	for (uint8_t& byte : data)
		byte = (uint8_t)random();
	EXPECT_EQ(through_libtiff(dir.file("lzw.tif"), data), data);
	Bytes runs(1 << 20);
	for (size_t i = 0; i < runs.size(); i++)
		runs[i] = (uint8_t)(i / 1000);
	EXPECT_EQ(through_libtiff(dir.file("runs.tif"), runs), runs);
}

// libtiff's own LZW of `data`, as one strip of a grey TIFF, read back raw.
Bytes libtiff_lzw(const std::string& path, const Bytes& data)
{
	TIFF* out = TIFFOpen(path.c_str(), "w");
	if (out == nullptr)
		return {};
	TIFFSetField(out, TIFFTAG_IMAGEWIDTH, (uint32_t)data.size());
	TIFFSetField(out, TIFFTAG_IMAGELENGTH, 1u);
	TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
	TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
	TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
	TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 1u);
	TIFFWriteEncodedStrip(out, 0, const_cast<uint8_t*>(data.data()), (tmsize_t)data.size());
	TIFFClose(out);
	TIFF* in = TIFFOpen(path.c_str(), "r");
	if (in == nullptr)
		return {};
	Bytes raw((size_t)TIFFGetStrileByteCount(in, 0));
	tmsize_t got = TIFFReadRawStrip(in, 0, raw.data(), (tmsize_t)raw.size());
	TIFFClose(in);
	return got == (tmsize_t)raw.size() ? raw : Bytes();
}

// What our decoder makes of `lzw` as `size` bytes; empty when it refuses.
Bytes our_decoding(const Bytes& lzw, size_t size)
{
	Bytes out(size + kLzwSlack);
	if (!decode_tiff_lzw(lzw.data(), lzw.size(), out.data(), size))
		return {};
	out.resize(size);
	return out;
}

// Our decoder reads our encoder's strips and libtiff's at every length up
// to a few thousand bytes, of few symbols and of many, and over tables
// filled many times.
TEST(TiffLzw, OurDecoderReadsOursAndLibtiffs)
{
	TIFFSetWarningHandler(nullptr);
	TempDir dir;
	std::string path = dir.file("lzw.tif");
	std::mt19937 random(5);
	for (int symbols : {2, 256}) {
		Bytes data(6000);
		for (uint8_t& byte : data)
			byte = (uint8_t)(random() % symbols);
		for (size_t size = 1; size <= data.size(); size += size < 600 ? 1 : 211) {
			Bytes part(data.begin(), data.begin() + size);
			std::vector<uint8_t> ours;
			tiff_lzw_encode(part.data(), part.size(), &ours);
			ASSERT_EQ(our_decoding(Bytes(ours.begin(), ours.end()), size), part)
				<< size << " bytes of " << symbols << " symbols, ours";
			ASSERT_EQ(our_decoding(libtiff_lzw(path, part), size), part)
				<< size << " bytes of " << symbols << " symbols, libtiff's";
		}
	}
	Bytes noise(1 << 20), runs(1 << 20);
	for (size_t i = 0; i < noise.size(); i++) {
		noise[i] = (uint8_t)random();
		runs[i] = (uint8_t)(i / 1000);
	}
	for (const Bytes* data : {&noise, &runs}) {
		std::vector<uint8_t> ours;
		tiff_lzw_encode(data->data(), data->size(), &ours);
		EXPECT_EQ(our_decoding(Bytes(ours.begin(), ours.end()), data->size()), *data);
		EXPECT_EQ(our_decoding(libtiff_lzw(path, *data), data->size()), *data);
	}
}

// Codes of 9 bits, MSB first, as a strip begins.
Bytes nine_bit_codes(const std::vector<int>& codes)
{
	Bytes out;
	uint32_t bits = 0;
	int count = 0;
	for (int code : codes) {
		bits = bits << 9 | (uint32_t)code;
		count += 9;
		while (count >= 8) {
			count -= 8;
			out.push_back((uint8_t)(bits >> count));
		}
	}
	if (count > 0)
		out.push_back((uint8_t)(bits << (8 - count)));
	return out;
}

// Anything but a well-formed strip of exactly the bytes asked for is left
// to libtiff, which says what is wrong with it.
TEST(TiffLzw, OurDecoderRefusesWhatIsNotWellFormed)
{
	Bytes data(5000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8_t)(i * i / 7);
	std::vector<uint8_t> encoded;
	tiff_lzw_encode(data.data(), data.size(), &encoded);
	Bytes lzw(encoded.begin(), encoded.end());
	ASSERT_EQ(our_decoding(lzw, data.size()), data);
	struct Case {
		const char* name;
		Bytes lzw;
		size_t size;
	};
	const Case cases[] = {
		{"cut_in_half", Bytes(lzw.begin(), lzw.begin() + (long)lzw.size() / 2), data.size()},
		{"without_its_end_code", Bytes(lzw.begin(), lzw.end() - 2), data.size()},
		{"more_bytes_asked", lzw, data.size() + 1},
		{"fewer_bytes_asked", lzw, data.size() - 1},
		{"no_clear_first", nine_bit_codes({65, 66, 257}), 2},
		{"a_code_not_yet_made", nine_bit_codes({256, 65, 300, 257}), 4},
		{"a_string_code_after_clear", nine_bit_codes({256, 258, 257}), 2},
		{"empty", Bytes(), 1},
	};
	for (const Case& c : cases)
		EXPECT_TRUE(our_decoding(c.lzw, c.size).empty()) << c.name;
	// The made-up strips are right once mended.
	EXPECT_EQ(our_decoding(nine_bit_codes({256, 65, 258, 257}), 3), (Bytes{65, 65, 65}));
}

// libtiff's decoding of a raw LZW strip of `size` bytes; empty when it
// fails or warns.
Bytes libtiff_decoding(const std::string& path, const Bytes& lzw, size_t size)
{
	TIFF* out = TIFFOpen(path.c_str(), "w");
	if (out == nullptr)
		return {};
	TIFFSetField(out, TIFFTAG_IMAGEWIDTH, (uint32_t)size);
	TIFFSetField(out, TIFFTAG_IMAGELENGTH, 1u);
	TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
	TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
	TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
	TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 1u);
	TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(lzw.data()), (tmsize_t)lzw.size());
	TIFFClose(out);
	TIFF* in = TIFFOpen(path.c_str(), "r");
	if (in == nullptr)
		return {};
	Bytes row(size);
	tmsize_t got = TIFFReadEncodedStrip(in, 0, row.data(), (tmsize_t)row.size());
	TIFFClose(in);
	return got == (tmsize_t)row.size() ? row : Bytes();
}

// Strips with a few bytes changed: whatever our decoder takes, libtiff
// reads to the same bytes; the rest it leaves to libtiff (and under ASan,
// it reads and writes nothing outside its buffers either way).
TEST(TiffLzw, OurDecoderTakesOfDamageOnlyWhatLibtiffReadsTheSame)
{
	TIFFSetWarningHandler(nullptr);
	TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
	TempDir dir;
	std::string path = dir.file("damaged.tif");
	std::mt19937 random(13);
	Bytes data(3000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (uint8_t)(random() % 7 + (i / 300));
	std::vector<uint8_t> encoded;
	tiff_lzw_encode(data.data(), data.size(), &encoded);
	int taken = 0;
	for (int trial = 0; trial < 400; trial++) {
		Bytes damaged(encoded.begin(), encoded.end());
		int changes = 1 + (int)(random() % 3);
		for (int c = 0; c < changes; c++)
			damaged[random() % damaged.size()] ^= (uint8_t)(1u << (random() % 8));
		Bytes ours = our_decoding(damaged, data.size());
		if (ours.empty())
			continue;
		taken++;
		ASSERT_EQ(ours, libtiff_decoding(path, damaged, data.size())) << "trial " << trial;
	}
	TIFFSetErrorHandler(errors);
	// Changes in the last codes' spare bits, or that make other strings of
	// the same length, are taken: some of the trials are.
	EXPECT_GT(taken, 0);
}

}  // namespace
