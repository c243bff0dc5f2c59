// The add-on's entry points when memory runs out, at each allocation in
// turn: every call answers with a status, and no exception reaches the
// caller. This program replaces the global operator new to make the nth
// allocation from now fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include <DataIO.h>
#include <TranslatorFormats.h>
#include <View.h>

#include "Quillon.h"
#include "settings.h"
#include "test_support.h"

namespace {

std::atomic<long> g_fail_in{0};  // allocations until the one that fails; 0: none fails
std::atomic<bool> g_failed{false};

}  // namespace

void* operator new(std::size_t size)
{
	if (g_fail_in.load(std::memory_order_relaxed) > 0 && g_fail_in.fetch_sub(1) == 1) {
		g_failed = true;
		throw std::bad_alloc();
	}
	if (void* block = std::malloc(size != 0 ? size : 1))
		return block;
	throw std::bad_alloc();
}

// The blocks come from malloc, so they go back to free; the compiler, which
// sees a new paired with free wherever it inlines these, cannot know that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void* block) noexcept
{
	std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
	std::free(block);
}

namespace {

class OutOfMemory : public ::testing::Test {
protected:
	void SetUp() override
	{
		// MakeConfig builds its view without any display.
		unsetenv("DISPLAY");
		setenv("XDG_CONFIG_HOME", fConfig.path().c_str(), 1);
	}

	// Runs `call` with its first, second... allocation failing until a run
	// gets through without a failure, which must then succeed. `failed`
	// checks each run that met a failure.
	static void each_allocation_failing(const std::function<status_t()>& call,
		const std::function<void(status_t)>& failed)
	{
		for (long n = 1;; n++) {
			SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
			g_failed = false;
			g_fail_in = n;
			status_t status = B_OK;
			EXPECT_NO_THROW(status = call());
			g_fail_in = 0;
			if (!g_failed) {
				EXPECT_EQ(status, B_OK);
				return;
			}
			failed(status);
			ASSERT_LT(n, 10000) << "no run got through";
		}
	}

	TempDir fConfig;
};

Bytes small_raster()
{
	Bytes bytes;
	// 2 x 3 grey: rows of 2 bytes, none padded.
	for (uint32 field : {0x59a66a95u, 2u, 3u, 8u, 6u, 1u, 0u, 0u})
		put_be32(bytes, field);
	for (uint8_t pixel : {1, 2, 3, 4, 5, 6})
		bytes.push_back(pixel);
	return bytes;
}

TEST_F(OutOfMemory, MakeConfigAnswersAndHandsOverNoView)
{
	BMessage extension;
	extension.AddInt32(RAS_KEY_SPACE, B_GRAY8);
	BView* view = nullptr;
	each_allocation_failing(
		[&] {
			view = nullptr;
			BRect extent;
			return MakeConfig(&extension, &view, &extent);
		},
		[&](status_t status) {
			// A save that fails is silent: the view is made all the same.
			if (status == B_OK) {
				EXPECT_NE(view, nullptr);
				delete view;
			} else {
				EXPECT_EQ(status, B_NO_MEMORY);
				EXPECT_EQ(view, nullptr);
			}
		});
	EXPECT_NE(view, nullptr);
	delete view;
}

TEST_F(OutOfMemory, GetConfigMessageAnswers)
{
	BMessage message;
	each_allocation_failing([&] { return GetConfigMessage(&message); },
		[](status_t status) { EXPECT_EQ(status, B_NO_MEMORY); });
	int32 space = -1;
	EXPECT_EQ(message.FindInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, &space), B_OK);
}

TEST_F(OutOfMemory, IdentifyAndTranslateAnswer)
{
	const Bytes image = small_raster();
	each_allocation_failing(
		[&] {
			BMemoryIO in(image.data(), image.size());
			translator_info info;
			return Identify(&in, nullptr, nullptr, &info, 0);
		},
		[](status_t status) { EXPECT_NE(status, B_OK); });
	each_allocation_failing(
		[&] {
			BMemoryIO in(image.data(), image.size());
			BMallocIO out;
			return Translate(&in, nullptr, nullptr, B_TRANSLATOR_BITMAP, &out);
		},
		[](status_t status) { EXPECT_NE(status, B_OK); });
}

}  // namespace
