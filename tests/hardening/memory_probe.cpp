// One Translate in a process of its own, so that its memory can be
// measured and limited without disturbing the test that starts it.
//
//   memory_probe [options] INPUT
//     --type bits|ras       output type (default bits)
//     --space N             requested output colour space (default none)
//     --rle 0|1             request plain or byte-encoded Sun Raster output
//     --ceiling BYTES       the memory ceiling for the call, and the budget (which
//                           would otherwise follow the address-space limit below)
//     --as-headroom BYTES   address-space limit: what the process maps now,
//                           plus this
//     --cpu-seconds N       CPU-time limit (SIGXCPU past it)
//
// The input is read from the file by the add-on itself; the output goes to
// a stream that only counts the bytes, so that the figures are the add-on's
// own. Prints one line:
//   status=S rss_before=KB hwm=KB output=BYTES seconds=T
// where hwm is the peak resident size during the call.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <Autolock.h>
#include <File.h>
#include <Message.h>

#include "Quillon.h"
#include "image_block.h"
#include "settings.h"

namespace {

// Takes any number of bytes and keeps none.
class CountingSink : public BPositionIO {
public:
	ssize_t ReadAt(off_t, void*, size_t) override { return 0; }
	ssize_t WriteAt(off_t position, const void*, size_t size) override
	{
		if (position + (off_t)size > fSize)
			fSize = position + (off_t)size;
		return (ssize_t)size;
	}
	off_t Seek(off_t position, uint32 mode) override
	{
		fPosition = mode == SEEK_SET ? position : mode == SEEK_END ? fSize + position
			: fPosition + position;
		return fPosition;
	}
	off_t Position() const override { return fPosition; }
	ssize_t Write(const void* buffer, size_t size) override
	{
		ssize_t written = WriteAt(fPosition, buffer, size);
		fPosition += written;
		return written;
	}
	// As a file's: a translation streams only to an output it could cut
	// back after a failure.
	status_t GetSize(off_t* size) const override
	{
		*size = fSize;
		return B_OK;
	}
	status_t SetSize(off_t size) override
	{
		fSize = size;
		return B_OK;
	}
	off_t size() const { return fSize; }

private:
	off_t fPosition = 0;
	off_t fSize = 0;
};

// A field of /proc/self/status in kB, or -1.
long status_kb(const char* field)
{
	FILE* file = std::fopen("/proc/self/status", "r");
	if (file == nullptr)
		return -1;
	char line[256];
	long value = -1;
	size_t length = std::strlen(field);
	while (std::fgets(line, sizeof line, file) != nullptr)
		if (std::strncmp(line, field, length) == 0 && line[length] == ':')
			value = std::strtol(line + length + 1, nullptr, 10);
	std::fclose(file);
	return value;
}

// From here on VmHWM is the peak of what follows.
bool reset_peak()
{
	FILE* file = std::fopen("/proc/self/clear_refs", "w");
	if (file == nullptr)
		return false;
	bool ok = std::fputs("5", file) >= 0;
	return std::fclose(file) == 0 && ok;
}

bool limit(int resource, rlim_t value)
{
	struct rlimit rl = {value, value};
	return setrlimit(resource, &rl) == 0;
}

struct options {
	uint32 type = B_TRANSLATOR_BITMAP;
	int32 space = 0;
	int rle = -1;
	long long ceiling = 0;
	long long as_headroom = 0;
	long cpu_seconds = 0;
	const char* input = nullptr;
};

bool parse(int argc, char** argv, options* o)
{
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		bool has_value = i + 1 < argc;
		if (arg == "--type" && has_value)
			o->type = std::strcmp(argv[++i], "ras") == 0 ? 'ras ' : B_TRANSLATOR_BITMAP;
		else if (arg == "--space" && has_value)
			o->space = (int32)std::strtol(argv[++i], nullptr, 0);
		else if (arg == "--rle" && has_value)
			o->rle = std::atoi(argv[++i]);
		else if (arg == "--ceiling" && has_value)
			o->ceiling = std::atoll(argv[++i]);
		else if (arg == "--as-headroom" && has_value)
			o->as_headroom = std::atoll(argv[++i]);
		else if (arg == "--cpu-seconds" && has_value)
			o->cpu_seconds = std::atol(argv[++i]);
		else if (arg[0] != '-' && o->input == nullptr)
			o->input = argv[i];
		else
			return false;
	}
	return o->input != nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
	options o;
	if (!parse(argc, argv, &o)) {
		std::fprintf(stderr, "usage: memory_probe [options] INPUT\n");
		return 2;
	}
	BFile input(o.input, B_READ_ONLY);
	if (input.InitCheck() != B_OK) {
		std::perror(o.input);
		return 2;
	}
	// The defaults, whatever the settings file of the account says: what
	// is measured is the call that the options describe.
	{
		BAutolock lock(g_settings_lock);
		g_settings.color_space = B_NO_COLOR_SPACE;
		g_settings.rle_compression = false;
	}
	BMessage extension;
	if (o.space != 0)
		extension.AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, o.space);
	if (o.rle >= 0)
		extension.AddBool("ras /rle_compression", o.rle > 0);
	if (o.ceiling > 0) {
		set_memory_ceiling_for_testing(o.ceiling);
		set_memory_budget_for_testing(o.ceiling);
	}
	if (o.as_headroom > 0 && !limit(RLIMIT_AS, (rlim_t)status_kb("VmSize") * 1024
			+ (rlim_t)o.as_headroom)) {
		std::perror("setrlimit RLIMIT_AS");
		return 2;
	}
	if (o.cpu_seconds > 0 && !limit(RLIMIT_CPU, (rlim_t)o.cpu_seconds)) {
		std::perror("setrlimit RLIMIT_CPU");
		return 2;
	}

	CountingSink output;
	long before = status_kb("VmRSS");
	if (!reset_peak()) {
		std::perror("/proc/self/clear_refs");
		return 2;
	}
	auto start = std::chrono::steady_clock::now();
	status_t status = Translate(&input, nullptr, &extension, o.type, &output);
	std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
	std::printf("status=%d rss_before=%ld hwm=%ld output=%lld seconds=%.6f\n", (int)status,
		before, status_kb("VmHWM"), (long long)output.size(), elapsed.count());
	return 0;
}
