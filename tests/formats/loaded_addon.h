// Quillon.so loaded by path, its names resolved with dlsym, as the Kit does.
#ifndef QUILLON_TESTS_LOADED_ADDON_H
#define QUILLON_TESTS_LOADED_ADDON_H

#include <dlfcn.h>
#include <string>

#include <TranslatorAddOn.h>

#include "test_support.h"

// Owns one dlopen handle for its lifetime; copying is deleted because a second owner would dlclose
// it again. Call loaded() first: after a failed open, symbol() and identify() return null and
// error() holds the reason. Pointers they return must not be used once the object is gone.
class LoadedAddon {
public:
	LoadedAddon() : fHandle(dlopen(addon_path().c_str(), RTLD_NOW | RTLD_LOCAL))
	{
		if (fHandle == nullptr) {
			const char* message = dlerror();
			fError = message != nullptr ? message : "dlopen failed";
		}
	}
	~LoadedAddon()
	{
		if (fHandle != nullptr)
			dlclose(fHandle);
	}
	LoadedAddon(const LoadedAddon&) = delete;
	LoadedAddon& operator=(const LoadedAddon&) = delete;

	bool loaded() const { return fHandle != nullptr; }
	const std::string& error() const { return fError; }
	void* symbol(const char* name) const { return fHandle ? dlsym(fHandle, name) : nullptr; }
	translator_identify_func identify() const
	{
		return reinterpret_cast<translator_identify_func>(symbol("Identify"));
	}

private:
	void* fHandle;
	std::string fError;
};

#endif
