// Every kept fuzz input through the same checks its fuzzer makes: the seed
// corpus and every finding in fuzz/regressions/<harness>/. Then every seed
// image through Translate under every request, which must succeed.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Quillon.h"
#include "checks.h"
#include "host_png_check.h"
#include "colorspace.h"
#include "image_block.h"
#include "test_support.h"

namespace {

std::string corpus_dir(const char* harness)
{
	return source_dir() + "/fuzz/corpus/" + harness;
}

std::string regressions_dir(const char* harness)
{
	return source_dir() + "/fuzz/regressions/" + harness;
}

struct harness {
	const char* name;
	const char* (*check)(const uint8_t* data, size_t size, const std::string& dir);
};

const char* identify_check(const uint8_t* data, size_t size, const std::string&)
{
	return check_identify(data, size);
}
const char* translate_check(const uint8_t* data, size_t size, const std::string&)
{
	return check_translate(data, size);
}
const char* rle_check(const uint8_t* data, size_t size, const std::string&)
{
	return check_rle(data, size);
}

void PrintTo(const harness& h, std::ostream* os)
{
	*os << h.name;
}

const char* host_png_check(const uint8_t* data, size_t size, const std::string&)
{
	return check_host_png(data, size);
}

const harness kHarnesses[] = {
	{"identify", identify_check},
	{"translate", translate_check},
	{"rle", rle_check},
	{"settings", check_settings},
	{"host_png", host_png_check},
};

class KeptInputs : public ::testing::TestWithParam<harness> {
protected:
	// The ceiling the translate fuzzer runs under, so that a finding
	// replays the same way.
	void SetUp() override { set_memory_ceiling_for_testing(TRANSLATE_FUZZ_CEILING); }
	void TearDown() override { set_memory_ceiling_for_testing(0); }
};

TEST_P(KeptInputs, PassTheirFuzzersChecks)
{
	const harness& h = GetParam();
	TempDir dir;
	std::vector<std::string> files = files_in(corpus_dir(h.name));
	// The seeds are committed; an empty folder means the test lost them.
	ASSERT_FALSE(files.empty()) << corpus_dir(h.name);
	for (const std::string& file : files_in(regressions_dir(h.name)))
		files.push_back(file);
	for (const std::string& file : files) {
		Bytes bytes;
		ASSERT_TRUE(read_file(file, &bytes)) << file;
		const char* broken = h.check(bytes.data(), bytes.size(), dir.path());
		EXPECT_EQ(broken, nullptr) << file << ": " << (broken ? broken : "");
	}
}

INSTANTIATE_TEST_SUITE_P(Harnesses, KeptInputs, ::testing::ValuesIn(kHarnesses),
	[](const ::testing::TestParamInfo<harness>& info) { return std::string(info.param.name); });

// Each seed image is valid: to either output type, with any layout
// requested or none, encoded or not, and under any colour-space setting,
// Translate succeeds and its output passes the fuzzer's checks.
TEST(SeedImages, TranslateUnderEveryRequest)
{
	std::vector<std::string> images = files_in(corpus_dir("identify"));
	ASSERT_FALSE(images.empty());
	size_t count;
	const color_space* spaces = translate_spaces(&count);
	std::vector<color_space> choices = {B_NO_COLOR_SPACE};
	for (size_t i = 0; i < count; i++)
		if (has_layout(spaces[i]))
			choices.push_back(spaces[i]);

	for (const std::string& file : images) {
		Bytes image;
		ASSERT_TRUE(read_file(file, &image));
		for (uint32 type : {(uint32)B_TRANSLATOR_BITMAP, (uint32)'ras '}) {
			for (color_space requested : choices) {
				for (int rle = -1; rle <= 1; rle++) {
					translate_call call;
					call.type = type;
					call.use_extension = true;
					call.extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, requested);
					if (rle >= 0)
						call.extension.AddBool("ras /rle_compression", rle > 0);
					// With no request the setting decides; give it a layout.
					call.setting_space = requested == B_NO_COLOR_SPACE ? B_RGB16 : B_GRAY8;
					call.setting_rle = rle < 0;
					call.image = image.data();
					call.image_size = image.size();
					status_t status;
					const char* broken = check_translate_call(call, &status);
					ASSERT_TRUE(broken == nullptr && status == B_OK)
						<< file << " to " << std::hex << type << " space 0x" << requested
						<< " rle " << rle << ": status 0x" << status << " "
						<< (broken ? broken : "");
				}
			}
		}
	}
}

}  // namespace
