// The settings as the Kit meets them: loading Quillon.so reads the settings
// file, GetConfigMessage reports the colour space, unloading saves only
// what was changed.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include <Message.h>
#include <TranslatorFormats.h>

#include "test_support.h"

namespace {

typedef status_t (*GetConfigMessageFunc)(BMessage*);

const char kColorSpaceKey[] = B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE;
const char kRleKey[] = "ras /rle_compression";

class SettingsAddon : public ::testing::Test {
protected:
	void SetUp() override { ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1); }

	void TearDown() override
	{
		if (fHandle != nullptr)
			unload();
	}

	std::string settings_path() const { return config.file("Quillon_Settings"); }

	void write_settings(const std::string& text)
	{
		ASSERT_TRUE(write_text(settings_path(), text));
	}

	std::string settings_text() const
	{
		std::string text;
		read_text(settings_path(), &text);
		return text;
	}

	// dlopen runs the load; what it reports on standard error is kept.
	void load()
	{
		std::string capture = scratch.file("stderr");
		std::fflush(stderr);
		int saved = ::dup(2);
		int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		ASSERT_GE(fd, 0);
		::dup2(fd, 2);
		::close(fd);
		fHandle = ::dlopen(addon_path().c_str(), RTLD_NOW | RTLD_LOCAL);
		std::fflush(stderr);
		::dup2(saved, 2);
		::close(saved);
		ASSERT_NE(fHandle, nullptr) << ::dlerror();
		read_text(capture, &reports);
		get_config = reinterpret_cast<GetConfigMessageFunc>(::dlsym(fHandle, "GetConfigMessage"));
		ASSERT_NE(get_config, nullptr);
	}

	// dlclose runs the final save. The add-on must really go, or the next
	// load would not read the file again.
	void unload()
	{
		ASSERT_EQ(::dlclose(fHandle), 0);
		fHandle = nullptr;
		get_config = nullptr;
		void* still = ::dlopen(addon_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
		EXPECT_EQ(still, nullptr) << "Quillon.so stayed loaded after dlclose";
		if (still != nullptr)
			::dlclose(still);
	}

	// The one int32 under the colour-space key, or a failure.
	void expect_one_color_space(const BMessage& message, int32 expected)
	{
		type_code type = 0;
		int32 count = 0;
		ASSERT_EQ(message.GetInfo(kColorSpaceKey, &type, &count), B_OK);
		EXPECT_EQ(type, (type_code)B_INT32_TYPE);
		EXPECT_EQ(count, 1);
		int32 value = -12345;
		EXPECT_EQ(message.FindInt32(kColorSpaceKey, &value), B_OK);
		EXPECT_EQ(value, expected);
		EXPECT_FALSE(message.HasField(kRleKey));
	}

	TempDir config;
	TempDir scratch;
	std::string reports;
	GetConfigMessageFunc get_config = nullptr;

private:
	void* fHandle = nullptr;
};

TEST_F(SettingsAddon, DefaultsWithoutFileAndNothingWrittenAtUnload)
{
	load();
	EXPECT_EQ(reports, "");
	BMessage message;
	ASSERT_EQ(get_config(&message), B_OK);
	expect_one_color_space(message, 0);
	EXPECT_EQ(message.CountNames(), 1);
	unload();
	EXPECT_FALSE(file_exists(settings_path()));
}

TEST_F(SettingsAddon, NullMessageIsBadValue)
{
	load();
	EXPECT_EQ(get_config(nullptr), B_BAD_VALUE);
}

// Whatever the message held under the key gives way to the one setting;
// other fields stay.
TEST_F(SettingsAddon, ReplacesEveryValueUnderTheKey)
{
	write_settings("color_space = 8\nrle_compression = 1\n");
	load();
	BMessage several;
	several.AddInt32(kColorSpaceKey, 3);
	several.AddInt32(kColorSpaceKey, 9);
	several.AddInt32("other", 77);
	BMessage other_type;
	other_type.AddString(kColorSpaceKey, "rgb32");
	BMessage twice;

	for (BMessage* message : {&several, &other_type, &twice}) {
		ASSERT_EQ(get_config(message), B_OK);
		expect_one_color_space(*message, 8);
	}
	ASSERT_EQ(get_config(&twice), B_OK);
	expect_one_color_space(twice, 8);
	int32 other = 0;
	EXPECT_EQ(several.FindInt32("other", &other), B_OK);
	EXPECT_EQ(other, 77);
}

TEST_F(SettingsAddon, LoadReportsBadLinesAndKeepsTheFile)
{
	const std::string file =
		"# Quillon settings version 1.05\n"
		"color_space = 4\n"
		"   bogus = 1\n"
		"window_pos = 10 ,20\n";
	write_settings(file);
	load();
	EXPECT_EQ(reports,
		"unknown Quillon setting:    bogus = 1\n"
		"illegal window position in Quillon settings:  10 ,20\n");
	BMessage message;
	ASSERT_EQ(get_config(&message), B_OK);
	expect_one_color_space(message, 4);
	unload();
	EXPECT_EQ(settings_text(), file);
}

TEST_F(SettingsAddon, EveryLoadReadsTheFileAnew)
{
	for (int32 space : {4, 2}) {
		write_settings("color_space = " + std::to_string(space) + "\n");
		load();
		BMessage message;
		ASSERT_EQ(get_config(&message), B_OK);
		expect_one_color_space(message, space);
		unload();
	}
}

}  // namespace
