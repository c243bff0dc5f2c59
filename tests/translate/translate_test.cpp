// Translate from end to end: the output's form chosen from the message, the
// settings and the source; both output headers; the four directions; the
// write-out's failures; refusals and the memory ceiling.
#include <gtest/gtest.h>

#include "colorspace.h"
#include "image_block.h"
#include "rle.h"
#include "translate_images.h"

namespace {

const uint32_t kRas = 'ras ';
const uint32_t kBits = 'bits';

class TranslateTest : public ::testing::Test {
protected:
	void SetUp() override { set_settings(0, false); }
	void TearDown() override
	{
		set_settings(0, false);
		set_memory_ceiling_for_testing(0);
	}
};

// A 24-bit Sun Raster image, width 5 (rows of 16: 15 and a pad byte).
Bytes ras24(int width = 5, int height = 3)
{
	int rowbytes = (3 * width + 1) / 2 * 2;
	Bytes rows = pattern((size_t)rowbytes * height, 24);
	return ras_image(width, height, 24, rows);
}

// A B_RGB32 bitmap, width 5.
Bytes bits32(int width = 5, int height = 3)
{
	return bits_image(width, height, 4 * width, B_RGB32,
		pattern((size_t)4 * width * height, 32));
}

Bytes decode_all(const Bytes& encoded, size_t n)
{
	Bytes out(n);
	out.resize(rle_decode_block(encoded.data(), encoded.size(), out.data(), n));
	return out;
}

// #pragma mark - Output headers

TEST_F(TranslateTest, TypeZeroWritesABitmapStream)
{
	Translated t = translate(ras24(), 0);
	ASSERT_EQ(t.status, B_OK);
	BitsOutput bits;
	ASSERT_TRUE(parse_bits(t.out, &bits));
	EXPECT_EQ(bits.magic, kBits);
}

TEST_F(TranslateTest, Ras24ToBitsDefaultsToRgb32)
{
	Bytes file = ras24(5, 3);
	Translated t = translate(file, kBits);
	ASSERT_EQ(t.status, B_OK);
	BitsOutput bits;
	ASSERT_TRUE(parse_bits(t.out, &bits));
	EXPECT_EQ(bits.colors, (uint32_t)B_RGB32);
	EXPECT_EQ(bits.rowBytes, 20u);
	EXPECT_EQ(bits.dataSize, 60u);
	EXPECT_EQ(bits.left, 0.0f);
	EXPECT_EQ(bits.top, 0.0f);
	EXPECT_EQ(bits.right, 4.0f);
	EXPECT_EQ(bits.bottom, 2.0f);
	ASSERT_EQ(bits.data.size(), 60u);
	// Blue, green, red as stored, alpha 255; the pad byte is gone.
	for (int y = 0; y < 3; y++)
		for (int x = 0; x < 5; x++)
			for (int c = 0; c < 4; c++)
				ASSERT_EQ(bits.data[y * 20 + x * 4 + c], c == 3 ? 255 : file[32 + y * 16 + x * 3 + c])
					<< x << "," << y << "," << c;
}

TEST_F(TranslateTest, RequestedRgb24BitmapRowsArePaddedToFour)
{
	BMessage ext;
	ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_RGB24);
	Bytes file = ras24(5, 3);
	Translated t = translate(file, kBits, &ext);
	ASSERT_EQ(t.status, B_OK);
	BitsOutput bits;
	ASSERT_TRUE(parse_bits(t.out, &bits));
	EXPECT_EQ(bits.colors, (uint32_t)B_RGB24);
	EXPECT_EQ(bits.rowBytes, 16u);
	EXPECT_EQ(bits.dataSize, 48u);
	ASSERT_EQ(bits.data.size(), 48u);
	// Same row size as the input: the rows are the stored ones, the pad
	// byte 0.
	for (int y = 0; y < 3; y++) {
		EXPECT_EQ(Bytes(bits.data.begin() + y * 16, bits.data.begin() + y * 16 + 15),
			Bytes(file.begin() + 32 + y * 16, file.begin() + 32 + y * 16 + 15));
		EXPECT_EQ(bits.data[y * 16 + 15], 0);
	}
}

TEST_F(TranslateTest, BoundsOf640By480)
{
	Bytes file = ras_image(640, 480, 1, Bytes(80 * 480, 0));
	Translated t = translate(file, kBits);
	ASSERT_EQ(t.status, B_OK);
	ASSERT_GE(t.out.size(), 32u);
	EXPECT_EQ(Bytes(t.out.begin() + 4, t.out.begin() + 20),
		Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x1F, 0xC0, 0x00, 0x43, 0xEF, 0x80, 0x00}));
}

TEST_F(TranslateTest, Rgb32BitsToRasDefaultsTo24BitPlain)
{
	Bytes file = bits32(5, 3);
	Translated t = translate(file, kRas);
	ASSERT_EQ(t.status, B_OK);
	RasOutput ras;
	ASSERT_TRUE(parse_ras(t.out, &ras));
	EXPECT_EQ(ras.magic, 0x59a66a95u);
	EXPECT_EQ(ras.width, 5u);
	EXPECT_EQ(ras.height, 3u);
	EXPECT_EQ(ras.depth, 24u);
	EXPECT_EQ(ras.type, 1u);
	EXPECT_EQ(ras.maptype, 0u);
	EXPECT_EQ(ras.maplength, 0u);
	EXPECT_EQ(ras.length, 48u);
	ASSERT_EQ(ras.data.size(), 48u);  // rows of 15 raised to 16
	for (int y = 0; y < 3; y++) {
		for (int x = 0; x < 5; x++)
			for (int c = 0; c < 3; c++)
				ASSERT_EQ(ras.data[y * 16 + x * 3 + c], file[32 + y * 20 + x * 4 + c]);
		EXPECT_EQ(ras.data[y * 16 + 15], 0) << "pad byte of row " << y;
	}
}

TEST_F(TranslateTest, Cmap8RasOutputCarriesTheSystemPalette)
{
	set_settings(B_CMAP8, false);
	Translated t = translate(bits32(5, 3), kRas);
	ASSERT_EQ(t.status, B_OK);
	RasOutput ras;
	ASSERT_TRUE(parse_ras(t.out, &ras));
	EXPECT_EQ(ras.depth, 8u);
	EXPECT_EQ(ras.maptype, 1u);
	EXPECT_EQ(ras.maplength, 768u);
	ASSERT_EQ(ras.map.size(), 768u);
	const color_map* palette = system_colors();
	for (int i = 0; i < 256; i++) {
		ASSERT_EQ(ras.map[i], palette->color_list[i].red) << i;
		ASSERT_EQ(ras.map[256 + i], palette->color_list[i].green) << i;
		ASSERT_EQ(ras.map[512 + i], palette->color_list[i].blue) << i;
	}
	EXPECT_EQ(ras.data.size(), 18u);  // rows of 5 raised to 6
	EXPECT_EQ(t.out.size(), 32u + 768 + 18);
}

// #pragma mark - The colour space and its substitutions

enum Origin { MESSAGE, SETTING, SOURCE };

struct SpaceCase {
	Origin origin;
	int32 value;
	uint32_t type;
	color_space expected;
};

// An input of `space` for the source cases; B_RGB32 otherwise.
Bytes input_in(color_space space)
{
	int rowbytes = calc_rowbytes(space, 5);
	return bits_image(5, 2, rowbytes, space, pattern((size_t)rowbytes * 2, 7));
}

color_space output_space(const Translated& t, uint32_t type)
{
	if (type == kBits) {
		BitsOutput bits;
		return parse_bits(t.out, &bits) ? (color_space)bits.colors : B_NO_COLOR_SPACE;
	}
	RasOutput ras;
	if (!parse_ras(t.out, &ras))
		return B_NO_COLOR_SPACE;
	static const color_space kByDepth[] = {B_GRAY1, B_GRAY8, B_RGB24, B_RGBA32_BIG};
	if (ras.depth == 8 && ras.maptype == 1)
		return B_CMAP8;
	return kByDepth[ras.depth == 1 ? 0 : ras.depth == 8 ? 1 : ras.depth == 24 ? 2 : 3];
}

TEST_F(TranslateTest, ColourSpaceSubstitutions)
{
	const SpaceCase cases[] = {
		// Bitmap output takes a request as it stands...
		{MESSAGE, B_RGB24, kBits, B_RGB24},
		{MESSAGE, B_RGB24_BIG, kBits, B_RGB24_BIG},
		{MESSAGE, B_GRAY1, kBits, B_GRAY1},
		{MESSAGE, B_RGBA15_BIG, kBits, B_RGBA15_BIG},
		{MESSAGE, B_CMYK32, kBits, B_CMYK32},
		// ...but turns 24-bit defaults into 32-bit.
		{SETTING, B_RGB24, kBits, B_RGB32},
		{SETTING, B_RGB24_BIG, kBits, B_RGB32},
		{SETTING, B_RGB32, kBits, B_RGB32},
		{SETTING, B_GRAY8, kBits, B_GRAY8},
		{SETTING, B_CMY24, kBits, B_CMY24},
		{SOURCE, B_RGB24, kBits, B_RGB32},
		{SOURCE, B_RGB24_BIG, kBits, B_RGB32},
		{SOURCE, B_RGB16, kBits, B_RGB16},
		{SOURCE, B_CMAP8, kBits, B_CMAP8},
		// Sun Raster output: anything outside 1 to 4 is written at 24 bits,
		// but for a request of alpha, which is written at 32.
		{MESSAGE, B_RGBA32, kRas, B_RGBA32_BIG},
		{MESSAGE, B_RGBA32_BIG, kRas, B_RGBA32_BIG},
		{SETTING, B_RGBA32, kRas, B_RGB24},
		// A source with alpha whose pixels are not all opaque (as these
		// patterns are not) keeps its alpha at 32 bits too.
		{SOURCE, B_RGBA32, kRas, B_RGBA32_BIG},
		{SOURCE, B_RGBA32_BIG, kRas, B_RGBA32_BIG},
		{MESSAGE, B_RGB32, kRas, B_RGB24},
		{MESSAGE, B_RGB24_BIG, kRas, B_RGB24},
		{MESSAGE, B_GRAY1, kRas, B_GRAY1},
		{MESSAGE, B_CMAP8, kRas, B_CMAP8},
		{MESSAGE, 7, kRas, B_RGB24},
		{MESSAGE, -3, kRas, B_RGB24},
		{SETTING, B_RGB32, kRas, B_RGB24},
		{SETTING, B_RGB16, kRas, B_RGB24},
		{SETTING, B_GRAY8, kRas, B_GRAY8},
		{SETTING, 0x7fffffff, kRas, B_RGB24},
		{SOURCE, B_RGB32, kRas, B_RGB24},
		{SOURCE, B_GRAY8, kRas, B_GRAY8},
		{SOURCE, B_GRAY1, kRas, B_GRAY1},
		{SOURCE, B_CMAP8, kRas, B_CMAP8},
		{SOURCE, B_CMYA32, kRas, B_RGBA32_BIG},
		{SOURCE, B_RGB16, kRas, B_RGB24},
	};
	for (const SpaceCase& c : cases) {
		SCOPED_TRACE(testing::Message() << "origin " << c.origin << " value " << c.value
										<< " type " << std::hex << c.type);
		set_settings(c.origin == SETTING ? c.value : 0, false);
		BMessage ext;
		if (c.origin == MESSAGE)
			ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, c.value);
		Bytes input = input_in(c.origin == SOURCE ? (color_space)c.value : B_RGB32);
		Translated t = translate(input, c.type, &ext);
		ASSERT_EQ(t.status, B_OK);
		EXPECT_EQ(output_space(t, c.type), c.expected);
	}
}

TEST_F(TranslateTest, MessageOverridesSettingAndZeroMeansNoRequest)
{
	set_settings(B_GRAY8, false);
	BMessage ext;
	ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_GRAY1);
	EXPECT_EQ(output_space(translate(bits32(), kBits, &ext), kBits), B_GRAY1);
	BMessage zero;
	zero.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, 0);
	EXPECT_EQ(output_space(translate(bits32(), kBits, &zero), kBits), B_GRAY8);
	// A value of another type under the key is no request either.
	BMessage wrong;
	wrong.AddBool(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, true);
	EXPECT_EQ(output_space(translate(bits32(), kBits, &wrong), kBits), B_GRAY8);
}

// #pragma mark - Encoding

struct EncodeCase {
	bool setting;
	int message;  // -1 absent, else the bool
	bool encoded;
};

TEST_F(TranslateTest, EncodingFromSettingAndMessage)
{
	const EncodeCase cases[] = {
		{false, -1, false}, {true, -1, true}, {true, 0, false}, {false, 1, true}, {true, 1, true},
	};
	Bytes input = bits32(9, 4);
	set_settings(0, false);
	RasOutput plain;
	ASSERT_TRUE(parse_ras(translate(input, kRas).out, &plain));
	for (const EncodeCase& c : cases) {
		SCOPED_TRACE(testing::Message() << c.setting << " " << c.message);
		set_settings(0, c.setting);
		BMessage ext;
		if (c.message >= 0)
			ext.AddBool(RAS_KEY_RLE, c.message == 1);
		Translated t = translate(input, kRas, &ext);
		ASSERT_EQ(t.status, B_OK);
		RasOutput ras;
		ASSERT_TRUE(parse_ras(t.out, &ras));
		EXPECT_EQ(ras.type, c.encoded ? 2u : 1u);
		EXPECT_EQ(ras.length, ras.data.size());
		if (c.encoded)
			EXPECT_EQ(decode_all(ras.data, plain.data.size()), plain.data);
		else
			EXPECT_EQ(ras.data, plain.data);
	}
}

TEST_F(TranslateTest, BitmapOutputIsNeverEncoded)
{
	Bytes input = ras_image(8, 4, 8, Bytes(32, 0x41));  // runs everywhere
	Translated plain = translate(input, kBits);
	ASSERT_EQ(plain.status, B_OK);
	set_settings(0, true);
	BMessage ext;
	ext.AddBool(RAS_KEY_RLE, true);
	Translated t = translate(input, kBits, &ext);
	ASSERT_EQ(t.status, B_OK);
	EXPECT_EQ(t.out, plain.out);
	EXPECT_EQ(t.out.size(), 32u + 32);
}

// #pragma mark - The four directions

TEST_F(TranslateTest, RasToRasKeepsPixelsAndClearsPads)
{
	// 8-bit grey, width 5: rows of 6 whose pad byte the file filled.
	Bytes rows = pattern(6 * 4, 3);
	Bytes file = ras_image(5, 4, 8, rows);
	for (bool encode : {false, true}) {
		SCOPED_TRACE(encode);
		BMessage ext;
		ext.AddBool(RAS_KEY_RLE, encode);
		Translated t = translate(file, kRas, &ext);
		ASSERT_EQ(t.status, B_OK);
		RasOutput ras;
		ASSERT_TRUE(parse_ras(t.out, &ras));
		EXPECT_EQ(ras.depth, 8u);
		EXPECT_EQ(ras.maptype, 0u);
		Bytes want = rows;
		for (int y = 0; y < 4; y++)
			want[y * 6 + 5] = 0;
		EXPECT_EQ(encode ? decode_all(ras.data, 24) : ras.data, want);
	}
}

TEST_F(TranslateTest, EncodedRasInputDecodes)
{
	Bytes rows = pattern(16 * 3, 5);
	for (int y = 0; y < 3; y++)
		rows[y * 16 + 15] = 0;
	Bytes encoded(2 * rows.size());
	encoded.resize(rle_encode_block(rows.data(), rows.size(), encoded.data()));
	Translated from_plain = translate(ras_image(5, 3, 24, rows), kBits);
	Translated from_encoded = translate(ras_image(5, 3, 24, encoded, 2), kBits);
	ASSERT_EQ(from_encoded.status, B_OK);
	EXPECT_EQ(from_encoded.out, from_plain.out);
}

TEST_F(TranslateTest, BitsToBitsInEachLayoutKeepsTheBytes)
{
	const color_space spaces[] = {B_GRAY1, B_GRAY8, B_CMAP8, B_RGB16, B_RGB24, B_RGB32,
		B_RGBA32, B_CMYK32, B_RGB24_BIG};
	for (color_space space : spaces) {
		SCOPED_TRACE(space);
		int rowbytes = calc_rowbytes(space, 7);
		size_t packed = (size_t)packed_rowbytes(space, 7);
		Bytes rows = pattern((size_t)rowbytes * 3, space);
		BMessage ext;
		ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, space);
		Translated t = translate(bits_image(7, 3, rowbytes, space, rows), kBits, &ext);
		ASSERT_EQ(t.status, B_OK);
		BitsOutput bits;
		ASSERT_TRUE(parse_bits(t.out, &bits));
		ASSERT_EQ(bits.data.size(), rows.size());
		for (int y = 0; y < 3; y++)
			for (size_t i = 0; i < (size_t)rowbytes; i++)
				ASSERT_EQ(bits.data[y * rowbytes + i], i < packed ? rows[y * rowbytes + i] : 0)
					<< "row " << y << " byte " << i;
	}
}

// Bitmap input with rows longer than needed: the extra bytes are dropped.
TEST_F(TranslateTest, WideInputRowsAreNarrowed)
{
	Bytes rows = pattern(40 * 2, 9);
	BMessage ext;
	ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_GRAY8);
	Translated t = translate(bits_image(5, 2, 40, B_GRAY8, rows), kBits, &ext);
	ASSERT_EQ(t.status, B_OK);
	BitsOutput bits;
	ASSERT_TRUE(parse_bits(t.out, &bits));
	EXPECT_EQ(bits.rowBytes, 8u);
	Bytes want{rows[0], rows[1], rows[2], rows[3], rows[4], 0, 0, 0, rows[40], rows[41],
		rows[42], rows[43], rows[44], 0, 0, 0};
	EXPECT_EQ(bits.data, want);
}

// #pragma mark - Refusals

TEST_F(TranslateTest, UnhandledOutputTypeTouchesNothing)
{
	FaultyIO in(ras24());
	BMallocIO out;
	EXPECT_EQ(Translate(&in, nullptr, nullptr, 'GIF ', &out), B_NO_TRANSLATOR);
	EXPECT_EQ(in.reads(), 0);
	EXPECT_EQ(in.Position(), 0);
	EXPECT_EQ(out.BufferLength(), 0u);
}

TEST_F(TranslateTest, RefusedHeaderWritesNothing)
{
	Translated t = translate(Bytes{1, 2, 3, 4, 5, 6}, kBits);
	EXPECT_EQ(t.status, B_NO_TRANSLATOR);
	EXPECT_TRUE(t.out.empty());
	t = translate(Bytes{}, kRas);
	EXPECT_EQ(t.status, B_NO_TRANSLATOR);
	EXPECT_TRUE(t.out.empty());
}

TEST_F(TranslateTest, SpaceWithoutLayoutIsRefusedWithNothingWritten)
{
	BMessage ext;
	ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, 7);
	Translated t = translate(ras24(), kBits, &ext);
	EXPECT_EQ(t.status, B_NO_TRANSLATOR);
	EXPECT_TRUE(t.out.empty());

	set_settings(0x1234, false);
	t = translate(ras24(), kBits);
	EXPECT_EQ(t.status, B_NO_TRANSLATOR);
	EXPECT_TRUE(t.out.empty());
	// Sun Raster output substitutes 24 bits instead.
	t = translate(ras24(), kRas);
	EXPECT_EQ(t.status, B_OK);
	EXPECT_EQ(output_space(t, kRas), B_RGB24);
}

TEST_F(TranslateTest, ShortPixelDataWritesNothing)
{
	Bytes file = ras24(5, 3);
	file.pop_back();
	Translated t = translate(file, kBits);
	EXPECT_EQ(t.status, B_IO_ERROR);
	EXPECT_TRUE(t.out.empty());
}

// #pragma mark - Write-out failures

// A good run's output, and what each write stored.
struct WriteLog {
	Bytes out;
	std::vector<size_t> sizes;
};

class LoggingIO : public BMallocIO {
public:
	ssize_t Write(const void* buffer, size_t size) override
	{
		fSizes.push_back(size);
		return BMallocIO::Write(buffer, size);
	}
	std::vector<size_t> fSizes;
};

WriteLog good_run(const Bytes& input, uint32_t type)
{
	BMallocIO* in = memory_stream(input);
	LoggingIO out;
	EXPECT_EQ(Translate(in, nullptr, nullptr, type, &out), B_OK);
	delete in;
	return {contents_of(out), out.fSizes};
}

struct Fault {
	const char* name;
	ssize_t short_count;  // with B_OK
	status_t status;
	status_t expected;
};

// Every write of the output in turn: the one that fails ends the call with
// its status, and the stream holds exactly what it took until then.
void expect_every_write_fails_cleanly(const Bytes& input, uint32_t type)
{
	WriteLog good = good_run(input, type);
	ASSERT_FALSE(good.sizes.empty());
	const Fault faults[] = {
		{"nothing stored", 0, B_OK, B_IO_ERROR},
		{"one byte short", -1, B_OK, B_OK},
		{"negative status", 0, B_PERMISSION_DENIED, B_PERMISSION_DENIED},
		{"B_ERROR", 0, B_ERROR, B_ERROR},
	};
	size_t before = 0;
	for (size_t n = 0; n < good.sizes.size(); n++) {
		for (const Fault& f : faults) {
			ssize_t stored = f.short_count < 0 ? (ssize_t)good.sizes[n] - 1 : f.short_count;
			if (stored < 0)
				continue;
			SCOPED_TRACE(testing::Message() << "write " << n + 1 << ": " << f.name);
			FaultyIO in(input);
			FaultyIO out;
			out.FailWrite((int)n + 1, stored, f.status);
			if (f.status == B_OK && stored > 0) {
				// Part stored: the rest follows in one more write.
				ASSERT_EQ(Translate(&in, nullptr, nullptr, type, &out), B_OK);
				EXPECT_EQ(out.writes(), (int)good.sizes.size() + 1);
				ASSERT_EQ(out.contents(), good.out);
				continue;
			}
			ASSERT_EQ(Translate(&in, nullptr, nullptr, type, &out), f.expected);
			EXPECT_EQ(out.writes(), (int)n + 1) << "nothing is written after the failure";
			size_t kept = before + (f.status == B_OK ? (size_t)stored : 0);
			ASSERT_EQ(out.contents(), Bytes(good.out.begin(), good.out.begin() + (ptrdiff_t)kept));
		}
		before += good.sizes[n];
	}
}

TEST_F(TranslateTest, BitmapWriteFailures)
{
	expect_every_write_fails_cleanly(ras24(), kBits);
}

TEST_F(TranslateTest, RasWriteFailuresAtTheMap)
{
	set_settings(B_CMAP8, false);
	WriteLog good = good_run(bits32(), kRas);
	// The header, the map's 768 bytes at once, the indices.
	ASSERT_EQ(good.sizes.size(), 3u);
	EXPECT_EQ(good.sizes[1], 768u);
	expect_every_write_fails_cleanly(bits32(), kRas);
}

TEST_F(TranslateTest, EncodedRasWriteFailures)
{
	set_settings(B_RGB24, true);
	expect_every_write_fails_cleanly(bits32(), kRas);
}

// #pragma mark - The memory ceiling

// The reads a header takes: the pixel data is not reached when a refusal
// comes from the sizes.
int header_reads(const Bytes& file)
{
	FaultyIO in(file);
	translator_info info;
	EXPECT_EQ(Identify(&in, nullptr, nullptr, &info, 0), B_OK);
	return in.reads();
}

struct CeilingCase {
	const char* name;
	Bytes file;
	color_space request;
	int64_t ceiling;  // 0: the machine's
	status_t expected;
};

// A grey image that declares width x height but holds 100 bytes of
// encoded data.
Bytes declared_grey(int width, int height)
{
	return ras_image(width, height, 8, Bytes(100, 0x41), 2);
}

TEST_F(TranslateTest, SizesOverTheCeilingFailBeforeAnyPixelIsRead)
{
	const CeilingCase cases[] = {
		// 400 MB of grey to 1.6 GB of B_RGB32: the output buffer alone is
		// too large.
		{"output over the ceiling", declared_grey(20000, 20000), B_RGB32, 1 << 30, B_ERROR},
		// Output within, output and input block together not.
		{"work over the ceiling", declared_grey(20000, 20000), B_RGB32, 1800 << 20, B_NO_MEMORY},
		// Rows that do not fit an int: 4 x 2^30 bytes.
		{"row beyond an int", ras_image(1 << 30, 1, 1, Bytes(100, 0), 2), B_RGB32, 0, B_ERROR},
		// 30000 x 30000 grey to 3.6 GB of B_RGB32: beyond an int.
		{"block beyond an int", declared_grey(30000, 30000), B_RGB32, 0, B_ERROR},
	};
	for (const CeilingCase& c : cases) {
		SCOPED_TRACE(c.name);
		set_memory_ceiling_for_testing(c.ceiling);
		FaultyIO in(c.file);
		FaultyIO out;
		BMessage ext;
		ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, c.request);
		EXPECT_EQ(Translate(&in, nullptr, &ext, kBits, &out), c.expected);
		EXPECT_EQ(out.writes(), 0);
		EXPECT_EQ(in.reads(), header_reads(c.file));
	}
}

// A 32-bit image written as Sun Raster in its own space is looked through
// for alpha only once its sizes pass: one too large for the ceiling is
// refused from its header, its data never fetched.
TEST_F(TranslateTest, AlphaIsLookedForOnlyInAnImageThatFits)
{
	set_settings(0, false);
	for (uint32_t type : {1u, 2u}) {
		SCOPED_TRACE(type == 2 ? "encoded" : "plain");
		const Bytes file = ras_image(20000, 20000, 32, Bytes(4000, 0x7f), type);
		set_memory_ceiling_for_testing(1 << 30);
		FaultyIO in(file);
		FaultyIO out;
		EXPECT_EQ(Translate(&in, nullptr, nullptr, kRas, &out), B_ERROR);
		EXPECT_EQ(out.writes(), 0);
		EXPECT_EQ(in.reads(), header_reads(file));
		set_memory_ceiling_for_testing(0);
	}
}

// The 100-byte file that declares 60000 x 60000 pixels fails at once, with
// the machine's own ceiling and nothing written: at 8 and 24 bits the
// header's block is beyond an int and the header is refused; at 1 bit the
// 32-bit output block is.
TEST_F(TranslateTest, TinyFileDeclaringAHugeImageFailsAtOnce)
{
	struct {
		int depth;
		uint32_t type;
		status_t expected;
	} const cases[] = {
		{8, kBits, B_NO_TRANSLATOR},
		{8, kRas, B_NO_TRANSLATOR},
		{24, kBits, B_NO_TRANSLATOR},
		{24, kRas, B_NO_TRANSLATOR},
		{1, kBits, B_ERROR},
		{1, kRas, B_ERROR},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.depth << " " << std::hex << c.type);
		Bytes file = ras_image(60000, 60000, c.depth, Bytes(68, 0x41), 2);
		ASSERT_EQ(file.size(), 100u);
		BMessage ext;
		ext.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_RGB32);
		Translated t = translate(file, c.type, &ext);
		EXPECT_EQ(t.status, c.expected);
		EXPECT_TRUE(t.out.empty());
	}
}

}  // namespace
