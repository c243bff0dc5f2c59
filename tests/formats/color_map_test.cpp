// A Kit application sending the colour map of a B_CMAP8 bitmap with it
// (QUILLON_EXT_COLOR_MAP): a Sun Raster file of depth 8 with that map at
// its own length and the indices as they are, read back by the peers;
// without the key, the files of before; a map too short for an index, or
// malformed, refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <DataIO.h>
#include <GraphicsDefs.h>
#include <Message.h>

#include "Quillon.h"
#include "header_bytes.h"
#include "kit_caller.h"
#include "rle.h"

namespace {

struct Rgb3 {
	uint8_t r, g, b;
};

std::vector<Rgb3> colours(int n, uint32_t seed)
{
	Bytes bytes = random_bytes(3 * (size_t)n, seed);
	std::vector<Rgb3> out;
	for (int i = 0; i < n; i++)
		out.push_back({bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]});
	return out;
}

Bytes key_bytes(const std::vector<Rgb3>& map)
{
	Bytes out;
	for (const Rgb3& c : map)
		out.insert(out.end(), {c.r, c.g, c.b});
	return out;
}

// Indices below `entries`, rows of `rowbytes` with pad bytes 0xEE (which no
// check may take for an index).
Bytes cmap8_bits(int width, int height, int rowbytes, int entries, uint32_t seed, Bytes* indices)
{
	Bytes noise = random_bytes((size_t)width * height, seed);
	Bytes rows((size_t)rowbytes * height, 0xEE);
	indices->clear();
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++) {
			uint8_t index = (uint8_t)(noise[(size_t)y * width + x] % entries);
			rows[(size_t)y * rowbytes + x] = index;
			indices->push_back(index);
		}
	BitsFields f;
	f.right = (float)width - 1;
	f.bottom = (float)height - 1;
	f.rowBytes = (uint32_t)rowbytes;
	f.colors = B_CMAP8;
	f.dataSize = (uint32_t)rows.size();
	return concat(bits_header(f), rows);
}

struct RasFile {
	uint32_t width, height, depth, type, maptype, maplength;
	Bytes map, data;
};

bool parse(const Bytes& f, RasFile* out)
{
	if (f.size() < 32 || get_be32(f.data()) != 0x59a66a95u)
		return false;
	out->width = get_be32(f.data() + 4);
	out->height = get_be32(f.data() + 8);
	out->depth = get_be32(f.data() + 12);
	out->type = get_be32(f.data() + 20);
	out->maptype = get_be32(f.data() + 24);
	out->maplength = get_be32(f.data() + 28);
	if (f.size() < 32 + (size_t)out->maplength)
		return false;
	out->map.assign(f.begin() + 32, f.begin() + 32 + out->maplength);
	out->data.assign(f.begin() + 32 + out->maplength, f.end());
	return true;
}

// The indices of a depth-8 file's rows, without their pad bytes.
Bytes indices_of(const RasFile& ras)
{
	size_t rowbytes = (ras.width + 1) / 2 * 2;
	Bytes rows = ras.data;
	if (ras.type == 2) {
		rows.assign(rowbytes * ras.height, 0);
		rows.resize(rle_decode_block(ras.data.data(), ras.data.size(), rows.data(), rows.size()));
	}
	Bytes out;
	for (size_t y = 0; y < ras.height && (y + 1) * rowbytes <= rows.size(); y++)
		out.insert(out.end(), rows.begin() + (ptrdiff_t)(y * rowbytes),
			rows.begin() + (ptrdiff_t)(y * rowbytes + ras.width));
	return out;
}

class ColorMapKey : public KitCaller {
protected:
	KitResult with_key(const Bytes& input, const Bytes& key, uint32 type = kKitRas,
		bool rle = false, int32 space = 0)
	{
		BMessage extension;
		extension.AddData(QUILLON_EXT_COLOR_MAP, B_RAW_TYPE, key.data(), key.size());
		extension.AddBool("ras /rle_compression", rle);
		if (space != 0)
			extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, space);
		return translate(input, type, &extension);
	}
};

// Maps of 2, 16 and 256 entries, on rows whose pad differs from the file's
// (width 5: 8 bytes in, 6 out) and on rows that go straight into place
// (width 4: 4 and 4), plain and byte-encoded.
TEST_F(ColorMapKey, FileCarriesTheMapAtItsOwnLengthAndTheIndices)
{
	for (int entries : {2, 16, 256}) {
		for (int width : {5, 4}) {
			for (bool rle : {false, true}) {
				SCOPED_TRACE(testing::Message() << entries << " entries, width " << width
												<< (rle ? ", encoded" : ", plain"));
				std::vector<Rgb3> map = colours(entries, (uint32_t)entries);
				Bytes indices;
				Bytes input = cmap8_bits(width, 3, width == 5 ? 8 : 4, entries, 9, &indices);
				KitResult r = with_key(input, key_bytes(map), kKitRas, rle);
				ASSERT_EQ(r.status, B_OK);
				RasFile ras;
				ASSERT_TRUE(parse(r.out, &ras));
				EXPECT_EQ(ras.depth, 8u);
				EXPECT_EQ(ras.type, rle ? 2u : 1u);
				EXPECT_EQ(ras.maptype, 1u);
				EXPECT_EQ(ras.maplength, 3u * (uint32_t)entries);
				Bytes runs;
				for (int c = 0; c < 3; c++)
					for (const Rgb3& e : map)
						runs.push_back(c == 0 ? e.r : c == 1 ? e.g : e.b);
				EXPECT_EQ(ras.map, runs);
				EXPECT_EQ(indices_of(ras), indices);
			}
		}
	}
}

// Without the key, or with it where it does not apply, the bytes of before.
TEST_F(ColorMapKey, IgnoredWhereItDoesNotApply)
{
	Bytes indices;
	const Bytes cmap8 = cmap8_bits(5, 3, 8, 200, 4, &indices);
	const Bytes key = key_bytes(colours(2, 1));  // too short for these indices
	const Bytes malformed = {1, 2, 3, 4};

	KitResult plain = translate(cmap8, kKitRas);
	ASSERT_EQ(plain.status, B_OK);
	RasFile ras;
	ASSERT_TRUE(parse(plain.out, &ras));
	EXPECT_EQ(ras.maplength, 768u) << "the system palette, as always";
	BMessage other;
	other.AddBool("ras /rle_compression", false);
	EXPECT_EQ(translate(cmap8, kKitRas, &other).out, plain.out);

	// Bitmap output of the same bitmap.
	for (const Bytes* k : {&key, &malformed}) {
		KitResult bits = with_key(cmap8, *k, kKitBits);
		EXPECT_EQ(bits.status, B_OK);
		EXPECT_EQ(bits.out, translate(cmap8, kKitBits).out);
	}
	// Sun Raster input has its own map, to either output.
	Bytes rows = random_bytes(6 * 3, 5);
	RasFields f;
	f.width = 5;
	f.height = 3;
	f.maptype = 1;
	f.maplength = 3 * 200;
	Bytes file = concat(concat(ras_header(f), random_bytes(600, 6)), rows);
	for (uint32 type : {kKitBits, kKitRas}) {
		for (const Bytes* k : {&key, &malformed}) {
			KitResult r = with_key(file, *k, type);
			EXPECT_EQ(r.status, B_OK);
			EXPECT_EQ(r.out, translate(file, type).out);
		}
	}
	// A bitmap of another space.
	BitsFields rgb;
	Bytes rgb32 = concat(bits_header(rgb), random_bytes(48, 7));
	for (const Bytes* k : {&key, &malformed})
		EXPECT_EQ(with_key(rgb32, *k).out, translate(rgb32, kKitRas).out);
}

TEST_F(ColorMapKey, IndexPastTheMapIsRefused)
{
	for (int width : {5, 4}) {
		for (bool rle : {false, true}) {
			for (int32 space : {0, (int32)B_CMAP8, (int32)B_RGB24, (int32)B_GRAY8}) {
				SCOPED_TRACE(testing::Message() << "width " << width << " space " << space
												<< (rle ? ", encoded" : ""));
				Bytes indices;
				Bytes input = cmap8_bits(width, 3, width == 5 ? 8 : 4, 16, 2, &indices);
				// One index, in the last row, is the first past a 16-entry map.
				input[32 + 2 * (width == 5 ? 8 : 4) + 1] = 16;
				KitResult r = with_key(input, key_bytes(colours(16, 3)), kKitRas, rle, space);
				EXPECT_EQ(r.status, B_BAD_VALUE);
				EXPECT_TRUE(r.out.empty()) << "nothing written";
				input[32 + 2 * (width == 5 ? 8 : 4) + 1] = 15;
				EXPECT_EQ(with_key(input, key_bytes(colours(16, 3)), kKitRas, rle, space).status,
					B_OK);
			}
		}
	}
}

TEST_F(ColorMapKey, MalformedKeyIsRefused)
{
	Bytes indices;
	const Bytes input = cmap8_bits(5, 3, 8, 2, 2, &indices);
	const Bytes cases[] = {Bytes(), Bytes(4, 1), Bytes(3 * 257, 1), Bytes(770, 1)};
	for (const Bytes& key : cases) {
		KitResult r = with_key(input, key);
		EXPECT_EQ(r.status, B_BAD_VALUE) << key.size() << " bytes";
		EXPECT_TRUE(r.out.empty());
	}
	// Of another type, or two values.
	BMessage wrong_type;
	wrong_type.AddInt32(QUILLON_EXT_COLOR_MAP, 7);
	EXPECT_EQ(translate(input, kKitRas, &wrong_type).status, B_BAD_VALUE);
	BMessage two;
	Bytes six(6, 1);
	two.AddData(QUILLON_EXT_COLOR_MAP, B_RAW_TYPE, six.data(), six.size());
	two.AddData(QUILLON_EXT_COLOR_MAP, B_RAW_TYPE, six.data(), six.size());
	EXPECT_EQ(translate(input, kKitRas, &two).status, B_BAD_VALUE);
}

// Another space asked for gets the map's colours.
TEST_F(ColorMapKey, RequestedRgb24TakesTheMapsColours)
{
	Bytes indices;
	const std::vector<Rgb3> map = colours(16, 8);
	const Bytes input = cmap8_bits(5, 3, 8, 16, 3, &indices);
	KitResult r = with_key(input, key_bytes(map), kKitRas, false, B_RGB24);
	ASSERT_EQ(r.status, B_OK);
	RasFile ras;
	ASSERT_TRUE(parse(r.out, &ras));
	ASSERT_EQ(ras.depth, 24u);
	ASSERT_EQ(ras.data.size(), 16u * 3);
	for (size_t p = 0; p < indices.size(); p++) {
		const uint8_t* px = ras.data.data() + (p / 5) * 16 + (p % 5) * 3;  // blue, green, red
		const Rgb3& c = map[indices[p]];
		ASSERT_EQ((int)px[0], (int)c.b) << p;
		ASSERT_EQ((int)px[1], (int)c.g) << p;
		ASSERT_EQ((int)px[2], (int)c.r) << p;
	}
}

// What the peers make of a map shorter than 256 entries: netpbm's
// rasttopnm, ImageMagick and GraphicsMagick, each pixel its entry's
// colour. ImageMagick 6 loses the last bytes of byte-encoded files (its
// own fault, kept out of every peer table), so it reads plain files only.
struct Peer {
	const char* program;
	const char* command;  // %s: the file
	bool reads_encoded;
};

const Peer kPeers[] = {
	{"rasttopnm", "rasttopnm '%s'", true},
	{"convert-im6.q16", "convert-im6.q16 '%s' ppm:-", false},
	{"gm", "gm convert '%s' ppm:-", true},
};

bool read_ppm(const std::string& text, int* width, int* height, Bytes* rgb)
{
	int maxval;
	int used = 0;
	if (std::sscanf(text.c_str(), "P6 %d %d %d%n", width, height, &maxval, &used) != 3
		|| maxval != 255)
		return false;
	size_t start = (size_t)used + 1;
	size_t need = (size_t)*width * *height * 3;
	if (text.size() < start + need)
		return false;
	rgb->assign(text.begin() + (ptrdiff_t)start, text.begin() + (ptrdiff_t)(start + need));
	return true;
}

TEST_F(ColorMapKey, PeersReadShortMapsPixelForPixel)
{
	TempDir dir;
	int peers_run = 0;
	for (const Peer& peer : kPeers) {
		if (!have_program(peer.program))
			continue;
		peers_run++;
		for (int entries : {1, 2, 16, 100}) {
			for (bool rle : {false, true}) {
				if (rle && !peer.reads_encoded)
					continue;
				SCOPED_TRACE(testing::Message() << peer.program << ", " << entries
												<< " entries" << (rle ? ", encoded" : ""));
				std::vector<Rgb3> map = colours(entries, 20 + (uint32_t)entries);
				Bytes indices;
				Bytes input = cmap8_bits(13, 7, 16, entries, 21, &indices);
				KitResult r = with_key(input, key_bytes(map), kKitRas, rle);
				ASSERT_EQ(r.status, B_OK);
				std::string path = dir.file("mapped.ras");
				ASSERT_TRUE(write_file(path, r.out));
				char command[512];
				std::snprintf(command, sizeof command, peer.command, path.c_str());
				std::string text;
				ASSERT_EQ(run_command(std::string(command) + " 2>/dev/null", &text), 0);
				int width = 0, height = 0;
				Bytes rgb;
				ASSERT_TRUE(read_ppm(text, &width, &height, &rgb)) << text.substr(0, 40);
				ASSERT_EQ(width, 13);
				ASSERT_EQ(height, 7);
				for (size_t p = 0; p < indices.size(); p++) {
					const Rgb3& c = map[indices[p]];
					ASSERT_EQ(Bytes(rgb.begin() + 3 * p, rgb.begin() + 3 * p + 3),
						Bytes({c.r, c.g, c.b}))
						<< "pixel " << p << ", index " << (int)indices[p];
				}
			}
		}
	}
	if (peers_run == 0)
		GTEST_SKIP() << "none of rasttopnm, convert-im6.q16, gm is installed";
}

}  // namespace
