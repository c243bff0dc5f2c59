// Input that cannot seek (standard input, pipes, devices) as a BPositionIO.
//
// The add-on peeks at a stream's magic number, seeks back to the start and
// reads its header again, so what has been read is kept; but it is read
// from the descriptor only as far as a caller asks, and never past a limit
// that the host sets from the image's header: a pipe that never ends, or
// /dev/zero, costs the image's own size at most. What is kept lies in
// blocks of the process's memory budget.
#ifndef QUILLON_HOST_IO_PIPE_INPUT_H
#define QUILLON_HOST_IO_PIPE_INPUT_H

#include <vector>

#include <DataIO.h>

#include <image_block.h>

class PipeInput : public BPositionIO {
public:
	explicit PipeInput(int fd);  // the descriptor stays the caller's

	// Reads nothing at or past `bytes` from the start: the stream ends
	// there, if it has not before.
	void set_limit(int64 bytes) { fLimit = bytes; }

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
	// SEEK_END reads on to the stream's end or the limit.
	off_t Seek(off_t position, uint32 seekMode) override;
	off_t Position() const override { return fPosition; }

	int error() const { return fError; }            // errno of a failed read, or 0
	bool out_of_memory() const { return fNoMemory; } // what came could not be kept

private:
	struct Chunk {
		int64 start;
		ImageBlock block;
	};
	void fill_to(int64 end);

	int fFd;
	std::vector<Chunk> fChunks;
	int64 fKept = 0;
	int64 fLimit = INT64_MAX;
	bool fEnded = false;
	bool fNoMemory = false;
	int fError = 0;
	off_t fPosition = 0;
};

#endif
