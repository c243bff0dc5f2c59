#include "settings_file.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Directory.h>
#include <FindDirectory.h>
#include <Path.h>
#include <quillon_version.h>


// The white space that "%d", "%f" and " " skip in the C locale.
static const char kWhiteSpace[] = " \t\n\v\f\r";

// ---- location ------------------------------------------------------------

SettingsDir find_settings_dir()
{
	BPath path;
	if (find_directory(B_USER_SETTINGS_DIRECTORY, &path) == B_OK && path.Path() != nullptr)
		return SettingsDir{path.Path(), false};
	return SettingsDir{RAS_SHARED_SETTINGS_DIR, true};
}

std::string settings_file_path(const SettingsDir& dir)
{
	BPath path(dir.path.c_str());
	path.Append(RAS_SETTINGS_FILE_NAME);
	return path.Path() != nullptr ? path.Path() : std::string();
}

static std::string error_text(int error)
{
	char buffer[128];
	// The GNU strerror_r: it returns the text, in the buffer or not.
	return ::strerror_r(error, buffer, sizeof buffer);
}

// Anything but a regular file (a fifo would block the load, a directory
// reads as nothing, a device may do anything when opened) is not a
// settings file. In a shared directory another account may have put it
// there, so it must be the user's own. Returns why it is not, or "".
static std::string settings_file_problem(const struct stat& st, bool shared)
{
	if (S_ISREG(st.st_mode))
		return shared && st.st_uid != geteuid() ? "it belongs to another user" : "";
	if (S_ISDIR(st.st_mode))
		return "it is a folder";
	if (S_ISFIFO(st.st_mode))
		return "it is a FIFO";
	if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
		return "it is a device";
	if (S_ISSOCK(st.st_mode))
		return "it is a socket";
	if (S_ISLNK(st.st_mode))
		return "it is a symbolic link in a shared folder";
	return "it is no regular file";
}

static bool is_usable_settings_file(const struct stat& st, bool shared)
{
	return settings_file_problem(st, shared).empty();
}

// An entry that is not there, or a directory on the way that is none (the
// host's /dev/null in XDG_CONFIG_HOME), is no settings file at all.
static bool is_missing(int error)
{
	return error == ENOENT || error == ENOTDIR;
}

// lstat in a shared directory, where a link is never followed; stat in the
// user's own, where the file may be a link into a folder of dotfiles.
static int stat_settings_entry(const std::string& file, bool shared, struct stat* st)
{
	return shared ? ::lstat(file.c_str(), st) : ::stat(file.c_str(), st);
}

SettingsFileCheck check_settings_file(const SettingsDir& dir, std::string* why)
{
	std::string file = settings_file_path(dir);
	struct stat st;
	if (file.empty() || stat_settings_entry(file, dir.shared, &st) != 0) {
		if (file.empty() || is_missing(errno))
			return RAS_SETTINGS_FILE_MISSING;
		*why = "it cannot be read: " + error_text(errno);
		return RAS_SETTINGS_FILE_UNUSABLE;
	}
	*why = settings_file_problem(st, dir.shared);
	return why->empty() ? RAS_SETTINGS_FILE_USABLE : RAS_SETTINGS_FILE_UNUSABLE;
}

FILE* open_settings_for_read(const SettingsDir& dir, std::string* why)
{
	std::string ignored;
	if (why == nullptr)
		why = &ignored;
	why->clear();
	if (check_settings_file(dir, why) != RAS_SETTINGS_FILE_USABLE)
		return nullptr;
	std::string file = settings_file_path(dir);
	// It was a regular file a moment ago; O_NONBLOCK keeps the open from
	// waiting for a writer if a fifo took its place since, and the fstat
	// below refuses whatever did.
	int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (dir.shared ? O_NOFOLLOW : 0);
	int fd = ::open(file.c_str(), flags);
	if (fd < 0) {
		if (!is_missing(errno))
			*why = "it cannot be read: " + error_text(errno);
		return nullptr;
	}
	struct stat st;
	FILE* stream = nullptr;
	if (::fstat(fd, &st) != 0)
		*why = "it cannot be read: " + error_text(errno);
	else
		*why = settings_file_problem(st, dir.shared);
	if (why->empty() && (stream = ::fdopen(fd, "r")) == nullptr)
		*why = "it cannot be read: " + error_text(errno);
	if (stream == nullptr)
		::close(fd);
	return stream;
}

// ---- reading values --------------------------------------------------------

static bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

static bool is_key_char(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

// Reads like "%d": leading white space, an optional sign, at least one
// digit; whatever follows the digits is ignored. A number outside the int32
// range fails (sscanf's result would be undefined).
static bool parse_int32(const char* text, int32* value)
{
	const char* p = text + std::strspn(text, kWhiteSpace);
	bool negative = *p == '-';
	if (*p == '-' || *p == '+')
		++p;
	if (!is_digit(*p))
		return false;
	const int64 limit = negative ? -(int64)INT32_MIN : (int64)INT32_MAX;
	int64 magnitude = 0;
	for (; is_digit(*p); ++p) {
		magnitude = magnitude * 10 + (*p - '0');
		if (magnitude > limit)
			return false;
	}
	*value = (int32)(negative ? -magnitude : magnitude);
	return true;
}

// The C locale, to switch this thread to with uselocale while a number is
// read or written, so that '.' is the decimal point whatever locale the
// host set: (locale_t)0 if it cannot be had.
static locale_t c_locale()
{
	static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", (locale_t)0);
	return locale;
}

// sscanf's "%f,%f" in the C locale, whatever locale the host set, so that
// '.' is the decimal point: the number of values read, 0 to 2. The locale
// is switched for this thread only.
static int scan_two_floats(const char* text, float* x, float* y)
{
	if (c_locale() == (locale_t)0)
		return 0;
	locale_t previous = ::uselocale(c_locale());
	int count = std::sscanf(text, "%f,%f", x, y);
	::uselocale(previous);
	return count < 0 ? 0 : count;
}

static bool parse_color_space(const char* value, RASSettings* settings)
{
	return parse_int32(value, &settings->color_space);
}

// "%f,%f": the comma follows the first number directly. What "%f" takes is
// taken (hexadecimal numbers, "1e" for 1), except values that are no finite
// float: a window cannot stand at infinity. x is stored as soon as it is
// read, so a value with a bad second half still moves x.
static bool parse_window_pos(const char* value, RASSettings* settings)
{
	float x, y;
	int count = scan_two_floats(value, &x, &y);
	if (count < 1 || !std::isfinite(x))
		return false;
	settings->window_pos.x = x;
	if (count < 2 || !std::isfinite(y))
		return false;
	settings->window_pos.y = y;
	return true;
}

static bool parse_rle_compression(const char* value, RASSettings* settings)
{
	int32 number;
	if (!parse_int32(value, &number))
		return false;
	settings->rle_compression = number != 0;
	return true;
}

// ---- reading lines ---------------------------------------------------------

struct SettingKey {
	const char* name;
	bool (*parse)(const char* value, RASSettings* settings);
	const char* illegal_format;  // reported with the value part
};

static const SettingKey kSettingKeys[] = {
	{"color_space", parse_color_space, "illegal color space in Quillon settings: %s"},
	{"window_pos", parse_window_pos, "illegal window position in Quillon settings: %s"},
	{"rle_compression", parse_rle_compression,
		"illegal rle_compression value in Quillon settings: %s"},
};

static const SettingKey* find_setting_key(const char* name)
{
	for (const SettingKey& key : kSettingKeys)
		if (std::strcmp(key.name, name) == 0)
			return &key;
	return nullptr;
}

// The key is what "%31[a-zA-Z_0-9]" takes: up to 31 key characters, so a
// longer key is cut and then matches none.
static size_t read_key(const char* text, char (&key)[32])
{
	size_t length = 0;
	while (length < sizeof key - 1 && is_key_char(text[length])) {
		key[length] = text[length];
		++length;
	}
	key[length] = '\0';
	return length;
}

// Reports carry the line (or its value part) with its own newline, so the
// formats end without one.
bool apply_settings_line(const char* line, RASSettings* settings, SettingsReport* report)
{
	const char* start = line + std::strspn(line, kWhiteSpace);
	if (*start == '#' || *start == '\0')
		return true;
	char key[32];
	// The value is everything after the first '=' of the line, wherever the
	// key ended. A key with no '=' at all has no value part to read.
	const char* equals = std::strchr(line, '=');
	if (read_key(start, key) == 0 || equals == nullptr) {
		*report = SettingsReport{"unknown Quillon settings line: %s", line};
		return false;
	}
	const SettingKey* setting = find_setting_key(key);
	if (setting == nullptr) {
		*report = SettingsReport{"unknown Quillon setting: %s", line};
		return false;
	}
	if (!setting->parse(equals + 1, settings)) {
		*report = SettingsReport{setting->illegal_format, equals + 1};
		return false;
	}
	return true;
}

static bool shown_as_is(unsigned char c)
{
	return (c >= 0x20 && c < 0x7f) || c == '\t';
}

// Control characters would reach the terminal as commands; bytes beyond
// ASCII too, as some terminals take them for the same commands.
void print_settings_report(FILE* errors, const SettingsReport& report)
{
	static const char kHex[] = "0123456789abcdef";
	// Each byte of a line takes at most four characters.
	char text[4 * RAS_SETTINGS_LINE_SIZE + 1];
	size_t length = 0;
	for (const char* p = report.text; *p != '\0' && length + 4 < sizeof text; ++p) {
		unsigned char c = (unsigned char)*p;
		if (shown_as_is(c) || (c == '\n' && p[1] == '\0')) {
			text[length++] = (char)c;
		} else {
			text[length++] = '\\';
			text[length++] = 'x';
			text[length++] = kHex[c >> 4];
			text[length++] = kHex[c & 15];
		}
	}
	text[length] = '\0';
	std::fprintf(errors, report.format, text);
}

void read_settings(FILE* file, RASSettings* settings, FILE* errors)
{
	char line[RAS_SETTINGS_LINE_SIZE];
	long long unusable = 0;
	bool line_open = false;  // the last report shown ended without a newline
	while (std::fgets(line, sizeof line, file) != nullptr && line[0] != '\0') {
		SettingsReport report;
		if (apply_settings_line(line, settings, &report) || errors == nullptr)
			continue;
		if (++unusable <= RAS_SETTINGS_REPORTS_SHOWN) {
			print_settings_report(errors, report);
			size_t text_length = std::strlen(report.text);
			line_open = text_length == 0 || report.text[text_length - 1] != '\n';
		}
	}
	if (unusable > RAS_SETTINGS_REPORTS_SHOWN)
		std::fprintf(errors, "%s%lld more unusable lines in Quillon settings not shown\n",
			line_open ? "\n" : "", unusable - RAS_SETTINGS_REPORTS_SHOWN);
}

void load_settings(RASSettings* settings)
{
	SettingsDir dir = find_settings_dir();
	std::string why;
	FILE* file = open_settings_for_read(dir, &why);
	if (file == nullptr) {
		if (!why.empty()) {
			std::string text = settings_file_path(dir) + " not used: " + why + "\n";
			print_settings_report(stderr, SettingsReport{"Quillon settings file %s", text.c_str()});
		}
		return;
	}
	read_settings(file, settings, stderr);
	std::fclose(file);
}

// ---- writing ---------------------------------------------------------------

// printf's "%g" or "%.Nf" as in the C locale.
static bool format_c_number(double value, const char* format, int precision,
	char (&text)[32])
{
	if (c_locale() == (locale_t)0)
		return false;
	locale_t previous = ::uselocale(c_locale());
	int length = std::snprintf(text, sizeof text, format, precision, value);
	::uselocale(previous);
	return length > 0 && (size_t)length < sizeof text;
}

size_t format_settings(const RASSettings& settings, char* buffer, size_t size)
{
	char version[32], x[32], y[32];
	if (!format_c_number(QUILLON_VERSION / 100.0, "%.*f", 2, version)
		|| !format_c_number(settings.window_pos.x, "%.*g", 6, x)
		|| !format_c_number(settings.window_pos.y, "%.*g", 6, y))
		return 0;
	// %d prints the same digits in every locale.
	int length = std::snprintf(buffer, size,
		"# Quillon settings version %s\n"
		"color_space = %d\n"
		"window_pos = %s,%s\n"
		"rle_compression = %d\n",
		version, (int)settings.color_space, x, y, settings.rle_compression ? 1 : 0);
	if (length < 0 || (size_t)length >= size)
		return 0;
	return (size_t)length;
}

static bool write_all(int fd, const char* text, size_t length)
{
	while (length > 0) {
		ssize_t n = ::write(fd, text, length);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		text += n;
		length -= (size_t)n;
	}
	return true;
}

// The file a save replaces, and the permission bits the new one gets. In the
// user's own directory the settings file may be a link into another place
// (a folder of dotfiles, say): the link stays and its target is replaced.
// In a shared directory nothing is written through a link or over a file
// that is not the user's own.
static bool find_save_target(const SettingsDir& dir, std::string* target, mode_t* mode,
	std::string* why)
{
	*target = settings_file_path(dir);
	*mode = S_IRUSR | S_IWUSR;  // a new file is the user's alone
	if (target->empty()) {
		*why = "no settings file name in " + dir.path;
		return false;
	}
	std::string file = *target;
	struct stat st;
	if (::lstat(target->c_str(), &st) != 0) {
		if (errno == ENOENT)
			return true;
		*why = "cannot replace " + file + ": " + error_text(errno);
		return false;
	}
	if (S_ISLNK(st.st_mode) && !dir.shared) {
		char* resolved = ::realpath(target->c_str(), nullptr);
		if (resolved == nullptr) {
			*why = "cannot follow the link " + file + ": " + error_text(errno);
			return false;
		}
		*target = resolved;
		std::free(resolved);
		if (::stat(target->c_str(), &st) != 0) {
			*why = "cannot replace " + *target + ": " + error_text(errno);
			return false;
		}
	}
	std::string problem = settings_file_problem(st, dir.shared);
	if (!problem.empty()) {
		*why = "cannot replace " + *target + ": " + problem;
		return false;
	}
	*mode = st.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
	return true;
}

// Writes the text to a fresh file beside the target and renames it over the
// target. The rename replaces a directory entry and never follows a link, so
// a link planted after the check above is replaced, not written through.
static bool replace_file(const std::string& target, mode_t mode, const char* text,
	size_t length, std::string* why)
{
	std::string temp = target + ".XXXXXX";
	int fd = ::mkostemp(&temp[0], O_CLOEXEC);
	if (fd < 0) {
		*why = "cannot write " + target + ": " + error_text(errno);
		return false;
	}
	// fsync before the rename: after a crash the name then holds either the
	// old or the new text, never an empty file.
	errno = EIO;  // what a write that writes nothing leaves
	bool written = ::fchmod(fd, mode) == 0 && write_all(fd, text, length) && ::fsync(fd) == 0;
	int error = errno;
	if (::close(fd) != 0 && written) {
		written = false;
		error = errno;
	}
	if (written && ::rename(temp.c_str(), target.c_str()) == 0)
		return true;
	if (written)
		error = errno;
	::unlink(temp.c_str());
	*why = "cannot write " + target + ": " + error_text(error);
	return false;
}

bool write_settings_file(const SettingsDir& dir, const RASSettings& settings, std::string* why)
{
	std::string ignored;
	if (why == nullptr)
		why = &ignored;
	char text[256];
	size_t length = format_settings(settings, text, sizeof text);
	if (length == 0) {
		*why = "the settings do not fit their lines";
		return false;
	}
	std::string target;
	mode_t mode;
	if (!find_save_target(dir, &target, &mode, why))
		return false;
	return replace_file(target, mode, text, length, why);
}

// ---- saving beside other processes ------------------------------------------

// An exclusive flock on the lock file for as long as it lives. A holder
// that hangs must not hang every window that saves after it (a save runs
// with the settings lock held, which translations wait for), so after a
// while the save goes on without the lock; so it does when the lock file
// cannot be used: in a shared directory, one planted by another account
// or a link in its place is never opened.
class SettingsFileLock {
public:
	explicit SettingsFileLock(const SettingsDir& dir) : fFd(open_lock_file(dir))
	{
		if (fFd >= 0 && !wait_for_lock(fFd)) {
			::close(fFd);
			fFd = -1;
		}
	}

	~SettingsFileLock()
	{
		// Closing the only descriptor releases the lock.
		if (fFd >= 0)
			::close(fFd);
	}

	SettingsFileLock(const SettingsFileLock&) = delete;
	SettingsFileLock& operator=(const SettingsFileLock&) = delete;

private:
	static const int kWaitMilliseconds = 2000;
	static const int kPollMilliseconds = 5;

	static int open_lock_file(const SettingsDir& dir)
	{
		BPath path(dir.path.c_str());
		path.Append(RAS_SETTINGS_LOCK_NAME);
		if (path.Path() == nullptr)
			return -1;
		int fd = ::open(path.Path(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
			S_IRUSR | S_IWUSR);
		struct stat st;
		if (fd >= 0 && (::fstat(fd, &st) != 0 || !is_usable_settings_file(st, dir.shared))) {
			::close(fd);
			fd = -1;
		}
		return fd;
	}

	static bool wait_for_lock(int fd)
	{
		for (int waited = 0; waited < kWaitMilliseconds; waited += kPollMilliseconds) {
			if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
				return true;
			if (errno != EWOULDBLOCK && errno != EINTR)
				return false;
			struct timespec pause = {0, kPollMilliseconds * 1000000L};
			::nanosleep(&pause, nullptr);
		}
		return false;
	}

	int fFd;
};

// The file's value of every field this process did not change; a field the
// file does not give keeps this process's value, as at the load. The file
// was reported on at the load, so nothing is reported here.
static void take_unchanged_from_file(const SettingsDir& dir, RASSettings* settings)
{
	FILE* file = open_settings_for_read(dir);
	if (file == nullptr)
		return;
	RASSettings stored = *settings;
	read_settings(file, &stored, nullptr);
	std::fclose(file);
	if (!(settings->changed & RAS_CHANGED_COLOR_SPACE))
		settings->color_space = stored.color_space;
	if (!(settings->changed & RAS_CHANGED_WINDOW_POS))
		settings->window_pos = stored.window_pos;
	if (!(settings->changed & RAS_CHANGED_RLE))
		settings->rle_compression = stored.rle_compression;
}

bool save_settings_file(const SettingsDir& dir, RASSettings* settings, std::string* why)
{
	std::string ignored;
	if (why == nullptr)
		why = &ignored;
	// A new account has no ~/.config yet. The XDG rules ask for 0700 for a
	// folder made to write into; one that exists keeps its mode.
	if (!dir.shared && create_directory(dir.path.c_str(), S_IRWXU) != B_OK) {
		*why = "cannot make the folder " + dir.path + ": " + error_text(errno);
		return false;
	}
	// A file that the save would refuse to replace (a planted link in a
	// shared directory, say) gets no lock file beside it either.
	std::string target;
	mode_t mode;
	if (!find_save_target(dir, &target, &mode, why))
		return false;
	SettingsFileLock lock(dir);
	take_unchanged_from_file(dir, settings);
	if (!write_settings_file(dir, *settings, why))
		return false;
	settings->changed = 0;
	return true;
}
