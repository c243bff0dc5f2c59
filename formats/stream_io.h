// Whole reads and writes on a caller's stream. A BDataIO may deliver or
// store fewer bytes than asked at any call (a pipe, a socket, a stream of
// the caller's that hands out a few bytes at a time) and still have more
// to give or take; only a read of 0 is the end of the stream, and only a
// write of 0 or a negative result a failure. Every read and write of the
// add-on goes through these, so a stream's call sizes never change what
// the add-on makes of it.
#ifndef QUILLON_FORMATS_STREAM_IO_H
#define QUILLON_FORMATS_STREAM_IO_H

#include <DataIO.h>
#include <SupportDefs.h>

// Reads at the stream's position until `size` bytes have come or the stream
// ends. Returns the bytes delivered (fewer only at the end), or the
// stream's negative status when a read fails, whatever came before it.
ssize_t read_full(BPositionIO* in, void* data, size_t size);

// The same with ReadAt from `position`; the stream's position is left
// alone.
ssize_t read_full_at(BPositionIO* in, off_t position, void* data, size_t size);

// Writes all `size` bytes, continuing after a write that stores fewer. A
// write that stores nothing is B_IO_ERROR; a negative result is the
// stream's own status. Nothing is retried after either.
status_t write_all(BPositionIO* out, const void* data, size_t size);

#endif
