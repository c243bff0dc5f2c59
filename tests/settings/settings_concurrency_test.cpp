// Several threads read and change the settings at once, as the Kit's
// threads and a settings window may. Each change writes the file under the
// lock, so every reader sees whole values and the file ends whole.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Autolock.h>
#include <TranslatorFormats.h>

#include "settings.h"
#include "settings_file.h"
#include "test_support.h"

namespace {

const int kChangers = 3;
const int kReaders = 3;
const int kChanges = 40;

// The view's pattern for one key.
void change_color_space(int32 value)
{
	BAutolock lock(g_settings_lock);
	g_settings.color_space = value;
	mark_changed(&g_settings, RAS_CHANGED_COLOR_SPACE);
	SaveSettings();
}

TEST(SettingsConcurrency, ReadersAndChangersAtOnce)
{
	TempDir config;
	::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

	std::atomic<bool> go{false};
	std::atomic<int> bad{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < kChangers; ++t) {
		threads.emplace_back([&, t] {
			while (!go.load())
				std::this_thread::yield();
			for (int i = 0; i < kChanges; ++i) {
				// y is tied to x, so a torn read would show.
				float x = (float)(t * 1000 + i);
				set_window_origin(BPoint(x, 2 * x));
				change_color_space(t * 1000 + i);
			}
		});
	}
	for (int t = 0; t < kReaders; ++t) {
		threads.emplace_back([&] {
			while (!go.load())
				std::this_thread::yield();
			for (int i = 0; i < kChanges; ++i) {
				BMessage message;
				message.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, -1);
				int32 count = 0;
				type_code type;
				if (GetConfigMessage(&message) != B_OK
					|| message.GetInfo(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, &type, &count) != B_OK
					|| count != 1)
					++bad;
				BPoint origin = get_window_origin();
				if (origin.y != 2 * origin.x)
					++bad;
			}
		});
	}
	go.store(true);
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(bad.load(), 0);

	// The file holds the last change, in full.
	RASSettings now;
	{
		BAutolock lock(g_settings_lock);
		now = g_settings;
	}
	EXPECT_TRUE(now.touched);
	FILE* file = open_settings_for_read(find_settings_dir());
	ASSERT_NE(file, nullptr);
	RASSettings read = {};
	read_settings(file, &read, stderr);
	std::fclose(file);
	EXPECT_EQ(read.color_space, now.color_space);
	EXPECT_EQ(read.window_pos, now.window_pos);
	EXPECT_EQ(read.rle_compression, now.rle_compression);

	// The final save at exit must not reach a folder that is gone.
	::setenv("XDG_CONFIG_HOME", (config.path() + "/gone").c_str(), 1);
}

}  // namespace
