// Real Sun Raster files, written by netpbm's pnmtorast, through Identify and
// read_ras_header.
//
// What pnmtorast writes (netpbm 11.01 on Debian 12): a PBM as depth 1 without
// a map; a PGM as depth 8 with a 768-byte map of greys; a PPM with at most
// 256 colours as depth 8 with a map of them; any other PPM as depth 24,
// blue, green, red, type 1. It byte-encodes (type 2) unless told
// -standard, except at depth 24, which it never encodes. It also leaves
// the last byte of a 1-bit row zero when the width is not a multiple of 8,
// dropping those pixels; only the whole bytes are compared here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <DataIO.h>
#include <GraphicsDefs.h>

#include "header_bytes.h"
#include "loaded_addon.h"
#include "ras.h"
#include "test_support.h"

namespace {

struct Image {
	const char* magic;  // P4, P5 or P6
	int width, height;
	Bytes samples;      // P4 packed rows; P5 one byte a pixel; P6 red, green, blue
};

Bytes netpbm_file(const Image& image)
{
	std::string head = std::string(image.magic) + "\n" + std::to_string(image.width) + " "
		+ std::to_string(image.height) + "\n";
	if (std::strcmp(image.magic, "P4") != 0)
		head += "255\n";
	Bytes out(head.begin(), head.end());
	return concat(out, image.samples);
}

Image bitmap_image()
{
	// 17 x 5: three bytes a row, the last holding one pixel.
	Image image{"P4", 17, 5, {}};
	for (int y = 0; y < 5; y++)
		for (uint8_t b : {(uint8_t)(0xA5 ^ y), (uint8_t)(0x3C + y), (uint8_t)(y & 1 ? 0x80 : 0)})
			image.samples.push_back(b);
	return image;
}

Image grey_image()
{
	Image image{"P5", 7, 3, {}};
	for (int i = 0; i < 21; i++)
		image.samples.push_back((uint8_t)(i * 12 + 3));
	return image;
}

Image few_colours_image()
{
	const uint8_t colours[3][3] = {{255, 0, 0}, {0, 128, 255}, {20, 200, 60}};
	Image image{"P6", 5, 3, {}};
	for (int i = 0; i < 15; i++)
		for (int c = 0; c < 3; c++)
			image.samples.push_back(colours[(i * 7) % 3][c]);
	return image;
}

Image many_colours_image()
{
	Image image{"P6", 30, 20, {}};
	for (int y = 0; y < 20; y++)
		for (int x = 0; x < 30; x++)
			for (uint8_t v : {(uint8_t)(x * 8), (uint8_t)(y * 12), (uint8_t)(x * 7 + y * 3)})
				image.samples.push_back(v);
	return image;
}

struct Expected {
	int rowbytes;
	color_space space;
	bool has_map;
	size_t data_offset;
};

class Pnmtorast : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!have_program("pnmtorast"))
			GTEST_SKIP() << "netpbm's pnmtorast is not installed";
		ASSERT_TRUE(fAddon.loaded()) << fAddon.error();
	}

	// The image as pnmtorast writes it with `option`.
	Bytes convert(const Image& image, const char* option)
	{
		std::string in = fDir.file("in.pnm"), out = fDir.file("out.ras");
		EXPECT_TRUE(write_file(in, netpbm_file(image)));
		EXPECT_EQ(run_command(std::string("pnmtorast ") + option + " '" + in + "' > '" + out
					  + "' 2>/dev/null"),
			0);
		Bytes ras;
		EXPECT_TRUE(read_file(out, &ras));
		return ras;
	}

	void expect_identified(const Bytes& file)
	{
		BMallocIO* in = memory_stream(file);
		translator_info info;
		std::memset(&info, 0, sizeof info);
		EXPECT_EQ(fAddon.identify()(in, nullptr, nullptr, &info, 0), B_OK);
		EXPECT_EQ(info.type, 0x72617320u);
		EXPECT_STREQ(info.MIME, "image/x-cmu-raster");
		delete in;
	}

	// Reads the header and checks it against what pnmtorast wrote. Leaves
	// the stream in fStream at the pixel data.
	void expect_header(const Bytes& file, const Image& image, const Expected& want,
		bool encoded)
	{
		ASSERT_GE(file.size(), 32u);
		expect_identified(file);
		fStream.reset(memory_stream(file));
		int width, rowbytes, height;
		color_space space;
		bool has_map = false, is_ras = false, is_rle = false;
		ASSERT_EQ(read_ras_header(fStream.get(), &width, &rowbytes, &height, &space, &fMap,
					  &has_map, &is_ras, &is_rle),
			B_OK);
		EXPECT_TRUE(is_ras);
		EXPECT_EQ(width, image.width);
		EXPECT_EQ(height, image.height);
		EXPECT_EQ(rowbytes, want.rowbytes);
		EXPECT_EQ(space, want.space);
		EXPECT_EQ(has_map, want.has_map);
		EXPECT_EQ(is_rle, encoded);
		EXPECT_EQ(fStream->Position(), (off_t)want.data_offset);
		if (!encoded) {
			EXPECT_EQ(file.size(), want.data_offset + (size_t)rowbytes * height)
				<< "the rows fill the rest of the file";
		}
	}

	// A plain file's pixel rows.
	Bytes rows(const Bytes& file, size_t offset) { return Bytes(file.begin() + offset, file.end()); }

	// Every index of the rows, looked up in the map we read, gives the
	// source pixel.
	void expect_mapped_pixels(const Bytes& file, const Image& image, const Expected& want,
		bool grey)
	{
		Bytes data = rows(file, want.data_offset);
		for (int y = 0; y < image.height; y++) {
			for (int x = 0; x < image.width; x++) {
				const rgb_color& c = fMap.color_list[data[(size_t)y * want.rowbytes + x]];
				size_t i = (size_t)y * image.width + x;
				uint8_t r = grey ? image.samples[i] : image.samples[3 * i];
				uint8_t g = grey ? image.samples[i] : image.samples[3 * i + 1];
				uint8_t b = grey ? image.samples[i] : image.samples[3 * i + 2];
				ASSERT_EQ(c.red, r) << x << "," << y;
				ASSERT_EQ(c.green, g) << x << "," << y;
				ASSERT_EQ(c.blue, b) << x << "," << y;
			}
		}
	}

	TempDir fDir;
	LoadedAddon fAddon;
	std::unique_ptr<BMallocIO> fStream;
	color_map fMap;
};

TEST_F(Pnmtorast, BitmapIsGray1)
{
	Image image = bitmap_image();
	Expected want{4, B_GRAY1, false, 32};
	Bytes plain = convert(image, "-standard");
	expect_header(plain, image, want, false);
	// The rows are the PBM rows padded to 16 bits.
	Bytes data = rows(plain, 32);
	for (int y = 0; y < 5; y++)
		for (int b = 0; b < 17 / 8; b++)
			EXPECT_EQ(data[y * 4 + b], image.samples[y * 3 + b]) << y << "," << b;
	expect_header(convert(image, "-rle"), image, want, true);
}

TEST_F(Pnmtorast, GreyImageIsMappedWithItsGreys)
{
	Image image = grey_image();
	Expected want{8, B_CMAP8, true, 800};
	Bytes plain = convert(image, "-standard");
	expect_header(plain, image, want, false);
	expect_mapped_pixels(plain, image, want, true);
	expect_header(convert(image, "-rle"), image, want, true);
}

TEST_F(Pnmtorast, FewColoursAreMapped)
{
	Image image = few_colours_image();
	Expected want{6, B_CMAP8, true, 800};
	Bytes plain = convert(image, "-standard");
	expect_header(plain, image, want, false);
	expect_mapped_pixels(plain, image, want, false);
	expect_header(convert(image, "-rle"), image, want, true);
}

TEST_F(Pnmtorast, ManyColoursAreRgb24)
{
	Image image = many_colours_image();
	Expected want{90, B_RGB24, false, 32};
	Bytes plain = convert(image, "-standard");
	expect_header(plain, image, want, false);
	// Blue, green, red, as B_RGB24 lays them out.
	Bytes data = rows(plain, 32);
	for (size_t i = 0; i < 600; i++) {
		ASSERT_EQ(data[3 * i], image.samples[3 * i + 2]) << i;
		ASSERT_EQ(data[3 * i + 1], image.samples[3 * i + 1]) << i;
		ASSERT_EQ(data[3 * i + 2], image.samples[3 * i]) << i;
	}
	// pnmtorast does not encode 24-bit images even when asked.
	Bytes asked = convert(image, "-rle");
	expect_header(asked, image, want, false);
	EXPECT_EQ(asked, plain);
}

}  // namespace
