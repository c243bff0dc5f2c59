#include "io/input_stream.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/input_extent.h"

std::string error_text(int error)
{
	char buffer[256];
	// The GNU strerror_r returns its text, which may or may not be buffer.
	return strerror_r(error, buffer, sizeof buffer);
}

ssize_t InputFile::note(ssize_t result)
{
	if (result < 0 && fError == 0)
		fError = errno != 0 ? errno : EIO;
	return result;
}

bool InputFile::load_head()
{
	if (fHeadSize < 0) {
		errno = 0;
		ssize_t got = BFile::ReadAt(0, fHead, sizeof fHead);
		if (got < 0) {
			note(got);
			return false;
		}
		fHeadSize = got;
	}
	return true;
}

ssize_t InputFile::ReadAt(off_t position, void* buffer, size_t size)
{
	if (position >= 0 && size < kHeadBytes && (size_t)position < kHeadBytes && load_head()
		&& (size_t)position + size <= (size_t)fHeadSize) {
		std::memcpy(buffer, fHead + position, size);
		return (ssize_t)size;
	}
	errno = 0;
	return note(BFile::ReadAt(position, buffer, size));
}

ssize_t InputFile::Read(void* buffer, size_t size)
{
	ssize_t got = ReadAt(fPosition, buffer, size);
	if (got > 0)
		fPosition += got;
	return got;
}

off_t InputFile::Seek(off_t position, uint32 seekMode)
{
	if (seekMode == SEEK_CUR) {
		if ((position > 0 && fPosition > INT64_MAX - position) || fPosition + position < 0)
			return status_from_errno(position > 0 ? EOVERFLOW : EINVAL);
		position += fPosition;
		seekMode = SEEK_SET;
	}
	if (seekMode == SEEK_SET && position >= 0) {
		fPosition = position;
		return fPosition;
	}
	// From the end, or refused: as the system does it.
	off_t result = BFile::Seek(position, seekMode);
	if (result >= 0)
		fPosition = result;
	return result;
}

off_t InputFile::Position() const
{
	return fPosition;
}

InputStream::~InputStream()
{
	fPipe.reset();
	if (fPipeFd >= 0)
		::close(fPipeFd);
}

int InputStream::read_error() const
{
	if (fFile)
		return fFile->error();
	return fPipe ? fPipe->error() : 0;
}

// The head tells how far the image can reach; a head that is none of the
// add-on's leaves the reading to whoever reads, which for anything that is
// no image at all is the head alone.
void InputStream::open_pipe(int fd, bool owned)
{
	fPipe.reset(new PipeInput(fd));
	if (owned)
		fPipeFd = fd;
	uint8 head[kExtentHeadBytes];
	ssize_t got = fPipe->ReadAt(0, head, sizeof head);
	int64 extent = image_extent(head, got > 0 ? (size_t)got : 0);
	if (extent >= 0)
		fPipe->set_limit(extent);
	fStream = fPipe.get();
}

bool InputStream::open(const std::string& path, std::string* reason)
{
	if (path == "-") {
		open_pipe(STDIN_FILENO, false);
		return true;
	}
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		*reason = error_text(errno);
		return false;
	}
	struct stat st;
	int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
	if (error != 0) {
		*reason = error_text(error);
		::close(fd);
		return false;
	}
	if (!S_ISREG(st.st_mode)) {
		open_pipe(fd, true);
		return true;
	}
	fFile.reset(new InputFile(fd));
	fStream = fFile.get();
	return true;
}
