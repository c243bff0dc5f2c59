// BFile: a stream over an open file descriptor, with positioned reads and
// writes (pread/pwrite) for ReadAt/WriteAt. Read and Write use the
// descriptor's own offset, so a BFile over a pipe works for sequential use.
#ifndef QUILLON_PLATFORM_FILE_H
#define QUILLON_PLATFORM_FILE_H

#include <fcntl.h>

#include "DataIO.h"

enum {
	B_READ_ONLY = O_RDONLY,
	B_WRITE_ONLY = O_WRONLY,
	B_READ_WRITE = O_RDWR,
	B_FAIL_IF_EXISTS = O_EXCL,
	B_CREATE_FILE = O_CREAT,
	B_ERASE_FILE = O_TRUNC,
	B_OPEN_AT_END = O_APPEND,
};

class BFile : public BPositionIO {
public:
	BFile();
	BFile(const char* path, uint32 openMode);
	// Wraps a descriptor; the BFile closes it only when ownsFd is true.
	BFile(int fd, bool ownsFd);
	~BFile() override;

	status_t SetTo(const char* path, uint32 openMode);
	void Unset();
	status_t InitCheck() const { return fInitStatus; }
	int Descriptor() const { return fFd; }

	ssize_t Read(void* buffer, size_t size) override;
	ssize_t Write(const void* buffer, size_t size) override;
	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 seekMode) override;
	off_t Position() const override;
	status_t SetSize(off_t size) override;
	status_t GetSize(off_t* size) const override;
	status_t Sync();

private:
	int fFd;
	bool fOwnsFd;
	status_t fInitStatus;
};

// errno as a platform status.
status_t status_from_errno(int error);

#endif
