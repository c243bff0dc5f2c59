// The settings file as a program sees it: each run of settings_probe loads
// the file at start and saves at exit, in its own settings folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

const char kDefaults[] = "color_space=0 window_pos=0,0 rle=0 touched=0\n";

struct ProbeRun {
	int status;
	std::string out;
	std::string err;
};

std::vector<std::string> folder_entries(const std::string& path)
{
	std::vector<std::string> names;
	if (DIR* dir = ::opendir(path.c_str())) {
		while (struct dirent* entry = ::readdir(dir)) {
			std::string name = entry->d_name;
			if (name != "." && name != "..")
				names.push_back(name);
		}
		::closedir(dir);
	}
	std::sort(names.begin(), names.end());
	return names;
}

// What a save leaves in the folder: the file, and the lock file beside it.
const std::vector<std::string> kSavedEntries = {"Quillon_Settings", "Quillon_Settings.lock"};

class SettingsFile : public ::testing::Test {
protected:
	std::string settings_path() const { return config.file("Quillon_Settings"); }

	void write_settings(const std::string& text)
	{
		ASSERT_TRUE(write_text(settings_path(), text));
	}

	std::string settings_text() const
	{
		std::string text;
		EXPECT_TRUE(read_text(settings_path(), &text)) << "no settings file";
		return text;
	}

	ProbeRun probe(const std::string& args, const std::string& env = "")
	{
		std::string err_path = scratch.file("stderr");
		std::string command = "env XDG_CONFIG_HOME='" + config.path() + "' " + env + " '"
			+ SETTINGS_PROBE + "' " + args + " 2>'" + err_path + "'";
		ProbeRun run;
		run.status = run_command(command, &run.out);
		read_text(err_path, &run.err);
		return run;
	}

	TempDir config;   // the user's settings folder
	TempDir scratch;  // everything else
};

// ---- reading ---------------------------------------------------------------

struct LineCase {
	const char* name;
	std::string file;
	const char* settings;  // as the probe prints them after the load
	std::string reports;   // standard error, exactly
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os)
{
	*os << c.name;
}

std::string long_comment(size_t length)
{
	return "# " + std::string(length - 2, 'x');
}

const LineCase kLineCases[] = {
	{"blank_and_comment_lines", "\n   \t\n# color_space = 4\n   #window_pos = 1,1\n\r\n",
		kDefaults, ""},
	{"no_blanks", "color_space=4\n", "color_space=4 window_pos=0,0 rle=0 touched=0\n", ""},
	{"blanks_everywhere", "   color_space   =   4\n",
		"color_space=4 window_pos=0,0 rle=0 touched=0\n", ""},
	{"crlf_line", "color_space = 4\r\n", "color_space=4 window_pos=0,0 rle=0 touched=0\n", ""},
	{"keys_are_case_sensitive", "Color_Space = 4\n", kDefaults,
		"unknown Quillon setting: Color_Space = 4\n"},
	{"key_cut_at_31_characters", "color_space_and_a_little_bit_more = 4\n", kDefaults,
		"unknown Quillon setting: color_space_and_a_little_bit_more = 4\n"},
	{"longer_key_word", "color_space4 = 4\n", kDefaults,
		"unknown Quillon setting: color_space4 = 4\n"},
	{"negative_color_space", "color_space = -7\n",
		"color_space=-7 window_pos=0,0 rle=0 touched=0\n", ""},
	{"color_space_word", "color_space = 3\ncolor_space = four\n",
		"color_space=3 window_pos=0,0 rle=0 touched=0\n",
		"illegal color space in Quillon settings:  four\n"},
	{"color_space_int_limits", "color_space = 2147483647\ncolor_space = 2147483648\n",
		"color_space=2147483647 window_pos=0,0 rle=0 touched=0\n",
		"illegal color space in Quillon settings:  2147483648\n"},
	{"color_space_int_min", "color_space = -2147483648\ncolor_space = -2147483649\n",
		"color_space=-2147483648 window_pos=0,0 rle=0 touched=0\n",
		"illegal color space in Quillon settings:  -2147483649\n"},
	{"color_space_huge", "color_space = 99999999999999999999999\n", kDefaults,
		"illegal color space in Quillon settings:  99999999999999999999999\n"},
	{"text_after_number", "color_space = +12abc\n",
		"color_space=12 window_pos=0,0 rle=0 touched=0\n", ""},
	{"sign_alone", "color_space = -\n", kDefaults,
		"illegal color space in Quillon settings:  -\n"},
	{"empty_value", "color_space =\n", kDefaults, "illegal color space in Quillon settings: \n"},
	{"rle_any_non_zero", "rle_compression = 7\n",
		"color_space=0 window_pos=0,0 rle=1 touched=0\n", ""},
	{"rle_last_wins", "rle_compression = 1\nrle_compression = 0\n", kDefaults, ""},
	{"rle_word", "rle_compression = 1\nrle_compression = yes\n",
		"color_space=0 window_pos=0,0 rle=1 touched=0\n",
		"illegal rle_compression value in Quillon settings:  yes\n"},
	{"rle_out_of_range", "rle_compression = 4294967296\n", kDefaults,
		"illegal rle_compression value in Quillon settings:  4294967296\n"},
	{"window_pos", "window_pos = 12.5,300\n",
		"color_space=0 window_pos=12.5,300 rle=0 touched=0\n", ""},
	{"window_pos_signs_and_exponent", "window_pos=-1.5e2,+.25\n",
		"color_space=0 window_pos=-150,0.25 rle=0 touched=0\n", ""},
	{"window_pos_blank_after_comma", "window_pos = 10, 20\n",
		"color_space=0 window_pos=10,20 rle=0 touched=0\n", ""},
	{"window_pos_blank_before_comma", "window_pos = 1,2\nwindow_pos = 10 ,20\n",
		"color_space=0 window_pos=10,2 rle=0 touched=0\n",
		"illegal window position in Quillon settings:  10 ,20\n"},
	{"window_pos_one_number", "window_pos = 1,2\nwindow_pos = 10\n",
		"color_space=0 window_pos=10,2 rle=0 touched=0\n",
		"illegal window position in Quillon settings:  10\n"},
	{"window_pos_bad_first", "window_pos = 1,2\nwindow_pos = x,5\n",
		"color_space=0 window_pos=1,2 rle=0 touched=0\n",
		"illegal window position in Quillon settings:  x,5\n"},
	{"window_pos_double_sign", "window_pos = +-1,5\n", kDefaults,
		"illegal window position in Quillon settings:  +-1,5\n"},
	{"window_pos_beyond_float", "window_pos = 1,2\nwindow_pos = 7,1e39\n",
		"color_space=0 window_pos=7,2 rle=0 touched=0\n",
		"illegal window position in Quillon settings:  7,1e39\n"},
	{"window_pos_not_finite", "window_pos = inf,nan\n", kDefaults,
		"illegal window position in Quillon settings:  inf,nan\n"},
	{"window_pos_second_not_finite", "window_pos = 1,2\nwindow_pos = 3,-infinity\n",
		"color_space=0 window_pos=3,2 rle=0 touched=0\n",
		"illegal window position in Quillon settings:  3,-infinity\n"},
	// What "%f" takes: hexadecimal numbers, and an exponent mark with no
	// digits after it, which ends the number where it stands.
	{"window_pos_hex", "window_pos = 0x10,0X20\n",
		"color_space=0 window_pos=16,32 rle=0 touched=0\n", ""},
	{"window_pos_hex_fraction_and_exponent", "window_pos = 0x1.8p1,-0x.8\n",
		"color_space=0 window_pos=3,-0.5 rle=0 touched=0\n", ""},
	{"window_pos_bare_exponent", "window_pos = 1e,5\n",
		"color_space=0 window_pos=1,5 rle=0 touched=0\n", ""},
	{"window_pos_signed_bare_exponent", "window_pos = 2E+,-3e-\n",
		"color_space=0 window_pos=2,-3 rle=0 touched=0\n", ""},
	{"window_pos_tiny_is_zero", "window_pos = 1e-60,7\n",
		"color_space=0 window_pos=0,7 rle=0 touched=0\n", ""},
	{"window_pos_hex_prefix_alone", "window_pos = 0x,5\n", kDefaults,
		"illegal window position in Quillon settings:  0x,5\n"},
	{"no_key_equals", "= 4\n", kDefaults, "unknown Quillon settings line: = 4\n"},
	{"no_key_bracket", "  [section]\n", kDefaults, "unknown Quillon settings line:   [section]\n"},
	{"key_without_equals", "  color_space 4\n", kDefaults,
		"unknown Quillon settings line:   color_space 4\n"},
	{"value_after_first_equals", "color_space 4 = 5\n",
		"color_space=5 window_pos=0,0 rle=0 touched=0\n", ""},
	{"equals_inside_value", "window_pos = 3,4 = 5,6\n",
		"color_space=0 window_pos=3,4 rle=0 touched=0\n", ""},
	{"any_order_last_wins",
		"rle_compression = 1\ncolor_space = 3\nwindow_pos = 5,6\ncolor_space = 1\n",
		"color_space=1 window_pos=5,6 rle=1 touched=0\n", ""},
	{"report_and_go_on", "bogus = 1\ncolor_space = 2\n= x\nrle_compression = 1\n",
		"color_space=2 window_pos=0,0 rle=1 touched=0\n",
		"unknown Quillon setting: bogus = 1\nunknown Quillon settings line: = x\n"},
	// Five reports at most, then how many more lines were skipped.
	{"five_reports_then_a_count",
		"bogus = 1\n= 2\ncolor_space = x\nwindow_pos = y\nrle_compression = z\n[more]\n"
		"color_space = 3\nOther = 4\nalso junk\n",
		"color_space=3 window_pos=0,0 rle=0 touched=0\n",
		"unknown Quillon setting: bogus = 1\n"
		"unknown Quillon settings line: = 2\n"
		"illegal color space in Quillon settings:  x\n"
		"illegal window position in Quillon settings:  y\n"
		"illegal rle_compression value in Quillon settings:  z\n"
		"3 more unusable lines in Quillon settings not shown\n"},
	{"five_reports_and_no_count", "a = 1\nb = 2\nc = 3\nd = 4\ne = 5\ncolor_space = 1\n",
		"color_space=1 window_pos=0,0 rle=0 touched=0\n",
		"unknown Quillon setting: a = 1\nunknown Quillon setting: b = 2\n"
		"unknown Quillon setting: c = 3\nunknown Quillon setting: d = 4\n"
		"unknown Quillon setting: e = 5\n"},
	// The count starts a line of its own after a report of a line cut by
	// the 1023-character read.
	{"count_after_a_cut_line", "a = 1\nb = 2\nc = 3\nd = 4\n" + std::string(1500, 'x') + "\n",
		kDefaults,
		"unknown Quillon setting: a = 1\nunknown Quillon setting: b = 2\n"
		"unknown Quillon setting: c = 3\nunknown Quillon setting: d = 4\n"
		"unknown Quillon settings line: " + std::string(1023, 'x') + "\n"
		"1 more unusable lines in Quillon settings not shown\n"},
	// Reports escape what a terminal would act on, and any byte beyond
	// ASCII; tabs and the line's own newline stay.
	{"control_characters_escaped",
		"color_space = \x1b[2J\x07red\x7f\n\x1b]0;title\x07 = 1\nbogus\xc3\xa9\x9b = 1\n"
		"window_pos = 1\r2\ncolor_space =\tfour\n",
		"color_space=0 window_pos=1,0 rle=0 touched=0\n",
		"illegal color space in Quillon settings:  \\x1b[2J\\x07red\\x7f\n"
		"unknown Quillon settings line: \\x1b]0;title\\x07 = 1\n"
		"unknown Quillon setting: bogus\\xc3\\xa9\\x9b = 1\n"
		"illegal window position in Quillon settings:  1\\x0d2\n"
		"illegal color space in Quillon settings: \tfour\n"},
	{"last_line_without_newline", "color_space = five",
		kDefaults, "illegal color space in Quillon settings:  five"},
	// fgets hands over 1023 characters at a time: here the comment ends
	// exactly there and the rest of the line is a line of its own...
	{"long_line_split_at_1023", long_comment(1023) + "color_space = 9\n",
		"color_space=9 window_pos=0,0 rle=0 touched=0\n", ""},
	// ...and one character later the rest begins inside the key.
	{"long_line_split_one_later", long_comment(1024) + "color_space = 9\n", kDefaults,
		"unknown Quillon setting: xcolor_space = 9\n"},
	{"nul_byte_ends_reading",
		std::string("color_space = 2\n") + '\0' + "junk\ncolor_space = 3\n",
		"color_space=2 window_pos=0,0 rle=0 touched=0\n", ""},
};

class SettingsLines : public SettingsFile, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SettingsLines, LoadAppliesAndReports)
{
	const LineCase& c = GetParam();
	write_settings(c.file);
	ProbeRun run = probe("print");
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.out, c.settings);
	EXPECT_EQ(run.err, c.reports);
	// A load changes nothing, so the exit writes nothing.
	EXPECT_EQ(settings_text(), c.file);
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsLines, ::testing::ValuesIn(kLineCases),
	[](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A file of millions of unusable lines (say, a link to a log) is read to
// its end, so its last line still counts, and reports six lines in all.
TEST_F(SettingsFile, HugeJunkFileReportsALineCount)
{
	const size_t junk = 2000000;
	std::string text;
	text.reserve(junk * 32 + 20);
	for (size_t i = 0; i < junk; i++)
		text += "root:x:0:0:root:/root:/bin/sh\n";
	text += "color_space = 2\n";
	write_settings(text);
	ProbeRun run = probe("print");
	ASSERT_EQ(run.status, 0);
	EXPECT_EQ(run.out, "color_space=2 window_pos=0,0 rle=0 touched=0\n");
	std::string line = "unknown Quillon settings line: root:x:0:0:root:/root:/bin/sh\n";
	EXPECT_EQ(run.err, line + line + line + line + line
		+ "1999995 more unusable lines in Quillon settings not shown\n");
}

TEST_F(SettingsFile, NoFileGivesDefaultsAndWritesNothing)
{
	ProbeRun run = probe("print save config");
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.out, std::string(kDefaults) + "status=0 count=1 value=0 rle_key=0\n");
	EXPECT_EQ(run.err, "");
	EXPECT_TRUE(folder_entries(config.path()).empty());
}

// Entries at the file's place that are no settings file. None is read and
// none blocks the load (each probe runs under a timeout, which a fifo opened
// for reading would run into); each is named in one line on standard
// error, and a save refuses to replace what is no regular file.
struct EntryCase {
	const char* name;
	bool (*plant)(const std::string& path);
	const char* why;        // what the load says
	const char* save_why;   // what a save says, after the settings file's path
	bool unreadable;        // as root: read as another account, which root is not
};

void PrintTo(const EntryCase& c, std::ostream* os)
{
	*os << c.name;
}

bool plant_folder(const std::string& path)
{
	return ::mkdir(path.c_str(), 0700) == 0;
}

bool plant_fifo(const std::string& path)
{
	return ::mkfifo(path.c_str(), 0600) == 0;
}

bool plant_device_link(const std::string& path)
{
	return ::symlink("/dev/null", path.c_str()) == 0;
}

bool plant_unreadable(const std::string& path)
{
	return write_text(path, "color_space = 4\n") && ::chmod(path.c_str(), 0) == 0;
}

const EntryCase kEntryCases[] = {
	{"folder", plant_folder, "it is a folder", ": it is a folder", false},
	{"fifo", plant_fifo, "it is a FIFO", ": it is a FIFO", false},
	{"dev_null_through_a_link", plant_device_link, "it is a device", nullptr, false},
	{"unreadable_file", plant_unreadable, "it cannot be read: Permission denied", nullptr, true},
};

class SettingsEntries : public SettingsFile, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(SettingsEntries, AreNotReadAndAreReportedOnce)
{
	const EntryCase& c = GetParam();
	ASSERT_TRUE(c.plant(settings_path()));
	// Root reads any file: it reads this one as an account of no rights,
	// which owns the file and may search the folder but not write in it.
	std::string as = "timeout 10";
	if (c.unreadable && ::geteuid() == 0) {
		if (!have_program("setpriv"))
			GTEST_SKIP() << "root reads every file, and setpriv is missing";
		ASSERT_EQ(::chown(settings_path().c_str(), 4242, 4242), 0);
		ASSERT_EQ(::chmod(config.path().c_str(), 0755), 0);
		as += " setpriv --reuid=4242 --regid=4242 --clear-groups";
	}
	ProbeRun run = probe("print", as);
	ASSERT_EQ(run.status, 0) << "the load blocked or failed: " << run.err;
	EXPECT_EQ(run.out, kDefaults);
	EXPECT_EQ(run.err, "Quillon settings file " + settings_path() + " not used: " + c.why + "\n");
	if (c.save_why == nullptr)
		return;
	run = probe("rle 1 print quit", "timeout 10");
	ASSERT_EQ(run.status, 0) << "the save blocked or failed: " << run.err;
	EXPECT_EQ(run.out, "color_space=0 window_pos=0,0 rle=1 touched=1\n");
	EXPECT_NE(run.err.find("Quillon settings not saved: cannot replace " + settings_path()
				  + c.save_why + "\n"),
		std::string::npos)
		<< run.err;
	struct stat st;
	ASSERT_EQ(::lstat(settings_path().c_str(), &st), 0);
	EXPECT_FALSE(S_ISREG(st.st_mode)) << "the entry was replaced";
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsEntries, ::testing::ValuesIn(kEntryCases),
	[](const ::testing::TestParamInfo<EntryCase>& info) {
		return std::string(info.param.name);
	});

// ---- writing ---------------------------------------------------------------

TEST_F(SettingsFile, SaveWritesTheFourLinesAndReadsBack)
{
	ProbeRun first = probe("origin 12.5 300 space 4 rle 1 print");
	ASSERT_EQ(first.status, 0) << first.err;
	EXPECT_EQ(first.out, "color_space=4 window_pos=12.5,300 rle=1 touched=1\n");
	EXPECT_EQ(settings_text(),
		"# Quillon settings version 1.05\n"
		"color_space = 4\n"
		"window_pos = 12.5,300\n"
		"rle_compression = 1\n");
	EXPECT_EQ(folder_entries(config.path()), kSavedEntries);

	ProbeRun second = probe("print config");
	EXPECT_EQ(second.out, "color_space=4 window_pos=12.5,300 rle=1 touched=0\n"
		"status=0 count=1 value=4 rle_key=0\n");
	EXPECT_EQ(second.err, "");
}

TEST_F(SettingsFile, RoundTripKeepsSixSignificantDigits)
{
	ASSERT_EQ(probe("origin 1234567 -0.000123456789 space -3").status, 0);
	EXPECT_EQ(settings_text(),
		"# Quillon settings version 1.05\n"
		"color_space = -3\n"
		"window_pos = 1.23457e+06,-0.000123457\n"
		"rle_compression = 0\n");
	EXPECT_EQ(probe("print").out, "color_space=-3 window_pos=1234570,-0.000123457 rle=0 touched=0\n");
}

TEST_F(SettingsFile, EveryChangeSavesAtOnce)
{
	// quit skips the final save, so what is on disk was written by the
	// change itself.
	ASSERT_EQ(probe("rle 7 quit").status, 0);
	EXPECT_EQ(settings_text(),
		"# Quillon settings version 1.05\ncolor_space = 0\nwindow_pos = 0,0\n"
		"rle_compression = 1\n");
	// Storing the position already stored still counts as a change.
	ASSERT_EQ(probe("origin 0 0 quit").status, 0);
	EXPECT_EQ(settings_text(),
		"# Quillon settings version 1.05\ncolor_space = 0\nwindow_pos = 0,0\n"
		"rle_compression = 1\n");
	ASSERT_EQ(::unlink(settings_path().c_str()), 0);
	ASSERT_EQ(probe("origin 0 0 quit").status, 0);
	EXPECT_TRUE(file_exists(settings_path()));
}

TEST_F(SettingsFile, TouchedSurvivesASave)
{
	std::string path = settings_path();
	ProbeRun run = probe("origin 1 2 unlink '" + path + "' save print quit");
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.out, "color_space=0 window_pos=1,2 rle=0 touched=1\n");
	EXPECT_TRUE(file_exists(path)) << "a save after a save wrote nothing";
}

TEST_F(SettingsFile, FinalSaveAtExit)
{
	std::string path = settings_path();
	// Without the final save the file stays away...
	ASSERT_EQ(probe("origin 1 2 unlink '" + path + "' quit").status, 0);
	EXPECT_FALSE(file_exists(path));
	// ...with it, a normal exit writes the settings once more.
	ASSERT_EQ(probe("origin 3 4 unlink '" + path + "'").status, 0);
	EXPECT_EQ(settings_text(),
		"# Quillon settings version 1.05\ncolor_space = 0\nwindow_pos = 3,4\n"
		"rle_compression = 0\n");
}

TEST_F(SettingsFile, LoadedButUntouchedExitWritesNothing)
{
	const std::string odd = "color_space=4\n  # mine\n";
	write_settings(odd);
	ASSERT_EQ(probe("save config").status, 0);
	EXPECT_EQ(settings_text(), odd);
	EXPECT_EQ(folder_entries(config.path()), std::vector<std::string>{"Quillon_Settings"});
}

TEST_F(SettingsFile, FailedWriteKeepsTheOldFile)
{
	const std::string old = "color_space = 3\nwindow_pos = 40,50\nrle_compression = 1\n";
	write_settings(old);
	// Files of this process may not grow past 20 bytes, so the save fails
	// halfway through its text (this works for root too). quit keeps the
	// final save from trying again once the limit is gone.
	ProbeRun run = probe("fsize 20 origin 5 6 fsize off print quit");
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.out, "color_space=3 window_pos=5,6 rle=1 touched=1\n");
	EXPECT_EQ(settings_text(), old);
	EXPECT_EQ(folder_entries(config.path()), kSavedEntries)
		<< "the temporary file was left behind";

	// The values stayed in memory, and the next save writes them.
	run = probe("fsize 20 origin 5 6 fsize off save quit");
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(settings_text(),
		"# Quillon settings version 1.05\ncolor_space = 3\nwindow_pos = 5,6\n"
		"rle_compression = 1\n");
}

// A new account has no ~/.config: the save makes it, and every missing
// folder above it, each 0700 whatever the umask lets through; a folder
// that exists keeps its mode.
TEST_F(SettingsFile, SaveMakesTheMissingFolders)
{
	struct Case {
		const char* name;
		std::string env;        // where the settings go
		std::string settings;   // the settings file then
		std::vector<std::string> made;  // the folders that must be 0700
	};
	std::string home = scratch.file("home");
	std::string deep = scratch.file("kept");
	ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
	ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
	const Case cases[] = {
		{"fresh account", "-u XDG_CONFIG_HOME HOME='" + home + "'",
			home + "/.config/Quillon_Settings", {home + "/.config"}},
		{"XDG_CONFIG_HOME three folders down", "XDG_CONFIG_HOME='" + deep + "/a/b/c'",
			deep + "/a/b/c/Quillon_Settings", {deep + "/a", deep + "/a/b", deep + "/a/b/c"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string command = "umask 022 && env " + c.env + " '" + SETTINGS_PROBE
			+ "' origin 1 2 print 2>&1";
		std::string out;
		ASSERT_EQ(run_command(command, &out), 0) << out;
		EXPECT_EQ(out, "color_space=0 window_pos=1,2 rle=0 touched=1\n");
		std::string text;
		EXPECT_TRUE(read_text(c.settings, &text));
		EXPECT_NE(text.find("window_pos = 1,2\n"), std::string::npos) << text;
		for (const std::string& folder : c.made) {
			struct stat st;
			ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
			EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
		}
	}
	struct stat st;
	ASSERT_EQ(::stat(deep.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0755u) << "a folder that was there changed its mode";
}

// A folder that cannot be made (even by root: a file stands in its place)
// loses no change from memory and says why on standard error, once a save.
TEST_F(SettingsFile, FolderThatCannotBeMadeIsReported)
{
	std::string home = scratch.file("home");
	ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
	ASSERT_TRUE(write_text(home + "/.config", "not a folder\n"));
	std::string err_path = scratch.file("stderr");
	std::string command = "env -u XDG_CONFIG_HOME HOME='" + home + "' '" + SETTINGS_PROBE
		+ "' rle 1 print quit 2>'" + err_path + "'";
	std::string out, err;
	ASSERT_EQ(run_command(command, &out), 0);
	read_text(err_path, &err);
	EXPECT_EQ(out, "color_space=0 window_pos=0,0 rle=1 touched=1\n");
	EXPECT_EQ(err, "Quillon settings not saved: cannot make the folder " + home
		+ "/.config: Not a directory\n");
	std::string text;
	ASSERT_TRUE(read_text(home + "/.config", &text));
	EXPECT_EQ(text, "not a folder\n");
}

TEST_F(SettingsFile, NumbersUseAPointInEveryLocale)
{
	// A German locale writes 12,5; build one for this test if the system
	// lacks it.
	TempDir locales;
	std::string make = "localedef -i de_DE -f UTF-8 '" + locales.file("de_DE.UTF-8")
		+ "' >/dev/null 2>&1";
	if (!have_program("localedef") || run_command(make) != 0)
		GTEST_SKIP() << "cannot build a de_DE locale";
	std::string env = "LOCPATH='" + locales.path() + "'";

	write_settings("window_pos = 1.5,2.5\ncolor_space = 4\n");
	ProbeRun run = probe("locale de_DE.UTF-8 reload print origin 12.5 300 quit", env);
	ASSERT_EQ(run.status, 0) << run.err;
	ASSERT_EQ(run.out.substr(0, 5), "12,5\n") << "the locale did not take";
	EXPECT_EQ(run.out.substr(5), "color_space=4 window_pos=1.5,2.5 rle=0 touched=0\n");
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(settings_text(),
		"# Quillon settings version 1.05\ncolor_space = 4\nwindow_pos = 12.5,300\n"
		"rle_compression = 0\n");
}

// ---- other processes -------------------------------------------------------

// Another probe in the same settings folder, as a command for "run".
std::string other_probe(const std::string& args)
{
	return std::string("\"'") + SETTINGS_PROBE + "' " + args + "\"";
}

const char kFourLines[] = "# Quillon settings version 1.05\ncolor_space = %d\n"
						  "window_pos = %s\nrle_compression = %d\n";

std::string four_lines(int space, const char* origin, int rle)
{
	char text[256];
	std::snprintf(text, sizeof text, kFourLines, space, origin, rle);
	return text;
}

// A save writes what this process changed since its load or its last save
// and keeps what another process saved meanwhile, in the file and in this
// process's settings; so does the final save at exit.
TEST_F(SettingsFile, SaveKeepsWhatAnotherProcessSaved)
{
	struct Case {
		const char* name;
		std::string args;
		const char* printed;
		std::string file;
	};
	const Case kCases[] = {
		{"a change after the other's",
			"rle 1 run " + other_probe("space 4 quit") + " origin 5 6 print",
			"color_space=4 window_pos=5,6 rle=1 touched=1\n", four_lines(4, "5,6", 1)},
		{"the final save after the other's", "space 3 run " + other_probe("origin 7 8 quit"),
			"", four_lines(3, "7,8", 0)},
		{"the value this process loaded, chosen again",
			"run " + other_probe("space 5 quit") + " space 1 print",
			"color_space=1 window_pos=10,20 rle=0 touched=1\n", four_lines(1, "10,20", 0)},
		{"the other's change after this one's",
			"space 2 run " + other_probe("space 6 quit") + " print save print",
			"color_space=2 window_pos=10,20 rle=0 touched=1\n"
			"color_space=6 window_pos=10,20 rle=0 touched=1\n", four_lines(6, "10,20", 0)},
	};
	for (const Case& c : kCases) {
		SCOPED_TRACE(c.name);
		write_settings("color_space = 1\nwindow_pos = 10,20\nrle_compression = 0\n");
		ProbeRun run = probe(c.args);
		ASSERT_EQ(run.status, 0) << run.err;
		EXPECT_EQ(run.out, c.printed);
		EXPECT_EQ(settings_text(), c.file);
	}
}

// Two processes that save over and over at the same time: each one's last
// change is in the file.
TEST_F(SettingsFile, ProcessesSavingAtOnceLoseNothing)
{
	std::string spaces, origins;
	for (int i = 1; i <= 40; i++) {
		spaces += " space " + std::to_string(i);
		origins += " origin " + std::to_string(i) + " " + std::to_string(i);
	}
	// Both have loaded before either saves.
	std::string probe_path = std::string("'") + SETTINGS_PROBE + "'";
	std::string script = "export XDG_CONFIG_HOME='" + config.path() + "'\ncd '" + scratch.path()
		+ "'\n" + probe_path + " run 'touch ready1' await go" + spaces + " & a=$!\n" + probe_path
		+ " run 'touch ready2' await go" + origins + " & b=$!\n"
		+ "while [ ! -e ready1 ] || [ ! -e ready2 ]; do sleep 0.01; done\n"
		+ "touch go\nwait $a && wait $b\n";
	std::ofstream(scratch.file("race.sh")) << script;
	ASSERT_EQ(run_command("sh '" + scratch.file("race.sh") + "'"), 0);
	EXPECT_EQ(settings_text(), four_lines(40, "40,40", 0));
}

// The lock file beside the settings file, held by the test.
class HeldSettingsLock {
public:
	explicit HeldSettingsLock(const std::string& path)
		: fFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
	{
		fHeld = fFd >= 0 && ::flock(fFd, LOCK_EX) == 0;
	}
	~HeldSettingsLock() { Release(); }
	bool held() const { return fHeld; }
	void Release()
	{
		if (fFd >= 0)
			::close(fFd);
		fFd = -1;
	}

private:
	int fFd;
	bool fHeld;
};

// A save waits while another process holds the lock (it may be between its
// read and its write), then reads what that process wrote.
TEST_F(SettingsFile, SaveWaitsForTheLockAndReadsTheFileAfterIt)
{
	write_settings("color_space = 1\n");
	HeldSettingsLock lock(config.file("Quillon_Settings.lock"));
	ASSERT_TRUE(lock.held());
	std::string out_path = scratch.file("out");
	int status = -1;
	std::thread saver([&] {
		status = run_command("env XDG_CONFIG_HOME='" + config.path() + "' '" + SETTINGS_PROBE
			+ "' print origin 7 8 print quit >'" + out_path + "'");
	});
	std::string out;
	while (!read_text(out_path, &out) || out.empty())
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_EQ(out, "color_space=1 window_pos=0,0 rle=0 touched=0\n");
	// As the holder would: the file replaced while the lock is held.
	const std::string others = four_lines(5, "1,1", 1);
	write_settings(others);
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_EQ(settings_text(), others) << "saved without the lock";
	lock.Release();
	saver.join();
	EXPECT_EQ(status, 0);
	read_text(out_path, &out);
	EXPECT_EQ(out, "color_space=1 window_pos=0,0 rle=0 touched=0\n"
				   "color_space=5 window_pos=7,8 rle=1 touched=1\n");
	EXPECT_EQ(settings_text(), four_lines(5, "7,8", 1));
}

// A lock that is never released (its holder hangs) delays a save but does
// not stop it.
TEST_F(SettingsFile, LockNeverReleasedDelaysTheSave)
{
	HeldSettingsLock lock(config.file("Quillon_Settings.lock"));
	ASSERT_TRUE(lock.held());
	ProbeRun run = probe("origin 3 4 quit");
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(settings_text(), four_lines(0, "3,4", 0));
}

// ---- no settings folder at all ------------------------------------------

// An account without a home (uid 4242 has no entry in the password
// database, and HOME and XDG_CONFIG_HOME are unset) has no settings folder,
// so the file goes to /tmp. Each script runs in a mount namespace of its
// own with a fresh /tmp, so the machine's /tmp is never touched.
class SettingsSharedFallback : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (::geteuid() != 0)
			GTEST_SKIP() << "needs root to run as another account";
		if (std::string(SETTINGS_PROBE).rfind("/tmp/", 0) == 0)
			GTEST_SKIP() << "the probe lives under /tmp, which the test hides";
		if (run_command("unshare -m sh -c 'mount -t tmpfs tmpfs /tmp' 2>/dev/null") != 0)
			GTEST_SKIP() << "cannot make a private /tmp";
	}

	// `setup` runs as root in the fresh /tmp, then the probe runs with
	// `args` as the homeless account, then `after` as root again.
	std::string run(const std::string& setup, const std::string& args, const std::string& after)
	{
		std::string script = "mount -t tmpfs tmpfs /tmp && cd /tmp && " + setup
			+ " && setpriv --reuid=4242 --regid=4242 --clear-groups env -u HOME -u XDG_CONFIG_HOME "
			+ SETTINGS_PROBE + " " + args + " && " + after;
		std::string out;
		EXPECT_EQ(run_command("unshare -m sh -c \"" + script + "\" 2>&1", &out), 0) << out;
		return out;
	}
};

TEST_F(SettingsSharedFallback, SavesAndLoadsInTmp)
{
	std::string out = run("true", "origin 1 2 quit",
		"stat -c '%u %a %F' Quillon_Settings && cat Quillon_Settings && "
		"setpriv --reuid=4242 --regid=4242 --clear-groups env -u HOME -u XDG_CONFIG_HOME "
			+ std::string(SETTINGS_PROBE) + " print && ls");
	EXPECT_EQ(out,
		"4242 600 regular file\n"
		"# Quillon settings version 1.05\ncolor_space = 0\nwindow_pos = 1,2\n"
		"rle_compression = 0\n"
		"color_space=0 window_pos=1,2 rle=0 touched=0\n"
		"Quillon_Settings\nQuillon_Settings.lock\n");
}

TEST_F(SettingsSharedFallback, PlantedLinkIsNeitherReadNorWrittenThrough)
{
	std::string out = run("echo 'color_space = 4' >victim && ln -s /tmp/victim Quillon_Settings",
		"print origin 1 2", "cat victim && stat -c %F Quillon_Settings && ls");
	// Said at the load, and at each save: the change, and the final one.
	const std::string why = "it is a symbolic link in a shared folder\n";
	const std::string not_saved = "Quillon settings not saved: cannot replace "
		"/tmp/Quillon_Settings: " + why;
	EXPECT_EQ(out, "Quillon settings file /tmp/Quillon_Settings not used: " + why + kDefaults
		+ not_saved + not_saved + "color_space = 4\nsymbolic link\nQuillon_Settings\nvictim\n");
}

TEST_F(SettingsSharedFallback, AnotherAccountsFileIsNeitherReadNorReplaced)
{
	std::string out = run("echo 'color_space = 4' >Quillon_Settings", "print origin 1 2",
		"stat -c '%u' Quillon_Settings && cat Quillon_Settings && ls");
	const std::string why = "it belongs to another user\n";
	const std::string not_saved = "Quillon settings not saved: cannot replace "
		"/tmp/Quillon_Settings: " + why;
	EXPECT_EQ(out, "Quillon settings file /tmp/Quillon_Settings not used: " + why + kDefaults
		+ not_saved + not_saved + "0\ncolor_space = 4\nQuillon_Settings\n");
}

// Another account's lock file, or a link in its place, is not used (and
// nothing is written through the link); the save goes on without a lock.
TEST_F(SettingsSharedFallback, PlantedLockFileIsNotUsed)
{
	for (const char* plant : {"touch victim && ln -s /tmp/victim Quillon_Settings.lock",
			 "touch victim && touch Quillon_Settings.lock"}) {
		SCOPED_TRACE(plant);
		std::string out = run(plant, "origin 1 2 quit",
			"stat -c '%u %s' victim Quillon_Settings.lock && cat Quillon_Settings");
		EXPECT_EQ(out.substr(0, 4), "0 0\n");
		EXPECT_EQ(out.substr(out.find('\n', 4) + 1),
			"# Quillon settings version 1.05\ncolor_space = 0\nwindow_pos = 1,2\n"
			"rle_compression = 0\n");
	}
}

}  // namespace
