/*
 * Serves small reads from a 64 KiB buffer. The bytes from fAt up to fHave are still unread, and
 * the stream is asked for more only once the two meet, which keeps the bytes in order.
 */
#include "codecs/buffered_io.h"

#include <algorithm>
#include <cstring>

namespace {

const size_t kReadBuffer = 64 << 10;

}  // namespace

BufferedReader::BufferedReader(BPositionIO* in) : fIn(in), fBuffer(new uint8[kReadBuffer]) {}

ssize_t BufferedReader::read(void* data, size_t size)
{
	uint8* out = static_cast<uint8*>(data);
	size_t done = 0;
	while (done < size) {
		if (fAt == fHave) {
			// A large request goes straight to the stream.
			if (size - done >= kReadBuffer) {
				// The buffer is empty at this point, so reading past it skips no bytes.
				ssize_t n = fIn->Read(out + done, size - done);
				if (n < 0)
					return done > 0 ? (ssize_t)done : n;
				if (n == 0)
					break;
				done += (size_t)n;
				continue;
			}
			ssize_t n = fIn->Read(fBuffer.get(), kReadBuffer);
			if (n < 0)
				return done > 0 ? (ssize_t)done : n;
			if (n == 0)
				break;
			fHave = (size_t)n;
			fAt = 0;
		}
		size_t step = std::min(size - done, fHave - fAt);
		std::memcpy(out + done, fBuffer.get() + fAt, step);
		fAt += step;
		done += step;
	}
	return (ssize_t)done;
}
