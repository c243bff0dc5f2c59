/*
 * Gives tests a faulty in-memory stream, file helpers and child processes. FaultyIO numbers each
 * read and write, lets apply() choose full, short or failing behaviour for that call, and passes
 * the rest to its BMallocIO. run_limited() uses a group from make_memory_cgroup(), or an
 * address-space limit when there is none, then forks, drains the child's output, reaps it and
 * removes the group, in that order.
 */
#include "test_support.h"

#include <image_block.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

FaultyIO::FaultyIO(const Bytes& content)
{
	// WriteAt leaves the stream position at 0, so the first Read starts at the beginning of the
	// content.
	if (!content.empty())
		fData.WriteAt(0, content.data(), content.size());
}

void FaultyIO::FailRead(int n, ssize_t short_count, status_t status)
{
	// Replaces any earlier read fault. The count runs from the stream's creation: after two reads,
	// n = 3 hits the next one and n = 2 never fires.
	fReadFault = Fault{n, false, short_count, status};
}

void FaultyIO::FailWrite(int n, ssize_t short_count, status_t status)
{
	fWriteFault = Fault{n, false, short_count, status};
}

void FaultyIO::FailReadsFrom(int n, ssize_t short_count, status_t status)
{
	fReadFault = Fault{n, true, short_count, status};
}

void FaultyIO::FailWritesFrom(int n, ssize_t short_count, status_t status)
{
	fWriteFault = Fault{n, true, short_count, status};
}

bool FaultyIO::apply(const Fault& fault, int call, size_t size, ssize_t* result, size_t* allowed)
{
	*allowed = size;
	if (!fault.hits(call))
		return false;
	if (fault.status != B_OK) {
		*result = fault.status;
		return true;
	}
	*allowed = (size_t)fault.short_count < size ? (size_t)fault.short_count : size;
	// Not a failure: the caller still does the transfer, cut to *allowed. With short_count 10, a
	// call for 100 bytes moves 10 and a call for 4 moves all 4.
	return false;
}

ssize_t FaultyIO::Read(void* buffer, size_t size)
{
	// The counter goes up before the fault is checked, so failed calls count too. A call that
	// returns a status never reaches fData, whose position and contents stay as they were.
	ssize_t result;
	size_t allowed;
	if (apply(fReadFault, ++fReads, size, &result, &allowed))
		return result;
	return fData.Read(buffer, allowed);
}

ssize_t FaultyIO::ReadAt(off_t position, void* buffer, size_t size)
{
	ssize_t result;
	size_t allowed;
	if (apply(fReadFault, ++fReads, size, &result, &allowed))
		return result;
	return fData.ReadAt(position, buffer, allowed);
}

ssize_t FaultyIO::Write(const void* buffer, size_t size)
{
	ssize_t result;
	size_t allowed;
	if (apply(fWriteFault, ++fWrites, size, &result, &allowed))
		return result;
	return fData.Write(buffer, allowed);
}

ssize_t FaultyIO::WriteAt(off_t position, const void* buffer, size_t size)
{
	ssize_t result;
	size_t allowed;
	if (apply(fWriteFault, ++fWrites, size, &result, &allowed))
		return result;
	return fData.WriteAt(position, buffer, allowed);
}

off_t FaultyIO::Seek(off_t position, uint32 seekMode)
{
	return fData.Seek(position, seekMode);
}

off_t FaultyIO::Position() const
{
	return fData.Position();
}

Bytes FaultyIO::contents() const
{
	return contents_of(fData);
}

Bytes random_bytes(size_t size, uint32_t seed)
{
	// The standard fixes mt19937's output, so a seed gives the same bytes everywhere.
	std::mt19937 generator(seed);
	Bytes bytes(size);
	for (uint8_t& b : bytes)
		b = (uint8_t)generator();
	return bytes;
}

Bytes contents_of(const BMallocIO& io)
{
	const uint8_t* p = static_cast<const uint8_t*>(io.Buffer());
	return p ? Bytes(p, p + io.BufferLength()) : Bytes();
}

BMallocIO* memory_stream(const Bytes& bytes)
{
	BMallocIO* io = new BMallocIO;
	if (!bytes.empty())
		io->WriteAt(0, bytes.data(), bytes.size());
	return io;
}

TempDir::TempDir()
{
	const char* base = std::getenv("TMPDIR");
	std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/quillon-test-XXXXXX";
	// mkdtemp rewrites the X's in place, so it needs a writable, terminated copy. If it fails,
	// fPath stays empty and the destructor removes nothing.
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	if (mkdtemp(buffer.data()) != nullptr)
		fPath = buffer.data();
}

static int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
	return ::remove(path);
}

TempDir::~TempDir()
{
	if (!fPath.empty()) {
		// A test may have made the folder read-only; give the bits back.
		chmod(fPath.c_str(), 0700);
		// FTW_DEPTH visits a folder after its contents, as remove() needs it empty; FTW_PHYS
		// removes a symbolic link itself instead of walking into its target.
		nftw(fPath.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
	}
}

bool read_file(const std::string& path, Bytes* out)
{
	FILE* f = std::fopen(path.c_str(), "rb");
	if (f == nullptr)
		return false;
	out->clear();
	uint8_t buffer[65536];
	size_t n;
	while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
		out->insert(out->end(), buffer, buffer + n);
	// fread returns 0 both at end of file and on error; ferror tells them apart.
	bool ok = !std::ferror(f);
	std::fclose(f);
	return ok;
}

bool write_file(const std::string& path, const Bytes& bytes)
{
	FILE* f = std::fopen(path.c_str(), "wb");
	if (f == nullptr)
		return false;
	// An empty vector's data() may be NULL, which fwrite must not be given.
	bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	// fclose comes first so that the file is closed even after a failed write, and because
	// buffered data may fail only when flushed here.
	return std::fclose(f) == 0 && ok;
}

bool write_text(const std::string& path, const std::string& text)
{
	return write_file(path, Bytes(text.begin(), text.end()));
}

bool read_text(const std::string& path, std::string* out)
{
	Bytes bytes;
	if (!read_file(path, &bytes))
		return false;
	out->assign(bytes.begin(), bytes.end());
	return true;
}

bool file_exists(const std::string& path)
{
	struct stat st;
	// lstat looks at the link itself, so a dangling symbolic link counts as existing.
	return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> files_in(const std::string& folder)
{
	std::vector<std::string> names;
	DIR* dir = opendir(folder.c_str());
	if (dir == nullptr)
		return names;
	while (dirent* entry = readdir(dir))
		if (entry->d_name[0] != '.')
			names.push_back(folder + "/" + entry->d_name);
	closedir(dir);
	std::sort(names.begin(), names.end());
	return names;
}

std::string build_dir()
{
	const char* dir = std::getenv("QUILLON_BUILD_DIR");
	return dir ? dir : ".";
}

std::string source_dir()
{
	const char* dir = std::getenv("QUILLON_SOURCE_DIR");
	return dir ? dir : "..";
}

std::string addon_path()
{
	return build_dir() + "/Quillon.so";
}

int run_command(const std::string& command, std::string* out)
{
	FILE* pipe = ::popen(command.c_str(), "r");
	if (pipe == nullptr)
		return -1;
	std::string text;
	char buffer[4096];
	size_t n;
	while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
		text.append(buffer, n);
	int status = ::pclose(pipe);
	// Handed over before the status check, so the caller has the output even when a signal ended
	// the shell and the result is -1.
	if (out != nullptr)
		*out = text;
	if (status == -1 || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

bool have_program(const char* name)
{
	return run_command(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

namespace {

// A fresh group of `bytes` inside this process's memory cgroup, or empty.
std::string make_memory_cgroup(int64_t bytes)
{
	std::string folder, limit_file;
	if (std::getenv("QUILLON_TEST_NO_CGROUP") != nullptr
		|| !process_memory_cgroup(&folder, &limit_file))
		return std::string();
	// With the pid, this keeps group names apart between calls and between test processes.
	static int made = 0;
	std::string group = folder + "/quillon-test-" + std::to_string(getpid()) + "-"
		+ std::to_string(made++);
	if (mkdir(group.c_str(), 0755) != 0)
		return std::string();
	// A group without its limit would constrain nothing, so it is removed and the caller falls
	// back to RLIMIT_AS.
	if (!write_text(group + "/" + limit_file, std::to_string(bytes) + "\n")) {
		rmdir(group.c_str());
		return std::string();
	}
	return group;
}

}  // namespace

int run_limited(int64_t bytes, const std::string& command, std::string* out, std::string* how)
{
	std::string group = make_memory_cgroup(bytes);
	*how = group.empty() ? "RLIMIT_AS" : "memory cgroup";
	int output[2];
	if (pipe(output) != 0)
		return -1;
	// The child only makes system calls: this process may have threads.
	std::string procs = group + "/cgroup.procs";
	struct rlimit limit = {(rlim_t)bytes, (rlim_t)bytes};
	pid_t pid = fork();
	if (pid == 0) {
		bool placed;
		if (group.empty()) {
			placed = setrlimit(RLIMIT_AS, &limit) == 0;
		} else {
			// Joining before exec puts the shell and the processes it starts under the group's
			// limit.
			int fd = ::open(procs.c_str(), O_WRONLY);
			placed = fd >= 0 && ::write(fd, "0\n", 2) == 2;  // 0: the writer itself
			placed = ::close(fd) == 0 && placed;
		}
		dup2(output[1], STDOUT_FILENO);
		close(output[0]);
		close(output[1]);
		if (!placed)
			_exit(126);
		execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
		_exit(127);
	}
	// The parent's write end must be closed before reading, or read() would never reach end of
	// file. After a failed fork the loop ends at once and the result is -1.
	close(output[1]);
	std::string text;
	char buffer[4096];
	ssize_t n;
	while ((n = read(output[0], buffer, sizeof buffer)) > 0)
		text.append(buffer, (size_t)n);
	close(output[0]);
	int status = 0;
	// Reaped before the rmdir, since a cgroup that still holds a live process cannot be removed.
	bool waited = pid > 0 && waitpid(pid, &status, 0) == pid;
	if (!group.empty())
		rmdir(group.c_str());
	if (out != nullptr)
		*out = text;
	if (!waited)
		return -1;
	// A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
