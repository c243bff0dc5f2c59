#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "input_stream.h"  // error_text

namespace {

mode_t g_umask = 022;

std::string folder_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a write to `path` should replace: a symbolic link is followed,
// so that the link stays and its target gets the new content.
std::string resolve_target(const std::string& path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
		return path;
	char resolved[PATH_MAX];
	if (realpath(path.c_str(), resolved) == nullptr)
		return path;  // a dangling link is replaced like a missing file
	return resolved;
}

}  // namespace

void remember_umask()
{
	g_umask = umask(0);
	umask(g_umask);
}

std::string write_failure(const std::string& output, int error)
{
	std::string name = output == "-" ? "standard output" : output;
	return "cannot write " + name + ": "
		+ (error != 0 ? error_text(error) : std::string("the disk took only part of the data"));
}

ssize_t OutputStream::note(ssize_t result, size_t size)
{
	if ((result < 0 || (size_t)result != size) && !fFailed) {
		fFailed = true;
		fError = errno;
		if (result < 0 && fError == 0)
			fError = EIO;
	}
	return result;
}

ssize_t OutputStream::Write(const void* buffer, size_t size)
{
	errno = 0;
	return note(BFile::Write(buffer, size), size);
}

ssize_t OutputStream::WriteAt(off_t position, const void* buffer, size_t size)
{
	errno = 0;
	return note(BFile::WriteAt(position, buffer, size), size);
}

OutputFile::~OutputFile()
{
	discard();
}

bool OutputFile::open(const std::string& path, std::string* reason)
{
	if (path == "-") {
		fName = path;
		fStream.reset(new OutputStream(STDOUT_FILENO, false));
		fInPlace = true;
		return true;
	}
	fName = path;
	fTarget = resolve_target(path);
	fFolder = folder_of(fTarget);
	struct stat st;
	bool exists = stat(fTarget.c_str(), &st) == 0;
	if (exists && S_ISDIR(st.st_mode)) {
		*reason = write_failure(path, EISDIR);
		return false;
	}
	if (exists && !S_ISREG(st.st_mode)) {
		// A device or a pipe: renaming over it would replace it (think of
		// /dev/null), so it is written as it stands.
		int fd = ::open(fTarget.c_str(), O_WRONLY | O_CLOEXEC);
		if (fd < 0) {
			*reason = write_failure(path, errno);
			return false;
		}
		fStream.reset(new OutputStream(fd, false));
		fInPlace = true;
		return true;
	}
	// A file that the user may not write is not replaced behind their back,
	// though the folder would allow the rename.
	if (exists && access(fTarget.c_str(), W_OK) != 0) {
		*reason = write_failure(path, errno);
		return false;
	}
	if (!open_temporary(fFolder)) {
		*reason = write_failure(path, errno);
		return false;
	}
	// A replaced file keeps its permissions.
	if (exists)
		fchmod(fStream->Descriptor(), st.st_mode & 07777);
	return true;
}

// An anonymous file in the output's folder when the file system has them:
// it gets a name only at commit, so a run that is killed leaves nothing.
// Elsewhere a hidden temporary name, removed on failure.
bool OutputFile::open_temporary(const std::string& folder)
{
	int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
	if (fd >= 0) {
		fAnonymous = true;
	} else {
		if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
			return false;
		std::string name = folder + "/." + base_of(fTarget) + ".XXXXXX";
		fd = mkostemp(&name[0], O_CLOEXEC);
		if (fd < 0)
			return false;
		fTemporary = name;
		fchmod(fd, 0666 & ~g_umask);
	}
	fStream.reset(new OutputStream(fd, false));
	return true;
}

bool OutputFile::name_temporary(std::string* reason)
{
	static std::atomic<unsigned> counter{0};
	char proc_path[64];
	std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fStream->Descriptor());
	for (int attempt = 0; attempt < 100; attempt++) {
		char suffix[64];
		std::snprintf(suffix, sizeof suffix, ".%d.%u", (int)getpid(), counter++);
		std::string name = fFolder + "/." + base_of(fTarget) + suffix;
		if (linkat(AT_FDCWD, proc_path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
			fTemporary = name;
			return true;
		}
		if (errno != EEXIST)
			break;
	}
	*reason = write_failure(fName, errno);
	return false;
}

bool OutputFile::commit(std::string* reason)
{
	if (!fStream)
		return false;
	if (fStream->failed()) {
		*reason = write_failure(fName, fStream->error());
		return false;
	}
	if (fInPlace) {
		int fd = fStream->Descriptor();
		bool ours = fd != STDOUT_FILENO;
		fStream.reset();
		if (ours && ::close(fd) != 0) {
			*reason = write_failure(fName, errno);
			return false;
		}
		return true;
	}
	if (fAnonymous && !name_temporary(reason))
		return false;
	int fd = fStream->Descriptor();
	fStream.reset();
	if (::close(fd) != 0) {
		*reason = write_failure(fName, errno);
		return false;
	}
	if (rename(fTemporary.c_str(), fTarget.c_str()) != 0) {
		*reason = write_failure(fName, errno);
		return false;
	}
	fTemporary.clear();
	return true;
}

void OutputFile::discard()
{
	if (fStream) {
		int fd = fStream->Descriptor();
		fStream.reset();
		if (fd != STDOUT_FILENO)
			::close(fd);
	}
	if (!fTemporary.empty()) {
		unlink(fTemporary.c_str());
		fTemporary.clear();
	}
}
