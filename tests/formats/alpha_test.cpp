// A Kit application saving a bitmap with transparency as Sun Raster, with no
// colour space asked for: some pixel not opaque makes the file 32-bit, the
// very bytes of a request for B_RGBA32 (what quillon-translate asks for);
// an opaque source stays 24-bit, as a request for B_RGB24 writes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <DataIO.h>
#include <GraphicsDefs.h>
#include <Message.h>
#include <TranslatorFormats.h>

#include "header_bytes.h"
#include "kit_caller.h"
#include "rle.h"

namespace {

const int kWidth = 7, kHeight = 5;

// Opaque colours; the pixel at `clear` (when >= 0) gets alpha `alpha`.
Bytes rgba_rows(int width, int height, long clear, uint8_t alpha, uint32_t seed)
{
	Bytes rows = random_bytes((size_t)width * height * 4, seed);
	for (size_t i = 3; i < rows.size(); i += 4)
		rows[i] = 255;
	if (clear >= 0)
		rows[(size_t)clear * 4 + 3] = alpha;
	return rows;
}

Bytes bits_file(int width, int height, color_space space, int bytes_per_pixel, const Bytes& rows)
{
	BitsFields f;
	f.right = (float)width - 1;
	f.bottom = (float)height - 1;
	f.rowBytes = (uint32_t)(width * bytes_per_pixel);
	f.colors = (uint32_t)space;
	f.dataSize = (uint32_t)rows.size();
	return concat(bits_header(f), rows);
}

Bytes ras32_file(int width, int height, uint32_t type, const Bytes& rows)
{
	RasFields f;
	f.width = (uint32_t)width;
	f.height = (uint32_t)height;
	f.depth = 32;
	f.type = type;
	f.length = (uint32_t)rows.size();
	return concat(ras_header(f), rows);
}

// B_RGBA32 rows (blue, green, red, alpha) as 32-bit Sun Raster rows:
// alpha, blue, green, red.
Bytes abgr_of(const Bytes& rgba)
{
	Bytes out(rgba.size());
	for (size_t i = 0; i < rgba.size(); i += 4) {
		out[i] = rgba[i + 3];
		out[i + 1] = rgba[i];
		out[i + 2] = rgba[i + 1];
		out[i + 3] = rgba[i + 2];
	}
	return out;
}

Bytes encoded(const Bytes& rows)
{
	Bytes out(2 * rows.size() + 2);
	out.resize(rle_encode_block(rows.data(), rows.size(), out.data()));
	return out;
}

uint32_t depth_of(const Bytes& ras)
{
	return ras.size() >= 32 ? get_be32(ras.data() + 12) : 0;
}

class Alpha : public KitCaller {
public:
	KitResult requesting(const Bytes& input, int32 space, bool rle = false)
	{
		BMessage extension;
		if (space != 0)
			extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, space);
		extension.AddBool("ras /rle_compression", rle);
		return translate(input, kKitRas, &extension);
	}

	// The source in another space, made by the add-on from B_RGBA32 rows.
	Bytes in_space(const Bytes& rgba_bits, color_space space)
	{
		if (space == B_RGBA32)
			return rgba_bits;
		BMessage extension;
		extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, space);
		KitResult r = translate(rgba_bits, kKitBits, &extension);
		EXPECT_EQ(r.status, B_OK);
		return r.out;
	}
};

struct Source {
	std::string name;
	Bytes transparent;  // one pixel with alpha 0
	Bytes opaque;       // every alpha 255
};

std::vector<Source> sources(Alpha* test)
{
	const long clear = kWidth * kHeight - 3;
	const Bytes see_through = rgba_rows(kWidth, kHeight, clear, 0, 1);
	const Bytes solid = rgba_rows(kWidth, kHeight, -1, 0, 1);
	const Bytes bits_clear = bits_file(kWidth, kHeight, B_RGBA32, 4, see_through);
	const Bytes bits_solid = bits_file(kWidth, kHeight, B_RGBA32, 4, solid);
	std::vector<Source> out;
	for (color_space space : {B_RGBA32, B_RGBA32_BIG, B_RGBA15, B_RGBA15_BIG, B_CMYA32})
		out.push_back({"bits 0x" + std::to_string(space), test->in_space(bits_clear, space),
			test->in_space(bits_solid, space)});
	// A 32-bit Sun Raster image whose alpha is all 255 but one half-clear
	// pixel; an opaque one of the older, padded form; both encoded too.
	Bytes half = abgr_of(rgba_rows(kWidth, kHeight, clear, 128, 2));
	Bytes padded = abgr_of(solid);
	for (size_t i = 0; i < padded.size(); i += 4)
		padded[i] = 0;
	out.push_back({"ras 32 plain", ras32_file(kWidth, kHeight, 1, half),
		ras32_file(kWidth, kHeight, 1, padded)});
	out.push_back({"ras 32 encoded", ras32_file(kWidth, kHeight, 2, encoded(half)),
		ras32_file(kWidth, kHeight, 2, encoded(padded))});
	out.push_back({"ras 32 opaque alpha", ras32_file(kWidth, kHeight, 1, half),
		ras32_file(kWidth, kHeight, 1, abgr_of(solid))});
	return out;
}

TEST_F(Alpha, TransparentSourceWrites32BitsAsARequestForRgba32Does)
{
	for (const Source& s : sources(this)) {
		SCOPED_TRACE(s.name);
		for (bool rle : {false, true}) {
			KitResult alone = requesting(s.transparent, 0, rle);
			KitResult asked = requesting(s.transparent, B_RGBA32, rle);
			ASSERT_EQ(alone.status, B_OK);
			ASSERT_EQ(asked.status, B_OK);
			EXPECT_EQ(depth_of(alone.out), 32u);
			EXPECT_EQ(get_be32(alone.out.data() + 20), 3u) << "plain rows, red first";
			EXPECT_EQ(alone.out, asked.out);
			KitResult none = translate(s.transparent, kKitRas);
			EXPECT_EQ(none.out, alone.out) << "no extension message at all";
		}
	}
}

TEST_F(Alpha, OpaqueSourceKeepsItsDepth)
{
	for (const Source& s : sources(this)) {
		SCOPED_TRACE(s.name);
		for (bool rle : {false, true}) {
			KitResult alone = requesting(s.opaque, 0, rle);
			KitResult asked = requesting(s.opaque, B_RGB24, rle);
			ASSERT_EQ(alone.status, B_OK);
			EXPECT_EQ(depth_of(alone.out), 24u);
			EXPECT_EQ(get_be32(alone.out.data() + 20), rle ? 2u : 1u);
			EXPECT_EQ(alone.out, asked.out);
		}
	}
}

// What is asked for is written: alpha is dropped at 24 bits, and a bitmap
// keeps the source's own space as it always did.
TEST_F(Alpha, ARequestStillDecides)
{
	const Source s = sources(this)[0];
	for (int32 space : {B_RGB24, B_GRAY8, B_CMAP8, B_GRAY1}) {
		KitResult r = requesting(s.transparent, space);
		ASSERT_EQ(r.status, B_OK);
		EXPECT_EQ(depth_of(r.out), space == B_RGB24 ? 24u : space == B_GRAY1 ? 1u : 8u);
	}
	KitResult bits = translate(s.transparent, kKitBits);
	ASSERT_EQ(bits.status, B_OK);
	EXPECT_EQ(bits.out, s.transparent);
}

// The one pixel that is not opaque may be in the last row of a block many
// strips long, and a long opaque block is looked through to its end.
TEST_F(Alpha, LastPixelOfALargeImageCounts)
{
	const int w = 700, h = 600;
	Bytes late = bits_file(w, h, B_RGBA32, 4, rgba_rows(w, h, (long)w * h - 1, 254, 3));
	Bytes solid = bits_file(w, h, B_RGBA32, 4, rgba_rows(w, h, -1, 0, 3));
	KitResult a = translate(late, kKitRas), b = translate(solid, kKitRas);
	ASSERT_EQ(a.status, B_OK);
	ASSERT_EQ(b.status, B_OK);
	EXPECT_EQ(depth_of(a.out), 32u);
	EXPECT_EQ(depth_of(b.out), 24u);
	EXPECT_TRUE(a.out == requesting(late, B_RGBA32).out);
}

// A cut block proves nothing about its alpha, and is refused as before.
TEST_F(Alpha, CutBlockIsStillRefused)
{
	const Source s = sources(this)[0];
	Bytes cut(s.transparent.begin(), s.transparent.end() - 1);
	KitResult r = translate(cut, kKitRas);
	EXPECT_EQ(r.status, B_IO_ERROR);
	EXPECT_TRUE(r.out.empty());
}

// quillon-translate, which finds the transparency itself and asks for
// B_RGBA32, writes the bytes the add-on writes alone.
TEST_F(Alpha, HostAndAddonAloneWriteTheSameFile)
{
	const std::string program = build_dir() + "/quillon-translate";
	if (!file_exists(program))
		GTEST_SKIP() << "quillon-translate is not built";
	TempDir dir;
	for (const Source& s : sources(this)) {
		SCOPED_TRACE(s.name);
		bool ras = s.transparent[0] == 0x59;
		for (const Bytes* input : {&s.transparent, &s.opaque}) {
			std::string in = dir.file(ras ? "in.ras" : "in.bits"), out = dir.file("out.ras");
			ASSERT_TRUE(write_file(in, *input));
			std::remove(out.c_str());
			ASSERT_EQ(run_command("'" + program + "' --no-settings -q '" + in + "' '" + out + "'"),
				0);
			Bytes from_host;
			ASSERT_TRUE(read_file(out, &from_host));
			KitResult alone = translate(*input, kKitRas);
			ASSERT_EQ(alone.status, B_OK);
			EXPECT_EQ(from_host, alone.out);
		}
	}
}

}  // namespace
