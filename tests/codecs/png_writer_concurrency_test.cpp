// Several PNG writers at once, each borrowing helpers from one small
// allowance: every file is the one the writer makes alone, the helpers out
// never pass the allowance, and all are given back. Run under TSan too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "helper_threads.h"
#include "png_test_images.h"

namespace {

TEST(PngWriterThreads, WritersAtOnceShareTheAllowance)
{
	const int kAllowance = 3, kWriters = 5;
	set_helper_allowance_for_testing(kAllowance);
	std::vector<TestImage> images;
	std::vector<Bytes> alone;
	std::vector<ImageKind> kinds = every_kind();
	png_write_options options;
	options.chunk_bytes = 3000;
	for (int i = 0; i < kWriters; i++) {
		images.push_back(make_image(kinds[(size_t)i * 4 % kinds.size()], 200 + 37 * (uint32_t)i,
			150, (uint32_t)i + 1));
		png_write_options by_itself = options;
		by_itself.most_helpers = 0;
		Bytes png;
		ASSERT_EQ(write_to_memory(images.back(), by_itself, &png), B_OK);
		alone.push_back(png);
	}
	std::atomic<int> wrong{0}, most_out{0};
	std::vector<std::thread> writers;
	for (int i = 0; i < kWriters; i++) {
		writers.emplace_back([&, i] {
			for (int round = 0; round < 4; round++) {
				Bytes png;
				if (write_to_memory(images[(size_t)i], options, &png) != B_OK
					|| png != alone[(size_t)i])
					wrong++;
				int out = helpers_in_use(), seen = most_out.load();
				while (out > seen && !most_out.compare_exchange_weak(seen, out)) {
				}
			}
		});
	}
	for (std::thread& writer : writers)
		writer.join();
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_LE(most_out.load(), kAllowance);
	EXPECT_EQ(helpers_in_use(), 0);
	set_helper_allowance_for_testing(-1);
}

}  // namespace
