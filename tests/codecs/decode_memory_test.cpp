// What every decoder that holds a whole image checks before it decodes a
// row: its bitmap and buffers, and what the conversion will hold beside
// them (DecodeOptions::output_bits), against the memory ceiling. The files
// declare 2000 x 2000 grey pixels and hold garbage after their headers, so
// a decoder that went on to decode would fail on the garbage instead.
#include <gtest/gtest.h>

#include <string>

#include "codec_test_support.h"
#include "image_block.h"

namespace {

void put_le16(Bytes& b, uint32_t v)
{
	b.push_back((uint8_t)v);
	b.push_back((uint8_t)(v >> 8));
}

void put_le32(Bytes& b, uint32_t v)
{
	put_le16(b, v & 0xffff);
	put_le16(b, v >> 16);
}

const Bytes kGarbage(512, 0x5a);

Bytes pgm_head()
{
	std::string head = "P5 2000 2000 255\n";
	Bytes pgm(head.begin(), head.end());
	pgm.insert(pgm.end(), kGarbage.begin(), kGarbage.end());
	return pgm;
}

// One strip of 4000000 bytes of 8-bit grey, of which the file holds 512.
Bytes tiff_head()
{
	const uint32_t tags[][3] = {{256, 4, 2000}, {257, 4, 2000}, {258, 3, 8}, {259, 3, 1},
		{262, 3, 1}, {273, 4, 8 + 2 + 9 * 12 + 4}, {277, 3, 1}, {278, 4, 2000},
		{279, 4, 4000000}};
	Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
	put_le16(tiff, 9);
	for (const auto& t : tags) {
		put_le16(tiff, t[0]);
		put_le16(tiff, t[1]);
		put_le32(tiff, 1);
		put_le32(tiff, t[2]);
	}
	put_le32(tiff, 0);
	tiff.insert(tiff.end(), kGarbage.begin(), kGarbage.end());
	return tiff;
}

// An interlaced PNG, which is decoded whole; its data garbage.
Bytes png_head()
{
	Bytes ihdr;
	for (uint32_t v : {2000u, 2000u})
		for (int shift = 24; shift >= 0; shift -= 8)
			ihdr.push_back((uint8_t)(v >> shift));
	ihdr.insert(ihdr.end(), {8, 0, 0, 0, 1});
	Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
	for (const Bytes& chunk : {png_chunk("IHDR", ihdr), png_chunk("IDAT", kGarbage),
			png_chunk("IEND", Bytes())})
		png.insert(png.end(), chunk.begin(), chunk.end());
	return png;
}

// A real grey baseline JPEG whose frame header says 2000 x 2000.
Bytes jpeg_head()
{
	Bytes jpeg = make_with("pgmnoise -randomseed=1 64 48 | cjpeg");
	for (size_t i = 2; i + 9 < jpeg.size(); i++)
		if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
			for (size_t at : {i + 5, i + 7}) {
				jpeg[at] = 2000 >> 8;
				jpeg[at + 1] = 2000 & 0xff;
			}
			return jpeg;
		}
	ADD_FAILURE() << "no frame header";
	return jpeg;
}

class DecodeMemory : public ::testing::Test {
protected:
	void SetUp() override { set_memory_ceiling_for_testing(6 << 20); }
	void TearDown() override { set_memory_ceiling_for_testing(0); }
};

TEST_F(DecodeMemory, WhatTheConversionHoldsIsCountedBeforeARowIsDecoded)
{
	if (!have_programs({"cjpeg", "pgmnoise"}))
		GTEST_SKIP() << "libjpeg-turbo's programs or netpbm are missing";
	struct Case {
		const char* codec;
		Bytes file;
	} cases[] = {
		{"pnm", pgm_head()},
		{"tiff", tiff_head()},
		{"png", png_head()},
		{"jpeg", jpeg_head()},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.codec);
		// Alone, the 4 MB bitmap fits the 6 MB ceiling: the decoder goes
		// on, and fails on the garbage.
		Decoded alone = decode_with(codec_named(c.codec), c.file);
		EXPECT_NE(alone.status, B_NO_MEMORY) << alone.reason;
		EXPECT_NE(alone.status, B_OK);
		EXPECT_EQ(alone.reason.find(kTooLargeForMemory), std::string::npos) << alone.reason;

		// With an output of a byte a pixel beside it, 7.6 MB: refused
		// from the header, both figures named.
		DecodeOptions converted;
		converted.output_bits = kOutputAsDecoded;
		BMemoryIO in(c.file.data(), c.file.size());
		Decoded got = decode_from(codec_named(c.codec), &in, converted);
		EXPECT_EQ(got.status, B_NO_MEMORY);
		EXPECT_EQ(got.reason, "image too large for memory: needs 7.6 MB of 6.0 MB");
		EXPECT_TRUE(got.bitmap.block.empty());

		// Four bytes a pixel asked for: 19.1 MB.
		converted.output_bits = 32;
		BMemoryIO again(c.file.data(), c.file.size());
		got = decode_from(codec_named(c.codec), &again, converted);
		EXPECT_EQ(got.status, B_NO_MEMORY);
		EXPECT_EQ(got.reason, "image too large for memory: needs 19.1 MB of 6.0 MB");
	}
}

}  // namespace
