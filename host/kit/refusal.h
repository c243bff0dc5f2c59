// Why the add-on refused a file, in words. The add-on answers with a status
// code only; for a file that starts like one of its two stream kinds this
// program reads the header itself and names the field that is to blame.
#ifndef QUILLON_HOST_KIT_REFUSAL_H
#define QUILLON_HOST_KIT_REFUSAL_H

#include <string>

#include <DataIO.h>
#include <SupportDefs.h>

// The reason for a stream that is neither kind: "not a Sun Raster image or
// translator bitmap, nor a PNG image", naming every format this program
// reads.
std::string neither_kind_reason();

// For a stream that Identify or Translate refused with `status`: true with
// the reason in *why when the stream starts with the Sun Raster or the
// bitmap magic number ("Sun Raster depth 16 is not supported", "declares
// 50000 x 50000 pixels: more than the memory limit of 11.8 GB"), judged
// against `memory_ceiling`, the most one translation may use. False for
// any other stream, and for statuses that are not about the header or the
// image's size; the status's own reason then stands. Reads with ReadAt, so
// the stream's position does not change.
bool explain_refusal(BPositionIO* stream, status_t status, int64 memory_ceiling,
	std::string* why);

#endif
