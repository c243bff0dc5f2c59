// settings_probe: the settings code linked into a small program, driven by
// its arguments. Starting it runs the load, as starting the stand-alone
// application does; returning from main runs the final save. The tests run
// it with XDG_CONFIG_HOME pointing at a fresh folder.
//
//   print              the settings: color_space=.. window_pos=x,y rle=.. touched=..
//   origin X Y         set_window_origin
//   space N, rle N     a change as the settings view makes it
//   save               SaveSettings under the lock
//   config             GetConfigMessage on a message that already holds the key
//   reload             the load once more, in the current locale
//   locale NAME        setlocale(LC_ALL, NAME); prints how it writes 12.5
//   fsize N | off      limit the size of files this process writes
//   unlink PATH        remove a file
//   run COMMAND        run a shell command (another process, say) and wait for it
//   await PATH         wait until PATH exists
//   quit               leave at once, without the final save
//
// Everything printed is flushed at once, so a test can follow a probe that
// still runs.
#include <cerrno>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <Autolock.h>
#include <TranslatorFormats.h>

#include "settings.h"
#include "settings_file.h"

// Floats printed without the locale, shortest form that reads back.
static std::string c_float(float value)
{
	char text[64];
	std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
	return std::string(text, result.ptr);
}

static bool c_parse_float(const char* text, float* value)
{
	const char* end = text + std::strlen(text);
	std::from_chars_result result = std::from_chars(text, end, *value);
	return result.ec == std::errc() && result.ptr == end;
}

static void print_settings()
{
	BAutolock lock(g_settings_lock);
	std::printf("color_space=%d window_pos=%s,%s rle=%d touched=%d\n",
		(int)g_settings.color_space, c_float(g_settings.window_pos.x).c_str(),
		c_float(g_settings.window_pos.y).c_str(), g_settings.rle_compression ? 1 : 0,
		g_settings.touched ? 1 : 0);
	std::fflush(stdout);
}

// What the settings view does for each key it applies.
static void change_color_space(int32 value)
{
	BAutolock lock(g_settings_lock);
	g_settings.color_space = value;
	mark_changed(&g_settings, RAS_CHANGED_COLOR_SPACE);
	SaveSettings();
}

static void change_rle(bool value)
{
	BAutolock lock(g_settings_lock);
	g_settings.rle_compression = value;
	mark_changed(&g_settings, RAS_CHANGED_RLE);
	SaveSettings();
}

static void await_file(const char* path)
{
	while (::access(path, F_OK) != 0)
		::usleep(1000);
}

static void print_config()
{
	BMessage message;
	message.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, 111);
	message.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, 222);
	status_t status = GetConfigMessage(&message);
	type_code type = 0;
	int32 count = 0;
	int32 value = -1;
	message.GetInfo(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, &type, &count);
	message.FindInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, &value);
	std::printf("status=%d count=%d value=%d rle_key=%d\n", (int)status, (int)count,
		(int)value, message.HasField(RAS_KEY_RLE) ? 1 : 0);
}

static bool limit_file_size(const char* size)
{
	struct rlimit limit;
	if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
		return false;
	if (std::strcmp(size, "off") == 0) {
		limit.rlim_cur = limit.rlim_max;
	} else {
		// Past the limit write() fails with EFBIG instead of killing us.
		std::signal(SIGXFSZ, SIG_IGN);
		limit.rlim_cur = (rlim_t)std::strtoul(size, nullptr, 10);
	}
	return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

static void reload_settings()
{
	BAutolock lock(g_settings_lock);
	load_settings(&g_settings);
}

int main(int argc, char** argv)
{
	for (int i = 1; i < argc; ++i) {
		std::string command = argv[i];
		bool has1 = i + 1 < argc;
		bool has2 = i + 2 < argc;
		if (command == "print") {
			print_settings();
		} else if (command == "origin" && has2) {
			float x, y;
			if (!c_parse_float(argv[i + 1], &x) || !c_parse_float(argv[i + 2], &y))
				return 2;
			set_window_origin(BPoint(x, y));
			i += 2;
		} else if (command == "space" && has1) {
			change_color_space((int32)std::atol(argv[++i]));
		} else if (command == "rle" && has1) {
			change_rle(std::atoi(argv[++i]) != 0);
		} else if (command == "save") {
			BAutolock lock(g_settings_lock);
			SaveSettings();
		} else if (command == "config") {
			print_config();
		} else if (command == "reload") {
			reload_settings();
		} else if (command == "locale" && has1) {
			if (std::setlocale(LC_ALL, argv[++i]) == nullptr)
				return 3;
			std::printf("%g\n", 12.5);
		} else if (command == "fsize" && has1) {
			if (!limit_file_size(argv[++i]))
				return 4;
		} else if (command == "unlink" && has1) {
			if (::unlink(argv[++i]) != 0 && errno != ENOENT)
				return 5;
		} else if (command == "run" && has1) {
			std::fflush(stdout);
			if (std::system(argv[++i]) != 0)
				return 6;
		} else if (command == "await" && has1) {
			await_file(argv[++i]);
		} else if (command == "quit") {
			std::fflush(stdout);
			std::fflush(stderr);
			_exit(0);
		} else {
			std::fprintf(stderr, "settings_probe: bad command %s\n", command.c_str());
			return 2;
		}
	}
	return 0;
}
