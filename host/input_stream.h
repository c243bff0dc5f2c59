// The input of one conversion as a BPositionIO. A regular file stays a
// file-backed stream (the add-on reads its pixel block straight from the
// file, with no copy in the host); standard input, pipes and devices, which
// cannot seek, are read into memory first; a PNG is decoded into a
// translator bitmap stream in memory.
#ifndef QUILLON_HOST_INPUT_STREAM_H
#define QUILLON_HOST_INPUT_STREAM_H

#include <memory>
#include <string>

#include <DataIO.h>
#include <File.h>

#include <image_block.h>

// A BFile that remembers the errno of its first failed read, so that a
// read error can be told from a file that is cut short.
class InputFile : public BFile {
public:
	explicit InputFile(int fd) : BFile(fd, true) {}
	ssize_t Read(void* buffer, size_t size) override;
	ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
	int error() const { return fError; }

private:
	ssize_t note(ssize_t result);
	int fError = 0;
};

class InputStream {
public:
	// Opens "-" (standard input) or a path, decoding a PNG unless told not
	// to. On failure returns false with the reason in words.
	bool open(const std::string& path, std::string* reason, bool decode_png = true);

	BPositionIO* stream() const { return fStream; }
	// The errno of a failed read of the file, or 0.
	int read_error() const { return fFile ? fFile->error() : fReadError; }

private:
	bool read_all(int fd, std::string* reason);
	bool decode_if_png(std::string* reason);

	std::unique_ptr<InputFile> fFile;
	std::unique_ptr<BMallocIO> fMemory;
	ImageBlock fPngBitmap;
	std::unique_ptr<BMemoryIO> fPngStream;
	BPositionIO* fStream = nullptr;
	int fReadError = 0;
};

// strerror, thread-safe.
std::string error_text(int error);

#endif
