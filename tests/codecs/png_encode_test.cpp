// The host's PNG encoder: which form it picks for an image (colour type, bit
// depth, palette and tRNS), and that every form holds the pixels exactly, as
// libspng, Pillow and ImageMagick decode them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "codec_test_support.h"
#include "codecs/png/png.h"
#include "png_test_images.h"

namespace {

// IHDR's fields and the tRNS chunk of a PNG as written.
struct PngForm {
	uint32_t width = 0, height = 0;
	int depth = 0;
	int colour = -1;
	size_t palette = 0;        // PLTE entries
	Bytes transparency;        // tRNS bytes
	bool has_transparency = false;
};

PngForm form_of(const Bytes& png)
{
	PngForm form;
	for (size_t at = 8; at + 12 <= png.size();) {
		uint32_t length = get_be32(&png[at]);
		std::string type(png.begin() + at + 4, png.begin() + at + 8);
		const uint8_t* data = &png[at + 8];
		if (at + 12 + length > png.size())
			break;
		if (type == "IHDR") {
			form.width = get_be32(data);
			form.height = get_be32(data + 4);
			form.depth = data[8];
			form.colour = data[9];
		} else if (type == "PLTE") {
			form.palette = length / 3;
		} else if (type == "tRNS") {
			form.has_transparency = true;
			form.transparency.assign(data, data + length);
		}
		at += 12 + length;
	}
	return form;
}

// RGBA pixels from a function of the pixel's place.
template <typename Pixel>
Bytes image_of(uint32_t width, uint32_t height, Pixel pixel)
{
	Bytes rgba;
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x++) {
			uint32_t v = pixel(x, y);
			rgba.insert(rgba.end(), {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8),
				(uint8_t)v});
		}
	return rgba;
}

uint32_t grey(uint32_t level, uint32_t alpha = 255)
{
	return level << 24 | level << 16 | level << 8 | alpha;
}

constexpr int kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6;

struct FormCase {
	const char* name;
	color_space space;  // of the bitmap handed to the encoder
	uint32_t width;
	Bytes rgba;
	int colour, depth;
	size_t palette;     // entries, for palette images
};

TestBitmap bitmap_of(const FormCase& c)
{
	return make_bitmap(c.width, (uint32_t)(c.rgba.size() / 4 / c.width), c.space, c.rgba);
}

// The tRNS bytes a palette of these pixels needs: one for each colour that
// is not opaque, as those come first.
size_t translucent_colours(const Bytes& rgba)
{
	std::set<uint32_t> colours;
	for (size_t i = 0; i < rgba.size(); i += 4)
		if (rgba[i + 3] != 255)
			colours.insert(get_be32(&rgba[i]));
	return colours.size();
}

const uint32_t kWidth = 13, kHeight = 7;  // odd: rows end inside a byte

std::vector<FormCase> form_cases()
{
	const uint32_t w = kWidth, h = kHeight;
	auto levels = [&](std::vector<uint32_t> values) {
		return image_of(w, h, [values](uint32_t x, uint32_t y) {
			return grey(values[(x * 3 + y * 5) % values.size()]);
		});
	};
	Bytes black_white = levels({0, 255});
	Bytes four = levels({0, 85, 170, 255});
	Bytes sixteen = levels({0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255});
	Bytes five_of_sixteen = levels({0, 17, 119, 204, 255});
	Bytes three_odd = levels({10, 100, 200});
	Bytes ramp = image_of(32, 8, [](uint32_t x, uint32_t y) { return grey(y * 32 + x); });
	Bytes two_colours = image_of(w, h, [](uint32_t x, uint32_t y) {
		return (x + y) % 2 ? 0xff000000u | 255 : 0x0000ff00u | 255;
	});
	Bytes many_colours = image_of(w, h, [](uint32_t x, uint32_t y) {
		return (x * 40u) << 24 | (y * 30u) << 16 | 0x7000u | 255;
	});
	Bytes palette_alpha = image_of(w, h, [](uint32_t x, uint32_t y) {
		uint32_t alpha = x % 4 == 0 ? 0 : x % 4 == 1 ? 128 : 255;
		return (x * 19u) << 24 | (y * 36u) << 16 | 0x4000u | alpha;
	});
	Bytes rgb = colour_pattern(40, 30), rgba = with_alpha(colour_pattern(40, 30), false);
	Bytes grey_alpha = image_of(40, 30, [](uint32_t x, uint32_t y) {
		return grey(x * 6, y * 8 + 7);
	});
	Bytes few_grey_alpha = image_of(w, h, [](uint32_t x, uint32_t) {
		return grey(x % 2 ? 40 : 200, x % 3 ? 255 : 0);
	});
	const uint32_t k = kWidth;
	return {
		{"black and white", B_RGB32, k, black_white, kGrey, 1, 0},
		{"black and white from grey", B_GRAY8, k, black_white, kGrey, 1, 0},
		{"black and white from bits", B_GRAY1, k, black_white, kGrey, 1, 0},
		{"four levels of 85", B_RGB32, k, four, kGrey, 2, 0},
		{"four levels of 85 from grey", B_GRAY8, k, four, kGrey, 2, 0},
		{"sixteen levels of 17", B_RGBA32, k, sixteen, kGrey, 4, 0},
		{"five levels of 17", B_GRAY8, k, five_of_sixteen, kGrey, 4, 0},
		{"three other levels: a palette", B_GRAY8, k, three_odd, kPalette, 2, 3},
		{"three other levels in colour", B_RGB32, k, three_odd, kPalette, 2, 3},
		{"every level", B_GRAY8, 32, ramp, kGrey, 8, 0},
		{"every level in colour", B_RGB32, 32, ramp, kGrey, 8, 0},
		{"two colours", B_RGB32, k, two_colours, kPalette, 1, 2},
		{"91 colours", B_RGB32, k, many_colours, kPalette, 8, 91},
		{"91 colours, some translucent", B_RGBA32, k, palette_alpha, kPalette, 8, 91},
		{"more than 256 colours", B_RGB32, 40, rgb, kRgb, 8, 0},
		{"more than 256 with alpha", B_RGBA32, 40, rgba, kRgba, 8, 0},
		{"grey and alpha", B_RGBA32, 40, grey_alpha, kGreyAlpha, 8, 0},
		{"few greys with alpha", B_RGBA32, k, few_grey_alpha, kPalette, 2, 4},
	};
}

// The bitmap's pixels as a PNG reader gives them: B_RGB32 is opaque and
// B_GRAY1 black and white.
Bytes expected_pixels(const TestBitmap& bitmap)
{
	return rgba_of(bitmap.view);
}

TEST(PngEncode, EachImageGetsTheFormOfFewestBitsAndKeepsItsPixels)
{
	const Codec& png = codec_named("png");
	for (const FormCase& c : form_cases()) {
		SCOPED_TRACE(c.name);
		TestBitmap bitmap = bitmap_of(c);
		Bytes file = encode_with(png, bitmap.view);
		PngForm form = form_of(file);
		EXPECT_EQ(form.width, bitmap.view.width);
		EXPECT_EQ(form.height, bitmap.view.height);
		EXPECT_EQ(form.colour, c.colour);
		EXPECT_EQ(form.depth, c.depth);
		EXPECT_EQ(form.palette, c.palette);
		EXPECT_EQ(form.transparency.size(),
			c.colour == kPalette ? translucent_colours(c.rgba) : 0u);
		Bytes decoded;
		std::string error;
		ASSERT_TRUE(spng_rgba(file, &decoded, &error)) << error;
		EXPECT_EQ(decoded, expected_pixels(bitmap));
	}
}

// The palette's entries that are not opaque come first, so tRNS ends at
// the last of them and says nothing of the opaque ones.
TEST(PngEncode, TranslucentEntriesLeadThePalette)
{
	Bytes rgba = image_of(17, 5, [](uint32_t x, uint32_t y) {
		uint32_t alpha = (x + y) % 5 == 0 ? (x * 13) % 255 : 255;
		return (x * 15u) << 24 | (y * 50u) << 16 | 0x2000u | alpha;
	});
	TestBitmap bitmap = make_bitmap(17, 5, B_RGBA32, rgba);
	Bytes file = encode_with(codec_named("png"), bitmap.view);
	PngForm form = form_of(file);
	ASSERT_EQ(form.colour, kPalette);
	EXPECT_EQ(form.transparency.size(), translucent_colours(rgba));
	EXPECT_GT(form.palette, form.transparency.size());
	for (uint8_t alpha : form.transparency)
		EXPECT_NE(alpha, 255);
	Bytes decoded;
	std::string error;
	ASSERT_TRUE(spng_rgba(file, &decoded, &error)) << error;
	EXPECT_EQ(decoded, rgba);
}

// An opaque image has no tRNS, and B_RGB32's fourth byte is not alpha,
// whatever it holds.
TEST(PngEncode, TheFourthByteOfRgb32IsNoAlpha)
{
	Bytes rgba = image_of(9, 4, [](uint32_t x, uint32_t y) {
		return (x * 20u) << 24 | (y * 60u) << 16 | 0x1000u | ((x * 31 + y) & 0xff);
	});
	TestBitmap bitmap = make_bitmap(9, 4, B_RGB32, rgba);
	uint8_t* rows = bitmap.stream.data() + kBitsHeaderSize;
	for (uint32_t y = 0; y < 4; y++)
		for (uint32_t x = 0; x < 9; x++)
			rows[y * bitmap.view.row_bytes + 4 * x + 3] = (uint8_t)(x * 31 + y);
	Bytes file = encode_with(codec_named("png"), bitmap.view);
	PngForm form = form_of(file);
	EXPECT_EQ(form.colour, kPalette);
	EXPECT_FALSE(form.has_transparency);
	Bytes decoded;
	std::string error;
	ASSERT_TRUE(spng_rgba(file, &decoded, &error)) << error;
	EXPECT_EQ(decoded, opaque(rgba));
}

// The zlib level changes the bytes, never the pixels; an image whose
// palette spans several of the writer's chunks packs the same on every
// thread.
TEST(PngEncode, LevelsChangeTheSizeNotThePixels)
{
	// 1400 x 900 of 200 colours: 8-bit indices, 1.2 MB of rows, two chunks.
	const uint32_t w = 1400, h = 900;
	Bytes rgba = image_of(w, h, [](uint32_t x, uint32_t y) {
		uint32_t c = (x / 7 + y / 9 * 3) % 200;
		return (c * 1u) << 24 | ((c * 7) & 0xff) << 16 | ((c * 13) & 0xff) << 8 | 255;
	});
	TestBitmap bitmap = make_bitmap(w, h, B_RGB32, rgba);
	std::vector<size_t> sizes;
	for (int level : {0, 1, 9}) {
		SCOPED_TRACE(level);
		EncodeOptions options;
		options.png_level = level;
		Bytes file = encode_with(codec_named("png"), bitmap.view, options);
		sizes.push_back(file.size());
		EXPECT_EQ(form_of(file).colour, kPalette);
		Bytes decoded;
		std::string error;
		ASSERT_TRUE(spng_rgba(file, &decoded, &error)) << error;
		EXPECT_EQ(decoded, rgba);
	}
	EXPECT_GT(sizes[0], sizes[1]);  // stored
	EXPECT_GT(sizes[1], sizes[2]);
}

// Pillow and ImageMagick read each form as libspng does.
TEST(PngEncode, PeersReadEveryForm)
{
	TempDir dir;
	std::vector<PeerDecoder> peers;
	for (PeerDecoder peer : {pillow_decoder(dir), imagemagick_decoder(dir)})
		if (!peer.command.empty())
			peers.push_back(peer);
	if (peers.empty())
		GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
	std::vector<FormCase> cases = form_cases();
	std::vector<Bytes> expected;
	for (size_t i = 0; i < cases.size(); i++) {
		TestBitmap bitmap = bitmap_of(cases[i]);
		ASSERT_TRUE(write_file(dir.file(std::to_string(i) + ".png"),
			encode_with(codec_named("png"), bitmap.view)));
		expected.push_back(expected_pixels(bitmap));
	}
	for (const PeerDecoder& peer : peers) {
		std::string output;
		ASSERT_EQ(run_command(peer.command, &output), 0) << peer.name << ": " << output;
		for (size_t i = 0; i < cases.size(); i++) {
			Bytes rgba;
			ASSERT_TRUE(read_file(dir.file(std::to_string(i) + peer.suffix), &rgba));
			EXPECT_EQ(rgba, expected[i]) << peer.name << ": " << cases[i].name;
		}
	}
}

}  // namespace
