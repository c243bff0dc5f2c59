// The programs in a chroot or sandbox without /proc: the dynamic loader
// cannot learn their folder there, which their platform library is named
// from, and they must start all the same, convert, and find their add-on
// and codec modules. Run in a mount namespace of their own with /proc
// unmounted, which needs root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "host_test_images.h"

namespace {

class WithoutProc : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (geteuid() != 0 || !have_program("unshare"))
			GTEST_SKIP() << "needs root and unshare to make a mount namespace without /proc";
		if (run_command("unshare -m sh -c 'umount -l /proc && ! test -e /proc/self/exe' "
				"2>/dev/null") != 0)
			GTEST_SKIP() << "this system cannot make a mount namespace without /proc";
		ASSERT_TRUE(write_file(dir.file("in.ras"), pattern_ras24(7, 5)));
		ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
		// The installed form: a link in bin to the program beside its
		// libraries.
		ASSERT_EQ(symlink(tool_path().c_str(), dir.file("bin/quillon-translate").c_str()), 0);
	}

	// `commands` in sh, in the folder, /proc gone; their output and errors.
	int without_proc(const std::string& commands, std::string* out)
	{
		return run_command("unshare -m sh -c 'umount -l /proc && cd \"" + dir.path() + "\" && "
			"export XDG_CONFIG_HOME=\"" + dir.path() + "\" && " + commands + "' 2>&1", out);
	}

	TempDir dir;
};

TEST_F(WithoutProc, TheProgramsStartConvertAndFindTheirModules)
{
	// What the same runs give with /proc.
	const std::string tool = "\"" + tool_path() + "\"";
	std::string version, identified;
	ASSERT_EQ(run_command(tool + " --version", &version), 0);
	ASSERT_EQ(run_command("cd '" + dir.path() + "' && XDG_CONFIG_HOME=. " + tool
		+ " in.ras expected.png && XDG_CONFIG_HOME=. " + tool + " in.ras expected.bits && "
		+ tool + " --identify expected.png", &identified), 0);
	identified.replace(0, std::string("expected").size(), "out");
	Bytes expected;
	ASSERT_TRUE(read_file(dir.file("expected.bits"), &expected));
	const struct {
		const char* how;
		std::string program;
	} ways[] = {
		{"by its path", tool},
		{"through a link", "bin/quillon-translate"},
		{"found in PATH", "PATH=\"" + dir.path() + "/bin:$PATH\" quillon-translate"},
	};
	for (const auto& way : ways) {
		std::string out;
		EXPECT_EQ(without_proc(way.program + " --version", &out), 0) << way.how << ": " << out;
		EXPECT_EQ(out, version) << way.how;
		// To PNG the PNG module is loaded; to bits the add-on alone.
		EXPECT_EQ(without_proc(way.program + " in.ras out.png && " + way.program
				+ " in.ras out.bits && " + way.program + " --identify out.png",
			&out), 0) << way.how << ": " << out;
		EXPECT_EQ(out, identified) << way.how;
		Bytes bits, png, expected_png;
		ASSERT_TRUE(read_file(dir.file("out.bits"), &bits)) << way.how;
		EXPECT_EQ(bits, expected) << way.how;
		ASSERT_TRUE(read_file(dir.file("out.png"), &png)) << way.how;
		ASSERT_TRUE(read_file(dir.file("expected.png"), &expected_png));
		EXPECT_EQ(png, expected_png) << way.how;
		std::remove(dir.file("out.png").c_str());
		std::remove(dir.file("out.bits").c_str());
	}

	// The settings application too.
	std::string out;
	EXPECT_EQ(without_proc("\"" + build_dir() + "/Quillon\" --version", &out), 0) << out;
	EXPECT_EQ(out.rfind("Quillon ", 0), 0u) << out;
}

}  // namespace
