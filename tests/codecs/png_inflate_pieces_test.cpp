// The PNG decoder's inflate in pieces on helpers, against zlib and
// libdeflate: the bytes of every stream it can prove, exactly; for a
// stream it cannot (stored or fixed blocks only, damage of any kind, the
// wrong length), only bytes zlib gives too, before it says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "codecs/png/png_inflate_pieces.h"
#include "helper_threads.h"

namespace {

using Bytes = std::vector<uint8_t>;
using png_decoding::PieceInflater;

// Helpers to be had on any machine, and pieces small enough that a stream
// of a few hundred KiB is cut into many.
class PieceInflate : public ::testing::Test {
protected:
	void SetUp() override
	{
		set_helper_allowance_for_testing(4);
		png_decoding::set_inflate_piece_bytes_for_testing(8 << 10);
	}
	void TearDown() override
	{
		png_decoding::set_inflate_piece_bytes_for_testing(0);
		set_helper_allowance_for_testing(-1);
	}
};

// Rows like a photograph's after PNG's filters: small differences, with
// now and then a row that repeats one above it, and a flat stretch.
Bytes filtered_like(size_t size, uint32_t seed)
{
	std::mt19937 random(seed);
	const size_t kRow = 3001;
	Bytes out(size);
	for (size_t i = 0; i < size; i++) {
		size_t x = i % kRow;
		size_t y = i / kRow;
		if (y % 7 == 3 && i >= kRow)
			out[i] = out[i - kRow];
		else if (y % 11 == 5)
			out[i] = (uint8_t)(x / 97);
		else
			out[i] = (uint8_t)((int)(random() % 9) - 4);
	}
	return out;
}

Bytes noise(size_t size, uint32_t seed)
{
	std::mt19937 random(seed);
	Bytes out(size);
	for (uint8_t& b : out)
		b = (uint8_t)random();
	return out;
}

// Words of a small vocabulary: long matches at every distance.
Bytes words(size_t size, uint32_t seed)
{
	static const char* kWords[] = {"pixel ", "raster ", "colour ", "band ", "row ", "map ",
		"depth ", "line\n"};
	std::mt19937 random(seed);
	Bytes out;
	while (out.size() < size) {
		const char* w = kWords[random() % 8];
		out.insert(out.end(), w, w + std::char_traits<char>::length(w));
	}
	out.resize(size);
	return out;
}

struct Compression {
	const char* name;
	int level;
	int strategy;
	int flush;            // between pieces of the input
	size_t flush_every;   // 0: none
	bool provable;        // blocks of their own codes all through
};

const Compression kCompressions[] = {
	{"level 1", 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0, true},
	{"level 6", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0, true},
	{"level 9", 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0, true},
	{"filtered", 6, Z_FILTERED, Z_NO_FLUSH, 0, true},
	{"run lengths", 6, Z_RLE, Z_NO_FLUSH, 0, true},
	{"Huffman only", 6, Z_HUFFMAN_ONLY, Z_NO_FLUSH, 0, true},
	{"full flushes", 6, Z_RLE, Z_FULL_FLUSH, 50000, true},
	{"sync flushes", 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 70001, true},
	{"fixed codes", 6, Z_FIXED, Z_NO_FLUSH, 0, false},
	{"stored", 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0, false},
};

Bytes compress(const Bytes& data, const Compression& c)
{
	z_stream s = {};
	EXPECT_EQ(deflateInit2(&s, c.level, Z_DEFLATED, 15, 8, c.strategy), Z_OK);
	Bytes out(deflateBound(&s, (uLong)data.size()) + 64 * (data.size() / 1000 + 1));
	s.next_out = out.data();
	s.avail_out = (uInt)out.size();
	size_t step = c.flush_every ? c.flush_every : data.size();
	for (size_t at = 0; at < data.size(); at += step) {
		size_t n = std::min(step, data.size() - at);
		s.next_in = const_cast<uint8_t*>(data.data()) + at;
		s.avail_in = (uInt)n;
		bool last = at + n == data.size();
		EXPECT_NE(deflate(&s, last ? Z_FINISH : c.flush), Z_STREAM_ERROR);
	}
	out.resize(s.total_out);
	deflateEnd(&s);
	return out;
}

// What the pieces gave, read in lengths of all sizes: everything, or what
// came before they said no.
struct PieceRead {
	bool began = false;
	bool whole = false;
	Bytes bytes;
};

PieceRead read_in_pieces(const Bytes& z, size_t expected, uint32_t seed)
{
	PieceRead r;
	std::unique_ptr<PieceInflater> inflater = PieceInflater::start(z.data(), z.size(), expected);
	if (!inflater)
		return r;
	r.began = true;
	std::mt19937 random(seed);
	Bytes chunk;
	while (r.bytes.size() < expected) {
		size_t n = std::min<size_t>(expected - r.bytes.size(), 1 + random() % 40000);
		chunk.assign(n, 0xAA);
		if (!inflater->read(chunk.data(), n))
			return r;
		r.bytes.insert(r.bytes.end(), chunk.begin(), chunk.end());
	}
	r.whole = true;
	return r;
}

// zlib's inflate of the stream, damaged or not: what it gives before it
// stops (at most `most` bytes).
Bytes zlib_gives(const Bytes& z, size_t most)
{
	z_stream s = {};
	EXPECT_EQ(inflateInit(&s), Z_OK);
	Bytes out(most);
	s.next_in = const_cast<uint8_t*>(z.data());
	s.avail_in = (uInt)z.size();
	s.next_out = out.data();
	s.avail_out = (uInt)out.size();
	while (s.avail_out > 0 && inflate(&s, Z_NO_FLUSH) == Z_OK) {
	}
	out.resize(s.total_out);
	inflateEnd(&s);
	return out;
}

// Whether libdeflate takes the stream whole, giving exactly `expected`
// bytes, and those bytes.
bool libdeflate_takes(const Bytes& z, size_t expected, Bytes* out)
{
	libdeflate_decompressor* d = libdeflate_alloc_decompressor();
	out->assign(expected, 0);
	size_t used = 0, given = 0;
	bool ok = libdeflate_zlib_decompress_ex(d, z.data(), z.size(), out->data(), expected, &used,
				  &given)
			== LIBDEFLATE_SUCCESS
		&& given == expected;
	libdeflate_free_decompressor(d);
	return ok;
}

// The pieces never give a byte that is not the stream's: whole, only what
// libdeflate takes whole too, and the same bytes; else a start of what
// zlib gives.
PieceRead expect_only_proved_bytes(const Bytes& z, size_t expected, const std::string& what,
	uint32_t seed)
{
	PieceRead r = read_in_pieces(z, expected, seed);
	if (r.whole) {
		Bytes reference;
		EXPECT_TRUE(libdeflate_takes(z, expected, &reference)) << what;
		EXPECT_TRUE(r.bytes == reference) << what;
		return r;
	}
	Bytes zlib = zlib_gives(z, expected + 1);
	EXPECT_LE(r.bytes.size(), zlib.size()) << what;
	if (r.bytes.size() <= zlib.size()) {
		EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), zlib.begin())) << what;
	}
	return r;
}

TEST_F(PieceInflate, EveryKindOfStreamGivesItsBytesOrSaysNo)
{
	struct Data {
		const char* name;
		Bytes bytes;
	};
	const Data kData[] = {
		{"filtered rows", filtered_like(700000, 1)},
		{"noise", noise(400000, 2)},
		{"words", words(900000, 3)},
	};
	uint32_t seed = 10;
	for (const Data& data : kData) {
		for (const Compression& c : kCompressions) {
			std::string what = std::string(data.name) + ", " + c.name;
			Bytes z = compress(data.bytes, c);
			PieceRead r = read_in_pieces(z, data.bytes.size(), seed++);
			if (c.provable) {
				// Read in pieces, not left to the one call.
				ASSERT_TRUE(r.began) << what;
				EXPECT_TRUE(r.whole) << what;
			}
			if (r.whole)
				EXPECT_TRUE(r.bytes == data.bytes) << what;
			else
				EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), data.bytes.begin())) << what;
		}
	}
}

TEST_F(PieceInflate, PiecesOfOtherSizesMeetToo)
{
	Bytes data = filtered_like(600000, 4);
	Bytes z = compress(data, kCompressions[1]);
	for (size_t piece : {(size_t)600, (size_t)5000, (size_t)33000, (size_t)90000}) {
		png_decoding::set_inflate_piece_bytes_for_testing(piece);
		PieceRead r = read_in_pieces(z, data.size(), (uint32_t)piece);
		ASSERT_TRUE(r.began) << piece;
		EXPECT_TRUE(r.whole) << piece;
		EXPECT_TRUE(r.bytes == data) << piece;
	}
}

TEST_F(PieceInflate, DamageIsNeverPassedOn)
{
	Bytes data = filtered_like(500000, 5);
	Bytes z = compress(data, kCompressions[1]);
	std::mt19937 random(6);
	// One bit wrong anywhere: in the headers of blocks, in their data, in
	// the Adler-32. Most are seen only after some pieces were read.
	int read_before = 0;
	for (int i = 0; i < 60; i++) {
		Bytes bad = z;
		size_t bit = i < 50 ? random() % (z.size() * 8) : (z.size() - 4) * 8 + random() % 32;
		bad[bit / 8] ^= (uint8_t)(1 << (bit % 8));
		PieceRead r = expect_only_proved_bytes(bad, data.size(), "bit " + std::to_string(bit), i);
		read_before += !r.whole && !r.bytes.empty();
	}
	EXPECT_GT(read_before, 20);
	// Cut short, and with junk after the stream (which libdeflate lets be).
	for (size_t cut : {z.size() - 1, z.size() - 4, z.size() - 5, z.size() / 2, z.size() / 3 + 7})
		expect_only_proved_bytes(Bytes(z.begin(), z.begin() + (long)cut), data.size(),
			"cut at " + std::to_string(cut), (uint32_t)cut);
	Bytes longer = z;
	longer.insert(longer.end(), 3000, 0x5A);
	PieceRead r = read_in_pieces(longer, data.size(), 7);
	EXPECT_TRUE(r.whole);
	EXPECT_TRUE(r.bytes == data);
	// The wrong length, either way.
	for (size_t expected : {data.size() - 1, data.size() + 1, data.size() + 40000}) {
		PieceRead wrong = read_in_pieces(z, expected, 8);
		EXPECT_FALSE(wrong.whole) << expected;
		EXPECT_TRUE(std::equal(wrong.bytes.begin(), wrong.bytes.end(), data.begin())) << expected;
	}
	// Noise behind a good header and first block: every piece looks all
	// through its part for a block, and none is proved.
	Bytes noisy(z.begin(), z.begin() + (long)(z.size() / 8));
	Bytes junk = noise(2 << 20, 12);
	noisy.insert(noisy.end(), junk.begin(), junk.end());
	expect_only_proved_bytes(noisy, data.size(), "noise after the first part", 10);
	// A header libdeflate would not take: none of it is read here.
	Bytes dictionary = z;
	dictionary[1] |= 0x20;
	EXPECT_FALSE(read_in_pieces(dictionary, data.size(), 9).began);
}

// Readers that stop part of the way, and a rewind while still in the first
// piece; several inflaters at once, on the one allowance.
TEST_F(PieceInflate, StoppingEarlyAndManyAtOnce)
{
	Bytes data = words(800000, 11);
	Bytes z = compress(data, kCompressions[4]);
	{
		std::unique_ptr<PieceInflater> inflater =
			PieceInflater::start(z.data(), z.size(), data.size());
		ASSERT_TRUE(inflater);
		Bytes head(1000);
		ASSERT_TRUE(inflater->read(head.data(), head.size()));
		ASSERT_TRUE(inflater->rewind());
		Bytes again(data.size());
		ASSERT_TRUE(inflater->read(again.data(), again.size()));
		EXPECT_TRUE(again == data);
		EXPECT_FALSE(inflater->rewind());
	}
	std::vector<std::thread> readers;
	std::vector<int> right(4, 0);
	for (int t = 0; t < 4; t++) {
		readers.emplace_back([&, t] {
			std::unique_ptr<PieceInflater> inflater =
				PieceInflater::start(z.data(), z.size(), data.size());
			size_t want = t == 0 ? 5000 : data.size();
			Bytes got(want);
			// Without helpers left, the caller inflates another way.
			right[t] = !inflater
				|| (inflater->read(got.data(), want)
					&& std::equal(got.begin(), got.end(), data.begin()));
		});
	}
	for (std::thread& reader : readers)
		reader.join();
	for (int t = 0; t < 4; t++)
		EXPECT_TRUE(right[t]) << t;
	EXPECT_EQ(helpers_in_use(), 0);
}

}  // namespace
