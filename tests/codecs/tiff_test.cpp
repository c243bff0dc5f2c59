// The TIFF row against netpbm, libtiff's programs and ImageMagick: files
// they write (every compression, strips and tiles, planes together and
// apart, 1 to 16 bits, palettes, alpha of both kinds) decode to the pixels
// they were made from, or to what libtiff's tiff2rgba makes of the lossy
// ones; what the row writes, tiffinfo describes as it should be and
// tifftopnm reads back exactly. Then files cut, damaged and oversized.
#include <gtest/gtest.h>

#include <cstring>

#include "codec_test_support.h"
#include "image_block.h"

namespace {

// Tests the codec named tiff in both directions. Each row of kPeerTiffs holds a shell command:
// DecodeToTheirPixels runs it, decodes the file it prints and compares the pixels with the source
// picture, read through another codec, or with tiff2rgba's reading. Rows of kWritten go the other
// way: a pattern becomes a bitmap, is encoded, and the same bytes go to tiffinfo, tifftopnm,
// ImageMagick and back through the codec. The hostile and extra-sample tests need no outside
// program: they build small files in memory with tiff_file, or damage an encoded one, and check
// status, reason and pixels.
#define COLOUR "ppmpat -poles -randomseed=1 45 37"
// 45 by 37 divides evenly by none of the strip, tile or byte sizes used: 16 by 16 tiles leave 13
// columns and 5 rows over, strips of 5 rows leave 2, and a one-bit row fills 6 bytes with 3 bits
// to spare.
#define RAMP "pgmramp -diag 45 37"
#define CHECKS "pbmmake -g 45 37"
// pamstack reads its two inputs from files, hence the temporary directory. The alpha ramp starts
// at 0 in the left column and reaches 255 in the right one, so some colour lies under fully clear
// alpha.
#define COLOUR_ALPHA                                                                   \
	"d=$(mktemp -d); " COLOUR " > \"$d/c\"; pgmramp -lr 45 37 > \"$d/a\"; "            \
	"pamstack -tupletype=RGB_ALPHA \"$d/c\" \"$d/a\"; rm -r \"$d\""
#define GREY_ALPHA                                                                     \
	"d=$(mktemp -d); " RAMP " > \"$d/g\"; pgmramp -lr 45 37 > \"$d/a\"; "              \
	"pamstack -tupletype=GRAYSCALE_ALPHA \"$d/g\" \"$d/a\"; rm -r \"$d\""
// Alpha from 128 up: premultiplied, such colours lose at most one step.
#define COLOUR_HIGH_ALPHA                                                              \
	"d=$(mktemp -d); " COLOUR " > \"$d/c\"; "                                          \
	"pgmramp -lr 45 37 | pamfunc -divisor 2 | pamfunc -adder 128 > \"$d/a\"; "         \
	"pamstack -tupletype=RGB_ALPHA \"$d/c\" \"$d/a\"; rm -r \"$d\""

bool have_tiff_tools()
{
	return have_programs({"pamtotiff", "tiffcp", "tiffinfo", "tifftopnm", "tiff2rgba",
		"ppmpat", "pgmramp", "pbmmake", "pamdepth", "pamstack", "pamfunc", "pnmquant",
		"pamtopng", "convert-im6.q16"});
}

// netpbm's pamtotiff, then tiffcp with the options given.
std::string tiff_of(const std::string& source, const std::string& pamtotiff,
	const std::string& tiffcp)
{
	// The parentheses send the output of the whole source, which may be a pipeline or several
	// commands, into pamtotiff. tiffcp then rewrites the plain file with the compression, strips,
	// tiles or planes wanted; it works on named files, not pipes. The last command is rm, so a
	// tool that failed shows as missing output, not as an exit status.
	return "d=$(mktemp -d); (" + source + ") | pamtotiff " + pamtotiff + " > \"$d/a.tif\"; "
		"tiffcp " + tiffcp + " \"$d/a.tif\" \"$d/b.tif\"; cat \"$d/b.tif\"; rm -r \"$d\"";
}

// ImageMagick's writer, for alpha and CMYK.
std::string magick_tiff_of(const std::string& source, const std::string& options)
{
	// The picture travels as PNG because that carries grey, colour, 16 bits and alpha alike into
	// ImageMagick; the options apply between reading and writing.
	return "(" + source + ") | pamtopng | convert-im6.q16 png:- " + options + " tif:-";
}

// What the pixels should be: the source's, or what libtiff's RGBA reader
// makes of the file.
enum Expected { kSource, kTiff2rgba };

struct PeerTiff {
	const char* name;
	// The shell command that prints the TIFF; it is run inside the test, not when the table is
	// built.
	std::string make;
	std::string source;  // netpbm's picture the file was made from
	// kTiff2rgba is for JPEG, whose loss makes the source useless as a reference; those rows leave
	// source empty.
	Expected expected;
	// Largest difference allowed in any one byte of RGBA. It is 0 wherever the file keeps the
	// samples, and 0 for JPEG too, since libtiff's own reading is the reference. Premultiplying
	// costs a step: colour 200 at alpha 128 is stored as 100 and comes back as 199. The CMYK row
	// is allowed 3.
	int tolerance;
	color_space space;
	const char* layout;  // what identify says
};

// In tiffcp's options -r is rows in a strip, -t with -w and -l the tile size, -p separate one
// plane after another, and :2 after a compression the horizontal predictor. For a new row keep
// name, make and source in step: any depth or colour reduction in make must be repeated in source,
// as with pamdepth and pnmquant here.
const PeerTiff kPeerTiffs[] = {
	{"rgb_none_strips", tiff_of(COLOUR, "-truecolor", "-c none -r 5"), COLOUR, kSource, 0,
		B_RGB32, "RGB"},
	{"rgb_lzw", tiff_of(COLOUR, "-truecolor", "-c lzw -r 5"), COLOUR, kSource, 0, B_RGB32,
		"RGB"},
	{"rgb_lzw_predictor", tiff_of(COLOUR, "-truecolor", "-c lzw:2 -r 5"), COLOUR, kSource, 0,
		B_RGB32, "RGB"},
	{"rgb_deflate_predictor", tiff_of(COLOUR, "-truecolor", "-c zip:2 -r 7"), COLOUR, kSource,
		0, B_RGB32, "RGB"},
	{"rgb_packbits", tiff_of(COLOUR, "-truecolor", "-c packbits"), COLOUR, kSource, 0, B_RGB32,
		"RGB"},
	{"rgb_tiles", tiff_of(COLOUR, "-truecolor", "-c lzw:2 -t -w 16 -l 16"), COLOUR, kSource, 0,
		B_RGB32, "RGB"},
	{"rgb_planes_separate", tiff_of(COLOUR, "-truecolor", "-c zip -p separate -r 4"), COLOUR,
		kSource, 0, B_RGB32, "RGB"},
	{"rgb_planes_separate_tiles",
		tiff_of(COLOUR, "-truecolor", "-c packbits -p separate -t -w 32 -l 16"), COLOUR,
		kSource, 0, B_RGB32, "RGB"},
	{"rgb_16_bit", tiff_of(COLOUR " | pamdepth 65535", "-truecolor", "-c zip:2"),
		COLOUR " | pamdepth 65535", kSource, 0, B_RGB32, "RGB"},
	{"rgb_16_bit_tiles", tiff_of(COLOUR " | pamdepth 65535", "-truecolor",
		"-c lzw -t -w 16 -l 32"), COLOUR " | pamdepth 65535", kSource, 0, B_RGB32, "RGB"},
	{"rgb_16_bit_planes_separate", magick_tiff_of(COLOUR " | pamdepth 65535",
		"-depth 16 -interlace plane -compress zip"), COLOUR " | pamdepth 65535", kSource, 0,
		B_RGB32, "RGB"},
	{"rgb_jpeg_ycbcr", tiff_of(COLOUR, "-truecolor", "-c jpeg -r 16"), "", kTiff2rgba, 0,
		B_RGB32, "YCbCr"},
	{"rgb_jpeg_ycbcr_tiles", tiff_of(COLOUR, "-truecolor", "-c jpeg -t -w 16 -l 16"), "",
		kTiff2rgba, 0, B_RGB32, "YCbCr"},
	{"rgb_jpeg_rgb", tiff_of(COLOUR, "-truecolor", "-c jpeg:r -r 8"), "", kTiff2rgba, 0,
		B_RGB32, "RGB"},
	{"grey", tiff_of(RAMP, "", "-c none"), RAMP, kSource, 0, B_GRAY8, "grey"},
	{"grey_lzw_tiles", tiff_of(RAMP, "", "-c lzw:2 -t -w 16 -l 16"), RAMP, kSource, 0, B_GRAY8,
		"grey"},
	{"grey_min_is_white", tiff_of(RAMP, "-miniswhite", "-c zip"), RAMP, kSource, 0, B_GRAY8,
		"grey, min-is-white"},
	{"grey_16_bit", tiff_of(RAMP " | pamdepth 65535", "", "-c lzw:2 -r 3"),
		RAMP " | pamdepth 65535", kSource, 0, B_GRAY8, "grey"},
	{"grey_4_bit", tiff_of(RAMP " | pamdepth 15", "", "-c packbits"), RAMP " | pamdepth 15",
		kSource, 0, B_GRAY8, "grey"},
	{"grey_2_bit", tiff_of(RAMP " | pamdepth 3", "", "-c none"), RAMP " | pamdepth 3", kSource,
		0, B_GRAY8, "grey"},
	{"bilevel_min_is_black", tiff_of(CHECKS, "-minisblack", "-c none"), CHECKS, kSource, 0,
		B_GRAY1, "black and white"},
	{"bilevel_min_is_white", tiff_of(CHECKS, "-miniswhite", "-c lzw -r 3"), CHECKS, kSource, 0,
		B_GRAY1, "black and white, min-is-white"},
	{"bilevel_g4", tiff_of(CHECKS, "-g4", "-c g4"), CHECKS, kSource, 0, B_GRAY1,
		"black and white, min-is-white"},
	{"bilevel_g3_tiles", tiff_of(CHECKS, "-miniswhite", "-c g3 -t -w 16 -l 16"), CHECKS,
		kSource, 0, B_GRAY1, "black and white, min-is-white"},
	{"palette_8_bit", tiff_of(COLOUR " | pnmquant 6", "", "-c lzw"), COLOUR " | pnmquant 6",
		kSource, 0, B_CMAP8, "palette"},
	{"palette_4_bit", tiff_of(COLOUR " | pnmquant 6", "-indexbits=4", "-c none"),
		COLOUR " | pnmquant 6", kSource, 0, B_CMAP8, "palette"},
	{"palette_2_bit_tiles", tiff_of(COLOUR " | pnmquant 4", "-indexbits=2",
		"-c zip -t -w 16 -l 16"), COLOUR " | pnmquant 4", kSource, 0, B_CMAP8, "palette"},
	{"rgba_unassociated", magick_tiff_of(COLOUR_ALPHA, "-compress lzw"), COLOUR_ALPHA, kSource,
		0, B_RGBA32, "RGBA"},
	{"grey_alpha_unassociated", magick_tiff_of(GREY_ALPHA, "-compress zip"), GREY_ALPHA,
		kSource, 0, B_RGBA32, "grey and alpha"},
	{"rgba_associated", magick_tiff_of(COLOUR_HIGH_ALPHA,
		"-define tiff:alpha=associated -compress none"), COLOUR_HIGH_ALPHA, kSource, 1,
		B_RGBA32, "RGBA"},
	{"cmyk", magick_tiff_of(COLOUR, "-colorspace CMYK -compress lzw"), COLOUR, kSource, 3,
		B_RGB32, "CMYK"},
};

// Found by GoogleTest through the argument's namespace; without it a failing parameter would be
// printed as the raw bytes of the struct.
void PrintTo(const PeerTiff& t, std::ostream* os)
{
	*os << t.name;
}

// A netpbm file (PNM or PAM) as RGBA.
Bytes netpbm_pixels(const std::string& command)
{
	Bytes file = make_with(command);
	// The command may print PBM, PGM, PPM or PAM, so the codec is picked from the first bytes, at
	// most kSniffBytes of them.
	const Codec* codec = codec_for_head(file.data(), std::min<size_t>(file.size(), kSniffBytes));
	if (codec == nullptr) {
		// ASSERT macros return without a value and so cannot be used in a function that returns
		// Bytes. The empty result makes the caller's size check fail as well.
		ADD_FAILURE() << command << " made no netpbm file";
		return Bytes();
	}
	Decoded d = decode_with(*codec, file);
	EXPECT_EQ(d.status, B_OK) << d.reason;
	return d.rgba;
}

// What libtiff's tiff2rgba makes of a file, read by netpbm's tifftopnm.
Bytes tiff2rgba_pixels(const Bytes& tiff)
{
	// tiff2rgba wants file names, so the bytes from standard input are stored first. With -n it
	// drops alpha and leaves plain RGB, which tifftopnm can turn into a PNM.
	Bytes out = run_peer("d=$(mktemp -d); cat > \"$d/a.tif\"; tiff2rgba -n \"$d/a.tif\" "
		"\"$d/b.tif\"; tifftopnm \"$d/b.tif\"; rm -r \"$d\"", tiff);
	Decoded d = decode_with(codec_named("pnm"), out);
	EXPECT_EQ(d.status, B_OK) << d.reason;
	return d.rgba;
}

class PeerTiffs : public ::testing::TestWithParam<PeerTiff> {
protected:
	void SetUp() override
	{
		// A skip in SetUp keeps the test body from running, so a machine without the tools reports
		// skipped tests instead of failures.
		if (!have_tiff_tools())
			GTEST_SKIP() << "netpbm, libtiff's programs or ImageMagick are missing";
	}
};

TEST_P(PeerTiffs, DecodeToTheirPixels)
{
	const PeerTiff& t = GetParam();
	Bytes tiff = make_with(t.make);
	// A TIFF header alone is 8 bytes, so this stops at a command that produced nothing useful
	// before the codec is blamed for it.
	ASSERT_GT(tiff.size(), 8u);
	const Codec& claimed = codec_named("tiff");
	Decoded got = decode_claimed(tiff, "tiff");
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.view.space, t.space);
	Bytes expected = t.expected == kSource ? netpbm_pixels(t.source) : tiff2rgba_pixels(tiff);
	// Must be fatal: the loop below indexes both buffers by the size of the expected one.
	ASSERT_EQ(got.rgba.size(), expected.size());
	// Rows with unassociated alpha have tolerance 0 and stay out of this: their files keep colour
	// even under alpha 0, and it has to match.
	if (t.space == B_RGBA32 && t.tolerance > 0) {
		// Where alpha is 0 premultiplied colour is gone; compare alpha alone.
		for (size_t i = 0; i < expected.size(); i += 4)
			if (expected[i + 3] == 0)
				std::memcpy(&expected[i], &got.rgba[i], 3);
	}
	EXPECT_LE(max_difference(got.rgba, expected), t.tolerance);

	ImageFacts facts;
	// identify is given the same bytes and must agree with the decoder; the size is fixed because
	// every source in the table is 45 by 37.
	ASSERT_EQ(identify_with(claimed, tiff, &facts), B_OK);
	EXPECT_EQ(facts.format, "TIFF");
	EXPECT_EQ(facts.width, 45u);
	EXPECT_EQ(facts.height, 37u);
	EXPECT_EQ(facts.layout, t.layout);
	EXPECT_EQ(facts.alpha, t.space == B_RGBA32);
}

// The row's name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tiff, PeerTiffs, ::testing::ValuesIn(kPeerTiffs),
	[](const ::testing::TestParamInfo<PeerTiff>& info) { return std::string(info.param.name); });

// #pragma mark - Encoding

struct Written {
	const char* name;
	color_space space;
	// Makes the picture for a given width and height.
	Bytes (*pixels)(uint32_t, uint32_t);
	// Whether with_alpha is applied to the picture. It is separate from the space:
	// rgba_opaque_is_rgb has an alpha space with opaque pixels and must come out with 3 samples.
	bool alpha;
	TiffCompression compress;
	// What tiffinfo says.
	const char* photometric;
	int bits;
	int samples;
	const char* compression;
	// Expected for LZW and Deflate at 8 bits a sample; uncompressed and one-bit files go without.
	bool predictor;
};

// These wrappers have exactly the type the pixels member points to.
Bytes colour(uint32_t w, uint32_t h) { return colour_pattern(w, h); }
Bytes grey(uint32_t w, uint32_t h) { return grey_pattern(w, h); }
Bytes black_white(uint32_t w, uint32_t h) { return black_white_pattern(w, h); }

// The layout expected follows the pixels, not the bitmap's space: grey in B_RGB32 is written with
// one sample, and black and white in B_RGB32 or B_GRAY8 with one bit. For a row of 45 pixels that
// is 135 bytes as RGB, 45 as grey and 6 as bits.
const Written kWritten[] = {
	{"rgb_lzw", B_RGB32, colour, false, kTiffLzw, "RGB color", 8, 3, "LZW", true},
	{"rgb_deflate", B_RGB32, colour, false, kTiffDeflate, "RGB color", 8, 3, "AdobeDeflate",
		true},
	{"rgb_none", B_RGB32, colour, false, kTiffNone, "RGB color", 8, 3, "None", false},
	{"rgba_lzw", B_RGBA32, colour, true, kTiffLzw, "RGB color", 8, 4, "LZW", true},
	{"rgba_opaque_is_rgb", B_RGBA32, colour, false, kTiffLzw, "RGB color", 8, 3, "LZW", true},
	{"grey_from_rgb32", B_RGB32, grey, false, kTiffDeflate, "min-is-black", 8, 1,
		"AdobeDeflate", true},
	{"gray8", B_GRAY8, grey, false, kTiffLzw, "min-is-black", 8, 1, "LZW", true},
	{"grey_alpha", B_RGBA32, grey, true, kTiffNone, "min-is-black", 8, 2, "None", false},
	{"gray1", B_GRAY1, black_white, false, kTiffLzw, "min-is-white", 1, 1, "LZW", false},
	{"black_white_from_gray8", B_GRAY8, black_white, false, kTiffNone, "min-is-white", 1, 1,
		"None", false},
	{"black_white_from_rgb32", B_RGB32, black_white, false, kTiffDeflate, "min-is-white", 1, 1,
		"AdobeDeflate", false},
};

void PrintTo(const Written& w, std::ostream* os)
{
	*os << w.name;
}

class WrittenTiffs : public ::testing::TestWithParam<Written> {
protected:
	void SetUp() override
	{
		if (!have_programs({"tiffinfo", "tifftopnm", "convert-im6.q16"}))
			GTEST_SKIP() << "libtiff's programs, netpbm or ImageMagick are missing";
	}
};

// A stream that can only append, as a pipe: the writer must not seek.
class AppendOnlyIO : public BMallocIO {
public:
	ssize_t Write(const void* buffer, size_t size) override
	{
		// The base class is named explicitly because this class's own WriteAt refuses everything.
		// After a short write fEnd stays put and the caller gets an error.
		if (BMallocIO::WriteAt(fEnd, buffer, size) != (ssize_t)size)
			return B_IO_ERROR;
		fEnd += size;
		return (ssize_t)size;
	}
	// Anything that would move or ask for the position is refused, so an encoder relying on it
	// gets an error back.
	ssize_t WriteAt(off_t, const void*, size_t) override { return B_NOT_ALLOWED; }
	off_t Seek(off_t, uint32) override { return B_NOT_ALLOWED; }
	off_t Position() const override { return B_NOT_ALLOWED; }

private:
	// End of the data so far, and the place of the next Write; kept here since Position is
	// refused.
	size_t fEnd = 0;
};

TEST_P(WrittenTiffs, LibtiffAndNetpbmReadThem)
{
	const Written& w = GetParam();
	Bytes source = w.pixels(45, 37);
	if (w.alpha)
		source = with_alpha(source, false);
	TestBitmap bitmap = make_bitmap(45, 37, w.space, source);
	// Taken from the bitmap, not from source, so whatever the bitmap's space cannot hold is
	// missing from the expected pixels too.
	Bytes expected = rgba_of(bitmap.view);
	EncodeOptions options;
	options.compress = w.compress;
	Bytes tiff = encode_with(codec_named("tiff"), bitmap.view, options);

	Bytes info = run_peer("d=$(mktemp -d); cat > \"$d/a.tif\"; tiffinfo \"$d/a.tif\"; "
		"rm -r \"$d\"", tiff);
	std::string text(info.begin(), info.end());
	// Uses EXPECT, so one run lists every line that is missing, each with tiffinfo's full text.
	auto says = [&](const std::string& line) {
		EXPECT_NE(text.find(line), std::string::npos) << "no '" << line << "' in\n" << text;
	};
	says(std::string("Photometric Interpretation: ") + w.photometric);
	says("Bits/Sample: " + std::to_string(w.bits));
	says("Samples/Pixel: " + std::to_string(w.samples));
	says(std::string("Compression Scheme: ") + w.compression);
	// Comparing two truth values also catches a predictor or alpha tag that should not be there.
	EXPECT_EQ(text.find("Predictor: horizontal") != std::string::npos, w.predictor) << text;
	EXPECT_EQ(text.find("Extra Samples: 1<unassoc-alpha>") != std::string::npos, w.alpha)
		<< text;

	// netpbm's tifftopnm for images without alpha (it knows no grey and
	// alpha), ImageMagick for all.
	if (!w.alpha) {
		Decoded netpbm = decode_with(codec_named("pnm"), run_peer("d=$(mktemp -d); "
			"cat > \"$d/a.tif\"; tifftopnm \"$d/a.tif\"; rm -r \"$d\"", tiff));
		ASSERT_EQ(netpbm.status, B_OK) << netpbm.reason;
		EXPECT_EQ(max_difference(netpbm.rgba, expected), 0);
	}
	// PAM carries alpha, so this reading covers the rows that tifftopnm is spared.
	Decoded magick = decode_with(codec_named("pam"), run_peer("convert-im6.q16 tif:- pam:-",
		tiff));
	ASSERT_EQ(magick.status, B_OK) << magick.reason;
	EXPECT_EQ(max_difference(magick.rgba, expected), 0);

	Decoded again = decode_with(codec_named("tiff"), tiff);
	ASSERT_EQ(again.status, B_OK) << again.reason;
	EXPECT_EQ(again.rgba, expected);

	// Written to a stream that cannot seek: the same file.
	AppendOnlyIO pipe;
	std::string reason;
	// Encoding twice must give identical bytes. The header, written first, holds the offset of the
	// directory, which comes last, so on such a stream the encoder has to know the size of all
	// strip data before its first write.
	ASSERT_EQ(codec_named("tiff").encode(bitmap.view, options, &pipe, &reason), B_OK) << reason;
	EXPECT_EQ(contents_of(pipe), tiff);
}

INSTANTIATE_TEST_SUITE_P(Tiff, WrittenTiffs, ::testing::ValuesIn(kWritten),
	[](const ::testing::TestParamInfo<Written>& info) { return std::string(info.param.name); });

// The stream's own status has to reach the caller unchanged, with a reason of exactly these words.
TEST(TiffEncodingFaults, AFailedWriteIsReported)
{
	TestBitmap bitmap = make_bitmap(200, 200, B_RGB32, colour_pattern(200, 200));
	FaultyIO out;
	out.FailWritesFrom(2, 0, B_IO_ERROR);
	std::string reason;
	status_t status = codec_named("tiff").encode(bitmap.view, EncodeOptions(), &out, &reason);
	EXPECT_EQ(status, B_IO_ERROR);
	EXPECT_EQ(reason, "write error");
}

// #pragma mark - Hostile input

// A little-endian TIFF of one directory: the tags given (SHORT or LONG
// values that fit the entry), then `data`, which StripOffsets points at
// when it is 0.
struct Tag {
	uint16_t tag;
	uint16_t type;  // 3 SHORT, 4 LONG
	// Written as four little-endian bytes, which also puts a SHORT where it belongs, in the first
	// two: 8 becomes 8 0 0 0.
	uint32_t value;
};

// Entries are written in the order given and nothing is checked, so callers can declare sizes that
// the data does not back. TIFF wants tags ascending; the caller sees to that.
Bytes tiff_file(std::vector<Tag> tags, const Bytes& data)
{
	// Byte order mark, the number 42 that marks a TIFF, and the offset of the first directory,
	// straight after these 8 bytes.
	Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
	auto u16 = [&](uint32_t v) { out.insert(out.end(), {(uint8_t)v, (uint8_t)(v >> 8)}); };
	auto u32 = [&](uint32_t v) {
		u16(v & 0xffff);
		u16(v >> 16);
	};
	// Header, entry count, 12 bytes for each entry and the 4-byte link to the next directory. The
	// nine tags of rgb_tags put the data at 8 + 2 + 108 + 4 = 122.
	uint32_t data_at = 8 + 2 + 12 * (uint32_t)tags.size() + 4;
	u16((uint32_t)tags.size());
	for (const Tag& t : tags) {
		u16(t.tag);
		u16(t.type);
		// Every entry holds a single value, so one BitsPerSample stands for all samples of a
		// pixel.
		u32(1);
		u32(t.tag == 273 && t.value == 0 ? data_at : t.value);
	}
	// No further directory.
	u32(0);
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

// Width, height, 8-bit RGB, one strip of `bytes` at the data.
std::vector<Tag> rgb_tags(uint32_t width, uint32_t height, uint32_t bytes)
{
	// RowsPerStrip equals the height, which makes it one strip. The bytes argument is only what
	// StripByteCounts claims, whatever data follows.
	return {{256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, 1}, {262, 3, 2},
		{273, 4, 0}, {277, 3, 3}, {278, 4, height}, {279, 4, bytes}};
}

struct Hostile {
	const char* name;
	Bytes file;
	status_t status;
	// Text that must occur somewhere in the codec's reason, not the whole of it.
	const char* reason;
};

Bytes lzw_image()
{
	TestBitmap bitmap = make_bitmap(45, 37, B_RGB32, colour_pattern(45, 37));
	return encode_with(codec_named("tiff"), bitmap.view);
}

// Replaces the entry with the same tag or adds a new one. Sorting keeps the ascending order TIFF
// asks for wherever the new tag falls, and taking the list by value lets calls be nested.
std::vector<Tag> with(std::vector<Tag> tags, Tag tag)
{
	for (Tag& t : tags)
		if (t.tag == tag.tag) {
			t = tag;
			return tags;
		}
	tags.push_back(tag);
	std::sort(tags.begin(), tags.end(),
		[](const Tag& a, const Tag& b) { return a.tag < b.tag; });
	return tags;
}

std::vector<Hostile> hostile_tiffs()
{
	Bytes lzw = lzw_image();
	// Each file is wrong in one chosen way, so the status tells which check caught it.
	// strip_past_the_end claims the full 20 * 20 * 3 = 1200 bytes but has 30, while many_samples
	// supplies all 2 * 2 * 17 = 68, leaving only the count to object to. huge_tiles describes a
	// small 64 by 64 image whose single tile would have 3 * 2^60 samples, a product that wraps to
	// 0 in 32 bits.
	return {
		{"header_alone", head_of(lzw, 4), B_ILLEGAL_DATA, "damaged TIFF image: "},
		{"directory_cut", head_of(lzw, lzw.size() - 20), B_ILLEGAL_DATA, "damaged TIFF image: "},
		{"strips_cut", [&] {
			// Our files put the directory last: cut the data under it.
			Bytes out = lzw;
			// Starting at byte 8 spares the header, so the directory is still found and the damage
			// shows only when the strips are unpacked.
			std::memset(out.data() + 8, 0, 100);
			return out;
		}(), B_ILLEGAL_DATA, "damaged TIFF image: "},
		{"strip_past_the_end", tiff_file(rgb_tags(20, 20, 1200), Bytes(30, 7)), B_ILLEGAL_DATA,
			"damaged TIFF image: "},
		{"no_length", tiff_file({{256, 4, 4}, {262, 3, 1}, {273, 4, 0}, {279, 4, 16}},
			Bytes(16, 1)), B_ILLEGAL_DATA, "damaged TIFF image: no ImageLength tag"},
		{"huge", tiff_file(rgb_tags(100000, 100000, 30), Bytes(30, 7)), B_NO_MEMORY,
			"declares 100000 x 100000 pixels: more than a bitmap can hold"},
		{"floating_point", tiff_file(with(rgb_tags(2, 2, 48), {339, 3, 3}), Bytes(48, 0)),
			B_NOT_SUPPORTED, "floating-point"},
		{"unknown_photometric", tiff_file(with(rgb_tags(2, 2, 12), {262, 3, 32844}),
			Bytes(12, 0)), B_NOT_SUPPORTED, "not supported"},
		{"many_samples", tiff_file(with(rgb_tags(2, 2, 68), {277, 3, 17}), Bytes(68, 0)),
			B_NOT_SUPPORTED, "17 samples a pixel are not supported"},
		{"huge_tiles", tiff_file(with(with(with(rgb_tags(64, 64, 30), {322, 4, 1u << 30}),
			{323, 4, 1u << 30}), {324, 4, 0}), Bytes(30, 1)), B_NO_MEMORY,
			"image too large for memory: needs "},
	};
}

TEST(HostileTiff, GetsAStatusAndAReason)
{
	// EXPECT keeps the loop going, so each failure names its case and the later files are still
	// tried.
	for (const Hostile& h : hostile_tiffs()) {
		Decoded got = decode_with(codec_named("tiff"), h.file);
		EXPECT_EQ(got.status, h.status) << h.name << ": " << got.reason;
		EXPECT_NE(got.reason.find(h.reason), std::string::npos) << h.name << ": " << got.reason;
		EXPECT_FALSE(got.reason.empty()) << h.name;
		// Reasons are single lines, and a failed decode leaves no bitmap block behind.
		EXPECT_EQ(got.reason.find('\n'), std::string::npos) << h.name;
		EXPECT_TRUE(got.bitmap.block.empty()) << h.name;
	}
}

// Samples past colour and alpha that the file gives no meaning are not
// kept: RGB and one such sample is B_RGB32; grey, alpha and one more
// (declared by ExtraSamples 2, unassociated alpha, for the first) is
// B_RGBA32 of the first two.
TEST(TiffExtraSamples, AreLeftOut)
{
	// 99 and 98 are the samples that must vanish; the alpha of 255 comes from the decoder.
	Bytes rgbx = {10, 20, 30, 99, 40, 50, 60, 98};
	Decoded got = decode_with(codec_named("tiff"),
		tiff_file(with(with(rgb_tags(2, 1, 8), {277, 3, 4}), {338, 3, 0}), rgbx));
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.view.space, B_RGB32);
	EXPECT_EQ(got.rgba, Bytes({10, 20, 30, 255, 40, 50, 60, 255}));

	// Two pixels of grey, alpha and a leftover: 10, 200, 7 must become 10, 10, 10 with alpha 200.
	Bytes gax = {10, 200, 7, 40, 100, 8};
	std::vector<Tag> grey = {{256, 4, 2}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
		{273, 4, 0}, {277, 3, 3}, {278, 4, 1}, {279, 4, 6}, {338, 3, 2}};
	got = decode_with(codec_named("tiff"), tiff_file(grey, gax));
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.view.space, B_RGBA32);
	EXPECT_EQ(got.rgba, Bytes({10, 10, 10, 200, 40, 40, 40, 100}));
}

// Under a small ceiling a size a bitmap could hold is refused from the
// directory, with the ceiling in the reason.
TEST(HostileTiff, AboveTheCeilingIsRefusedAtOnce)
{
	set_memory_ceiling_for_testing(16 << 20);
	// 5000 * 5000 pixels of 4 bytes are 100,000,000 bytes, or 95.4 MB. Only 30 bytes of data
	// follow, so reading the strip first would give a different error.
	Decoded got = decode_with(codec_named("tiff"), tiff_file(rgb_tags(5000, 5000, 30),
		Bytes(30, 7)));
	// Put back before the checks, so that no later test runs under the small ceiling.
	set_memory_ceiling_for_testing(0);
	EXPECT_EQ(got.status, B_NO_MEMORY);
	EXPECT_EQ(got.reason, "image too large for memory: needs 95.4 MB of 16.0 MB");
}

}  // namespace
