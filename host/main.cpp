// quillon-translate: converts Sun Raster images, translator bitmaps and
// PNG images through the Quillon add-on, loaded as the Translation Kit
// loads it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <image_block.h>

#include "addon_loader.h"
#include "batch.h"
#include "color_space_names.h"
#include "convert.h"
#include "failure_text.h"
#include "input_stream.h"
#include "option_list.h"
#include "output_file.h"
#include "refusal.h"
#include "transparency.h"
#include "output_formats.h"

#ifdef QUILLON_HAVE_SETTINGS_PANEL
#include "settings_panel.h"
#endif

namespace {

// Both end up as the process's exit status; usage_error returns kExitUsage, failures after the
// command line is accepted mostly return kExitFailure.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The Kit stops at the first row of type 0; a table without one is read
// no further than this.
constexpr int kMaxFormatRows = 64;

// Goes to standard output for --help and to standard error after a usage error. It is printed as
// data, not as a format, so a percent sign in it needs no doubling.
const char kUsage[] =
	"usage: quillon-translate [options] INPUT OUTPUT\n"
	"       quillon-translate [options] --output-dir DIR INPUT...\n"
	"       quillon-translate --identify FILE...\n"
	"       quillon-translate --info | --settings | --help | --version\n"
	"\n"
	"Converts Sun Raster images, translator bitmaps and PNG images with the\n"
	"Quillon translator add-on. A failed conversion leaves OUTPUT as it was.\n"
	"\n"
	"  --type ras|bits|png   output type; default: from OUTPUT's extension\n"
	"                        (.ras .rs .sun -> ras, .bits -> bits, .png -> png)\n"
	"  --space NAME|NUMBER   requested output colour space: gray1 gray8 cmap8 rgb24\n"
	"                        rgb32 rgba32 rgb16 rgb15 rgba15 rgb24_big rgb32_big\n"
	"                        rgba32_big rgb16_big rgb15_big rgba15_big cmy24 cmy32\n"
	"                        cmyk32 cmya32, or a number (decimal or 0x hex);\n"
	"                        passed as B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE\n"
	"  --rle / --no-rle      byte-encode Sun Raster output or not; passed as\n"
	"                        \"ras /rle_compression\"\n"
	"  --background COLOR    flatten transparent pixels onto COLOR (#RRGGBB, black\n"
	"                        or white) instead of keeping their alpha\n"
	"  --addon PATH          the add-on to load (default: the first Quillon.so in\n"
	"                        $QUILLON_ADDON_PATH, beside the program, or in\n"
	"                        " QUILLON_ADDON_DIR_FROM_PROGRAM " from it)\n"
	"  --info                print the add-on's file, name, info, version and\n"
	"                        both format tables, and the memory for images\n"
	"  --identify FILE...    print what Identify says of each file (type, name,\n"
	"                        MIME)\n"
	"  --output-dir DIR      convert every INPUT into DIR (made if missing), named\n"
	"                        after it with the extension of --type (which is\n"
	"                        then required)\n"
	"  -j N                  worker threads for several inputs (default: the\n"
	"                        number of cores)\n"
	"  --settings            show the add-on's settings panel in a window\n"
	"  -h, --help            print this text\n"
	"  --version             print the program's version\n"
	"  INPUT or OUTPUT may be '-' for standard input or output.\n"
	"\n"
	"PNG images are decoded and encoded by this program, losslessly: the add-on\n"
	"is asked for a B_RGBA32 bitmap (or the --space given), and the PNG is grey\n"
	"when every pixel is grey and has no alpha when every pixel is opaque.\n"
	"An input with transparent pixels becomes a 32-bit Sun Raster file unless\n"
	"--space or the settings choose another space; a conversion that drops\n"
	"transparency says so in a warning.\n"
	"The add-on's own settings apply; the options add to them.\n"
	"\n"
	"Exit status: 0 when every conversion succeeded, 1 when any failed, 2 for\n"
	"bad options.\n";

enum Mode { kModeConvert, kModeInfo, kModeIdentify, kModeSettings };

// What parse_options gathers. In the two-file form check_convert_options completes request with
// input and output; with --output-dir the request serves as the pattern from which batch_requests
// makes one for the files given.
struct Options {
	Mode mode = kModeConvert;
	ConvertRequest request;
	// Set only by --type. While it is false, a single conversion takes its format from the output
	// path and --output-dir is refused.
	bool have_type = false;
	std::string addon;
	std::string output_dir;
	// Kept apart from output_dir so that an empty DIR argument still selects the folder form.
	bool have_output_dir = false;
	// 0 means that -j was not given, as parse_jobs accepts nothing below 1; convert_files then
	// picks a number.
	int jobs = 0;
	std::vector<std::string> files;
};

// Values start at 256, above every character code, so what getopt_long returns for these can't be
// mistaken for a short option such as 't'. The print-only options start at 512 to stay clear of
// this range too.
enum LongOnly { kOptRle = 256, kOptNoRle, kOptAddon, kOptInfo, kOptIdentify, kOptSettings,
	kOptBackground };
// Options that print and exit. The --list-* ones are for the shell's
// completion (option_list.h) and stay out of the usage text.
enum PrintOnly { kOptVersion = 512, kOptListOptions, kOptListTypes, kOptListSpaces };

// The leading colon makes getopt_long return ':' for a missing argument and '?' for an unknown
// option, which lets parse_options word the two errors differently. A colon after a letter means
// that it takes an argument.
const char kShortOptions[] = ":ht:s:o:j:";

// A null third member makes getopt_long return the fourth, so long options with a short form share
// its case in parse_options. The row of zeros ends the table and must stay last.
const option kLongOptions[] = {
	{"type", required_argument, nullptr, 't'},
	{"space", required_argument, nullptr, 's'},
	{"rle", no_argument, nullptr, kOptRle},
	{"no-rle", no_argument, nullptr, kOptNoRle},
	{"background", required_argument, nullptr, kOptBackground},
	{"addon", required_argument, nullptr, kOptAddon},
	{"info", no_argument, nullptr, kOptInfo},
	{"identify", no_argument, nullptr, kOptIdentify},
	{"output-dir", required_argument, nullptr, 'o'},
	{"jobs", required_argument, nullptr, 'j'},
	{"settings", no_argument, nullptr, kOptSettings},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, kOptVersion},
	{"list-options", no_argument, nullptr, kOptListOptions},
	{"list-types", no_argument, nullptr, kOptListTypes},
	{"list-spaces", no_argument, nullptr, kOptListSpaces},
	{nullptr, 0, nullptr, 0},
};

// The format must be a literal with at most one %s; when it has none, detail is an extra argument
// that fprintf ignores. Returning the exit status lets callers report and leave in one statement.
int usage_error(const char* format, const char* detail = "")
{
	std::fprintf(stderr, "quillon-translate: ");
	std::fprintf(stderr, format, detail);
	std::fprintf(stderr, "\n%s", kUsage);
	return kExitUsage;
}

// Accepts a whole decimal number from 1 to 1024 and leaves *jobs alone otherwise. "8" gives 8;
// "8x" fails because end stops at the x, and "" because end never moves from text.
bool parse_jobs(const char* text, int* jobs)
{
	char* end = nullptr;
	// strtol reports overflow through errno and never clears it, so a value left from an earlier
	// call would look like a failure here.
	errno = 0;
	long value = std::strtol(text, &end, 10);
	if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 1024)
		return false;
	*jobs = (int)value;
	return true;
}

// kModeConvert doubles as "no mode chosen yet". Repeating one mode option is therefore accepted,
// while a second, different one fails and leaves the first in place.
bool set_mode(Options* options, Mode mode)
{
	if (options->mode != kModeConvert && options->mode != mode)
		return false;
	options->mode = mode;
	return true;
}

// Returns -1 when the options are good, else the exit status.
int parse_options(int argc, char** argv, Options* options)
{
	// getopt_long must not print messages of its own; the ':' and default cases below report them
	// with the usage text.
	opterr = 0;
	int c;
	while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
		switch (c) {
			case 't':
				if ((options->request.format = output_format_by_name(optarg)) == nullptr)
					return usage_error("unknown output type '%s'", optarg);
				options->have_type = true;
				break;
			case 's':
				if (!parse_color_space(optarg, &options->request.space))
					return usage_error("unsupported colour space '%s'", optarg);
				break;
			// Of --rle and --no-rle the last one given wins, since both write the same field.
			case kOptRle: options->request.rle = 1; break;
			case kOptBackground:
				if (!parse_background(optarg, &options->request.background))
					return usage_error("--background needs #RRGGBB, black or white, not '%s'",
						optarg);
				// A background colour alone changes nothing: plan_alpha flattens only when this
				// flag is set.
				options->request.flatten = true;
				break;
			case kOptNoRle: options->request.rle = 0; break;
			case kOptAddon: options->addon = optarg; break;
			case 'o':
				options->output_dir = optarg;
				options->have_output_dir = true;
				break;
			case 'j':
				if (!parse_jobs(optarg, &options->jobs))
					return usage_error("-j needs a number of threads from 1 to 1024, not '%s'",
						optarg);
				break;
			case kOptInfo:
			case kOptIdentify:
			case kOptSettings: {
				Mode mode = c == kOptInfo ? kModeInfo
					: c == kOptIdentify ? kModeIdentify : kModeSettings;
				if (!set_mode(options, mode))
					return usage_error("--info, --identify and --settings do not go together");
				break;
			}
			// The options that print leave as soon as they are met, so words after them are not
			// examined, while a bad option before them has already ended the run with status 2.
			case 'h': std::fputs(kUsage, stdout); return 0;
			case kOptVersion: std::printf("quillon-translate %s\n", QUILLON_VERSION_TEXT); return 0;
			case kOptListOptions: print_option_list(kLongOptions, kShortOptions); return 0;
			case kOptListTypes: print_names(output_format_names()); return 0;
			case kOptListSpaces: print_names(color_space_names()); return 0;
			// Here the option that lacks its argument is the last word read, and optind already
			// points past it.
			case ':': return usage_error("option %s needs an argument", argv[optind - 1]);
			default: return usage_error("unknown option %s", argv[optind - 1]);
		}
	}
	// By default glibc's getopt_long moves other words behind the options, so files may be given
	// before or between them. A lone "-" counts as such a word and arrives here as a file name.
	for (int i = optind; i < argc; i++)
		options->files.push_back(argv[i]);
	return -1;
}

// Checks what goes with what; -1 when it is all good.
int check_convert_options(Options* options)
{
	// A reference, so the paths and format set below land in options->request, which convert_files
	// reads later.
	ConvertRequest& request = options->request;
	if (options->have_output_dir) {
		if (options->files.empty())
			return usage_error("--output-dir needs at least one INPUT");
		// There is no output path here to tell the type from, and the type also supplies the
		// extension of the output names.
		if (!options->have_type)
			return usage_error("--output-dir needs --type");
		// Outputs are named after their inputs, and standard input has no name to use.
		for (const std::string& file : options->files) {
			if (file == "-")
				return usage_error("'-' cannot be an INPUT with --output-dir");
		}
		return -1;
	}
	if (options->files.size() != 2)
		return usage_error(options->files.size() < 2 ? "INPUT and OUTPUT are needed"
			: "too many files; use --output-dir DIR for several inputs");
	request.input = options->files[0];
	request.output = options->files[1];
	// The lookup runs only without --type, so an explicit type beats the extension: --type ras
	// with out.png makes a Sun Raster file.
	if (!options->have_type && (request.format = output_format_by_path(request.output)) == nullptr)
		return usage_error("cannot tell the output type from '%s'; give --type",
			request.output.c_str());
	return -1;
}

// Shows a four-character code as text, high byte first: 0x62697473 gives 'bits'. If one byte lies
// outside 0x20 to 0x7e the whole code is printed in hex, so 1 gives 0x00000001.
std::string type_code_text(uint32 code)
{
	char text[16];
	char chars[4] = {(char)(code >> 24), (char)(code >> 16), (char)(code >> 8), (char)code};
	bool printable = true;
	// Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
	// unsigned they fail the second.
	for (char ch : chars)
		printable &= ch >= 0x20 && ch < 0x7f;
	if (printable)
		std::snprintf(text, sizeof text, "'%c%c%c%c'", chars[0], chars[1], chars[2], chars[3]);
	else
		std::snprintf(text, sizeof text, "0x%08x", code);
	return text;
}

// Prints rows up to the first of type 0, or kMaxFormatRows of them. The %.*s precision keeps
// printf within the MIME and name arrays even when one is filled without a terminating null.
void print_format_table(const char* title, const translation_format* formats)
{
	std::printf("%s:\n", title);
	for (int i = 0; i < kMaxFormatRows && formats[i].type != 0; i++) {
		const translation_format& format = formats[i];
		std::printf("  %s  group %s  quality %.2f  capability %.2f  %.*s  %.*s\n",
			type_code_text(format.type).c_str(), type_code_text(format.group).c_str(),
			format.quality, format.capability, B_MIME_TYPE_LENGTH, format.MIME,
			B_MIME_TYPE_LENGTH, format.name);
	}
}

int print_info(const LoadedAddon& addon)
{
	std::printf("file: %s\n", addon.path.c_str());
	std::printf("name: %s\n", addon.name);
	std::printf("info: %s\n", addon.info);
	std::printf("version: %s\n", version_text(*addon.version).c_str());
	print_format_table("input formats", addon.input_formats);
	print_format_table("output formats", addon.output_formats);
	// The words "half of" below are fixed text, not computed from limit, so they have to be kept
	// in step with memory_budget().
	memory_limit limit = machine_memory_limit();
	std::printf("memory for images: %lld bytes, half of %s (%lld bytes)\n",
		(long long)memory_budget(), memory_limit_source_name(limit.source),
		(long long)limit.bytes);
	return 0;
}

// Handles each file by itself: a failure is reported and remembered in status, and the loop goes
// on, so one bad file gives exit status 1 without hiding the results of the others.
int identify_files(const LoadedAddon& addon, const std::vector<std::string>& files)
{
	if (files.empty())
		return usage_error("--identify needs at least one FILE");
	int status = 0;
	for (const std::string& file : files) {
		InputStream input;
		// Doubles as the success flag: the result line is printed only if this is still empty
		// after opening and identifying, so each failure has to put some text in it.
		std::string reason;
		translator_info info = {};
		if (input.open(file, &reason)) {
			status_t result = addon.identify(input.stream(), nullptr, nullptr, &info, 0);
			// explain_refusal gets the first chance to give a specific reason; the general text
			// for the status is used only when it returns false.
			if (result != B_OK
				&& !explain_refusal(input.stream(), result, memory_ceiling(), &reason))
				reason = translate_failure(result);
		}
		if (!reason.empty()) {
			std::fprintf(stderr, "quillon-translate: %s: %s\n", file.c_str(), reason.c_str());
			status = kExitFailure;
			continue;
		}
		std::printf("%s: %s %.*s (%.*s)\n", file.c_str(), type_code_text(info.type).c_str(),
			B_MIME_TYPE_LENGTH, info.name, B_MIME_TYPE_LENGTH, info.MIME);
	}
	return status;
}

int show_settings(const LoadedAddon& addon)
{
#ifdef QUILLON_HAVE_SETTINGS_PANEL
	// The panel's 0 or 1 is passed on as the exit status, 1 being the same as kExitFailure.
	return run_settings_panel(addon.make_config);
#else
	(void)addon;
	std::fprintf(stderr, "quillon-translate: settings panel not available\n");
	return kExitFailure;
#endif
}

// Makes a single conversion directly, or one request per input for run_batch when an output folder
// was given. Both paths return 0 or kExitFailure.
int convert_files(const LoadedAddon& addon, const Options& options)
{
	if (!options.have_output_dir) {
		std::string reason, warning;
		if (convert_file(addon, options.request, &reason, &warning)) {
			// A warning accompanies a conversion that succeeded, so it goes to standard error and
			// the exit status stays 0.
			if (!warning.empty())
				std::fprintf(stderr, "quillon-translate: %s: warning: %s\n",
					options.request.input.c_str(), warning.c_str());
			return 0;
		}
		std::fprintf(stderr, "quillon-translate: %s: %s\n", options.request.input.c_str(),
			reason.c_str());
		return kExitFailure;
	}
	// A missing output folder is made; one that cannot be is reported for
	// each file, as any other unwritable output.
	mkdir(options.output_dir.c_str(), 0777);
	int jobs = options.jobs;
	// hardware_concurrency may return 0 when the number of cores is unknown; the max keeps at
	// least one worker.
	if (jobs == 0)
		jobs = std::max(1u, std::thread::hardware_concurrency());
	std::vector<ConvertRequest> requests =
		batch_requests(options.files, options.output_dir, options.request);
	return run_batch(addon, requests, jobs) == 0 ? 0 : kExitFailure;
}

// The switch has no default, so a compiler that warns about unhandled enum values will point here
// when a Mode is added; without a case, a new mode would fall through to converting files.
int run(const LoadedAddon& addon, Options* options)
{
	switch (options->mode) {
		case kModeInfo: return print_info(addon);
		case kModeIdentify: return identify_files(addon, options->files);
		case kModeSettings: return show_settings(addon);
		case kModeConvert: break;
	}
	return convert_files(addon, *options);
}

}  // namespace

// Checks most of the command line before it looks for the add-on, so those usage errors appear
// even where no add-on is installed. From both checking functions -1 means carry on, and 0 or more
// is the exit status.
int main(int argc, char** argv)
{
	Options options;
	int status = parse_options(argc, argv, &options);
	if (status >= 0)
		return status;
	// --identify is absent here because it takes files; identify_files itself reports an empty
	// list.
	if ((options.mode == kModeInfo || options.mode == kModeSettings) && !options.files.empty())
		return usage_error("unexpected file '%s'", options.files[0].c_str());
	if (options.mode == kModeConvert && (status = check_convert_options(&options)) >= 0)
		return status;

	// A closed pipe on standard output is reported as a failed write, not
	// a silent death.
	std::signal(SIGPIPE, SIG_IGN);
	// This process-wide setup comes before the add-on is loaded and before run can start
	// converting.
	remember_umask();
	remove_temporaries_on_signals();

	std::string path;
	LoadedAddon addon;
	std::string why;
	// options.addon is empty unless --addon was given. This message has no path in it because none
	// was found, whereas a load failure names the file.
	if (!find_addon(options.addon, &path, &why)) {
		std::fprintf(stderr, "quillon-translate: %s\n", why.c_str());
		return kExitFailure;
	}
	if (!load_addon(path, &addon, &why)) {
		std::fprintf(stderr, "quillon-translate: %s: %s\n", path.c_str(), why.c_str());
		return kExitFailure;
	}
	status = run(addon, &options);
	// Standard output is buffered, so a full disk or closed pipe may show only at this flush;
	// testing ferror before it could miss the error. A failure status from run is kept as it is.
	std::fflush(stdout);
	if (std::ferror(stdout) && status == 0) {
		std::fprintf(stderr, "quillon-translate: cannot write standard output\n");
		status = kExitFailure;
	}
	// Comes after run has returned, as every mode works through addon.
	unload_addon(&addon);
	return status;
}
