#include "Directory.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "File.h"

static bool is_directory(const std::string& path)
{
	struct stat st;
	return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

status_t create_directory(const char* path, mode_t mode)
{
	if (path == nullptr || path[0] == '\0') {
		errno = EINVAL;
		return B_BAD_VALUE;
	}
	std::string folder = path;
	// From the top down: each component that is missing is made, so every
	// folder made gets the mode. A component that exists as something else
	// fails at once (mkdir gives EEXIST for it, stat tells which).
	std::string::size_type end = 0;
	while (end != std::string::npos) {
		end = folder.find('/', end + 1);
		std::string part = folder.substr(0, end);
		if (part.empty() || part.back() == '/')
			continue;  // the root, or "//" in the path
		if (::mkdir(part.c_str(), mode) == 0)
			continue;
		int error = errno;
		if (error == EEXIST) {
			if (is_directory(part))
				continue;
			error = ENOTDIR;
		} else if (is_directory(part)) {
			// A folder that exists but that this account may not write to
			// (EACCES) or that lies on a read-only file system (EROFS).
			continue;
		}
		errno = error;
		return status_from_errno(error);
	}
	return B_OK;
}
