#include "stream_io.h"

#include <climits>

// A stream may hold more than one call can return; no call asks for more.
static size_t call_size(size_t size)
{
	return size < (size_t)SSIZE_MAX ? size : (size_t)SSIZE_MAX;
}

namespace {

// Asks `read(piece, done, size)` for the rest until it has `size` bytes or
// the stream ends; a negative result is the stream's status.
template <typename ReadPiece>
ssize_t read_until_full(void* data, size_t size, ReadPiece read)
{
	unsigned char* p = static_cast<unsigned char*>(data);
	size_t done = 0;
	while (done < size) {
		ssize_t got = read(p + done, done, call_size(size - done));
		if (got < 0)
			return got;
		if (got == 0)
			break;
		if ((size_t)got > call_size(size - done))
			return B_IO_ERROR;  // more than asked: what is in the buffer is unknown
		done += (size_t)got;
	}
	return (ssize_t)done;
}

}  // namespace

ssize_t read_full(BPositionIO* in, void* data, size_t size)
{
	return read_until_full(data, size,
		[in](void* piece, size_t, size_t wanted) { return in->Read(piece, wanted); });
}

ssize_t read_full_at(BPositionIO* in, off_t position, void* data, size_t size)
{
	return read_until_full(data, size, [in, position](void* piece, size_t done, size_t wanted) {
		return in->ReadAt(position + (off_t)done, piece, wanted);
	});
}

status_t write_all(BPositionIO* out, const void* data, size_t size)
{
	const unsigned char* p = static_cast<const unsigned char*>(data);
	size_t done = 0;
	while (done < size) {
		size_t asked = call_size(size - done);
		ssize_t written = out->Write(p + done, asked);
		if (written < 0)
			return (status_t)written;
		// A stream that claims more than it was given is broken; what it
		// really stored cannot be known.
		if (written == 0 || (size_t)written > asked)
			return B_IO_ERROR;
		done += (size_t)written;
	}
	return B_OK;
}
