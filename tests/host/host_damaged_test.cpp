// Damaged JPEG and TIFF inputs, end to end: each kind of file cut at
// several points is refused with the library's words and OUTPUT left as it
// was, or under --partial written whole with one warning line. Made here
// from one picture with cjpeg, ImageMagick and tiffcp; the TIFFs are laid
// out again with their directory first (as many writers do), so that a cut
// inside the data leaves a directory to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "host_test_images.h"

namespace {

uint32_t le16(const Bytes& b, size_t at)
{
	return at + 2 <= b.size() ? (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 : 0;
}

uint32_t le32(const Bytes& b, size_t at)
{
	return le16(b, at) | le16(b, at + 2) << 16;
}

void put16(Bytes& b, uint32_t v)
{
	b.push_back((uint8_t)v);
	b.push_back((uint8_t)(v >> 8));
}

void put32(Bytes& b, uint32_t v)
{
	put16(b, v & 0xffff);
	put16(b, v >> 16);
}

// One directory entry: its tag, type and count, and the value's bytes.
struct Entry {
	uint16_t tag;
	uint16_t type;
	uint32_t count;
	Bytes value;
};

size_t type_size(uint16_t type)
{
	switch (type) {
		case 3: case 8: return 2;
		case 4: case 9: case 11: return 4;
		case 5: case 10: case 12: return 8;
		default: return 1;
	}
}

Entry shorts(uint16_t tag, std::initializer_list<uint32_t> values)
{
	Entry e{tag, 3, (uint32_t)values.size(), {}};
	for (uint32_t v : values)
		put16(e.value, v);
	return e;
}

Entry longs(uint16_t tag, const std::vector<uint32_t>& values)
{
	Entry e{tag, 4, (uint32_t)values.size(), {}};
	for (uint32_t v : values)
		put32(e.value, v);
	return e;
}

// A little-endian TIFF: header, the one directory, the values that do not
// fit in their entries, then the chunks (strips or tiles) in order, whose
// offsets go in `offsets_tag` and sizes in `counts_tag`, and last the
// colour map, as libtiff places it. *placed says where each value outside
// its entry went.
Bytes directory_first(std::vector<Entry> entries, const std::vector<Bytes>& chunks,
	uint16_t offsets_tag = 273, uint16_t counts_tag = 279,
	std::map<uint16_t, size_t>* placed = nullptr)
{
	std::vector<uint32_t> sizes;
	for (const Bytes& c : chunks)
		sizes.push_back((uint32_t)c.size());
	entries.push_back(longs(offsets_tag, std::vector<uint32_t>(chunks.size(), 0)));
	entries.push_back(longs(counts_tag, sizes));
	std::sort(entries.begin(), entries.end(),
		[](const Entry& a, const Entry& b) { return a.tag < b.tag; });
	size_t outside = 8 + 2 + 12 * entries.size() + 4;
	size_t data = outside;
	for (const Entry& e : entries)
		if (e.value.size() > 4 && e.tag != 320)
			data += (e.value.size() + 1) & ~(size_t)1;
	std::vector<uint32_t> offsets;
	size_t end = data;
	for (size_t i = 0; i < chunks.size(); end += chunks[i].size(), i++)
		offsets.push_back((uint32_t)end);
	end += end % 2;
	Bytes out = {'I', 'I', 42, 0};
	put32(out, 8);
	put16(out, (uint32_t)entries.size());
	Bytes values, map;
	for (Entry& e : entries) {
		if (e.tag == offsets_tag)
			e = longs(offsets_tag, offsets);
		put16(out, e.tag);
		put16(out, e.type);
		put32(out, e.count);
		if (e.value.size() <= 4) {
			Bytes inline_value = e.value;
			inline_value.resize(4, 0);
			out.insert(out.end(), inline_value.begin(), inline_value.end());
		} else {
			size_t at = e.tag == 320 ? end : outside + values.size();
			put32(out, (uint32_t)at);
			if (placed != nullptr)
				(*placed)[e.tag] = at;
			Bytes& into = e.tag == 320 ? map : values;
			into.insert(into.end(), e.value.begin(), e.value.end());
			if (into.size() % 2 != 0)
				into.push_back(0);
		}
	}
	put32(out, 0);
	out.insert(out.end(), values.begin(), values.end());
	for (const Bytes& c : chunks)
		out.insert(out.end(), c.begin(), c.end());
	if (out.size() % 2 != 0)
		out.push_back(0);
	out.insert(out.end(), map.begin(), map.end());
	if (placed != nullptr)
		(*placed)[0] = end;  // where the chunks end
	return out;
}

// The same image as a libtiff-made file (its directory at the end), laid
// out directory first; *map_at is where the colour map's values start,
// when it has one, *data_end where the chunks end.
Bytes relaid(const Bytes& tiff, size_t* map_at = nullptr, size_t* data_end = nullptr)
{
	EXPECT_EQ(le16(tiff, 0), 0x4949u) << "little-endian TIFFs only";
	size_t ifd = le32(tiff, 4);
	uint32_t n = le16(tiff, ifd);
	std::vector<Entry> entries;
	std::map<uint16_t, std::vector<uint32_t>> numbers;
	for (uint32_t i = 0; i < n; i++) {
		size_t at = ifd + 2 + 12 * i;
		Entry e{(uint16_t)le16(tiff, at), (uint16_t)le16(tiff, at + 2), le32(tiff, at + 4), {}};
		size_t size = type_size(e.type) * e.count;
		size_t from = size <= 4 ? at + 8 : le32(tiff, at + 8);
		e.value.assign(tiff.begin() + (long)from, tiff.begin() + (long)(from + size));
		if (e.type == 3 || e.type == 4)
			for (uint32_t k = 0; k < e.count; k++)
				numbers[e.tag].push_back(e.type == 3 ? le16(e.value, 2 * k) : le32(e.value, 4 * k));
		entries.push_back(e);
	}
	bool tiled = numbers.count(324) != 0;
	uint16_t offsets_tag = tiled ? 324 : 273, counts_tag = tiled ? 325 : 279;
	std::vector<Bytes> chunks;
	for (size_t i = 0; i < numbers[offsets_tag].size(); i++) {
		size_t from = numbers[offsets_tag][i];
		chunks.emplace_back(tiff.begin() + (long)from,
			tiff.begin() + (long)(from + numbers[counts_tag][i]));
	}
	entries.erase(std::remove_if(entries.begin(), entries.end(),
		[&](const Entry& e) { return e.tag == offsets_tag || e.tag == counts_tag; }),
		entries.end());
	std::map<uint16_t, size_t> placed;
	Bytes out = directory_first(entries, chunks, offsets_tag, counts_tag, &placed);
	if (map_at != nullptr)
		*map_at = placed.count(320) ? placed[320] : 0;
	if (data_end != nullptr)
		*data_end = placed[0];
	return out;
}

// The offset of a JPEG's first marker `code`, or 0.
size_t jpeg_marker(const Bytes& jpeg, uint8_t code)
{
	for (size_t i = 2; i + 1 < jpeg.size(); i++)
		if (jpeg[i] == 0xff && jpeg[i + 1] == code)
			return i;
	return 0;
}

Bytes cut(const Bytes& file, size_t keep)
{
	return Bytes(file.begin(), file.begin() + (long)std::min(keep, file.size()));
}

class DamagedInputs : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (const char* program : {"cjpeg", "tiffcp", "convert-im6.q16"})
			if (!have_program(program))
				GTEST_SKIP() << program << " is not installed";
	}

	Bytes made(const std::string& command, const std::string& name)
	{
		std::string out;
		EXPECT_EQ(run_command("cd '" + dir.path() + "' && " + command, &out), 0) << command;
		Bytes bytes;
		EXPECT_TRUE(read_file(dir.file(name), &bytes)) << command;
		EXPECT_GT(bytes.size(), 100u) << command;
		return bytes;
	}

	// The picture every file is made of: a plasma, the same at every run.
	void make_source()
	{
		made("convert-im6.q16 -size 128x96 -seed 5 plasma:fractal -depth 8 src.ppm", "src.ppm");
	}

	TempDir dir;
};

const char kOld[] = "the old output";

// What a file cut at one point gives.
struct CutCase {
	std::string what;
	std::string extension;
	Bytes file;
	bool partial_writes;  // --partial writes it; else it is refused with it too
	const char* words;    // in the reason, after "damaged JPEG/TIFF image: "
};

TEST_F(DamagedInputs, AreRefusedOrWrittenUnderPartialWithAWarning)
{
	make_source();
	std::vector<CutCase> cases;
	struct Jpeg {
		const char* kind;
		const char* options;
	} jpegs[] = {{"baseline", ""}, {"progressive", "-progressive"},
		{"arithmetic", "-arithmetic"}};
	for (const Jpeg& j : jpegs) {
		std::string name = std::string(j.kind) + ".jpg";
		Bytes jpeg = made(std::string("cjpeg ") + j.options + " src.ppm > " + name, name);
		size_t scan = jpeg_marker(jpeg, 0xda);
		size_t tables = jpeg_marker(jpeg, 0xdb);
		ASSERT_GT(scan, 0u);
		ASSERT_GT(tables, 0u);
		std::string kind = j.kind;
		cases.push_back({kind + ", inside the header", "jpg", cut(jpeg, 10), false,
			"Premature end of JPEG file"});
		cases.push_back({kind + ", inside the tables", "jpg", cut(jpeg, tables + 20), false,
			"Premature end of JPEG file"});
		cases.push_back({kind + ", at 30 %", "jpg", cut(jpeg, jpeg.size() * 3 / 10), true,
			"Premature end of JPEG file"});
		cases.push_back({kind + ", in the middle of the data", "jpg",
			cut(jpeg, (scan + jpeg.size()) / 2), true, "Premature end of JPEG file"});
		cases.push_back({kind + ", just before the end", "jpg", cut(jpeg, jpeg.size() - 12),
			true, "Premature end of JPEG file"});
	}

	struct Tiff {
		const char* kind;
		const char* command;
	} tiffs[] = {
		{"strips", "convert-im6.q16 src.ppm -compress none made.tif && tiffcp -r 8 made.tif t.tif"},
		{"tiles", "convert-im6.q16 src.ppm -compress none made.tif && "
			"tiffcp -c lzw -t -w 32 -l 32 made.tif t.tif"},
		{"palette", "convert-im6.q16 src.ppm -colors 200 -type Palette -compress none made.tif "
			"&& tiffcp -r 8 made.tif t.tif"},
		{"G4", "convert-im6.q16 src.ppm -monochrome -compress Group4 t.tif"},
		{"CIE Lab", "convert-im6.q16 src.ppm -colorspace Lab -compress none "
			"-define tiff:rows-per-strip=8 t.tif"},
	};
	for (const Tiff& t : tiffs) {
		size_t map_at = 0, data_end = 0;
		Bytes tiff = relaid(made(t.command, "t.tif"), &map_at, &data_end);
		std::string kind = t.kind;
		cases.push_back({kind + ", inside the header", "tif", cut(tiff, 6), false, ""});
		cases.push_back({kind + ", inside the directory", "tif", cut(tiff, 30), false, ""});
		if (map_at != 0)
			cases.push_back({kind + ", inside the colour map", "tif", cut(tiff, map_at + 100),
				true, "IO error during reading of \"ColorMap\"; tag ignored"});
		cases.push_back({kind + ", in the middle of the data", "tif", cut(tiff, data_end / 2),
			true, ""});
		cases.push_back({kind + ", just before the end of the data", "tif",
			cut(tiff, data_end - 16), true, ""});
	}

	for (const CutCase& c : cases) {
		SCOPED_TRACE(c.what);
		std::string input = "in." + c.extension;
		std::string type = c.extension == "jpg" ? "JPEG" : "TIFF";
		ASSERT_TRUE(write_file(dir.file(input), c.file));
		ASSERT_TRUE(write_text(dir.file("out.png"), kOld));
		ToolRun refused = run_tool(dir, input + " out.png");
		EXPECT_EQ(refused.status, 1);
		std::string prefix = "quillon-translate: " + input + ": damaged " + type + " image: ";
		EXPECT_EQ(refused.err.find(prefix + c.words), 0u) << refused.err;
		EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
		std::string left;
		ASSERT_TRUE(read_text(dir.file("out.png"), &left));
		EXPECT_EQ(left, kOld);

		ToolRun partial = run_tool(dir, "--partial " + input + " out.png");
		if (!c.partial_writes) {
			EXPECT_EQ(partial.status, 1);
			EXPECT_EQ(partial.err.find(prefix), 0u) << partial.err;
			ASSERT_TRUE(read_text(dir.file("out.png"), &left));
			EXPECT_EQ(left, kOld);
			continue;
		}
		EXPECT_EQ(partial.status, 0) << partial.err;
		EXPECT_EQ(partial.err.find("quillon-translate: " + input + ": warning: damaged " + type
			+ " image: " + c.words), 0u) << partial.err;
		EXPECT_NE(partial.err.find("; the missing part is filled\n"), std::string::npos)
			<< partial.err;
		EXPECT_EQ(std::count(partial.err.begin(), partial.err.end(), '\n'), 1) << partial.err;
		PngImage png;
		ASSERT_TRUE(read_png(dir.file("out.png"), &png));
		EXPECT_EQ(png.width, 128u);
		EXPECT_EQ(png.height, 96u);
	}
}

// A cut strip is not filled with the strips before it: under --partial
// the rows past the cut are black, in the direct path and through
// libtiff's RGBA interface (CIE Lab) alike, and the rows before it are
// the image's.
TEST_F(DamagedInputs, RowsPastACutStripAreBlack)
{
	make_source();
	const char* const commands[] = {
		"convert-im6.q16 src.ppm -compress none made.tif && tiffcp -r 8 made.tif t.tif",
		"convert-im6.q16 src.ppm -colorspace Lab -compress none -define tiff:rows-per-strip=8 "
			"t.tif",
	};
	for (const char* command : commands) {
		SCOPED_TRACE(command);
		Bytes whole = relaid(made(command, "t.tif"));
		ASSERT_TRUE(write_file(dir.file("whole.tif"), whole));
		ASSERT_TRUE(write_file(dir.file("cut.tif"), cut(whole, whole.size() / 2)));
		ASSERT_EQ(run_tool(dir, "whole.tif whole.png").status, 0);
		ToolRun run = run_tool(dir, "--partial cut.tif cut.png");
		ASSERT_EQ(run.status, 0) << run.err;
		PngImage a, b;
		ASSERT_TRUE(read_png(dir.file("whole.png"), &a));
		ASSERT_TRUE(read_png(dir.file("cut.png"), &b));
		ASSERT_EQ(a.rgba.size(), b.rgba.size());
		size_t row = 128 * 4;
		// The first 4 strips of 8 rows are whole.
		EXPECT_TRUE(std::equal(a.rgba.begin(), a.rgba.begin() + (long)(32 * row),
			b.rgba.begin()));
		for (size_t y = 88; y < 96; y++)
			for (size_t x = 0; x < 128; x++) {
				const uint8_t* p = &b.rgba[y * row + 4 * x];
				ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255)
					<< "pixel " << x << ", " << y;
			}
	}
}

// A bad code word in G4 data: libtiff reads on, the rows after it garbage.
TEST_F(DamagedInputs, ABadCodeWordInFaxData)
{
	make_source();
	Bytes g4 = made("convert-im6.q16 src.ppm -monochrome -compress Group4 t.tif", "t.tif");
	size_t ifd = le32(g4, 4);
	size_t strip = 0;
	for (uint32_t i = 0; i < le16(g4, ifd); i++)
		if (le16(g4, ifd + 2 + 12 * i) == 273)
			strip = le32(g4, ifd + 2 + 12 * i + 8);
	ASSERT_GT(strip, 0u);
	for (size_t i = strip + 200; i < strip + 208; i++)
		g4[i] ^= 0x5a;
	ASSERT_TRUE(write_file(dir.file("bad.tif"), g4));
	ToolRun run = run_tool(dir, "bad.tif out.png");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err.find("quillon-translate: bad.tif: damaged TIFF image: "), 0u) << run.err;
	EXPECT_NE(run.err.find(" at line "), std::string::npos) << run.err;
	EXPECT_FALSE(file_exists(dir.file("out.png")));
	run = run_tool(dir, "--partial bad.tif out.png");
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err.find("quillon-translate: bad.tif: warning: damaged TIFF image: "), 0u)
		<< run.err;
	EXPECT_TRUE(file_exists(dir.file("out.png")));
}

// The pixels of a 4 x 3 image of RGBA samples, alpha of every level.
Bytes rgba_samples()
{
	Bytes samples;
	for (int i = 0; i < 12; i++)
		samples.insert(samples.end(), {(uint8_t)(20 * i), (uint8_t)(255 - 20 * i),
			(uint8_t)(i * 7), (uint8_t)(i * 23)});
	return samples;
}

// Four samples of RGB and no ExtraSamples tag: the fourth is alpha, as
// ImageMagick reads it, and --identify says so.
TEST_F(DamagedInputs, FourSamplesOfRgbWithoutExtraSamplesAreAlpha)
{
	Bytes tiff = directory_first({shorts(256, {4}), shorts(257, {3}), shorts(258, {8, 8, 8, 8}),
		shorts(259, {1}), shorts(262, {2}), shorts(277, {4}), shorts(278, {3})},
		{rgba_samples()});
	ASSERT_TRUE(write_file(dir.file("four.tif"), tiff));
	ToolRun run = run_tool(dir, "four.tif out.pam");
	ASSERT_EQ(run.status, 0) << run.err;
	Bytes ours;
	ASSERT_TRUE(read_file(dir.file("out.pam"), &ours));
	std::string theirs;
	ASSERT_EQ(run_command("convert-im6.q16 '" + dir.file("four.tif") + "' -depth 8 rgba:-",
		&theirs), 0);
	ASSERT_EQ(theirs.size(), 48u);
	ASSERT_GE(ours.size(), 48u);
	EXPECT_EQ(Bytes(ours.end() - 48, ours.end()), Bytes(theirs.begin(), theirs.end()));
	EXPECT_EQ(Bytes(theirs.begin(), theirs.end()), rgba_samples());

	ToolRun facts = run_tool(dir, "--identify --json four.tif");
	ASSERT_EQ(facts.status, 0) << facts.err;
	EXPECT_NE(facts.out.find("\"alpha\": true"), std::string::npos) << facts.out;
	EXPECT_NE(facts.out.find("unassociated alpha"), std::string::npos) << facts.out;
}

// A 16-bit palette with alpha, cut inside its colour map of 65536 entries
// at the end of the file: libtiff drops the map and reads the indices as
// grey and alpha, which is no reading of the file (whole, it is of a kind
// not supported).
TEST_F(DamagedInputs, A16BitPaletteCutInsideItsMap)
{
	Bytes pixels;
	for (int i = 0; i < 16; i++) {
		put16(pixels, (uint32_t)(i * 4099));
		put16(pixels, 0xffff);
	}
	Bytes map;
	for (int c = 0; c < 3; c++)
		for (uint32_t i = 0; i < 65536; i++)
			put16(map, (i * (c + 3)) & 0xffff);
	Entry colours{320, 3, 3 * 65536, map};
	Bytes tiff = directory_first({shorts(256, {4}), shorts(257, {4}), shorts(258, {16, 16}),
		shorts(259, {1}), shorts(262, {3}), shorts(277, {2}), shorts(278, {4}),
		shorts(338, {2}), colours}, {pixels});
	ASSERT_TRUE(write_file(dir.file("cut.tif"), cut(tiff, tiff.size() - 1000)));
	ASSERT_TRUE(write_text(dir.file("out.png"), kOld));
	ToolRun run = run_tool(dir, "cut.tif out.png");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "quillon-translate: cut.tif: damaged TIFF image: IO error during reading "
		"of \"ColorMap\"; tag ignored\n");
	std::string left;
	ASSERT_TRUE(read_text(dir.file("out.png"), &left));
	EXPECT_EQ(left, kOld);
	run = run_tool(dir, "--partial cut.tif out.png");
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err, "quillon-translate: cut.tif: warning: damaged TIFF image: IO error during "
		"reading of \"ColorMap\"; tag ignored; the missing part is filled\n");
}

}  // namespace
