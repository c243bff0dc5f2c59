// The platform services the translation path and the settings rely on:
// positioned streams, message fields, the settings directory, the palette.
#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include <DataIO.h>
#include <FindDirectory.h>
#include <GraphicsDefs.h>
#include <Message.h>
#include <Path.h>

namespace {

// #pragma mark - Streams

TEST(Streams, ReadDeliversFewerAtTheEndThenNothing)
{
	BMallocIO io;
	ASSERT_EQ(io.Write("abcdef", 6), 6);
	EXPECT_EQ(io.Position(), 6);
	EXPECT_EQ(io.Seek(0, SEEK_END), 6) << "a seek to the end gives the size";
	// Two of the six bytes remain from offset 4, so a request for 8 returns 2. The next read
	// returns 0, which marks the end and is not an error.
	ASSERT_EQ(io.Seek(4, SEEK_SET), 4);
	char buffer[8] = {};
	EXPECT_EQ(io.Read(buffer, 8), 2);
	EXPECT_EQ(std::string(buffer, 2), "ef");
	EXPECT_EQ(io.Position(), 6);
	EXPECT_EQ(io.Read(buffer, 8), 0);
	EXPECT_EQ(io.Position(), 6);
}

TEST(Streams, ReadAtLeavesThePositionAlone)
{
	const char text[] = "0123456789";
	// The cast to const void* picks the read-only constructor, and the length of 10 leaves out the
	// literal's terminating NUL.
	BMemoryIO io(static_cast<const void*>(text), 10);
	io.Seek(3, SEEK_SET);
	char buffer[4] = {};
	EXPECT_EQ(io.ReadAt(6, buffer, 4), 4);
	EXPECT_EQ(std::string(buffer, 4), "6789");
	EXPECT_EQ(io.Position(), 3);
	// From offset 8 of 10 only two bytes remain. An offset beyond the end reads 0 bytes, while a
	// negative one is an error.
	EXPECT_EQ(io.ReadAt(8, buffer, 4), 2);
	EXPECT_EQ(io.ReadAt(20, buffer, 4), 0);
	EXPECT_LT(io.ReadAt(-1, buffer, 4), 0);
}

TEST(Streams, WritesPastTheEndFillWithZeros)
{
	BMallocIO io;
	EXPECT_EQ(io.Write("x", 0), 0) << "an empty write to an empty stream";
	EXPECT_EQ(io.BufferLength(), 0u);
	// Position 3 is beyond the empty buffer, so the one-byte write must grow it to 4 bytes and
	// zero the gap at 0 to 2.
	io.Seek(3, SEEK_SET);
	ASSERT_EQ(io.Write("x", 1), 1);
	ASSERT_EQ(io.BufferLength(), 4u);
	const char* data = static_cast<const char*>(io.Buffer());
	// The explicit length is needed: without it the literal would end at its first NUL and give an
	// empty string.
	EXPECT_EQ(std::string(data, 4), std::string("\0\0\0x", 4));
}

TEST(Streams, FixedBufferStoresWhatFitsAndReadOnlyRefuses)
{
	char buffer[4] = {};
	BMemoryIO io(static_cast<void*>(buffer), sizeof buffer);
	// Two of the four bytes are left, so "abc" stores "ab" and returns 2, and the write after it
	// returns 0 instead of growing the buffer.
	io.Seek(2, SEEK_SET);
	EXPECT_EQ(io.Write("abc", 3), 2);
	EXPECT_EQ(io.Write("d", 1), 0);
	const char text[] = "ro";
	BMemoryIO ro(static_cast<const void*>(text), 2);
	EXPECT_LT(ro.Write("x", 1), 0);
	EXPECT_EQ(std::string(text), "ro");
}

// #pragma mark - Messages

TEST(Message, FindStoresOnlyWhenKeyAndTypeMatch)
{
	BMessage message('TEST');
	ASSERT_EQ(message.AddInt32("space", 8), B_OK);
	ASSERT_EQ(message.AddBool("ras /rle_compression", true), B_OK);

	int32 space = -1;
	EXPECT_EQ(message.FindInt32("space", &space), B_OK);
	EXPECT_EQ(space, 8);

	// The value 77 would show a stray store: a failed find must leave the caller's variable as it
	// was, so a default set beforehand survives.
	int32 untouched = 77;
	EXPECT_NE(message.FindInt32("absent", &untouched), B_OK);
	EXPECT_EQ(untouched, 77);
	// This key exists but holds a bool, so the name alone is not enough for a match.
	EXPECT_NE(message.FindInt32("ras /rle_compression", &untouched), B_OK);
	EXPECT_EQ(untouched, 77);

	bool flag = false;
	EXPECT_EQ(message.FindBool("ras /rle_compression", &flag), B_OK);
	EXPECT_TRUE(flag);
	bool stays = true;
	EXPECT_NE(message.FindBool("space", &stays), B_OK);
	EXPECT_TRUE(stays);
}

TEST(Message, RemoveNameRemovesEveryValue)
{
	BMessage message;
	message.AddInt32("space", 1);
	message.AddInt32("space", 2);
	message.AddInt32("other", 3);
	int32 value = 0;
	ASSERT_EQ(message.FindInt32("space", &value), B_OK);
	EXPECT_EQ(value, 1) << "the first value is found";
	EXPECT_EQ(message.RemoveName("space"), B_OK);
	// The earlier find left 1 here; a fresh value shows that the failed lookup stores nothing.
	value = 55;
	EXPECT_NE(message.FindInt32("space", &value), B_OK);
	EXPECT_EQ(value, 55);
	EXPECT_EQ(message.FindInt32("other", &value), B_OK);
	EXPECT_EQ(value, 3);
	EXPECT_NE(message.RemoveName("space"), B_OK);
	// The key may be used again, with another type.
	EXPECT_EQ(message.AddBool("space", true), B_OK);
}

// #pragma mark - The settings directory

class SettingsDirectory : public ::testing::Test {
protected:
	// The environment belongs to the whole process, so both variables are saved before a test
	// changes them and put back in TearDown, which also runs after a failed or skipped test body.
	void SetUp() override
	{
		save("XDG_CONFIG_HOME", &fXdg, &fHadXdg);
		save("HOME", &fHome, &fHadHome);
	}
	void TearDown() override
	{
		restore("XDG_CONFIG_HOME", fXdg, fHadXdg);
		restore("HOME", fHome, fHadHome);
	}
	// The flag tells an unset variable from one set to an empty string. The value is copied
	// because a later setenv may invalidate the pointer from getenv.
	static void save(const char* name, std::string* value, bool* had)
	{
		const char* v = std::getenv(name);
		*had = v != nullptr;
		if (v != nullptr)
			*value = v;
	}
	static void restore(const char* name, const std::string& value, bool had)
	{
		if (had)
			setenv(name, value.c_str(), 1);
		else
			unsetenv(name);
	}
	static std::string settings_dir()
	{
		BPath path;
		// The marker is no possible directory here, so a failed lookup shows up as a mismatch in
		// the caller's comparison.
		if (find_directory(B_USER_SETTINGS_DIRECTORY, &path, false, nullptr) != B_OK)
			return "<error>";
		return path.Path();
	}

	std::string fXdg, fHome;
	bool fHadXdg = false, fHadHome = false;
};

TEST_F(SettingsDirectory, FollowsTheXdgRule)
{
	setenv("HOME", "/home/someone", 1);
	setenv("XDG_CONFIG_HOME", "/var/cfg/", 1);
	EXPECT_EQ(settings_dir(), "/var/cfg");
	// A relative XDG_CONFIG_HOME is not valid and is ignored.
	setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
	EXPECT_EQ(settings_dir(), "/home/someone/.config");
	// An empty value counts as unset and falls back to HOME.
	setenv("XDG_CONFIG_HOME", "", 1);
	EXPECT_EQ(settings_dir(), "/home/someone/.config");
	unsetenv("XDG_CONFIG_HOME");
	EXPECT_EQ(settings_dir(), "/home/someone/.config");
}

TEST_F(SettingsDirectory, FallsBackToTheAccountsHome)
{
	struct passwd* account = getpwuid(getuid());
	if (account == nullptr || account->pw_dir == nullptr || account->pw_dir[0] != '/')
		GTEST_SKIP() << "this account has no home in the password database";
	// Copied before settings_dir() runs, since getpwuid may return static storage that a later
	// call overwrites.
	std::string expected = std::string(account->pw_dir) + "/.config";
	unsetenv("XDG_CONFIG_HOME");
	unsetenv("HOME");
	EXPECT_EQ(settings_dir(), expected);
}

TEST(Path, AppendJoinsWithOneSlash)
{
	BPath path("/tmp/");
	ASSERT_EQ(path.Append("Quillon_Settings"), B_OK);
	EXPECT_STREQ(path.Path(), "/tmp/Quillon_Settings");
	BPath unset;
	EXPECT_EQ(unset.Path(), nullptr);
	EXPECT_NE(unset.Append("x"), B_OK);
}

// #pragma mark - The system palette

TEST(SystemPalette, OneTransparentEntryAndAnIndexOfOpaqueOnes)
{
	const color_map* palette = system_colors();
	ASSERT_NE(palette, nullptr);
	EXPECT_EQ(palette, system_colors()) << "one palette for the process";
	for (int i = 0; i < 256; i++)
		EXPECT_EQ(palette->color_list[i].alpha, i == B_TRANSPARENT_8_BIT ? 0 : 255) << i;
	// The index has one slot for each 15-bit colour, five bits a channel: 32 x 32 x 32 = 32768.
	for (int key = 0; key < 32768; key++)
		ASSERT_NE(palette->index_map[key], B_TRANSPARENT_8_BIT) << key;
	// The colour cube's entries (the first 216, by our palette's design)
	// are far enough apart that each one's own colour finds it again.
	for (int i = 0; i < 216; i++) {
		const rgb_color& c = palette->color_list[i];
		// The key keeps the top five bits of each channel, red highest. For example 255, 128, 0
		// gives 31 << 10 | 16 << 5 | 0 = 32256.
		EXPECT_EQ(palette->index_map[(c.red >> 3) << 10 | (c.green >> 3) << 5 | (c.blue >> 3)],
			i);
	}
}

}  // namespace
