// The host's reasons for a refused file, one per header field to blame,
// as a table: what the user reads for each way a header can be refused.
#include <gtest/gtest.h>

#include <cstring>

#include <DataIO.h>
#include <GraphicsDefs.h>

#include "kit/refusal.h"
#include "test_support.h"

namespace {

// Half of a machine with 23.6 GiB, as the memory limit is on it.
const int64 kCeiling = 12672299008;

Bytes raster(uint32_t width, uint32_t height, uint32_t depth, uint32_t type = 1,
	uint32_t maptype = 0, uint32_t maplength = 0, size_t data = 64)
{
	Bytes out;
	for (uint32_t field : {0x59a66a95u, width, height, depth, 0u, type, maptype, maplength})
		put_be32(out, field);
	out.resize(out.size() + data, 0x41);
	return out;
}

Bytes bitmap(float right, float bottom, uint32_t row_bytes, uint32_t colors,
	uint32_t data_size, float left = 0, float top = 0)
{
	Bytes out;
	put_be32(out, 0x62697473);
	for (float v : {left, top, right, bottom})
		put_be_float(out, v);
	for (uint32_t v : {row_bytes, colors, data_size})
		put_be32(out, v);
	out.resize(out.size() + 64, 0);
	return out;
}

Bytes cut(Bytes bytes, size_t size)
{
	bytes.resize(size);
	return bytes;
}

struct RefusalCase {
	const char* name;
	Bytes stream;
	status_t status;
	const char* reason;  // NULL: no reason of its own, the status's stands
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
	*os << c.name;
}

const float kNaN = __builtin_nanf("");

const RefusalCase kCases[] = {
	// Sun Raster: each field that is refused.
	{"depth 16", raster(4, 3, 16), B_NO_TRANSLATOR, "Sun Raster depth 16 is not supported"},
	{"depth 0", raster(4, 3, 0), B_NO_TRANSLATOR, "Sun Raster depth 0 is not supported"},
	{"type 4", raster(4, 3, 8, 4), B_NO_TRANSLATOR,
		"Sun Raster type 4 (TIFF data) is not supported"},
	{"type 5", raster(4, 3, 8, 5), B_NO_TRANSLATOR,
		"Sun Raster type 5 (IFF data) is not supported"},
	{"type 0xffff", raster(4, 3, 8, 0xffff), B_NO_TRANSLATOR,
		"Sun Raster type 65535 (experimental) is not supported"},
	{"type 6", raster(4, 3, 8, 6), B_NO_TRANSLATOR, "Sun Raster type 6 is not supported"},
	{"map type 3", raster(4, 3, 8, 1, 3), B_NO_TRANSLATOR,
		"Sun Raster map type 3 is not supported"},
	{"no width", raster(0, 3, 8), B_NO_TRANSLATOR, "declares 0 x 3 pixels: no image"},
	{"negative height", raster(4, 0xFFFFFFFF, 8), B_NO_TRANSLATOR,
		"declares 4 x -1 pixels: no image"},
	{"header cut", cut(raster(4, 3, 8), 20), B_NO_TRANSLATOR,
		"the Sun Raster header ends too soon"},
	{"map beyond the file", raster(4, 3, 8, 1, 1, 768), B_NO_TRANSLATOR,
		"the Sun Raster colour map of 768 bytes ends too soon"},
	{"raw map beyond the file", raster(4, 3, 8, 1, 2, 65), B_NO_TRANSLATOR,
		"the Sun Raster colour map of 65 bytes ends too soon"},
	{"beyond the memory limit", raster(50000, 50000, 24, 2), B_NO_TRANSLATOR,
		"declares 50000 x 50000 pixels: more than the memory limit of 11.8 GB"},
	{"beyond what one image holds", raster(30000, 30000, 24, 2), B_NO_TRANSLATOR,
		"declares 30000 x 30000 pixels: 2.5 GB of pixel data, more than the 2 GB one image "
		"may hold"},
	// The add-on refusing a call for memory: the size, whatever the field,
	// when the image could never fit; memory that other calls hold is no
	// fault of the header, and the memory's own reason stands.
	{"translation over the limit", raster(60000, 60000, 8, 2), B_NO_MEMORY,
		"declares 60000 x 60000 pixels: more than the memory limit of 11.8 GB"},
	{"output buffer over the limit", raster(60000, 60000, 8, 2), B_ERROR,
		"declares 60000 x 60000 pixels: more than the memory limit of 11.8 GB"},
	{"refused for memory, though it fits", raster(30000, 30000, 8, 2), B_NO_MEMORY, nullptr},
	// Translator bitmaps.
	{"colour space 7", bitmap(3, 2, 16, 7, 48), B_NO_TRANSLATOR,
		"bitmap colour space 0x0007 is not supported"},
	{"colour space beyond 16 bits", bitmap(3, 2, 16, 0x12008, 48), B_NO_TRANSLATOR,
		"bitmap colour space 0x12008 is not supported"},
	{"empty bounds", bitmap(-1, 2, 16, B_RGB32, 48), B_NO_TRANSLATOR,
		"bitmap bounds (0, 0, -1, 2) hold no whole pixels"},
	{"bounds not numbers", bitmap(kNaN, 2, 16, B_RGB32, 48), B_NO_TRANSLATOR,
		"bitmap bounds (0, 0, nan, 2) hold no whole pixels"},
	{"rows too short", bitmap(3, 2, 15, B_RGB32, 48), B_NO_TRANSLATOR,
		"bitmap rows of 15 bytes are too short for 4 pixels of rgb32"},
	{"data too short", bitmap(3, 2, 16, B_RGB32, 47), B_NO_TRANSLATOR,
		"bitmap data size of 47 bytes is less than its rows need"},
	{"bitmap header cut", cut(bitmap(3, 2, 16, B_RGB32, 48), 31), B_NO_TRANSLATOR,
		"the bitmap header ends too soon"},
	// 4 GB of grey levels, which every output takes at least once more.
	{"bitmap beyond the memory limit", bitmap(65535, 61034, 65536, B_GRAY8, 0xFFFFFFFF),
		B_NO_TRANSLATOR, "declares 65536 x 61035 pixels: more than the memory limit of 11.8 GB"},
	// A data size that an image of that size can never have: that is what
	// is refused.
	{"bitmap of 60000 x 60000", bitmap(59999, 59999, 240000, B_RGB32, 0xFFFFFFFF),
		B_NO_TRANSLATOR, "bitmap data size of 4294967295 bytes is less than its rows need"},
	// Nothing to say: a header the add-on takes, a failure that is not the
	// header's, a stream of neither kind.
	{"a good header, read error", raster(4, 3, 8), B_IO_ERROR, nullptr},
	{"neither kind", Bytes(64, 'x'), B_NO_TRANSLATOR, nullptr},
	{"neither kind, memory", Bytes(64, 'x'), B_NO_MEMORY, nullptr},
	{"only a magic number", cut(raster(4, 3, 8), 4), B_NO_TRANSLATOR,
		"the Sun Raster header ends too soon"},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NamesTheReason)
{
	const RefusalCase& c = GetParam();
	BMemoryIO stream(static_cast<const void*>(c.stream.data()), c.stream.size());
	stream.Seek(9, SEEK_SET);
	std::string why = "untouched";
	bool found = explain_refusal(&stream, c.status, kCeiling, &why);
	EXPECT_EQ(found, c.reason != nullptr);
	EXPECT_EQ(why, c.reason != nullptr ? c.reason : "untouched");
	EXPECT_EQ(stream.Position(), 9) << "the stream was moved";
}

INSTANTIATE_TEST_SUITE_P(Table, Refusal, ::testing::ValuesIn(kCases));

TEST(Refusal, NeitherKindNamesEveryFormatTheHostReads)
{
	EXPECT_EQ(neither_kind_reason(),
		"not a Sun Raster image or translator bitmap, nor a PNG, PNM, PAM, PFM, JPEG, or TIFF image");
}

}  // namespace
