// The settings record, its lock, and the loader whose life spans the
// add-on's: it reads the file at load and saves the settings at unload.
#include "settings.h"

#include <Autolock.h>
#include <TranslatorFormats.h>

#include <new>

#include "settings_file.h"

// The three live in this one file, in this order: dynamic initialisation
// within a file follows definition order and destruction runs in reverse,
// so the lock exists before the load and outlives the final save.
BLocker g_settings_lock("RAS settings lock");
RASSettings g_settings = {B_NO_COLOR_SPACE, B_ORIGIN, false, false};

// No data: construction is the load, destruction the final save. Both run
// while nothing else runs in the add-on, so neither takes the lock.
class PrefsLoader {
public:
	PrefsLoader()
	{
		// Nothing may escape a static constructor; a failed load leaves the
		// settings as far as they were read.
		try {
			load_settings(&g_settings);
		} catch (...) {
		}
	}

	~PrefsLoader() { SaveSettings(); }
};

PrefsLoader g_prefs_loader;

bool SaveSettings(std::string* why)
{
	if (!g_settings.touched)
		return true;
	// A save that cannot write says so on standard error, once for each
	// save; the values stay in memory, still marked changed, and the next
	// save tries again.
	try {
		std::string reason;
		if (save_settings_file(find_settings_dir(), &g_settings, &reason))
			return true;
		std::string text = reason + "\n";
		print_settings_report(stderr, SettingsReport{"Quillon settings not saved: %s", text.c_str()});
		if (why != nullptr)
			*why = reason;
	} catch (...) {
		if (why != nullptr)
			why->clear();
	}
	return false;
}

BPoint get_window_origin()
{
	try {
		BAutolock lock(g_settings_lock);
		return g_settings.window_pos;
	} catch (...) {
		return B_ORIGIN;
	}
}

void set_window_origin(BPoint origin)
{
	try {
		BAutolock lock(g_settings_lock);
		g_settings.window_pos = origin;
		mark_changed(&g_settings, RAS_CHANGED_WINDOW_POS);
		SaveSettings();
	} catch (...) {
	}
}

status_t GetConfigMessage(BMessage* ioExtension)
{
	if (ioExtension == nullptr)
		return B_BAD_VALUE;
	try {
		BAutolock lock(g_settings_lock);
		// Whatever the message held under the key gives way to the setting.
		ioExtension->RemoveName(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE);
		return ioExtension->AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, g_settings.color_space);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	} catch (...) {
		// No exception leaves the add-on.
		return B_ERROR;
	}
}
