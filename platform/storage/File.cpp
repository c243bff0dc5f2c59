#include "File.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

status_t status_from_errno(int error)
{
	switch (error) {
		// Codes without a case, such as ENOSPC or ESPIPE, all come out as B_IO_ERROR.
		case 0: return B_OK;
		case ENOMEM: return B_NO_MEMORY;
		case EACCES:
		case EPERM:
		case EROFS: return B_PERMISSION_DENIED;
		case ENOENT: return B_ENTRY_NOT_FOUND;
		case EINVAL: return B_BAD_VALUE;
		case EEXIST: return B_NAME_IN_USE;
		case EINTR: return B_INTERRUPTED;
		case EAGAIN: return B_WOULD_BLOCK;
		default: return B_IO_ERROR;
	}
}

BFile::BFile() : fFd(-1), fOwnsFd(false), fInitStatus(B_NO_INIT) {}

BFile::BFile(const char* path, uint32 openMode) : BFile()
{
	SetTo(path, openMode);
}

BFile::BFile(int fd, bool ownsFd)
	: fFd(fd), fOwnsFd(ownsFd), fInitStatus(fd >= 0 ? B_OK : B_BAD_VALUE)
{
}

BFile::~BFile()
{
	Unset();
}

status_t BFile::SetTo(const char* path, uint32 openMode)
{
	// The old file goes before the new path is looked at, so a failed SetTo leaves no descriptor
	// rather than the previous one.
	Unset();
	if (path == nullptr)
		return fInitStatus = B_BAD_VALUE;
	// The mode bits are O_ flags already and pass straight through. O_CLOEXEC keeps the descriptor
	// from programs started by exec; 0666 matters only when a file is created, and the umask
	// reduces it.
	int fd = ::open(path, (int)openMode | O_CLOEXEC, 0666);
	if (fd < 0)
		return fInitStatus = status_from_errno(errno);
	fFd = fd;
	fOwnsFd = true;
	return fInitStatus = B_OK;
}

void BFile::Unset()
{
	// A borrowed descriptor is forgotten but left open. The reset to -1 makes a second Unset, or
	// the destructor after one, harmless.
	if (fFd >= 0 && fOwnsFd)
		::close(fFd);
	fFd = -1;
	fOwnsFd = false;
	fInitStatus = B_NO_INIT;
}

// read(2) and write(2) may transfer less than asked on pipes and after
// signals; a stream call delivers all it can, so loop until done or stuck.
template <typename Op>
static ssize_t transfer_all(size_t size, Op op)
{
	// The count is returned as ssize_t, where a larger one would turn negative and read as an
	// error.
	if (size > SSIZE_MAX)
		size = SSIZE_MAX;
	size_t done = 0;
	while (done < size) {
		ssize_t n = op(done, size - done);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			// Bytes already moved outrank the error: if 4096 of 10000 arrive and the next call
			// fails, the caller gets 4096.
			return done > 0 ? (ssize_t)done : status_from_errno(errno);
		}
		// Zero means end of file for a read; stopping here also keeps a write that makes no
		// progress from looping forever.
		if (n == 0)
			break;
		done += (size_t)n;
	}
	return (ssize_t)done;
}

ssize_t BFile::Read(void* buffer, size_t size)
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	char* bytes = static_cast<char*>(buffer);
	return transfer_all(size, [&](size_t done, size_t left) {
		return ::read(fFd, bytes + done, left);
	});
}

ssize_t BFile::Write(const void* buffer, size_t size)
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	const char* bytes = static_cast<const char*>(buffer);
	return transfer_all(size, [&](size_t done, size_t left) {
		return ::write(fFd, bytes + done, left);
	});
}

ssize_t BFile::ReadAt(off_t position, void* buffer, size_t size)
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	if (position < 0)
		return B_BAD_VALUE;
	char* bytes = static_cast<char*>(buffer);
	return transfer_all(size, [&](size_t done, size_t left) {
		// pread leaves the descriptor's offset alone, so each round adds what is done: from
		// position 100 with 30 bytes read, the next round starts at 130.
		return ::pread(fFd, bytes + done, left, position + (off_t)done);
	});
}

ssize_t BFile::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	if (position < 0)
		return B_BAD_VALUE;
	const char* bytes = static_cast<const char*>(buffer);
	return transfer_all(size, [&](size_t done, size_t left) {
		return ::pwrite(fFd, bytes + done, left, position + (off_t)done);
	});
}

off_t BFile::Seek(off_t position, uint32 seekMode)
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	off_t result = ::lseek(fFd, position, (int)seekMode);
	return result < 0 ? status_from_errno(errno) : result;
}

off_t BFile::Position() const
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	// Moving by 0 from the current offset reports it without changing it; a pipe has no offset, so
	// this fails there.
	off_t result = ::lseek(fFd, 0, SEEK_CUR);
	return result < 0 ? status_from_errno(errno) : result;
}

status_t BFile::SetSize(off_t size)
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	// A regular file open for writing that has the size already is left
	// alone: ext4 takes a cut to 0 as a sign that the file is being
	// rewritten and pushes all its data to the disk when it is closed,
	// which cost a translation that asked whether its output could be cut
	// back more than its reads.
	struct stat st;
	int mode = ::fcntl(fFd, F_GETFL);
	if (mode >= 0 && (mode & O_ACCMODE) != O_RDONLY && ::fstat(fFd, &st) == 0
		&& S_ISREG(st.st_mode) && st.st_size == size)
		return B_OK;
	return ::ftruncate(fFd, size) == 0 ? B_OK : status_from_errno(errno);
}

status_t BFile::GetSize(off_t* size) const
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	if (size == nullptr)
		return B_BAD_VALUE;
	struct stat st;
	if (::fstat(fFd, &st) != 0)
		return status_from_errno(errno);
	*size = st.st_size;
	return B_OK;
}

status_t BFile::Sync()
{
	if (fInitStatus != B_OK)
		return fInitStatus;
	return ::fsync(fFd) == 0 ? B_OK : status_from_errno(errno);
}
