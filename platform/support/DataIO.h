// Byte streams: BDataIO (sequential), BPositionIO (positioned), and the two
// memory-backed streams BMemoryIO (a fixed buffer) and BMallocIO (growable).
//
// Read and ReadAt return the bytes delivered (fewer at the end of the
// stream) or a negative status; Write and WriteAt the bytes stored or a
// negative status. Seek returns the new position, or a negative status.
#ifndef QUILLON_PLATFORM_DATA_IO_H
#define QUILLON_PLATFORM_DATA_IO_H

#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END

#include "SupportDefs.h"

class BDataIO {
public:
	BDataIO() = default;
	virtual ~BDataIO();

	virtual ssize_t Read(void* buffer, size_t size) = 0;
	virtual ssize_t Write(const void* buffer, size_t size) = 0;

	BDataIO(const BDataIO&) = delete;
	BDataIO& operator=(const BDataIO&) = delete;
};

class BPositionIO : public BDataIO {
public:
	BPositionIO() = default;
	~BPositionIO() override;

	// Read and Write work at the current position and move it on.
	ssize_t Read(void* buffer, size_t size) override;
	ssize_t Write(const void* buffer, size_t size) override;

	// ReadAt and WriteAt leave the current position where it is.
	virtual ssize_t ReadAt(off_t position, void* buffer, size_t size) = 0;
	virtual ssize_t WriteAt(off_t position, const void* buffer, size_t size) = 0;

	virtual off_t Seek(off_t position, uint32 seekMode) = 0;
	virtual off_t Position() const = 0;

	virtual status_t SetSize(off_t size);
	virtual status_t GetSize(off_t* size) const;
};

// A stream over a caller's buffer. Writes never grow it.
class BMemoryIO : public BPositionIO {
public:
	BMemoryIO(void* data, size_t length);
	BMemoryIO(const void* data, size_t length);  // read-only
	~BMemoryIO() override;

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 seekMode) override;
	off_t Position() const override;
	status_t SetSize(off_t size) override;

private:
	bool fReadOnly;
	char* fBuffer;
	size_t fLength;  // bytes of valid data
	size_t fBufferSize;
	size_t fPosition;
};

// A stream that owns a heap buffer and grows it on writes.
class BMallocIO : public BPositionIO {
public:
	BMallocIO();
	~BMallocIO() override;

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 seekMode) override;
	off_t Position() const override;
	status_t SetSize(off_t size) override;

	void SetBlockSize(size_t blockSize);
	const void* Buffer() const { return fData; }
	size_t BufferLength() const { return fLength; }

private:
	status_t Reserve(size_t size);

	size_t fBlockSize;
	size_t fMallocSize;
	size_t fLength;
	char* fData;
	off_t fPosition;
};

#endif
