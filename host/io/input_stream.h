// io/ is the host's files: the input of a conversion (here, with
// pipe_input and input_extent for what cannot seek), the output that is
// named only when it is whole (output_file), and the program's own folder
// (program_place). It knows no format but how far the add-on's own headers
// say a pipe is to be read.
//
// The input of one conversion as a BPositionIO. A regular file stays a
// file-backed stream (the add-on reads its pixel block straight from the
// file, with no copy in the host); standard input, pipes and devices, which
// cannot seek, are read through a PipeInput, no further than the image on
// them can reach.
#ifndef QUILLON_HOST_IO_INPUT_STREAM_H
#define QUILLON_HOST_IO_INPUT_STREAM_H

#include <memory>
#include <string>

#include <DataIO.h>
#include <File.h>

#include "io/pipe_input.h"

// A BFile that remembers the errno of its first failed read, so that a
// read error can be told from a file that is cut short.
//
// Its first kilobyte is read once, at the first small read there, and the
// small reads that fall within it are served from memory: the host and the
// add-on each read the header in a few small pieces, and go back to the
// start in between, a dozen system calls where one does. Reading and
// seeking both keep their own position and read with pread, so nothing
// depends on the descriptor's offset.
class InputFile : public BFile {
public:
	explicit InputFile(int fd) : BFile(fd, true) {}
	ssize_t Read(void* buffer, size_t size) override;
	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	off_t Seek(off_t position, uint32 seekMode) override;
	off_t Position() const override;
	int error() const { return fError; }

	static const size_t kHeadBytes = 1024;

private:
	ssize_t note(ssize_t result);
	bool load_head();
	int fError = 0;
	off_t fPosition = 0;
	ssize_t fHeadSize = -1;  // -1 until read; may be short, at the end of the file
	uint8 fHead[kHeadBytes];
};

class InputStream {
public:
	InputStream() = default;
	~InputStream();

	InputStream(const InputStream&) = delete;
	InputStream& operator=(const InputStream&) = delete;

	// Opens "-" (standard input) or a path. On failure returns false with
	// the reason in words.
	bool open(const std::string& path, std::string* reason);

	BPositionIO* stream() const { return fStream; }
	// The errno of a failed read, or 0.
	int read_error() const;
	// Input from a pipe that could not be kept for want of memory.
	bool out_of_memory() const { return fPipe && fPipe->out_of_memory(); }

private:
	void open_pipe(int fd, bool owned);

	std::unique_ptr<InputFile> fFile;
	std::unique_ptr<PipeInput> fPipe;
	int fPipeFd = -1;  // closed with the stream when it is ours
	BPositionIO* fStream = nullptr;
};

// strerror, thread-safe.
std::string error_text(int error);

#endif
