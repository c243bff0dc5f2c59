// Eight threads translate different images while another changes the
// settings through the store. Each translation must follow one snapshot of
// the settings: a colour space and an encoding that stood together.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "translate_images.h"

namespace {

const uint32_t kRas = 'ras ';
const uint32_t kBits = 'bits';

struct SettingsState {
	int32 space;
	bool rle;
};

// No two states share a space or mix into another: a translation that read
// the space of one and the encoding of another matches none of them.
const SettingsState kStates[] = {
	{B_GRAY1, false},
	{B_GRAY8, true},
	{B_CMAP8, false},
	{B_RGB24, true},
};
const int kStateCount = sizeof kStates / sizeof kStates[0];

struct Job {
	Bytes input;
	uint32_t type;
	Bytes expected[kStateCount];  // the output under each state
};

Bytes image_for(int i)
{
	int width = 17 + 13 * i, height = 9 + 5 * i;
	if (i % 3 == 2) {
		int rowbytes = (3 * width + 1) / 2 * 2;
		return ras_image(width, height, 24, pattern((size_t)rowbytes * height, i));
	}
	return bits_image(width, height, 4 * width, B_RGB32,
		pattern((size_t)4 * width * height, i));
}

class TranslateConcurrency : public ::testing::Test {
protected:
	void TearDown() override { set_settings(0, false); }
};

TEST_F(TranslateConcurrency, EachTranslationSeesOneSnapshotOfTheSettings)
{
	const int kThreads = 8, kRounds = 40;
	std::vector<Job> jobs(kThreads);
	for (int i = 0; i < kThreads; i++) {
		jobs[i].input = image_for(i);
		// Mostly Sun Raster output, whose bytes depend on both settings.
		jobs[i].type = i == 7 ? kBits : kRas;
		for (int s = 0; s < kStateCount; s++) {
			set_settings(kStates[s].space, kStates[s].rle);
			Translated t = translate(jobs[i].input, jobs[i].type);
			ASSERT_EQ(t.status, B_OK);
			jobs[i].expected[s] = t.out;
		}
	}

	// The changer saves the settings; they go to a folder of this test's
	// own, not to the settings folder that every test shares.
	TempDir config;
	setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

	std::atomic<int> running{kThreads};
	std::atomic<int> mismatches{0};
	std::thread changer([&running] {
		for (int n = 0; running.load() > 0; n++) {
			const SettingsState& state = kStates[n % kStateCount];
			BAutolock lock(g_settings_lock);
			g_settings.color_space = state.space;
			g_settings.rle_compression = state.rle;
			g_settings.touched = true;
			// A real change writes the file under the lock; do so now and
			// then, so that translations also wait on a slow holder.
			if (n % 16 == 0)
				SaveSettings();
		}
	});

	std::vector<std::thread> workers;
	for (int i = 0; i < kThreads; i++) {
		workers.emplace_back([&, i] {
			for (int round = 0; round < kRounds; round++) {
				Translated t = translate(jobs[i].input, jobs[i].type);
				bool known = false;
				for (const Bytes& expected : jobs[i].expected)
					known = known || (t.status == B_OK && t.out == expected);
				if (!known)
					mismatches++;
			}
			running--;
		});
	}
	for (std::thread& worker : workers)
		worker.join();
	changer.join();
	EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
