/*
 * Opens a translator add-on with dlopen and turns its exported symbols into typed pointers in a
 * LoadedAddon. Loading is all or nothing: one unresolved name closes the handle again and fails
 * the call. The pointers lead into the loaded object, so they hold only until unload_addon closes
 * it. Two helpers find the default add-on beside the running program and format a version number.
 */
#include "addon_loader.h"

#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// The nine names the Kit resolves, in the order load_addon stores them.
enum ExportIndex {
	kName, kInfo, kVersion, kInputFormats, kOutputFormats,
	kIdentify, kTranslate, kMakeConfig, kGetConfigMessage, kExportCount
};

// Each name sits at the index of its ExportIndex value. load_addon casts by that index, so a swap
// here would give a symbol the wrong type.
constexpr const char* kExportNames[kExportCount] = {
	"translatorName", "translatorInfo", "translatorVersion", "inputFormats", "outputFormats",
	"Identify", "Translate", "MakeConfig", "GetConfigMessage",
};

// The address of one exported name, or NULL when the add-on lacks it.
void* resolve(void* handle, const char* name)
{
	// Clears any older error, so that the check after dlsym sees only this lookup's.
	dlerror();
	void* symbol = dlsym(handle, name);
	return dlerror() == nullptr ? symbol : nullptr;
}

}  // namespace

bool load_addon(const std::string& path, LoadedAddon* addon, std::string* error)
{
	// RTLD_NOW: a missing dependency shows up here, not in the middle of a
	// translation. RTLD_LOCAL keeps the add-on's hidden helpers its own.
	void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (handle == nullptr) {
		// Read once into a variable, because dlerror clears its message when it returns it.
		const char* why = dlerror();
		*error = why ? why : "cannot load the add-on";
		return false;
	}
	void* symbols[kExportCount];
	for (int i = 0; i < kExportCount; i++) {
		symbols[i] = resolve(handle, kExportNames[i]);
		if (symbols[i] == nullptr) {
			*error = std::string("not a translator add-on: it does not export ")
				+ kExportNames[i];
			dlclose(handle);
			return false;
		}
	}
	// Filled in locally and copied at the end, so a failed load leaves *addon untouched.
	LoadedAddon loaded;
	loaded.handle = handle;
	loaded.name = static_cast<const char*>(symbols[kName]);
	loaded.info = static_cast<const char*>(symbols[kInfo]);
	loaded.version = static_cast<const int32*>(symbols[kVersion]);
	loaded.input_formats = static_cast<const translation_format*>(symbols[kInputFormats]);
	loaded.output_formats = static_cast<const translation_format*>(symbols[kOutputFormats]);
	loaded.identify = reinterpret_cast<translator_identify_func>(symbols[kIdentify]);
	loaded.translate = reinterpret_cast<translator_translate_func>(symbols[kTranslate]);
	loaded.make_config = reinterpret_cast<translator_make_config_func>(symbols[kMakeConfig]);
	loaded.get_config_message =
		reinterpret_cast<translator_get_config_message_func>(symbols[kGetConfigMessage]);
	*addon = loaded;
	return true;
}

void unload_addon(LoadedAddon* addon)
{
	// The reset below nulls the handle, so a second call does nothing.
	if (addon->handle != nullptr)
		dlclose(addon->handle);
	*addon = LoadedAddon();
}

std::string default_addon_path()
{
	char self[PATH_MAX];
	// readlink writes no terminating zero, so the string is built from the length n.
	ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	if (n <= 0)
		return "./Quillon.so";
	std::string path(self, (size_t)n);
	size_t slash = path.rfind('/');
	return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/Quillon.so";
}

std::string version_text(int32 version)
{
	char text[32];
	// Widened first so that the lowest int32 can be negated. The sign is printed apart: -5 gives
	// "-0.05", where -5 / 100 alone would lose it.
	int64 v = version;
	const char* sign = v < 0 ? "-" : "";
	if (v < 0)
		v = -v;
	std::snprintf(text, sizeof text, "%s%lld.%02lld", sign, (long long)(v / 100),
		(long long)(v % 100));
	return text;
}
