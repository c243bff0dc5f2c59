// Basic types of our BeOS-style platform layer.
#ifndef QUILLON_PLATFORM_SUPPORT_DEFS_H
#define QUILLON_PLATFORM_SUPPORT_DEFS_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

// Signed, so that a negative status keeps its value when a stream call returns it as a wider
// ssize_t or off_t.
typedef int32 status_t;
typedef int64 bigtime_t;
typedef int32 thread_id;
typedef uint32 type_code;

#include "Errors.h"

#endif
