#include "io/program_place.h"

#include <climits>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Its own frame: a buffer of a page more on the first one would have the
// stack reach a page further at every start.
__attribute__((noinline)) std::string folder_from_proc()
{
	char self[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	if (n <= 0)
		return "";
	std::string path(self, (size_t)n);
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return "";
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string read_program_folder()
{
#if QUILLON_PLATFORM_BY_ORIGIN
	// The program names the platform library by its path from "$ORIGIN",
	// so the dynamic loader has read the program's folder before it ran,
	// from /proc/self/exe as below; it gives it for the asking. (Without
	// such a name it may not have, and then the asking would crash.)
	char folder[PATH_MAX];
	void* program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
	if (program != nullptr && dlinfo(program, RTLD_DI_ORIGIN, folder) == 0)
		return folder;
#endif
	return folder_from_proc();
}

}  // namespace

std::string program_folder()
{
	// The program does not move while it runs.
	static const std::string folder = read_program_folder();
	return folder;
}

std::string resolve_from(std::string folder, std::string relative)
{
	while (relative.compare(0, 3, "../") == 0 && folder.find('/') != std::string::npos) {
		folder.erase(folder.rfind('/'));
		relative.erase(0, 3);
	}
	return folder + "/" + relative;
}

bool is_file(const std::string& path)
{
	struct stat info;
	return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_folder(const std::string& path)
{
	struct stat info;
	return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
