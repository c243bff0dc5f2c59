// netpbm as a real peer, both ways: Sun Raster files that pnmtorast wrote
// give, through Translate, the pixels that rasttopnm decodes from them; and
// rasttopnm decodes the files that Translate writes to exactly the pixels
// they came from.
#include <gtest/gtest.h>

#include <random>

#include "colorspace.h"
#include "pnm_images.h"
#include "translate_images.h"

namespace {

const uint32_t kRas = 'ras ';
const uint32_t kBits = 'bits';

// A source bitmap's space and the Sun Raster space it is written in.
struct Output {
	const char* name;
	color_space source_space;
	color_space ras_space;
};

class NetpbmPeer : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!have_program("pnmtorast") || !have_program("rasttopnm"))
			GTEST_SKIP() << "netpbm is not installed";
		set_settings(0, false);
	}
	void TearDown() override { set_settings(0, false); }

	// Runs `command` on a file holding `input` and returns its output.
	Bytes run_tool(const std::string& command, const Bytes& input)
	{
		std::string in = fDir.file("in"), out = fDir.file("out");
		EXPECT_TRUE(write_file(in, input));
		EXPECT_EQ(run_command(command + " '" + in + "' > '" + out + "' 2>/dev/null"), 0)
			<< command;
		Bytes result;
		EXPECT_TRUE(read_file(out, &result));
		return result;
	}

	void expect_rasttopnm_reads(const Output& o, int width, int height);

	TempDir fDir;
};

// #pragma mark - Their files, our reading

// Translate to B_RGB32 bits, taken as netpbm pixels.
Picture translate_to_rgb32(const Bytes& ras)
{
	BMessage ext;
	ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_RGB32);
	Translated t = translate(ras, kBits, &ext);
	Picture pic;
	EXPECT_EQ(t.status, B_OK);
	BitsOutput bits;
	if (t.status != B_OK || !parse_bits(t.out, &bits))
		return pic;
	EXPECT_EQ(bits.colors, (uint32_t)B_RGB32);
	pic.width = (int)bits.right + 1;
	pic.height = (int)bits.bottom + 1;
	EXPECT_EQ(bits.data.size(), (size_t)pic.width * pic.height * 4);
	for (size_t p = 0; 4 * p + 3 < bits.data.size(); p++)
		pic.pixels.push_back({bits.data[4 * p + 2], bits.data[4 * p + 1], bits.data[4 * p]});
	return pic;
}

void expect_same_pictures(const Picture& ours, const Picture& theirs)
{
	ASSERT_EQ(ours.width, theirs.width);
	ASSERT_EQ(ours.height, theirs.height);
	ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
	for (size_t p = 0; p < ours.pixels.size(); p++)
		ASSERT_EQ(ours.pixels[p], theirs.pixels[p])
			<< "pixel " << p % ours.width << "," << p / ours.width;
}

struct Source {
	const char* name;
	char kind;
	int width, height;
	Bytes samples;
	int depth;  // what pnmtorast makes of it
};

std::vector<Source> sources()
{
	std::vector<Source> out;
	std::mt19937 rng(5);
	Bytes mono;
	for (int i = 0; i < 3 * 9; i++)  // 21 x 9: three bytes a row
		mono.push_back(i % 4 == 0 ? 0 : (uint8_t)rng());
	out.push_back({"1-bit", '4', 21, 9, mono, 1});
	Bytes grey;
	for (int i = 0; i < 13 * 7; i++)
		grey.push_back(i < 30 ? 0x80 : (uint8_t)(i * 11));  // a run of 0x80 first
	out.push_back({"8-bit grey", '5', 13, 7, grey, 8});
	const uint8_t colours[4][3] = {{255, 0, 0}, {0, 128, 255}, {20, 200, 60}, {128, 128, 128}};
	Bytes few;
	for (int i = 0; i < 11 * 6; i++)
		for (int c = 0; c < 3; c++)
			few.push_back(colours[(i / 5) % 4][c]);
	out.push_back({"8-bit colour", '6', 11, 6, few, 8});
	Bytes many;
	for (int y = 0; y < 9; y++)
		for (int x = 0; x < 31; x++)
			for (uint8_t v : {(uint8_t)(x * 8), (uint8_t)(y * 28), (uint8_t)(x * 5 + y * 3)})
				many.push_back(v);
	out.push_back({"24-bit", '6', 31, 9, many, 24});
	return out;
}

TEST_F(NetpbmPeer, TranslateReadsWhatPnmtorastWrites)
{
	for (const Source& s : sources()) {
		for (const char* option : {"-standard", "-rle"}) {
			SCOPED_TRACE(testing::Message() << s.name << " " << option);
			Bytes ras = run_tool(std::string("pnmtorast ") + option,
				pnm_file(s.kind, s.width, s.height, s.samples));
			ASSERT_GE(ras.size(), 32u);
			EXPECT_EQ(get_be32(ras.data() + 12), (uint32_t)s.depth);
			Picture theirs;
			ASSERT_TRUE(parse_pnm(run_tool("rasttopnm", ras), &theirs));
			expect_same_pictures(translate_to_rgb32(ras), theirs);
		}
	}
}

// #pragma mark - Our files, their reading

// A bitmap of `space` with runs (0x80 ones included) and noise, so that the
// encoding has every kind of token to write.
Bytes source_rows(color_space space, int width, int height, int rowbytes)
{
	std::mt19937 rng(space);
	Bytes rows((size_t)rowbytes * height, 0);
	size_t packed = (size_t)packed_rowbytes(space, width);
	for (int y = 0; y < height; y++) {
		for (size_t i = 0; i < packed; i++) {
			uint8_t v = y < 3 ? 0x80 : y < 6 ? (uint8_t)(y * 40) : (uint8_t)rng();
			rows[(size_t)y * rowbytes + i] = v;
		}
	}
	return rows;
}

// What the source bitmap shows, as netpbm pixels.
Picture source_picture(color_space space, int width, int height, int rowbytes, const Bytes& rows)
{
	Picture pic{width, height, {}};
	for (int y = 0; y < height; y++) {
		const uint8_t* row = rows.data() + (size_t)y * rowbytes;
		for (int x = 0; x < width; x++) {
			if (space == B_GRAY1) {
				uint8_t v = row[x / 8] & (0x80 >> (x % 8)) ? 0 : 255;
				pic.pixels.push_back({v, v, v});
			} else if (space == B_GRAY8) {
				pic.pixels.push_back({row[x], row[x], row[x]});
			} else {
				pic.pixels.push_back({row[4 * x + 2], row[4 * x + 1], row[4 * x]});
			}
		}
	}
	return pic;
}

void NetpbmPeer::expect_rasttopnm_reads(const Output& o, int width, int height)
{
	int rowbytes = calc_rowbytes(o.source_space, width);
	Bytes rows = source_rows(o.source_space, width, height, rowbytes);
	Bytes input = bits_image(width, height, rowbytes, o.source_space, rows);
	Picture want = source_picture(o.source_space, width, height, rowbytes, rows);
	for (bool encode : {false, true}) {
		SCOPED_TRACE(testing::Message() << o.name << " width " << width
										<< (encode ? " encoded" : " plain"));
		BMessage ext;
		ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, o.ras_space);
		ext.AddBool(RAS_KEY_RLE, encode);
		Translated t = translate(input, kRas, &ext);
		ASSERT_EQ(t.status, B_OK);
		EXPECT_EQ(get_be32(t.out.data() + 20), encode ? 2u : 1u);
		Picture theirs;
		ASSERT_TRUE(parse_pnm(run_tool("rasttopnm", t.out), &theirs));
		expect_same_pictures(theirs, want);
	}
}

TEST_F(NetpbmPeer, RasttopnmReadsWhatTranslateWrites)
{
	const Output outputs[] = {
		{"24-bit", B_RGB32, B_RGB24},
		{"8-bit grey", B_GRAY8, B_GRAY8},
		{"1-bit", B_GRAY1, B_GRAY1},
	};
	// A narrow image whose rows end in pad bytes, and a wide one whose long
	// runs cross from row to row.
	for (int width : {37, 300}) {
		const int height = 23;
		for (const Output& o : outputs)
			expect_rasttopnm_reads(o, width, height);
	}
}

// Palette output: rasttopnm finds, through the map we wrote, the system
// palette's colour of every index.
TEST_F(NetpbmPeer, RasttopnmReadsOurPaletteOutput)
{
	const int width = 19, height = 8;
	Bytes rows = source_rows(B_RGB32, width, height, 4 * width);
	Bytes input = bits_image(width, height, 4 * width, B_RGB32, rows);
	for (bool encode : {false, true}) {
		SCOPED_TRACE(encode);
		set_settings(B_CMAP8, encode);
		Translated t = translate(input, kRas);
		ASSERT_EQ(t.status, B_OK);
		RasOutput ras;
		ASSERT_TRUE(parse_ras(t.out, &ras));
		ASSERT_EQ(ras.maptype, 1u);
		Bytes indices = ras.data;
		if (encode) {
			BMessage ext;
			ext.AddBool(RAS_KEY_RLE, false);
			RasOutput unencoded;
			ASSERT_TRUE(parse_ras(translate(input, kRas, &ext).out, &unencoded));
			indices = unencoded.data;
		}
		Picture theirs;
		ASSERT_TRUE(parse_pnm(run_tool("rasttopnm", t.out), &theirs));
		ASSERT_EQ(theirs.pixels.size(), (size_t)width * height);
		const color_map* palette = system_colors();
		const int rowbytes = 20;  // 19 raised to an even count
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++) {
				const rgb_color& c = palette->color_list[indices[(size_t)y * rowbytes + x]];
				ASSERT_EQ(theirs.pixels[(size_t)y * width + x], (Rgb{c.red, c.green, c.blue}))
					<< x << "," << y;
			}
	}
}

}  // namespace
