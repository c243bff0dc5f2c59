// Loading a translator add-on the way the Kit does: dlopen the shared
// object and resolve its nine exported names. Nothing else of the add-on
// is reached.
#ifndef QUILLON_HOST_ADDON_LOADER_H
#define QUILLON_HOST_ADDON_LOADER_H

#include <string>

#include <TranslationDefs.h>
#include <TranslatorAddOn.h>

struct LoadedAddon {
	void* handle = nullptr;
	const char* name = nullptr;     // translatorName
	const char* info = nullptr;     // translatorInfo
	const int32* version = nullptr; // translatorVersion, version x 100
	const translation_format* input_formats = nullptr;
	const translation_format* output_formats = nullptr;
	translator_identify_func identify = nullptr;
	translator_translate_func translate = nullptr;
	translator_make_config_func make_config = nullptr;
	translator_get_config_message_func get_config_message = nullptr;
};

// Loads the add-on at `path`. On failure returns false with the reason in
// *error and leaves nothing loaded.
bool load_addon(const std::string& path, LoadedAddon* addon, std::string* error);

// Unloads it; the add-on saves its settings on the way out.
void unload_addon(LoadedAddon* addon);

// Quillon.so in the folder of the running program.
std::string default_addon_path();

// "1.05" for 105.
std::string version_text(int32 version);

#endif
