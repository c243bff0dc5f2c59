// Where quillon-translate writes: links planted at OUTPUT, outputs that
// would replace a batch's inputs, temporaries on file systems without
// O_TMPFILE or without /proc, names at the length limit, and signals in the
// middle of a write.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "host_test_images.h"

namespace {

const Bytes kOld = {'o', 'l', 'd'};

std::set<std::string> hidden_files(const std::string& folder)
{
	std::set<std::string> names;
	if (DIR* dir = opendir(folder.c_str())) {
		while (dirent* entry = readdir(dir)) {
			std::string name = entry->d_name;
			if (name[0] == '.' && name != "." && name != ".." && name.rfind(".tool-", 0) != 0)
				names.insert(name);
		}
		closedir(dir);
	}
	return names;
}

class HostOutputSafety : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(write_file(dir.file("in.ras"), pattern_ras24(7, 5)));
		ASSERT_EQ(run_tool(dir, "in.ras expected.bits").status, 0);
		expected = file("expected.bits");
		ASSERT_GT(expected.size(), 32u);
	}

	Bytes file(const std::string& name)
	{
		Bytes bytes;
		read_file(dir.file(name), &bytes);
		return bytes;
	}

	// The shim in front of the program, with its switches. Under the
	// address sanitizer a preloaded library comes before its runtime,
	// which it would otherwise refuse.
	static std::string shim(const std::string& switches = std::string())
	{
		return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86:verify_asan_link_order=0\" "
			"LD_PRELOAD='" + build_dir() + "/tests/host/no_tmpfile_shim.so' " + switches;
	}

	TempDir dir;
	Bytes expected;
};

// #pragma mark - Links at OUTPUT

class PlantedLinks : public HostOutputSafety {
protected:
	void SetUp() override
	{
		HostOutputSafety::SetUp();
		if (geteuid() != 0 || !have_program("setpriv"))
			GTEST_SKIP() << "needs root and setpriv to plant a link as another user";
		// The other user must reach the folders.
		ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
	}

	// A symbolic link made by uid/gid 65534, as another account would.
	void plant(const std::string& target, const std::string& link)
	{
		ASSERT_EQ(run_command("setpriv --reuid=65534 --regid=65534 --clear-groups ln -s '" + target
			+ "' '" + dir.file(link) + "'"), 0);
		struct stat st;
		ASSERT_EQ(lstat(dir.file(link).c_str(), &st), 0);
		ASSERT_EQ(st.st_uid, 65534u);
	}

	void folder(const std::string& name, mode_t mode)
	{
		ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0);
		ASSERT_EQ(chmod(dir.file(name).c_str(), mode), 0);
	}
};

// In a sticky folder that everyone may write, a link of another account is
// refused and its target left alone; a link of one's own there, or another
// account's link in a folder without the sticky bit, is followed as ever.
TEST_F(PlantedLinks, AnotherUsersLinkInASharedFolderIsNotFollowed)
{
	folder("shared", 01777);
	folder("open", 0777);
	for (const char* victim : {"victim1.bits", "victim2.bits", "victim3.bits"})
		ASSERT_TRUE(write_file(dir.file(victim), kOld));
	plant("../victim1.bits", "shared/planted.bits");
	ASSERT_EQ(symlink("../victim2.bits", dir.file("shared/mine.bits").c_str()), 0);
	plant("../victim3.bits", "open/theirs.bits");

	ToolRun run = run_tool(dir, "in.ras shared/planted.bits");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "quillon-translate: in.ras: cannot write shared/planted.bits: it is a "
		"symbolic link of another user in a folder that everyone may write (shared), which is "
		"not followed\n");
	EXPECT_EQ(file("victim1.bits"), kOld);
	struct stat st;
	ASSERT_EQ(lstat(dir.file("shared/planted.bits").c_str(), &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));

	run = run_tool(dir, "in.ras shared/mine.bits");
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(file("victim2.bits"), expected);
	run = run_tool(dir, "in.ras open/theirs.bits");
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(file("victim3.bits"), expected);
}

// #pragma mark - FIFOs at OUTPUT

// Another account's FIFO, socket or device planted at OUTPUT in a sticky
// folder that everyone may write is refused without being opened: no
// reader gets the image, and no run waits for one. A FIFO of one's own, or
// another's where the folder is not shared, is written as ever.
TEST_F(HostOutputSafety, AnotherUsersFifoInASharedFolderIsNotWritten)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to give a FIFO to another user (chown)";
	for (const char* name : {"shared", "open"})
		ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0);
	ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
	ASSERT_EQ(chmod(dir.file("open").c_str(), 0777), 0);
	auto plant_fifo = [&](const std::string& name, uid_t owner) {
		ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0666), 0) << name;
		ASSERT_EQ(chown(dir.file(name).c_str(), owner, (gid_t)-1), 0) << name;
	};
	plant_fifo("shared/theirs.bits", 65534);
	plant_fifo("shared/in.bits", 65534);  // a batch's output of in.ras
	std::vector<std::string> runs = {"in.ras shared/theirs.bits", "--type bits -d shared in.ras"};
	// A device of theirs too, where this system lets a test make one.
	if (mknod(dir.file("shared/null.bits").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
		ASSERT_EQ(chown(dir.file("shared/null.bits").c_str(), 65534, (gid_t)-1), 0);
		runs.push_back("in.ras shared/null.bits");
	}

	// Nobody reads the FIFOs: a run that opened one would wait for ever,
	// and `timeout` would end it with 124.
	for (const std::string& args : runs) {
		ToolRun run = run_tool_with(dir, "timeout 20 env", "-j 1 " + args);
		EXPECT_EQ(run.status, 1) << args;
		EXPECT_NE(run.err.find("quillon-translate: in.ras: cannot write shared/"), std::string::npos)
			<< run.err;
		EXPECT_NE(run.err.find(" of another user in a folder that everyone may write (shared), "
			"which is not written to\n"), std::string::npos) << args << ": " << run.err;
	}
	struct stat st;
	ASSERT_EQ(lstat(dir.file("shared/theirs.bits").c_str(), &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));

	// One's own FIFO there, and another's FIFO in a folder without the
	// sticky bit, are written; the reader gets the whole image.
	ASSERT_EQ(mkfifo(dir.file("shared/mine.bits").c_str(), 0600), 0);
	plant_fifo("open/theirs.bits", 65534);
	for (const char* fifo : {"shared/mine.bits", "open/theirs.bits"}) {
		std::string read;
		int status = run_command("cd '" + dir.path() + "' && cat " + fifo + " > read.bits & cd '"
			+ dir.path() + "' && timeout 20 '" + tool_path() + "' in.ras " + fifo
			+ " && wait", &read);
		EXPECT_EQ(status, 0) << fifo;
		EXPECT_EQ(file("read.bits"), expected) << fifo;
	}
}

// #pragma mark - Batches

// An output that is an input of the same batch, by any name, is refused
// before anything is written, whichever order the files come in.
TEST_F(HostOutputSafety, BatchOutputsNeverReplaceItsInputs)
{
	ASSERT_EQ(mkdir(dir.file("x").c_str(), 0755), 0);
	Bytes input = pattern_ras24(4, 3);
	ASSERT_TRUE(write_file(dir.file("x/a.ras"), input));
	ASSERT_TRUE(write_file(dir.file("c.ras"), input));
	ASSERT_TRUE(write_file(dir.file("a.bits"), expected));
	ASSERT_TRUE(write_file(dir.file("b.bits"), expected));
	ASSERT_EQ(symlink("../c.ras", dir.file("x/b.ras").c_str()), 0);
	for (const char* files : {"a.bits x/a.ras", "x/a.ras a.bits", "b.bits c.ras",
			 "c.ras b.bits"}) {
		ToolRun run = run_tool(dir, std::string("--type ras --output-dir x ") + files);
		EXPECT_EQ(run.status, 1) << files;
		std::string bits = std::string(files).find("a.bits") != std::string::npos ? "a" : "b";
		std::string replaced = bits == "a" ? "x/a.ras" : "c.ras";
		EXPECT_NE(run.err.find("quillon-translate: " + bits + ".bits: not converted: x/" + bits
			+ ".ras would replace the input " + replaced + " of this batch\n"),
			std::string::npos) << files << "\n" << run.err;
		EXPECT_EQ(file("x/a.ras"), input) << files;
		EXPECT_EQ(file("c.ras"), input) << files;
	}
}

// #pragma mark - Temporaries

// A name of 248 bytes is valid; its temporary, ".NAME" and a suffix, would
// not be, so it is cut to fit. With O_TMPFILE, without it, without /proc
// to name the anonymous file at commit, and with a kernel that names it
// only through /proc.
TEST_F(HostOutputSafety, LongNamesAndMissingFileSystemFeaturesStillConvert)
{
	std::string name = std::string(244, 'n') + ".ras";
	ASSERT_EQ(name.size(), 248u);
	ASSERT_EQ(run_tool(dir, "in.ras expected.ras").status, 0);
	const struct {
		const char* kind;
		std::string env;
	} cases[] = {
		{"as it is", ""},
		{"no O_TMPFILE", shim()},
		{"no /proc", shim("QUILLON_SHIM_NO_PROC=1")},
		{"no linkat from a descriptor", shim("QUILLON_SHIM_OLD_LINKAT=1")},
	};
	for (const auto& c : cases) {
		for (const std::string& output : {name, std::string("short.ras")}) {
			ToolRun run = run_tool_with(dir, c.env, "in.ras '" + output + "'");
			EXPECT_EQ(run.status, 0) << c.kind << " " << output.size() << ": " << run.err;
			EXPECT_EQ(file(output), file("expected.ras")) << c.kind;
			EXPECT_TRUE(hidden_files(dir.path()).empty()) << c.kind;
			std::remove(dir.file(output).c_str());
		}
	}
}

// The program converting in.ras to OUTPUT under the shim, stopped before its
// second write to its temporary (the header is written); 0 if it never
// got there.
pid_t start_stopped_before_second_write(const TempDir& dir, const std::string& env,
	const std::string& output)
{
	std::string command = "cd '" + dir.path() + "' && exec env " + env
		+ " QUILLON_SHIM_STOP_AT=2 '" + tool_path() + "' in.ras " + output;
	pid_t pid = fork();
	if (pid == 0) {
		execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
		_exit(127);
	}
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))
		return 0;
	return pid;
}

// Where a temporary has a name, SIGTERM, SIGINT or SIGHUP in the middle of
// writing it removes it, and the process still dies of the signal.
TEST_F(HostOutputSafety, SignalsInTheMiddleOfAWriteLeaveNoTemporary)
{
	ASSERT_TRUE(write_file(dir.file("keep.bits"), kOld));
	for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
		pid_t pid = start_stopped_before_second_write(dir, shim(), "keep.bits");
		ASSERT_GT(pid, 0) << "the write never came";
		std::set<std::string> hidden = hidden_files(dir.path());
		ASSERT_EQ(hidden.size(), 1u);
		EXPECT_EQ(file(*hidden.begin()).size(), 32u);
		kill(pid, signal_number);
		kill(pid, SIGCONT);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
			<< strsignal(signal_number) << ": status " << status;
		EXPECT_TRUE(hidden_files(dir.path()).empty()) << strsignal(signal_number);
		EXPECT_EQ(file("keep.bits"), kOld);
	}
}

// A new OUTPUT takes its name straight from the finished anonymous file.
// If a file of that name appears while it is written, it is replaced, as
// it would have been had it been there at the start; with linkat from the
// descriptor and through /proc alike.
TEST_F(HostOutputSafety, AnOutputThatAppearsWhileItIsWrittenIsReplaced)
{
	for (const char* env : {"QUILLON_SHIM_TMPFILE=1", "QUILLON_SHIM_OLD_LINKAT=1"}) {
		pid_t pid = start_stopped_before_second_write(dir, shim(env), "late.bits");
		ASSERT_GT(pid, 0) << env << ": the write never came";
		ASSERT_TRUE(write_file(dir.file("late.bits"), kOld));
		kill(pid, SIGCONT);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << env << ": status " << status;
		EXPECT_EQ(file("late.bits"), expected) << env;
		EXPECT_TRUE(hidden_files(dir.path()).empty()) << env;
		std::remove(dir.file("late.bits").c_str());
	}
}

}  // namespace
