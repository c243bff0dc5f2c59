// find_directory: where the user's files of a kind live. On Linux the
// settings directory follows the XDG base-directory convention.
#ifndef QUILLON_PLATFORM_FIND_DIRECTORY_H
#define QUILLON_PLATFORM_FIND_DIRECTORY_H

#include "Path.h"
#include "SupportDefs.h"

class BVolume;

typedef enum {
	B_USER_DIRECTORY = 3000,
	B_USER_CONFIG_DIRECTORY = 3001,
	B_USER_SETTINGS_DIRECTORY = 3006,
} directory_which;

// B_USER_SETTINGS_DIRECTORY: $XDG_CONFIG_HOME when it is an absolute path,
// else $HOME/.config, else the account's home directory from the password
// database plus "/.config". The directory, and every missing folder above
// it, is created (mode 0700) only when createIt is true. Returns B_ENTRY_NOT_FOUND when no home can be determined.
status_t find_directory(directory_which which, BPath* path, bool createIt = false,
	BVolume* volume = nullptr);

#endif
