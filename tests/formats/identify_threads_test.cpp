// Identify on many threads at once, each with its own streams, through the
// loaded add-on: it shares nothing, so every answer is the one a lone call
// gives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <DataIO.h>

#include "header_bytes.h"
#include "loaded_addon.h"

namespace {

// Runs eight threads through one resolved Identify pointer, each call with its own stream and info
// over shared read-only inputs, and counts the answers that differ from the expected ones.
TEST(IdentifyThreads, ConcurrentCallsAgreeWithALoneCall)
{
	LoadedAddon addon;
	ASSERT_TRUE(addon.loaded()) << addon.error();
	translator_identify_func identify = addon.identify();
	ASSERT_NE(identify, nullptr);

	RasFields mapped;
	mapped.maptype = 1;
	mapped.maplength = 768;
	RasFields depth16;
	depth16.depth = 16;
	const std::vector<Bytes> inputs = {
		concat(ras_header(RasFields()), filler(12)),
		concat(ras_header(mapped), filler(768 + 12)),
		ras_header(depth16),
		concat(bits_header(BitsFields()), filler(48)),
		filler(40),
	};
	// Both arrays run parallel to inputs, so a new input needs an entry in each; a type of 0 marks
	// a refusal and is not compared.
	const status_t expected[] = {B_OK, B_OK, B_NO_TRANSLATOR, B_OK, B_NO_TRANSLATOR};
	const uint32 expected_type[] = {0x72617320, 0x72617320, 0, 0x62697473, 0};

	std::atomic<int> mismatches{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++) {
		threads.emplace_back([&, t] {
			for (int i = 0; i < 400; i++) {
				// Starting at t puts neighbouring threads on different inputs, mixing accepted and
				// refused streams; 400 rounds take each thread through the five inputs 80 times.
				size_t k = (size_t)(t + i) % inputs.size();
				BMemoryIO in(static_cast<const void*>(inputs[k].data()), inputs[k].size());
				translator_info info;
				std::memset(&info, 0, sizeof info);
				status_t status = identify(&in, nullptr, nullptr, &info, 0);
				if (status != expected[k] || (status == B_OK && info.type != expected_type[k]))
					mismatches++;
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
