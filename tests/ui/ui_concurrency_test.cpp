// The settings view changes the settings in its window's thread while
// translations and configuration queries run on other threads: every
// access to the settings holds their lock, and the window's lock is always
// taken before it. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <AppDefs.h>
#include <Autolock.h>
#include <CheckBox.h>
#include <DataIO.h>
#include <MenuField.h>
#include <Looper.h>
#include <MenuItem.h>
#include <Messenger.h>
#include <TranslatorFormats.h>
#include <Window.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Quillon.h"
#include "RASView.h"
#include "settings.h"
#include "test_support.h"

namespace {

// A 5 by 3 Sun Raster image at depth 24, rows padded to 16 bytes.
Bytes small_raster()
{
	const uint32_t width = 5, height = 3, row = 16;
	Bytes image;
	for (uint32_t field : {0x59a66a95u, width, height, 24u, row * height, 1u, 0u, 0u})
		put_be32(image, field);
	for (uint32_t i = 0; i < row * height; i++)
		image.push_back((uint8_t)(i * 37));
	return image;
}

class ClosingWindow : public BWindow {
public:
	ClosingWindow(std::mutex* mutex, std::condition_variable* gone, bool* deleted)
		: BWindow(BRect(0, 0, 300, 100), "Quillon", B_TITLED_WINDOW,
			  B_NOT_RESIZABLE | B_NOT_ZOOMABLE),
		  fMutex(mutex), fGone(gone), fDeleted(deleted)
	{
	}
	~ClosingWindow() override
	{
		// What the stand-alone window does as it closes: from its thread,
		// with the window locked.
		set_window_origin(ConvertToScreen(B_ORIGIN));
		std::lock_guard<std::mutex> guard(*fMutex);
		*fDeleted = true;
		fGone->notify_all();
	}

private:
	std::mutex* fMutex;
	std::condition_variable* fGone;
	bool* fDeleted;
};

TEST(SettingsViewConcurrency, ChoicesInTheWindowThreadWhileTranslationsRun)
{
	unsetenv("DISPLAY");
	TempDir dir;
	setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);

	BView* made = nullptr;
	BRect extent;
	ASSERT_EQ(MakeConfig(nullptr, &made, &extent), B_OK);
	RASView* view = dynamic_cast<RASView*>(made);
	ASSERT_NE(view, nullptr);
	BMenu* menu = dynamic_cast<BMenuField*>(view->ChildAt(0))->Menu();
	BCheckBox* box = dynamic_cast<BCheckBox*>(view->ChildAt(1));

	std::mutex mutex;
	std::condition_variable gone;
	bool deleted = false;
	ClosingWindow* window = new ClosingWindow(&mutex, &gone, &deleted);
	window->AddChild(view);
	ASSERT_GT(window->Run(), 0);

	std::atomic<bool> stop{false};
	std::atomic<int> translations{0};
	const Bytes raster = small_raster();
	std::vector<std::thread> workers;
	for (int t = 0; t < 3; t++) {
		workers.emplace_back([&, t] {
			while (!stop.load()) {
				BMemoryIO input(raster.data(), raster.size());
				BMallocIO output;
				uint32 type = t == 0 ? B_TRANSLATOR_BITMAP : 'ras ';
				if (Translate(&input, nullptr, nullptr, type, &output) == B_OK)
					translations++;
				BMessage config;
				EXPECT_EQ(GetConfigMessage(&config), B_OK);
				translator_info info;
				input.Seek(0, SEEK_SET);
				Identify(&input, nullptr, nullptr, &info, 0);
			}
		});
	}

	// The user: each change as the toolkit makes it, under the window's
	// lock; the view then gets the message in the window's thread.
	BMessenger to_view(view);
	const int kChanges = 60;
	for (int i = 0; i < kChanges; i++) {
		window->Lock();
		box->SetValue(i % 2 == 0 ? B_CONTROL_ON : B_CONTROL_OFF);
		EXPECT_EQ(box->Invoke(), B_OK);
		EXPECT_EQ(menu->ItemAt(i % menu->CountItems())->Invoke(), B_OK);
		window->Unlock();
		// And a settings message from outside, straight to the view.
		BMessage direct('RAS=');
		direct.AddInt32("space", B_GRAY8);
		EXPECT_EQ(to_view.SendMessage(&direct), B_OK);
	}
	// The quit request queues behind every change.
	window->Lock();
	BMessage last('RAS=');
	last.AddInt32("space", B_RGB24);
	to_view.SendMessage(&last);
	window->Quit();
	{
		std::unique_lock<std::mutex> guard(mutex);
		ASSERT_TRUE(gone.wait_for(guard, std::chrono::seconds(60), [&] { return deleted; }));
	}
	// The window's thread still runs the rest of its destruction.
	BLooper::WaitForLoopers(nullptr);
	stop.store(true);
	for (auto& worker : workers)
		worker.join();

	EXPECT_GT(translations.load(), 0);
	BAutolock lock(g_settings_lock);
	EXPECT_EQ(g_settings.color_space, B_RGB24);
	EXPECT_EQ(g_settings.rle_compression, (kChanges - 1) % 2 == 0);
	std::string text;
	ASSERT_TRUE(read_text(dir.file("Quillon_Settings"), &text));
	EXPECT_NE(text.find("color_space = 3\n"), std::string::npos) << text;
}

}  // namespace

namespace {

// Tells when it is gone.
class GoneLooper : public BLooper {
public:
	explicit GoneLooper(std::promise<void>* gone) : BLooper("gone"), fGone(gone) {}
	~GoneLooper() override { fGone->set_value(); }

private:
	std::promise<void>* fGone;
};

}  // namespace

// The quit request is often the last thing another thread posts to a
// looper, whose thread may then delete it while the post is still
// returning: the post must read nothing of the looper once the message is
// queued. ThreadSanitizer sees such a read whichever thread runs first.
TEST(LooperThreads, PostingTheQuitRequestTouchesNothingOfTheLooperItDeletes)
{
	for (int i = 0; i < 50; i++) {
		std::promise<void> gone;
		std::future<void> done = gone.get_future();
		GoneLooper* looper = new GoneLooper(&gone);
		ASSERT_GT(looper->Run(), 0);
		looper->PostMessage(B_QUIT_REQUESTED);
		ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	}
}
