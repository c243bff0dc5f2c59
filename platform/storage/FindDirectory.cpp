/*
 * Turns a kind of user folder into a path, taking the environment's answer first and the password
 * database's only when HOME is not an absolute path, and makes the folder on request before the
 * path is stored.
 */
#include "FindDirectory.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Directory.h"

static bool home_from_passwd(std::string* home)
{
	// sysconf gives -1 when it knows no limit, hence the fixed size. The entry's strings lie in
	// this buffer, so pw_dir is copied out before the buffer goes.
	long size = sysconf(_SC_GETPW_R_SIZE_MAX);
	std::vector<char> buffer(size > 0 ? (size_t)size : 16384);
	struct passwd entry;
	struct passwd* result = nullptr;
	if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0
		|| result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] != '/')
		return false;
	*home = result->pw_dir;
	return true;
}

// An empty or relative HOME counts as unset, so a home found here starts with a slash.
static bool home_directory(std::string* home)
{
	const char* env = std::getenv("HOME");
	if (env != nullptr && env[0] == '/') {
		*home = env;
		return true;
	}
	return home_from_passwd(home);
}

static status_t config_home(std::string* dir)
{
	// The XDG rule: a relative $XDG_CONFIG_HOME is invalid and ignored.
	const char* xdg = std::getenv("XDG_CONFIG_HOME");
	if (xdg != nullptr && xdg[0] == '/') {
		*dir = xdg;
		return B_OK;
	}
	std::string home;
	if (!home_directory(&home))
		return B_ENTRY_NOT_FOUND;
	*dir = home + "/.config";
	return B_OK;
}

status_t find_directory(directory_which which, BPath* path, bool createIt, BVolume*)
{
	if (path == nullptr)
		return B_BAD_VALUE;
	std::string dir;
	status_t status;
	switch (which) {
		case B_USER_DIRECTORY:
			status = home_directory(&dir) ? B_OK : B_ENTRY_NOT_FOUND;
			break;
		case B_USER_CONFIG_DIRECTORY:
		case B_USER_SETTINGS_DIRECTORY:
			status = config_home(&dir);
			break;
		default:
			// An unknown kind leaves before any folder could be made.
			return B_BAD_VALUE;
	}
	if (status != B_OK)
		return status;
	// 0700, as the XDG rules ask of a settings folder that has to be made.
	if (createIt && (status = create_directory(dir.c_str(), 0700)) != B_OK)
		return status;
	return path->SetTo(dir.c_str());
}
