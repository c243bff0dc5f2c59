// Many small reads gathered into few. Codec libraries read a file a field
// at a time (libspng asks for every chunk's length, type and CRC apart);
// on a file or a pipe each of those would be a system call. The buffer is
// 64 KiB, whatever the image.
#ifndef QUILLON_HOST_CODECS_BUFFERED_IO_H
#define QUILLON_HOST_CODECS_BUFFERED_IO_H

#include <cstddef>
#include <memory>

#include <DataIO.h>
#include <SupportDefs.h>

// Reads from the stream's position on, with Read only.
class BufferedReader {
public:
	explicit BufferedReader(BPositionIO* in);

	// Up to `size` bytes: fewer only where the stream ends; or the
	// stream's negative status.
	ssize_t read(void* data, size_t size);

private:
	BPositionIO* fIn;
	std::unique_ptr<uint8[]> fBuffer;
	size_t fHave = 0;
	size_t fAt = 0;
};

#endif
