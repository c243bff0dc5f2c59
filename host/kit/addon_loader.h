// Loading a translator add-on the way the Kit does: dlopen the shared
// object and resolve its nine exported names. Nothing else of the add-on
// is reached.
#ifndef QUILLON_HOST_KIT_ADDON_LOADER_H
#define QUILLON_HOST_KIT_ADDON_LOADER_H

#include <string>

#include <TranslationDefs.h>
#include <TranslatorAddOn.h>

struct LoadedAddon {
	void* handle = nullptr;
	std::string path;               // the file loaded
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

// The add-on file to load: `requested` (the --addon option) when it is
// not empty, else the first that exists of
//   1. each entry of QUILLON_ADDON_PATH, a colon-separated list in which a
//      file stands for itself and a folder for the Quillon.so in it;
//   2. Quillon.so beside the program (the build tree);
//   3. Quillon.so in the installed add-on folder, found relative to the
//      program (translators/ beside it, in lib/quillon).
// Returns false with a one-line reason when none exists.
bool find_addon(const std::string& requested, std::string* path, std::string* error);

// "1.05" for 105.
std::string version_text(int32 version);

#endif
