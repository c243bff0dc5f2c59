// quillon-translate from the command line: options, errors, PNG, netpbm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <set>
#include <spng.h>
#include <sys/stat.h>

#include "host_test_images.h"

namespace {

// The eight bytes that open every PNG file. They serve to recognise an output and, written alone,
// to make a PNG that ends before its first chunk.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Only the two folder entries "." and ".." are left out, so hidden files count as well: a
// temporary file left behind under a dotted name shows up when a test compares the names before
// and after a run. A folder that cannot be opened gives the empty set.
std::set<std::string> names_in(const std::string& folder)
{
	std::set<std::string> names;
	DIR* dir = opendir(folder.c_str());
	if (dir == nullptr)
		return names;
	while (dirent* entry = readdir(dir)) {
		std::string name = entry->d_name;
		if (name != "." && name != "..")
			names.insert(name);
	}
	closedir(dir);
	return names;
}

// The size is tested first, so a file shorter than the prefix gives false instead of a read past
// its end.
bool starts_with(const Bytes& bytes, const uint8_t* prefix, size_t n)
{
	return bytes.size() >= n && std::equal(prefix, prefix + n, bytes.begin());
}

// Each test gets a fresh folder holding only in.ras, a plain 24-bit image of 7 x 5 pixels. Its
// rows are 21 bytes padded to 22, so the odd width exercises row padding in whatever is made from
// it. Commands run with the folder as the current one and name files relative to it.
class HostTest : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(write_file(dir.file("in.ras"), pattern_ras24(7, 5))); }

	// The whole of a file, or empty.
	Bytes file(const std::string& name)
	{
		// The result of the read is not looked at: a file that is not there comes back as no
		// bytes. Asserting a size before indexing turns that case into a plain test failure.
		Bytes bytes;
		read_file(dir.file(name), &bytes);
		return bytes;
	}

	TempDir dir;
};

// ---- options ------------------------------------------------------------

TEST_F(HostTest, InfoPrintsNameVersionAndBothTables)
{
	ToolRun run = run_tool(dir, "--info");
	ASSERT_EQ(run.status, 0) << run.err;
	// Searching backwards from position 0 can match only at position 0, so this idiom, used all
	// through these tests, means "starts with".
	EXPECT_EQ(run.out.rfind("file: " + build_dir() + "/Quillon.so\n", 0), 0u) << run.out;
	EXPECT_NE(run.out.find("name: Quillon\n"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("info: Sun Raster file format handler version 1.05"),
		std::string::npos);
	EXPECT_NE(run.out.find("version: 1.05\n"), std::string::npos);
	size_t input = run.out.find("input formats:"), output = run.out.find("output formats:");
	ASSERT_NE(input, std::string::npos);
	ASSERT_NE(output, std::string::npos);
	// The input table is the text between the two headings and the output table runs from the
	// second heading to the end. Looking in each part by itself makes sure that both formats stand
	// in both tables, not twice in one.
	for (size_t table : {input, output}) {
		std::string rows = run.out.substr(table, table == input ? output - input : std::string::npos);
		EXPECT_NE(rows.find("'bits'  group 'bits'  quality 0.30  capability 0.80  "
			"image/x-be-bitmap  Be Bitmap Format (RADIreruzi)"), std::string::npos) << rows;
		EXPECT_NE(rows.find("'ras '  group 'bits'  quality 0.30  capability 0.80  "
			"image/x-cmu-raster  Sun Raster format"), std::string::npos) << rows;
	}
}

// The cores counted are those of the affinity mask: one core gives no
// helper threads and one job by default, two give one helper and two.
TEST_F(HostTest, InfoCountsTheCoresOfTheAffinityMask)
{
	if (!have_program("taskset"))
		GTEST_SKIP() << "taskset is not installed";
	for (const char* cpus : {"0", "0,1"}) {
		std::string out = dir.file("info.txt");
		// The command is built by hand because taskset has to start the program. Both streams go
		// to one file, so a complaint of taskset itself can be shown in the skip message.
		int status = run_command("taskset -c " + std::string(cpus) + " '" + tool_path()
			+ "' --no-settings --info >'" + out + "' 2>&1");
		Bytes text;
		ASSERT_TRUE(read_file(out, &text));
		std::string info(text.begin(), text.end());
		// A machine with a single CPU refuses the mask 0,1, which is no failure of the program.
		// With mask 0 there is no such excuse, so an error there goes on to the assertion.
		if (status != 0 && std::string(cpus) == "0,1")
			GTEST_SKIP() << "no second CPU to run on: " << info;
		ASSERT_EQ(status, 0) << info;
		const char* expected = std::string(cpus) == "0"
			? "cores: 1 (jobs by default, helper threads 0)\n"
			: "cores: 2 (jobs by default, helper threads 1)\n";
		EXPECT_NE(info.find(expected), std::string::npos) << cpus << ": " << info;
	}
}

// Every format the program reads, described from its header: format, size,
// depth or colour space, encoding, map and alpha. Standard input too; a
// file that is none of them fails on its own line.
TEST_F(HostTest, IdentifyDescribesEveryFormat)
{
	// The index rows are 10 bytes for 9 pixels because Sun Raster pads rows to an even length.
	// Taking each index modulo 40 keeps it inside the 40-entry map, stored as three runs of 40
	// bytes.
	Bytes map = pattern_pixels(40, 3, 1, 21), indices = pattern_pixels(10, 4, 1, 22);
	for (uint8_t& i : indices)
		i %= 40;
	// The palette has 200 colours but only 20 alpha values. In PNG the entries beyond a short tRNS
	// are opaque, and the image still counts as one with alpha.
	Bytes plte = pattern_pixels(200, 1, 3, 4), trns(20, 128), clear;
	for (int i = 0; i < 15; i++)
		clear.insert(clear.end(), {(uint8_t)(i * 17), 50, 90, (uint8_t)(i * 16)});
	ASSERT_TRUE(write_file(dir.file("mapped.ras"), make_ras(9, 4, 8, indices, 1, 1, map)));
	ASSERT_TRUE(write_file(dir.file("in.bits"), make_bits(1, 1, B_RGB32, 4, Bytes(4, 9))));
	ASSERT_TRUE(write_file(dir.file("cmap.bits"), make_bits(3, 2, B_CMAP8, 4, Bytes(8, 1))));
	ASSERT_TRUE(write_png(dir.file("palette.png"), 11, 3, SPNG_COLOR_TYPE_INDEXED, 8,
		pattern_pixels(11, 3, 1, 5), plte, trns));
	ASSERT_TRUE(write_png(dir.file("grey16.png"), 6, 2, SPNG_COLOR_TYPE_GRAYSCALE, 16,
		pattern_pixels(6, 2, 2, 6)));
	ASSERT_TRUE(write_png(dir.file("clear.png"), 5, 3, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, clear));
	const char plain_pgm[] = "P2\n2 1\n15\n0 15\n";
	// The text is 15 bytes long: 3 for the magic, 4 for the size, 3 for the maxval and 5 for the
	// samples. The literal's closing zero stays out of the file.
	ASSERT_TRUE(write_file(dir.file("plain.pgm"), Bytes(plain_pgm, plain_pgm + 15)));
	ASSERT_TRUE(write_file(dir.file("note.txt"), Bytes{'h', 'e', 'l', 'l', 'o'}));
	// The program makes the remaining samples itself, in this order: bw.ras has to exist before
	// bw.pbm can be made from it.
	for (const char* args : {"--rle --space gray1 in.ras bw.ras", "clear.png alpha.ras",
			 "in.ras in.ppm", "grey16.png grey.pgm", "bw.ras bw.pbm", "clear.png clear.pam",
			 "--quality 80 in.ras in.jpg", "--space gray8 in.ras grey.jpg",
			 "--compress deflate in.ras in.tif"}) {
		ToolRun made = run_tool(dir, args);
		ASSERT_EQ(made.status, 0) << args << ": " << made.err;
	}
	// Each line is the whole expected answer for one file and also the source of its name: the
	// loop below takes the text before the colon as the argument. A new sample therefore needs
	// only its file and its line here.
	const char* const lines[] = {
		"in.ras: Sun Raster, 7 x 5, 24 bits, BGR, plain, no colour map, no alpha",
		"mapped.ras: Sun Raster, 9 x 4, 8 bits, colour-mapped, plain, colour map of 40 entries, "
			"no alpha",
		"bw.ras: Sun Raster, 7 x 5, 1 bit, black and white, byte-encoded, no colour map, no alpha",
		"alpha.ras: Sun Raster, 5 x 3, 32 bits, ARGB, plain, no colour map, alpha",
		"in.bits: translator bitmap, 1 x 1, 32 bits, rgb32, raw, no colour map, no alpha",
		"cmap.bits: translator bitmap, 3 x 2, 8 bits, cmap8, raw, colour map of 256 entries, "
			"no alpha",
		"palette.png: PNG, 11 x 3, 8 bits, palette, deflate, colour map of 200 entries, alpha",
		"grey16.png: PNG, 6 x 2, 16 bits, grey, deflate, no colour map, no alpha",
		"in.ppm: PPM, 7 x 5, 24 bits, RGB, raw, no colour map, no alpha",
		"grey.pgm: PGM, 6 x 2, 8 bits, grey, raw, no colour map, no alpha",
		"bw.pbm: PBM, 7 x 5, 1 bit, black and white, raw, no colour map, no alpha",
		"plain.pgm: PGM, 2 x 1, 8 bits, grey, plain text, maxval 15, no colour map, no alpha",
		"clear.pam: PAM, 5 x 3, 32 bits, RGBA, raw, no colour map, alpha",
		"in.jpg: JPEG, 7 x 5, 24 bits, YCbCr, baseline, 4:2:0, no colour map, no alpha",
		"grey.jpg: JPEG, 7 x 5, 8 bits, grey, baseline, no colour map, no alpha",
		"in.tif: TIFF, 7 x 5, 24 bits, RGB, AdobeDeflate, strips of 5 rows, no colour map, "
			"no alpha",
	};
	std::string files, expected;
	for (const char* line : lines) {
		std::string name(line, std::strchr(line, ':'));
		files += " " + name;
		expected += std::string(line) + "\n";
		// The file that is no image goes into the middle of the arguments, so the TIFF line after
		// it proves that a failure does not end the run.
		if (name == "in.jpg")
			files += " note.txt";
	}
	ToolRun run = run_tool(dir, "--identify" + files);
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.out, expected);
	EXPECT_EQ(run.err,
		"quillon-translate: note.txt: not a Sun Raster image or translator bitmap, nor a PNG, PNM, "
		"PAM, PFM, JPEG, or TIFF image\n");

	run = run_tool(dir, "--identify - < mapped.ras");
	EXPECT_EQ(run.status, 0);
	// "mapped.ras: " is 12 characters, so cutting those leaves the description, which must be the
	// same when the file comes through standard input under the name "-".
	EXPECT_EQ(run.out, "-: " + std::string(lines[1]).substr(12) + "\n");
}

// --json says the same, one object a line, as a JSON parser reads it; a
// file that fails is an object with its error. Names with quotes,
// backslashes and bytes that are not UTF-8 come back whole, where the text
// line shows them escaped.
TEST_F(HostTest, IdentifyJsonSaysTheSameForScripts)
{
	if (run_command("/usr/bin/python3 -c 'import json' 2>/dev/null") != 0)
		GTEST_SKIP() << "python3 is not installed";
	// The name holds a double quote, a backslash, the byte 0xff and a space. 0xff never occurs in
	// UTF-8, so the name cannot pass through JSON as ordinary text.
	std::string odd = "we\"ird\\\xff name.ras";
	ASSERT_TRUE(write_file(dir.file(odd), pattern_ras24(3, 2)));
	ASSERT_TRUE(write_file(dir.file("note.txt"), Bytes(10, 'x')));
	ASSERT_EQ(run_tool(dir, "in.ras in.png").status, 0);
	ASSERT_EQ(run_tool(dir, "in.ras in.tif").status, 0);
	// The shell expands we*.ras to the odd name, which saves quoting it a second time for the
	// command line.
	ToolRun text = run_tool(dir, "--identify in.ras in.png in.tif we*.ras");
	ASSERT_EQ(text.status, 0) << text.err;
	ToolRun json = run_tool(dir, "--identify --json in.ras in.png in.tif we*.ras note.txt");
	EXPECT_EQ(json.status, 1);
	ASSERT_TRUE(write_file(dir.file("json.out"), Bytes(json.out.begin(), json.out.end())));
	// Each object back into the words of the text line; the odd name back
	// into its bytes.
	const char script[] =
		"import json, os, sys\n"
		"out = sys.stdout.buffer\n"
		"for line in open(sys.argv[1], encoding='utf-8', errors='surrogateescape'):\n"
		"    o = json.loads(line)\n"
		"    name = os.fsencode(o['file'])\n"
		"    if 'error' in o:\n"
		"        out.write(name + b' failed: ' + o['error'].encode() + b'\\n')\n"
		"        continue\n"
		"    bits = ' bit' if o['depth'] == 1 else ' bits'\n"
		"    m = o['map_entries']\n"
		"    cmap = 'colour map of %d entr%s' % (m, 'y' if m == 1 else 'ies') if m else 'no colour map'\n"
		"    words = '%s, %d x %d, %d%s, %s, %s, %s, %s' % (o['format'], o['width'], o['height'],\n"
		"        o['depth'], bits, o['layout'], o['encoding'], cmap,\n"
		"        'alpha' if o['alpha'] is True else 'no alpha' if o['alpha'] is False else '?')\n"
		"    out.write(name + b': ' + words.encode() + b'\\n')\n";
	// The last byte of the array is the string's closing zero and is left off. In the script,
	// surrogateescape turns a byte that is not UTF-8 into a lone surrogate, and os.fsencode turns
	// that back into the same byte; without the pair 0xff would stop the script or come out
	// changed.
	ASSERT_TRUE(write_file(dir.file("check.py"), Bytes(script, script + sizeof script - 1)));
	std::string back;
	ASSERT_EQ(run_command("/usr/bin/python3 '" + dir.file("check.py") + "' '"
		+ dir.file("json.out") + "'", &back), 0) << json.out;
	// The text line shows the name escaped, for a terminal; the JSON
	// keeps its bytes.
	const std::string shown = "we\"ird\\\\\\xff name.ras";
	size_t at = text.out.find(shown + ": Sun Raster, 3 x 2");
	ASSERT_NE(at, std::string::npos) << text.out;
	std::string exact = text.out;
	// With the escaped name exchanged for the real bytes, the text output becomes exactly what the
	// script should rebuild from the JSON, so a single comparison covers each field of the four
	// images.
	exact.replace(at, shown.size(), odd);
	EXPECT_EQ(back, exact + "note.txt failed: not a Sun Raster image or translator bitmap, "
		"nor a PNG, PNM, PAM, PFM, JPEG, or TIFF image\n");
}

// An empty DISPLAY leaves the panel nowhere to open. The program must then end with status 1 and
// one line, not with a pile of toolkit messages.
TEST_F(HostTest, SettingsWithoutADisplayFailsWithOneLine)
{
	std::string err;
	// The order of the redirections matters: standard error is first joined to the captured
	// stream, and only then is standard output thrown away. The other way round both would be
	// lost.
	int status = run_command("DISPLAY= XDG_CONFIG_HOME='" + dir.path() + "' '" + tool_path()
		+ "' --settings 2>&1 >/dev/null", &err);
	EXPECT_EQ(status, 1);
	EXPECT_EQ(err.rfind("quillon-translate: ", 0), 0u) << err;
	EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Converting must not pay for the user interface: FLTK and X11 are loaded
// only when something is to be shown.
TEST_F(HostTest, OnlyTheSettingsPanelLoadsTheToolkit)
{
	// The two groups check each other: the conversions must not name the toolkit in the loader's
	// log, while --settings must, which proves that the log would have shown it.
	struct Case {
		const char* args;
		bool loads_toolkit;
	} cases[] = {
		{"in.ras out.bits", false},
		{"--type png in.ras out.png", false},
		{"--identify in.ras", false},
		{"--info", false},
		{"--settings", true},
	};
	for (const Case& c : cases) {
		std::string log;
		// LD_DEBUG=files makes the dynamic loader report on standard error each library it opens,
		// those opened at run time included. The exit status is not looked at, because --settings
		// without a display is expected to fail.
		run_command("cd '" + dir.path() + "' && DISPLAY= LD_DEBUG=files XDG_CONFIG_HOME='"
				+ dir.path() + "' '" + tool_path() + "' " + c.args + " 2>&1 >/dev/null",
			&log);
		// The add-on's name has to be in the log before the absence of the toolkit means anything;
		// an empty log would otherwise satisfy the cases that load nothing.
		ASSERT_NE(log.find("Quillon.so"), std::string::npos) << c.args << ": " << log;
		EXPECT_EQ(log.find("libquillon-toolkit.so") != std::string::npos, c.loads_toolkit)
			<< c.args;
		EXPECT_EQ(log.find("libfltk") != std::string::npos, c.loads_toolkit) << c.args;
	}
}

// A platform library without its toolkit beside it still runs: it says so,
// and the panel fails like one without a display. The program and its
// platform library are copied to a folder without the toolkit.
TEST_F(HostTest, AMissingToolkitIsReportedNotFatal)
{
	TempDir lib;
	ASSERT_EQ(run_command("cp '" + build_dir() + "/libquillon-platform.so' '" + tool_path() + "' '"
				  + lib.path() + "/'"),
		0);
	// The new folder holds only the program and its platform library, so the add-on is named by
	// its path in the build folder.
	const std::string program = "'" + lib.file("quillon-translate") + "' --addon '" + build_dir()
		+ "/Quillon.so'";
	std::string err;
	int status = run_command("DISPLAY=:9999 XDG_CONFIG_HOME='" + dir.path() + "' " + program
			+ " --settings 2>&1 >/dev/null",
		&err);
	EXPECT_EQ(status, 1) << err;
	// The message must give the full path in the copied folder, which shows that the toolkit is
	// looked for beside the platform library in use and not in the build folder.
	EXPECT_NE(err.find("cannot load the user interface toolkit " + lib.path()
				  + "/libquillon-toolkit.so"),
		std::string::npos)
		<< err;
	EXPECT_NE(err.find("quillon-translate: --settings needs a display\n"), std::string::npos)
		<< err;

	// And converting does not notice at all.
	status = run_command("cd '" + dir.path() + "' && " + program + " in.ras out.bits 2>&1", &err);
	EXPECT_EQ(status, 0) << err;
	// Here the command joins both streams, so the empty text means that neither of them received a
	// word about the toolkit.
	EXPECT_EQ(err, "");
}

// Help that was asked for is a result: it goes to standard output with status 0. The usage errors
// tested further down go to standard error with status 2.
TEST_F(HostTest, HelpGoesToStandardOutput)
{
	ToolRun run = run_tool(dir, "--help");
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.out.rfind("usage: quillon-translate [options] INPUT OUTPUT\n", 0), 0u);
	EXPECT_NE(run.out.find("--output-dir DIR"), std::string::npos);
	EXPECT_EQ(run.err, "");
}

// The lists the shell's completion offers are what the parser takes: every
// listed option is known, every listed type and space converts.
TEST_F(HostTest, CompletionListsNameWhatTheParserTakes)
{
	std::string options, types, spaces;
	ASSERT_EQ(run_command("'" + tool_path() + "' --list-options", &options), 0);
	ASSERT_EQ(run_command("'" + tool_path() + "' --list-types", &types), 0);
	ASSERT_EQ(run_command("'" + tool_path() + "' --list-spaces", &spaces), 0);
	// Splits at each newline and drops whatever follows the last one, so an entry counts only when
	// its line is ended.
	auto lines = [](const std::string& text) {
		std::vector<std::string> out;
		for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
			 start = end + 1)
			out.push_back(text.substr(start, end - start));
		return out;
	};
	// An empty list would let the loop over the options pass without trying anything.
	ASSERT_FALSE(lines(options).empty());
	for (std::string option : lines(options)) {
		// In the list a trailing "=" marks an option that takes a value. It is cut off before the
		// option is used, and a value is passed as a separate argument instead.
		bool takes_value = option.back() == '=';
		if (takes_value)
			option.pop_back();
		// A value that no option takes: the answer may be an error, but
		// not an unknown option. No display, so --settings cannot wait
		// for a window to close.
		std::string err;
		run_command("cd '" + dir.path() + "' && DISPLAY= XDG_CONFIG_HOME='" + dir.path() + "' '"
				+ tool_path() + "' " + option + (takes_value ? " zz-value" : "")
				+ " </dev/null 2>&1 >/dev/null",
			&err);
		EXPECT_EQ(err.find("unknown option"), std::string::npos) << option << ": " << err;
	}
	for (const std::string& type : lines(types)) {
		// The extension .any says nothing about a format, so the conversion can succeed only
		// through the listed type.
		ToolRun run = run_tool(dir, "--type " + type + " in.ras out.any");
		EXPECT_EQ(run.status, 0) << type << ": " << run.err;
	}
	for (const std::string& space : lines(spaces)) {
		ToolRun run = run_tool(dir, "--space " + space + " in.ras out.bits");
		EXPECT_EQ(run.status, 0) << space << ": " << run.err;
	}
}

// A mistake in the command line is told apart from a failed conversion: status 2 instead of 1, one
// line for the mistake and one pointing to the help, and no file made.
TEST_F(HostTest, BadOptionsGiveTheUsageAndStatusTwo)
{
	// Each message is the start of the first error line, without the program's name. The cases
	// cover unknown words, numbers out of range, too few or too many files, and options that
	// exclude each other.
	const struct {
		const char* args;
		const char* message;
	} cases[] = {
		{"--bogus in.ras out.bits", "unknown option --bogus"},
		{"--type gif in.ras out.gif", "unknown output type 'gif'"},
		{"--space purple in.ras out.bits", "unsupported colour space 'purple'"},
		{"--space 0x7 in.ras out.bits", "unsupported colour space '0x7'"},
		{"--space 0x12345 in.ras out.bits", "unsupported colour space '0x12345'"},
		{"--space 0x in.ras out.bits", "unsupported colour space '0x'"},
		{"--space 010 in.ras out.bits", "unsupported colour space '010'"},  // ten, no space
		{"--space ' 2' in.ras out.bits", "unsupported colour space ' 2'"},
		{"-j 0 --type png --output-dir . in.ras", "-j needs a number"},
		{"in.ras", "INPUT and OUTPUT are needed"},
		{"in.ras a.bits b.bits", "too many files"},
		{"in.ras out.dat", "cannot tell the output type from 'out.dat'; give --type"},
		{"in.ras -", "cannot tell the output type from '-'"},
		{"--output-dir . in.ras", "--output-dir needs --type"},
		{"--type png --output-dir .", "--output-dir needs at least one INPUT"},
		{"--type png --output-dir . -", "'-' cannot be an INPUT with --output-dir"},
		{"--info --identify in.ras", "--info, --identify and --settings do not go together"},
		{"--info in.ras", "unexpected file 'in.ras'"},
		{"--identify", "--identify needs at least one FILE"},
		{"--type", "option --type needs an argument"},
		{"--png-level 10 in.ras out.png", "--png-level needs a level from 0 to 9, not '10'"},
		{"--quality 0 in.ras out.jpg", "--quality needs a number from 1 to 100, not '0'"},
		{"--compress zip in.ras out.tif", "--compress needs none, lzw or deflate, not 'zip'"},
		{"--json in.ras out.bits", "--json goes with --identify"},
		{"--no-settings --settings", "--no-settings and --settings do not go together"},
		{"-q -v in.ras out.bits", "-q and -v do not go together"},
		{"--identify --report r.json in.ras",
			"--skip-existing, --sync and --report go with conversions"},
		{"--report - --type ras in.ras -", "--report - and OUTPUT - cannot both be standard output"},
	};
	for (const auto& c : cases) {
		ToolRun run = run_tool(dir, c.args);
		EXPECT_EQ(run.status, 2) << c.args;
		// One line of what is wrong, one of where to read on.
		size_t first_end = run.err.find('\n');
		// The end of the first line has to be known before the text is cut there; the next checks
		// take the two halves apart.
		ASSERT_NE(first_end, std::string::npos) << c.args;
		EXPECT_EQ(run.err.rfind(std::string("quillon-translate: ") + c.message, 0), 0u)
			<< c.args << "\n" << run.err;
		EXPECT_EQ(run.err.substr(first_end + 1),
			"Try 'quillon-translate --help' for more information.\n") << c.args;
		EXPECT_EQ(run.out, "") << c.args;
		// The folder must still hold in.ras alone, so the mistake was found before an output or a
		// report such as r.json was created.
		EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"in.ras"}) << c.args;
	}
}

// The outputs are recognised by their first bytes, not by their names, so a file written in the
// wrong format under the right name fails.
TEST_F(HostTest, OutputTypeFollowsTheExtensionUnlessTypeIsGiven)
{
	const uint8_t ras_magic[4] = {0x59, 0xa6, 0x6a, 0x95};
	const uint8_t bits_magic[4] = {'b', 'i', 't', 's'};
	// The table covers three points: upper and lower case do not matter in an extension or a type,
	// the name after --type wins over the extension, and with --type an extension that means
	// nothing is accepted.
	const struct {
		const char* args;
		const char* output;
		const uint8_t* magic;
		size_t magic_size;
	} cases[] = {
		{"in.ras out.ras", "out.ras", ras_magic, 4},
		{"in.ras out.rs", "out.rs", ras_magic, 4},
		{"in.ras out.sun", "out.sun", ras_magic, 4},
		{"in.ras OUT.RAS", "OUT.RAS", ras_magic, 4},
		{"in.ras out.bits", "out.bits", bits_magic, 4},
		{"in.ras out.png", "out.png", kPngSignature, 8},
		{"--type ras in.ras out.png.tmp", "out.png.tmp", ras_magic, 4},
		{"--type bits in.ras out.png", "out.png", bits_magic, 4},
		{"-t png in.ras out.data", "out.data", kPngSignature, 8},
		{"--type PnG in.ras out.data", "out.data", kPngSignature, 8},
		{"in.ras out.Png", "out.Png", kPngSignature, 8},
	};
	for (const auto& c : cases) {
		ToolRun run = run_tool(dir, c.args);
		ASSERT_EQ(run.status, 0) << c.args << ": " << run.err;
		EXPECT_EQ(run.err, "") << c.args;
		EXPECT_TRUE(starts_with(file(c.output), c.magic, c.magic_size)) << c.args;
		// Several cases write to the same name, so each output is removed; a case that wrote
		// nothing would otherwise pass on the file of the one before.
		std::remove(dir.file(c.output).c_str());
	}
}

TEST_F(HostTest, DashReadsStandardInputAndWritesStandardOutput)
{
	// The conversion through named files gives the reference that the one through standard input
	// and output has to match byte for byte.
	ASSERT_EQ(run_tool(dir, "in.ras file.bits").status, 0);
	ToolRun run = run_tool(dir, "--type bits - - < in.ras");
	ASSERT_EQ(run.status, 0) << run.err;
	// Without this check two empty results would count as equal.
	EXPECT_FALSE(file("file.bits").empty());
	EXPECT_EQ(Bytes(run.out.begin(), run.out.end()), file("file.bits"));
	// Pipes at both ends, and a PNG from standard input.
	ASSERT_EQ(run_command("cd '" + dir.path() + "' && cat in.ras | '" + tool_path()
		+ "' --type png - - | cat > piped.png"), 0);
	// The pattern has few colours, which would make a colour-mapped file.
	run = run_tool(dir, "--type ras --space rgb24 - from-png.ras < piped.png");
	ASSERT_EQ(run.status, 0) << run.err;
	// Sun Raster to PNG and back loses nothing, and asking for rgb24 brings back the plain 24-bit
	// form of in.ras, so the files can be compared whole and not just by their pixels.
	EXPECT_EQ(file("from-png.ras"), file("in.ras"));
}

// Reads the results straight from the headers. Both are big-endian: in a bitmap the bytes per row
// are at 20 and the colour space at 24, in a Sun Raster file the type is at 20.
TEST_F(HostTest, SpaceAndRleGoToTheAddOn)
{
	ASSERT_EQ(run_tool(dir, "--space rgb24 in.ras out.bits").status, 0);
	Bytes bits = file("out.bits");
	ASSERT_GE(bits.size(), 32u);
	EXPECT_EQ(get_be32(&bits[24]), (uint32_t)B_RGB24);
	EXPECT_EQ(get_be32(&bits[20]), 24u);  // 7 x 3 bytes padded to 4

	// Numbers are decimal, or hex after 0x; a leading 0 is no octal mark.
	const struct {
		const char* number;
		uint32_t space;
	} numbers[] = {{"0x2", B_GRAY8}, {"2", B_GRAY8}, {"016", B_RGB15}, {"0X2008", B_RGBA32},
		{"8200", B_RGBA32}};
	// 016 has to be read as sixteen, which is B_RGB15; taken as octal it would be 14. 8200 and
	// 0X2008 are the same number, so both must give B_RGBA32.
	for (const auto& n : numbers) {
		ASSERT_EQ(run_tool(dir, std::string("--space ") + n.number + " in.ras grey.bits").status, 0)
			<< n.number;
		bits = file("grey.bits");
		ASSERT_GE(bits.size(), 32u);
		EXPECT_EQ(get_be32(&bits[24]), n.space) << n.number;
	}

	ASSERT_EQ(run_tool(dir, "--rle in.ras rle.ras").status, 0);
	ASSERT_EQ(run_tool(dir, "--no-rle rle.ras plain.ras").status, 0);
	Bytes rle = file("rle.ras"), plain = file("plain.ras");
	ASSERT_GE(rle.size(), 32u);
	ASSERT_GE(plain.size(), 32u);
	// Type 2 is the byte-encoded form and type 1 the plain one. Decoding rle.ras must give back
	// in.ras exactly, which shows that the encoding cost no pixel.
	EXPECT_EQ(get_be32(&rle[20]), 2u);
	EXPECT_EQ(get_be32(&plain[20]), 1u);
	EXPECT_EQ(plain, file("in.ras"));
}

// The add-on's own settings apply as under the Kit; the options only add
// an extension message on top of them.
TEST_F(HostTest, TheAddOnsSettingsApplyUnderTheOptions)
{
	TempDir settings;
	const char text[] = "color_space = 2\nrle_compression = 1\n";
	// The stored settings ask for colour space 2, which is gray8, and for run-length encoding.
	// They differ from the defaults in both points, so an ignored file cannot go unnoticed.
	ASSERT_TRUE(write_file(settings.file("Quillon_Settings"), Bytes(text, text + sizeof text - 1)));
	// Each option replaces only its own setting: --no-rle leaves the depth at 8, and --space rgb24
	// leaves the type at 2, byte-encoded.
	const struct {
		const char* options;
		uint32_t depth, type;
	} cases[] = {
		{"", 8, 2},
		{"--no-rle", 8, 1},
		{"--space rgb24", 24, 2},
		{"--space rgb24 --no-rle", 24, 1},
	};
	for (const auto& c : cases) {
		ToolRun run = run_tool(dir, std::string(c.options) + " in.ras out.ras", settings.path());
		ASSERT_EQ(run.status, 0) << c.options << ": " << run.err;
		Bytes ras = file("out.ras");
		ASSERT_GE(ras.size(), 32u);
		// The depth is the big-endian word at 12 of a Sun Raster header and the type the one at
		// 20.
		EXPECT_EQ(get_be32(&ras[12]), c.depth) << c.options;
		EXPECT_EQ(get_be32(&ras[20]), c.type) << c.options;
	}
}

// What the identify line of a file says after its size: "24 bits, BGR,
// plain" and so on.
std::string described(const TempDir& dir, const std::string& file)
{
	ToolRun run = run_tool(dir, "--identify " + file);
	// For "out.ras: Sun Raster, 7 x 5, 24 bits, BGR" the search finds the " x " of the size, then
	// the first ", " after it, and returns the text from "24 bits" on. When the run fails or the
	// line has another shape, the caller gets the error text, so its comparison shows the cause.
	size_t x = run.out.find(" x ");
	size_t from = run.out.find(", ", x);
	return run.status == 0 && from != std::string::npos ? run.out.substr(from + 2) : run.err;
}

// A settings file that asks for 1-bit, byte-encoded output, with a line
// the add-on cannot use. --no-settings runs on the add-on's defaults and
// --space source drops the stored colour space but keeps the encoding;
// neither reads the file's junk nor touches it. The stored colour space is
// the add-on's outputs' (Sun Raster, bitmap): the host's formats keep the
// source's colours whatever it says.
TEST_F(HostTest, StoredSettingsGiveWayToNoSettingsAndSpaceSource)
{
	TempDir settings;
	const std::string text = "# Quillon settings version 1.05\ncolor_space = 1\n"
		"window_pos = 200,120\nrle_compression = 1\nnot a setting\n";
	// The exact bytes are kept for the comparison at the end: the comment line, the window
	// position and the junk line must all outlive the runs.
	const Bytes stored(text.begin(), text.end());
	ASSERT_TRUE(write_file(settings.file("Quillon_Settings"), stored));
	struct stat before;
	ASSERT_EQ(stat(settings.file("Quillon_Settings").c_str(), &before), 0);
	Bytes map = pattern_pixels(40, 3, 1, 21), indices = pattern_pixels(10, 4, 1, 22);
	for (uint8_t& i : indices)
		i %= 40;
	ASSERT_TRUE(write_file(dir.file("mapped.ras"), make_ras(9, 4, 8, indices, 1, 1, map)));
	ASSERT_TRUE(write_png(dir.file("colour.png"), 40, 30, SPNG_COLOR_TYPE_TRUECOLOR, 8,
		pattern_pixels(40, 30, 3, 2)));
	// The rows pair the same input with and without the stored settings. Outputs in .ras and .bits
	// change with the file's colour space, while .png, .pnm, .tif and .jpg change only when
	// --space names one on the command line.
	const struct {
		const char* options;
		const char* input;
		const char* output;
		const char* described;  // by --identify, after the size
	} cases[] = {
		{"", "in.ras", "out.ras", "1 bit, black and white, byte-encoded"},
		{"--no-settings", "in.ras", "out.ras", "24 bits, BGR, plain"},
		{"--space source", "in.ras", "out.ras", "24 bits, BGR, byte-encoded"},
		{"--space source --no-rle", "in.ras", "out.ras", "24 bits, BGR, plain"},
		{"--no-settings", "mapped.ras", "out.ras", "8 bits, colour-mapped, plain, colour map of 256"},
		{"--space source", "mapped.ras", "out.ras",
			"8 bits, colour-mapped, byte-encoded, colour map of 256"},
		{"", "in.ras", "out.bits", "1 bit, gray1"},
		{"--no-settings", "in.ras", "out.bits", "32 bits, rgb32"},
		{"", "colour.png", "out.ras", "1 bit, black and white, byte-encoded"},
		{"", "colour.png", "out.png", "24 bits, RGB"},
		{"--no-settings", "colour.png", "out.png", "24 bits, RGB"},
		{"--space source", "colour.png", "out.png", "24 bits, RGB"},
		{"--space gray1", "colour.png", "out.png", "1 bit, grey"},
		{"", "colour.png", "out.pnm", "24 bits, RGB"},
		{"--no-settings", "colour.png", "out.pnm", "24 bits, RGB"},
		{"", "colour.png", "out.tif", "24 bits, RGB"},
		{"--space source", "colour.png", "out.tif", "24 bits, RGB"},
		{"", "colour.png", "out.jpg", "24 bits, YCbCr"},
		{"--space gray8", "colour.png", "out.jpg", "8 bits, grey"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.options) + " " + c.input + " " + c.output);
		ToolRun run = run_tool(dir, std::string(c.options) + " " + c.input + " " + c.output,
			settings.path());
		ASSERT_EQ(run.status, 0) << run.err;
		// The junk line is the add-on's to report, and only when it reads the
		// file; --space source reads it in the host instead, as the add-on would.
		bool reads = std::string(c.options).find("--no-settings") == std::string::npos;
		// Comparing the two truths works in both directions: the junk line has to be mentioned
		// when the file is read and must not be when --no-settings keeps it closed.
		EXPECT_EQ(run.err.find("not a setting") != std::string::npos, reads) << run.err;
		// Only the start is compared, so a row can leave out the end of the description, such as
		// the word "entries" after the map size.
		EXPECT_EQ(described(dir, c.output).rfind(c.described, 0), 0u)
			<< described(dir, c.output);
	}
	// A colour-mapped image in its own space keeps its map and its pixels.
	ASSERT_EQ(run_tool(dir, "--no-settings mapped.ras out.ras", settings.path()).status, 0);
	// The map grows from 40 to 256 entries on the way, so the two raster files cannot be equal.
	// Turning both to PNG and comparing the decoded pixels asks only whether the picture stayed
	// the same.
	ASSERT_EQ(run_tool(dir, "mapped.ras mapped.png").status, 0);
	ASSERT_EQ(run_tool(dir, "out.ras out.png").status, 0);
	PngImage in, out;
	ASSERT_TRUE(read_png(dir.file("mapped.png"), &in));
	ASSERT_TRUE(read_png(dir.file("out.png"), &out));
	EXPECT_EQ(out.rgba, in.rgba);

	Bytes now;
	ASSERT_TRUE(read_file(settings.file("Quillon_Settings"), &now));
	EXPECT_EQ(now, stored);
	// The bytes alone would not reveal a file rewritten with the same text; the modification time
	// to the nanosecond does, and the list of names shows that nothing was put beside it.
	struct stat after;
	ASSERT_EQ(stat(settings.file("Quillon_Settings").c_str(), &after), 0);
	EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
	EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
	EXPECT_EQ(names_in(settings.path()), std::set<std::string>{"Quillon_Settings"});
}

// An entry at the settings file's place that is no file: the conversion
// runs on the defaults without waiting for it (a fifo opened for reading
// would wait for a writer: the timeout catches that), one line says it is
// not used, and -v says why. Whether the add-on or, for --space source,
// the host reads the file, the line comes once.
TEST_F(HostTest, SettingsEntryThatIsNoFileIsNotUsedAndVerboseSaysWhy)
{
	const struct {
		const char* name;
		const char* make;  // shell command, in the settings folder
		const char* why;
	} cases[] = {
		{"folder", "mkdir Quillon_Settings", "it is a folder"},
		{"fifo", "mkfifo Quillon_Settings", "it is a FIFO"},
		{"/dev/null through a link", "ln -s /dev/null Quillon_Settings", "it is a device"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		TempDir settings;
		ASSERT_EQ(run_command("cd '" + settings.path() + "' && " + c.make), 0);
		std::string path = settings.path() + "/Quillon_Settings";
		std::string warning = "Quillon settings file " + path + " not used: " + c.why + "\n";
		// timeout ends a program that hangs after 10 seconds with a status other than 0, so
		// waiting on the fifo becomes a failed assertion instead of a test run that never ends.
		std::string tool = "cd '" + dir.path() + "' && XDG_CONFIG_HOME='" + settings.path()
			+ "' timeout 10 '" + tool_path() + "' ";
		std::string err;
		ASSERT_EQ(run_command(tool + "-v in.ras out.ras 2>&1", &err), 0) << err;
		// All the output is compared, with the warning first and once. The reason then appears
		// again only within the settings line that -v adds.
		EXPECT_EQ(err, warning + "quillon-translate: add-on " + addon_path() + " (Quillon 1.05)\n"
			"quillon-translate: settings " + path + ", not used (" + c.why
			+ "): the defaults apply\nin.ras -> out.ras: Sun Raster to Sun Raster\n");
		// Defaults here mean the source's own form: a plain 24-bit file comes out as the same
		// bytes.
		EXPECT_EQ(file("out.ras"), file("in.ras"));
		ASSERT_EQ(run_command(tool + "--space source in.ras out.ras 2>&1", &err), 0) << err;
		EXPECT_EQ(err, warning);
	}
}

// A grey colour space picked in the settings window is the add-on's: its
// Sun Raster and bitmap output turn grey, a PNG made of the same colour
// Sun Raster file keeps its colours exactly.
TEST_F(HostTest, AStoredGreySpaceLeavesTheHostsFormatsInColour)
{
	TempDir settings;
	const char text[] = "color_space = 2\n";
	ASSERT_TRUE(write_file(settings.file("Quillon_Settings"), Bytes(text, text + sizeof text - 1)));
	// The reference is made with the settings shut out, so it shows the colours that the stored
	// grey space must not touch.
	ASSERT_EQ(run_tool(dir, "--no-settings in.ras expected.png").status, 0);
	ToolRun run = run_tool(dir, "in.ras out.png", settings.path());
	ASSERT_EQ(run.status, 0) << run.err;
	PngImage expected, out;
	ASSERT_TRUE(read_png(dir.file("expected.png"), &expected));
	ASSERT_TRUE(read_png(dir.file("out.png"), &out));
	EXPECT_NE(out.color_type, SPNG_COLOR_TYPE_GRAYSCALE);
	EXPECT_EQ(out.rgba, expected.rgba);

	for (const char* output : {"out.ras", "out.bits"}) {
		ASSERT_EQ(run_tool(dir, std::string("in.ras ") + output, settings.path()).status, 0);
		EXPECT_EQ(described(dir, output).rfind("8 bits, ", 0), 0u) << described(dir, output);
	}
	// Once the add-on has written a grey file the colours are gone for good, so the PNG made from
	// that file is grey. This is the counterpart to the colour PNG made directly from in.ras
	// above.
	ASSERT_EQ(run_tool(dir, "out.ras grey.png", settings.path()).status, 0);
	PngImage grey;
	ASSERT_TRUE(read_png(dir.file("grey.png"), &grey));
	EXPECT_EQ(grey.color_type, SPNG_COLOR_TYPE_GRAYSCALE);
}

// ---- errors -------------------------------------------------------------

TEST_F(HostTest, InputErrorsNameTheFileAndLeaveNoOutput)
{
	ASSERT_EQ(mkdir(dir.file("folder.ras").c_str(), 0755), 0);
	ASSERT_TRUE(write_file(dir.file("note.txt"), Bytes(100, 'x')));
	// The pixels take 5 rows of 22 bytes, 110 in all. Ten fewer leave the header whole and cut
	// into the last row, so the failure comes while pixels are being read.
	Bytes cut = pattern_ras24(7, 5);
	cut.resize(cut.size() - 10);
	ASSERT_TRUE(write_file(dir.file("cut.ras"), cut));
	ASSERT_TRUE(write_file(dir.file("cut.png"), Bytes(kPngSignature, kPngSignature + 8)));
	ASSERT_TRUE(write_file(dir.file("keep.bits"), Bytes{'o', 'l', 'd'}));
	const struct {
		const char* input;
		const char* message;
	} cases[] = {
		{"missing.ras", "missing.ras: No such file or directory"},
		{"folder.ras", "folder.ras: Is a directory"},
		{"note.txt", "note.txt: not a Sun Raster image or translator bitmap"},
		{"cut.ras", "cut.ras: read error"},
		{"cut.png", "cut.png: damaged PNG image"},
	};
	// Taken after the bad inputs are in place, so any further name is something a run left behind,
	// be it an output or a temporary file.
	std::set<std::string> before = names_in(dir.path());
	for (const auto& c : cases) {
		// Each bad input is tried with a new output, which must not appear, and with an existing
		// one, which must keep its old bytes.
		for (const char* output : {"new.bits", "keep.bits"}) {
			ToolRun run = run_tool(dir, std::string(c.input) + " " + output);
			EXPECT_EQ(run.status, 1) << c.input;
			EXPECT_EQ(run.err.rfind(std::string("quillon-translate: ") + c.message, 0), 0u)
				<< c.input << ": " << run.err;
			EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
			EXPECT_EQ(names_in(dir.path()), before) << c.input;
			EXPECT_EQ(file("keep.bits"), (Bytes{'o', 'l', 'd'}));
		}
	}
}

// The input is good in each case; only the place of the output is at fault. The message has to
// name both files, the input first.
TEST_F(HostTest, UnwritableOutputIsReportedAndLeavesNothing)
{
	ASSERT_TRUE(write_file(dir.file("plain-file"), Bytes{1}));
	// The folder carries the name of an output, so the program meets a directory where it wants to
	// write a file.
	ASSERT_EQ(mkdir(dir.file("out.bits").c_str(), 0755), 0);
	// The message for /proc stops at the colon because the system's reason there can vary; the
	// others include the exact error text.
	const struct {
		std::string output;
		std::string message;
	} cases[] = {
		{"plain-file/out.png", "cannot write plain-file/out.png: Not a directory"},
		{"no-such-dir/out.png", "cannot write no-such-dir/out.png: No such file or directory"},
		{"out.bits", "cannot write out.bits: Is a directory"},
		{"/proc/quillon-test.bits", "cannot write /proc/quillon-test.bits: "},
	};
	std::set<std::string> before = names_in(dir.path());
	for (const auto& c : cases) {
		ToolRun run = run_tool(dir, "in.ras " + c.output);
		EXPECT_EQ(run.status, 1) << c.output;
		EXPECT_EQ(run.err.rfind("quillon-translate: in.ras: " + c.message, 0), 0u)
			<< c.output << ": " << run.err;
		EXPECT_EQ(names_in(dir.path()), before);
		// A folder standing in the output's place must stay empty too, so nothing was written into
		// it instead.
		EXPECT_TRUE(names_in(dir.file("out.bits")).empty());
	}
}

// Converting onto a symbolic link has to change the file it points to. The link stays a link and
// the target keeps its permissions.
TEST_F(HostTest, ReplacedOutputKeepsItsModeAndItsLink)
{
	ASSERT_TRUE(write_file(dir.file("target.bits"), Bytes{'o', 'l', 'd'}));
	// 0640 differs from the 0644 that a usual umask of 022 leaves on a new file, so finding it
	// afterwards means it was carried over.
	ASSERT_EQ(chmod(dir.file("target.bits").c_str(), 0640), 0);
	ASSERT_EQ(symlink("target.bits", dir.file("link.bits").c_str()), 0);
	ToolRun run = run_tool(dir, "in.ras link.bits");
	ASSERT_EQ(run.status, 0) << run.err;
	struct stat st;
	// lstat looks at the link itself, whereas the stat below follows it to the target.
	ASSERT_EQ(lstat(dir.file("link.bits").c_str(), &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	ASSERT_EQ(stat(dir.file("target.bits").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	Bytes bits = file("target.bits");
	ASSERT_GE(bits.size(), 4u);
	// The four bytes spell "bits" and replace the "old" that was there, so the mode was checked on
	// a file that really has new content.
	EXPECT_EQ(get_be32(bits.data()), 0x62697473u);
	// A device is written to, never replaced.
	run = run_tool(dir, "in.ras --type bits /dev/null");
	EXPECT_EQ(run.status, 0) << run.err;
	ASSERT_EQ(stat("/dev/null", &st), 0);
	EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The stub add-on writes its payload and then returns the status it is
// told, as a Translate that fails after a partial write would.
TEST_F(HostTest, StatusesOfTheAddOnBecomeReasons)
{
	// The status is eight hexadecimal digits as the stub reads them. The last row has no wording
	// of its own, so the user is shown the number.
	const struct {
		const char* status;
		const char* reason;
	} cases[] = {
		{"80004800", "not a Sun Raster image or translator bitmap"},
		{"80000000", "image too large for memory"},
		{"ffffffff", "image too large for memory"},
		{"80000001", "read error"},
		{"80001234", "translation failed (status 0x80001234)"},
	};
	ASSERT_TRUE(write_file(dir.file("keep.bits"), Bytes{'o', 'l', 'd'}));
	std::set<std::string> before = names_in(dir.path());
	for (const auto& c : cases) {
		// The stub's input is the word STUB, the eight digits of the status, and then the bytes it
		// writes as its output.
		std::string stub = std::string("STUB") + c.status + "partial output";
		ASSERT_TRUE(write_text(dir.file("in.stub"), stub));
		for (const char* output : {"keep.bits", "new.bits"}) {
			ToolRun run =
				run_tool(dir, std::string("--addon '") + STUB_ADDON + "' in.stub " + output);
			EXPECT_EQ(run.status, 1) << c.status;
			EXPECT_EQ(run.err.rfind(std::string("quillon-translate: in.stub: ") + c.reason, 0),
				0u) << run.err;
			std::set<std::string> after = names_in(dir.path());
			// in.stub was written after the first list of names was taken, so it is dropped before
			// the lists are compared.
			after.erase("in.stub");
			EXPECT_EQ(after, before) << c.status;
			EXPECT_EQ(file("keep.bits"), (Bytes{'o', 'l', 'd'}));
		}
	}
	// With status 0 the same mechanism succeeds, and exactly the nine bytes after the digits
	// replace the old file. This shows that the failures above came from the status and not from
	// the way the stub is used.
	std::string good = "STUB00000000all of it";
	ASSERT_TRUE(write_text(dir.file("in.stub"), good));
	ToolRun run = run_tool(dir, std::string("--addon '") + STUB_ADDON + "' in.stub keep.bits");
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(file("keep.bits"), (Bytes{'a', 'l', 'l', ' ', 'o', 'f', ' ', 'i', 't'}));
}

// A library is checked for its exports before it is used, and the message names the one it lacks.
// A path that does not exist is reported under that path, followed by words the test leaves open.
TEST_F(HostTest, AnAddOnIsLoadedOnlyWithAllNineNames)
{
	ToolRun run = run_tool(dir, std::string("--addon '") + STUB_INCOMPLETE_ADDON + "' --info");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, std::string("quillon-translate: ") + STUB_INCOMPLETE_ADDON
		+ ": not a translator add-on: it does not export GetConfigMessage\n");
	run = run_tool(dir, "--addon ./nothing-here.so in.ras out.bits");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err.rfind("quillon-translate: ./nothing-here.so: ", 0), 0u) << run.err;
	EXPECT_FALSE(file_exists(dir.file("out.bits")));
	run = run_tool(dir, std::string("--addon '") + STUB_ADDON + "' --info");
	EXPECT_EQ(run.status, 0);
	EXPECT_NE(run.out.find("name: Stub\n"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("version: 0.07\n"), std::string::npos) << run.out;
}

// ---- PNG ----------------------------------------------------------------

struct PngCase {
	// One source image and the format it passes through on its way back to PNG. For the indexed
	// cases plte holds red, green and blue triplets and trns one alpha for each entry; for the
	// others both are empty.
	const char* name;
	int color_type;
	int bit_depth;
	// Counts bytes for each pixel, not channels: 16-bit RGB has 6 here and 16-bit grey has 2.
	int channels;
	const char* via;  // the intermediate format
	Bytes plte, trns;
};

// Each image goes from PNG to a Sun Raster file or bitmap and back, and the decoded pixels of both
// ends are compared. The two files themselves may differ in colour type.
TEST_F(HostTest, PngRoundTripsKeepEveryPixel)
{
	// The casts wrap round at 256: entry 100 has a blue of 300 - 256 = 44, and alpha 40 below is
	// 280 - 256 = 24.
	Bytes plte;
	for (int i = 0; i < 200; i++)
		plte.insert(plte.end(), {(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 3)});
	Bytes alphas;
	for (int i = 0; i < 200; i++)
		alphas.push_back((uint8_t)(i * 7));
	const PngCase cases[] = {
		{"rgb", SPNG_COLOR_TYPE_TRUECOLOR, 8, 3, "ras", {}, {}},
		{"rgb-bits", SPNG_COLOR_TYPE_TRUECOLOR, 8, 3, "bits", {}, {}},
		{"rgba", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 4, "bits", {}, {}},
		{"grey", SPNG_COLOR_TYPE_GRAYSCALE, 8, 1, "ras", {}, {}},
		{"grey-alpha", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 2, "bits", {}, {}},
		{"palette", SPNG_COLOR_TYPE_INDEXED, 8, 1, "ras", plte, {}},
		{"palette-alpha", SPNG_COLOR_TYPE_INDEXED, 8, 1, "bits", plte, alphas},
		// Transparency makes a 32-bit Sun Raster file.
		{"rgba-ras", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 4, "ras", {}, {}},
		{"grey-alpha-ras", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 2, "ras", {}, {}},
		{"palette-alpha-ras", SPNG_COLOR_TYPE_INDEXED, 8, 1, "ras", plte, alphas},
		{"rgb16", SPNG_COLOR_TYPE_TRUECOLOR, 16, 6, "ras", {}, {}},
		{"grey16", SPNG_COLOR_TYPE_GRAYSCALE, 16, 2, "bits", {}, {}},
	};
	for (const PngCase& c : cases) {
		const uint32_t width = 13, height = 9;  // odd: rows need padding
		Bytes raw = pattern_pixels(width, height, c.channels, 3);
		// The palette has 200 entries, so the pattern's bytes are brought below 200; a higher
		// index would name no colour.
		if (c.color_type == SPNG_COLOR_TYPE_INDEXED) {
			for (uint8_t& index : raw)
				index %= 200;
		}
		std::string in = std::string(c.name) + ".png";
		std::string mid = std::string(c.name) + "." + c.via;
		std::string out = std::string(c.name) + "-back.png";
		ASSERT_TRUE(write_png(dir.file(in), width, height, c.color_type, c.bit_depth, raw,
			c.plte, c.trns)) << c.name;
		ToolRun run = run_tool(dir, in + " " + mid);
		ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
		run = run_tool(dir, mid + " " + out);
		ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
		PngImage source, back;
		// read_png() gives four bytes a pixel, red, green, blue and alpha, whatever the file's own
		// form. This makes palette, grey and RGB files comparable.
		ASSERT_TRUE(read_png(dir.file(in), &source));
		ASSERT_TRUE(read_png(dir.file(out), &back)) << c.name;
		EXPECT_EQ(back.width, width);
		EXPECT_EQ(back.height, height);
		EXPECT_EQ(back.bit_depth, 8);
		// 16-bit samples are cut to their high byte, which is what an 8-bit
		// decode of the source gives.
		EXPECT_EQ(back.rgba, source.rgba) << c.name;
	}
}

// Interlaced images arrive pass by pass, and are laid out whole.
TEST_F(HostTest, InterlacedPngsDecodeToTheSamePixels)
{
	// The size 11 x 13 is no multiple of 8 either way, so the passes of the interlacing, which
	// work on 8 x 8 blocks, end in partial blocks at the right and the bottom.
	const struct {
		int color_type, bit_depth, channels;
	} cases[] = {
		{SPNG_COLOR_TYPE_TRUECOLOR, 8, 3},
		{SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 4},
		{SPNG_COLOR_TYPE_GRAYSCALE, 8, 1},
		{SPNG_COLOR_TYPE_GRAYSCALE, 16, 2},
	};
	for (const auto& c : cases) {
		Bytes raw = pattern_pixels(11, 13, c.channels, 9);
		ASSERT_TRUE(write_png(dir.file("plain.png"), 11, 13, c.color_type, c.bit_depth, raw));
		// The two empty arguments are the palette and the transparency; the last one asks for
		// interlacing. Everything else equals the plain file, so any difference in the bitmaps
		// comes from the order of the passes.
		ASSERT_TRUE(write_png(dir.file("interlaced.png"), 11, 13, c.color_type, c.bit_depth, raw,
			Bytes(), Bytes(), true));
		for (const char* name : {"plain", "interlaced"}) {
			ToolRun run = run_tool(dir, std::string(name) + ".png " + name + ".bits");
			ASSERT_EQ(run.status, 0) << c.color_type << " " << name << ": " << run.err;
		}
		EXPECT_EQ(file("interlaced.bits"), file("plain.bits")) << c.color_type;
		// More than the 32-byte header must be there, or two outputs without pixels would count as
		// equal.
		EXPECT_GT(file("plain.bits").size(), 32u);
	}
}

// A damaged PNG is told by libspng's own reason, from a file and from a
// pipe alike; a file that stops short says so.
TEST_F(HostTest, DamagedPngsSayWhatIsWrong)
{
	ASSERT_TRUE(write_png(dir.file("good.png"), 3, 2, SPNG_COLOR_TYPE_GRAYSCALE, 8,
		pattern_pixels(3, 2, 1)));
	Bytes good = file("good.png");
	ASSERT_GT(good.size(), 33u);
	const size_t kAfterIhdr = 33;  // signature 8, IHDR 4 + 4 + 13 + 4

	// IHDR's checksum fills bytes 29 to 32; turning over the bits of the last one leaves the
	// header's content right and only the checksum wrong.
	Bytes bad_crc = good;
	bad_crc[32] ^= 0xff;
	// Byte 25 is the colour type: 8 of signature, 4 of length, 4 of chunk name, 8 of width and
	// height and 1 of bit depth come before it. The checksum is worked out again over the 17 bytes
	// of name and data, since a stale one would be reported first and hide the lack of a palette.
	Bytes no_plte = good;
	no_plte[25] = SPNG_COLOR_TYPE_INDEXED;
	Bytes crc;
	put_be32(crc, png_crc(&no_plte[12], 17));
	std::copy(crc.begin(), crc.end(), no_plte.begin() + 29);
	Bytes unknown = good;
	// A capital first letter marks a PNG chunk as critical, so a decoder that does not know it has
	// to refuse the image instead of skipping the chunk.
	Bytes chunk = png_chunk("QUIL", Bytes{1, 2, 3});
	unknown.insert(unknown.begin() + kAfterIhdr, chunk.begin(), chunk.end());
	// The expected reasons come from libspng itself, so they follow the wording of the library in
	// use. The two cuts end at byte 20, within IHDR, and at byte 40, seven bytes into what follows
	// it.
	const struct {
		const char* name;
		Bytes bytes;
		std::string reason;
	} cases[] = {
		{"IHDR's CRC wrong", bad_crc, spng_strerror(SPNG_ECHUNK_CRC)},
		{"indexed without PLTE", no_plte, spng_strerror(SPNG_ENOPLTE)},
		{"an unknown critical chunk", unknown, spng_strerror(SPNG_ECHUNK_UNKNOWN_CRITICAL)},
		{"cut inside IHDR", Bytes(good.begin(), good.begin() + 20), "the file ends too soon"},
		{"cut after IHDR", Bytes(good.begin(), good.begin() + 40), "the file ends too soon"},
	};
	for (const auto& c : cases) {
		ASSERT_TRUE(write_file(dir.file("bad.png"), c.bytes));
		// The shell accepts the redirection in front of the output's name, so both inputs fit the
		// same command line. On the pipe the file is called "-" in the message.
		for (const char* input : {"bad.png", "- < bad.png"}) {
			ToolRun run = run_tool(dir, std::string(input) + " out.ras");
			std::string name = input[0] == '-' ? "-" : "bad.png";
			EXPECT_EQ(run.status, 1) << c.name;
			EXPECT_EQ(run.err, "quillon-translate: " + name + ": damaged PNG image: " + c.reason
				+ "\n") << c.name;
		}
	}
	EXPECT_FALSE(file_exists(dir.file("out.ras")));
}

// Sun Raster and PNG inputs of each kind: the PNG written is the form of
// fewest bits a pixel, and holds the very pixels.
TEST_F(HostTest, PngOutputIsTheSmallestFormThatKeepsThePixels)
{
	// Thirteen pixels take two bytes at 1 bit each and are padded to 14 at 8 bits, so each kind of
	// row has something at its end that must not become a pixel.
	const int w = 13, h = 5;
	// 1 bit: rows of two bytes, a set bit black.
	Bytes bits_rows, bits_rgba;
	for (int y = 0; y < h; y++) {
		uint8_t row[2] = {};
		for (int x = 0; x < w; x++) {
			bool black = (x * 7 + y * 3) % 5 < 2;
			// The leftmost pixel is the highest bit of its byte: x = 0 sets bit 7 of the first
			// byte, x = 9 bit 6 of the second.
			row[x / 8] |= (uint8_t)(black << (7 - x % 8));
			uint8_t v = black ? 0 : 255;
			bits_rgba.insert(bits_rgba.end(), {v, v, v, 255});
		}
		bits_rows.insert(bits_rows.end(), row, row + 2);
	}
	// Sixteen levels of 17, rows padded to even.
	Bytes grey_rows, grey_rgba;
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w + 1; x++) {
			// Multiples of 17 from 0 to 255 are exactly the sixteen levels a 4-bit grey sample can
			// express, so the smaller form loses nothing and 4 bits are expected below.
			uint8_t v = (uint8_t)(17 * ((x + 4 * y) % 16));
			// The 14th byte of the row is padding. It goes into the file but not into the expected
			// pixels.
			grey_rows.push_back(x < w ? v : 0);
			if (x < w)
				grey_rgba.insert(grey_rgba.end(), {v, v, v, 255});
		}
	}
	// Forty colours of a map.
	Bytes map = pattern_pixels(40, 3, 1, 21), mapped_rows, mapped_rgba;
	for (int y = 0; y < h; y++) {
		for (int x = 0; x < w + 1; x++) {
			// The map holds 40 reds, then 40 greens, then 40 blues, so the colour of an index is
			// found at index, 40 + index and 80 + index.
			uint8_t index = (uint8_t)((x * 3 + y * 11) % 40);
			mapped_rows.push_back(x < w ? index : 0);
			if (x < w)
				mapped_rgba.insert(mapped_rgba.end(),
					{map[index], map[40 + index], map[80 + index], 255});
		}
	}
	ASSERT_TRUE(write_file(dir.file("bits.ras"), make_ras(w, h, 1, bits_rows)));
	ASSERT_TRUE(write_file(dir.file("grey.ras"), make_ras(w, h, 8, grey_rows)));
	ASSERT_TRUE(write_file(dir.file("mapped.ras"), make_ras(w, h, 8, mapped_rows, 1, 1, map)));
	// Noise of many colours, with and without alpha, and a palette PNG
	// with translucent entries.
	Bytes plte = pattern_pixels(30, 1, 3, 4), trns;
	// Ten entries are translucent, with alphas from 0 to 180, and the other twenty opaque. The PNG
	// written has to stay indexed and carry these alphas along.
	for (int i = 0; i < 30; i++)
		trns.push_back(i < 10 ? (uint8_t)(i * 20) : 255);
	Bytes indices = pattern_pixels(40, 30, 1, 5);
	for (uint8_t& i : indices)
		i %= 30;
	ASSERT_TRUE(write_png(dir.file("rgb.png"), 40, 30, SPNG_COLOR_TYPE_TRUECOLOR, 8,
		pattern_pixels(40, 30, 3, 2)));
	ASSERT_TRUE(write_png(dir.file("rgba.png"), 40, 30, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8,
		pattern_pixels(40, 30, 4, 3)));
	ASSERT_TRUE(write_png(dir.file("clear.png"), 40, 30, SPNG_COLOR_TYPE_INDEXED, 8, indices,
		plte, trns));
	PngImage rgb, rgba, clear;
	ASSERT_TRUE(read_png(dir.file("rgb.png"), &rgb));
	ASSERT_TRUE(read_png(dir.file("rgba.png"), &rgba));
	ASSERT_TRUE(read_png(dir.file("clear.png"), &clear));
	// For the Sun Raster inputs the expected pixels were worked out by hand above; for the PNG
	// inputs they are those of the source file as read_png() decodes it.
	const struct {
		const char* input;
		Bytes pixels;
		int colour_type, bit_depth;
	} cases[] = {
		{"bits.ras", bits_rgba, SPNG_COLOR_TYPE_GRAYSCALE, 1},
		{"grey.ras", grey_rgba, SPNG_COLOR_TYPE_GRAYSCALE, 4},
		{"mapped.ras", mapped_rgba, SPNG_COLOR_TYPE_INDEXED, 8},
		{"rgb.png", rgb.rgba, SPNG_COLOR_TYPE_TRUECOLOR, 8},
		{"rgba.png", rgba.rgba, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8},
		{"clear.png", clear.rgba, SPNG_COLOR_TYPE_INDEXED, 8},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.input);
		ToolRun run = run_tool(dir, std::string(c.input) + " out.png");
		ASSERT_EQ(run.status, 0) << run.err;
		PngImage image;
		ASSERT_TRUE(read_png(dir.file("out.png"), &image));
		EXPECT_EQ(image.color_type, c.colour_type);
		EXPECT_EQ(image.bit_depth, c.bit_depth);
		EXPECT_EQ(image.rgba, c.pixels);
	}
}

// The zlib level changes the file, never its pixels.
TEST_F(HostTest, PngLevelChangesTheSizeNotThePixels)
{
	// Ramps of more than 256 colours: RGB, and much for deflate to find.
	Bytes ramps;
	// The 64 x 48 pixels all differ, as red follows x and green follows y, so the 3072 colours
	// cannot fit a palette.
	for (int y = 0; y < 48; y++)
		for (int x = 0; x < 64; x++)
			ramps.insert(ramps.end(), {(uint8_t)(x * 4), (uint8_t)(y * 5), (uint8_t)(x + y)});
	ASSERT_TRUE(write_png(dir.file("rgb.png"), 64, 48, SPNG_COLOR_TYPE_TRUECOLOR, 8, ramps));
	std::vector<size_t> sizes;
	PngImage first;
	for (const char* level : {"0", "9"}) {
		ToolRun run = run_tool(dir, std::string("--png-level ") + level + " rgb.png out.png");
		ASSERT_EQ(run.status, 0) << run.err;
		sizes.push_back(file("out.png").size());
		PngImage image;
		ASSERT_TRUE(read_png(dir.file("out.png"), &image));
		// The image of the first level becomes the reference for the next one.
		if (first.rgba.empty())
			first = image;
		EXPECT_EQ(image.rgba, first.rgba) << level;
	}
	// Level 0 only stores the data, while level 9 compresses these smooth ramps, so a level that
	// never reached the encoder would give equal sizes and fail here.
	EXPECT_GT(sizes[0], sizes[1]);
	for (const char* bad : {"10", "-1", "x"}) {
		ToolRun run = run_tool(dir, std::string("--png-level ") + bad + " rgb.png out.png");
		EXPECT_EQ(run.status, 2) << bad;
	}
}

// Splits the spaces into those that hold 8 bits for each colour, which must give the very pixels
// of a plain conversion, and those with less room, which must not.
TEST_F(HostTest, PngInAnyRequestedSpaceShowsWhatThatSpaceKeeps)
{
	ASSERT_EQ(run_tool(dir, "in.ras full.png").status, 0);
	PngImage full;
	ASSERT_TRUE(read_png(dir.file("full.png"), &full));
	for (const char* space : {"rgba32", "rgb32", "rgb24", "rgb24_big", "cmy24", "cmyk32"}) {
		ToolRun run = run_tool(dir, std::string("--space ") + space + " in.ras out.png");
		ASSERT_EQ(run.status, 0) << space << ": " << run.err;
		PngImage image;
		ASSERT_TRUE(read_png(dir.file("out.png"), &image));
		EXPECT_EQ(image.rgba, full.rgba) << space;  // these spaces keep 8 bits a channel
	}
	// The image's shape must survive although its colours do not. The inequality also shows that
	// the space was really applied on the way to PNG, and not just accepted.
	for (const char* space : {"gray8", "rgb16", "rgb15", "cmap8", "gray1"}) {
		ToolRun run = run_tool(dir, std::string("--space ") + space + " in.ras out.png");
		ASSERT_EQ(run.status, 0) << space << ": " << run.err;
		PngImage image;
		ASSERT_TRUE(read_png(dir.file("out.png"), &image));
		EXPECT_EQ(image.width, 7u);
		EXPECT_EQ(image.height, 5u);
		EXPECT_NE(image.rgba, full.rgba) << space << " keeps fewer colours";
	}
}

// ---- JPEG and TIFF ------------------------------------------------------

// Opaque 24-bit colour crosses from the add-on to the JPEG and TIFF
// encoders at three bytes a pixel: the file is the one a 32-bit crossing
// (--space rgb32, the way such images went before) gives, whatever the
// raster's form. Large enough for bands and strips on helpers; odd sizes,
// so rows are padded on both sides.
TEST_F(HostTest, TwentyFourBitRasterGivesTheFileOfA32BitCrossing)
{
	const int width = 1201, height = 901;
	// Rounds up to an even number: 1201 pixels take 3603 bytes, which become 3604.
	int row_bytes = (width * 3 + 1) & ~1;
	Bytes bgr = pattern_ras24(width, height), rgb = bgr, grey = bgr;
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			// Pixels start after the 32-byte header, and padding counts in the row's length.
			// Swapping the first and third byte turns blue, green, red into red, green, blue with
			// the same picture; copying the third into the other two makes the grey variant.
			size_t at = 32 + (size_t)y * row_bytes + 3 * x;
			std::swap(rgb[at], rgb[at + 2]);
			grey[at] = grey[at + 1] = grey[at + 2];
		}
	}
	rgb[23] = 3;  // type: red, green, blue
	ASSERT_TRUE(write_file(dir.file("bgr.ras"), bgr));
	ASSERT_TRUE(write_file(dir.file("rgb.ras"), rgb));
	ASSERT_TRUE(write_file(dir.file("grey.ras"), grey));
	ASSERT_EQ(run_tool(dir, "--space source --rle bgr.ras rle.ras").status, 0);
	Bytes rle = file("rle.ras");
	ASSERT_GE(rle.size(), 32u);
	// Confirms that the encoded input is really type 2; otherwise the cases with rle.ras would
	// only repeat those with bgr.ras.
	ASSERT_EQ(get_be32(&rle[20]), 2u) << "not byte-encoded";
	const struct {
		const char* input;
		const char* output;
		const char* described;
	} cases[] = {
		{"bgr.ras", "jpg", "24 bits, YCbCr"},
		{"rgb.ras", "jpg", "24 bits, YCbCr"},
		{"rle.ras", "jpg", "24 bits, YCbCr"},
		{"grey.ras", "jpg", "8 bits, grey"},
		{"bgr.ras", "tif", "24 bits, RGB"},
		{"rgb.ras", "tif", "24 bits, RGB"},
		{"rle.ras", "tif", "24 bits, RGB"},
		{"grey.ras", "tif", "8 bits, grey"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.input) + " to " + c.output);
		std::string packed = std::string("packed.") + c.output;
		std::string wide = std::string("wide.") + c.output;
		// The same input goes through twice, once by the default path and once forced to 32 bits,
		// and the two files must be equal to the byte.
		ASSERT_EQ(run_tool(dir, std::string(c.input) + " " + packed).status, 0);
		ASSERT_EQ(run_tool(dir, std::string("--space rgb32 ") + c.input + " " + wide).status, 0);
		Bytes made = file(packed);
		// A floor well above any header, so that two empty or stunted files cannot pass as equal.
		EXPECT_GT(made.size(), 1000u);
		EXPECT_TRUE(made == file(wide));
		std::string identified = run_tool(dir, "--identify " + packed).out;
		EXPECT_NE(identified.find(c.described), std::string::npos) << identified;
	}
}

// ---- transparency -------------------------------------------------------

// 5 x 3 pixels, PNG order: opaque, half and fully transparent ones.
Bytes transparent_rgba()
{
	Bytes rgba;
	// The alphas repeat as 255, 128, 0, so each kind of pixel occurs five times among the fifteen.
	for (int i = 0; i < 15; i++)
		rgba.insert(rgba.end(), {(uint8_t)(i * 17), (uint8_t)(200 - i), (uint8_t)(i * 3),
			(uint8_t)(i % 3 == 0 ? 255 : i % 3 == 1 ? 128 : 0)});
	return rgba;
}

// A case that warns must have arguments of the form "--space NAME": the test takes the text after
// the first blank as the name that the warning has to mention.
struct AlphaCase {
	const char* name;
	const char* args;      // before INPUT and OUTPUT
	const char* output;
	bool opaque_input;     // an alpha channel whose every value is 255
	uint32_t depth;        // of a Sun Raster output; for a bitmap its colors
	bool warns;
};

// The rule under test: a warning comes only when real transparency is lost without being dealt
// with. An alpha channel that is 255 throughout loses nothing, and --background deals with it, so
// neither is reported.
TEST_F(HostTest, TransparencyIsKeptOrTheConversionSaysItIsDropped)
{
	Bytes opaque = transparent_rgba();
	for (size_t i = 3; i < opaque.size(); i += 4)
		opaque[i] = 255;
	ASSERT_TRUE(write_png(dir.file("alpha.png"), 5, 3, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8,
		transparent_rgba()));
	ASSERT_TRUE(write_png(dir.file("opaque.png"), 5, 3, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8,
		opaque));
	const AlphaCase cases[] = {
		{"kept at 32 bits", "", "out.ras", false, 32, false},
		{"kept encoded too", "--rle", "out.ras", false, 32, false},
		{"asked away", "--space rgb24", "out.ras", false, 24, true},
		{"asked for in grey", "--space gray8", "out.ras", false, 8, true},
		{"flattened", "--background '#102030'", "out.ras", false, 24, false},
		// Fifteen colours, all opaque: a map of them.
		{"opaque alpha", "", "out.ras", true, 8, false},
		{"opaque alpha asked away", "--space rgb24", "out.ras", true, 24, false},
		{"bitmap keeps it", "", "out.bits", false, B_RGBA32, false},
		{"bitmap asked away", "--space rgb32", "out.bits", false, B_RGB32, true},
		{"bitmap in 1-bit alpha", "--space rgba15", "out.bits", false, B_RGBA15, false},
	};
	for (const AlphaCase& c : cases) {
		SCOPED_TRACE(c.name);
		std::string input = c.opaque_input ? "opaque.png" : "alpha.png";
		ToolRun run = run_tool(dir, std::string(c.args) + " " + input + " " + c.output);
		ASSERT_EQ(run.status, 0) << run.err;
		if (c.warns)
			EXPECT_EQ(run.err, "quillon-translate: alpha.png: warning: transparency dropped: "
				+ std::string(std::strchr(c.args, ' ') + 1)
				+ " keeps no alpha; --background COLOR flattens it instead\n");
		else
			EXPECT_EQ(run.err, "");
		Bytes out = file(c.output);
		ASSERT_GE(out.size(), 32u);
		// The place of the expected number depends on the output: the depth at 12 in a Sun Raster
		// header, the colour space at 24 in a bitmap header.
		EXPECT_EQ(get_be32(out.data() + (std::strstr(c.output, ".ras") ? 12 : 24)), c.depth);
	}
}

// Every alpha 0 at 32 bits reads back opaque in Sun Raster readers, which
// take an all-zero first byte for the older padded rows: the file is still
// written, with a warning. One pixel not quite clear, or an output that is
// not Sun Raster, says nothing.
TEST_F(HostTest, AFullyTransparent32BitSunRasterFileIsWrittenWithAWarning)
{
	Bytes clear = transparent_rgba();
	for (size_t i = 3; i < clear.size(); i += 4)
		clear[i] = 0;
	Bytes nearly = clear;
	// The last of the 60 bytes is the alpha of the last pixel; a value of 1 there is enough for
	// readers to see a real alpha channel.
	nearly[nearly.size() - 1] = 1;
	ASSERT_TRUE(write_png(dir.file("clear.png"), 5, 3, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, clear));
	ASSERT_TRUE(write_png(dir.file("nearly.png"), 5, 3, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8,
		nearly));
	const std::string warning = "quillon-translate: clear.png: warning: every pixel is fully "
		"transparent; Sun Raster readers take such a 32-bit file as opaque\n";
	// The warning depends on the output as well as the pixels: only a 32-bit Sun Raster file earns
	// it, plain or byte-encoded. Fewer bits, PNG and bitmap do not.
	const struct {
		const char* args;
		bool warns;
	} cases[] = {
		{"clear.png out.ras", true},
		{"--space rgba32 clear.png out.ras", true},
		{"--space rgba32_big --rle clear.png out.ras", true},
		{"nearly.png out.ras", false},
		{"--space rgb24 clear.png out.ras", false},
		{"clear.png out.png", false},
		{"clear.png out.bits", false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.args);
		ToolRun run = run_tool(dir, c.args);
		ASSERT_EQ(run.status, 0) << run.err;
		if (c.warns) {
			EXPECT_EQ(run.err, warning);
			Bytes out = file("out.ras");
			ASSERT_GE(out.size(), 32u);
			EXPECT_EQ(get_be32(out.data() + 12), 32u);
		} else {
			// Not compared with an empty text, because the case with rgb24 rightly prints another
			// warning, the one about dropped transparency.
			EXPECT_EQ(run.err.find("fully transparent"), std::string::npos) << run.err;
		}
	}
	EXPECT_EQ(run_tool(dir, "-q clear.png out.ras").err, "");
}

// Flattens to a Sun Raster file and to a PNG and checks both against the same arithmetic, so the
// result cannot depend on which encoder the pixels go to.
TEST_F(HostTest, BackgroundFlattensEachPixelByItsAlpha)
{
	Bytes rgba = transparent_rgba();
	ASSERT_TRUE(write_png(dir.file("alpha.png"), 5, 3, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, rgba));
	for (const char* output : {"flat.ras", "flat.png"}) {
		// The quotes are needed because a word that starts with # begins a comment in the shell,
		// which would swallow the rest of the command.
		ToolRun run = run_tool(dir, std::string("--background '#102030' alpha.png ") + output);
		ASSERT_EQ(run.status, 0) << run.err;
	}
	ASSERT_EQ(run_tool(dir, "flat.ras flat-back.png").status, 0);
	const uint8_t under[3] = {0x10, 0x20, 0x30};
	for (const char* name : {"flat.png", "flat-back.png"}) {
		PngImage image;
		ASSERT_TRUE(read_png(dir.file(name), &image));
		for (size_t p = 3; p < image.rgba.size(); p += 4)
			ASSERT_EQ(image.rgba[p], 255) << name << ": opaque now";
		for (size_t p = 0; p < 15; p++) {
			unsigned alpha = rgba[4 * p + 3];
			// Each channel is the weighted mean of pixel and background, rounded by adding 127
			// before the division. Green of pixel 1 is 199 at alpha 128 over 32: (199 * 128 + 32 *
			// 127 + 127) / 255 = 29663 / 255 = 116. Alpha 255 gives the pixel unchanged and alpha
			// 0 the background.
			for (int c = 0; c < 3; c++)
				ASSERT_EQ(image.rgba[4 * p + c],
					(rgba[4 * p + c] * alpha + under[c] * (255 - alpha) + 127) / 255)
					<< name << " pixel " << p << " channel " << c;
		}
	}
	EXPECT_EQ(run_tool(dir, "--background grey alpha.png x.ras").status, 2);
}

// A 32-bit Sun Raster file with alpha stays one; the older padded form is
// opaque and needs 24 bits.
TEST_F(HostTest, ThirtyTwoBitRasterInputKeepsItsAlpha)
{
	Bytes alpha_rows, padded_rows;
	for (int i = 0; i < 9; i++) {
		// The alpha byte comes first in each pixel and runs from 0 to 240. One value above 0 is
		// what sets this file apart from the padded one, whose first bytes are all 0.
		alpha_rows.insert(alpha_rows.end(), {(uint8_t)(i * 30), 1, 2, 3});
		padded_rows.insert(padded_rows.end(), {0, 1, 2, 3});
	}
	ASSERT_TRUE(write_file(dir.file("alpha.ras"), make_ras(3, 3, 32, alpha_rows, 3)));
	ASSERT_TRUE(write_file(dir.file("padded.ras"), make_ras(3, 3, 32, padded_rows, 1)));
	ToolRun run = run_tool(dir, "alpha.ras out.ras");
	ASSERT_EQ(run.status, 0) << run.err;
	// Rows are 12 bytes and need no padding, so the output can be expected to equal the input file
	// byte for byte, type 3 included.
	EXPECT_EQ(file("out.ras"), make_ras(3, 3, 32, alpha_rows, 3));
	run = run_tool(dir, "padded.ras out.ras");
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err, "");
	EXPECT_EQ(get_be32(file("out.ras").data() + 12), 24u);
}

// The settings decide when the command line does not: a preferred space
// without alpha is kept, and said to drop the transparency.
TEST_F(HostTest, SettingsOutrankTheAlphaDefault)
{
	TempDir settings;
	// Colour space 2 is gray8, which has no room for alpha. The same input without settings gives
	// a 32-bit file with its transparency kept, as the table of alpha cases shows.
	std::string lines = "# Quillon settings version 1.05\ncolor_space = 2\n"
		"window_pos = 200,120\nrle_compression = 0\n";
	ASSERT_TRUE(write_text(settings.file("Quillon_Settings"), lines));
	ASSERT_TRUE(write_png(dir.file("alpha.png"), 5, 3, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8,
		transparent_rgba()));
	ToolRun run = run_tool(dir, "alpha.png out.ras", settings.path());
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(get_be32(file("out.ras").data() + 12), 8u);
	// The warning names the space from the settings file just as it would one given with --space,
	// so the user can tell what caused the loss.
	EXPECT_NE(run.err.find("warning: transparency dropped: gray8 keeps no alpha"),
		std::string::npos) << run.err;
}

// ---- colour maps ---------------------------------------------------------

// A colour-mapped file to a bitmap by default and that to PNG: every pixel
// is its map entry's colour.
TEST_F(HostTest, MappedRasterThroughABitmapToPngKeepsEveryColour)
{
	const int width = 9, height = 4, entries = 40;
	Bytes map = pattern_pixels(entries, 3, 1, 21);  // three runs of 40
	// Rows are 10 bytes for 9 pixels, and the tenth is never drawn. The indices are then brought
	// below 40, the number of map entries.
	Bytes rows = pattern_pixels(10, height, 1, 22);
	for (uint8_t& index : rows)
		index %= entries;
	ASSERT_TRUE(write_file(dir.file("mapped.ras"), make_ras(width, height, 8, rows, 1, 1, map)));
	ASSERT_EQ(run_tool(dir, "mapped.ras mapped.bits").status, 0);
	ToolRun run = run_tool(dir, "mapped.bits mapped.png");
	ASSERT_EQ(run.status, 0) << run.err;
	PngImage image;
	ASSERT_TRUE(read_png(dir.file("mapped.png"), &image));
	ASSERT_EQ(image.rgba.size(), 4u * width * height);
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++) {
			// The two strides differ: 10 bytes a row in the raster data with its padding, 9 pixels
			// a row in the decoded image. One stride for both would shift each row after the
			// first.
			uint8_t index = rows[10 * y + x];
			const uint8_t* p = &image.rgba[4 * (width * y + x)];
			ASSERT_EQ(Bytes(p, p + 4),
				Bytes({map[index], map[entries + index], map[2 * entries + index], 255}))
				<< x << "," << y;
		}
}

// ---- refusals -------------------------------------------------------------

// Each reason reaches the user whole, converting or identifying.
TEST_F(HostTest, RefusedHeadersSayWhy)
{
	// The header claims 50000 x 50000 x 3 bytes, 7.5 billion, while only 60 bytes follow. The
	// refusal has to rest on the header alone, before memory is taken for the pixels. The expected
	// text stops before the limit itself, which this test leaves open.
	Bytes huge = make_ras(50000, 50000, 24, Bytes(60, 0x41), 2);
	const struct {
		const char* file;
		Bytes bytes;
		const char* reason;
	} cases[] = {
		{"d16.ras", make_ras(4, 3, 16, Bytes(24, 0)), "Sun Raster depth 16 is not supported"},
		{"tiff.ras", make_ras(4, 3, 8, Bytes(12, 0), 4),
			"Sun Raster type 4 (TIFF data) is not supported"},
		{"iff.ras", make_ras(4, 3, 8, Bytes(12, 0), 5),
			"Sun Raster type 5 (IFF data) is not supported"},
		{"huge.ras", huge, "declares 50000 x 50000 pixels: more than the memory limit of "},
		{"odd.bits", make_bits(4, 3, (color_space)7, 16, Bytes(48, 0)),
			"bitmap colour space 0x0007 is not supported"},
		{"note.txt", Bytes(100, 'x'),
			"not a Sun Raster image or translator bitmap, nor a PNG, PNM, PAM, PFM, JPEG, or TIFF image"},
	};
	for (const auto& c : cases) {
		ASSERT_TRUE(write_file(dir.file(c.file), c.bytes));
		// Converting and identifying have to give the same reason, so both are run on each file.
		for (std::string args : {std::string(c.file) + " out.png", "--identify " + std::string(c.file)}) {
			ToolRun run = run_tool(dir, args);
			EXPECT_EQ(run.status, 1) << args;
			std::string line = std::string("quillon-translate: ") + c.file + ": " + c.reason;
			EXPECT_EQ(run.err.rfind(line, 0), 0u) << args << ": " << run.err;
			EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
		}
	}
}

// ---- netpbm -------------------------------------------------------------

class NetpbmTest : public HostTest {
protected:
	void SetUp() override
	{
		// The base fixture has to run first, since it puts in.ras in place. The skip afterwards
		// applies to each test of this fixture as soon as one of the listed programs cannot be
		// found.
		HostTest::SetUp();
		for (const char* program : {"pnmtorast", "rasttopnm", "pngtopnm", "pnmtopng", "ppmtoppm"})
			if (!have_program(program))
				GTEST_SKIP() << program << " is not installed";
	}

	// Runs a shell pipeline in the folder; true on success.
	bool sh(const std::string& command)
	{
		// Error output is thrown away because the netpbm programs comment on their work there;
		// success is judged by the status alone.
		return run_command("cd '" + dir.path() + "' && " + command + " 2>/dev/null") == 0;
	}

	// A P6 of the same pixels, whichever netpbm format the file holds.
	Bytes as_ppm(const std::string& name)
	{
		// ppmtoppm reads PBM, PGM and PPM alike and writes PPM, so files of different kinds can be
		// compared by their bytes. When it fails, the shell has already created an empty output,
		// which is why the callers check that a result is not empty.
		sh("ppmtoppm < '" + name + "' > '" + name + ".ppm'");
		return file(name + ".ppm");
	}
};

// The reference is netpbm's own decoder: pnmtorast writes each file, rasttopnm reads it back, and
// this program's PNG of the same file must show the same pixels.
TEST_F(NetpbmTest, ItsRasterFilesBecomeTheSamePixels)
{
	ASSERT_TRUE(write_png(dir.file("src.png"), 31, 17, SPNG_COLOR_TYPE_TRUECOLOR, 8,
		pattern_pixels(31, 17, 3, 5)));
	ASSERT_TRUE(write_png(dir.file("grey.png"), 31, 17, SPNG_COLOR_TYPE_GRAYSCALE, 8,
		pattern_pixels(31, 17, 1, 6)));
	ASSERT_TRUE(sh("pngtopnm src.png > colour.pnm && pngtopnm grey.png > grey.pnm"
		" && pgmtopbm -threshold grey.pnm > mono.pnm"));
	// Three depths, 24, 8 and 1 bit, each plain and byte-encoded, make six files. The flag becomes
	// part of the name, as in grey-rle.ras, so no two share one.
	for (const char* source : {"colour", "grey", "mono"}) {
		for (const char* flags : {"-standard", "-rle"}) {
			std::string name = std::string(source) + flags;
			ASSERT_TRUE(sh(std::string("pnmtorast ") + flags + " " + source + ".pnm > " + name
				+ ".ras")) << name;
			ASSERT_TRUE(sh("rasttopnm " + name + ".ras > " + name + ".theirs")) << name;
			ToolRun run = run_tool(dir, name + ".ras " + name + ".png");
			ASSERT_EQ(run.status, 0) << name << ": " << run.err;
			ASSERT_TRUE(sh("pngtopnm " + name + ".png > " + name + ".ours"));
			Bytes theirs = as_ppm(name + ".theirs");
			EXPECT_FALSE(theirs.empty());
			// Compared as PPM because the two sides may use different netpbm formats for one
			// picture, for example when the PNG was written in a smaller form.
			EXPECT_EQ(as_ppm(name + ".ours"), theirs) << name;
		}
	}
}

// The opposite direction: this program writes the Sun Raster files, and rasttopnm, which shares no
// code with it, has to read the original pixels from them.
TEST_F(NetpbmTest, OurRasterFilesDecodeUnderRasttopnm)
{
	ASSERT_TRUE(write_png(dir.file("src.png"), 31, 17, SPNG_COLOR_TYPE_TRUECOLOR, 8,
		pattern_pixels(31, 17, 3, 7)));
	ASSERT_TRUE(write_png(dir.file("grey.png"), 31, 17, SPNG_COLOR_TYPE_GRAYSCALE, 8,
		pattern_pixels(31, 17, 1, 8)));
	for (const char* source : {"src", "grey"}) {
		ASSERT_TRUE(sh(std::string("pngtopnm ") + source + ".png > " + source + ".pnm"));
		// Worked out once for each source from the PNG itself, without this program taking part,
		// and then used for the plain and the encoded file alike.
		Bytes expected = as_ppm(std::string(source) + ".pnm");
		ASSERT_FALSE(expected.empty());
		for (const char* flags : {"--no-rle", "--rle"}) {
			std::string name = std::string(source) + flags;
			ToolRun run = run_tool(dir, std::string(flags) + " " + source + ".png " + name
				+ ".ras");
			ASSERT_EQ(run.status, 0) << name << ": " << run.err;
			ASSERT_TRUE(sh("rasttopnm " + name + ".ras > " + name + ".pnm")) << name;
			EXPECT_EQ(as_ppm(name + ".pnm"), expected) << name;
		}
	}
}

}  // namespace
