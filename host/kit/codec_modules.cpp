// The program's codec modules, loaded the first time a row needs one (see
// codecs/codec_module.h): libquillon-codec-NAME.so beside the program (the
// build tree), else in the installed codec folder relative to it
// (QUILLON_CODEC_DIR_FROM_PROGRAM, codecs/ beside the installed program in
// lib/quillon). Never from the current folder or the library search path:
// without its own folder the program loads no module at all.
#include "codecs/codec_module.h"
#include "codecs/codec_table.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "io/program_place.h"

namespace {

struct LoadedModule {
	std::once_flag once;
	const CodecCalls* calls = nullptr;
	std::string failure;  // why calls is NULL
};

// Loaded modules stay for the life of the process: their code may be on
// any thread's stack until it ends.
LoadedModule gModules[kCodecModuleCount];

std::string file_name(CodecModule module)
{
	return std::string("libquillon-codec-") + kCodecModuleNames[module] + ".so";
}

std::string display_name(CodecModule module)
{
	return format_display_name(kCodecModuleNames[module]);
}

// The first of the module's places that holds the file; empty, with the
// reason, when none does.
std::string find_module(CodecModule module, std::string* reason)
{
	std::string folder = program_folder();
	if (folder.empty()) {
		*reason = "the program's own folder is unknown (no /proc?)";
		return "";
	}
	std::string places[] = {folder, resolve_from(folder, QUILLON_CODEC_DIR_FROM_PROGRAM)};
	for (const std::string& place : places) {
		std::string path = place + "/" + file_name(module);
		if (is_file(path))
			return path;
	}
	*reason = "no " + file_name(module) + " in " + places[0] + " or " + places[1];
	return "";
}

// RTLD_NOW: a missing library shows up here, not in the middle of a
// conversion. RTLD_LOCAL keeps each module's libraries and helpers its own.
const CodecCalls* open_module(CodecModule module, const std::string& path, std::string* reason)
{
	void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (handle == nullptr) {
		const char* why = dlerror();
		*reason = why != nullptr ? why : path + ": cannot be loaded";
		return nullptr;
	}
	dlerror();
	auto entry = reinterpret_cast<codec_entry_func>(dlsym(handle, QUILLON_CODEC_ENTRY));
	const CodecCalls* calls = entry != nullptr ? entry() : nullptr;
	if (calls == nullptr) {
		*reason = path + " is not a codec module (no " QUILLON_CODEC_ENTRY ")";
	} else if (calls->version != kCodecCallsVersion
		|| std::string(calls->name) != kCodecModuleNames[module]) {
		*reason = path + " is not the " + display_name(module) + " module of this program";
		calls = nullptr;
	} else {
		return calls;
	}
	dlclose(handle);
	return nullptr;
}

void load_module(CodecModule module, LoadedModule* loaded)
{
	std::string why;
	std::string path = find_module(module, &why);
	if (!path.empty())
		loaded->calls = open_module(module, path, &why);
	if (loaded->calls == nullptr)
		loaded->failure = "cannot load the " + display_name(module) + " codec: " + why;
}

}  // namespace

const CodecCalls* codec_module_calls(CodecModule module, std::string* reason)
{
	LoadedModule& loaded = gModules[module];
	std::call_once(loaded.once, load_module, module, &loaded);
	if (loaded.calls == nullptr && reason != nullptr)
		*reason = loaded.failure;
	return loaded.calls;
}
