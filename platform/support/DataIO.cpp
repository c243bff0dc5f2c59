/*
 * Builds sequential reads and writes on positioned ones, and provides two streams over memory.
 * BPositionIO asks for the position, calls ReadAt or WriteAt there, then seeks past the bytes
 * moved, so a subclass need only supply the positioned calls. The memory streams share read_from
 * and seek_target but differ in writing: BMemoryIO cuts a write off at its fixed capacity,
 * BMallocIO grows through Reserve. In both, fLength ends the readable data, and the position may
 * lie beyond it.
 */
#include "DataIO.h"

#include <climits>
#include <cstdlib>
#include <cstring>

BDataIO::~BDataIO() = default;

BPositionIO::~BPositionIO() = default;

ssize_t BPositionIO::Read(void* buffer, size_t size)
{
	off_t position = Position();
	if (position < 0)
		return (ssize_t)position;
	ssize_t result = ReadAt(position, buffer, size);
	// The position moves by what was delivered, not what was asked; an error or an empty read
	// leaves it in place.
	if (result > 0)
		Seek(position + result, SEEK_SET);
	return result;
}

ssize_t BPositionIO::Write(const void* buffer, size_t size)
{
	off_t position = Position();
	if (position < 0)
		return (ssize_t)position;
	ssize_t result = WriteAt(position, buffer, size);
	if (result > 0)
		Seek(position + result, SEEK_SET);
	return result;
}

status_t BPositionIO::SetSize(off_t)
{
	return B_ERROR;
}

status_t BPositionIO::GetSize(off_t* size) const
{
	if (size == nullptr)
		return B_BAD_VALUE;
	// Seek is not const; a stream's size is found by seeking to its end and
	// back, which is what callers would do themselves.
	BPositionIO* self = const_cast<BPositionIO*>(this);
	off_t current = self->Position();
	if (current < 0)
		return (status_t)current;
	off_t end = self->Seek(0, SEEK_END);
	// The position is restored before end is checked, so a failed seek does not leave the stream
	// elsewhere.
	self->Seek(current, SEEK_SET);
	if (end < 0)
		return (status_t)end;
	*size = end;
	return B_OK;
}

// Positions past SSIZE_MAX cannot be returned by our ssize_t results.
static bool valid_position(off_t position)
{
	return position >= 0;
}

// Reads from `length` bytes of data at `position`: what the memory streams
// share.
static ssize_t read_from(const char* data, size_t length, off_t position, void* buffer,
	size_t size)
{
	if (buffer == nullptr || !valid_position(position))
		return B_BAD_VALUE;
	// At or past the end is 0 bytes, not an error. This also keeps an empty BMallocIO, whose data
	// is null, away from the memcpy. With length 10 and position 7, a request for 8 is cut to 3.
	if ((uint64)position >= length)
		return 0;
	size_t available = length - (size_t)position;
	if (size > available)
		size = available;
	if (size > SSIZE_MAX)
		size = SSIZE_MAX;
	std::memcpy(buffer, data + position, size);
	return (ssize_t)size;
}

// The new position of a seek from `current` in a stream of `length`
// bytes, or B_BAD_VALUE.
static off_t seek_target(off_t position, uint32 seekMode, off_t current, size_t length)
{
	off_t base;
	switch (seekMode) {
		case SEEK_SET: base = 0; break;
		case SEEK_CUR: base = current; break;
		case SEEK_END: base = (off_t)length; break;
		default: return B_BAD_VALUE;
	}
	// The first test runs before the sum is formed, so a large forward seek cannot overflow. With
	// length 100, SEEK_END and -20 give 80, and -101 is refused. A target past the end is
	// accepted.
	if ((position > 0 && base > INT64_MAX - position) || base + position < 0)
		return B_BAD_VALUE;
	return base + position;
}

// #pragma mark - BMemoryIO

BMemoryIO::BMemoryIO(void* data, size_t length)
	: fReadOnly(false), fBuffer(static_cast<char*>(data)), fLength(length),
	  fBufferSize(length), fPosition(0)
{
}

// The const is cast away only to share one pointer field; fReadOnly makes WriteAt and SetSize
// refuse before they change anything.
BMemoryIO::BMemoryIO(const void* data, size_t length)
	: fReadOnly(true), fBuffer(const_cast<char*>(static_cast<const char*>(data))),
	  fLength(length), fBufferSize(length), fPosition(0)
{
}

BMemoryIO::~BMemoryIO() = default;

ssize_t BMemoryIO::ReadAt(off_t position, void* buffer, size_t size)
{
	return read_from(fBuffer, fLength, position, buffer, size);
}

ssize_t BMemoryIO::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (fReadOnly)
		return B_NOT_ALLOWED;
	if (buffer == nullptr || !valid_position(position))
		return B_BAD_VALUE;
	// The limit is the capacity, not fLength, so a stream shortened by SetSize can be written out
	// to its full buffer again.
	if ((uint64)position >= fBufferSize)
		return 0;
	size_t room = fBufferSize - (size_t)position;
	if (size > room)
		size = room;
	if (size > SSIZE_MAX)
		size = SSIZE_MAX;
	std::memcpy(fBuffer + position, buffer, size);
	if ((size_t)position + size > fLength)
		fLength = (size_t)position + size;
	return (ssize_t)size;
}

off_t BMemoryIO::Seek(off_t position, uint32 seekMode)
{
	off_t target = seek_target(position, seekMode, (off_t)fPosition, fLength);
	if (target >= 0)
		fPosition = (size_t)target;
	return target;
}

off_t BMemoryIO::Position() const
{
	return (off_t)fPosition;
}

status_t BMemoryIO::SetSize(off_t size)
{
	if (fReadOnly)
		return B_NOT_ALLOWED;
	if (size < 0 || (uint64)size > fBufferSize)
		return B_ERROR;
	fLength = (size_t)size;
	return B_OK;
}

// #pragma mark - BMallocIO

BMallocIO::BMallocIO()
	: fBlockSize(256), fMallocSize(0), fLength(0), fData(nullptr), fPosition(0)
{
}

BMallocIO::~BMallocIO()
{
	std::free(fData);
}

void BMallocIO::SetBlockSize(size_t blockSize)
{
	// Zero is ignored because Reserve divides by the block size.
	if (blockSize > 0)
		fBlockSize = blockSize;
}

status_t BMallocIO::Reserve(size_t size)
{
	if (size <= fMallocSize)
		return B_OK;
	// Grow geometrically so that a run of small writes stays linear.
	size_t want = fMallocSize < SIZE_MAX / 2 ? fMallocSize * 2 : SIZE_MAX;
	// With 256 bytes held and 600 needed, doubling gives 512, which is raised to 600 and then
	// rounded up to 768 for blocks of 256.
	if (want < size)
		want = size;
	if (want % fBlockSize != 0 && want <= SIZE_MAX - fBlockSize)
		want += fBlockSize - want % fBlockSize;
	// A failed realloc leaves the old block intact, so fData is replaced only on success. Growth
	// may move the data, which invalidates a pointer obtained from Buffer().
	char* data = static_cast<char*>(std::realloc(fData, want));
	if (data == nullptr)
		return B_NO_MEMORY;
	fData = data;
	fMallocSize = want;
	return B_OK;
}

ssize_t BMallocIO::ReadAt(off_t position, void* buffer, size_t size)
{
	return read_from(fData, fLength, position, buffer, size);
}

ssize_t BMallocIO::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (buffer == nullptr || !valid_position(position))
		return B_BAD_VALUE;
	// Keeps the result within ssize_t and the end of the write from wrapping around.
	if (size > SSIZE_MAX || (uint64)position > SIZE_MAX - size)
		return B_BAD_VALUE;
	// Nothing to store; an empty stream has no buffer to copy into yet.
	if (size == 0)
		return 0;
	size_t end = (size_t)position + size;
	status_t status = Reserve(end);
	if (status != B_OK)
		return status;
	// A write beyond the end leaves a gap that must read as zeros: at position 10 in a stream of 4
	// bytes, bytes 4 to 9 are cleared.
	if ((size_t)position > fLength)
		std::memset(fData + fLength, 0, (size_t)position - fLength);
	std::memcpy(fData + position, buffer, size);
	if (end > fLength)
		fLength = end;
	return (ssize_t)size;
}

off_t BMallocIO::Seek(off_t position, uint32 seekMode)
{
	off_t target = seek_target(position, seekMode, fPosition, fLength);
	if (target >= 0)
		fPosition = target;
	return target;
}

off_t BMallocIO::Position() const
{
	return fPosition;
}

status_t BMallocIO::SetSize(off_t size)
{
	if (size < 0 || (uint64)size > SIZE_MAX)
		return B_BAD_VALUE;
	// Buffer() is null after this, but fPosition stays, so a later Write starts there and zeros
	// fill the space before it.
	if (size == 0) {
		std::free(fData);
		fData = nullptr;
		fMallocSize = 0;
		fLength = 0;
		return B_OK;
	}
	status_t status = Reserve((size_t)size);
	if (status != B_OK)
		return status;
	// Shrinking keeps the allocation and its old bytes, so they are cleared when the stream grows
	// over them again.
	if ((size_t)size > fLength)
		std::memset(fData + fLength, 0, (size_t)size - fLength);
	fLength = (size_t)size;
	return B_OK;
}
