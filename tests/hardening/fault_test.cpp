// Faults: streams that fail at every read and at every write, a host whose
// output file cannot be written, and a settings file whose folder stops
// taking writes.
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Autolock.h>

#include "Quillon.h"
#include "settings.h"
#include "settings_file.h"
#include "test_support.h"

namespace {

// A status no stream of ours returns otherwise, to see it passed on.
const status_t kStreamStatus = B_PERMISSION_DENIED;

class DefaultSettings : public ::testing::Test {
protected:
	void SetUp() override
	{
		BAutolock lock(g_settings_lock);
		g_settings.color_space = B_NO_COLOR_SPACE;
		g_settings.rle_compression = false;
	}
};

// #pragma mark - Test images

Bytes raster(uint32 width, uint32 height, uint32 depth, uint32 type, const Bytes& map,
	const Bytes& data)
{
	Bytes bytes;
	for (uint32 field : {0x59a66a95u, width, height, depth, (uint32)data.size(), type,
			map.empty() ? 0u : 1u, (uint32)map.size()})
		put_be32(bytes, field);
	bytes.insert(bytes.end(), map.begin(), map.end());
	bytes.insert(bytes.end(), data.begin(), data.end());
	return bytes;
}

Bytes ramp(size_t size, int step)
{
	Bytes bytes(size);
	for (size_t i = 0; i < size; i++)
		bytes[i] = (uint8_t)(i * (size_t)step);
	return bytes;
}

// 5 x 3 indices into a map of two entries (6 map bytes, read one at a
// time): rows of 6 bytes.
Bytes mapped_raster()
{
	return raster(5, 3, 8, 1, {10, 200, 20, 100, 30, 0}, Bytes{0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1,
		0, 0, 0, 1, 1, 1, 0});
}

// 6 x 4 grey, byte-encoded: runs and literals.
Bytes encoded_raster()
{
	return raster(6, 4, 8, 2, {}, Bytes{0x80, 0x05, 0x10, 0x20, 0x21, 0x80, 0x00, 0x80, 0x0E,
		0x33});
}

Bytes bitmap(uint32 width, uint32 height)
{
	Bytes bytes;
	put_be32(bytes, 0x62697473);
	for (float edge : {0.0f, 0.0f, (float)width - 1, (float)height - 1})
		put_be_float(bytes, edge);
	put_be32(bytes, 4 * width);
	put_be32(bytes, 0x0008);
	put_be32(bytes, 4 * width * height);
	Bytes pixels = ramp(4 * (size_t)width * height, 3);
	bytes.insert(bytes.end(), pixels.begin(), pixels.end());
	return bytes;
}

status_t translate(BPositionIO* in, uint32 type, BMessage* extension, BPositionIO* out)
{
	return Translate(in, nullptr, extension, type, out);
}

// #pragma mark - Input that fails

// What the reads of a clean run are for, in order.
enum read_phase { PEEK, HEADER, PIXELS, ENCODED };

struct input_case {
	const char* name;
	Bytes image;
	std::vector<read_phase> reads;
};

std::vector<read_phase> phases(std::initializer_list<std::pair<read_phase, int>> runs)
{
	std::vector<read_phase> list;
	for (const auto& run : runs)
		list.insert(list.end(), (size_t)run.second, run.first);
	return list;
}

std::vector<input_case> input_cases()
{
	return {
		// magic, the seven fields, the map's three runs, the block
		{"mapped ras", mapped_raster(), phases({{PEEK, 1}, {HEADER, 5}, {PIXELS, 1}})},
		// magic, the seven fields, then all the encoded data with one ReadAt
		{"encoded ras", encoded_raster(), phases({{PEEK, 1}, {HEADER, 2}, {ENCODED, 1}})},
		// two bytes, thirty bytes, the block
		{"bits", bitmap(3, 2), phases({{PEEK, 1}, {HEADER, 2}, {PIXELS, 1}})},
	};
}

enum fault_kind { NOTHING, ONE_BYTE, NEGATIVE };

// The peek's result is not examined: a Sun Raster stream whose magic does
// not arrive is taken for a bitmap and refused, a bitmap is read from
// position 0 all the same. A header that cannot be read whole is refused.
// The plain block cut short is an I/O error; encoded data that stops early
// decodes to what arrived. A read that delivers one byte of many is asked
// again for the rest, which comes: no fault at all.
status_t expected_read_status(const input_case& c, read_phase phase, fault_kind kind)
{
	bool ras = c.image[0] == 0x59;
	if (kind == ONE_BYTE)
		return B_OK;
	switch (phase) {
		case PEEK: return ras ? B_NO_TRANSLATOR : B_OK;
		case HEADER: return B_NO_TRANSLATOR;
		case PIXELS: return kind == NEGATIVE ? kStreamStatus : B_IO_ERROR;
		case ENCODED: return B_OK;
	}
	return B_ERROR;
}

TEST_F(DefaultSettings, InputFailingAtEveryRead)
{
	for (const input_case& c : input_cases()) {
		for (uint32 type : {(uint32)B_TRANSLATOR_BITMAP, (uint32)'ras '}) {
			FaultyIO clean(c.image);
			BMallocIO good;
			ASSERT_EQ(translate(&clean, type, nullptr, &good), B_OK) << c.name;
			ASSERT_EQ(clean.reads(), (int)c.reads.size()) << c.name << ": reads of a clean run";

			for (size_t n = 1; n <= c.reads.size(); n++) {
				for (fault_kind kind : {NOTHING, ONE_BYTE, NEGATIVE}) {
					FaultyIO in(c.image);
					if (kind == NEGATIVE)
						in.FailRead((int)n, 0, kStreamStatus);
					else
						in.FailRead((int)n, kind == ONE_BYTE ? 1 : 0);
					BMallocIO out;
					status_t status = translate(&in, type, nullptr, &out);
					read_phase phase = c.reads[n - 1];
					status_t expected = expected_read_status(c, phase, kind);
					EXPECT_EQ(status, expected) << c.name << " read " << n << " kind " << kind;
					if (status != B_OK) {
						EXPECT_EQ(out.BufferLength(), 0u) << c.name << ": written on failure";
					} else if (phase != ENCODED) {
						EXPECT_EQ(contents_of(out), contents_of(good)) << c.name << " read " << n;
					}
				}
			}
		}
	}
}

// #pragma mark - Output that fails

// A FaultyIO that notes the size of every write asked of it.
class RecordingIO : public FaultyIO {
public:
	ssize_t Write(const void* buffer, size_t size) override
	{
		fSizes.push_back(size);
		return FaultyIO::Write(buffer, size);
	}
	const std::vector<size_t>& sizes() const { return fSizes; }

private:
	std::vector<size_t> fSizes;
};

struct output_case {
	const char* name;
	Bytes image;
	uint32 type;
	int32 space;  // 0: none requested
	bool rle;
};

TEST_F(DefaultSettings, OutputFailingAtEveryWrite)
{
	const output_case kCases[] = {
		{"bits", mapped_raster(), B_TRANSLATOR_BITMAP, 0, false},
		{"ras, 24-bit", bitmap(3, 2), 'ras ', 0, false},
		{"ras, palette with its map", bitmap(3, 2), 'ras ', B_CMAP8, false},
		{"ras, encoded", bitmap(3, 2), 'ras ', B_GRAY8, true},
	};
	for (const output_case& c : kCases) {
		BMessage extension;
		if (c.space != 0)
			extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, c.space);
		extension.AddBool("ras /rle_compression", c.rle);

		BMemoryIO clean_in(static_cast<const void*>(c.image.data()), c.image.size());
		RecordingIO clean;
		ASSERT_EQ(translate(&clean_in, c.type, &extension, &clean), B_OK) << c.name;
		const Bytes good = clean.contents();
		const std::vector<size_t> sizes = clean.sizes();

		for (size_t n = 1; n <= sizes.size(); n++) {
			size_t before = std::accumulate(sizes.begin(), sizes.begin() + (long)n - 1,
				(size_t)0);
			for (fault_kind kind : {NOTHING, ONE_BYTE, NEGATIVE}) {
				BMemoryIO in(static_cast<const void*>(c.image.data()), c.image.size());
				RecordingIO out;
				if (kind == NEGATIVE)
					out.FailWrite((int)n, 0, kStreamStatus);
				else
					out.FailWrite((int)n, kind == ONE_BYTE ? 1 : 0);
				status_t status = translate(&in, c.type, &extension, &out);

				size_t stored = 0;
				// One byte stored of many is continued with the rest.
				bool no_fault = kind == ONE_BYTE;
				if (no_fault) {
					EXPECT_EQ(status, B_OK);
					EXPECT_EQ(out.contents(), good);
					continue;
				}
				EXPECT_EQ(status, kind == NEGATIVE ? kStreamStatus : B_IO_ERROR)
					<< c.name << " write " << n << " kind " << kind;
				// The first write that fails ends the write-out.
				EXPECT_EQ(out.sizes().size(), n) << c.name << " write " << n;
				Bytes expected(good.begin(), good.begin() + (long)(before + stored));
				EXPECT_EQ(out.contents(), expected) << c.name << " write " << n;
			}
		}
	}
}

// #pragma mark - The host's output file

std::vector<std::string> entries(const std::string& folder)
{
	std::vector<std::string> names;
	if (DIR* dir = opendir(folder.c_str())) {
		while (dirent* entry = readdir(dir))
			if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
				names.push_back(entry->d_name);
		closedir(dir);
	}
	std::sort(names.begin(), names.end());
	return names;
}

std::string host_path()
{
	return build_dir() + "/quillon-translate";
}

// 300 x 200 at 24 bits: 180 kB in, 240 kB as a 32-bit bitmap.
Bytes large_raster()
{
	return raster(300, 200, 24, 1, {}, ramp(900 * 200, 7));
}

std::string shell_quoted(const std::string& text)
{
	return "'" + text + "'";
}

class HostOutput : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(file_exists(host_path())) << host_path();
		input = dir.file("in.ras");
		ASSERT_TRUE(write_file(input, large_raster()));
		out_dir = dir.file("out");
		ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
	}

	// Runs a shell script from a file, so that nothing needs quoting twice.
	int run_script(const std::string& prefix, const std::string& script, std::string* said)
	{
		std::string path = dir.file("script.sh");
		if (!write_text(path, script))
			return -1;
		return run_command(prefix + "sh " + shell_quoted(path) + " 2>&1", said);
	}

	// Runs the host under a file-size limit of 64 blocks (32 or 64 kB,
	// whatever the shell's block), well below the output's size; the signal
	// that the limit raises ignored (the write then fails with EFBIG) or not
	// (the process is killed in the middle of its write).
	int run_limited(const std::string& output, bool ignore_signal, std::string* said)
	{
		// A settings folder of its own: the account's settings play no part.
		std::string script = "export XDG_CONFIG_HOME=" + shell_quoted(dir.path()) + "\n"
			+ "ulimit -f 64\n" + (ignore_signal ? "trap '' XFSZ\n" : "")
			+ "exec " + shell_quoted(host_path()) + " " + shell_quoted(input) + " " + shell_quoted(output) + " 2>&1\n";
		return run_script("", script, said);
	}

	TempDir dir;
	std::string input, out_dir;
};

TEST_F(HostOutput, WriteThatFailsLeavesNoFile)
{
	for (const char* name : {"out.bits", "out.ras"}) {
		std::string said;
		int code = run_limited(out_dir + "/" + name, true, &said);
		EXPECT_EQ(code, 1) << said;
		EXPECT_NE(said.find("cannot write"), std::string::npos) << said;
		EXPECT_EQ(entries(out_dir), std::vector<std::string>{}) << name;
	}
}

TEST_F(HostOutput, RunKilledMidWriteLeavesNoFile)
{
	std::string said;
	run_limited(out_dir + "/out.bits", false, &said);
	EXPECT_EQ(entries(out_dir), std::vector<std::string>{});
}

TEST_F(HostOutput, FailedRunKeepsTheOldOutput)
{
	Bytes old = {'o', 'l', 'd'};
	std::string output = out_dir + "/out.bits";
	ASSERT_TRUE(write_file(output, old));
	std::string said;
	EXPECT_EQ(run_limited(output, true, &said), 1) << said;
	Bytes now;
	ASSERT_TRUE(read_file(output, &now));
	EXPECT_EQ(now, old);
	EXPECT_EQ(entries(out_dir), std::vector<std::string>{"out.bits"});
}

// A file system that is really full: a 64 kB tmpfs in a mount namespace of
// its own. Needs the right to make one; skipped where that is refused.
TEST_F(HostOutput, FullFileSystemLeavesNoFile)
{
	std::string mnt = dir.file("mnt");
	ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
	std::string script = "export XDG_CONFIG_HOME=" + shell_quoted(dir.path()) + "\n"
		+ "mount -t tmpfs -o size=64k quillon-full " + shell_quoted(mnt)
		+ " 2>/dev/null || exit 77\n" + shell_quoted(host_path()) + " " + shell_quoted(input) + " "
		+ shell_quoted(mnt) + "/out.bits 2>/dev/null\necho \"status=$?\"\nls -A " + shell_quoted(mnt) + "\n";
	std::string said;
	int code = run_script("unshare -m ", script, &said);
	// The script itself ends with ls, which succeeds: any other code is
	// unshare or mount refusing.
	if (code != 0)
		GTEST_SKIP() << "no mount namespace here: " << said;
	EXPECT_EQ(said, "status=1\n") << "the host's status and what it left behind";
}

// #pragma mark - The settings file

// Runs `body` in a child process with the settings folder at `folder`, so
// that limits and namespaces stay there. The child's exit code: 0 when
// body returned true, 77 when it could not set up, 1 otherwise.
int in_child(const std::string& folder, const std::function<int()>& body)
{
	pid_t pid = fork();
	if (pid == 0) {
		setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
		_exit(body());
	}
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

// A change of setting as the settings view makes one: stored and saved
// under the lock.
void change_and_save()
{
	BAutolock lock(g_settings_lock);
	g_settings.color_space = B_CMAP8;
	g_settings.rle_compression = true;
	mark_changed(&g_settings, RAS_CHANGED_COLOR_SPACE | RAS_CHANGED_RLE);
	SaveSettings();
}

class SettingsFolder : public ::testing::Test {
protected:
	void SetUp() override
	{
		file = dir.file(RAS_SETTINGS_FILE_NAME);
		ASSERT_TRUE(write_file(file, kOld));
	}

	void expect_old_file_intact()
	{
		Bytes now;
		ASSERT_TRUE(read_file(file, &now));
		EXPECT_EQ(std::string(now.begin(), now.end()),
			std::string(kOld.begin(), kOld.end()));
		// The lock file may stay beside the file; nothing else may.
		std::vector<std::string> left = entries(dir.path());
		left.erase(std::remove(left.begin(), left.end(), RAS_SETTINGS_LOCK_NAME), left.end());
		EXPECT_EQ(left, std::vector<std::string>{RAS_SETTINGS_FILE_NAME})
			<< "a temporary file was left behind";
	}

	const Bytes kOld = Bytes{'c', 'o', 'l', 'o', 'r', '_', 's', 'p', 'a', 'c', 'e', ' ', '=', ' ',
		'2', '\n'};
	TempDir dir;
	std::string file;
};

// Without any fault the same change rewrites the file: the tests below
// do drive a real save.
TEST_F(SettingsFolder, ChangeIsSaved)
{
	EXPECT_EQ(in_child(dir.path(), [] { change_and_save(); return 0; }), 0);
	std::string text;
	ASSERT_TRUE(read_text(file, &text));
	EXPECT_NE(text.find("color_space = 4\n"), std::string::npos) << text;
}

// The disk stops taking bytes half-way through the new file (a file-size
// limit below the file's size, its signal ignored so the write fails).
TEST_F(SettingsFolder, WriteFailingMidFileKeepsOldFile)
{
	int code = in_child(dir.path(), [] {
		signal(SIGXFSZ, SIG_IGN);
		struct rlimit rl = {20, 20};
		if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
			return 77;
		change_and_save();
		return 0;
	});
	ASSERT_EQ(code, 0);
	expect_old_file_intact();
}

// The folder turns read-only: a read-only bind mount of it in a mount
// namespace of the child's own (as root, permission bits stop nothing).
// Without root, the folder's write bit is taken away instead.
TEST_F(SettingsFolder, FolderTurnedReadOnlyKeepsOldFile)
{
	std::string path = dir.path();
	int code = in_child(path, [&path] {
		if (geteuid() != 0) {
			if (chmod(path.c_str(), 0500) != 0)
				return 77;
		} else if (unshare(CLONE_NEWNS) != 0
			|| mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
			|| mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0
			|| mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr)
				!= 0) {
			return 77;
		}
		change_and_save();
		return 0;
	});
	chmod(path.c_str(), 0700);
	if (code == 77)
		GTEST_SKIP() << "cannot make the folder read-only here";
	ASSERT_EQ(code, 0);
	expect_old_file_intact();
}

}  // namespace
