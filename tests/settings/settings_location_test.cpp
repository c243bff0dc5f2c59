// Where the settings file may be read and replaced: the user's own folder,
// and the shared fallback folder where anyone can plant entries. A
// temporary folder plays the part of the shared one.
#include <cstdio>
#include <dirent.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "settings_file.h"
#include "test_support.h"

namespace {

// Compared as a whole string, so order of lines, spacing and number style all count: -3.0f has to
// come out as -3.
const char kSaved[] =
	"# Quillon settings version 1.05\ncolor_space = 4\nwindow_pos = 12.5,-3\n"
	"rle_compression = 1\n";
const char kPlanted[] = "someone else's file\n";

RASSettings saved_settings()
{
	// The first three values give the three setting lines of kSaved; the fourth has no line there.
	return RASSettings{4, BPoint(12.5f, -3.0f), true, true};
}

std::string text_of(const std::string& path)
{
	std::string text;
	read_text(path, &text);
	return text;
}

// Entries whose name starts with a dot, "." and ".." among them, are not counted. A folder that
// cannot be opened gives 0.
size_t count_entries(const std::string& path)
{
	size_t count = 0;
	if (DIR* dir = ::opendir(path.c_str())) {
		while (struct dirent* entry = ::readdir(dir))
			count += entry->d_name[0] != '.';
		::closedir(dir);
	}
	return count;
}

bool is_link(const std::string& path)
{
	// lstat describes the entry itself; stat would follow the link and report its target.
	struct stat st;
	return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// GoogleTest builds a new fixture for each test, so no test sees entries left by another.
class SettingsLocation : public ::testing::Test {
protected:
	// Both kinds of location use the same temporary folder; only the flag differs.
	SettingsDir dir(bool shared) const { return SettingsDir{folder.path(), shared}; }
	std::string settings_path() const { return folder.file("Quillon_Settings"); }

	// Reads the file through open_settings_for_read, or returns false.
	bool read_through(bool shared, RASSettings* settings)
	{
		FILE* file = open_settings_for_read(dir(shared));
		if (file == nullptr)
			return false;
		read_settings(file, settings, stderr);
		std::fclose(file);
		return true;
	}

	TempDir folder;
	// Link targets live here, so they don't add to the entry count of the settings folder.
	TempDir elsewhere;
};

TEST(SettingsFormat, FourLinesAndTooSmallBuffer)
{
	char text[256];
	size_t length = format_settings(saved_settings(), text, sizeof text);
	EXPECT_EQ(std::string(text, length), kSaved);
	// The text is 89 bytes long: a buffer of 89 is refused with 0, while 90 is enough and returns
	// 89.
	EXPECT_EQ(format_settings(saved_settings(), text, length), 0u);
	EXPECT_EQ(format_settings(saved_settings(), text, length + 1), length);
}

TEST_F(SettingsLocation, OwnRegularFileIsReadAndReplacedWithItsMode)
{
	// Both passes work in one folder, so the second starts by overwriting the file the first one
	// saved.
	for (bool shared : {false, true}) {
		SCOPED_TRACE(shared ? "shared folder" : "user's folder");
		ASSERT_TRUE(write_text(settings_path(), "color_space = 2\n"));
		// 0640 differs from the 0600 of a newly made file, so a mode that was not carried over
		// shows up below.
		ASSERT_EQ(::chmod(settings_path().c_str(), 0640), 0);
		RASSettings settings = {};
		ASSERT_TRUE(read_through(shared, &settings));
		EXPECT_EQ(settings.color_space, 2);

		ASSERT_TRUE(write_settings_file(dir(shared), saved_settings()));
		EXPECT_EQ(text_of(settings_path()), kSaved);
		struct stat st;
		ASSERT_EQ(::stat(settings_path().c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 0777, 0640u);
		EXPECT_EQ(count_entries(folder.path()), 1u);
	}
}

TEST_F(SettingsLocation, NewFileIsTheUsersAlone)
{
	ASSERT_TRUE(write_settings_file(dir(true), saved_settings()));
	struct stat st;
	ASSERT_EQ(::lstat(settings_path().c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_EQ(st.st_uid, ::geteuid());
}

// Entries another account could plant in the shared folder. None of them is
// read or written through, and each stays as it was.
struct PlantedCase {
	const char* name;
	// Returns false when the setup fails, which stops the test before it can pass on an empty
	// folder.
	bool (*plant)(const std::string& path, const std::string& elsewhere);
	bool needs_root;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const PlantedCase& c, std::ostream* os)
{
	*os << c.name;
}

bool plant_link(const std::string& path, const std::string& elsewhere)
{
	// The target has known content, so a write through the link would change it.
	std::string victim = elsewhere + "/victim";
	return write_text(victim, kPlanted) && ::symlink(victim.c_str(), path.c_str()) == 0;
}

bool plant_dangling_link(const std::string& path, const std::string& elsewhere)
{
	// symlink does not need its target to exist. Creating a file through this link would make
	// "not-yet", which the test looks for at the end.
	return ::symlink((elsewhere + "/not-yet").c_str(), path.c_str()) == 0;
}

bool plant_foreign_file(const std::string& path, const std::string&)
{
	// 65534: nobody.
	return write_text(path, kPlanted) && ::chown(path.c_str(), 65534, 65534) == 0;
}

bool plant_fifo(const std::string& path, const std::string&)
{
	// A plain blocking open for reading waits here until a writer comes, so a load that lacks a
	// guard would hang rather than fail.
	return ::mkfifo(path.c_str(), 0666) == 0;
}

const PlantedCase kPlantedCases[] = {
	{"link_to_a_file", plant_link, false},
	{"dangling_link", plant_dangling_link, false},
	{"file_of_another_user", plant_foreign_file, true},
	{"fifo", plant_fifo, false},
};

class SettingsPlanted : public SettingsLocation,
						public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(SettingsPlanted, SharedFolderSkipsLoadAndSave)
{
	const PlantedCase& c = GetParam();
	if (c.needs_root && ::geteuid() != 0)
		GTEST_SKIP() << "giving a file away needs root";
	ASSERT_TRUE(c.plant(settings_path(), elsewhere.path()));
	struct stat before;
	ASSERT_EQ(::lstat(settings_path().c_str(), &before), 0);

	RASSettings settings = {};
	EXPECT_FALSE(read_through(true, &settings));
	EXPECT_FALSE(write_settings_file(dir(true), saved_settings()));

	struct stat after;
	ASSERT_EQ(::lstat(settings_path().c_str(), &after), 0);
	// A new file renamed over the entry would bring its own inode number, even with equal content.
	EXPECT_EQ(after.st_ino, before.st_ino) << "the planted entry was replaced";
	EXPECT_EQ(count_entries(folder.path()), 1u) << "a temporary file was left behind";
	// Only a regular file is read back; reading the fifo could block, and links are checked
	// through their targets.
	if (S_ISREG(after.st_mode)) {
		EXPECT_EQ(text_of(settings_path()), kPlanted);
	}
	std::string victim = elsewhere.file("victim");
	// Only plant_link creates this file.
	if (file_exists(victim)) {
		EXPECT_EQ(text_of(victim), kPlanted);
	}
	EXPECT_FALSE(file_exists(elsewhere.file("not-yet")));
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsPlanted, ::testing::ValuesIn(kPlantedCases),
	[](const ::testing::TestParamInfo<PlantedCase>& info) {
		// Test names may hold only letters, digits and underscores and must be unique, so the
		// names in the table must be too.
		return std::string(info.param.name);
	});

TEST_F(SettingsLocation, LinkInUsersFolderIsFollowedAndKept)
{
	std::string target = elsewhere.file("dotfiles-settings");
	ASSERT_TRUE(write_text(target, "color_space = 1\n"));
	ASSERT_EQ(::symlink(target.c_str(), settings_path().c_str()), 0);

	RASSettings settings = {};
	ASSERT_TRUE(read_through(false, &settings));
	EXPECT_EQ(settings.color_space, 1);

	ASSERT_TRUE(write_settings_file(dir(false), saved_settings()));
	// Both halves matter: replacing the link by a file would leave the target with its old text.
	EXPECT_TRUE(is_link(settings_path()));
	EXPECT_EQ(text_of(target), kSaved);
	EXPECT_EQ(count_entries(folder.path()), 1u);
	// A temporary file may be made beside the target instead of the link, so both folders are
	// counted.
	EXPECT_EQ(count_entries(elsewhere.path()), 1u);
}

TEST_F(SettingsLocation, FolderInTheWayFailsAndLeavesNoTemporary)
{
	// A regular file cannot be renamed over a folder, so the save has to fail at this path.
	ASSERT_EQ(::mkdir(settings_path().c_str(), 0700), 0);
	EXPECT_FALSE(write_settings_file(dir(false), saved_settings()));
	struct stat st;
	ASSERT_EQ(::lstat(settings_path().c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(count_entries(folder.path()), 1u);
}

TEST_F(SettingsLocation, MissingFolderFails)
{
	SettingsDir missing{folder.file("not-there"), false};
	EXPECT_EQ(open_settings_for_read(missing), nullptr);
	EXPECT_FALSE(write_settings_file(missing, saved_settings()));
	// A failed save must not create the folder either.
	EXPECT_FALSE(file_exists(missing.path));
}

}  // namespace
