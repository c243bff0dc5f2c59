// The Sun Raster variants that other programs write, through Translate:
// 32-bit files in every type (alpha, or the older padding), 1-bit files
// with a map, colour-mapped files kept exactly in both output kinds, raw
// maps, and 32-bit output.
#include <gtest/gtest.h>

#include <random>

#include "colorspace.h"
#include "pipeline.h"
#include "rle.h"
#include "translate_images.h"

namespace {

const uint32_t kRas = 'ras ';
const uint32_t kBits = 'bits';

struct Rgba {
	uint8_t r, g, b, a;
};

class RasterVariants : public ::testing::Test {
protected:
	void SetUp() override { set_settings(0, false); }
	void TearDown() override
	{
		set_settings(0, false);
		set_overlap_for_testing(0, 0);
	}
};

Bytes encode(const Bytes& block)
{
	Bytes out(2 * block.size() + 2);
	out.resize(rle_encode_block(block.data(), block.size(), out.data()));
	return out;
}

Bytes decode(const Bytes& encoded, size_t n)
{
	Bytes out(n);
	out.resize(rle_decode_block(encoded.data(), encoded.size(), out.data(), n));
	return out;
}

// Pixels of every kind: opaque, half and fully transparent, and 0x80 bytes
// for the encoding.
std::vector<Rgba> some_pixels(size_t n, uint32_t seed)
{
	std::mt19937 rng(seed);
	std::vector<Rgba> px(n);
	for (size_t i = 0; i < n; i++) {
		const uint8_t alphas[] = {255, 0, 128, 0x80, (uint8_t)rng()};
		px[i] = {(uint8_t)rng(), (uint8_t)(i % 7 == 0 ? 0x80 : rng()), (uint8_t)rng(),
			alphas[i % 5]};
	}
	return px;
}

// A 32-bit file of `type`: each pixel its alpha (or 0, padded) and then
// blue, green, red, or red, green, blue for type 3.
Bytes ras32(int width, int height, uint32_t type, const std::vector<Rgba>& px, bool padded)
{
	Bytes rows;
	for (const Rgba& p : px) {
		rows.push_back(padded ? 0 : p.a);
		if (type == 3)
			rows.insert(rows.end(), {p.r, p.g, p.b});
		else
			rows.insert(rows.end(), {p.b, p.g, p.r});
	}
	return ras_image(width, height, 32, type == 2 ? encode(rows) : rows, type);
}

// Translate with a requested space; the bitmap's rows, checked for size.
Bytes bits_rows(const Bytes& input, color_space space, uint32_t* colors = nullptr)
{
	BMessage ext;
	if (space != B_NO_COLOR_SPACE)
		ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, space);
	Translated t = translate(input, kBits, &ext);
	EXPECT_EQ(t.status, B_OK);
	BitsOutput bits;
	if (t.status != B_OK || !parse_bits(t.out, &bits))
		return {};
	EXPECT_EQ(bits.data.size(), bits.dataSize);
	if (colors != nullptr)
		*colors = bits.colors;
	return bits.data;
}

Bytes bgra_of(const std::vector<Rgba>& px, bool opaque)
{
	Bytes out;
	for (const Rgba& p : px)
		out.insert(out.end(), {p.b, p.g, p.r, opaque ? (uint8_t)255 : p.a});
	return out;
}

// #pragma mark - 32-bit input

struct Input32Case {
	const char* name;
	uint32_t type;
	bool padded;
};

TEST_F(RasterVariants, ThirtyTwoBitFilesOfEveryType)
{
	const Input32Case cases[] = {
		{"old type, alpha", 0, false},
		{"standard, alpha", 1, false},
		{"encoded, alpha", 2, false},
		{"RGB order, alpha", 3, false},
		{"old type, padded", 0, true},
		{"standard, padded", 1, true},
		{"encoded, padded", 2, true},
		{"RGB order, padded", 3, true},
	};
	const int width = 7, height = 5;
	std::vector<Rgba> px = some_pixels(width * height, 3);
	for (const Input32Case& c : cases) {
		SCOPED_TRACE(c.name);
		Bytes file = ras32(width, height, c.type, px, c.padded);
		// Through the 32-bit form, alpha as stored, or 255 for padding.
		EXPECT_EQ(bits_rows(file, B_RGBA32), bgra_of(px, c.padded));
		// By default the bitmap keeps the reported space: B_RGBA32, or the
		// type 3 layout itself.
		uint32_t colors = 0;
		Bytes rows = bits_rows(file, B_NO_COLOR_SPACE, &colors);
		if (c.type == 3) {
			EXPECT_EQ(colors, (uint32_t)B_RGBA32_BIG);
			Bytes want = Bytes(file.begin() + 32, file.end());
			if (c.padded)
				for (size_t i = 0; i < want.size(); i += 4)
					want[i] = 255;
			EXPECT_EQ(rows, want);
		} else {
			EXPECT_EQ(colors, (uint32_t)B_RGBA32);
			EXPECT_EQ(rows, bgra_of(px, c.padded));
		}
	}
}

// Only an image with no first byte but 0 is padded: a single alpha value in
// the last pixel, beyond every window and strip the pipeline reads ahead
// in, keeps all the zeros as alpha. Read whole, read while helpers convert,
// and decoded.
TEST_F(RasterVariants, AlphaInTheLastPixelKeepsTheZerosAsAlpha)
{
	const int width = 301, height = 120;  // 141 KiB of rows
	std::vector<Rgba> px = some_pixels(width * height, 8);
	for (Rgba& p : px)
		p.a = 0;
	for (bool overlap : {false, true}) {
		set_overlap_for_testing(overlap ? 1 : 0, 7);
		for (uint32_t type : {1u, 2u, 3u}) {
			SCOPED_TRACE(testing::Message() << "type " << type << (overlap ? ", overlapped" : ""));
			EXPECT_EQ(bits_rows(ras32(width, height, type, px, false), B_RGBA32),
				bgra_of(px, true))
				<< "all zero: padded, opaque";
			std::vector<Rgba> last = px;
			last.back().a = 7;
			EXPECT_EQ(bits_rows(ras32(width, height, type, last, false), B_RGBA32),
				bgra_of(last, false));
		}
	}
}

// Encoded data that ends early leaves the rest 0; only what it holds
// decides.
TEST_F(RasterVariants, EncodedDataEndingEarlyIsJudgedByWhatItHolds)
{
	const int width = 5, height = 4;
	Bytes rows;
	for (int i = 0; i < width * 2; i++)  // two rows of four
		rows.insert(rows.end(), {(uint8_t)(i == 9 ? 3 : 0), 10, 20, 30});
	Bytes file = ras_image(width, height, 32, encode(rows), 2);
	Bytes want;
	for (int i = 0; i < width * height; i++) {
		Bytes pixel = i < 2 * width ? Bytes{10, 20, 30, (uint8_t)(i == 9 ? 3 : 0)}
									: Bytes{0, 0, 0, 0};
		want.insert(want.end(), pixel.begin(), pixel.end());
	}
	EXPECT_EQ(bits_rows(file, B_RGBA32), want);
}

// #pragma mark - 32-bit output

TEST_F(RasterVariants, AlphaRequestWritesPlainType3WhateverTheEncoding)
{
	const int width = 7, height = 3;
	std::vector<Rgba> px = some_pixels(width * height, 11);
	Bytes input = bits_image(width, height, 4 * width, B_RGBA32, bgra_of(px, false));
	Bytes argb;
	for (const Rgba& p : px)
		argb.insert(argb.end(), {p.a, p.r, p.g, p.b});
	for (color_space space : {B_RGBA32, B_RGBA32_BIG}) {
		for (bool rle : {false, true}) {
			SCOPED_TRACE(testing::Message() << std::hex << space << (rle ? " rle" : ""));
			set_settings(0, rle);
			BMessage ext;
			ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, space);
			ext.AddBool(RAS_KEY_RLE, rle);
			Translated t = translate(input, kRas, &ext);
			ASSERT_EQ(t.status, B_OK);
			RasOutput ras;
			ASSERT_TRUE(parse_ras(t.out, &ras));
			EXPECT_EQ(ras.depth, 32u);
			EXPECT_EQ(ras.type, 3u);
			EXPECT_EQ(ras.maptype, 0u);
			EXPECT_EQ(ras.maplength, 0u);
			EXPECT_EQ(ras.length, argb.size());
			EXPECT_EQ(ras.data, argb);
			// And it reads back to every pixel, alpha included.
			EXPECT_EQ(bits_rows(t.out, B_RGBA32), bgra_of(px, false));
		}
	}
}

TEST_F(RasterVariants, ThirtyTwoBitRasToRasKeepsEveryByte)
{
	const int width = 9, height = 4;
	std::vector<Rgba> px = some_pixels(width * height, 12);
	Bytes argb;
	for (const Rgba& p : px)
		argb.insert(argb.end(), {p.a, p.r, p.g, p.b});
	BMessage ext;
	ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_RGBA32);
	for (uint32_t type : {1u, 2u, 3u}) {
		SCOPED_TRACE(type);
		RasOutput ras;
		ASSERT_TRUE(parse_ras(translate(ras32(width, height, type, px, false), kRas, &ext).out,
			&ras));
		EXPECT_EQ(ras.type, 3u);
		EXPECT_EQ(ras.data, argb);
	}
}

// #pragma mark - Colour maps

// An 8-bit file with a map of `entries` colours, width 7 (rows of 8), whose
// indices reach past the map too.
struct MappedFile {
	Bytes map;   // three runs
	Bytes rows;  // with pad bytes 0
	Bytes file;
};

MappedFile mapped_file(int entries, uint32_t seed, uint32_t type = 1)
{
	std::mt19937 rng(seed);
	MappedFile m;
	for (int c = 0; c < 3; c++)
		for (int i = 0; i < entries; i++)
			m.map.push_back((uint8_t)rng());
	const int width = 7, height = 5;
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++)
			m.rows.push_back((uint8_t)(x == 3 ? 0x80 : rng() % (entries + 20)));
		m.rows.push_back(0);
	}
	m.file = ras_image(width, height, 8, type == 2 ? encode(m.rows) : m.rows, type, 1, m.map);
	return m;
}

// The map as written: the file's entries, then black up to 256.
Bytes padded_map(const Bytes& runs, int entries)
{
	Bytes out(768, 0);
	for (int c = 0; c < 3; c++)
		std::copy(runs.begin() + c * entries, runs.begin() + (c + 1) * entries,
			out.begin() + c * 256);
	return out;
}

Bytes system_map()
{
	Bytes out;
	const color_map* palette = system_colors();
	for (uint8_t rgb_color::*channel : {&rgb_color::red, &rgb_color::green, &rgb_color::blue})
		for (const rgb_color& c : palette->color_list)
			out.push_back(c.*channel);
	return out;
}

TEST_F(RasterVariants, MappedRasToRasKeepsItsOwnMapAndIndices)
{
	for (uint32_t in_type : {1u, 2u}) {
		for (bool rle : {false, true}) {
			SCOPED_TRACE(testing::Message() << "input type " << in_type << (rle ? ", rle" : ""));
			MappedFile m = mapped_file(200, in_type, in_type);
			set_settings(0, rle);
			Translated t = translate(m.file, kRas);
			ASSERT_EQ(t.status, B_OK);
			RasOutput ras;
			ASSERT_TRUE(parse_ras(t.out, &ras));
			EXPECT_EQ(ras.depth, 8u);
			EXPECT_EQ(ras.maptype, 1u);
			EXPECT_EQ(ras.map, padded_map(m.map, 200));
			EXPECT_EQ(rle ? decode(ras.data, m.rows.size()) : ras.data, m.rows);
		}
	}
}

// Asking for B_CMAP8, in the settings or the message, is asking for the
// system palette.
TEST_F(RasterVariants, PaletteRequestStillWritesTheSystemPalette)
{
	MappedFile m = mapped_file(16, 4);
	Bytes want_indices = bits_rows(m.file, B_CMAP8);
	for (bool in_message : {false, true}) {
		SCOPED_TRACE(in_message ? "message" : "setting");
		set_settings(in_message ? 0 : B_CMAP8, false);
		BMessage ext;
		if (in_message)
			ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_CMAP8);
		RasOutput ras;
		ASSERT_TRUE(parse_ras(translate(m.file, kRas, &ext).out, &ras));
		EXPECT_EQ(ras.map, system_map());
		for (int y = 0; y < 5; y++)  // bitmap rows of 8, raster rows of 8
			EXPECT_EQ(Bytes(ras.data.begin() + 8 * y, ras.data.begin() + 8 * y + 7),
				Bytes(want_indices.begin() + 8 * y, want_indices.begin() + 8 * y + 7));
	}
}

struct MapCase {
	const char* name;
	Bytes runs;  // three runs of 256
	color_space expected;
};

Bytes runs_of(const std::vector<Rgba>& entries)
{
	Bytes out;
	for (uint8_t Rgba::*channel : {&Rgba::r, &Rgba::g, &Rgba::b})
		for (const Rgba& e : entries)
			out.push_back(e.*channel);
	return out;
}

// A bitmap has no map: the default keeps the colours in the space that
// holds them, and each pixel is its map entry's colour.
TEST_F(RasterVariants, MappedToBitmapByDefaultKeepsEveryColour)
{
	std::vector<Rgba> ramp, reversed_greys, palette, colours = some_pixels(256, 5);
	for (int i = 0; i < 256; i++) {
		ramp.push_back({(uint8_t)i, (uint8_t)i, (uint8_t)i, 255});
		reversed_greys.push_back({(uint8_t)(255 - i), (uint8_t)(255 - i), (uint8_t)(255 - i), 255});
		const rgb_color& c = system_colors()->color_list[i];
		palette.push_back({c.red, c.green, c.blue, 255});
	}
	std::vector<Rgba> nearly_palette = palette;
	nearly_palette[200].b ^= 1;
	const MapCase cases[] = {
		{"grey ramp", runs_of(ramp), B_GRAY8},
		{"greys in any order", runs_of(reversed_greys), B_GRAY8},
		{"the system palette", runs_of(palette), B_CMAP8},
		{"one entry off the system palette", runs_of(nearly_palette), B_RGB32},
		{"colours", runs_of(colours), B_RGB32},
	};
	const int width = 9, height = 3;  // rows of 10
	Bytes rows = pattern(10 * height, 6);
	for (const MapCase& c : cases) {
		SCOPED_TRACE(c.name);
		Bytes file = ras_image(width, height, 8, rows, 1, 1, c.runs);
		uint32_t colors = 0;
		Bytes out = bits_rows(file, B_NO_COLOR_SPACE, &colors);
		EXPECT_EQ(colors, (uint32_t)c.expected);
		int rowbytes = calc_rowbytes(c.expected, width);
		ASSERT_EQ(out.size(), (size_t)rowbytes * height);
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++) {
				uint8_t index = rows[10 * y + x];
				uint8_t r = c.runs[index], g = c.runs[256 + index], b = c.runs[512 + index];
				const uint8_t* p = &out[(size_t)rowbytes * y];
				if (c.expected == B_GRAY8)
					ASSERT_EQ(p[x], r) << x << "," << y;
				else if (c.expected == B_CMAP8)
					ASSERT_EQ(p[x], index) << x << "," << y;
				else
					ASSERT_EQ(Bytes(p + 4 * x, p + 4 * x + 3), Bytes({b, g, r})) << x << "," << y;
			}
	}
}

// #pragma mark - 1-bit maps

// 1-bit rows of width 13 (2 bytes, 3 pad bits), with a map of two entries.
const int kWidth1 = 13, kHeight1 = 3;

Bytes bit_rows()
{
	Bytes rows = pattern(2 * kHeight1, 9);
	for (int y = 0; y < kHeight1; y++)
		rows[2 * y + 1] &= 0xF8;
	return rows;
}

Bytes one_bit_file(const Rgba& zero, const Rgba& one, uint32_t type = 1)
{
	Bytes rows = bit_rows();
	return ras_image(kWidth1, kHeight1, 1, type == 2 ? encode(rows) : rows, type, 1,
		runs_of({zero, one}));
}

bool bit_at(const Bytes& rows, int rowbytes, int x, int y)
{
	return (rows[(size_t)rowbytes * y + x / 8] >> (7 - x % 8)) & 1;
}

const Rgba kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255}, kRed{200, 10, 10, 255},
	kBlue{10, 10, 200, 255};

// Bits 0 and 1 are the colours of entries 0 and 1, in either polarity of
// black and white, and in colour.
TEST_F(RasterVariants, OneBitMapsGiveTheColoursOfTheirBits)
{
	struct Case {
		Rgba zero, one;
	};
	for (const Case& c : {Case{kWhite, kBlack}, Case{kBlack, kWhite}, Case{kRed, kBlue}}) {
		for (uint32_t type : {1u, 2u}) {
			SCOPED_TRACE(testing::Message() << (int)c.zero.r << " " << (int)c.one.r << " type "
											<< type);
			Bytes file = one_bit_file(c.zero, c.one, type);
			Bytes out = bits_rows(file, B_RGB32);
			Bytes rows = bit_rows();
			ASSERT_EQ(out.size(), 4u * kWidth1 * kHeight1);
			for (int y = 0; y < kHeight1; y++)
				for (int x = 0; x < kWidth1; x++) {
					const Rgba& e = bit_at(rows, 2, x, y) ? c.one : c.zero;
					const uint8_t* p = &out[4 * ((size_t)kWidth1 * y + x)];
					ASSERT_EQ(Bytes(p, p + 3), Bytes({e.b, e.g, e.r})) << x << "," << y;
				}
		}
	}
}

// Black and white stays B_GRAY1 in both output kinds, a set bit black as
// that space has it: the inverted map's bits come out inverted, pad bits 0.
TEST_F(RasterVariants, BlackAndWhiteMapsStayOneBit)
{
	Bytes rows = bit_rows();
	for (bool inverted : {false, true}) {
		Bytes file = inverted ? one_bit_file(kBlack, kWhite) : one_bit_file(kWhite, kBlack);
		uint32_t colors = 0;
		Bytes bits = bits_rows(file, B_NO_COLOR_SPACE, &colors);
		EXPECT_EQ(colors, (uint32_t)B_GRAY1);
		RasOutput ras;
		ASSERT_TRUE(parse_ras(translate(file, kRas).out, &ras));
		EXPECT_EQ(ras.depth, 1u);
		EXPECT_EQ(ras.maptype, 0u);
		for (int y = 0; y < kHeight1; y++) {
			uint8_t first = rows[2 * y], second = rows[2 * y + 1];
			if (inverted) {
				first ^= 0xFF;
				second ^= 0xF8;
			}
			EXPECT_EQ(Bytes(bits.begin() + 4 * y, bits.begin() + 4 * y + 2), Bytes({first, second}))
				<< "bitmap row " << y << (inverted ? ", inverted" : "");
			EXPECT_EQ(Bytes(ras.data.begin() + 2 * y, ras.data.begin() + 2 * y + 2),
				Bytes({first, second}))
				<< "raster row " << y << (inverted ? ", inverted" : "");
		}
	}
}

// A 1-bit image in colour is colour-mapped: as a Sun Raster file it keeps
// its map, with an index a byte.
TEST_F(RasterVariants, OneBitColourMapToRasKeepsTheMap)
{
	for (bool rle : {false, true}) {
		SCOPED_TRACE(rle);
		set_settings(0, rle);
		RasOutput ras;
		ASSERT_TRUE(parse_ras(translate(one_bit_file(kRed, kBlue), kRas).out, &ras));
		EXPECT_EQ(ras.depth, 8u);
		EXPECT_EQ(ras.maptype, 1u);
		EXPECT_EQ(ras.map, padded_map(runs_of({kRed, kBlue}), 2));
		const int rowbytes = 14;  // 13 raised to an even count
		Bytes indices = rle ? decode(ras.data, rowbytes * kHeight1) : ras.data;
		ASSERT_EQ(indices.size(), (size_t)rowbytes * kHeight1);
		Bytes rows = bit_rows();
		for (int y = 0; y < kHeight1; y++) {
			for (int x = 0; x < kWidth1; x++)
				ASSERT_EQ(indices[rowbytes * y + x], bit_at(rows, 2, x, y) ? 1 : 0) << x << "," << y;
			EXPECT_EQ(indices[rowbytes * y + 13], 0) << "pad byte";
		}
	}
}

// #pragma mark - Raw maps

// The raw map's bytes are not pixels: the data starts after them, and the
// image reads as grey.
TEST_F(RasterVariants, RawMapIsReadPastAndTheImageIsGrey)
{
	Bytes rows = pattern(8 * 3, 14);
	Bytes file = ras_image(7, 3, 8, rows, 1, 2, Bytes(300, 0xEE));
	uint32_t colors = 0;
	Bytes out = bits_rows(file, B_NO_COLOR_SPACE, &colors);
	EXPECT_EQ(colors, (uint32_t)B_GRAY8);
	for (int y = 0; y < 3; y++)
		EXPECT_EQ(Bytes(out.begin() + 8 * y, out.begin() + 8 * y + 7),
			Bytes(rows.begin() + 8 * y, rows.begin() + 8 * y + 7));
}

}  // namespace
