// Conversions on many threads at once, each into its own block, give what
// one thread gives.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "colorspace.h"
#include "reference_conversion.h"

namespace {

// Converts random pixels between every ordered pair of six colour spaces on eight threads and
// compares each result with a single-threaded reference. Jobs and references are finished before
// the first thread starts and are only read after that. Each thread writes to its own slot of
// results, so no lock is needed.
typedef std::vector<uint8_t> Bytes;

struct Job {
	color_space in_space, out_space;
	Bytes in;
	Bytes want;
};

TEST(ConvertSpaceThreads, ParallelCallsMatchTheReference)
{
	// 301 is no multiple of 8, so B_GRAY1 rows end inside a byte.
	const int kWidth = 301, kRows = 9, kThreads = 8;
	const color_space kSpaces[] = {B_CMAP8, B_RGB32, B_RGBA32, B_GRAY1, B_RGB15, B_CMYK32};
	std::vector<Job> jobs;
	std::mt19937 generator(7);
	for (color_space from : kSpaces)
		for (color_space to : kSpaces) {
			Job job{from, to, Bytes((size_t)calc_rowbytes(from, kWidth) * kRows), {}};
			for (uint8_t& b : job.in)
				b = (uint8_t)generator();
			job.want = ref_convert(from, to, job.in, kWidth, kRows);
			jobs.push_back(job);
		}

	std::vector<std::vector<Bytes>> results(kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back([&, t] {
			for (int round = 0; round < 4; round++)
				for (const Job& job : jobs) {
					Bytes out(job.want.size());
					convert_space(job.in_space, job.out_space, job.in.data(),
						(int)job.in.size(), kWidth, kRows, out.data());
					// Later rounds only keep the threads converting side by side.
					if (round == 0)
						results[t].push_back(out);
				}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	for (int t = 0; t < kThreads; t++)
		for (size_t j = 0; j < jobs.size(); j++)
			EXPECT_EQ(results[t][j], jobs[j].want) << "thread " << t << ", job " << j;
}

}  // namespace
