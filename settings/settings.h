// The user's settings: one record under one lock, kept in the text file
// "Quillon_Settings" in the user's settings directory.
#ifndef QUILLON_SETTINGS_H
#define QUILLON_SETTINGS_H

#include <GraphicsDefs.h>
#include <Locker.h>
#include <Message.h>
#include <Point.h>
#include <SupportDefs.h>
#include <TranslatorAddOn.h>

#include <string>

struct RASSettings {
	int32 color_space;      // preferred output colour space; 0: follow the source
	BPoint window_pos;      // content-area origin of the stand-alone window
	bool rle_compression;   // byte-encode Sun Raster output
	bool touched;           // changed since load; saves write only then
	// RAS_CHANGED_... of the fields this process changed since its load or
	// its last save that wrote the file. Other processes may save too, so a
	// save writes these fields and takes the others from the file.
	uint32 changed = 0;
};

enum {
	RAS_CHANGED_COLOR_SPACE = 1 << 0,
	RAS_CHANGED_WINDOW_POS = 1 << 1,
	RAS_CHANGED_RLE = 1 << 2,
};

// After a change of the field(s) `fields` of *settings.
inline void mark_changed(RASSettings* settings, uint32 fields)
{
	settings->touched = true;
	settings->changed |= fields;
}

// Every access to g_settings holds g_settings_lock, except the load and the
// final save, when nothing else runs. The lock is never taken twice by one
// path, and a window's lock is always taken before it.
extern BLocker g_settings_lock;
extern RASSettings g_settings;

// Writes the settings file when `touched` is set. Callers hold the lock
// (except the final save at unload). A save that fails is reported in one
// line on standard error ("Quillon settings not saved: cannot make the
// folder /home/ann/.config: Not a directory") and returns false, with the
// reason in *why when it is given.
bool SaveSettings(std::string* why = nullptr);

BPoint get_window_origin();
void set_window_origin(BPoint origin);

// Message keys and codes by which settings travel.
#define RAS_KEY_SPACE "space"
#define RAS_KEY_RLE "ras /rle_compression"

enum {
	MSG_COLOR_SPACE = 'RAS=',      // 0x5241533D, carries int32 "space"
	MSG_RLE_COMPRESSION = 'RAS>',  // 0x5241533E, carries nothing
};

B_TRANSLATOR_EXPORT status_t GetConfigMessage(BMessage* ioExtension);

#endif
