// ImageMagick, GraphicsMagick and netpbm as real peers, both ways, at odd
// widths: the Sun Raster files each writes, at every depth it writes, give
// through Translate the pixels (alpha included) that the same program
// decodes from them; and the files Translate writes read back in each of
// them as the pixels they came from.
#include <gtest/gtest.h>

#include <random>

#include "colorspace.h"
#include "pnm_images.h"
#include "translate_images.h"

namespace {

const uint32_t kRas = 'ras ';
const uint32_t kBits = 'bits';

// How a peer decodes a Sun Raster file (%IN) on its standard output: to
// raw red, green, blue, alpha samples, or to a netpbm image.
struct Peer {
	const char* name;
	const char* program;
	const char* decode;
	bool raw_rgba;
};

// The plain ImageMagick 6 program, not any wrapper that may stand in for
// `convert` on the path.
const Peer kImageMagick = {"ImageMagick", "convert-im6.q16",
	"convert-im6.q16 'sun:%IN' -depth 8 rgba:-", true};
const Peer kGraphicsMagick = {"GraphicsMagick", "gm", "gm convert 'sun:%IN' -depth 8 rgba:-",
	true};
const Peer kNetpbm = {"netpbm", "rasttopnm", "rasttopnm '%IN'", false};

std::string fill_in(std::string command, const std::string& in, const std::string& out)
{
	for (size_t at; (at = command.find("%IN")) != std::string::npos;)
		command.replace(at, 3, in);
	for (size_t at; (at = command.find("%OUT")) != std::string::npos;)
		command.replace(at, 4, out);
	return command;
}

class PeerCompat : public ::testing::Test {
protected:
	void SetUp() override { set_settings(0, false); }
	void TearDown() override { set_settings(0, false); }

	// Runs `command` with %IN a file holding `input`; returns the file it
	// wrote as %OUT, or its standard output when it names no %OUT.
	Bytes run(const std::string& command, const Bytes& input, const char* in_name = "in")
	{
		std::string in = fDir.file(in_name), out = fDir.file("out");
		std::remove(out.c_str());
		EXPECT_TRUE(write_file(in, input));
		std::string line = fill_in(command, in, out);
		if (command.find("%OUT") == std::string::npos)
			line += " > '" + out + "'";
		EXPECT_EQ(run_command(line + " 2>/dev/null"), 0) << line;
		Bytes result;
		EXPECT_TRUE(read_file(out, &result)) << line;
		return result;
	}

	// Raw samples take the size from the file's header.
	Picture peer_decodes(const Peer& peer, const Bytes& ras)
	{
		Picture pic;
		Bytes decoded = run(peer.decode, ras);
		if (!peer.raw_rgba) {
			EXPECT_TRUE(parse_pnm(decoded, &pic)) << peer.name << " decoding";
			return pic;
		}
		pic.width = (int)get_be32(ras.data() + 4);
		pic.height = (int)get_be32(ras.data() + 8);
		EXPECT_EQ(decoded.size(), 4u * pic.width * pic.height) << peer.name << " decoding";
		for (size_t i = 0; i + 3 < decoded.size(); i += 4)
			pic.pixels.push_back({decoded[i], decoded[i + 1], decoded[i + 2], decoded[i + 3]});
		return pic;
	}

	TempDir fDir;
};

// Translate to B_RGBA32, as the peers' pixels.
Picture we_decode(const Bytes& ras)
{
	BMessage ext;
	ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_RGBA32);
	Translated t = translate(ras, kBits, &ext);
	EXPECT_EQ(t.status, B_OK);
	BitsOutput bits;
	Picture pic;
	if (t.status != B_OK || !parse_bits(t.out, &bits))
		return pic;
	pic.width = (int)bits.right + 1;
	pic.height = (int)bits.bottom + 1;
	for (size_t p = 0; 4 * p + 3 < bits.data.size(); p++) {
		const uint8_t* q = &bits.data[4 * p];
		pic.pixels.push_back({q[2], q[1], q[0], q[3]});
	}
	return pic;
}

// netpbm has no alpha: it is compared on colours alone.
void expect_same(const Picture& ours, const Picture& theirs, bool with_alpha = true)
{
	ASSERT_EQ(ours.width, theirs.width);
	ASSERT_EQ(ours.height, theirs.height);
	ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
	for (size_t p = 0; p < ours.pixels.size(); p++) {
		Rgb a = ours.pixels[p], b = theirs.pixels[p];
		if (!with_alpha)
			a.a = b.a = 255;
		ASSERT_EQ(a, b) << "pixel " << p % ours.width << "," << p / ours.width;
	}
}

// #pragma mark - Sources

const int kWidth = 13, kHeight = 7;

Bytes bilevel_source()
{
	std::mt19937 rng(1);
	Bytes rows;
	for (int i = 0; i < 2 * kHeight; i++)  // 13 wide: two bytes a row
		rows.push_back((uint8_t)(i % 2 ? rng() & 0xF8 : rng()));
	return pnm_file('4', kWidth, kHeight, rows);
}

Bytes grey_source()
{
	Bytes samples;
	for (int i = 0; i < kWidth * kHeight; i++)
		samples.push_back((uint8_t)(i < 20 ? 0x80 : i * 37));  // a run of 0x80 first
	return pnm_file('5', kWidth, kHeight, samples);
}

// Five colours: a colour map at 8 bits.
Bytes few_colours_source()
{
	const uint8_t colours[5][3] = {{255, 0, 0}, {0, 128, 255}, {20, 200, 60}, {128, 128, 128},
		{0x80, 0x80, 0x10}};
	Bytes samples;
	for (int i = 0; i < kWidth * kHeight; i++)
		samples.insert(samples.end(), colours[(i / 3) % 5], colours[(i / 3) % 5] + 3);
	return pnm_file('6', kWidth, kHeight, samples);
}

// Too many colours for a map: 24 bits.
Bytes many_colours_source()
{
	const int width = 37, height = 11;
	std::mt19937 rng(2);
	Bytes samples;
	for (int i = 0; i < 3 * width * height; i++)
		samples.push_back((uint8_t)rng());
	return pnm_file('6', width, height, samples);
}

// Every alpha from transparent to opaque: 32 bits.
Bytes alpha_source()
{
	std::mt19937 rng(3);
	Bytes samples;
	for (int i = 0; i < kWidth * kHeight; i++) {
		const uint8_t alphas[] = {255, 0, 1, 128, 254, (uint8_t)rng()};
		samples.insert(samples.end(), {(uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng(),
			alphas[i % 6]});
	}
	return pam_rgba_file(kWidth, kHeight, samples);
}

// #pragma mark - Their files, our reading

struct WrittenCase {
	const Peer* peer;
	const char* write;  // the command that writes %OUT from %IN
	Bytes (*source)();
	const char* source_name;  // the input file's name, whose ending tells its form
	uint32_t depth;           // what the peer makes of it
};

TEST_F(PeerCompat, WeReadWhatEachPeerWrites)
{
	const WrittenCase cases[] = {
		{&kGraphicsMagick, "gm convert '%IN' 'sun:%OUT'", bilevel_source, "in.pbm", 1},
		// GraphicsMagick writes a grey image at 8 bits when it comes as PNG.
		{&kGraphicsMagick, "gm convert '%IN' png:- | gm convert png:- 'sun:%OUT'", grey_source,
			"in.pgm", 8},
		{&kGraphicsMagick, "gm convert '%IN' -type Palette 'sun:%OUT'", few_colours_source,
			"in.ppm", 8},
		{&kGraphicsMagick, "gm convert '%IN' 'sun:%OUT'", many_colours_source, "in.ppm", 24},
		{&kGraphicsMagick, "gm convert '%IN' 'sun:%OUT'", alpha_source, "in.pam", 32},
		// ImageMagick writes grey and bilevel images at 24 bits.
		{&kImageMagick, "convert-im6.q16 '%IN' -type Palette 'sun:%OUT'", few_colours_source,
			"in.ppm", 8},
		{&kImageMagick, "convert-im6.q16 '%IN' 'sun:%OUT'", many_colours_source, "in.ppm", 24},
		{&kImageMagick, "convert-im6.q16 '%IN' 'sun:%OUT'", alpha_source, "in.pam", 32},
		{&kNetpbm, "pnmtorast -standard '%IN'", bilevel_source, "in.pbm", 1},
		{&kNetpbm, "pnmtorast -rle '%IN'", bilevel_source, "in.pbm", 1},
		{&kNetpbm, "pnmtorast -standard '%IN'", grey_source, "in.pgm", 8},
		{&kNetpbm, "pnmtorast -rle '%IN'", grey_source, "in.pgm", 8},
		{&kNetpbm, "pnmtorast -standard '%IN'", few_colours_source, "in.ppm", 8},
		{&kNetpbm, "pnmtorast -rle '%IN'", few_colours_source, "in.ppm", 8},
		{&kNetpbm, "pnmtorast -standard '%IN'", many_colours_source, "in.ppm", 24},
	};
	int ran = 0;
	for (const WrittenCase& c : cases) {
		std::string writer(c.write, std::strchr(c.write, ' '));
		if (!have_program(writer.c_str()) || !have_program(c.peer->program))
			continue;
		SCOPED_TRACE(testing::Message() << c.write << " from " << c.source_name);
		Bytes ras = run(c.write, c.source(), c.source_name);
		ASSERT_GE(ras.size(), 32u);
		EXPECT_EQ(get_be32(ras.data() + 12), c.depth);
		expect_same(we_decode(ras), peer_decodes(*c.peer, ras), c.peer != &kNetpbm);
		ran++;
	}
	if (ran == 0)
		GTEST_SKIP() << "none of the peers is installed";
}

// #pragma mark - Our files, their reading

// The pixels of a netpbm source, through Translate into a bitmap.
Bytes bitmap_of(const Bytes& pnm, color_space space)
{
	Picture pic;
	EXPECT_TRUE(parse_pnm(pnm, &pic));
	Bytes rows;
	for (const Rgb& p : pic.pixels)
		rows.insert(rows.end(), {p.b, p.g, p.r, p.a});
	Bytes bits = bits_image(pic.width, pic.height, 4 * pic.width, B_RGBA32, rows);
	if (space == B_RGBA32)
		return bits;
	BMessage ext;
	ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, space);
	return translate(bits, kBits, &ext).out;
}

Bytes write_ras(const Bytes& input, color_space space, bool rle)
{
	BMessage ext;
	if (space != B_NO_COLOR_SPACE)
		ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, space);
	ext.AddBool(RAS_KEY_RLE, rle);
	Translated t = translate(input, kRas, &ext);
	EXPECT_EQ(t.status, B_OK);
	return t.out;
}

struct OursCase {
	const char* name;
	Bytes (*source)();
	color_space bitmap_space;  // the bitmap the file is written from
	color_space ras_space;     // requested for the file; 0 for the source's own
	uint32_t depth;
};

TEST_F(PeerCompat, EachPeerReadsWhatWeWrite)
{
	const OursCase cases[] = {
		{"32 bits with alpha", alpha_source, B_RGBA32, B_RGBA32, 32},
		{"24 bits", many_colours_source, B_RGB32, B_NO_COLOR_SPACE, 24},
		{"8-bit grey", grey_source, B_GRAY8, B_NO_COLOR_SPACE, 8},
		{"1 bit", bilevel_source, B_GRAY1, B_NO_COLOR_SPACE, 1},
	};
	int ran = 0;
	for (const Peer* peer : {&kImageMagick, &kGraphicsMagick, &kNetpbm}) {
		if (!have_program(peer->program))
			continue;
		for (const OursCase& c : cases) {
			// Byte-encoded rows of 24 and 32 bits are read as red, green,
			// blue by ImageMagick and GraphicsMagick, as blue, green, red by
			// netpbm; 32-bit files are therefore never encoded. ImageMagick 6
			// loses the last bytes of every byte-encoded file, netpbm's own
			// included.
			for (bool rle : {false, true}) {
				if (rle && (peer == &kImageMagick || (c.depth == 24 && peer != &kNetpbm)))
					continue;
				SCOPED_TRACE(testing::Message() << peer->name << " reading " << c.name
												<< (rle ? ", rle" : ""));
				Bytes source = c.source();
				Bytes ras = write_ras(bitmap_of(source, c.bitmap_space), c.ras_space, rle);
				ASSERT_GE(ras.size(), 32u);
				EXPECT_EQ(get_be32(ras.data() + 12), c.depth);
				Picture want;
				ASSERT_TRUE(parse_pnm(source, &want));
				expect_same(peer_decodes(*peer, ras), want, peer != &kNetpbm);
				ran++;
			}
		}
	}
	if (ran == 0)
		GTEST_SKIP() << "none of the peers is installed";
}

// A colour-mapped file of a peer's, written again by Translate in its own
// space, keeps its map: every peer reads the same pixels from both, and
// the indices are the same bytes.
TEST_F(PeerCompat, MappedFilesWrittenAgainReadTheSameEverywhere)
{
	if (!have_program("pnmtorast"))
		GTEST_SKIP() << "netpbm is not installed";
	for (Bytes (*source)() : {grey_source, few_colours_source}) {
		for (const char* option : {"-standard", "-rle"}) {
			Bytes theirs = run(std::string("pnmtorast ") + option + " '%IN'", source());
			for (bool rle : {false, true}) {
				SCOPED_TRACE(testing::Message() << option << " written again"
												<< (rle ? " encoded" : " plain"));
				Bytes ours = write_ras(theirs, B_NO_COLOR_SPACE, rle);
				RasOutput a, b;
				ASSERT_TRUE(parse_ras(theirs, &a));
				ASSERT_TRUE(parse_ras(ours, &b));
				EXPECT_EQ(b.maptype, 1u);
				for (const Peer* peer : {&kImageMagick, &kGraphicsMagick, &kNetpbm}) {
					// ImageMagick 6 misreads byte-encoded files (above).
					bool encoded = rle || std::string(option) == "-rle";
					if (have_program(peer->program) && !(peer == &kImageMagick && encoded))
						expect_same(peer_decodes(*peer, ours), peer_decodes(*peer, theirs));
				}
			}
		}
	}
}

}  // namespace
