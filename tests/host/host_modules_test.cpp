// The codec modules: quillon-translate maps a format's library only when it
// meets a file of that format, says in one line when a module is missing
// or is not one, and loads each once when many threads meet it at once.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <sys/stat.h>

#include "host_test_images.h"

namespace {

// The shared objects a run loaded, by file name, as the dynamic loader
// reports them (LD_DEBUG=files goes to standard error).
std::set<std::string> loaded_objects(const std::string& err)
{
	std::set<std::string> names;
	std::istringstream lines(err);
	std::string line;
	while (std::getline(lines, line)) {
		size_t at = line.find("file=");
		if (at == std::string::npos)
			continue;
		std::string path = line.substr(at + 5, line.find(' ', at) - at - 5);
		names.insert(path.substr(path.rfind('/') + 1));
	}
	return names;
}

bool loaded(const std::set<std::string>& objects, const std::string& prefix)
{
	for (const std::string& name : objects)
		if (name.compare(0, prefix.size(), prefix) == 0)
			return true;
	return false;
}

class Modules : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(write_file(dir.file("in.ras"), pattern_ras24(9, 6)));
		for (const char* made : {"in.png", "in.jpg", "in.tif"}) {
			ToolRun run = run_tool(dir, std::string("in.ras ") + made);
			ASSERT_EQ(run.status, 0) << made << ": " << run.err;
		}
	}

	TempDir dir;
};

TEST_F(Modules, AFormatsLibrariesAreLoadedOnlyWhenOneOfItsFilesIsMet)
{
	// With the C++ runtime in the platform library, libstdc++.so comes only
	// with a library that needs it itself: libtiff's libLerc.
	const std::string kAll[] = {"libquillon-codec-png", "libspng", "libz.", "libquillon-codec-jpeg",
		"libjpeg", "libquillon-codec-tiff", "libtiff", "libstdc++"};
	const struct {
		const char* args;
		std::set<std::string> wanted;
	} cases[] = {
		{"in.ras out.bits", {}},
		{"--rle in.ras out.ras", {}},
		{"--identify in.ras", {}},
		{"in.ras out.pnm", {}},
		{"in.png out.ras", {"libquillon-codec-png", "libspng", "libz."}},
		{"in.ras out.png", {"libquillon-codec-png", "libspng", "libz."}},
		{"in.jpg out.bits", {"libquillon-codec-jpeg", "libjpeg"}},
		// libtiff needs libjpeg and zlib itself.
		{"in.ras out.tif", {"libquillon-codec-tiff", "libtiff", "libjpeg", "libz.", "libstdc++"}},
		{"in.tif out.jpg", {"libquillon-codec-tiff", "libtiff", "libquillon-codec-jpeg", "libjpeg",
			"libz.", "libstdc++"}},
	};
	for (const auto& c : cases) {
		ToolRun run = run_tool_with(dir, "LD_DEBUG=files", c.args);
		ASSERT_EQ(run.status, 0) << c.args << ": " << run.err.substr(run.err.size() - 300);
		std::set<std::string> objects = loaded_objects(run.err);
		ASSERT_TRUE(loaded(objects, "libquillon-platform")) << "LD_DEBUG says nothing";
		for (const std::string& library : kAll) {
			bool wanted = c.wanted.count(library) > 0 || (library == "libstdc++" && !ONE_CXX_RUNTIME);
			EXPECT_EQ(loaded(objects, library), wanted) << c.args << ": " << library;
		}
	}
}

// The program and what it loads beside it, copied into a folder of their
// own, where the test decides which modules there are.
class MovedProgram : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (const char* file : {"quillon-translate", "Quillon.so", "libquillon-platform.so"})
			ASSERT_EQ(run_command("cp '" + build_dir() + "/" + file + "' '" + bin.path() + "/'"), 0)
				<< file;
		ASSERT_TRUE(write_file(work.file("in.ras"), pattern_ras24(4, 3)));
		ASSERT_TRUE(write_file(work.file("plain.ras"), pattern_ras24(4, 3)));
		ToolRun run = run_tool(work, "in.ras in.png");
		ASSERT_EQ(run.status, 0) << run.err;
	}

	void put_module(const std::string& name, const std::string& from)
	{
		ASSERT_EQ(run_command("cp '" + from + "' '" + bin.file(name) + "'"), 0) << from;
	}

	// The moved program, run in `work` as run_tool runs the built one.
	ToolRun run(const std::string& args)
	{
		std::string command = "cd '" + work.path() + "' && XDG_CONFIG_HOME='" + settings.path()
			+ "' '" + bin.file("quillon-translate") + "' " + args + " >'" + work.file(".out")
			+ "' 2>'" + work.file(".err") + "'";
		ToolRun r;
		r.status = run_command(command);
		read_text(work.file(".out"), &r.out);
		read_text(work.file(".err"), &r.err);
		return r;
	}

	TempDir bin, work, settings;
};

TEST_F(MovedProgram, AMissingOrForeignModuleIsOneLineAndTheRestStillConverts)
{
	TempDir other;
	ASSERT_TRUE(write_file(other.file("not-elf"), Bytes{'h', 'i', '\n'}));
	const std::string png = "libquillon-codec-png.so";
	const struct {
		const char* name;
		std::string from;  // empty: no module
		std::string says;
	} cases[] = {
		{"missing", "", "cannot load the PNG codec: no " + png + " in " + bin.path() + " or "
			+ bin.path() + "/codecs"},
		{"not a shared object", other.file("not-elf"), "cannot load the PNG codec: " + bin.file(png)},
		// A shared object of the program's kind, but no module: the stub add-on.
		{"no entry", STUB_ADDON, "cannot load the PNG codec: " + bin.file(png)
			+ " is not a codec module (no quillon_codec_calls)"},
		{"another format's", build_dir() + "/libquillon-codec-jpeg.so",
			"cannot load the PNG codec: " + bin.file(png) + " is not the PNG module of this program"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		std::remove(bin.file(png).c_str());
		if (!c.from.empty())
			put_module(png, c.from);
		for (const char* args : {"in.png out.ras", "in.ras out.png"}) {
			ToolRun r = run(args);
			EXPECT_EQ(r.status, 1) << args;
			ASSERT_EQ(r.err.rfind("quillon-translate: in.", 0), 0u) << r.err;
			EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
			EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
			EXPECT_FALSE(file_exists(work.file("out.ras")) || file_exists(work.file("out.png")));
		}
		// A batch meets it on every file, and says so for each.
		ASSERT_EQ(run_command("cp '" + work.file("in.png") + "' '" + work.file("again.png") + "'"), 0);
		ToolRun batch = run("-j 2 --type bits --output-dir out in.png again.png plain.ras");
		EXPECT_EQ(batch.status, 1);
		EXPECT_NE(batch.err.find("in.png: " + c.says), std::string::npos) << batch.err;
		EXPECT_NE(batch.err.find("again.png: " + c.says), std::string::npos) << batch.err;
		EXPECT_TRUE(file_exists(work.file("out/plain.bits"))) << batch.err;
		std::remove(work.file("out/plain.bits").c_str());
		// Formats of the program's own still convert.
		ToolRun own = run("in.ras out.bits");
		EXPECT_EQ(own.status, 0) << own.err;
		std::remove(work.file("out.bits").c_str());
	}
	put_module(png, build_dir() + "/" + png);
	ToolRun found = run("in.png out.ras");
	EXPECT_EQ(found.status, 0) << found.err;
}

// Every worker meets PNG, JPEG and TIFF for the first time at once: each
// module is loaded once, and every output is what one thread makes.
TEST_F(Modules, ManyThreadsMeetingTheFormatsAtOnceGetThemLoadedOnce)
{
	std::string inputs;
	for (int i = 0; i < 8; i++) {
		for (const char* kind : {"png", "jpg", "tif"}) {
			std::string name = std::string(kind) + std::to_string(i) + "." + kind;
			ASSERT_EQ(run_command("cp '" + dir.file(std::string("in.") + kind) + "' '"
				+ dir.file(name) + "'"), 0);
			inputs += " " + name;
		}
	}
	ToolRun alone = run_tool(dir, "-j 1 --type bits --output-dir one" + inputs);
	ASSERT_EQ(alone.status, 0) << alone.err;
	ToolRun many = run_tool_with(dir, "LD_DEBUG=files", "-j 24 --type bits --output-dir many" + inputs);
	ASSERT_EQ(many.status, 0) << many.err.substr(0, 2000);
	const std::string init = "calling init: " + build_dir() + "/libquillon-codec-";
	size_t started = 0;
	for (size_t at = many.err.find(init); at != std::string::npos; at = many.err.find(init, at + 1))
		started++;
	EXPECT_EQ(started, 3u) << "each module loaded once";
	for (int i = 0; i < 8; i++) {
		for (const char* kind : {"png", "jpg", "tif"}) {
			std::string name = std::string(kind) + std::to_string(i) + ".bits";
			Bytes one, other;
			ASSERT_TRUE(read_file(dir.file("one/" + name), &one)) << name;
			ASSERT_TRUE(read_file(dir.file("many/" + name), &other)) << name;
			EXPECT_EQ(one, other) << name;
		}
	}
}

}  // namespace
