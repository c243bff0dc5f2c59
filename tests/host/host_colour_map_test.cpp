// Images of 256 colours or fewer become colour-mapped Sun Raster files of
// their own colours, as netpbm's pnmtorast writes them: palette PNG and
// TIFF images with their palette, RGB images mapped exactly when they have
// no more colours than a map holds. Grey stays grey and black and white
// stays 1-bit. Each file goes back to the pixels it came from, in the
// program itself and in netpbm, ImageMagick and GraphicsMagick, and is no
// larger than pnmtorast's for the same image.
#include <gtest/gtest.h>

#include <spng.h>

#include "host_test_images.h"

namespace {

const int kNoMap = -1;

struct MapCase {
	std::string name;
	std::string input;  // file name in the test's folder
	Bytes file;
	uint32_t width, height;
	Bytes rgb;          // the pixels it holds, red, green, blue
	uint32_t depth;     // of the Sun Raster file written
	int map_entries;    // of its map, or kNoMap
};

// The colour of entry i of a map of up to 256 entries, each its own.
void map_colour(int i, uint8_t* rgb)
{
	rgb[0] = (uint8_t)i;
	rgb[1] = (uint8_t)(255 - i);
	rgb[2] = (uint8_t)(i * 7 + 3);
}

// Indices in runs of three, row after row, every index of `entries` used
// in an image of 3 x `entries` pixels or more.
int index_at(uint32_t x, uint32_t y, uint32_t width, int entries)
{
	return (int)(((y * width + x) / 3) % (uint32_t)entries);
}

// Packs one index a byte into rows of `bits` an index, first in the high
// bits, each row starting on a byte.
Bytes pack_indices(const std::vector<int>& indices, uint32_t width, uint32_t height, int bits)
{
	uint32_t row_bytes = (width * bits + 7) / 8;
	Bytes out((size_t)row_bytes * height, 0);
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x++) {
			uint32_t bit = x * bits;
			out[(size_t)y * row_bytes + bit / 8] |= (uint8_t)(indices[(size_t)y * width + x]
				<< (8 - bits - bit % 8));
		}
	return out;
}

int bits_for(int entries)
{
	return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

// A palette image's indices and the colours they stand for.
void palette_pixels(uint32_t width, uint32_t height, int entries, std::vector<int>* indices,
	Bytes* plte, Bytes* rgb)
{
	plte->resize(3 * (size_t)entries);
	for (int i = 0; i < entries; i++)
		map_colour(i, plte->data() + 3 * i);
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x++) {
			int i = index_at(x, y, width, entries);
			indices->push_back(i);
			rgb->insert(rgb->end(), plte->begin() + 3 * i, plte->begin() + 3 * i + 3);
		}
}

MapCase palette_png(const TempDir& dir, int entries, bool black_and_white = false)
{
	MapCase c;
	c.name = "palette PNG of " + std::to_string(entries);
	c.input = "palette" + std::to_string(entries) + ".png";
	c.width = 37;
	c.height = 23;
	std::vector<int> indices;
	Bytes plte;
	palette_pixels(c.width, c.height, entries, &indices, &plte, &c.rgb);
	if (black_and_white) {
		// White, then black.
		c.name = "black-and-white palette PNG";
		c.input = "bw-palette.png";
		plte = {255, 255, 255, 0, 0, 0};
		c.rgb.clear();
		for (int i : indices)
			c.rgb.insert(c.rgb.end(), 3, i == 0 ? 255 : 0);
	}
	int bits = bits_for(entries);
	EXPECT_TRUE(write_png(dir.file(c.input), c.width, c.height, SPNG_COLOR_TYPE_INDEXED, bits,
		pack_indices(indices, c.width, c.height, bits), plte));
	read_file(dir.file(c.input), &c.file);
	c.depth = black_and_white ? 1 : 8;
	c.map_entries = black_and_white ? kNoMap : entries;
	return c;
}

Bytes with_alpha_of(const Bytes& rgb)
{
	Bytes rgba;
	for (size_t i = 0; i + 2 < rgb.size(); i += 3)
		rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
	return rgba;
}

Bytes ppm_of(uint32_t width, uint32_t height, const Bytes& rgb)
{
	std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
	Bytes out(head.begin(), head.end());
	out.insert(out.end(), rgb.begin(), rgb.end());
	return out;
}

// An RGB image of `colours` colours, each one used; past 256 they are no
// map's.
MapCase rgb_ppm(int colours)
{
	MapCase c;
	c.name = "RGB PPM of " + std::to_string(colours) + " colours";
	c.input = "rgb" + std::to_string(colours) + ".ppm";
	c.width = 45;
	c.height = 21;
	for (uint32_t y = 0; y < c.height; y++)
		for (uint32_t x = 0; x < c.width; x++) {
			int i = index_at(x, y, c.width, colours);
			uint8_t rgb[3];
			map_colour(i % 256, rgb);
			rgb[2] ^= (uint8_t)(i / 256 * 0x55);
			c.rgb.insert(c.rgb.end(), rgb, rgb + 3);
		}
	c.file = ppm_of(c.width, c.height, c.rgb);
	c.depth = colours <= 256 ? 8 : 24;
	c.map_entries = colours <= 256 ? colours : kNoMap;
	return c;
}

// An RGBA PNG of few colours whose every pixel is opaque: its alpha holds
// nothing, and the file is mapped as RGB is.
MapCase opaque_rgba_png(const TempDir& dir)
{
	MapCase c = rgb_ppm(100);
	c.name = "opaque RGBA PNG of 100 colours";
	c.input = "opaque.png";
	Bytes rgba = with_alpha_of(c.rgb);
	EXPECT_TRUE(write_png(dir.file(c.input), c.width, c.height,
		SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, rgba));
	read_file(dir.file(c.input), &c.file);
	return c;
}

void put_le16(Bytes& out, uint32_t v)
{
	out.push_back((uint8_t)v);
	out.push_back((uint8_t)(v >> 8));
}

void put_le32(Bytes& out, uint32_t v)
{
	put_le16(out, v & 0xffff);
	put_le16(out, v >> 16);
}

// A palette TIFF of 4-bit indices in one uncompressed strip.
MapCase palette_tiff()
{
	MapCase c;
	c.name = "palette TIFF of 16";
	c.input = "palette.tif";
	c.width = 29;
	c.height = 17;
	std::vector<int> indices;
	Bytes plte;
	palette_pixels(c.width, c.height, 16, &indices, &plte, &c.rgb);
	Bytes strip = pack_indices(indices, c.width, c.height, 4);
	const uint32_t entries = 10, ifd = 8, map_at = ifd + 2 + 12 * entries + 4;
	const uint32_t strip_at = map_at + 3 * 16 * 2;
	Bytes& t = c.file;
	t = {'I', 'I', 42, 0};
	put_le32(t, ifd);
	put_le16(t, entries);
	auto entry = [&t](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
		put_le16(t, tag);
		put_le16(t, type);
		put_le32(t, count);
		put_le32(t, value);
	};
	const uint32_t kShort = 3, kLong = 4;
	entry(256, kLong, 1, c.width);
	entry(257, kLong, 1, c.height);
	entry(258, kShort, 1, 4);
	entry(259, kShort, 1, 1);
	entry(262, kShort, 1, 3);  // palette
	entry(273, kLong, 1, strip_at);
	entry(277, kShort, 1, 1);
	entry(278, kLong, 1, c.height);
	entry(279, kLong, 1, (uint32_t)strip.size());
	entry(320, kShort, 3 * 16, map_at);
	put_le32(t, 0);
	for (int channel = 0; channel < 3; channel++)
		for (int i = 0; i < 16; i++)
			put_le16(t, plte[3 * i + channel] * 257u);
	t.insert(t.end(), strip.begin(), strip.end());
	c.depth = 8;
	c.map_entries = 16;
	return c;
}

MapCase grey_png(const TempDir& dir)
{
	MapCase c;
	c.name = "grey PNG";
	c.input = "grey.png";
	c.width = 33;
	c.height = 19;
	Bytes levels;
	for (uint32_t y = 0; y < c.height; y++)
		for (uint32_t x = 0; x < c.width; x++) {
			uint8_t v = (uint8_t)(x * 8 + y * 3);
			levels.push_back(v);
			c.rgb.insert(c.rgb.end(), {v, v, v});
		}
	EXPECT_TRUE(write_png(dir.file(c.input), c.width, c.height, SPNG_COLOR_TYPE_GRAYSCALE, 8,
		levels));
	read_file(dir.file(c.input), &c.file);
	c.depth = 8;
	c.map_entries = kNoMap;
	return c;
}

MapCase black_and_white_pbm()
{
	MapCase c;
	c.name = "black-and-white PBM";
	c.input = "bw.pbm";
	c.width = 27;
	c.height = 13;
	std::vector<int> black;
	for (uint32_t y = 0; y < c.height; y++)
		for (uint32_t x = 0; x < c.width; x++) {
			bool dark = (x / 4 + y) % 3 == 0;
			black.push_back(dark ? 1 : 0);
			uint8_t v = dark ? 0 : 255;
			c.rgb.insert(c.rgb.end(), {v, v, v});
		}
	std::string head = "P4\n27 13\n";
	c.file.assign(head.begin(), head.end());
	Bytes bits = pack_indices(black, c.width, c.height, 1);
	c.file.insert(c.file.end(), bits.begin(), bits.end());
	c.depth = 1;
	c.map_entries = kNoMap;
	return c;
}

// The pixels of a netpbm image (P5 or P6, maxval 255) as red, green, blue.
bool netpbm_rgb(const std::string& text, Bytes* rgb)
{
	int kind = 0;
	unsigned width = 0, height = 0, maxval = 0;
	int used = 0;
	if (std::sscanf(text.c_str(), "P%d %u %u %u%n", &kind, &width, &height, &maxval, &used) != 4
		|| maxval != 255 || (kind != 5 && kind != 6))
		return false;
	size_t samples = (size_t)width * height * (kind == 6 ? 3 : 1);
	if (text.size() < (size_t)used + 1 + samples)
		return false;
	const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data()) + used + 1;
	rgb->clear();
	for (size_t i = 0; i < samples; i++)
		rgb->insert(rgb->end(), kind == 6 ? 1 : 3, p[i]);
	return true;
}

// What the add-on's byte encoding spends on a plain Sun Raster file's
// pixel block beyond what pnmtorast spends: it writes a pair of equal
// bytes as a run (80 01 v, three bytes, where pnmtorast writes the pair
// itself) and every 0x80 as 80 00 (where pnmtorast writes a run of them
// as one run). The rows run into each other, as both encoders see them.
size_t pair_and_escape_cost(const Bytes& plain)
{
	size_t start = 32 + get_be32(&plain[28]), extra = 0;
	for (size_t at = start; at < plain.size();) {
		size_t length = 1;
		while (at + length < plain.size() && plain[at + length] == plain[at])
			length++;
		if (plain[at] == 0x80)
			extra += length >= 2 ? 2 * length - 3 : 0;
		else
			extra += length % 255 == 2 ? 1 : 0;
		at += length;
	}
	return extra;
}

class ColourMapTest : public ::testing::Test {
protected:
	Bytes file(const std::string& name)
	{
		Bytes bytes;
		read_file(dir.file(name), &bytes);
		return bytes;
	}
	// The pixels a peer's command (the file's name for %F) prints.
	bool peer_rgb(const std::string& command, Bytes* rgb, bool netpbm)
	{
		std::string out;
		if (run_command("cd '" + dir.path() + "' && " + command + " 2>/dev/null", &out) != 0)
			return false;
		if (netpbm)
			return netpbm_rgb(out, rgb);
		rgb->assign(out.begin(), out.end());
		return true;
	}

	TempDir dir;
};

TEST_F(ColourMapTest, FewColoursBecomeAColourMappedSunRasterFileOfTheirOwn)
{
	std::vector<MapCase> cases;
	for (int entries : {2, 16, 200, 256})
		cases.push_back(palette_png(dir, entries));
	for (int colours : {255, 256, 257})
		cases.push_back(rgb_ppm(colours));
	// Black and white in colour forms is 1-bit, as pnmtorast writes it.
	cases.push_back(palette_png(dir, 2, true));
	MapCase bw_ppm = black_and_white_pbm();
	bw_ppm.name = "black-and-white PPM";
	bw_ppm.input = "bw.ppm";
	bw_ppm.file = ppm_of(bw_ppm.width, bw_ppm.height, bw_ppm.rgb);
	cases.push_back(bw_ppm);
	cases.push_back(opaque_rgba_png(dir));
	cases.push_back(palette_tiff());
	cases.push_back(grey_png(dir));
	cases.push_back(black_and_white_pbm());

	for (const MapCase& c : cases) {
		ASSERT_TRUE(write_file(dir.file(c.input), c.file)) << c.name;
		ASSERT_TRUE(write_file(dir.file("expected.ppm"), ppm_of(c.width, c.height, c.rgb)));
		Bytes plain;  // the plain file, for the byte-encoded one's bound
		for (bool rle : {false, true}) {
			SCOPED_TRACE(c.name + (rle ? ", byte-encoded" : ", plain"));
			ToolRun run = run_tool(dir, std::string(rle ? "--rle " : "") + c.input + " out.ras");
			ASSERT_EQ(run.status, 0) << run.err;
			EXPECT_EQ(run.err, "");
			Bytes ras = file("out.ras");
			ASSERT_GE(ras.size(), 32u);
			EXPECT_EQ(get_be32(&ras[12]), c.depth);
			EXPECT_EQ(get_be32(&ras[20]), rle ? 2u : 1u);
			bool mapped = c.map_entries != kNoMap;
			EXPECT_EQ(get_be32(&ras[24]), mapped ? 1u : 0u);
			EXPECT_EQ(get_be32(&ras[28]), mapped ? 3u * (uint32_t)c.map_entries : 0u);

			ASSERT_EQ(run_tool(dir, "out.ras back.png").status, 0);
			PngImage back;
			ASSERT_TRUE(read_png(dir.file("back.png"), &back));
			ASSERT_EQ(back.width, c.width);
			ASSERT_EQ(back.height, c.height);
			EXPECT_EQ(back.rgba, with_alpha_of(c.rgb));
			if (!mapped)
				continue;

			const struct {
				const char* program;
				std::string command;
				bool netpbm;
			} peers[] = {
				{"rasttopnm", "rasttopnm out.ras", true},
				{"gm", "gm convert sun:out.ras -depth 8 rgb:-", false},
				// ImageMagick 6 loses the last bytes of every byte-encoded
				// file, netpbm's own included.
				{rle ? nullptr : "convert-im6.q16", "convert-im6.q16 sun:out.ras -depth 8 rgb:-",
					false},
			};
			for (const auto& peer : peers) {
				if (peer.program == nullptr || !have_program(peer.program))
					continue;
				Bytes rgb;
				ASSERT_TRUE(peer_rgb(peer.command, &rgb, peer.netpbm)) << peer.command;
				EXPECT_EQ(rgb, c.rgb) << peer.command;
			}
			if (have_program("pnmtorast")) {
				std::string theirs;
				ASSERT_EQ(run_command("cd '" + dir.path() + "' && pnmtorast "
					+ (rle ? "-rle" : "-standard") + " expected.ppm 2>/dev/null", &theirs), 0);
				if (!rle)
					plain = ras;
				size_t allowed = theirs.size() + (rle ? pair_and_escape_cost(plain) : 0);
				EXPECT_LE(ras.size(), allowed) << "pnmtorast: " << theirs.size();
			}
		}
	}
}

// An image large enough to be counted on helper threads: 256 colours, each
// in a band of its own rows so that every part of the counting sees others,
// is mapped, exactly; one pixel of a 257th colour in the last row keeps it
// at 24 bits.
TEST_F(ColourMapTest, ALargeImageIsCountedWholeOnHelperThreads)
{
	const uint32_t width = 1500, height = 1100;
	Bytes rgb;
	for (uint32_t y = 0; y < height; y++) {
		uint8_t colour[3];
		map_colour((int)(y * 256 / height), colour);
		for (uint32_t x = 0; x < width; x++)
			rgb.insert(rgb.end(), colour, colour + 3);
	}
	Bytes odd = rgb;
	odd[odd.size() - 1] ^= 0x40;
	ASSERT_TRUE(write_file(dir.file("bands.ppm"), ppm_of(width, height, rgb)));
	ASSERT_TRUE(write_file(dir.file("odd.ppm"), ppm_of(width, height, odd)));
	const struct {
		const char* input;
		const Bytes* pixels;
		uint32_t depth, map_length;
	} cases[] = {{"bands.ppm", &rgb, 8, 768}, {"odd.ppm", &odd, 24, 0}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.input);
		ASSERT_EQ(run_tool(dir, std::string("--rle ") + c.input + " out.ras").status, 0);
		Bytes ras = file("out.ras");
		ASSERT_GE(ras.size(), 32u);
		EXPECT_EQ(get_be32(&ras[12]), c.depth);
		EXPECT_EQ(get_be32(&ras[28]), c.map_length);
		ASSERT_EQ(run_tool(dir, "out.ras back.png").status, 0);
		PngImage back;
		ASSERT_TRUE(read_png(dir.file("back.png"), &back));
		EXPECT_TRUE(back.rgba == with_alpha_of(*c.pixels));
	}
}

// For every output but Sun Raster the palette's indices are its colours
// again: the add-on's bitmap stream and the host's encoders know no map.
// --space cmap8 keeps meaning the system palette.
TEST_F(ColourMapTest, PaletteImagesReachEveryOtherOutputInTheirColours)
{
	MapCase png = palette_png(dir, 16);
	MapCase tiff = palette_tiff();
	ASSERT_TRUE(write_file(dir.file(tiff.input), tiff.file));
	MapCase grey = palette_png(dir, 16);
	grey.name = "grey palette PNG";
	grey.input = "grey-palette.png";
	{
		std::vector<int> indices;
		Bytes plte, rgb;
		palette_pixels(grey.width, grey.height, 16, &indices, &plte, &rgb);
		grey.rgb.clear();
		for (int i = 0; i < 16; i++)
			plte[3 * i] = plte[3 * i + 1] = plte[3 * i + 2] = (uint8_t)(i * 17);
		for (int i : indices)
			grey.rgb.insert(grey.rgb.end(), 3, (uint8_t)(i * 17));
		ASSERT_TRUE(write_png(dir.file(grey.input), grey.width, grey.height,
			SPNG_COLOR_TYPE_INDEXED, 4, pack_indices(indices, grey.width, grey.height, 4), plte));
	}
	for (const MapCase* c : {&png, &tiff, &grey}) {
		for (const char* output : {"out.png", "out.ppm", "out.tif", "out.bits", "out.jpg"}) {
			SCOPED_TRACE(c->name + " to " + output);
			ASSERT_EQ(run_tool(dir, c->input + " " + output).status, 0);
			ASSERT_EQ(run_tool(dir, std::string(output) + " back.png").status, 0);
			PngImage back;
			ASSERT_TRUE(read_png(dir.file("back.png"), &back));
			ASSERT_EQ(back.rgba.size(), c->rgb.size() / 3 * 4);
			if (std::string(output) != "out.jpg") {
				EXPECT_EQ(back.rgba, with_alpha_of(c->rgb));
			}
		}
		// The indices go to the PNG and TIFF encoders as they are, with the
		// map: the same PNG as from the colours, a TIFF of its palette (or
		// of grey levels).
		ASSERT_EQ(run_tool(dir, c->input + " indexed.png").status, 0);
		ASSERT_EQ(run_tool(dir, "--space rgb32 " + c->input + " colours.png").status, 0);
		EXPECT_EQ(file("indexed.png"), file("colours.png")) << c->name;
		ASSERT_EQ(run_tool(dir, c->input + " out.tif").status, 0);
		ToolRun identify = run_tool(dir, "--identify out.tif");
		EXPECT_NE(identify.out.find(c == &grey ? ", 8 bits, grey," : ", 8 bits, palette,"),
			std::string::npos) << identify.out;
	}
	ASSERT_EQ(run_tool(dir, "--space cmap8 " + png.input + " system.ras").status, 0);
	Bytes ras = file("system.ras");
	ASSERT_GE(ras.size(), 32u);
	EXPECT_EQ(get_be32(&ras[12]), 8u);
	EXPECT_EQ(get_be32(&ras[28]), 768u);
}

}  // namespace
