// The codec rows on many threads at once, as a batch of -j N calls them:
// every seed of the codec fuzzers decoded and written again on eight
// threads gives what one thread gives. The rows keep no state of their own
// and give libjpeg and libtiff a handle and handlers per call.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codec_test_support.h"

namespace {

struct Result {
	status_t status;
	Bytes rgba;
	Bytes written;
};

Result run(const char* row, const Bytes& file)
{
	Decoded d = decode_with(codec_named(row), file);
	Result r = {d.status, d.rgba, Bytes()};
	if (d.status == B_OK && codec_named(row).can_encode(d.view.space))
		r.written = encode_with(codec_named(row), d.view);
	return r;
}

TEST(CodecThreads, ManyCallsAtOnceGiveWhatOneGives)
{
	struct Input {
		const char* row;
		Bytes file;
		Result alone;
	};
	std::vector<Input> inputs;
	for (const char* row : {"pnm", "jpeg", "tiff"}) {
		for (const std::string& path : files_in(source_dir() + "/fuzz/corpus/" + row)) {
			Input input = {row, Bytes(), Result()};
			ASSERT_TRUE(read_file(path, &input.file)) << path;
			input.alone = run(row, input.file);
			inputs.push_back(input);
		}
	}
	ASSERT_FALSE(inputs.empty());

	const int kThreads = 8;
	std::vector<std::vector<Result>> results(kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back([&, t] {
			// Each thread starts at another input, so that different rows
			// and libraries run side by side.
			for (size_t i = 0; i < inputs.size(); i++) {
				const Input& input = inputs[(i + (size_t)t * 7) % inputs.size()];
				results[t].push_back(run(input.row, input.file));
			}
		});
	for (std::thread& thread : threads)
		thread.join();
	for (int t = 0; t < kThreads; t++) {
		for (size_t i = 0; i < inputs.size(); i++) {
			const Input& input = inputs[(i + (size_t)t * 7) % inputs.size()];
			const Result& r = results[t][i];
			EXPECT_EQ(r.status, input.alone.status) << input.row << " input " << i;
			EXPECT_EQ(r.rgba, input.alone.rgba) << input.row << " input " << i;
			EXPECT_EQ(r.written, input.alone.written) << input.row << " input " << i;
		}
	}
}

}  // namespace
