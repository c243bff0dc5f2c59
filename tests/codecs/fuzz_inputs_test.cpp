// Every kept input of the codec fuzzers through the checks their fuzzer
// makes, under the same memory ceiling: the seeds in fuzz/corpus/<name>/
// and the findings in fuzz/regressions/<name>/.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_checks.h"
#include "codec_test_support.h"
#include "image_block.h"

namespace {

class KeptCodecInputs : public ::testing::TestWithParam<const char*> {
protected:
	void SetUp() override { set_memory_ceiling_for_testing(CODEC_FUZZ_CEILING); }
	void TearDown() override { set_memory_ceiling_for_testing(0); }
};

TEST_P(KeptCodecInputs, PassTheirFuzzersChecks)
{
	const char* name = GetParam();
	std::string corpus = source_dir() + "/fuzz/corpus/" + name;
	std::vector<std::string> files = files_in(corpus);
	// The seeds are committed; an empty folder means the test lost them.
	ASSERT_FALSE(files.empty()) << corpus;
	for (const std::string& file : files_in(source_dir() + "/fuzz/regressions/" + name))
		files.push_back(file);
	size_t decoded = 0;
	for (const std::string& file : files) {
		Bytes bytes;
		ASSERT_TRUE(read_file(file, &bytes)) << file;
		const char* broken = check_codec_input(name, bytes.data(), bytes.size());
		EXPECT_EQ(broken, nullptr) << file << ": " << (broken ? broken : "");
		decoded += decode_with(codec_named(name), bytes).status == B_OK;
	}
	// The seeds are images: most of them decode, or the fuzzer starts
	// from nothing.
	EXPECT_GE(decoded * 2, files.size()) << decoded << " of " << files.size() << " decode";
}

INSTANTIATE_TEST_SUITE_P(Codecs, KeptCodecInputs, ::testing::Values("pnm", "pfm", "jpeg", "tiff"),
	[](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
