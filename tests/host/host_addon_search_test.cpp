// Where quillon-translate finds its add-on without --addon: a copy of the
// program (with the platform library it links) in a tree of the test's
// own, and stub add-ons placed where each case says. --info names the file
// that was loaded.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "host_test_images.h"

namespace {

// The install layout, as the build lays it out: the programs' folder and
// the add-on folder, relative to the prefix.
const std::string kBin = BIN_DIR;
const std::string kAddons = ADDON_DIR;

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
	for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
		text.replace(at, from.size(), to);
	return text;
}

// A copy of quillon-translate and its platform library in a fresh folder,
// laid out as installed. Every "@" in a path or argument stands for the
// folder.
class ProgramTree {
public:
	ProgramTree()
	{
		char resolved[PATH_MAX];
		// The program sees its own folder with every link resolved.
		if (realpath(fDir.path().c_str(), resolved) != nullptr)
			fRoot = resolved;
		fReady = !fRoot.empty()
			&& run_command("mkdir -p '" + fRoot + "/" + kBin + "' && cp '" + tool_path() + "' '"
					   + build_dir() + "/libquillon-platform.so' '" + fRoot + "/" + kBin + "/'")
				== 0;
	}

	bool ready() const { return fReady; }
	std::string at(const std::string& text) const { return replace_all(text, "@", fRoot); }

	// A stub add-on at this path of the tree.
	bool place(const std::string& file) const
	{
		std::string path = fRoot + "/" + file;
		return run_command("mkdir -p \"$(dirname '" + path + "')\" && cp '" STUB_ADDON "' '" + path
				   + "'")
			== 0;
	}

	bool make_folder(const std::string& folder) const
	{
		return run_command("mkdir -p '" + fRoot + "/" + folder + "'") == 0;
	}

	// Runs the copy in the tree's folder, with QUILLON_ADDON_PATH unset
	// when addon_path is NULL.
	ToolRun run(const char* addon_path, const std::string& args) const
	{
		std::string env = addon_path == nullptr ? "env -u QUILLON_ADDON_PATH"
			: "env QUILLON_ADDON_PATH='" + at(addon_path) + "'";
		std::string out = fDir.file(".out"), err = fDir.file(".err");
		ToolRun result;
		result.status = run_command("cd '" + fRoot + "' && XDG_CONFIG_HOME='" + fRoot + "' " + env
			+ " '" + fRoot + "/" + kBin + "/quillon-translate' " + at(args) + " >'" + out
			+ "' 2>'" + err + "'");
		read_text(out, &result.out);
		read_text(err, &result.err);
		return result;
	}

private:
	TempDir fDir;
	std::string fRoot;
	bool fReady = false;
};

struct SearchCase {
	const char* what;
	std::vector<std::string> addons;   // stubs to place
	std::vector<std::string> folders;  // empty folders to make
	const char* addon_path;            // QUILLON_ADDON_PATH; NULL: unset
	const char* args;
	std::string loaded;                // what --info names
};

TEST(AddonSearchTest, TheFirstThatExistsIsLoaded)
{
	const std::string beside = kBin + "/Quillon.so", installed = kAddons + "/Quillon.so";
	const SearchCase cases[] = {
		{"the installed folder, relative to the program", {installed}, {}, nullptr, "--info",
			"@/" + installed},
		{"beside the program, before the installed folder", {beside, installed}, {}, nullptr,
			"--info", "@/" + beside},
		{"a folder of QUILLON_ADDON_PATH, before both", {"mine/Quillon.so", beside, installed},
			{}, "@/mine", "--info", "@/mine/Quillon.so"},
		{"a file of QUILLON_ADDON_PATH", {"mine/other.so", beside}, {}, "@/mine/other.so",
			"--info", "@/mine/other.so"},
		{"entries naming nothing, or a folder without the add-on, are passed over",
			{"mine/Quillon.so", beside}, {"empty"}, "@/nothing::@/empty:@/mine", "--info",
			"@/mine/Quillon.so"},
		{"a path that names nothing falls back to the program's folders", {beside}, {},
			"@/nothing", "--info", "@/" + beside},
		{"an empty path is no path", {installed}, {}, "", "--info", "@/" + installed},
		{"--addon before everything", {"mine/Quillon.so", "other.so", beside}, {}, "@/mine",
			"--addon @/other.so --info", "@/other.so"},
		{"a bare --addon name is a file of the current folder, not of the library path",
			{"Quillon.so"}, {}, nullptr, "--addon Quillon.so --info", "./Quillon.so"},
	};
	for (const SearchCase& c : cases) {
		SCOPED_TRACE(c.what);
		ProgramTree tree;
		ASSERT_TRUE(tree.ready());
		for (const std::string& folder : c.folders)
			ASSERT_TRUE(tree.make_folder(folder));
		for (const std::string& file : c.addons)
			ASSERT_TRUE(tree.place(file));
		ToolRun result = tree.run(c.addon_path, c.args);
		ASSERT_EQ(result.status, 0) << result.err;
		EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), "file: " + tree.at(c.loaded) + "\n");
		EXPECT_NE(result.out.find("name: Stub\n"), std::string::npos) << result.out;
	}
}

TEST(AddonSearchTest, NoAddOnAnywhereSaysWhereItLooked)
{
	ProgramTree tree;
	ASSERT_TRUE(tree.ready());
	const std::string places = tree.at("@/" + kBin + " or @/" + kAddons);
	ToolRun result = tree.run(nullptr, "in.ras out.bits");
	EXPECT_EQ(result.status, 1);
	EXPECT_EQ(result.err, "quillon-translate: cannot find the add-on Quillon.so in " + places
		+ "; give --addon PATH\n");
	result = tree.run("@/nothing:@/neither.so", "--info");
	EXPECT_EQ(result.status, 1);
	EXPECT_EQ(result.err, "quillon-translate: cannot find the add-on Quillon.so in "
		"QUILLON_ADDON_PATH, " + places + "; give --addon PATH\n");
	EXPECT_EQ(result.out, "");
	// Asking for the version needs no add-on.
	result = tree.run(nullptr, "--version");
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "quillon-translate " QUILLON_VERSION_TEXT "\n");
}

}  // namespace
