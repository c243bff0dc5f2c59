// The PNG writer: what it writes decodes to exactly the image under libspng,
// Pillow and ImageMagick, in every colour type and depth, in one, two and
// many chunks, with chunks that cut rows; the same bytes with helpers or
// without; the same pixels as one deflate over all rows; and failing
// streams and bad headers give the right status, with nothing written
// after the failure.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include <zlib.h>

#include <DataIO.h>

#include "helper_threads.h"
#include "image_block.h"
#include "png_test_images.h"
#include "codecs/png/png_writer.h"
#include "test_support.h"

namespace {

struct Layout {
	const char* name;
	uint32_t width, height;
	size_t chunk_bytes;  // 0: the default, more than these images hold
};

// Smaller than one chunk; two chunks; many chunks smaller than the 32 KiB
// window, which each take theirs from several chunks before; wide rows
// longer than a chunk. Odd chunk sizes cut rows at every place.
const Layout kLayouts[] = {
	{"one chunk", 13, 7, 0},
	{"two chunks", 61, 45, 0},
	{"many small chunks", 61, 45, 97},
	{"rows longer than a chunk", 1001, 40, 1999},
};

size_t chunk_bytes_for(const Layout& l, const TestImage& image)
{
	if (l.chunk_bytes != 0 || std::string(l.name) != "two chunks")
		return l.chunk_bytes;
	size_t total = (image.row_bytes + 1) * image.header.height;
	return (total + 1) / 2;
}

class PngWriter : public ::testing::Test {
protected:
	void SetUp() override { set_helper_allowance_for_testing(4); }
	void TearDown() override
	{
		EXPECT_EQ(helpers_in_use(), 0);
		set_helper_allowance_for_testing(-1);
	}
};

struct Written {
	ImageKind kind;
	std::string name;
	Bytes png;
	Bytes expected;  // RGBA
};

// Every kind in every layout, written with helpers; checked against the
// same written without, and against libspng.
std::vector<Written> write_matrix()
{
	std::vector<Written> all;
	uint32_t seed = 1;
	for (const ImageKind& kind : every_kind()) {
		for (const Layout& l : kLayouts) {
			TestImage image = make_image(kind, l.width, l.height, seed++);
			png_write_options options;
			options.chunk_bytes = chunk_bytes_for(l, image);
			Bytes png, alone;
			std::string name = kind_name(kind) + ", " + l.name, reason;
			EXPECT_EQ(write_to_memory(image, options, &png, &reason), B_OK) << name << reason;
			options.most_helpers = 0;
			EXPECT_EQ(write_to_memory(image, options, &alone), B_OK) << name;
			EXPECT_EQ(png, alone) << name << ": the bytes depend on the helpers";
			all.push_back({kind, name, png, image.rgba()});
		}
	}
	return all;
}

TEST_F(PngWriter, EveryKindAndLayoutDecodesExactlyUnderLibspng)
{
	for (const Written& w : write_matrix()) {
		Bytes rgba;
		std::string error;
		ASSERT_TRUE(spng_rgba(w.png, &rgba, &error)) << w.name << ": " << error;
		EXPECT_EQ(rgba, w.expected) << w.name;
	}
}

// Pillow and ImageMagick read every file in one folder, each writing what
// it decoded as 8-bit RGBA beside it.
class PeerDecoding : public PngWriter {
protected:
	// `alpha_trusted` says of a kind whether the peer's alpha is compared.
	template <typename AlphaTrusted>
	void Check(const char* peer, const std::string& suffix, const std::string& command,
		AlphaTrusted alpha_trusted)
	{
		std::vector<Written> all = write_matrix();
		for (size_t i = 0; i < all.size(); i++)
			ASSERT_TRUE(write_file(fDir.file(std::to_string(i) + ".png"), all[i].png));
		std::string output;
		ASSERT_EQ(run_command(command, &output), 0) << peer << ": " << output;
		for (size_t i = 0; i < all.size(); i++) {
			Bytes rgba, expected = all[i].expected;
			ASSERT_TRUE(read_file(fDir.file(std::to_string(i) + suffix), &rgba))
				<< peer << " wrote nothing for " << all[i].name;
			if (!alpha_trusted(all[i].kind) && rgba.size() == expected.size()) {
				for (size_t p = 3; p < rgba.size(); p += 4)
					rgba[p] = expected[p] = 0;
			}
			EXPECT_EQ(rgba, expected) << peer << ": " << all[i].name;
		}
	}
	TempDir fDir;
};

TEST_F(PeerDecoding, Pillow)
{
	PeerDecoder pillow = pillow_decoder(fDir);
	if (pillow.command.empty())
		GTEST_SKIP() << "Pillow is not installed";
	// Pillow (9.4) widens 2- and 4-bit grey to 8 bits but keeps the tRNS
	// grey as stored, so it finds no pixel of that grey: its alpha for
	// those is all opaque, where libspng and ImageMagick agree with ours.
	Check(pillow.name, pillow.suffix, pillow.command, [](const ImageKind& k) {
		return !(k.colour == png_colour::grey && k.transparency && (k.depth == 2 || k.depth == 4));
	});
}

TEST_F(PeerDecoding, ImageMagick)
{
	PeerDecoder magick = imagemagick_decoder(fDir);
	if (magick.command.empty())
		GTEST_SKIP() << "ImageMagick is not installed";
	Check(magick.name, magick.suffix, magick.command, [](const ImageKind&) { return true; });
}

// Random images, random chunk sizes: the chunked stream holds the same
// pixels as one deflate over all rows with the same filters.
TEST_F(PngWriter, SameImageAsOneStream)
{
	std::mt19937 rng(31);
	std::vector<ImageKind> kinds = every_kind();
	for (int trial = 0; trial < 60; trial++) {
		const ImageKind& kind = kinds[rng() % kinds.size()];
		TestImage image = make_image(kind, 1 + rng() % 300, 1 + rng() % 120, rng());
		png_write_options options;
		options.level = (int)(rng() % 10);
		options.chunk_bytes = 1 + rng() % 20000;
		Bytes chunked, single;
		ASSERT_EQ(write_to_memory(image, options, &chunked), B_OK);
		options.single_stream = true;
		ASSERT_EQ(write_to_memory(image, options, &single), B_OK);
		Bytes from_chunked, from_single;
		std::string error;
		ASSERT_TRUE(spng_rgba(chunked, &from_chunked, &error)) << error;
		ASSERT_TRUE(spng_rgba(single, &from_single, &error)) << error;
		ASSERT_EQ(from_chunked, from_single) << "trial " << trial << ", " << kind_name(kind);
		ASSERT_EQ(from_chunked, image.rgba()) << "trial " << trial << ", " << kind_name(kind);
	}
}

// Each chunk is primed with the 32 KiB before it, so matches reach back
// across chunk boundaries as in one stream. Rows that repeat one row of
// noise show it: without the priming, every chunk would spell the noise
// out again. (Palette rows are stored unfiltered, so the noise stays.)
TEST_F(PngWriter, ChunksReachBackIntoTheChunksBefore)
{
	TestImage image;
	image.header.width = 3000;
	image.header.height = 400;
	image.header.colour = png_colour::palette;
	image.header.palette.assign(256, {1, 2, 3});
	image.row_bytes = png_row_bytes(image.header);
	Bytes row = random_bytes(image.row_bytes, 12);
	for (uint32_t y = 0; y < image.header.height; y++)
		image.rows.insert(image.rows.end(), row.begin(), row.end());
	png_write_options options;
	options.chunk_bytes = 5000;  // about 240 chunks
	Bytes chunked, single;
	ASSERT_EQ(write_to_memory(image, options, &chunked), B_OK);
	options.single_stream = true;
	ASSERT_EQ(write_to_memory(image, options, &single), B_OK);
	size_t chunks = (image.row_bytes + 1) * image.header.height / options.chunk_bytes + 1;
	EXPECT_LT(chunked.size(), single.size() + chunks * 40)
		<< "single stream " << single.size() << " bytes";
}

// Every way of compressing and of choosing filters gives exactly the image,
// the same bytes with helpers or without. The images make the chooser
// take each of its plans: noise (Z_RLE alone), one row of noise repeated
// (the heavier strategy alone), noise drawn from a few values (both),
// flat stretches (both, with the default strategy), and the test images'
// mixture.
TEST_F(PngWriter, EveryStrategyAndFilterChoiceDecodesExactly)
{
	std::vector<std::pair<std::string, TestImage>> images;
	TestImage noise;
	noise.header.width = 700;
	noise.header.height = 200;
	noise.header.colour = png_colour::rgb;
	noise.row_bytes = png_row_bytes(noise.header);
	noise.rows = random_bytes(noise.row_bytes * noise.header.height, 8);
	images.push_back({"noise", noise});
	TestImage repeated = noise;
	for (uint32_t y = 1; y < repeated.header.height; y++)
		std::copy(repeated.rows.begin(), repeated.rows.begin() + (ptrdiff_t)repeated.row_bytes,
			repeated.rows.begin() + (ptrdiff_t)(y * repeated.row_bytes));
	images.push_back({"one row repeated", repeated});
	TestImage few = noise;
	for (uint8_t& v : few.rows)
		v = (uint8_t)(v % 3 * 60);
	images.push_back({"noise of few values", few});
	TestImage flat = noise;
	for (size_t i = 0; i < flat.rows.size(); i++)
		flat.rows[i] = (uint8_t)(i / 5000 * 7);
	images.push_back({"flat stretches", flat});
	images.push_back({"mixture", make_image({png_colour::rgba, 8, false}, 300, 200, 4)});
	images.push_back({"grey", make_image({png_colour::grey, 8, false}, 900, 90, 5)});

	const int strategies[] = {kPngStrategyChoose, Z_DEFAULT_STRATEGY, Z_FILTERED,
		Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
	for (const auto& named : images) {
		for (int strategy : strategies) {
			for (int filters : {kPngFiltersLeastSum, kPngFiltersEntropy}) {
				for (int level : {1, 6, 9}) {
					png_write_options options;
					options.strategy = strategy;
					options.filters = filters;
					options.level = level;
					options.chunk_bytes = 150000;
					std::string name = named.first + ", strategy " + std::to_string(strategy)
						+ ", filters " + std::to_string(filters) + ", level "
						+ std::to_string(level);
					Bytes png, alone, rgba;
					ASSERT_EQ(write_to_memory(named.second, options, &png), B_OK) << name;
					options.most_helpers = 0;
					ASSERT_EQ(write_to_memory(named.second, options, &alone), B_OK) << name;
					EXPECT_EQ(png, alone) << name << ": the bytes depend on the helpers";
					std::string error;
					ASSERT_TRUE(spng_rgba(png, &rgba, &error)) << name << ": " << error;
					ASSERT_EQ(rgba, named.second.rgba()) << name;
				}
			}
		}
	}
}

// The choice keeps, chunk by chunk, the smaller of what it tried: where
// the image repeats itself further apart than a pixel and its neighbours
// (a tile of noise along every row, shifted from row to row, which no
// filter removes), far below Z_RLE alone; on plain noise, no larger.
TEST_F(PngWriter, TheChosenStrategyFindsRepeatsThatRleMisses)
{
	TestImage image;
	image.header.width = 2000;
	image.header.height = 300;
	image.header.colour = png_colour::rgb;
	image.row_bytes = png_row_bytes(image.header);
	Bytes tile = random_bytes(999, 21);
	for (uint32_t y = 0; y < image.header.height; y++)
		for (size_t x = 0; x < image.row_bytes; x++)
			image.rows.push_back(tile[(x + y * 7) % tile.size()]);
	TestImage noise = image;
	noise.rows = random_bytes(noise.rows.size(), 22);
	for (const TestImage* im : {&image, &noise}) {
		png_write_options options;
		options.chunk_bytes = 100000;
		Bytes chosen, rle;
		ASSERT_EQ(write_to_memory(*im, options, &chosen), B_OK);
		options.strategy = Z_RLE;
		options.level = 1;
		ASSERT_EQ(write_to_memory(*im, options, &rle), B_OK);
		if (im == &image)
			EXPECT_LT(chosen.size(), rle.size() / 4);
		else
			EXPECT_LE(chosen.size(), rle.size());
	}
}

TEST_F(PngWriter, RefusesAnUnknownStrategyOrFilterChoice)
{
	TestImage image = make_image({png_colour::rgb, 8, false}, 10, 10, 1);
	for (auto set : {+[](png_write_options* o) { o->strategy = -3; },
		 +[](png_write_options* o) { o->strategy = Z_FIXED + 1; },
		 +[](png_write_options* o) { o->filters = 2; }}) {
		png_write_options options;
		set(&options);
		Bytes png;
		std::string reason;
		EXPECT_EQ(write_to_memory(image, options, &png, &reason), B_BAD_VALUE);
		EXPECT_TRUE(png.empty());
		EXPECT_FALSE(reason.empty());
	}
}

// #pragma mark - Failures

// RGB noise, which hardly compresses: each chunk's piece goes out as an
// IDAT chunk of its own, so that writing it takes many writes.
TestImage noise_image(uint32_t width, uint32_t height)
{
	TestImage image;
	image.header.width = width;
	image.header.height = height;
	image.header.colour = png_colour::rgb;
	image.row_bytes = png_row_bytes(image.header);
	image.rows = random_bytes(image.row_bytes * height, 3);
	return image;
}

const size_t kNoiseChunk = 40000;

TEST_F(PngWriter, AFailedWriteGivesItsStatusAndEndsTheWriting)
{
	TestImage image = noise_image(2000, 300);  // 45 chunks
	png_write_options options;
	options.chunk_bytes = kNoiseChunk;
	FaultyIO whole;
	std::string reason;
	ASSERT_EQ(write_png(&whole, image.header, image.source(), options, &reason), B_OK);
	int writes = whole.writes();
	ASSERT_GT(writes, 40);
	Bytes rgba;
	ASSERT_TRUE(spng_rgba(whole.contents(), &rgba, &reason)) << reason;
	ASSERT_EQ(rgba, image.rgba());
	const struct {
		const char* name;
		ssize_t short_count;
		status_t status;
		status_t expected;
	} faults[] = {
		{"negative status", 0, B_PERMISSION_DENIED, B_PERMISSION_DENIED},
		{"short write", 3, B_OK, B_IO_ERROR},
		{"nothing stored", 0, B_OK, B_IO_ERROR},
	};
	for (const auto& f : faults) {
		for (int n : {1, 2, writes / 2, writes}) {
			FaultyIO out;
			out.FailWrite(n, f.short_count, f.status);
			reason.clear();
			EXPECT_EQ(write_png(&out, image.header, image.source(), options, &reason), f.expected)
				<< f.name << " at write " << n;
			EXPECT_EQ(out.writes(), n) << f.name << ": written after the failure";
			EXPECT_FALSE(reason.empty());
		}
	}
}

class ThrowingIO : public BMallocIO {
public:
	explicit ThrowingIO(int at) : fAt(at) {}
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override
	{
		if (++fWrites == fAt)
			throw std::runtime_error("stream gave up");
		return BMallocIO::WriteAt(position, buffer, size);
	}

private:
	int fAt, fWrites = 0;
};

// The caller's exception goes on, after the helpers have stopped and been
// given back (which TearDown checks).
TEST_F(PngWriter, AStreamThatThrowsStopsTheHelpersFirst)
{
	TestImage image = noise_image(2000, 300);
	png_write_options options;
	options.chunk_bytes = kNoiseChunk;
	ThrowingIO out(5);
	std::string reason;
	EXPECT_THROW(write_png(&out, image.header, image.source(), options, &reason),
		std::runtime_error);
}

TEST_F(PngWriter, RefusedImagesWriteNothing)
{
	auto with = [](auto change) {
		png_header h;
		h.width = 4;
		h.height = 3;
		h.colour = png_colour::rgb;
		change(h);
		return h;
	};
	const struct {
		const char* name;
		png_header header;
	} cases[] = {
		{"zero width", with([](png_header& h) { h.width = 0; })},
		{"height past 2^31 - 1", with([](png_header& h) { h.height = 0x80000000u; })},
		{"RGB at 4 bits", with([](png_header& h) { h.bit_depth = 4; })},
		{"grey at 16 bits", with([](png_header& h) { h.colour = png_colour::grey; h.bit_depth = 16; })},
		{"grey at 3 bits", with([](png_header& h) { h.colour = png_colour::grey; h.bit_depth = 3; })},
		{"no such colour type", with([](png_header& h) { h.colour = (png_colour)1; })},
		{"palette without entries", with([](png_header& h) { h.colour = png_colour::palette; })},
		{"more entries than the depth holds", with([](png_header& h) {
			 h.colour = png_colour::palette;
			 h.bit_depth = 1;
			 h.palette.assign(3, {1, 2, 3});
		 })},
		{"a palette on RGB", with([](png_header& h) { h.palette.assign(2, {1, 2, 3}); })},
		{"more alpha values than entries", with([](png_header& h) {
			 h.colour = png_colour::palette;
			 h.palette.assign(2, {1, 2, 3});
			 h.transparency = {1, 2, 3};
		 })},
		{"grey key past the depth", with([](png_header& h) {
			 h.colour = png_colour::grey;
			 h.bit_depth = 2;
			 h.transparency = {0, 4};
		 })},
		{"RGB key of four bytes", with([](png_header& h) { h.transparency = {0, 1, 0, 2}; })},
		{"RGB key past 8 bits", with([](png_header& h) { h.transparency = {1, 0, 0, 0, 0, 0}; })},
		{"tRNS with alpha", with([](png_header& h) {
			 h.colour = png_colour::rgba;
			 h.transparency = {0, 1};
		 })},
		{"rows past 2^63 bytes", with([](png_header& h) {
			 h.width = 0x7fffffff;
			 h.height = 0x7fffffff;
			 h.colour = png_colour::rgba;
		 })},
		// Against the ceiling set below: 8 GiB of row; 32 MiB of row, of
		// which the writer wants three at work.
		{"a row past the memory ceiling", with([](png_header& h) {
			 h.width = 0x7fffffff;
			 h.height = 1;
			 h.colour = png_colour::rgba;
		 })},
		{"its rows at work past the memory ceiling", with([](png_header& h) {
			 h.width = 8 << 20;
			 h.height = 1;
			 h.colour = png_colour::rgba;
		 })},
	};
	set_memory_ceiling_for_testing(64 << 20);
	TestImage image = make_image({png_colour::rgba, 8, false}, 1, 1, 1);
	for (const auto& c : cases) {
		FaultyIO out;
		std::string reason;
		status_t status = write_png(&out, c.header, [](uint32, uint8*) {}, {}, &reason);
		EXPECT_TRUE(status == B_BAD_VALUE || status == B_NO_MEMORY) << c.name << ": " << status;
		EXPECT_EQ(out.writes(), 0) << c.name;
		EXPECT_FALSE(reason.empty()) << c.name;
	}
	set_memory_ceiling_for_testing(0);
	png_write_options bad_level;
	bad_level.level = 10;
	FaultyIO out;
	std::string reason;
	EXPECT_EQ(write_png(&out, image.header, image.source(), bad_level, &reason), B_BAD_VALUE);
	EXPECT_EQ(out.writes(), 0);
}

}  // namespace
