// Deflate strips, whose zlib streams must check out whole: libtiff's own
// decoder stops once a strip's rows are full and so never reads the
// Adler-32 of a strip that holds more rows than the image has left, and a
// damaged one decoded to wrong rows with no error. Files are written with
// libtiff's raw-strip call over streams made here, so that each case holds
// exactly the damage it is about.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>
#include <zlib.h>

#include "codec_test_support.h"
#include "test_support.h"

namespace {

enum Damage {
	kWhole,
	kFlippedRowByte,  // a byte of the rows the image uses, in a stored block
	kBadAdler,        // the stream's last byte
	kCutShort,        // half the stream
};

struct DeflateCase {
	const char* name;
	uint16_t samples;
	uint16_t planar;
	uint16_t predictor;
	uint32_t height;
	uint32_t rows_per_strip;
	bool stored_whole;  // the last strip holds rows_per_strip rows, past the image's end
	Damage damage;
	status_t expected;
};

constexpr uint32_t kWidth = 37;

// Sample s of pixel x in row y: noise, so that zlib at level 0 keeps it in
// stored blocks, where a flipped byte is still a valid stream.
uint8_t sample(uint32_t x, uint32_t y, uint16_t s)
{
	uint32_t v = (x * 2654435761u) ^ (y * 40503u) ^ (s * 977u);
	return (uint8_t)(v >> 13);
}

// The strip's bytes as stored: rows of one plane (or all samples, chunky),
// differenced when the predictor is on.
Bytes strip_rows(const DeflateCase& c, uint32_t first, uint32_t count, uint16_t plane)
{
	uint16_t across = c.planar == PLANARCONFIG_CONTIG ? c.samples : 1;
	Bytes out;
	for (uint32_t y = first; y < first + count; y++) {
		Bytes row;
		for (uint32_t x = 0; x < kWidth; x++)
			for (uint16_t s = 0; s < across; s++)
				row.push_back(sample(x, y, c.planar == PLANARCONFIG_CONTIG ? s : plane));
		if (c.predictor == PREDICTOR_HORIZONTAL)
			for (size_t i = row.size() - 1; i >= across; i--)
				row[i] = (uint8_t)(row[i] - row[i - across]);
		out.insert(out.end(), row.begin(), row.end());
	}
	return out;
}

Bytes deflate_tiff(const DeflateCase& c)
{
	TempDir dir;
	std::string path = dir.file("a.tif");
	TIFF* tif = TIFFOpen(path.c_str(), "w");
	if (tif == nullptr)
		return Bytes();
	TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
	TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.height);
	TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
	TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
		c.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
	TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
	TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.planar);
	TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.rows_per_strip);
	if (c.predictor != PREDICTOR_NONE)
		TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
	uint16_t planes = c.planar == PLANARCONFIG_CONTIG ? 1 : c.samples;
	uint32_t per_plane = (c.height + c.rows_per_strip - 1) / c.rows_per_strip;
	for (uint16_t plane = 0; plane < planes; plane++) {
		for (uint32_t k = 0; k < per_plane; k++) {
			uint32_t first = k * c.rows_per_strip;
			uint32_t count = c.stored_whole ? c.rows_per_strip
				: std::min(c.rows_per_strip, c.height - first);
			Bytes rows = strip_rows(c, first, count, plane);
			Bytes z(compressBound(rows.size()));
			uLongf size = z.size();
			compress2(z.data(), &size, rows.data(), rows.size(), 0);
			z.resize(size);
			// The damage goes into the image's last strip, in the rows it uses.
			if (plane == planes - 1 && k == per_plane - 1) {
				if (c.damage == kFlippedRowByte)
					z[7 + kWidth / 2] ^= 0x5a;  // past the zlib and stored-block headers
				else if (c.damage == kBadAdler)
					z.back() ^= 0x01;
				else if (c.damage == kCutShort)
					z.resize(z.size() / 2);
			}
			TIFFWriteRawStrip(tif, plane * per_plane + k, z.data(), (tmsize_t)z.size());
		}
	}
	TIFFClose(tif);
	Bytes file;
	if (!read_file(path, &file))
		return Bytes();
	return file;
}

// What the image should decode to, as RGBA.
Bytes expected_rgba(const DeflateCase& c)
{
	Bytes out;
	for (uint32_t y = 0; y < c.height; y++)
		for (uint32_t x = 0; x < kWidth; x++) {
			uint8_t r = sample(x, y, 0);
			bool colour = c.samples >= 3;
			out.push_back(r);
			out.push_back(colour ? sample(x, y, 1) : r);
			out.push_back(colour ? sample(x, y, 2) : r);
			out.push_back(c.samples == 2 || c.samples == 4 ? sample(x, y, c.samples - 1) : 255);
		}
	return out;
}

const DeflateCase kCases[] = {
	{"grey", 1, PLANARCONFIG_CONTIG, PREDICTOR_NONE, 20, 6, false, kWhole, B_OK},
	{"rgb_predictor", 3, PLANARCONFIG_CONTIG, PREDICTOR_HORIZONTAL, 20, 6, false, kWhole, B_OK},
	{"rgb_planes_predictor", 3, PLANARCONFIG_SEPARATE, PREDICTOR_HORIZONTAL, 20, 6, false,
		kWhole, B_OK},
	{"grey_last_strip_stored_whole", 1, PLANARCONFIG_CONTIG, PREDICTOR_HORIZONTAL, 20, 6, true,
		kWhole, B_OK},
	{"one_strip_stored_whole", 3, PLANARCONFIG_CONTIG, PREDICTOR_NONE, 5, 16, true, kWhole, B_OK},
	// libtiff reads these to the end of their streams and refuses them too.
	{"bad_adler", 1, PLANARCONFIG_CONTIG, PREDICTOR_NONE, 20, 6, false, kBadAdler,
		B_ILLEGAL_DATA},
	{"cut_short", 3, PLANARCONFIG_CONTIG, PREDICTOR_HORIZONTAL, 20, 6, false, kCutShort,
		B_ILLEGAL_DATA},
	// These it took as whole, with a wrong byte in the image.
	{"flipped_byte_last_strip_stored_whole", 1, PLANARCONFIG_CONTIG, PREDICTOR_NONE, 20, 6,
		true, kFlippedRowByte, B_ILLEGAL_DATA},
	{"bad_adler_one_strip_stored_whole", 3, PLANARCONFIG_CONTIG, PREDICTOR_HORIZONTAL, 5, 16,
		true, kBadAdler, B_ILLEGAL_DATA},
	{"flipped_byte_planes_stored_whole", 3, PLANARCONFIG_SEPARATE, PREDICTOR_NONE, 20, 6, true,
		kFlippedRowByte, B_ILLEGAL_DATA},
};

class TiffDeflate : public ::testing::TestWithParam<DeflateCase> {};

TEST_P(TiffDeflate, ChecksEveryStream)
{
	const DeflateCase& c = GetParam();
	Bytes file = deflate_tiff(c);
	ASSERT_FALSE(file.empty());
	Decoded got = decode_with(codec_named("tiff"), file);
	ASSERT_EQ(got.status, c.expected) << got.reason;
	if (c.expected == B_OK) {
		EXPECT_EQ(got.rgba, expected_rgba(c));
	} else {
		EXPECT_EQ(got.reason.rfind("damaged TIFF image: ", 0), 0u) << got.reason;
		// Read as far as it goes, with the rest filled, when asked.
		DecodeOptions partial;
		partial.partial = true;
		BMemoryIO in(file.data(), file.size());
		Decoded kept = decode_from(codec_named("tiff"), &in, partial);
		ASSERT_EQ(kept.status, B_OK) << kept.reason;
		EXPECT_NE(kept.bitmap.warning.find("missing part is filled"), std::string::npos)
			<< kept.bitmap.warning;
		// The strips before the damaged one are kept as they are.
		Bytes want = expected_rgba(c);
		ASSERT_EQ(kept.rgba.size(), want.size());
		size_t whole_rows = c.planar == PLANARCONFIG_CONTIG
			? (c.height - 1) / c.rows_per_strip * c.rows_per_strip : 0;
		EXPECT_TRUE(std::equal(want.begin(), want.begin() + 4 * kWidth * whole_rows,
			kept.rgba.begin()));
	}
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffDeflate, ::testing::ValuesIn(kCases),
	[](const ::testing::TestParamInfo<DeflateCase>& info) { return std::string(info.param.name); });

}  // namespace
