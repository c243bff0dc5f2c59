// What must hold for any input on the host's PNG path: decoded into a
// bitmap (or refused with a status and a reason), translated by the add-on
// to B_RGBA32 as the host asks for PNG output, encoded by the PNG codec as
// the add-on writes its rows, and decoded again to the same pixels.
#ifndef QUILLON_FUZZ_HOST_PNG_CHECK_H
#define QUILLON_FUZZ_HOST_PNG_CHECK_H

#include <cstddef>
#include <cstdint>

// NULL when every property held, else which one broke. Runs under the
// translate fuzzer's memory ceiling, which the caller sets.
const char* check_host_png(const uint8_t* data, size_t size);

#endif
