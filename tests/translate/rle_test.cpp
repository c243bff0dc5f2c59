// The Sun Raster byte encoding: the encoder's and decoder's tables, the
// decoder's use of the stream, the round trip on random blocks, and
// decoding a strip at a time.
#include <gtest/gtest.h>

#include <random>

#include <DataIO.h>

#include "rle.h"
#include "rle_blocks.h"
#include "test_support.h"

namespace {

Bytes repeat(size_t n, uint8_t v)
{
	return Bytes(n, v);
}

Bytes join(std::initializer_list<Bytes> parts)
{
	Bytes out;
	for (const Bytes& part : parts)
		out.insert(out.end(), part.begin(), part.end());
	return out;
}

Bytes encode(const Bytes& in)
{
	Bytes out(2 * in.size() + 1, 0xEE);
	Bytes copy = in;
	int n = ras_rle_encode(copy.data(), out.data(), (unsigned)copy.size());
	EXPECT_GE(n, 0);
	EXPECT_LE((size_t)n, 2 * in.size());
	// Nothing past the returned count is touched.
	for (size_t i = (size_t)n; i < out.size(); i++)
		EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written past the count";
	out.resize((size_t)n);
	return out;
}

struct EncodeCase {
	const char* name;
	Bytes in;
	Bytes out;
};

TEST(RleEncode, Table)
{
	const EncodeCase cases[] = {
		{"two different", {0x41, 0x42}, {0x41, 0x42}},
		{"pair", {0x41, 0x41}, {0x80, 0x01, 0x41}},
		{"single", {0x41}, {0x41}},
		{"pair then single", {0x41, 0x41, 0x42}, {0x80, 0x01, 0x41, 0x42}},
		{"single then pair", {0x41, 0x42, 0x42}, {0x41, 0x80, 0x01, 0x42}},
		{"escapes are never a run", {0x80, 0x80, 0x80}, {0x80, 0, 0x80, 0, 0x80, 0}},
		{"255 run", repeat(255, 0x41), {0x80, 0xFE, 0x41}},
		{"256 run", repeat(256, 0x41), {0x80, 0xFE, 0x41, 0x41}},
		{"257 run", repeat(257, 0x41), {0x80, 0xFE, 0x41, 0x80, 0x01, 0x41}},
		{"300 run then other", join({repeat(300, 0x41), {0x42}}),
			{0x80, 0xFE, 0x41, 0x80, 0x2C, 0x41, 0x42}},
		{"510 run", repeat(510, 0), {0x80, 0xFE, 0, 0x80, 0xFE, 0}},
		{"escape inside a run", {7, 7, 0x80, 7, 7}, {0x80, 1, 7, 0x80, 0, 0x80, 1, 7}},
		{"empty", {}, {}},
	};
	for (const EncodeCase& c : cases)
		EXPECT_EQ(encode(c.in), c.out) << c.name;
}

// The worst case, twice the input, is reached by escapes and by pairs.
TEST(RleEncode, WorstCaseIsTwiceTheInput)
{
	EXPECT_EQ(encode(repeat(1000, 0x80)).size(), 2000u);
	Bytes pairs;
	for (int i = 0; i < 500; i++)
		pairs.insert(pairs.end(), {(uint8_t)(i & 1), (uint8_t)(i & 1)});
	EXPECT_EQ(encode(pairs).size(), 1500u);
}

struct DecodeCase {
	const char* name;
	Bytes encoded;
	unsigned n;
	Bytes out;
};

// ras_rle_decode over a memory stream with a header's worth of other bytes
// in front, positioned where the encoded data starts.
Bytes decode(const Bytes& encoded, unsigned n, off_t* end_position = nullptr)
{
	Bytes stream = join({repeat(7, 0x99), encoded});
	BMemoryIO io(static_cast<const void*>(stream.data()), stream.size());
	io.Seek(7, SEEK_SET);
	Bytes out(n + 16, 0xEE);
	unsigned produced = ras_rle_decode(&io, out.data(), n);
	EXPECT_LE(produced, n);
	for (size_t i = produced; i < out.size(); i++)
		EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written past the count";
	if (end_position != nullptr)
		*end_position = io.Position();
	out.resize(produced);
	return out;
}

TEST(RleDecode, Table)
{
	const DecodeCase cases[] = {
		{"escaped escape", {0x80, 0x00}, 10, {0x80}},
		{"pair", {0x80, 0x01, 0x41, 0x42}, 10, {0x41, 0x41, 0x42}},
		{"k 255 is 256 bytes", {0x80, 0xFF, 0x41}, 300, repeat(256, 0x41)},
		{"run of escapes", {0x80, 0x02, 0x80}, 10, {0x80, 0x80, 0x80}},
		{"run cut at n", {0x80, 0xFE, 0x41}, 100, repeat(100, 0x41)},
		{"final escape alone", {0x41, 0x80}, 10, {0x41}},
		{"run without its value", {0x41, 0x80, 0x05}, 10, {0x41}},
		{"literals cut at n", {0x41, 0x42, 0x43}, 2, {0x41, 0x42}},
		{"escaped escape not started at n", {0x41, 0x80, 0x00}, 1, {0x41}},
		// Sixteen bytes, so that they are looked at in one go: the bytes
		// after the first escape stand for fewer than they take, and the
		// data ends in a cut escape.
		{"escaped escapes, then a final escape",
			join({{0x41}, {0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0}, {0x80}}),
			100, join({{0x41}, repeat(7, 0x80)})},
		{"short run, then a run without its value",
			join({{0x80, 0x04, 0x41}, repeat(20, 0x42), {0x80, 0x30}}), 100,
			join({repeat(5, 0x41), repeat(20, 0x42)})},
		{"nothing wanted", {0x41}, 0, {}},
		{"no data", {}, 10, {}},
	};
	for (const DecodeCase& c : cases)
		EXPECT_EQ(decode(c.encoded, c.n), c.out) << c.name;
}

TEST(RleDecode, LeavesTheStreamAtItsEnd)
{
	off_t end;
	// n is reached after the first byte; the rest is ignored but the
	// stream still stands at its end.
	EXPECT_EQ(decode({0x41, 0x42, 0x80, 0x10, 0x43, 0x44}, 1, &end), Bytes({0x41}));
	EXPECT_EQ(end, 7 + 6);
}

TEST(RleDecode, ReadsTheDataWithOneReadAt)
{
	FaultyIO io(Bytes{0x80, 0x03, 0x41, 0x42});
	Bytes out(10);
	EXPECT_EQ(ras_rle_decode(&io, out.data(), 10), 5u);
	EXPECT_EQ(io.reads(), 1);
	EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), Bytes({0x41, 0x41, 0x41, 0x41, 0x42}));
}

TEST(RleDecode, AFailingReadDecodesNothing)
{
	FaultyIO io(Bytes{0x41, 0x42});
	io.FailRead(1, 0, B_IO_ERROR);
	Bytes out(4, 0xEE);
	EXPECT_EQ(ras_rle_decode(&io, out.data(), 4), 0u);
	EXPECT_EQ(out, Bytes(4, 0xEE));
}

// A read that delivers part of the data is asked again for the rest.
TEST(RleDecode, AShortReadIsContinued)
{
	FaultyIO io(Bytes{0x41, 0x42, 0x43, 0x44});
	io.FailRead(1, 2);
	Bytes out(4, 0xEE);
	EXPECT_EQ(ras_rle_decode(&io, out.data(), 4), 4u);
	EXPECT_EQ(out, Bytes({0x41, 0x42, 0x43, 0x44}));
	EXPECT_EQ(io.reads(), 2);
}


// A stream that cannot tell its position gives no data, and nothing is
// read.
class LostStream : public BMemoryIO {
public:
	explicit LostStream(const Bytes& b) : BMemoryIO(static_cast<const void*>(b.data()), b.size())
	{
	}
	off_t Position() const override { return B_ERROR; }
	ssize_t ReadAt(off_t, void*, size_t) override
	{
		fReadAts++;
		return 0;
	}
	int fReadAts = 0;
};

TEST(RleDecode, AStreamWithoutAPositionGivesNothing)
{
	Bytes data{0x41, 0x42};
	LostStream io(data);
	Bytes out(2, 0xEE);
	EXPECT_EQ(ras_rle_decode(&io, out.data(), 2), 0u);
	EXPECT_EQ(io.fReadAts, 0);
	EXPECT_EQ(out, Bytes(2, 0xEE));
}

// #pragma mark - Round trip

Bytes decode_block(const Bytes& encoded, size_t n)
{
	Bytes out(n);
	out.resize(rle_decode_block(encoded.data(), encoded.size(), out.data(), n));
	return out;
}

TEST(RleRoundTrip, RandomBlocksComeBack)
{
	std::mt19937 rng(1234);
	for (int trial = 0; trial < 300; trial++) {
		Bytes block = random_block(rng, 1 + rng() % 5000);
		Bytes encoded = encode(block);
		// Not just any encoding that decodes: exactly the tokens the steps
		// give, also where the encoder looks at many bytes at once.
		ASSERT_EQ(encoded, reference_encode(block)) << "trial " << trial;
		ASSERT_EQ(decode_block(encoded, block.size()), block) << "trial " << trial;
		// Through the stream form too.
		ASSERT_EQ(decode(encoded, (unsigned)block.size()), block) << "trial " << trial;
	}
}

// A padded image: runs cross from a row's pixels into its pad byte and on
// into the next row, and still come back.
TEST(RleRoundTrip, RunsAcrossRowEnds)
{
	const size_t rowbytes = 10, rows = 60;  // 24-bit, width 3, one pad byte
	Bytes block(rowbytes * rows, 0);
	for (size_t r = 0; r < rows; r++)
		for (size_t i = 0; i < 9; i++)
			block[r * rowbytes + i] = r < 30 ? 0 : (uint8_t)(r * 3 + i / 3);
	Bytes encoded = encode(block);
	// The first 30 rows, pad bytes included, are 300 zeros: two runs.
	ASSERT_GE(encoded.size(), 6u);
	EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 6), Bytes({0x80, 0xFE, 0, 0x80, 0x2C, 0}));
	EXPECT_EQ(decode_block(encoded, block.size()), block);
}

// The pipeline encodes a block into the front of the buffer that holds it:
// the input starts `count` bytes in. The result must be what a separate
// output gives.
TEST(RleRoundTrip, EncodingInFrontOfItsInputInOneBuffer)
{
	std::mt19937 rng(99);
	for (int trial = 0; trial < 200; trial++) {
		// Past a few KiB, literals are copied sixteen bytes at a time.
		Bytes block = random_block(rng, 1 + rng() % 12000);
		size_t n = block.size();
		Bytes buffer(3 * n, 0xEE);
		std::copy(block.begin(), block.end(), buffer.begin() + n);
		size_t produced = rle_encode_block(buffer.data() + n, n, buffer.data());
		Bytes in_place(buffer.begin(), buffer.begin() + produced);
		ASSERT_EQ(in_place, encode(block)) << "trial " << trial;
	}
}

// Literals are copied sixteen bytes at a time while enough input is left
// for the tokens that follow to cover the bytes stored past them. The
// hardest case for that: literals, then the longest runs, which take the
// fewest bytes.
TEST(RleEncode, LiteralsBeforeLongRunsLeaveNothingPastTheEncoding)
{
	for (size_t literals : {1, 16, 17, 2000, 2047, 2048, 2049, 2064, 2080, 3000, 6000}) {
		for (size_t run : {2, 255, 2031, 2048, 2049, 2064, 2100, 5000}) {
			Bytes block;
			for (size_t i = 0; i < literals; i++)
				block.push_back((uint8_t)(1 + i % 100));  // no two alike, no 0x80
			block.insert(block.end(), run, 0);
			ASSERT_EQ(encode(block), reference_encode(block))
				<< literals << " literals, run of " << run;
		}
	}
}

// Bytes that stand for themselves: no 0x80, no two alike side by side.
Bytes plain_literals(size_t n)
{
	Bytes out(n);
	for (size_t i = 0; i < n; i++)
		out[i] = (uint8_t)(1 + i % 113);
	return out;
}

// Long inputs are encoded 64 bytes at a time, a window's stops found at
// once and its tokens taken with bit operations; what the windows do must
// be the steps' tokens whatever the tokens' place in a window, however
// close they come to each other, and near the input's end, where the
// windows hand over to the byte-at-a-time encoder. Each case puts two
// tokens into literals, at every offset over two windows, and checks the
// one pass, the bounded pass with room for all of it and for less, and the
// encoding in front of its own input.
TEST(RleEncode, TokensAtEveryPlaceOfAWindow)
{
	struct Token {
		const char* name;
		Bytes bytes;
	};
	const Token tokens[] = {
		{"escape", {0x80}},
		{"two escapes", {0x80, 0x80}},
		{"pair", {7, 7}},
		{"run of 3", repeat(3, 7)},
		{"run of 33", repeat(33, 7)},
		{"run of 63", repeat(63, 7)},
		{"run of 64", repeat(64, 7)},
		{"run of 65", repeat(65, 7)},
		{"run of 255", repeat(255, 7)},
		{"run of 300", repeat(300, 7)},
		{"escape then pair", {0x80, 9, 9}},
		{"pair then escape", {9, 9, 0x80}},
	};
	const size_t gaps[] = {0, 1, 32, 33, 100};
	const size_t size = 12000;
	// Well inside, and from 8300 before the end on, where the windows stop.
	const size_t starts[] = {1024, size - 8300};
	for (const Token& first : tokens) {
		for (size_t gap : gaps) {
			for (size_t start : starts) {
				for (size_t offset = 0; offset < 128; offset++) {
					Bytes block = plain_literals(size);
					size_t at = start + offset;
					// The tokens' bytes do not occur in the literals around
					// them, which would make their runs longer.
					for (size_t i = at - 1; i < at + 410 && i < size; i++)
						if (block[i] == 7 || block[i] == 9 || block[i] == 11)
							block[i] = 50;
					std::copy(first.bytes.begin(), first.bytes.end(), block.begin() + at);
					size_t second = at + first.bytes.size() + gap;
					block[second] = 0x80;
					block[second + 1] = 11;
					block[second + 2] = 11;
					SCOPED_TRACE(std::string(first.name) + ", gap " + std::to_string(gap)
						+ ", at " + std::to_string(at));
					Bytes expected = reference_encode(block);
					ASSERT_EQ(encode(block), expected);

					for (size_t room : {expected.size(), expected.size() / 2 + offset}) {
						Bytes out(room + 64, 0xEE);
						size_t read = 0;
						size_t written =
							rle_encode_some(block.data(), size, out.data(), room, &read);
						ASSERT_LE(written, room);
						// Nothing past the room: it may be another share's.
						for (size_t i = room; i < out.size(); i++)
							ASSERT_EQ(out[i], 0xEE) << "room " << room << ", byte " << i;
						// Stopped where a token of the one pass starts: the
						// rest encoded on its own completes the one pass.
						Bytes rest(block.begin() + (ptrdiff_t)read, block.end());
						Bytes joined(out.begin(), out.begin() + (ptrdiff_t)written);
						Bytes tail = reference_encode(rest);
						joined.insert(joined.end(), tail.begin(), tail.end());
						ASSERT_EQ(joined, expected) << "room " << room;
					}

					Bytes buffer(3 * size, 0xEE);
					std::copy(block.begin(), block.end(), buffer.begin() + size);
					size_t produced = rle_encode_block(buffer.data() + size, size, buffer.data());
					ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + (ptrdiff_t)produced), expected);
				}
			}
		}
	}
}

// The same windows over random blocks long enough for them, whose pieces
// put escapes, pairs and runs against each other in every order.
TEST(RleEncode, LongRandomBlocksGiveTheStepsTokens)
{
	std::mt19937 rng(4321);
	for (int trial = 0; trial < 40; trial++) {
		Bytes block = random_block(rng, 9000 + rng() % 40000);
		ASSERT_EQ(encode(block), reference_encode(block)) << "trial " << trial;
	}
}

// #pragma mark - Decoding in strips

// Any tokens the decoder accepts, in any order: literals, escaped escapes,
// runs of every length up to 256 (k = 255, which the encoder never writes,
// and runs of 0x80 included), and at times a token cut off at the end.
Bytes random_tokens(std::mt19937& rng, size_t tokens)
{
	Bytes out;
	for (size_t i = 0; i < tokens; i++) {
		switch (rng() % 5) {
		case 0:
			out.insert(out.end(), {0x80, 0x00});
			break;
		case 1:
			out.insert(out.end(), {0x80, (uint8_t)(1 + rng() % 255), (uint8_t)rng()});
			break;
		case 2:
			out.insert(out.end(), {0x80, (uint8_t)(250 + rng() % 6), 0x80});
			break;
		default:
			for (size_t n = 1 + rng() % 30; n > 0; n--)
				out.push_back((uint8_t)(rng() % 0x80));
		}
	}
	switch (rng() % 4) {
	case 0:
		out.push_back(0x80);
		break;
	case 1:
		out.insert(out.end(), {0x80, (uint8_t)(1 + rng() % 255)});
		break;
	}
	return out;
}

// The one-shot decode of n bytes, with the output checked for writes past
// the bytes produced.
Bytes decode_whole(const Bytes& encoded, size_t n)
{
	Bytes out(n + 80, 0xEE);
	size_t produced = rle_decode_block(encoded.data(), encoded.size(), out.data(), n);
	EXPECT_LE(produced, n);
	for (size_t i = produced; i < out.size(); i++)
		EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written past the count " << produced;
	out.resize(produced);
	return out;
}

// n bytes decoded in strips whose sizes come from next_size, each strip in
// a buffer of its own; the undecoded data is moved to a fresh place after
// every strip when `move` is set. A strip may be short only once the data
// has ended, and every strip after it is then empty.
template <typename NextSize>
Bytes decode_in_strips(const Bytes& encoded, size_t n, NextSize next_size, bool move)
{
	rle_decoder decoder;
	start_decoding(&decoder, encoded.data(), encoded.size());
	std::vector<Bytes> places;
	Bytes out;
	bool ended = false;
	while (out.size() < n) {
		size_t size = std::min(next_size(), n - out.size());
		Bytes strip(size, 0xEE);
		size_t produced = decode_next(&decoder, strip.data(), size);
		EXPECT_LE(produced, size);
		if (ended) {
			EXPECT_EQ(produced, 0u) << "bytes after the data had ended";
		}
		ended = ended || produced < size;
		out.insert(out.end(), strip.begin(), strip.begin() + (ptrdiff_t)produced);
		if (ended && out.size() < n && produced == 0 && size > 0)
			break;
		if (move) {
			places.emplace_back(undecoded_bytes(decoder) + 1, 0xDD);
			move_undecoded(&decoder, places.back().data());
		}
	}
	return out;
}

// The decoder's table one token at a time, up to n bytes; a token cut off
// by the end of the data stands for nothing.
Bytes reference_decode(const Bytes& encoded, size_t n)
{
	Bytes out;
	for (size_t i = 0; i < encoded.size() && out.size() < n;) {
		if (encoded[i] != 0x80) {
			out.push_back(encoded[i++]);
		} else if (i + 1 < encoded.size() && encoded[i + 1] == 0) {
			out.push_back(0x80);
			i += 2;
		} else if (i + 2 < encoded.size()) {
			out.insert(out.end(), std::min<size_t>(encoded[i + 1] + 1u, n - out.size()),
				encoded[i + 2]);
			i += 3;
		} else {
			break;
		}
	}
	return out;
}

// Long encoded data is decoded 64 bytes at a time where tokens are dense,
// and where no 0x80 lies in the two bytes after another, each window's
// tokens are taken from its masks at once. Against the table: token soups
// (where 0x80 also stands as a count or a value) and this encoder's own
// output, decoded whole and in large strips.
TEST(RleDecode, LongDataGivesTheTableBytes)
{
	std::mt19937 rng(777);
	for (int trial = 0; trial < 30; trial++) {
		Bytes encoded = trial % 2 == 0 ? random_tokens(rng, 2000 + rng() % 4000)
			: encode(random_block(rng, 10000 + rng() % 40000));
		Bytes expected = reference_decode(encoded, 1 << 24);
		SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << encoded.size() << " bytes");
		ASSERT_EQ(decode_block(encoded, expected.size()), expected);
		ASSERT_EQ(decode_block(encoded, expected.size() + 1000), expected);
		for (size_t strip : {size_t(6000), size_t(65536)}) {
			rle_decoder decoder;
			start_decoding(&decoder, encoded.data(), encoded.size());
			Bytes out;
			Bytes piece(strip);
			for (;;) {
				size_t produced = decode_next(&decoder, piece.data(), strip);
				out.insert(out.end(), piece.begin(), piece.begin() + (ptrdiff_t)produced);
				if (produced < strip)
					break;
			}
			ASSERT_EQ(out, expected) << "strips of " << strip;
		}
	}
}

struct StripCase {
	const char* name;
	Bytes encoded;
	size_t n;
};

std::vector<StripCase> strip_cases()
{
	std::mt19937 rng(4321);
	std::vector<StripCase> cases;
	for (int trial = 0; trial < 12; trial++) {
		Bytes block = random_block(rng, 200 + rng() % 1500);
		Bytes encoded = encode(block);
		cases.push_back({"encoded block", encoded, block.size()});
		// The data ends early, once at a token boundary and once anywhere.
		cases.push_back({"encoded block, more wanted", encoded, block.size() + 700});
		Bytes cut(encoded.begin(), encoded.begin() + (ptrdiff_t)(rng() % encoded.size()));
		cases.push_back({"encoded block cut anywhere", cut, block.size()});
		Bytes tokens = random_tokens(rng, 20 + rng() % 200);
		size_t total = decode_block(tokens, 1 << 20).size();
		cases.push_back({"token soup", tokens, total});
		cases.push_back({"token soup, fewer wanted", tokens, total / 2 + 1});
		cases.push_back({"token soup, more wanted", tokens, total + 300});
	}
	return cases;
}

// Strips of every size from 1 byte up to past the longest run, and strips
// of changing sizes, hold exactly what one decode of the whole gives: runs
// cut at a strip's end go on in the next, and data that ends early ends
// the same way.
TEST(RleStrips, EqualTheOneShotDecode)
{
	for (const StripCase& c : strip_cases()) {
		SCOPED_TRACE(testing::Message() << c.name << ", " << c.encoded.size() << " bytes, n "
										<< c.n);
		Bytes whole = decode_whole(c.encoded, c.n);
		for (size_t size = 1; size <= 300; size++) {
			ASSERT_EQ(decode_in_strips(c.encoded, c.n, [size] { return size; }, false), whole)
				<< "strips of " << size;
		}
		std::mt19937 rng((uint32_t)c.encoded.size());
		ASSERT_EQ(decode_in_strips(c.encoded, c.n, [&rng] { return (size_t)(rng() % 70); }, false),
			whole)
			<< "strips of changing sizes, empty ones included";
		ASSERT_EQ(decode_in_strips(c.encoded, c.n, [&rng] { return (size_t)(1 + rng() % 600); },
					  true),
			whole)
			<< "with the undecoded data moved after every strip";
	}
}

// A run cut at a strip's end owes the rest of itself, however many strips
// that takes, and nothing once its count is paid.
TEST(RleStrips, ARunCutAtTheEndOfAStripGoesOnInTheNext)
{
	Bytes encoded{0x80, 0xFF, 0x41, 0x42, 0x80, 0x00};
	rle_decoder decoder;
	start_decoding(&decoder, encoded.data(), encoded.size());
	Bytes strip(100);
	EXPECT_EQ(decode_next(&decoder, strip.data(), 100), 100u);
	EXPECT_EQ(strip, repeat(100, 0x41));
	EXPECT_EQ(decode_next(&decoder, strip.data(), 100), 100u);
	EXPECT_EQ(strip, repeat(100, 0x41));
	EXPECT_EQ(decode_next(&decoder, strip.data(), 100), 58u);
	EXPECT_EQ(head_of(strip, 58), join({repeat(56, 0x41), {0x42, 0x80}}));
	EXPECT_EQ(decode_next(&decoder, strip.data(), 100), 0u);
}

}  // namespace
