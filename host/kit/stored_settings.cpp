/*
 * Looks up and loads the add-on's settings through the shared settings code, or repoints
 * XDG_CONFIG_HOME for this process so that a later lookup finds no file.
 */
#include "kit/stored_settings.h"

#include <cstdio>
#include <cstdlib>

#include <settings_file.h>

namespace {

const char kNowhere[] = "/dev/null";

}  // namespace

std::string stored_settings_path()
{
	return find_settings_dir().path + "/" RAS_SETTINGS_FILE_NAME;
}

StoredSettings read_stored_settings()
{
	StoredSettings stored;
	stored.path = stored_settings_path();
	RASSettings settings = {};
	load_settings(&settings);
	stored.rle_compression = settings.rle_compression;
	return stored;
}

void hide_settings_from_addon()
{
	setenv("XDG_CONFIG_HOME", kNowhere, 1);
}
