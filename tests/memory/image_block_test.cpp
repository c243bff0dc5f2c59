// Whole-image blocks: the per-call ceiling and the process budget that all
// blocks in flight share.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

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

// #pragma mark - Reservations and waiting

class Reservations : public BlockLimits {
protected:
	void SetUp() override
	{
		clear_memory_refusal();
		base = memory_in_use();
		set_memory_budget_for_testing(base + 10 * kMiB);
	}

	// Spins until `done` says so; a reservation that should wait but does
	// not, or one that never wakes, shows up as the test's time-out.
	template <typename Done>
	static void wait_until(Done done)
	{
		while (!done())
			std::this_thread::yield();
	}

	int64_t base = 0;
};

TEST_F(Reservations, BlocksDrawOnTheReservationAndItsRestGoesBack)
{
	{
		MemoryReservation call;
		ASSERT_TRUE(call.reserve(5 * kMiB));
		EXPECT_EQ(memory_in_use(), base + 5 * kMiB);
		ImageBlock inside, beyond;
		ASSERT_TRUE(inside.allocate(4 * kMiB));
		EXPECT_EQ(memory_in_use(), base + 5 * kMiB);
		// Past the reservation's room: from the budget, on top of it.
		ASSERT_TRUE(beyond.allocate(2 * kMiB));
		EXPECT_EQ(memory_in_use(), base + 7 * kMiB);
		inside.release();
		// Its room again, for the next block.
		ASSERT_TRUE(inside.allocate(5 * kMiB));
		EXPECT_EQ(memory_in_use(), base + 7 * kMiB);
	}
	EXPECT_EQ(memory_in_use(), base);
}

// Inner reservations (Translate's inside the host's) are cut from the outer
// one while it has the room, and blocks find the room of any of them.
TEST_F(Reservations, InnerReservationsComeOutOfOuterOnes)
{
	MemoryReservation outer;
	ASSERT_TRUE(outer.reserve(8 * kMiB));
	ImageBlock decoded;
	ASSERT_TRUE(decoded.allocate(3 * kMiB));
	{
		MemoryReservation inner;
		ASSERT_TRUE(inner.reserve(4 * kMiB));
		ImageBlock rows, more;
		ASSERT_TRUE(rows.allocate(4 * kMiB));
		ASSERT_TRUE(more.allocate(1 * kMiB));  // the outer one's last room
		EXPECT_EQ(memory_in_use(), base + 8 * kMiB);
	}
	EXPECT_EQ(memory_in_use(), base + 8 * kMiB);
}

// A block that outlives its reservation keeps its bytes counted until it
// goes, and gives them back once.
TEST_F(Reservations, ABlockMayOutliveItsReservation)
{
	ImageBlock kept;
	{
		MemoryReservation call;
		ASSERT_TRUE(call.reserve(6 * kMiB));
		ImageBlock block;
		ASSERT_TRUE(block.allocate(2 * kMiB));
		kept = std::move(block);
	}
	EXPECT_EQ(memory_in_use(), base + 2 * kMiB);
	kept.release();
	EXPECT_EQ(memory_in_use(), base);
}

TEST_F(Reservations, MoreThanTheBudgetIsRefusedAtOnce)
{
	MemoryReservation call;
	EXPECT_FALSE(call.reserve(11 * kMiB));
	memory_refusal refusal;
	ASSERT_TRUE(last_memory_refusal(&refusal));
	EXPECT_EQ(refusal.needed, 11 * kMiB);
	EXPECT_EQ(refusal.limit, base + 10 * kMiB);
	EXPECT_EQ(memory_in_use(), base);
}

// A thread that holds budget never waits: it is told what it would need in
// all, and that this would fit once the others are done.
TEST_F(Reservations, AThreadThatHoldsMemoryIsRefusedInsteadOfWaiting)
{
	ImageBlock other_call;
	std::thread other([&] { ASSERT_TRUE(other_call.allocate(5 * kMiB)); });
	other.join();
	ImageBlock mine;
	ASSERT_TRUE(mine.allocate(2 * kMiB));
	MemoryReservation call;
	EXPECT_FALSE(call.reserve(4 * kMiB));
	memory_refusal refusal;
	ASSERT_TRUE(last_memory_refusal(&refusal));
	EXPECT_EQ(refusal.needed, 6 * kMiB);
	EXPECT_LE(refusal.needed, refusal.limit);
	EXPECT_EQ(memory_waiters(), 0);
}

// A thread that holds nothing waits for the memory another call holds and
// gets it once that call gives it back.
TEST_F(Reservations, AThreadThatHoldsNothingWaitsForIt)
{
	ImageBlock held;
	ASSERT_TRUE(held.allocate(7 * kMiB));
	std::atomic<bool> released{false}, admitted{false};
	bool released_first = false;
	std::thread waiter([&] {
		MemoryReservation call;
		bool ok = call.reserve(6 * kMiB);
		released_first = released.load();
		admitted = ok;
	});
	wait_until([] { return memory_waiters() == 1; });
	EXPECT_FALSE(admitted.load());
	released = true;
	held.release();
	waiter.join();
	EXPECT_TRUE(admitted.load());
	EXPECT_TRUE(released_first);
	EXPECT_EQ(memory_in_use(), base);
}

// Waiters are admitted in the order they came: a small request that would
// fit now does not pass a large one that waits before it.
TEST_F(Reservations, WaitersAreAdmittedInTurn)
{
	ImageBlock held;
	ASSERT_TRUE(held.allocate(6 * kMiB));
	std::vector<int> order;
	std::mutex order_lock;
	auto waiter = [&](int id, int64_t bytes) {
		MemoryReservation call;
		ASSERT_TRUE(call.reserve(bytes));
		std::lock_guard<std::mutex> hold(order_lock);
		order.push_back(id);
	};
	std::thread large(waiter, 1, 8 * kMiB);
	wait_until([] { return memory_waiters() == 1; });
	// Small enough to fit beside the held block, so only the queue keeps it
	// out; too large to fit beside the large one, so that it is admitted
	// only once the large call has recorded its turn and let go. (Two calls
	// admitted together could record their turns in either order.)
	std::thread small(waiter, 2, 3 * kMiB);
	wait_until([&] { return memory_waiters() == 2 || memory_in_use() > base + 6 * kMiB; });
	EXPECT_EQ(memory_waiters(), 2);
	EXPECT_EQ(memory_in_use(), base + 6 * kMiB);
	held.release();
	large.join();
	small.join();
	EXPECT_EQ(order.front(), 1);
	EXPECT_EQ(memory_in_use(), base);
}

TEST(CgroupLimits, AreReadAsTheirFilesStateThem)
{
	const struct {
		const char* text;
		int64_t bytes;
	} cases[] = {
		{"2147483648\n", 2147483648LL},
		{"536870912", 536870912LL},
		{"max\n", -1},
		{"9223372036854771712\n", -1},  // cgroup v1's "no limit"
		{"0\n", -1},
		{"", -1},
		{"12 pages\n", -1},
		{"-5\n", -1},
	};
	for (const auto& c : cases)
		EXPECT_EQ(parse_cgroup_limit(c.text), c.bytes) << c.text;
}

TEST(MachineLimit, BudgetIsHalfOfTheSmallestLimit)
{
	memory_limit limit = machine_memory_limit();
	EXPECT_GT(limit.bytes, 0);
	set_memory_budget_for_testing(0);
	EXPECT_EQ(memory_budget(), limit.bytes / 2);
	EXPECT_EQ(memory_ceiling(), memory_budget());
}
