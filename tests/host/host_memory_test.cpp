// quillon-translate under a small memory limit: a memory cgroup of its own
// when the machine lets the test make one, else RLIMIT_AS. The program
// derives its budget from that limit, so a conversion that believed a
// hostile header, read an endless input whole or kept a copy too many
// would be refused late or killed here, instead of the test passing on a
// machine with memory to spare.
//
// Address-space limits and sanitizers' shadow memory do not mix: these
// tests are labelled nosan.
#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_test_images.h"

namespace {

const int64_t kMiB = 1 << 20;
const int64_t kLimit = 512 * kMiB;  // the budget is then 256 MiB

class HostMemory : public ::testing::Test {
protected:
	ToolRun limited(const std::string& args, const std::string& before = std::string())
	{
		ToolRun run = run_tool_limited(dir, kLimit, args, &how, before);
		EXPECT_LT(run.status, 128) << how << ": killed by signal " << run.status - 128;
		return run;
	}

	// A file of `size` bytes that starts with `head`, the rest a hole.
	void sparse_file(const std::string& name, const Bytes& head, off_t size)
	{
		ASSERT_TRUE(write_file(dir.file(name), head));
		ASSERT_EQ(truncate(dir.file(name).c_str(), size), 0);
	}

	Bytes file(const std::string& name)
	{
		Bytes bytes;
		read_file(dir.file(name), &bytes);
		return bytes;
	}

	TempDir dir;
	std::string how;
};

Bytes ras_header(uint32_t width, uint32_t height, uint32_t depth, uint32_t type)
{
	Bytes bytes;
	for (uint32_t field : {0x59a66a95u, width, height, depth, 0u, type, 0u, 0u})
		put_be32(bytes, field);
	return bytes;
}

// A PNG signature and IHDR chunk of a width x height RGB image.
Bytes png_head(uint32_t width, uint32_t height)
{
	Bytes ihdr;
	put_be32(ihdr, width);
	put_be32(ihdr, height);
	ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
	Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
	Bytes chunk = png_chunk("IHDR", ihdr);
	png.insert(png.end(), chunk.begin(), chunk.end());
	return png;
}

TEST_F(HostMemory, TheBudgetIsHalfTheLimitOfTheProcess)
{
	ToolRun run = limited("--info");
	ASSERT_EQ(run.status, 0) << run.err;
	std::string source = how == "memory cgroup" ? "the memory cgroup's limit"
		: "the address-space limit";
	EXPECT_NE(run.out.find("memory for images: " + std::to_string(kLimit / 2) + " bytes, half of "
		+ source + " (" + std::to_string(kLimit) + " bytes)"), std::string::npos)
		<< how << ":\n" << run.out;
}

// Six 38-byte files that declare 23170 x 23170 pixels each, to PNG on six
// threads: each is refused before anything is allocated, naming what it
// declares and the limit.
TEST_F(HostMemory, TinyBombsInABatchAreRefusedAtOnce)
{
	std::string inputs;
	for (int i = 0; i < 6; i++) {
		Bytes bomb = ras_header(23170, 23170, 8, 2);
		bomb.insert(bomb.end(), {0x80, 0xff, 0x00, 0x41, 0x42, 0x43});
		std::string name = "bomb" + std::to_string(i) + ".ras";
		ASSERT_TRUE(write_file(dir.file(name), bomb));
		inputs += " " + name;
	}
	ToolRun run = limited("-j 6 --type png --output-dir out" + inputs);
	EXPECT_EQ(run.status, 1);
	for (int i = 0; i < 6; i++)
		EXPECT_NE(run.err.find("bomb" + std::to_string(i)
			+ ".ras: declares 23170 x 23170 pixels: more than the memory limit of 256.0 MB\n"),
			std::string::npos)
			<< run.err;
	EXPECT_NE(run.err.find("0 converted, 6 failed"), std::string::npos) << run.err;
}

// A PNG's header is read from the file, and its size checked, before any
// of the rest: a sparse file of 3 GiB behind it is never read whole.
TEST_F(HostMemory, SparsePngsFailAfterTheirHeaders)
{
	const struct {
		const char* name;
		Bytes head;
		const char* reason;
	} cases[] = {
		{"small.png", png_head(100, 100), "damaged PNG image: "},
		{"huge.png", png_head(30000, 30000),
			"declares 30000 x 30000 pixels: more than a bitmap can hold"},
		{"large.png", png_head(20000, 20000), "image too large for memory: needs 1.5 GB of "
			"256.0 MB"},
	};
	for (const auto& c : cases) {
		sparse_file(c.name, c.head, (off_t)3 << 30);
		ToolRun run = limited(std::string(c.name) + " out.ras");
		EXPECT_EQ(run.status, 1) << c.name;
		EXPECT_EQ(run.err.find(std::string("quillon-translate: ") + c.name + ": " + c.reason), 0u)
			<< c.name << ": " << run.err;
		EXPECT_FALSE(file_exists(dir.file("out.ras")));
		std::remove(dir.file(c.name).c_str());
	}
}

// A TIFF and a PGM of 12000 x 12000 grey pixels, garbage after their
// headers: the 144 MB bitmap fits the 256 MB budget alone, but not with
// the Sun Raster image the add-on makes of it, so they are refused from
// their headers with both figures, as a Sun Raster input of that size
// is, and never decoded (which would fail on the garbage).
TEST_F(HostMemory, DecodedInputsCountTheConversionBeforeDecoding)
{
	Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
	const uint32_t tags[][3] = {{256, 4, 12000}, {257, 4, 12000}, {258, 3, 8}, {259, 3, 1},
		{262, 3, 1}, {273, 4, 8 + 2 + 9 * 12 + 4}, {277, 3, 1}, {278, 4, 12000},
		{279, 4, 144000000}};
	for (const auto& t : tags) {
		for (uint32_t v : {t[0] | t[1] << 16, 1u, t[2]})
			for (int shift = 0; shift < 32; shift += 8)
				tiff.push_back((uint8_t)(v >> shift));
	}
	tiff.insert(tiff.end(), 4 + 4096, 0x5a);
	std::string pgm_head = "P5 12000 12000 255\n";
	Bytes pgm(pgm_head.begin(), pgm_head.end());
	pgm.insert(pgm.end(), 4096, 0x5a);
	const struct {
		const char* name;
		const Bytes* file;
		const char* needs;
	} cases[] = {
		{"in.tif", &tiff, "274.7 MB"},
		{"in.pgm", &pgm, "274.7 MB"},
	};
	for (const auto& c : cases) {
		ASSERT_TRUE(write_file(dir.file(c.name), *c.file));
		ToolRun run = limited(std::string(c.name) + " out.ras");
		EXPECT_EQ(run.status, 1) << c.name;
		EXPECT_EQ(run.err, std::string("quillon-translate: ") + c.name
			+ ": image too large for memory: needs " + c.needs + " of 256.0 MB\n");
		EXPECT_FALSE(file_exists(dir.file("out.ras")));
	}
}

// Inputs that never end and are no image are refused after their first
// bytes, from a device and from a pipe.
TEST_F(HostMemory, EndlessInputsThatAreNoImageAreRefusedAtOnce)
{
	const char* const refused = ": not a Sun Raster image or translator bitmap, nor a ";
	ToolRun run = limited("/dev/zero out.ras");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err.find(std::string("quillon-translate: /dev/zero") + refused), 0u) << run.err;
	EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
	run = limited("- out.ras", "cat /dev/zero");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err.find(std::string("quillon-translate: -") + refused), 0u) << run.err;
	EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
	EXPECT_FALSE(file_exists(dir.file("out.ras")));
}

// A valid image followed by bytes without end, on a pipe, is read as far as
// the image reaches and converts: plain, byte-encoded, and a bitmap.
TEST_F(HostMemory, AnImageFollowedByEndlessBytesConverts)
{
	Bytes plain = ras_header(1, 1, 8, 1);
	plain.insert(plain.end(), {0x7b, 0x00});
	Bytes encoded = ras_header(1, 1, 8, 2);
	encoded.insert(encoded.end(), {0x80, 0x01, 0x7b});
	Bytes bitmap = make_bits(1, 1, B_GRAY8, 4, Bytes{0x7b, 0, 0, 0});
	const struct {
		const char* name;
		Bytes image;
	} cases[] = {{"plain.ras", plain}, {"encoded.ras", encoded}, {"one.bits", bitmap}};
	for (const auto& c : cases) {
		ASSERT_TRUE(write_file(dir.file(c.name), c.image));
		ToolRun run = limited("--type bits --space gray8 - out.bits",
			std::string("{ cat ") + c.name + "; cat /dev/zero; }");
		ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
		EXPECT_EQ(file("out.bits"), make_bits(1, 1, B_GRAY8, 4, Bytes{0x7b, 0, 0, 0})) << c.name;
	}
}

// A 1 x 1 byte-encoded image padded to 3 GiB: its decoder can use five
// bytes of the padding at most, and no more is fetched.
TEST_F(HostMemory, APaddedEncodedImageConverts)
{
	Bytes image = ras_header(1, 1, 8, 2);
	image.insert(image.end(), {0x80, 0x01, 0x7b});
	sparse_file("padded.ras", image, (off_t)3 << 30);
	ToolRun run = limited("--space gray8 padded.ras out.bits");
	ASSERT_EQ(run.status, 0) << how << ": " << run.err;
	EXPECT_EQ(file("out.bits"), make_bits(1, 1, B_GRAY8, 4, Bytes{0x7b, 0, 0, 0}));
}

// Six files that each take nearly half the budget, all of it touched: two
// at most fit at once, the others wait for them, and every one converts,
// where six at once would pass the limit. From translator bitmaps, where
// the add-on holds all; and from PNG, where the host holds the decoded
// image when the add-on asks for more, is refused, gives it back and starts
// again with all it needs reserved.
TEST_F(HostMemory, ABatchThatFitsOnlyInTurnConverts)
{
	// 49 MB as B_RGB32, and as much again for the B_RGB32 output buffer:
	// 98 MB of 268 for each, 588 MB for six at once.
	const uint32_t side = 3500;
	Bytes rows((size_t)side * side * 4, 0);
	for (size_t i = 0; i < rows.size(); i += 4)
		rows[i + 1] = 0x60;
	Bytes bitmap = make_bits(side, side, B_RGB32, side * 4, rows);
	rows.clear();
	Bytes opaque((size_t)side * side * 3, 0);
	for (size_t i = 0; i < opaque.size(); i += 3)
		opaque[i + 1] = 0x60;
	ASSERT_TRUE(write_png(dir.file("in.png"), side, side, SPNG_COLOR_TYPE_TRUECOLOR, 8, opaque));
	Bytes png = file("in.png");
	std::string bits_inputs, png_inputs;
	for (int i = 0; i < 6; i++) {
		std::string name = "in" + std::to_string(i);
		ASSERT_TRUE(write_file(dir.file(name + ".bits"), bitmap));
		ASSERT_TRUE(write_file(dir.file(name + ".png"), png));
		bits_inputs += " " + name + ".bits";
		png_inputs += " " + name + ".png";
	}
	ASSERT_EQ(run_tool(dir, "in0.bits alone.png").status, 0);
	Bytes alone = file("alone.png");
	ASSERT_GT(alone.size(), 8u);
	for (const std::string& inputs : {bits_inputs, png_inputs}) {
		ToolRun run = limited("-j 6 --type png --output-dir out" + inputs);
		ASSERT_EQ(run.status, 0) << how << ": " << run.err;
		EXPECT_NE(run.err.find("6 converted, 0 failed"), std::string::npos) << run.err;
		for (int i = 0; i < 6; i++)
			EXPECT_EQ(file("out/in" + std::to_string(i) + ".png"), alone) << i;
	}
}

// A grey image crosses the host in B_GRAY8, the space it came in: 9000 x
// 9000 is 81 MB so, where it would be 324 MB at 32 bits, more than the
// budget. From a PNG, decoded as the add-on reads it, and from a PGM, which
// its decoder holds whole (and counts with the add-on's output before it
// decodes a row). The PNG written holds every level as it was.
TEST_F(HostMemory, AGreyImageFitsAsGreyOnItsWayToPng)
{
	const uint32_t side = 9000;
	auto level = [](uint32_t x, uint32_t y) { return (uint8_t)(x + 3 * y + (x * y >> 9)); };
	Bytes grey((size_t)side * side);
	for (uint32_t y = 0; y < side; y++)
		for (uint32_t x = 0; x < side; x++)
			grey[(size_t)y * side + x] = level(x, y);
	ASSERT_TRUE(write_png(dir.file("grey.png"), side, side, SPNG_COLOR_TYPE_GRAYSCALE, 8, grey));
	std::string head = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
	grey.insert(grey.begin(), head.begin(), head.end());
	ASSERT_TRUE(write_file(dir.file("grey.pgm"), grey));
	grey.clear();
	grey.shrink_to_fit();
	for (const char* input : {"grey.png", "grey.pgm"}) {
		SCOPED_TRACE(input);
		ToolRun run = limited(std::string(input) + " out.png");
		ASSERT_EQ(run.status, 0) << how << ": " << run.err;

		Bytes png = file("out.png");
		spng_ctx* ctx = spng_ctx_new(0);
		ASSERT_NE(ctx, nullptr);
		spng_set_png_buffer(ctx, png.data(), png.size());
		spng_ihdr ihdr;
		size_t size = 0;
		ASSERT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
		EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_GRAYSCALE);
		ASSERT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_G8, &size), 0);
		ASSERT_EQ(size, (size_t)side * side);
		Bytes back(size);
		ASSERT_EQ(spng_decode_image(ctx, back.data(), size, SPNG_FMT_G8, 0), 0);
		spng_ctx_free(ctx);
		size_t wrong = 0;
		for (uint32_t y = 0; y < side; y++)
			for (uint32_t x = 0; x < side; x++)
				wrong += back[(size_t)y * side + x] != level(x, y);
		EXPECT_EQ(wrong, 0u);
	}
}

}  // namespace
