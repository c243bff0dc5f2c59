// quillon-translate with several inputs: worker threads, one bad file
// among good ones, status lines and the summary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host_test_images.h"

namespace {

// A report's lines as "INPUT STATUS REASON", each line read by a JSON
// parser, its milliseconds checked to be a count.
std::string report_lines(const std::string& path)
{
	// Prints input, output, status and reason separated by single spaces, so an empty reason
	// leaves a blank at the end of the line, which the expected texts below include. The asserts
	// pin the object to exactly five keys; one key more or fewer ends the script with a traceback.
	const char script[] =
		"import json, sys\n"
		"for line in open(sys.argv[1]):\n"
		"    o = json.loads(line)\n"
		"    assert sorted(o) == ['input', 'milliseconds', 'output', 'reason', 'status'], o\n"
		"    assert isinstance(o['milliseconds'], int) and o['milliseconds'] >= 0, o\n"
		"    print(o['input'], o['output'], o['status'], o['reason'])\n";
	std::string out;
	// The quoted 'EOF' keeps the shell from expanding anything in the script, and 2>&1 sends
	// Python's traceback into the returned text. A damaged report therefore fails the caller's
	// comparison with the parser's own words instead of an empty string.
	if (run_command("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(script)
			+ "EOF\n)\" '" + path + "' 2>&1", &out) != 0)
		return "unreadable report: " + out;
	return out;
}

// Asks for the same interpreter path and module that report_lines() uses, so a test that passes
// this check will not fail later for want of Python.
bool have_python()
{
	return run_command("/usr/bin/python3 -c 'import json' 2>/dev/null") == 0;
}

// Runs the same batch on one thread and on four; what is said and written about each file must not
// depend on the number of jobs.
TEST(HostBatch, OneBadFileDoesNotStopTheOthers)
{
	TempDir dir;
	ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
	// Widths 5, 6 and 7 differ on purpose: the right edge stored in each output then tells which
	// input it was made from.
	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(write_file(dir.file("good" + std::to_string(i) + ".ras"),
			pattern_ras24(5 + i, 4)));
	// Forty bytes are more than the 32 of a Sun Raster header, so the file is no image because of
	// what it holds and not because it is short.
	ASSERT_TRUE(write_file(dir.file("bad.ras"), Bytes(40, 'z')));
	for (const char* jobs : {"1", "4"}) {
		ToolRun run = run_tool(dir, std::string("-j ") + jobs
			+ " --type bits --output-dir out good0.ras bad.ras good1.ras good2.ras");
		EXPECT_EQ(run.status, 1) << jobs;
		EXPECT_NE(run.err.find(
			"quillon-translate: bad.ras: not a Sun Raster image or translator bitmap, nor a PNG, PNM, "
			"PAM, PFM, JPEG, or TIFF image\n"),
			std::string::npos) << run.err;
		for (int i = 0; i < 3; i++) {
			std::string name = "good" + std::to_string(i);
			EXPECT_NE(run.err.find(name + ".ras -> out/" + name + ".bits\n"), std::string::npos)
				<< run.err;
			Bytes bits;
			ASSERT_TRUE(read_file(dir.file("out/" + name + ".bits"), &bits)) << name;
			ASSERT_GE(bits.size(), 32u);
			Bytes right;  // bounds.right is width - 1
			put_be_float(right, (float)(4 + i));
			// The bitmap header is big-endian: the magic at 0, then the bounds as four floats,
			// left at 4, top at 8 and right at 12. For good1.ras, 6 pixels wide, the float there
			// is 5.0.
			EXPECT_TRUE(std::equal(right.begin(), right.end(), bits.begin() + 12)) << name;
		}
		EXPECT_FALSE(file_exists(dir.file("out/bad.bits")));
		// Cutting from the last program prefix to the end makes the summary the final line:
		// anything printed after it would break the equality.
		EXPECT_EQ(run.err.substr(run.err.rfind("quillon-translate: ")),
			"quillon-translate: 3 converted, 1 failed\n");
	}
}

// A conversion that drops transparency says so in its own line, and still
// counts as converted.
TEST(HostBatch, DroppedTransparencyIsAWarningNotAFailure)
{
	TempDir dir;
	Bytes half_transparent;
	// Alphas run 0, 20, ... 220, so no pixel is opaque and a change to gray8 is bound to lose
	// something.
	for (int i = 0; i < 12; i++)
		half_transparent.insert(half_transparent.end(), {10, 20, 30, (uint8_t)(i * 20)});
	ASSERT_TRUE(write_file(dir.file("clear.bits"), make_bits(3, 4, B_RGBA32, 12, half_transparent)));
	ASSERT_TRUE(write_file(dir.file("solid.ras"), pattern_ras24(3, 4)));
	for (const char* jobs : {"1", "2"}) {
		ToolRun run = run_tool(dir, std::string("-j ") + jobs
			+ " --type ras --space gray8 --output-dir out clear.bits solid.ras");
		EXPECT_EQ(run.status, 0) << run.err;
		EXPECT_NE(run.err.find("quillon-translate: clear.bits: warning: transparency dropped: "
			"gray8 keeps no alpha"), std::string::npos) << run.err;
		// The warning belongs to the one input that has transparency; the solid image in the same
		// batch must not receive it, on one thread or two.
		EXPECT_EQ(run.err.find("solid.ras: warning"), std::string::npos) << run.err;
		EXPECT_NE(run.err.find("quillon-translate: 2 converted, 0 failed\n"), std::string::npos)
			<< run.err;
	}
}

// An output may replace neither its own input, nor another input of the batch, nor an output
// already claimed in the batch. The refusal concerns the one file, but makes the status 1.
TEST(HostBatch, OutputsThatWouldCollideAreRefused)
{
	TempDir dir;
	ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
	ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
	ASSERT_TRUE(write_file(dir.file("a/same.ras"), pattern_ras24(3, 3)));
	ASSERT_TRUE(write_file(dir.file("b/same.ras"), pattern_ras24(4, 4)));
	// With the output folder a, the first input would be written onto itself and the second onto
	// the first, which is why the two messages differ.
	ToolRun run = run_tool(dir, "--type ras --output-dir a a/same.ras b/same.ras");
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.err.find("quillon-translate: a/same.ras: not converted: a/same.ras would "
		"replace the input"), std::string::npos) << run.err;
	EXPECT_NE(run.err.find("quillon-translate: b/same.ras: not converted: a/same.ras would "
		"replace the input a/same.ras of this batch"), std::string::npos) << run.err;
	Bytes kept;
	ASSERT_TRUE(read_file(dir.file("a/same.ras"), &kept));
	EXPECT_EQ(kept, pattern_ras24(3, 3));

	// Two inputs of one name in different folders: the first writes.
	run = run_tool(dir, "--type bits --output-dir out a/same.ras b/same.ras");
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.err.find("quillon-translate: b/same.ras: not converted: out/same.bits is "
		"already the output of a/same.ras"), std::string::npos) << run.err;
	EXPECT_TRUE(file_exists(dir.file("out/same.bits")));
}

// Many conversions on many threads through the one add-on; every output
// must be the one its input gives alone.
TEST(HostBatch, ManyThreadsGiveWhatOneThreadGives)
{
	TempDir dir;
	ASSERT_EQ(mkdir(dir.file("one").c_str(), 0755), 0);
	// "many" is left for the program to make.
	std::string inputs;
	for (int i = 0; i < 24; i++) {
		std::string name = "img" + std::to_string(i) + ".ras";
		// Each width from 9 to 32 occurs once, so an output that got another input's pixels cannot
		// equal the one made on a single thread.
		ASSERT_TRUE(write_file(dir.file(name), pattern_ras24(9 + i, 7 + i % 5)));
		inputs += " " + name;
	}
	ToolRun run = run_tool(dir, "-j 1 --type png --output-dir one" + inputs);
	ASSERT_EQ(run.status, 0) << run.err;
	run = run_tool(dir, "-j 8 --type png --output-dir many" + inputs);
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_NE(run.err.find("quillon-translate: 24 converted, 0 failed\n"), std::string::npos);
	for (int i = 0; i < 24; i++) {
		std::string name = "img" + std::to_string(i) + ".png";
		Bytes one, many;
		ASSERT_TRUE(read_file(dir.file("one/" + name), &one));
		ASSERT_TRUE(read_file(dir.file("many/" + name), &many));
		// Whole files are compared, not decoded pixels, so the encoder's bytes must not vary with
		// the number of jobs either.
		EXPECT_EQ(one, many) << name;
	}
}

// The lines of a batch come in the order of its inputs, whichever finishes
// first: a large image first and small ones after it, on eight threads.
TEST(HostBatch, LinesComeInTheOrderOfTheInputs)
{
	TempDir dir;
	ASSERT_TRUE(write_file(dir.file("big.ras"), pattern_ras24(1600, 1200)));
	std::string inputs = " big.ras", expected = "big.ras -> out/big.png\n";
	for (int i = 0; i < 30; i++) {
		std::string name = "s" + std::to_string(i) + ".ras";
		ASSERT_TRUE(write_file(dir.file(name), pattern_ras24(3 + i % 4, 2)));
		inputs += " " + name;
		expected += name + " -> out/s" + std::to_string(i) + ".png\n";
	}
	ToolRun run = run_tool(dir, "-j 8 --type png --output-dir out" + inputs);
	ASSERT_EQ(run.status, 0) << run.err;
	// Comparing all of standard error, rather than searching it, also rules out mixed-up lines and
	// extra output between them.
	EXPECT_EQ(run.err, expected + "quillon-translate: 31 converted, 0 failed\n");
}

// -q: errors only. -v: the add-on and the settings file, then what each
// input went from and to.
TEST(HostBatch, QuietSaysOnlyErrorsAndVerboseSaysWhatWasDone)
{
	// The second folder stays empty and is handed over as the settings folder, hence the "not
	// there" in the verbose head below.
	TempDir dir, settings;
	ASSERT_TRUE(write_file(dir.file("a.ras"), pattern_ras24(5, 4)));
	ASSERT_TRUE(write_file(dir.file("bad.ras"), Bytes(40, 'z')));
	Bytes clear;
	for (int i = 0; i < 12; i++)
		clear.insert(clear.end(), {10, 20, 30, (uint8_t)(i * 20)});
	ASSERT_TRUE(write_file(dir.file("clear.bits"), make_bits(3, 4, B_RGBA32, 12, clear)));
	ASSERT_EQ(run_tool(dir, "a.ras b.jpg").status, 0);
	ASSERT_EQ(run_tool(dir, "a.ras c.tif").status, 0);

	ToolRun run = run_tool(dir, "-q --type png --output-dir out a.ras b.jpg c.tif");
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.err + run.out, "");
	// Turning clear.bits to gray8 drops its transparency, which would earn a warning without -q.
	run = run_tool(dir, "-q --space gray8 clear.bits out.ras");
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.err, "") << "a warning is no error";
	// Even with a failure in the batch, -q leaves out the summary line; the status still tells of
	// the failure.
	run = run_tool(dir, "-q -j 2 --type png --output-dir out a.ras bad.ras c.tif");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "quillon-translate: bad.ras: not a Sun Raster image or translator bitmap, "
		"nor a PNG, PNM, PAM, PFM, JPEG, or TIFF image\n");

	std::string head = "quillon-translate: add-on " + addon_path() + " (Quillon 1.05)\n"
		"quillon-translate: settings " + settings.path() + "/Quillon_Settings, not there: "
		"the defaults apply\n";
	// One INPUT OUTPUT pair gets its own line but no summary; the batch after it ends with one.
	run = run_tool(dir, "-v a.ras one.png", settings.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.err, head + "a.ras -> one.png: Sun Raster to PNG\n");
	run = run_tool(dir, "-v -j 3 --type pam --output-dir out a.ras b.jpg c.tif clear.bits",
		settings.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.err, head + "a.ras -> out/a.pam: Sun Raster to PAM\n"
		"b.jpg -> out/b.pam: JPEG to PAM\n"
		"c.tif -> out/c.pam: TIFF to PAM\n"
		"clear.bits -> out/clear.pam: translator bitmap to PAM\n"
		"quillon-translate: 4 converted, 0 failed\n");
	run = run_tool(dir, "-v --no-settings a.ras two.ras", settings.path());
	EXPECT_EQ(run.err, "quillon-translate: add-on " + addon_path() + " (Quillon 1.05)\n"
		"quillon-translate: settings not used (--no-settings)\n"
		"a.ras -> two.ras: Sun Raster to Sun Raster\n");
}

// A batch stopped in the middle (here by SIGTERM while it waits on an
// input that never comes) has a report line for each input it finished;
// run again with --skip-existing it converts only the rest.
TEST(HostBatch, AnInterruptedBatchResumesWhereItStopped)
{
	if (!have_python())
		GTEST_SKIP() << "python3 is not installed";
	TempDir dir, settings;
	for (const char* name : {"a.ras", "b.ras", "d.ras"})
		ASSERT_TRUE(write_file(dir.file(name), pattern_ras24(6, 3)));
	ASSERT_TRUE(write_file(dir.file("bad.ras"), Bytes(40, 'z')));
	std::string tool = "XDG_CONFIG_HOME='" + settings.path() + "' '" + tool_path() + "'";
	// Opening a fifo for reading waits for a writer, so with one job the batch stops at c.ras and
	// never starts d.ras. The shell polls until the report has three lines, at most 400 times 0.05
	// s or 20 s, and then sends the signal. Report lines must therefore be written as inputs
	// finish, not at the end.
	std::string script = "cd '" + dir.path() + "' && mkfifo c.ras && { " + tool
		+ " -j 1 --type png --output-dir out --report first.json a.ras bad.ras b.ras c.ras d.ras"
		" 2>first.err & pid=$!; i=0; while [ $i -lt 400 ] && [ \"$(cat first.json 2>/dev/null"
		" | wc -l)\" -lt 3 ]; do sleep 0.05; i=$((i + 1)); done; kill -TERM $pid; wait $pid; }";
	// A shell gives 128 plus the signal number for a process killed by a signal: 143 here.
	EXPECT_EQ(run_command(script), 128 + 15);
	EXPECT_EQ(report_lines(dir.file("first.json")),
		"a.ras out/a.png converted \n"
		"bad.ras out/bad.png failed not a Sun Raster image or translator bitmap, nor a PNG, PNM, "
		"PAM, PFM, JPEG, or TIFF image\n"
		"b.ras out/b.png converted \n");
	EXPECT_FALSE(file_exists(dir.file("out/c.png")));
	// The inode is remembered because an output replaced by a new file would have another one; the
	// same number afterwards shows that the skipped file was left in place.
	struct stat a_before;
	ASSERT_EQ(stat(dir.file("out/a.png").c_str(), &a_before), 0);

	// The fifo gives way to a real image under the same name, so the second run can finish the
	// list.
	ASSERT_EQ(std::remove(dir.file("c.ras").c_str()), 0);
	ASSERT_TRUE(write_file(dir.file("c.ras"), pattern_ras24(7, 2)));
	ToolRun run = run_tool(dir, "-j 1 --skip-existing --type png --output-dir out "
		"--report second.json a.ras bad.ras b.ras c.ras d.ras", settings.path());
	// bad.ras left no output behind, so it is tried again and fails again, and that alone makes
	// the status 1.
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(report_lines(dir.file("second.json")),
		"a.ras out/a.png skipped out/a.png is newer than its input\n"
		"bad.ras out/bad.png failed not a Sun Raster image or translator bitmap, nor a PNG, PNM, "
		"PAM, PFM, JPEG, or TIFF image\n"
		"b.ras out/b.png skipped out/b.png is newer than its input\n"
		"c.ras out/c.png converted \n"
		"d.ras out/d.png converted \n");
	EXPECT_NE(run.err.find("a.ras -> out/a.png: skipped, out/a.png is newer than its input\n"),
		std::string::npos) << run.err;
	EXPECT_NE(run.err.find("quillon-translate: 2 converted, 2 skipped, 1 failed\n"),
		std::string::npos) << run.err;
	struct stat a_after;
	ASSERT_EQ(stat(dir.file("out/a.png").c_str(), &a_after), 0);
	EXPECT_EQ(a_after.st_ino, a_before.st_ino);

	// An input changed since its output was made is converted again; so is
	// one whose output is not a file it could be compared with.
	ASSERT_EQ(run_command("cd '" + dir.path() + "' && touch -d '1 hour ago' out/b.png"), 0);
	// The touch makes b.png older than b.ras while a.png stays newer, so one call shows both
	// outcomes. The report goes to standard output and is saved to a file only so that
	// report_lines() can read it.
	run = run_tool(dir, "-j 1 --skip-existing --type png --output-dir out --report - "
		"a.ras b.ras", settings.path());
	EXPECT_EQ(run.status, 0);
	ASSERT_TRUE(write_file(dir.file("stdout.json"), Bytes(run.out.begin(), run.out.end())));
	EXPECT_EQ(report_lines(dir.file("stdout.json")),
		"a.ras out/a.png skipped out/a.png is newer than its input\n"
		"b.ras out/b.png converted \n");

	// One INPUT OUTPUT the same way: skipped quietly, said with -v.
	run = run_tool(dir, "--skip-existing a.ras out/a.png", settings.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_EQ(run.err, "");
	run = run_tool(dir, "-v --skip-existing --report one.json a.ras out/a.png", settings.path());
	EXPECT_EQ(run.status, 0);
	EXPECT_NE(run.err.find("a.ras -> out/a.png: skipped, out/a.png is newer than its input\n"),
		std::string::npos) << run.err;
	EXPECT_EQ(report_lines(dir.file("one.json")),
		"a.ras out/a.png skipped out/a.png is newer than its input\n");
	ASSERT_EQ(stat(dir.file("out/a.png").c_str(), &a_after), 0);
	EXPECT_EQ(a_after.st_ino, a_before.st_ino);
}

}  // namespace
