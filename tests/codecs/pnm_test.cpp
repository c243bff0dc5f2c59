// The PNM and PAM rows against netpbm, both ways: files that netpbm's own
// programs make decode to the pixels that netpbm's pamtopng gives of them
// (through the PNG row), and netpbm reads the files these rows write as
// the kind they should be, with their pixels. Then pipes, the first image
// of a stream, black and white through the add-on, and hostile headers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <File.h>
#include <Message.h>
#include <TranslatorAddOn.h>
#include <TranslatorFormats.h>

#include "../formats/loaded_addon.h"
#include "codec_test_support.h"
#include "image_block.h"

namespace {

// What netpbm makes, and the pipeline that turns it into a PNG whose
// pixels are the file's as netpbm reads them: maxvals other than 255 and
// 65535 are scaled by netpbm's pamdepth, 65535 goes through a 16-bit PNG.
struct PeerFile {
	const char* name;
	const char* make;
	const char* to_png;
	const char* row;  // the codec that claims the file
	color_space space;
};

#define WITH_FILES(setup, cmd) "d=$(mktemp -d); " setup "; " cmd "; rm -r \"$d\""
#define COLOUR "ppmpat -poles -randomseed=1 13 7"
#define RAMP "pgmramp -diag 13 7"
#define CHECKS "pbmmake -g 13 7"

const PeerFile kPeerFiles[] = {
	{"pbm_raw", CHECKS, "pamtopng", "pnm", B_GRAY1},
	{"pbm_plain", CHECKS " | pnmtoplainpnm", "pamtopng", "pnm", B_GRAY1},
	{"pbm_wider_than_a_piece", "pbmmake -g 8203 3", "pamtopng", "pnm", B_GRAY1},
	{"pgm_raw", RAMP, "pamtopng", "pnm", B_GRAY8},
	{"pgm_plain", RAMP " | pnmtoplainpnm", "pamtopng", "pnm", B_GRAY8},
	{"pgm_maxval_15", RAMP " | pamdepth 15", "pamdepth 255 | pamtopng", "pnm", B_GRAY8},
	{"pgm_maxval_1000", RAMP " | pamdepth 1000", "pamdepth 255 | pamtopng", "pnm", B_GRAY8},
	{"pgm_plain_maxval_1000", RAMP " | pamdepth 1000 | pnmtoplainpnm",
		"pamdepth 255 | pamtopng", "pnm", B_GRAY8},
	{"pgm_maxval_65535", RAMP " | pamdepth 65535", "pamtopng", "pnm", B_GRAY8},
	{"pgm_wider_than_a_piece", "pgmramp -lr 8203 3 | pamdepth 1000",
		"pamdepth 255 | pamtopng", "pnm", B_GRAY8},
	{"ppm_raw", COLOUR, "pamtopng", "pnm", B_RGB32},
	{"ppm_plain", COLOUR " | pnmtoplainpnm", "pamtopng", "pnm", B_RGB32},
	{"ppm_maxval_7", COLOUR " | pamdepth 7", "pamdepth 255 | pamtopng", "pnm", B_RGB32},
	{"ppm_maxval_4095", COLOUR " | pamdepth 4095", "pamdepth 255 | pamtopng", "pnm", B_RGB32},
	{"ppm_maxval_65535", COLOUR " | pamdepth 65535", "pamtopng", "pnm", B_RGB32},
	{"ppm_comments", COLOUR " | sed '1s/$/ # made by ppmpat/; 2s/^/#a comment\\n/'",
		"pamtopng", "pnm", B_RGB32},
	{"pam_blackandwhite", CHECKS " | pamtopam", "pamtopng", "pam", B_GRAY1},
	{"pam_grayscale", RAMP " | pamtopam", "pamtopng", "pam", B_GRAY8},
	{"pam_rgb", COLOUR " | pamtopam", "pamtopng", "pam", B_RGB32},
	{"pam_rgb_alpha", WITH_FILES(COLOUR " > \"$d/c\"; " RAMP " > \"$d/a\"",
		"pamstack -tupletype=RGB_ALPHA \"$d/c\" \"$d/a\""), "pamtopng", "pam", B_RGBA32},
	{"pam_rgb_alpha_16", WITH_FILES(COLOUR " > \"$d/c\"; " RAMP " > \"$d/a\"",
		"pamstack -tupletype=RGB_ALPHA \"$d/c\" \"$d/a\" | pamdepth 65535"), "pamtopng", "pam",
		B_RGBA32},
	{"pam_grayscale_alpha", WITH_FILES(RAMP " > \"$d/g\"; pgmramp -lr 13 7 > \"$d/a\"",
		"pamstack -tupletype=GRAYSCALE_ALPHA \"$d/g\" \"$d/a\""), "pamtopng", "pam", B_RGBA32},
	{"pam_blackandwhite_alpha",
		WITH_FILES(CHECKS " | pamtopam > \"$d/g\"; pbmmake -b 13 7 | pamtopam > \"$d/a\"",
			"pamstack -tupletype=BLACKANDWHITE_ALPHA \"$d/g\" \"$d/a\""),
		"pamtopng", "pam", B_RGBA32},
};

void PrintTo(const PeerFile& p, std::ostream* os)
{
	*os << p.name;
}

class PeerFiles : public ::testing::TestWithParam<PeerFile> {
protected:
	void SetUp() override
	{
		if (!have_programs({"pbmmake", "pgmramp", "ppmpat", "pamtopng", "pamdepth", "pamstack",
				"pamtopam", "pnmtoplainpnm"}))
			GTEST_SKIP() << "netpbm is not installed";
	}
};

TEST_P(PeerFiles, DecodeToNetpbmsPixels)
{
	const PeerFile& p = GetParam();
	Bytes file = make_with(p.make);
	ASSERT_GT(file.size(), 8u);
	const Codec& claimed = codec_named(p.row);
	Decoded got = decode_claimed(file, p.row);
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.view.space, p.space);
	Decoded reference = decode_with(codec_named("png"), run_peer(p.to_png, file));
	ASSERT_EQ(reference.status, B_OK) << reference.reason;
	EXPECT_EQ(got.view.width, reference.view.width);
	EXPECT_EQ(got.view.height, reference.view.height);
	EXPECT_EQ(max_difference(got.rgba, reference.rgba), 0);

	// Read as a pipe gives it: short reads, no seeking.
	Decoded piped = decode_sequentially(claimed, file);
	ASSERT_EQ(piped.status, B_OK) << piped.reason;
	EXPECT_EQ(piped.rgba, got.rgba);

	ImageFacts facts;
	ASSERT_EQ(identify_with(claimed, file, &facts), B_OK);
	EXPECT_EQ(facts.width, got.view.width);
	EXPECT_EQ(facts.height, got.view.height);
	EXPECT_EQ(facts.alpha, p.space == B_RGBA32);
}

INSTANTIATE_TEST_SUITE_P(Netpbm, PeerFiles, ::testing::ValuesIn(kPeerFiles),
	[](const ::testing::TestParamInfo<PeerFile>& info) { return std::string(info.param.name); });

// What the rows write for a bitmap, and what netpbm's pamfile says of it.
struct Written {
	const char* name;
	const char* row;
	color_space space;
	Bytes (*pixels)(uint32_t, uint32_t);
	bool alpha;         // give the pixels an alpha ramp
	bool binary_alpha;  // ... of 0 and 255 only
	const char* kind;   // in pamfile's words
	const char* tuple;  // PAM's tuple type, or NULL
};

Bytes colour(uint32_t w, uint32_t h) { return colour_pattern(w, h); }
Bytes grey(uint32_t w, uint32_t h) { return grey_pattern(w, h); }
Bytes black_white(uint32_t w, uint32_t h) { return black_white_pattern(w, h); }

const Written kWritten[] = {
	{"pnm_gray1", "pnm", B_GRAY1, black_white, false, false, "PBM raw, 13 by 7", nullptr},
	{"pnm_gray8_black_white", "pnm", B_GRAY8, black_white, false, false, "PBM raw", nullptr},
	{"pnm_rgb32_black_white", "pnm", B_RGB32, black_white, false, false, "PBM raw", nullptr},
	{"pnm_gray8", "pnm", B_GRAY8, grey, false, false, "PGM raw, 13 by 7  maxval 255", nullptr},
	{"pnm_rgb32_grey", "pnm", B_RGB32, grey, false, false, "PGM raw", nullptr},
	{"pnm_rgb32", "pnm", B_RGB32, colour, false, false, "PPM raw, 13 by 7  maxval 255", nullptr},
	{"pnm_rgba32_drops_alpha", "pnm", B_RGBA32, colour, true, false, "PPM raw", nullptr},
	{"pam_gray1", "pam", B_GRAY1, black_white, false, false, "by 1 maxval 1", "BLACKANDWHITE"},
	{"pam_rgb32_black_white", "pam", B_RGB32, black_white, false, false, "by 1 maxval 1",
		"BLACKANDWHITE"},
	{"pam_gray8", "pam", B_GRAY8, grey, false, false, "by 1 maxval 255", "GRAYSCALE"},
	{"pam_rgba32_opaque_colour", "pam", B_RGBA32, colour, false, false, "by 3 maxval 255",
		"RGB"},
	{"pam_rgba32_colour", "pam", B_RGBA32, colour, true, false, "by 4 maxval 255",
		"RGB_ALPHA"},
	{"pam_rgba32_grey", "pam", B_RGBA32, grey, true, false, "by 2 maxval 255",
		"GRAYSCALE_ALPHA"},
	{"pam_rgba32_black_white_binary_alpha", "pam", B_RGBA32, black_white, true, true,
		"by 2 maxval 1", "BLACKANDWHITE_ALPHA"},
	{"pam_rgba32_black_white_alpha_levels", "pam", B_RGBA32, black_white, true, false,
		"by 2 maxval 255", "GRAYSCALE_ALPHA"},
};

void PrintTo(const Written& w, std::ostream* os)
{
	*os << w.name;
}

class WrittenFiles : public ::testing::TestWithParam<Written> {
protected:
	void SetUp() override
	{
		if (!have_programs({"pamfile", "pamtopng"}))
			GTEST_SKIP() << "netpbm is not installed";
	}
};

TEST_P(WrittenFiles, NetpbmReadsTheKindAndThePixels)
{
	const Written& w = GetParam();
	Bytes source = w.pixels(13, 7);
	if (w.alpha)
		source = with_alpha(source, w.binary_alpha);
	TestBitmap bitmap = make_bitmap(13, 7, w.space, source);
	Bytes expected = rgba_of(bitmap.view);
	if (std::string(w.row) == "pnm")
		expected = opaque(expected);
	Bytes file = encode_with(codec_named(w.row), bitmap.view);

	Bytes said = run_peer("pamfile", file);
	std::string text(said.begin(), said.end());
	EXPECT_NE(text.find(w.kind), std::string::npos) << text;
	if (w.tuple != nullptr) {
		EXPECT_NE(text.find(std::string("Tuple type: ") + w.tuple + "\n"), std::string::npos)
			<< text;
	}

	Decoded netpbm = decode_with(codec_named("png"), run_peer("pamtopng", file));
	ASSERT_EQ(netpbm.status, B_OK) << netpbm.reason;
	EXPECT_EQ(max_difference(netpbm.rgba, expected), 0);

	Decoded again = decode_with(codec_named(w.row), file);
	ASSERT_EQ(again.status, B_OK) << again.reason;
	EXPECT_EQ(max_difference(again.rgba, expected), 0);
}

INSTANTIATE_TEST_SUITE_P(Netpbm, WrittenFiles, ::testing::ValuesIn(kWritten),
	[](const ::testing::TestParamInfo<Written>& info) { return std::string(info.param.name); });

Bytes text_bytes(const std::string& text)
{
	return Bytes(text.begin(), text.end());
}

// A real pipe: a thread writes the file into it, the decoder reads the
// other end through a BFile, which cannot seek or tell its size.
TEST(PnmStreams, DecodeFromAPipe)
{
	Bytes file = text_bytes("P6\n3 2\n255\n");
	for (int i = 0; i < 18; i++)
		file.push_back((uint8_t)(i * 14));
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	std::thread writer([&] {
		for (uint8_t byte : file)  // a byte a write: as short as reads can get
			ASSERT_EQ(write(fds[1], &byte, 1), 1);
		close(fds[1]);
	});
	BFile in(fds[0], true);
	Decoded got = decode_from(codec_named("pnm"), &in);
	writer.join();
	ASSERT_EQ(got.status, B_OK) << got.reason;
	Bytes expected;
	for (int i = 0; i < 6; i++)
		expected.insert(expected.end(), {(uint8_t)(i * 42), (uint8_t)(i * 42 + 14),
			(uint8_t)(i * 42 + 28), 255});
	EXPECT_EQ(got.rgba, expected);
}

// A stream of several images: the first is decoded, and nothing of it is
// taken from the second.
TEST(PnmStreams, TheFirstImageOfAStream)
{
	Bytes file = text_bytes("P5 2 1 255\n\x10\x20P5 1 1 255\n\x30");
	Decoded got = decode_sequentially(codec_named("pnm"), file);
	ASSERT_EQ(got.status, B_OK) << got.reason;
	EXPECT_EQ(got.rgba, Bytes({0x10, 0x10, 0x10, 255, 0x20, 0x20, 0x20, 255}));
}

// Plain files may run their digits and samples together as netpbm allows.
TEST(PnmStreams, PlainFilesInNetpbmsLooseForms)
{
	struct Case {
		const char* text;
		Bytes rgba;
	} cases[] = {
		{"P1 3 1 011", {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
		{"P1\n3 1\n0#x\n1\n\n1", {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
		{"P2 2 1 3 3\t0", {255, 255, 255, 255, 0, 0, 0, 255}},
		{"P3 1 1 100 100 50 0", {255, 128, 0, 255}},
	};
	for (const Case& c : cases) {
		Decoded got = decode_with(codec_named("pnm"), text_bytes(c.text));
		ASSERT_EQ(got.status, B_OK) << c.text << ": " << got.reason;
		EXPECT_EQ(got.rgba, c.rgba) << c.text;
	}
}

// PBM's bits are B_GRAY1's: through the add-on to a 1-bit Sun Raster and
// back, the bitmap is the same to the byte.
TEST(PnmThroughTheAddon, BlackAndWhiteKeepsItsBits)
{
	LoadedAddon addon;
	ASSERT_TRUE(addon.loaded()) << addon.error();
	auto translate = reinterpret_cast<translator_translate_func>(addon.symbol("Translate"));
	ASSERT_NE(translate, nullptr);
	Bytes pbm = text_bytes("P4\n13 3\n");
	for (uint8_t b : {0xa5, 0xff, 0x00, 0x3c, 0x81, 0x7f})
		pbm.push_back(b);
	Decoded decoded = decode_with(codec_named("pnm"), pbm);
	ASSERT_EQ(decoded.status, B_OK) << decoded.reason;
	ASSERT_EQ(decoded.view.space, B_GRAY1);
	Bytes bitmap(decoded.bitmap.block.data(), decoded.bitmap.block.data() + decoded.bitmap.size);

	BMemoryIO in(bitmap.data(), bitmap.size());
	BMallocIO ras;
	BMessage none;
	ASSERT_EQ(translate(&in, nullptr, &none, 'ras ', &ras), B_OK);
	EXPECT_EQ(get_be32(static_cast<const uint8_t*>(ras.Buffer()) + 12), 1u) << "depth";
	ras.Seek(0, SEEK_SET);
	BMallocIO back;
	BMessage gray1;
	gray1.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_GRAY1);
	ASSERT_EQ(translate(&ras, nullptr, &gray1, B_TRANSLATOR_BITMAP, &back), B_OK);
	EXPECT_EQ(contents_of(back), bitmap);
}

// #pragma mark - Hostile input

struct Hostile {
	const char* name;
	std::string file;
	status_t status;
	const char* reason;  // a part of the reason
};

std::string raw_pgm(const char* header, size_t samples)
{
	return std::string(header) + std::string(samples, '\x07');
}

const Hostile kHostile[] = {
	{"empty", "", B_ILLEGAL_DATA, "not a PNM image"},
	{"magic_only", "P6", B_ILLEGAL_DATA, "ends too soon"},
	{"no_height", "P5 3 ", B_ILLEGAL_DATA, "ends too soon"},
	{"letters_for_width", "P5 x 1 255\n", B_ILLEGAL_DATA, "no width"},
	{"width_ends_badly", "P5 3x 1 255\n", B_ILLEGAL_DATA, "bad width"},
	{"width_too_large", "P5 99999999999 1 255\n", B_ILLEGAL_DATA, "width too large"},
	{"zero_width", "P5 0 1 255\n", B_ILLEGAL_DATA, "without pixels"},
	{"maxval_0", "P5 1 1 0\n\x00", B_ILLEGAL_DATA, "bad maxval 0"},
	{"maxval_65536", "P5 1 1 65536\n\x00\x00", B_ILLEGAL_DATA, "bad maxval 65536"},
	{"no_space_after_header", "P5 1 1 255x", B_ILLEGAL_DATA, "bad maxval"},
	{"raw_sample_over_maxval", raw_pgm("P5 2 1 5\n", 2), B_ILLEGAL_DATA,
		"sample 7 exceeds maxval 5"},
	{"wide_sample_over_maxval", "P5 1 1 1000\n\x03\xe9", B_ILLEGAL_DATA,
		"sample 1001 exceeds maxval 1000"},
	{"plain_sample_over_maxval", "P2 2 1 9 3 10", B_ILLEGAL_DATA, "exceeds maxval 9"},
	{"plain_junk_sample", "P3 1 1 255 1 2 z", B_ILLEGAL_DATA, "bad sample"},
	{"plain_pbm_junk", "P1 2 1 0 2", B_ILLEGAL_DATA, "bad pixel"},
	{"raw_rows_cut", raw_pgm("P5 4 4 255\n", 15), B_ILLEGAL_DATA, "ends too soon"},
	{"plain_rows_cut", "P2 2 2 255 1 2 3", B_ILLEGAL_DATA, "ends too soon"},
	{"pam_no_endhdr", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", B_ILLEGAL_DATA,
		"ends too soon"},
	{"pam_no_depth", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n\x01", B_ILLEGAL_DATA,
		"no DEPTH"},
	{"pam_unknown_line", "P7\nWIDTH 1\nCOLOUR blue\nENDHDR\n", B_ILLEGAL_DATA,
		"unknown header line 'COLOUR'"},
	{"pam_bad_number", "P7\nWIDTH 1x\n", B_ILLEGAL_DATA, "bad WIDTH"},
	{"pam_depth_against_tuple",
		"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x01\x02\x03\x04",
		B_ILLEGAL_DATA, "tuple type RGB with depth 4"},
	{"pam_unknown_tuple",
		"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n\x01\x02\x03\x04",
		B_NOT_SUPPORTED, "tuple type 'CMYK' are not supported"},
	{"pam_line_too_long", "P7\nTUPLTYPE " + std::string(5000, 'A'), B_ILLEGAL_DATA,
		"header line too long"},
	// Sizes past what a bitmap holds are refused from the header alone.
	{"huge_rgb", "P6 60000 60000 255\n\x01", B_NO_MEMORY, "declares 60000 x 60000 pixels"},
	{"huge_bits", "P4 4000000000 4000000000\n\x01", B_NO_MEMORY,
		"more than a bitmap can hold"},
	// A size a bitmap could hold, in a file far too short for it: refused
	// before the bitmap is allocated, by the stream's size.
	{"large_in_a_short_file", "P6 20000 20000 255\n\x01\x02\x03", B_ILLEGAL_DATA,
		"ends too soon"},
	{"large_plain_in_a_short_file", "P2 20000 20000 255 1 2 3", B_ILLEGAL_DATA,
		"ends too soon"},
};

void PrintTo(const Hostile& h, std::ostream* os)
{
	*os << h.name;
}

class HostilePnm : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostilePnm, GetsAStatusAndAReason)
{
	const Hostile& h = GetParam();
	Decoded got = decode_with(codec_named("pnm"), text_bytes(h.file));
	EXPECT_EQ(got.status, h.status) << got.reason;
	EXPECT_NE(got.reason.find(h.reason), std::string::npos) << got.reason;
	EXPECT_EQ(got.reason.find('\n'), std::string::npos);
	EXPECT_TRUE(got.bitmap.block.empty());
}

INSTANTIATE_TEST_SUITE_P(Pnm, HostilePnm, ::testing::ValuesIn(kHostile),
	[](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

// Under a small memory ceiling an image that would fit a bitmap but not
// the ceiling is refused from its header, with the ceiling in the reason.
TEST(HostilePnmMemory, AboveTheCeilingIsRefusedAtOnce)
{
	set_memory_ceiling_for_testing(16 << 20);
	SequentialIO in(text_bytes("P5 5000 5000 255\n"));
	Decoded got = decode_from(codec_named("pnm"), &in);
	set_memory_ceiling_for_testing(0);
	EXPECT_EQ(got.status, B_NO_MEMORY);
	EXPECT_EQ(got.reason, "image too large for memory: needs 23.8 MB of 16.0 MB");
}

}  // namespace
