#include "kit/addon_loader.h"

#include "io/program_place.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <vector>

namespace {

// The nine names the Kit resolves, in the order load_addon stores them.
enum ExportIndex {
	kName, kInfo, kVersion, kInputFormats, kOutputFormats,
	kIdentify, kTranslate, kMakeConfig, kGetConfigMessage, kExportCount
};

constexpr const char* kExportNames[kExportCount] = {
	"translatorName", "translatorInfo", "translatorVersion", "inputFormats", "outputFormats",
	"Identify", "Translate", "MakeConfig", "GetConfigMessage",
};

// The address of one exported name, or NULL when the add-on lacks it.
void* resolve(void* handle, const char* name)
{
	dlerror();
	void* symbol = dlsym(handle, name);
	return dlerror() == nullptr ? symbol : nullptr;
}

constexpr const char kAddonFile[] = "Quillon.so";
constexpr const char kAddonPathVariable[] = "QUILLON_ADDON_PATH";

// The places searched when no --addon is given, in order.
std::vector<std::string> search_places(std::string* described)
{
	std::vector<std::string> places;
	if (const char* list = std::getenv(kAddonPathVariable)) {
		std::string entries = list;
		size_t start = 0;
		while (start <= entries.size()) {
			size_t colon = entries.find(':', start);
			if (colon == std::string::npos)
				colon = entries.size();
			if (colon > start)
				places.push_back(entries.substr(start, colon - start));
			start = colon + 1;
		}
		if (!places.empty())
			*described = std::string(kAddonPathVariable) + ", ";
	}
	std::string program = program_folder();
	if (program.empty()) {
		places.push_back(".");
		*described += "the current folder";
		return places;
	}
	places.push_back(program);
	places.push_back(resolve_from(program, QUILLON_ADDON_DIR_FROM_PROGRAM));
	*described += program + " or " + places.back();
	return places;
}

}  // namespace

bool find_addon(const std::string& requested, std::string* path, std::string* error)
{
	if (!requested.empty()) {
		// A bare name is a file in the current folder, as for any other
		// file argument; dlopen would search the library path for it.
		*path = requested.find('/') == std::string::npos ? "./" + requested : requested;
		return true;
	}
	std::string described;
	for (const std::string& place : search_places(&described)) {
		std::string candidate = is_folder(place) ? place + "/" + kAddonFile : place;
		if (is_file(candidate)) {
			*path = candidate;
			return true;
		}
	}
	*error = std::string("cannot find the add-on ") + kAddonFile + " in " + described
		+ "; give --addon PATH";
	return false;
}

bool load_addon(const std::string& path, LoadedAddon* addon, std::string* error)
{
	// RTLD_NOW: a missing dependency shows up here, not in the middle of a
	// translation. RTLD_LOCAL keeps the add-on's hidden helpers its own.
	void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (handle == nullptr) {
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
	LoadedAddon loaded;
	loaded.handle = handle;
	loaded.path = path;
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
	if (addon->handle != nullptr)
		dlclose(addon->handle);
	*addon = LoadedAddon();
}

std::string version_text(int32 version)
{
	char text[32];
	int64 v = version;
	const char* sign = v < 0 ? "-" : "";
	if (v < 0)
		v = -v;
	std::snprintf(text, sizeof text, "%s%lld.%02lld", sign, (long long)(v / 100),
		(long long)(v % 100));
	return text;
}
