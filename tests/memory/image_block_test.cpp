// Whole-image blocks: the per-call ceiling and the process budget that all
// blocks in flight share.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <Quillon.h>

#include "image_block.h"
#include "test_support.h"

namespace {

const int64_t kMiB = 1 << 20;

// Restores the machine's limits whatever a test did.
class BlockLimits : public ::testing::Test {
protected:
	void TearDown() override
	{
		set_memory_ceiling_for_testing(0);
		set_memory_budget_for_testing(0);
	}
};

TEST_F(BlockLimits, BlocksInFlightShareTheBudget)
{
	set_memory_budget_for_testing(10 * kMiB);
	int64_t before = memory_in_use();

	ImageBlock first, second;
	ASSERT_TRUE(first.allocate(6 * kMiB));
	EXPECT_EQ(memory_in_use(), before + 6 * kMiB);
	// Within the per-call ceiling, but not within what the budget has left.
	EXPECT_FALSE(second.allocate(6 * kMiB));
	EXPECT_TRUE(second.empty());
	EXPECT_EQ(memory_in_use(), before + 6 * kMiB);

	first.release();
	EXPECT_EQ(memory_in_use(), before);
	EXPECT_TRUE(second.allocate(6 * kMiB));
}

TEST_F(BlockLimits, MovedBlocksReturnTheirShareOnce)
{
	int64_t before = memory_in_use();
	{
		ImageBlock a;
		ASSERT_TRUE(a.allocate(3 * kMiB));
		ImageBlock b(std::move(a));
		ImageBlock c;
		ASSERT_TRUE(c.allocate(1000));
		c = std::move(b);  // c's own 1000 bytes go back here
		EXPECT_EQ(memory_in_use(), before + 3 * kMiB);
	}
	EXPECT_EQ(memory_in_use(), before);
}

TEST_F(BlockLimits, CeilingBoundsOneBlockAndRefusalsTakeNothing)
{
	set_memory_ceiling_for_testing(4 * kMiB);
	int64_t before = memory_in_use();
	ImageBlock block;
	EXPECT_FALSE(block.allocate(4 * kMiB + 1));
	EXPECT_FALSE(block.allocate(-1));
	EXPECT_EQ(memory_in_use(), before);
	EXPECT_TRUE(block.allocate(4 * kMiB));
}

// A 1000 x 1000 24-bit Sun Raster image.
Bytes raster_image()
{
	Bytes file;
	for (uint32_t field : {0x59a66a95u, 1000u, 1000u, 24u, 3000000u, 1u, 0u, 0u})
		put_be32(file, field);
	file.resize(file.size() + 3000000, 0x5a);
	return file;
}

// Translate while another call's blocks hold most of the budget: the
// output buffer cannot be had, so the call fails with nothing written, and
// succeeds again once the memory is back.
TEST_F(BlockLimits, TranslateFailsCleanlyWhenTheBudgetIsTaken)
{
	Bytes file = raster_image();
	set_memory_budget_for_testing(memory_in_use() + 8 * kMiB);
	ImageBlock held;
	ASSERT_TRUE(held.allocate(6 * kMiB));

	// The output's form is asked for, whatever the shared settings hold.
	BMessage request;
	request.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, B_RGB32);
	BMemoryIO in(file.data(), file.size());
	BMallocIO out;
	EXPECT_EQ(Translate(&in, nullptr, &request, B_TRANSLATOR_BITMAP, &out), B_ERROR);
	EXPECT_EQ(out.BufferLength(), 0u);

	held.release();
	BMemoryIO again(file.data(), file.size());
	EXPECT_EQ(Translate(&again, nullptr, &request, B_TRANSLATOR_BITMAP, &out), B_OK);
	EXPECT_EQ(out.BufferLength(), 32u + 4000000u);
}

}  // namespace
