#include "io/pipe_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Chunks double from 32 KiB to 16 MiB: a small image on a pipe keeps
// little, a large one few chunks. The first is below the size that counts
// against the budget, so that a conversion that has read only a header
// still holds none of it and may wait for memory.
const int64 kFirstChunk = 32 << 10;
static_assert(kFirstChunk < kCountedBlockBytes, "a header alone holds no budget");
const int64 kLargestChunk = 16 << 20;
// A read asks for at least this much, within the limit, so that a header
// read four bytes at a time is not a system call each.
const int64 kLeastRead = 4096;

}  // namespace

PipeInput::PipeInput(int fd) : fFd(fd) {}

// Reads until `end` bytes are kept, or the limit, or the end of the stream.
void PipeInput::fill_to(int64 end)
{
	end = std::min(end, fLimit);
	while (fKept < end && !fEnded) {
		Chunk* last = fChunks.empty() ? nullptr : &fChunks.back();
		if (last == nullptr || fKept == last->start + (int64)last->block.size()) {
			int64 size = last == nullptr ? kFirstChunk
				: std::min<int64>(2 * (int64)last->block.size(), kLargestChunk);
			Chunk chunk{fKept, ImageBlock()};
			if (!chunk.block.allocate(size)) {
				fNoMemory = true;
				return;
			}
			fChunks.push_back(std::move(chunk));
			last = &fChunks.back();
		}
		int64 room = last->start + (int64)last->block.size() - fKept;
		int64 wanted = std::min(room, std::min(fLimit - fKept, std::max(end - fKept, kLeastRead)));
		ssize_t got = ::read(fFd, last->block.data() + (fKept - last->start), (size_t)wanted);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			fError = errno != 0 ? errno : EIO;
		if (got <= 0) {
			fEnded = true;
			return;
		}
		fKept += got;
	}
}

ssize_t PipeInput::ReadAt(off_t position, void* buffer, size_t size)
{
	if (position < 0)
		return B_BAD_VALUE;
	int64 end = size > (size_t)(INT64_MAX - position) ? INT64_MAX : position + (int64)size;
	fill_to(end);
	uint8* out = static_cast<uint8*>(buffer);
	int64 at = position;
	for (const Chunk& chunk : fChunks) {
		int64 chunk_end = std::min(chunk.start + (int64)chunk.block.size(), fKept);
		if (at >= end || at < chunk.start || at >= chunk_end)
			continue;
		int64 step = std::min(end, chunk_end) - at;
		std::memcpy(out + (at - position), chunk.block.data() + (at - chunk.start), (size_t)step);
		at += step;
	}
	if (at == position && fError != 0 && position < fLimit)
		return B_IO_ERROR;
	return (ssize_t)(at - position);
}

ssize_t PipeInput::WriteAt(off_t, const void*, size_t)
{
	return B_NOT_ALLOWED;
}

off_t PipeInput::Seek(off_t position, uint32 seekMode)
{
	off_t base;
	if (seekMode == SEEK_SET) {
		base = 0;
	} else if (seekMode == SEEK_CUR) {
		base = fPosition;
	} else if (seekMode == SEEK_END) {
		fill_to(INT64_MAX);
		base = fKept;
	} else {
		return B_BAD_VALUE;
	}
	if (position < -base)
		return B_BAD_VALUE;
	fPosition = base + position;
	return fPosition;
}
