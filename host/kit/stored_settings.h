// The add-on's settings file, as the host sees it: where it is, and how a
// run keeps the add-on from reading it.
//
// The add-on reads its settings when it is loaded, from the user's
// settings folder ($XDG_CONFIG_HOME, else ~/.config). A run that must not
// follow them (--no-settings, and --space source for the colour space)
// points XDG_CONFIG_HOME at /dev/null before loading the add-on: no file can
// be found under a device, none can be made there, so the add-on runs on
// its defaults, and the real file is neither read nor written. The rules
// the add-on applies when a setting is absent are then exactly its own,
// which no request in the extension message could imitate (a colour-mapped
// image written in its own space keeps its own map; a requested B_CMAP8
// gets the system palette).
#ifndef QUILLON_HOST_KIT_STORED_SETTINGS_H
#define QUILLON_HOST_KIT_STORED_SETTINGS_H

#include <string>

struct StoredSettings {
	std::string path;       // the settings file the add-on reads
	bool rle_compression = false;
};

// Reads the file as the add-on would, its unusable lines reported on
// standard error as the add-on reports them.
StoredSettings read_stored_settings();

// Where the add-on's settings file is; the file may not exist.
std::string stored_settings_path();

// Before the add-on is loaded: it will find no settings file.
void hide_settings_from_addon();

#endif
