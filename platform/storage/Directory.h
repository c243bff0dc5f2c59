// create_directory: a folder and every missing folder on the way to it.
#ifndef QUILLON_PLATFORM_DIRECTORY_H
#define QUILLON_PLATFORM_DIRECTORY_H

#include <sys/types.h>

#include "SupportDefs.h"

// Makes the folder at `path` and each missing folder above it, all with
// `mode` (less the umask); folders that exist keep their modes. B_OK when
// the folder exists at the end, also when nothing was made. On failure
// errno says why (ENOTDIR when something other than a folder stands on the
// way, EACCES, EROFS...).
status_t create_directory(const char* path, mode_t mode);

#endif
