// The settings-file parser: each input is a whole settings file, written to
// a folder of its own and loaded from there (see checks.h).
#include "checks.h"
#include "trap_if_broken.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

#include <settings_file.h>

static std::string g_dir;

static void remove_dir()
{
	std::remove((g_dir + "/" RAS_SETTINGS_FILE_NAME).c_str());
	rmdir(g_dir.c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	const char* base = std::getenv("TMPDIR");
	std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp")
		+ "/quillon-fuzz-settings.XXXXXX";
	if (mkdtemp(&pattern[0]) == nullptr)
		std::abort();
	g_dir = pattern;
	std::atexit(remove_dir);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	return trap_if_broken(check_settings(data, size, g_dir));
}
