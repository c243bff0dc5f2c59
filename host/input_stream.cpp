/*
 * Gives a conversion one seekable stream, whatever its input is. open() keeps a regular file on
 * its descriptor, while read_all copies everything else into memory; decode_if_png may then
 * replace either with a decoded bitmap. fStream points at the result, which the InputStream owns,
 * so it is valid only while that object lives.
 */
#include "input_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codecs/png.h"

std::string error_text(int error)
{
	char buffer[256];
	// The GNU strerror_r returns its text, which may or may not be buffer.
	return strerror_r(error, buffer, sizeof buffer);
}

ssize_t InputFile::note(ssize_t result)
{
	// Only the first failure is kept, so a later one cannot hide its cause; EIO stands in when
	// errno is 0, because 0 means no error.
	if (result < 0 && fError == 0)
		fError = errno != 0 ? errno : EIO;
	return result;
}

ssize_t InputFile::Read(void* buffer, size_t size)
{
	errno = 0;
	return note(BFile::Read(buffer, size));
}

ssize_t InputFile::ReadAt(off_t position, void* buffer, size_t size)
{
	errno = 0;
	return note(BFile::ReadAt(position, buffer, size));
}

bool InputStream::open(const std::string& path, std::string* reason, bool decode_png)
{
	if (path == "-")
		return read_all(STDIN_FILENO, reason) && (!decode_png || decode_if_png(reason));
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		*reason = error_text(errno);
		return false;
	}
	struct stat st;
	if (fstat(fd, &st) != 0) {
		*reason = error_text(errno);
		::close(fd);
		return false;
	}
	if (S_ISDIR(st.st_mode)) {
		*reason = error_text(EISDIR);
		::close(fd);
		return false;
	}
	if (!S_ISREG(st.st_mode)) {
		// Once read_all returns nothing more is read from the descriptor, so it can be closed
		// before any decoding.
		bool ok = read_all(fd, reason);
		::close(fd);
		return ok && (!decode_png || decode_if_png(reason));
	}
	fFile.reset(new InputFile(fd));
	fStream = fFile.get();
	return !decode_png || decode_if_png(reason);
}

// Streams that cannot seek are read whole into memory: the add-on peeks at
// the magic number and seeks back to the start.
bool InputStream::read_all(int fd, std::string* reason)
{
	fMemory.reset(new BMallocIO);
	fMemory->SetBlockSize(1 << 20);
	BFile source(fd, false);
	static constexpr size_t kChunk = 1 << 20;
	std::unique_ptr<char[]> chunk(new char[kChunk]);
	for (;;) {
		errno = 0;
		ssize_t n = source.Read(chunk.get(), kChunk);
		if (n < 0) {
			fReadError = errno != 0 ? errno : EIO;
			*reason = "read error: " + error_text(fReadError);
			return false;
		}
		if (n == 0)
			break;
		if (fMemory->Write(chunk.get(), (size_t)n) != n) {
			*reason = "image too large for memory";
			return false;
		}
	}
	// Writing left the position at the end; readers must start at byte 0.
	fMemory->Seek(0, SEEK_SET);
	fStream = fMemory.get();
	return true;
}

bool InputStream::decode_if_png(std::string* reason)
{
	if (!looks_like_png(fStream))
		return true;
	size_t size = 0;
	fStream->Seek(0, SEEK_SET);
	if (decode_png(fStream, &fPngBitmap, &size, reason) != B_OK)
		return false;
	// This stream reads fPngBitmap's memory in place, so the bitmap must outlive it unchanged.
	fPngStream.reset(new BMemoryIO(static_cast<const void*>(fPngBitmap.data()), size));
	fStream = fPngStream.get();
	return true;
}
