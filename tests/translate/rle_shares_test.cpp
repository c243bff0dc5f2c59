// Encoding a block in shares on helper threads: whatever the shares, the
// helpers free and the block, the bytes must be those of one pass, and
// every helper borrowed must be given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <DataIO.h>
#include <GraphicsDefs.h>

#include "helper_threads.h"
#include "pipeline.h"
#include "rle.h"
#include "rle_blocks.h"
#include "test_support.h"

namespace {

Bytes one_pass(const Bytes& block)
{
	Bytes out(2 * block.size());
	out.resize(rle_encode_block(block.data(), block.size(), out.data()));
	return out;
}

// The block one block into a buffer of three, as the pipeline holds it.
Bytes in_buffer(const Bytes& block)
{
	size_t n = block.size();
	Bytes buffer(3 * n, 0xEE);
	std::copy(block.begin(), block.end(), buffer.begin() + (ptrdiff_t)n);
	size_t produced = rle_encode_in_buffer(buffer.data(), n);
	EXPECT_LE(produced, 2 * n);
	return Bytes(buffer.begin(), buffer.begin() + (ptrdiff_t)produced);
}

class Shares : public ::testing::Test {
protected:
	void Use(int helpers, size_t share_bytes)
	{
		set_helper_allowance_for_testing(helpers);
		set_encoding_share_for_testing(share_bytes);
	}
	void TearDown() override
	{
		EXPECT_EQ(helpers_in_use(), 0);
		set_helper_allowance_for_testing(-1);
		set_encoding_share_for_testing(0);
	}
};

Bytes noise(std::mt19937& rng, size_t n)
{
	Bytes out(n);
	for (uint8_t& b : out)
		b = (uint8_t)rng();
	return out;
}

TEST_F(Shares, RandomBlocksGiveTheOnePassBytes)
{
	std::mt19937 rng(2024);
	for (int trial = 0; trial < 400; trial++) {
		Bytes block = random_block(rng, 1 + rng() % 30000);
		int helpers = (int)(rng() % 9);
		size_t share = 16 + rng() % 4000;
		Use(helpers, share);
		ASSERT_EQ(in_buffer(block), one_pass(block))
			<< "trial " << trial << ": " << block.size() << " bytes, " << helpers
			<< " helpers, shares of " << share;
	}
}

// Blocks where the shares' room matters: ones that grow to twice their
// size (a straddling share runs out of room), ones with nowhere to cut,
// ones that shrink to almost nothing, and long literal stretches, copied
// sixteen bytes at a time up to near a share's end.
TEST_F(Shares, StructuredBlocksGiveTheOnePassBytes)
{
	std::mt19937 rng(77);
	Bytes pairs;
	for (int i = 0; i < 20000; i++)
		pairs.insert(pairs.end(), 2, (uint8_t)(i % 3));
	Bytes runs;
	for (int i = 0; runs.size() < 60000; i++)
		runs.insert(runs.end(), 250 + i % 12, (uint8_t)i);
	Bytes half_escapes = noise(rng, 20000);
	half_escapes.insert(half_escapes.end(), 20000, 0x80);
	Bytes literals_then_zeros = noise(rng, 30000);
	std::replace(literals_then_zeros.begin(), literals_then_zeros.end(), (uint8_t)0x80, (uint8_t)1);
	literals_then_zeros.insert(literals_then_zeros.end(), 30000, 0);
	// No place to cut from the middle to the run's end: the piece before
	// it straddles the block's start by the run's tokens, which start just
	// before the middle, and runs out of room.
	Bytes escapes_run_across_the_middle(40000, 0x80);
	std::fill(escapes_run_across_the_middle.begin() + 19999,
		escapes_run_across_the_middle.begin() + 20300, (uint8_t)0x41);
	const struct {
		const char* name;
		Bytes block;
	} cases[] = {
		{"all escapes", Bytes(40000, 0x80)},
		{"escapes, a run across the middle", escapes_run_across_the_middle},
		{"one value", Bytes(40000, 7)},
		{"pairs", pairs},
		{"runs about 255 long", runs},
		{"noise, then escapes", half_escapes},
		{"literals, then zeros", literals_then_zeros},
		{"noise", noise(rng, 50000)},
	};
	for (const auto& c : cases) {
		Bytes expected = one_pass(c.block);
		for (int helpers : {1, 2, 3, 7}) {
			for (size_t share : {100, 999, 4096, 20000}) {
				Use(helpers, share);
				ASSERT_EQ(in_buffer(c.block), expected)
					<< c.name << ", " << helpers << " helpers, shares of " << share;
			}
		}
	}
}

// Cuts are looked for from even places on, the block's middle among them
// (here every 1000 bytes). A run of each awkward length slides across two
// of them, the middle and the one before, and so does a 0x80.
TEST_F(Shares, TokensAcrossTheCuts)
{
	std::mt19937 rng(5);
	const size_t n = 8000, middle = n / 2;
	Use(1, middle);
	for (size_t length : {1, 2, 254, 255, 256, 257, 510, 511}) {
		for (size_t start = middle - 1600; start < middle + 40; start += 7) {
			Bytes block = noise(rng, n);
			std::fill(block.begin() + (ptrdiff_t)start,
				block.begin() + (ptrdiff_t)std::min(n, start + length), (uint8_t)0x41);
			block[std::min(n - 1, start + length + 1)] = 0x80;
			ASSERT_EQ(in_buffer(block), one_pass(block))
				<< "run of " << length << " from " << start;
		}
	}
}

// Many blocks encoded at once share a small allowance: each gives the one
// pass's bytes, whether it found helpers or not, and the helpers out never
// pass the allowance.
TEST_F(Shares, ConcurrentCallsShareTheAllowance)
{
	const int kAllowance = 3, kThreads = 6;
	Use(kAllowance, 2000);
	std::vector<Bytes> blocks;
	std::mt19937 rng(9);
	for (int i = 0; i < kThreads; i++)
		blocks.push_back(random_block(rng, 20000 + 3000 * (size_t)i));
	std::vector<Bytes> expected;
	for (const Bytes& block : blocks)
		expected.push_back(one_pass(block));
	std::atomic<int> most_out{0};
	std::atomic<int> wrong{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back([&, t] {
			for (int round = 0; round < 20; round++) {
				if (in_buffer(blocks[(size_t)t]) != expected[(size_t)t])
					wrong++;
				int out = helpers_in_use();
				int seen = most_out.load();
				while (out > seen && !most_out.compare_exchange_weak(seen, out)) {
				}
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_LE(most_out.load(), kAllowance);
}

// The pipeline encodes its output block this way: a converted image, byte
// encoded with helpers, is the one pass over its plain output.
TEST_F(Shares, PipelineOutputIsTheOnePass)
{
	const int width = 333, rows = 120, in_rowbytes = width * 4, out_rowbytes = 1000;
	std::mt19937 rng(3);
	Bytes pixels(in_rowbytes * rows);
	for (size_t i = 0; i < pixels.size(); i++)
		pixels[i] = (uint8_t)(i / 4 % 7 == 0 ? rng() : i / 97);
	auto convert = [&](bool encode, Bytes* out) {
		BMemoryIO in(static_cast<const void*>(pixels.data()), pixels.size());
		out->assign((size_t)out_rowbytes * rows * 3, 0);
		int produced = 0;
		status_t status = copy_data(&in, out->data(), in_rowbytes, out_rowbytes, width, rows,
			B_RGB32, B_RGB24, nullptr, false, false, encode, &produced);
		out->resize((size_t)produced);
		return status;
	};
	Bytes plain, encoded;
	ASSERT_EQ(convert(false, &plain), B_OK);
	Use(3, 5000);
	ASSERT_EQ(convert(true, &encoded), B_OK);
	EXPECT_EQ(encoded, one_pass(plain));
}

}  // namespace
