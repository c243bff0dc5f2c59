// The settings file "Quillon_Settings": where it lives, how its lines are
// read and what a save writes. Plain text, one setting per line, '.' as the
// decimal point whatever the user's locale:
//
//   # Quillon settings version 1.05
//   color_space = 0
//   window_pos = 12.5,300
//   rle_compression = 0
//
// Reading is forgiving: a line that cannot be used is reported on standard
// error and skipped; a setting the file does not give keeps its value.
#ifndef QUILLON_SETTINGS_FILE_H
#define QUILLON_SETTINGS_FILE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "settings.h"

#define RAS_SETTINGS_FILE_NAME "Quillon_Settings"
// Beside the file: saves of all processes take an advisory lock on it
// between reading the file and replacing it. It stays there, empty.
#define RAS_SETTINGS_LOCK_NAME "Quillon_Settings.lock"
// Where the file goes when the user has no settings directory. Anyone may
// plant files there, so it is handled with suspicion (see below).
#define RAS_SHARED_SETTINGS_DIR "/tmp"

// fgets buffer: a longer line is read as several lines.
enum { RAS_SETTINGS_LINE_SIZE = 1024 };

struct SettingsDir {
	std::string path;
	bool shared;  // the world-writable fallback
};

// The user's settings directory (never created here: the save makes it),
// else the fallback.
// Computed anew on every call, so load and save agree.
SettingsDir find_settings_dir();

// dir/Quillon_Settings.
std::string settings_file_path(const SettingsDir& dir);

// What stands at dir/Quillon_Settings, found without opening it. Only a
// regular file is a settings file; in a shared directory it must also be
// no symbolic link and belong to the user.
enum SettingsFileCheck {
	RAS_SETTINGS_FILE_USABLE,
	RAS_SETTINGS_FILE_MISSING,   // nothing there, or no directory to hold it
	RAS_SETTINGS_FILE_UNUSABLE,  // *why says why: "it is a FIFO", ...
};
SettingsFileCheck check_settings_file(const SettingsDir& dir, std::string* why);

// Opens dir/Quillon_Settings for reading; NULL when there is none that may
// be read, with *why (when given) saying why an entry that is there is not
// used, and left empty when there is none. Never blocks: anything but a
// regular file is refused before it is opened, and the open cannot wait
// for the writer of a FIFO put there in the meantime.
FILE* open_settings_for_read(const SettingsDir& dir, std::string* why = nullptr);

// Reports: a file of junk (a link to a log, say) must neither flood
// standard error nor pass a terminal's escape sequences on. A load shows its
// first few reports, then how many lines more it skipped.
enum { RAS_SETTINGS_REPORTS_SHOWN = 5 };

// What an unusable line reports: `format` takes `text` for its "%s".
struct SettingsReport {
	const char* format;
	const char* text;
};

// Applies one line as read by fgets. Returns false, with *report filled,
// for a line that cannot be used.
bool apply_settings_line(const char* line, RASSettings* settings, SettingsReport* report);

// Writes one report to `errors` with every byte of its text outside
// printable ASCII (tab and the text's final newline aside) shown as \xNN.
void print_settings_report(FILE* errors, const SettingsReport& report);

// Applies every line of the file, in order, so the last line of a key wins,
// and reports on `errors` (no reports when NULL) as described above.
void read_settings(FILE* file, RASSettings* settings, FILE* errors);

// The load: finds, opens and reads the file into *settings. No file leaves
// *settings as it was, and is not reported; an entry that is not used (a
// folder, a FIFO, a device, a file that cannot be read) leaves them too and
// is reported in one line on standard error:
//
//   Quillon settings file /home/ann/.config/Quillon_Settings not used: it is a FIFO
void load_settings(RASSettings* settings);

// The four lines, NUL-terminated, into buffer; returns their length, or 0
// when they do not fit.
size_t format_settings(const RASSettings& settings, char* buffer, size_t size);

// Replaces dir/Quillon_Settings with the four lines of `settings` through a
// temporary file in the same directory, so the old file stays whole until
// the new one is. Returns false, leaving the old file and no temporary
// behind, when it cannot, and *why (when given) saying why. In a shared
// directory an existing settings file that is a link, not a regular file
// or not the user's is left alone. The directory must exist.
bool write_settings_file(const SettingsDir& dir, const RASSettings& settings,
	std::string* why = nullptr);

// The save. The user's settings directory is made first when it is
// missing, with every missing directory above it, each of mode 0700 (a new
// account has no ~/.config); the shared fallback is never made. Other
// processes (another window, a host's settings panel) may have saved since
// this one read the file, so under the lock beside it: reads the file as it
// is now, takes its value of every field that this process has not changed
// (settings->changed) into *settings, and replaces the file with the
// result. The changed marks are cleared once the file is written. Returns
// false when it could not be written, with *why (when given) saying why:
// "cannot make the folder /home/ann/.config: Not a directory".
bool save_settings_file(const SettingsDir& dir, RASSettings* settings,
	std::string* why = nullptr);

#endif
