// quillon-translate among the habits of other command-line tools: the end
// of a pipeline closed early, -o naming the output, types named by their
// extensions, an input named twice, and file names that would otherwise
// reach the terminal raw.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "host_test_images.h"

namespace {

class HostCommandLine : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(write_file(dir.file("in.ras"), pattern_ras24(7, 5))); }

	Bytes file(const std::string& name)
	{
		Bytes bytes;
		read_file(dir.file(name), &bytes);
		return bytes;
	}

	// Runs `pipeline` in bash in the folder; the status of its first
	// command (141 when SIGPIPE killed it), the program's stderr in *err.
	int first_status(const std::string& pipeline, std::string* err)
	{
		std::string out;
		int status = run_command("cd '" + dir.path() + "' && /bin/bash -c '" + pipeline
			+ "; echo ${PIPESTATUS[0]}' 2>/dev/null", &out);
		read_text(dir.file("err.txt"), err);
		return status == 0 && !out.empty() ? std::stoi(out) : -1;
	}

	TempDir dir;
};

// ---- a pipeline closed early ---------------------------------------------

// Standard output closed by `head` ends the run as it ends netpbm's tools:
// killed by SIGPIPE, no message, the bytes written before kept. Each form
// that writes there: a conversion, the report, --identify.
TEST_F(HostCommandLine, AClosedPipeOnStandardOutputEndsTheRunQuietly)
{
	// Far more than a pipe holds, so the writes go on after head is gone.
	ASSERT_TRUE(write_file(dir.file("big.ras"), pattern_ras24(300, 300)));
	ASSERT_EQ(run_tool(dir, "big.ras whole.bits").status, 0);
	Bytes whole = file("whole.bits");
	ASSERT_GT(whole.size(), 300000u);
	std::string many;
	for (int i = 0; i < 2000; i++)
		many += " big.ras";
	const std::string tool = "\"" + tool_path() + "\"";
	const struct {
		const char* what;
		std::string pipeline;
	} cases[] = {
		{"conversion", tool + " big.ras - --type bits 2>err.txt | head -c 10 >head.out"},
		{"report", tool + " -q -j 1 --type bits -d out --report -" + many
			+ " 2>err.txt | head -c 10 >head.out"},
		{"identify", tool + " --identify" + many + " 2>err.txt | head -c 10 >head.out"},
	};
	for (const auto& c : cases) {
		std::string err;
		EXPECT_EQ(first_status(c.pipeline, &err), 128 + SIGPIPE) << c.what << ": " << err;
		EXPECT_EQ(err, "") << c.what;
	}
	std::string err;
	ASSERT_EQ(first_status(cases[0].pipeline, &err), 128 + SIGPIPE);
	EXPECT_EQ(file("head.out"), Bytes(whole.begin(), whole.begin() + 10));
}

// A named FIFO whose reader goes away is a file like any other: the failed
// write is reported with its reason.
TEST_F(HostCommandLine, AClosedFifoNamedAsOutputIsAFailureWithItsReason)
{
	ASSERT_TRUE(write_file(dir.file("big.ras"), pattern_ras24(300, 300)));
	ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
	std::string err;
	int status = first_status("\"" + tool_path() + "\" big.ras fifo --type bits 2>err.txt & "
		"head -c 10 fifo >/dev/null; wait $!; (exit $?) | true", &err);
	EXPECT_EQ(status, 1);
	EXPECT_EQ(err, "quillon-translate: big.ras: cannot write fifo: Broken pipe\n");
}

// /dev/stdout on a pipe leads through the kernel's own link to the pipe,
// which is written in place as standard output is.
TEST_F(HostCommandLine, DevStdoutOnAPipeIsWrittenInPlace)
{
	ASSERT_EQ(run_tool(dir, "in.ras expected.bits").status, 0);
	Bytes expected = file("expected.bits");
	std::string out;
	ASSERT_EQ(run_command("cd '" + dir.path() + "' && '" + tool_path()
		+ "' in.ras /dev/stdout --type bits", &out), 0);
	EXPECT_EQ(Bytes(out.begin(), out.end()), expected);
}

// ---- -o FILE and the folder's -d ----------------------------------------

// -o names the OUTPUT, before INPUT or after it, as cc, sort and curl
// have it; the folder of a batch is -d. With -o there is one INPUT.
TEST_F(HostCommandLine, DashONamesTheOutputAndDashDTheFolder)
{
	ASSERT_EQ(run_tool(dir, "in.ras expected.png").status, 0);
	Bytes expected = file("expected.png");
	ASSERT_FALSE(expected.empty());
	for (const char* args : {"-o a.png in.ras", "in.ras -o b.png", "--output=c.png in.ras",
			 "-t png -o d.out in.ras"}) {
		ToolRun run = run_tool(dir, args);
		EXPECT_EQ(run.status, 0) << args << ": " << run.err;
		EXPECT_EQ(run.err, "") << args;
	}
	for (const char* name : {"a.png", "b.png", "c.png", "d.out"})
		EXPECT_EQ(file(name), expected) << name;

	ToolRun run = run_tool(dir, "-t png -d pngs in.ras");
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(file("pngs/in.png"), expected);

	const struct {
		const char* args;
		const char* message;
	} errors[] = {
		{"-o x.png in.ras other.ras", "-o names one OUTPUT, for one INPUT; use --output-dir DIR "
			"for several"},
		{"-o x.png in.ras y.png", "-o names one OUTPUT, for one INPUT"},
		{"-o x.png", "-o OUTPUT needs an INPUT"},
		{"-o x.png -d pngs in.ras", "-o names one OUTPUT and --output-dir a folder"},
		{"-o x.dat in.ras", "cannot tell the output type from 'x.dat'; give --type"},
		{"--identify -o x.png in.ras", "-o and --output-dir go with conversions"},
	};
	for (const auto& e : errors) {
		ToolRun bad = run_tool(dir, e.args);
		EXPECT_EQ(bad.status, 2) << e.args;
		EXPECT_EQ(bad.err.rfind(std::string("quillon-translate: ") + e.message, 0), 0u)
			<< e.args << ": " << bad.err;
	}
	EXPECT_FALSE(file_exists(dir.file("x.png")));
}

// ---- -t by extension -----------------------------------------------------

// Every extension that names a type is a type name as well, and --help and
// --list-types (the completion) name each one.
TEST_F(HostCommandLine, EveryExtensionIsATypeName)
{
	const struct {
		const char* type;
		const char* same_as;
	} aliases[] = {
		{"rs", "ras"}, {"sun", "ras"}, {"ppm", "pnm"}, {"pgm", "pnm"}, {"pbm", "pnm"},
		{"jpg", "jpeg"}, {"jpe", "jpeg"}, {"jfif", "jpeg"}, {"JPG", "jpeg"}, {"tif", "tiff"},
		{"tiff", "tiff"}, {"jpeg", "jpeg"},
	};
	for (const auto& a : aliases) {
		ASSERT_EQ(run_tool(dir, std::string("-t ") + a.same_as + " in.ras by-name.out").status, 0);
		ToolRun run = run_tool(dir, std::string("-t ") + a.type + " in.ras by-alias.out");
		EXPECT_EQ(run.status, 0) << a.type << ": " << run.err;
		EXPECT_EQ(file("by-alias.out"), file("by-name.out")) << a.type;
	}

	std::string help, types;
	ASSERT_EQ(run_command("'" + tool_path() + "' --help", &help), 0);
	ASSERT_EQ(run_command("'" + tool_path() + "' --list-types", &types), 0);
	std::string help_types = help.substr(help.find("--type TYPE"), 300);
	for (const char* name : {"ras", "rs", "sun", "bits", "png", "pnm", "pbm", "pgm", "ppm", "pam",
			 "jpeg", "jpg", "jpe", "jfif", "tiff", "tif"}) {
		EXPECT_NE(types.find(std::string(name) + "\n"), std::string::npos) << name;
		EXPECT_NE(help_types.find(name), std::string::npos) << name;
	}
	// In a batch, an alias names the type, whose first extension the
	// outputs take.
	ToolRun run = run_tool(dir, "-t jpg -d out in.ras");
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_TRUE(file_exists(dir.file("out/in.jpg")));
}

// ---- an input named twice ----------------------------------------------

// The same file named twice in a batch, by another spelling or through a
// link, is converted once, and the run succeeds; two files that would
// write one output are still refused.
TEST_F(HostCommandLine, AnInputNamedTwiceIsConvertedOnce)
{
	ASSERT_EQ(run_tool(dir, "in.ras expected.png").status, 0);
	ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
	ASSERT_EQ(symlink("../in.ras", dir.file("sub/in.ras").c_str()), 0);
	ASSERT_EQ(link(dir.file("in.ras").c_str(), dir.file("sub/hard.ras").c_str()), 0);
	for (const char* inputs : {"in.ras in.ras", "in.ras ./in.ras", "in.ras sub/in.ras",
			 "sub/in.ras in.ras ./in.ras"}) {
		std::string out = std::string("out-") + std::to_string(std::hash<std::string>()(inputs));
		ToolRun run = run_tool(dir, "-j 2 -t png -d " + out + " " + inputs);
		EXPECT_EQ(run.status, 0) << inputs << ": " << run.err;
		EXPECT_EQ(file(out + "/in.png"), file("expected.png")) << inputs;
		EXPECT_NE(run.err.find("converted once"), std::string::npos) << run.err;
		EXPECT_NE(run.err.find(": 1 converted, "), std::string::npos) << run.err;
		EXPECT_NE(run.err.find(" skipped, 0 failed\n"), std::string::npos) << run.err;
	}

	// A hard link under another stem is another output: both are written.
	ToolRun run = run_tool(dir, "-t png -d linked in.ras sub/hard.ras");
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(file("linked/hard.png"), file("expected.png"));

	ASSERT_TRUE(write_file(dir.file("sub/other.ras"), pattern_ras24(3, 3)));
	ASSERT_EQ(rename(dir.file("sub/other.ras").c_str(), dir.file("sub/in2.ras").c_str()), 0);
	ASSERT_TRUE(write_file(dir.file("in2.ras"), pattern_ras24(4, 4)));
	run = run_tool(dir, "-t png -d clash in2.ras sub/in2.ras");
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.err.find("sub/in2.ras: not converted: clash/in2.png is already the output of "
		"in2.ras"), std::string::npos) << run.err;
}

// ---- names in messages -------------------------------------------------

// A name's control characters and bytes that are not UTF-8 are shown
// escaped on the terminal, so that no name colours it or splits a line;
// the JSON report keeps the name exact.
TEST_F(HostCommandLine, NamesInMessagesAreShownEscaped)
{
	const struct {
		std::string name;
		std::string shown;
	} cases[] = {
		{"\x1b[31mred.ras", "\\x1b[31mred.ras"},
		{"two\nlines.ras", "two\\nlines.ras"},
		{"tab\there.ras", "tab\\there.ras"},
		{"back\\slash.ras", "back\\\\slash.ras"},
		{"latin1-\xe9.ras", "latin1-\\xe9.ras"},
		{"csi-\xc2\x9b" "31m.ras", "csi-\\xc2\\x9b31m.ras"},
		{"del\x7f.ras", "del\\x7f.ras"},
		{"caf\xc3\xa9.ras", "caf\xc3\xa9.ras"},  // valid UTF-8 stays
	};
	// The name as one word of sh, every byte in octal for its printf.
	auto quoted = [](const std::string& name) {
		std::string out = "\"$(printf '";
		for (unsigned char ch : name) {
			char octal[8];
			std::snprintf(octal, sizeof octal, "\\%03o", ch);
			out += octal;
		}
		return out + "')\"";
	};
	for (const auto& c : cases) {
		// Missing: the reason names the input.
		ToolRun run = run_tool(dir, "-t png -d out in.ras " + quoted(c.name));
		EXPECT_EQ(run.status, 1);
		EXPECT_NE(run.err.find("quillon-translate: " + c.shown + ": No such file or directory\n"),
			std::string::npos) << c.shown << "\n" << run.err;
		if (c.shown != c.name) {
			EXPECT_EQ(run.err.find(c.name), std::string::npos) << c.shown;
		}

		// Present: the line of its success, and the reason of a failed
		// write that names the output.
		ASSERT_TRUE(write_file(dir.file(c.name), pattern_ras24(2, 2)));
		run = run_tool(dir, "-t png -d out " + quoted(c.name) + " in.ras");
		EXPECT_EQ(run.status, 0) << run.err;
		std::string stem = c.shown.substr(0, c.shown.size() - 4);
		EXPECT_NE(run.err.find(c.shown + " -> out/" + stem + ".png\n"), std::string::npos)
			<< run.err;
		run = run_tool(dir, quoted(c.name) + " nowhere/" + quoted(c.name));
		EXPECT_EQ(run.err, "quillon-translate: " + c.shown + ": cannot write nowhere/" + c.shown
			+ ": No such file or directory\n");
		run = run_tool(dir, "--identify " + quoted(c.name));
		EXPECT_EQ(run.out.rfind(c.shown + ": Sun Raster, 2 x 2", 0), 0u) << run.out;
		run = run_tool(dir, "-o " + quoted(c.name + ".zz") + " in.ras");
		EXPECT_NE(run.err.find("from '" + c.shown + ".zz'"), std::string::npos) << run.err;
		std::remove(dir.file(c.name).c_str());
	}

	// The report keeps the name exact, in JSON's own escapes.
	ToolRun run = run_tool(dir, "-t png -d out --report report.json " + quoted(cases[0].name));
	std::string report;
	ASSERT_TRUE(read_text(dir.file("report.json"), &report));
	EXPECT_EQ(report.rfind("{\"input\": \"\\u001b[31mred.ras\", ", 0), 0u) << report;
}

}  // namespace
