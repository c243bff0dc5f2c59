// Streams that deliver or store a few bytes a call, as a pipe, a socket or
// a caller's own BPositionIO may: every read goes on until it has what it
// asked for or the stream ends, and every write until all is stored, so
// the add-on makes of them exactly what it makes of a memory stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <DataIO.h>
#include <GraphicsDefs.h>
#include <Message.h>

#include "header_bytes.h"
#include "kit_caller.h"
#include "rle.h"

namespace {

// A memory stream whose every ReadAt delivers at most `read_chunk` bytes and
// every WriteAt stores at most `write_chunk` (0: no limit). Read and Write
// go through them, as BPositionIO's do.
class TrickleIO : public BPositionIO {
public:
	TrickleIO(const Bytes& content, size_t read_chunk, size_t write_chunk)
		: fReadChunk(read_chunk), fWriteChunk(write_chunk)
	{
		if (!content.empty())
			fData.WriteAt(0, content.data(), content.size());
	}

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override
	{
		fReads++;
		return fData.ReadAt(position, buffer, limit(size, fReadChunk));
	}
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override
	{
		fWrites++;
		return fData.WriteAt(position, buffer, limit(size, fWriteChunk));
	}
	off_t Seek(off_t position, uint32 mode) override { return fData.Seek(position, mode); }
	off_t Position() const override { return fData.Position(); }

	Bytes contents() const { return contents_of(fData); }
	int reads() const { return fReads; }
	int writes() const { return fWrites; }

private:
	static size_t limit(size_t size, size_t chunk) { return chunk == 0 ? size : std::min(size, chunk); }

	BMallocIO fData;
	size_t fReadChunk, fWriteChunk;
	int fReads = 0, fWrites = 0;
};

Bytes pattern_bytes(size_t n, uint32_t seed)
{
	return random_bytes(n, seed);
}

Bytes ras_file(uint32_t width, uint32_t height, uint32_t depth, const Bytes& rows,
	uint32_t type = 1, uint32_t maptype = 0, const Bytes& map = {})
{
	RasFields f;
	f.width = width;
	f.height = height;
	f.depth = depth;
	f.length = (uint32_t)rows.size();
	f.type = type;
	f.maptype = maptype;
	f.maplength = (uint32_t)map.size();
	return concat(concat(ras_header(f), map), rows);
}

Bytes bits_file(uint32_t width, uint32_t height, uint32_t rowbytes, color_space space,
	const Bytes& rows)
{
	BitsFields f;
	f.right = (float)width - 1;
	f.bottom = (float)height - 1;
	f.rowBytes = rowbytes;
	f.colors = (uint32_t)space;
	f.dataSize = (uint32_t)rows.size();
	return concat(bits_header(f), rows);
}

Bytes encoded(const Bytes& rows)
{
	Bytes out(2 * rows.size() + 2);
	out.resize(rle_encode_block(rows.data(), rows.size(), out.data()));
	return out;
}

// The 32-bit rows of the older form: a zero byte before each pixel.
Bytes padded_rows(size_t pixels, uint32_t seed)
{
	Bytes rows = pattern_bytes(4 * pixels, seed);
	for (size_t i = 0; i < rows.size(); i += 4)
		rows[i] = 0;
	return rows;
}

struct InputCase {
	std::string name;
	Bytes file;
};

// Every reader the add-on has: each depth, its map, both encodings, the
// 32-bit forms settled by their bytes, and bitmap streams.
std::vector<InputCase> inputs()
{
	Bytes grey_map;
	for (int c = 0; c < 3; c++)
		for (int i = 0; i < 256; i++)
			grey_map.push_back((uint8_t)i);
	Bytes colour_map = pattern_bytes(3 * 40, 7);
	Bytes rows24 = pattern_bytes(16 * 6, 3);  // 5 pixels a row and a pad byte
	Bytes runs24(16 * 6, 0x44);
	std::copy(rows24.begin(), rows24.begin() + 20, runs24.begin());
	Bytes indices(6 * 6);  // 6 rows of width 5 at depth 8: rows of 6 bytes
	for (size_t i = 0; i < indices.size(); i++)
		indices[i] = (uint8_t)(i * 7 % 40);
	return {
		{"ras 1-bit", ras_file(21, 5, 1, pattern_bytes(4 * 5, 1))},
		{"ras 8-bit grey", ras_file(7, 4, 8, pattern_bytes(8 * 4, 2))},
		{"ras 8-bit with a grey map", ras_file(7, 4, 8, pattern_bytes(8 * 4, 2), 1, 1, grey_map)},
		{"ras 8-bit with 40 colours", ras_file(5, 6, 8, indices, 1, 1, colour_map)},
		{"ras 8-bit encoded, mapped", ras_file(5, 6, 8, encoded(indices), 2, 1, colour_map)},
		{"ras 24-bit", ras_file(5, 6, 24, rows24)},
		{"ras 24-bit encoded", ras_file(5, 6, 24, encoded(runs24), 2)},
		{"ras 24-bit RGB order", ras_file(5, 6, 24, rows24, 3)},
		{"ras 32-bit alpha", ras_file(3, 5, 32, pattern_bytes(12 * 5, 4))},
		{"ras 32-bit padded", ras_file(3, 5, 32, padded_rows(15, 5))},
		{"ras 32-bit padded, encoded", ras_file(3, 5, 32, encoded(padded_rows(15, 5)), 2)},
		{"ras with a raw map read past", ras_file(7, 4, 8, pattern_bytes(32, 6), 1, 2,
										  pattern_bytes(300, 9))},
		{"bits RGB32", bits_file(5, 3, 20, B_RGB32, pattern_bytes(60, 8))},
		{"bits RGBA32", bits_file(5, 3, 20, B_RGBA32, pattern_bytes(60, 10))},
		{"bits CMAP8", bits_file(5, 3, 8, B_CMAP8, pattern_bytes(24, 11))},
		{"bits GRAY1", bits_file(19, 3, 4, B_GRAY1, pattern_bytes(12, 12))},
	};
}

struct OutputCase {
	const char* name;
	uint32 type;
	bool rle;
};

const OutputCase kOutputs[] = {
	{"bits", kKitBits, false},
	{"ras plain", kKitRas, false},
	{"ras byte-encoded", kKitRas, true},
};

class ShortStreams : public KitCaller {
protected:
	KitResult run(const Bytes& file, const OutputCase& output, size_t read_chunk,
		size_t write_chunk)
	{
		BMessage extension;
		extension.AddBool("ras /rle_compression", output.rle);
		TrickleIO in(file, read_chunk, 0);
		TrickleIO out(Bytes(), 0, write_chunk);
		status_t status = translate(&in, output.type, &extension, &out);
		return {status, out.contents()};
	}
};

const size_t kChunks[] = {1, 3, 4};

TEST_F(ShortStreams, IdentifyReadsWhateverTheChunk)
{
	for (const InputCase& c : inputs()) {
		BMemoryIO whole(static_cast<const void*>(c.file.data()), c.file.size());
		translator_info expected{};
		ASSERT_EQ(fIdentify(&whole, nullptr, nullptr, &expected, 0), B_OK) << c.name;
		for (size_t chunk : kChunks) {
			TrickleIO in(c.file, chunk, 0);
			translator_info info{};
			EXPECT_EQ(fIdentify(&in, nullptr, nullptr, &info, 0), B_OK)
				<< c.name << ", " << chunk << " bytes a read";
			EXPECT_EQ(info.type, expected.type) << c.name;
			EXPECT_STREQ(info.name, expected.name) << c.name;
			EXPECT_EQ(in.Position(), whole.Position()) << c.name << ": left where it was";
		}
	}
}

TEST_F(ShortStreams, TranslateReadsAndWritesWhateverTheChunk)
{
	for (const InputCase& c : inputs()) {
		for (const OutputCase& output : kOutputs) {
			KitResult good = run(c.file, output, 0, 0);
			ASSERT_EQ(good.status, B_OK) << c.name << " to " << output.name;
			ASSERT_GT(good.out.size(), 32u);
			for (size_t chunk : kChunks) {
				SCOPED_TRACE(c.name + " to " + output.name + ", chunks of "
					+ std::to_string(chunk));
				KitResult reads = run(c.file, output, chunk, 0);
				EXPECT_EQ(reads.status, B_OK);
				EXPECT_EQ(reads.out, good.out) << "reads in small pieces";
				KitResult writes = run(c.file, output, 0, chunk);
				EXPECT_EQ(writes.status, B_OK);
				EXPECT_EQ(writes.out, good.out) << "writes in small pieces";
			}
		}
	}
}

// A block of several MB is read a strip at a time while helpers convert;
// each strip's read goes on like any other.
TEST_F(ShortStreams, LargeBlockReadInOddPieces)
{
	const Bytes file = bits_file(1200, 1100, 4800, B_RGBA32, pattern_bytes(4800 * 1100, 13));
	const OutputCase& output = kOutputs[1];
	KitResult good = run(file, output, 0, 0);
	ASSERT_EQ(good.status, B_OK);
	KitResult pieces = run(file, output, 4093, 997);
	EXPECT_EQ(pieces.status, B_OK);
	EXPECT_TRUE(pieces.out == good.out);
}

// The end of the stream is still the end: a file cut short in the header,
// in the map or in the pixels is refused as it is from a memory stream.
TEST_F(ShortStreams, CutFilesKeepTheirStatus)
{
	for (const InputCase& c : inputs()) {
		if (c.name.find("encoded") != std::string::npos)
			continue;  // encoded data that ends early decodes to what came
		for (size_t cut : {(size_t)3, (size_t)20, (size_t)40, c.file.size() - 1}) {
			Bytes head(c.file.begin(), c.file.begin() + (ptrdiff_t)cut);
			KitResult whole = translate(head, kKitBits);
			ASSERT_NE(whole.status, B_OK) << c.name << " cut at " << cut;
			for (size_t chunk : kChunks) {
				KitResult pieces = run(head, kOutputs[0], chunk, 0);
				EXPECT_EQ(pieces.status, whole.status)
					<< c.name << " cut at " << cut << ", " << chunk << " bytes a read";
				EXPECT_TRUE(pieces.out.empty());
			}
		}
	}
}

// A stream that takes nothing, or fails, ends the write-out as before;
// one that takes a little each time is continued to the end.
TEST_F(ShortStreams, WriteOfNothingStillFails)
{
	class Refusing : public TrickleIO {
	public:
		explicit Refusing(ssize_t result) : TrickleIO(Bytes(), 0, 2), fResult(result) {}
		ssize_t WriteAt(off_t position, const void* buffer, size_t size) override
		{
			if (writes() >= 5)
				return fResult;
			return TrickleIO::WriteAt(position, buffer, size);
		}

	private:
		ssize_t fResult;
	};
	const Bytes file = inputs()[5].file;
	const KitResult good = translate(file, kKitRas);
	ASSERT_EQ(good.status, B_OK);
	for (ssize_t result : {(ssize_t)0, (ssize_t)B_PERMISSION_DENIED}) {
		BMemoryIO in(static_cast<const void*>(file.data()), file.size());
		Refusing out(result);
		status_t status = translate(&in, kKitRas, nullptr, &out);
		EXPECT_EQ(status, result == 0 ? B_IO_ERROR : B_PERMISSION_DENIED);
		EXPECT_EQ(out.contents(), Bytes(good.out.begin(), good.out.begin() + 10))
			<< "five writes of two bytes, then nothing more";
	}
}

}  // namespace
