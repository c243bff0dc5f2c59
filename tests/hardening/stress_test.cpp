// Load: sixteen threads run Identify and Translate over valid and hostile
// inputs while one thread flips the settings between two snapshots and one
// asks for the configuration message. Every result must be exactly what a
// single-threaded run gives under one of the two snapshots: a call that saw
// the colour space of one and the encoding of the other, or that met
// another call's memory, gives a third result.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Autolock.h>

#include "Quillon.h"
#include "image_block.h"
#include "settings.h"
#include "test_support.h"

namespace {

struct snapshot {
	int32 color_space;
	bool rle_compression;
};

// Each changes both settings that Translate reads: Sun Raster output is
// 24-bit and plain under one, palette and encoded under the other.
const snapshot kSnapshots[2] = {{B_NO_COLOR_SPACE, false}, {B_CMAP8, true}};

void set_snapshot(const snapshot& s)
{
	BAutolock lock(g_settings_lock);
	g_settings.color_space = s.color_space;
	g_settings.rle_compression = s.rle_compression;
}

// #pragma mark - Inputs

std::vector<Bytes> seed_images()
{
	std::vector<Bytes> images;
	std::string folder = source_dir() + "/fuzz/corpus/identify";
	std::vector<std::string> names;
	if (DIR* dir = opendir(folder.c_str())) {
		while (dirent* entry = readdir(dir))
			if (entry->d_name[0] != '.')
				names.push_back(folder + "/" + entry->d_name);
		closedir(dir);
	}
	std::sort(names.begin(), names.end());
	for (const std::string& name : names) {
		Bytes bytes;
		if (read_file(name, &bytes))
			images.push_back(bytes);
	}
	return images;
}

// A plain 24-bit image of an even width (its rows need no pad byte).
Bytes raster24(uint32 width, uint32 height)
{
	Bytes bytes;
	for (uint32 field : {0x59a66a95u, width, height, 24u, 0u, 1u, 0u, 0u})
		put_be32(bytes, field);
	for (size_t i = 0; i < 3u * width * height; i++)
		bytes.push_back((uint8_t)(i * 13 / 7));
	return bytes;
}

// A 24-bit image large enough that calls overlap in their pixel work.
Bytes larger_raster()
{
	return raster24(160, 90);
}

// The seeds, each also cut in half and with a hostile width, plus noise.
std::vector<Bytes> mixed_inputs()
{
	std::vector<Bytes> inputs = seed_images();
	size_t seeds = inputs.size();
	for (size_t i = 0; i < seeds; i++) {
		Bytes half(inputs[i].begin(), inputs[i].begin() + (long)inputs[i].size() / 2);
		inputs.push_back(half);
		// Bytes 4 to 7: a Sun Raster width, or a bitmap's left edge.
		Bytes wide = inputs[i];
		if (wide.size() >= 8)
			std::fill(wide.begin() + 4, wide.begin() + 8, 0x7F);
		inputs.push_back(wide);
	}
	std::mt19937 random(7);
	for (int i = 0; i < 4; i++) {
		Bytes noise(64 + 32 * (size_t)i);
		for (uint8_t& byte : noise)
			byte = (uint8_t)random();
		inputs.push_back(noise);
	}
	inputs.push_back(larger_raster());
	return inputs;
}

// #pragma mark - Calls

struct call_kind {
	uint32 type;
	int32 space;  // requested; 0: the settings decide
	int rle;      // -1: the settings decide
};

const call_kind kCalls[] = {
	{B_TRANSLATOR_BITMAP, 0, -1},
	{'ras ', 0, -1},
	{'ras ', B_GRAY8, -1},
	{'ras ', 0, 0},
	{B_TRANSLATOR_BITMAP, B_RGB16, -1},
};

struct result {
	status_t status;
	Bytes output;
	bool operator==(const result& other) const
	{
		return status == other.status && output == other.output;
	}
};

result run_translate(const Bytes& input, const call_kind& call)
{
	BMessage extension;
	if (call.space != 0)
		extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, call.space);
	if (call.rle >= 0)
		extension.AddBool("ras /rle_compression", call.rle > 0);
	BMemoryIO in(static_cast<const void*>(input.data()), input.size());
	BMallocIO out;
	status_t status = Translate(&in, nullptr, &extension, call.type, &out);
	return {status, contents_of(out)};
}

struct identified {
	status_t status;
	uint32 type;
	bool operator==(const identified& other) const
	{
		return status == other.status && type == other.type;
	}
};

identified run_identify(const Bytes& input)
{
	BMemoryIO in(static_cast<const void*>(input.data()), input.size());
	translator_info info = {};
	status_t status = Identify(&in, nullptr, nullptr, &info, 0);
	return {status, status == B_OK ? info.type : 0};
}

// What one input gives, alone, under each snapshot.
struct expected {
	identified identify;
	std::vector<result> under[2];  // one per call kind
};

std::vector<expected> single_threaded(const std::vector<Bytes>& inputs)
{
	std::vector<expected> table(inputs.size());
	for (int s = 0; s < 2; s++) {
		set_snapshot(kSnapshots[s]);
		for (size_t i = 0; i < inputs.size(); i++) {
			table[i].identify = run_identify(inputs[i]);
			for (const call_kind& call : kCalls)
				table[i].under[s].push_back(run_translate(inputs[i], call));
		}
	}
	return table;
}

// #pragma mark - The load

struct failures {
	std::atomic<int> count{0};
	std::mutex mutex;
	std::string first;

	void note(const std::string& what)
	{
		if (count++ == 0) {
			std::lock_guard<std::mutex> lock(mutex);
			first = what;
		}
	}
};

const int kWorkers = 16;
const int kCallsPerWorker = 1500;

void work(int seed, const std::vector<Bytes>& inputs, const std::vector<expected>& table,
	failures* failed)
{
	std::mt19937 random((unsigned)seed);
	const size_t kinds = sizeof kCalls / sizeof kCalls[0];
	for (int n = 0; n < kCallsPerWorker; n++) {
		size_t i = random() % inputs.size();
		size_t k = random() % kinds;
		if (!(run_identify(inputs[i]) == table[i].identify))
			failed->note("Identify of input " + std::to_string(i));
		result got = run_translate(inputs[i], kCalls[k]);
		if (!(got == table[i].under[0][k]) && !(got == table[i].under[1][k]))
			failed->note("Translate of input " + std::to_string(i) + ", call "
				+ std::to_string(k) + ": status " + std::to_string(got.status)
				+ ", matching neither snapshot");
	}
}

// The ceiling bounds each call, not all of them together: sixteen calls
// at once on headers that declare images just under it would hold sixteen
// times it. A small ceiling keeps the load's memory small; the hostile
// widths meet it (or the headers' own limits) and are refused.
class Load : public ::testing::Test {
protected:
	void SetUp() override { set_memory_ceiling_for_testing(32 << 20); }
	void TearDown() override
	{
		set_memory_ceiling_for_testing(0);
		set_snapshot(kSnapshots[0]);
	}
};

TEST_F(Load, ThreadsAgreeWithSingleThreadedRuns)
{
	std::vector<Bytes> inputs = mixed_inputs();
	ASSERT_GT(inputs.size(), 40u) << "the seed corpus is missing";
	std::vector<expected> table = single_threaded(inputs);

	// The two snapshots must tell apart the calls they are meant to.
	size_t told_apart = 0;
	for (const expected& e : table)
		told_apart += e.under[0][1] == e.under[1][1] ? 0 : 1;
	ASSERT_GT(told_apart, 10u);

	failures failed;
	std::atomic<bool> done{false};
	std::atomic<long> flips{0}, configs{0};
	std::thread flipper([&] {
		for (int s = 0; !done.load(); s ^= 1) {
			set_snapshot(kSnapshots[s]);
			flips++;
			std::this_thread::yield();
		}
	});
	std::thread reporter([&] {
		while (!done.load()) {
			BMessage message;
			int32 space = -1;
			if (GetConfigMessage(&message) != B_OK
				|| message.FindInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, &space) != B_OK
				|| (space != kSnapshots[0].color_space && space != kSnapshots[1].color_space))
				failed.note("GetConfigMessage gave " + std::to_string(space));
			configs++;
		}
	});
	std::vector<std::thread> workers;
	for (int w = 0; w < kWorkers; w++)
		workers.emplace_back(work, w + 1, std::cref(inputs), std::cref(table), &failed);
	for (std::thread& worker : workers)
		worker.join();
	done = true;
	flipper.join();
	reporter.join();

	EXPECT_EQ(failed.count.load(), 0) << failed.first;
	EXPECT_GT(flips.load(), 1) << "the settings never changed during the load";
	EXPECT_GT(configs.load(), 0);
}

// #pragma mark - The budget under load


class Budget : public ::testing::Test {
protected:
	void TearDown() override { set_memory_budget_for_testing(0); }
};

// Calls that each fit the budget but not all together wait for each other
// instead of failing; threads that hold memory and want more are refused,
// give theirs back and reserve everything at once, as the host does. Every
// call ends (a deadlock would hang the test) and every translation is the
// one a lone call gives.
TEST_F(Budget, CallsThatFitAloneAllSucceedTogether)
{
	const call_kind call = {B_TRANSLATOR_BITMAP, B_RGB32, -1};
	// Its translation to a 32-bit bitmap holds about 280 KB: its input
	// block and its output buffer.
	Bytes image = raster24(200, 200);
	result alone = run_translate(image, call);
	ASSERT_EQ(alone.status, B_OK);
	set_memory_budget_for_testing(memory_in_use() + 700000);

	failures failed;
	std::atomic<int> refused_holders{0};
	auto translator = [&] {
		for (int n = 0; n < 40; n++)
			if (!(run_translate(image, call) == alone))
				failed.note("a translation under load differs from a lone one");
	};
	std::atomic<int> most_waiting{0};
	auto holder = [&] {
		for (int n = 0; n < 40; n++) {
			{
				MemoryReservation first;  // holding nothing: may wait
				ImageBlock decoded;
				if (!first.reserve(200000) || !decoded.allocate(200000)) {
					failed.note("a reservation that fits alone was refused");
					continue;
				}
				int waiting = memory_waiters();
				if (waiting > most_waiting.load())
					most_waiting = waiting;
				MemoryReservation more;  // holding: refused when it is not free
				if (more.reserve(300000))
					continue;
			}
			refused_holders++;
			MemoryReservation whole;
			ImageBlock decoded, rest;
			if (!whole.reserve(500000) || !decoded.allocate(200000) || !rest.allocate(300000))
				failed.note("the retry with everything reserved failed");
		}
	};
	std::vector<std::thread> threads;
	for (int t = 0; t < 12; t++)
		threads.emplace_back(translator);
	for (int t = 0; t < 4; t++)
		threads.emplace_back(holder);
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(failed.count.load(), 0) << failed.first;
	EXPECT_EQ(memory_waiters(), 0);
	// The load must have made calls wait, or it tested nothing.
	EXPECT_GT(most_waiting.load(), 0);
	std::printf("holders refused and started again: %d; most calls waiting at once: %d\n",
		refused_holders.load(), most_waiting.load());
}

}  // namespace
