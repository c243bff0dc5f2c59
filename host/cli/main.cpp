// quillon-translate: converts Sun Raster images and translator bitmaps,
// and PNG, PNM, JPEG and TIFF images, through the Quillon add-on, loaded
// as the Translation Kit loads it.
//
// cli/ is the command line: the options and their help (here and
// option_list), the batch that runs the conversions and reports them
// (batch, json_text) and --identify (identify). It turns what the user
// typed into ConvertRequests for kit/convert and prints what comes back;
// the conversion itself knows nothing of options or of the terminal.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <helper_threads.h>
#include <image_block.h>
#include <settings_file.h>

#include "cli/batch.h"
#include "cli/identify.h"
#include "cli/json_text.h"
#include "cli/option_list.h"
#include "codecs/png/png_writer.h"
#include "io/input_stream.h"
#include "io/output_file.h"
#include "kit/addon_loader.h"
#include "kit/color_space_names.h"
#include "kit/convert.h"
#include "kit/output_formats.h"
#include "kit/stored_settings.h"
#include "kit/transparency.h"

#ifdef QUILLON_HAVE_SETTINGS_PANEL
#include "kit/settings_panel.h"
#endif

namespace {

// A failed conversion, identification or add-on load gives 1 and a mistake on the command line
// gives 2, so that a script can tell them apart.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The Kit stops at the first row of type 0; a table without one is read
// no further than this.
constexpr int kMaxFormatRows = 64;

// Holds the marker @LEVEL@, so it is printed through usage_text and not directly.
const char kUsage[] =
	"usage: quillon-translate [options] INPUT OUTPUT\n"
	"       quillon-translate [options] -o OUTPUT INPUT\n"
	"       quillon-translate [options] --output-dir DIR INPUT...\n"
	"       quillon-translate --identify [--json] FILE...\n"
	"       quillon-translate --info | --settings | --help | --version\n"
	"\n"
	"Converts Sun Raster images and translator bitmaps with the Quillon translator\n"
	"add-on, and PNG, PNM (PBM, PGM, PPM), PAM, PFM, JPEG and TIFF images through\n"
	"it.\n"
	"A failed conversion leaves OUTPUT as it was.\n"
	"\n"
	"  -t, --type TYPE       output type, by its name or any of its extensions: ras\n"
	"                        (rs sun), bits, png, pnm (pbm pgm ppm), pam, pfm, jpeg\n"
	"                        (jpg jpe jfif), tiff (tif); default: from OUTPUT's\n"
	"                        extension\n"
	"  -s, --space NAME|NUMBER  output colour space: gray1 gray8 cmap8 rgb24 rgb32\n"
	"                        rgba32 rgb16 rgb15 rgba15 rgb24_big rgb32_big\n"
	"                        rgba32_big rgb16_big rgb15_big rgba15_big cmy24 cmy32\n"
	"                        cmyk32 cmya32, a number (decimal or 0x hex), or source\n"
	"                        (the source's own, whatever the settings prefer)\n"
	"  --rle / --no-rle      byte-encode Sun Raster output or not\n"
	"  --no-settings         ignore the add-on's stored settings (the file is not\n"
	"                        read or written): its defaults apply\n"
	"  --background COLOR    flatten transparent pixels onto COLOR (#RRGGBB, black\n"
	"                        or white) instead of keeping their alpha\n"
	"  --png-level N         zlib level of PNG output, 0 (none) to 9 (smallest);\n"
	"                        default @LEVEL@\n"
	"  --quality N           JPEG output quality, 1 to 100; default 92\n"
	"  --compress KIND       TIFF output compression: none, lzw or deflate;\n"
	"                        default lzw\n"
	"  --page N              the page of a TIFF of several to convert, from 1\n"
	"                        (default: the first, with a warning)\n"
	"  --no-orient           keep the rows as stored, not turned as the EXIF or\n"
	"                        TIFF orientation says\n"
	"  --partial             write what can be read of a damaged (cut short or\n"
	"                        corrupt) JPEG or TIFF input, the missing part filled,\n"
	"                        with a warning, instead of refusing it\n"
	"  -o, --output FILE     write the one INPUT to FILE (OUTPUT given as an option)\n"
	"  -d, --output-dir DIR  convert every INPUT into DIR (made if missing), named\n"
	"                        after it with the extension of --type (then required)\n"
	"  -j, --jobs N          worker threads for several inputs (default: the\n"
	"                        number of cores)\n"
	"  --skip-existing       leave alone an OUTPUT newer than its INPUT that is whole\n"
	"                        (counted as skipped), to resume a batch; an empty or\n"
	"                        cut one is converted again\n"
	"  --sync                put each OUTPUT on the disk (fsync of it, then of its\n"
	"                        folder) before it counts as converted\n"
	"  --report FILE         write one JSON line per INPUT to FILE: input, output,\n"
	"                        status (converted, skipped, failed), reason,\n"
	"                        milliseconds\n"
	"  -q, --quiet           print errors only\n"
	"  -v, --verbose         print the add-on and settings file used, and what each\n"
	"                        INPUT was converted from and to\n"
	"  --identify FILE...    print each file's format, size, depth or colour space,\n"
	"                        encoding, colour map, alpha and pages (TIFF)\n"
	"  --json                with --identify: one JSON object per file and line\n"
	"  --addon PATH          the add-on to load (default: the first Quillon.so in\n"
	"                        $QUILLON_ADDON_PATH, beside the program, or in\n"
	"                        " QUILLON_ADDON_DIR_FROM_PROGRAM "/ in the program's folder)\n"
	"  --info                print the add-on's file, name, info, version and\n"
	"                        both format tables, the memory for images, the cores\n"
	"  --settings            show the add-on's settings panel in a window\n"
	"  -h, --help            print this text\n"
	"  --version             print the program's version\n"
	"  INPUT or OUTPUT may be '-' for standard input or output.\n"
	"\n"
	"Options, settings and defaults: an option given here decides; what it leaves\n"
	"open the stored settings decide (a preferred colour space, byte encoding),\n"
	"unless --no-settings or --space source; the rest follows the source. The\n"
	"stored colour space is the add-on's outputs' (Sun Raster, bitmap): PNG, PNM,\n"
	"PAM, JPEG and TIFF output keep the source's own space unless --space says\n"
	"otherwise. An image of 256 colours or fewer (a palette, or RGB) becomes an\n"
	"8-bit Sun Raster file with a map of its own colours; --space cmap8 is the\n"
	"system palette instead. PNG output is the smallest exact form: grey of\n"
	"1, 2, 4 or 8 bits, a palette for 256 colours or fewer, else grey with alpha,\n"
	"RGB or RGBA. An input with transparent pixels becomes a 32-bit Sun Raster\n"
	"file unless the space asked for has no alpha; a conversion that drops\n"
	"transparency says so in a warning.\n"
	"\n"
	"Exit status: 0 when every conversion succeeded, 1 when any failed, 2 for\n"
	"bad options.\n";

// The usage text with the PNG writer's default level in its place.
std::string usage_text()
{
	std::string text = kUsage;
	// The marker has to stay in kUsage, and just once: without it find returns npos and replace
	// throws std::out_of_range, and a second one would be printed as it stands. The 7 below is its
	// length.
	size_t at = text.find("@LEVEL@");
	return text.replace(at, 7, std::to_string(kPngDefaultLevel));
}

// kModeConvert doubles as "no mode option seen yet", which set_mode relies on.
enum Mode { kModeConvert, kModeInfo, kModeIdentify, kModeSettings };

// What the command line asked for. parse_options fills it, check_convert_options completes the
// file names, and keep_settings_out may still set the byte encoding; after that it is only read.
// The have_ flags tell an option given with an empty argument from one not given at all.
struct Options {
	Mode mode = kModeConvert;
	// With --output-dir this is the pattern from which batch_requests makes one request per input;
	// otherwise it is the one request that is run.
	ConvertRequest request;
	bool have_type = false;
	bool source_space = false;  // --space source
	bool no_settings = false;
	bool quiet = false;
	bool verbose = false;
	bool json = false;
	bool skip_existing = false;
	std::string report;
	bool have_report = false;
	std::string addon;
	std::string output_dir;
	bool have_output_dir = false;
	std::string output;  // -o
	bool have_output = false;
	// 0 stands for "not given": -j refuses 0, so convert_files can tell the two apart and choose a
	// number itself.
	int jobs = 0;
	// In the order typed. With -o the output is appended, as if it had been typed last.
	std::vector<std::string> files;
};

// The values start above any character, so that what getopt_long returns for a long option cannot
// be mistaken for the letter of a short one.
enum LongOnly { kOptRle = 256, kOptNoRle, kOptAddon, kOptInfo, kOptIdentify, kOptSettings,
	kOptBackground, kOptNoSettings, kOptPngLevel, kOptQuality, kOptCompress, kOptSkipExisting,
	kOptReport, kOptJson, kOptPage, kOptNoOrient, kOptPartial, kOptSync };
// Options that print and exit. The --list-* ones are for the shell's
// completion (option_list.h) and stay out of the usage text.
enum PrintOnly { kOptVersion = 512, kOptListOptions, kOptListTypes, kOptListSpaces,
	kOptListCompressions };

// The leading colon makes getopt_long return ':' for a missing argument instead of '?', so the two
// mistakes get different messages. A colon after a letter means that it takes an argument.
const char kShortOptions[] = ":ht:s:o:d:j:qv";

// With a null third field getopt_long returns the fourth, which is the case label in
// parse_options; a long option with a short twin returns the twin's letter and shares its case.
// The row of zeros ends the table and has to stay last. Unambiguous abbreviations are accepted too
// (--qual for --quality), so a new option that shares a prefix can make one of them ambiguous.
const option kLongOptions[] = {
	{"type", required_argument, nullptr, 't'},
	{"space", required_argument, nullptr, 's'},
	{"rle", no_argument, nullptr, kOptRle},
	{"no-rle", no_argument, nullptr, kOptNoRle},
	{"no-settings", no_argument, nullptr, kOptNoSettings},
	{"background", required_argument, nullptr, kOptBackground},
	{"png-level", required_argument, nullptr, kOptPngLevel},
	{"quality", required_argument, nullptr, kOptQuality},
	{"compress", required_argument, nullptr, kOptCompress},
	{"page", required_argument, nullptr, kOptPage},
	{"no-orient", no_argument, nullptr, kOptNoOrient},
	{"partial", no_argument, nullptr, kOptPartial},
	{"output", required_argument, nullptr, 'o'},
	{"output-dir", required_argument, nullptr, 'd'},
	{"jobs", required_argument, nullptr, 'j'},
	{"skip-existing", no_argument, nullptr, kOptSkipExisting},
	{"sync", no_argument, nullptr, kOptSync},
	{"report", required_argument, nullptr, kOptReport},
	{"quiet", no_argument, nullptr, 'q'},
	{"verbose", no_argument, nullptr, 'v'},
	{"identify", no_argument, nullptr, kOptIdentify},
	{"json", no_argument, nullptr, kOptJson},
	{"addon", required_argument, nullptr, kOptAddon},
	{"info", no_argument, nullptr, kOptInfo},
	{"settings", no_argument, nullptr, kOptSettings},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, kOptVersion},
	{"list-options", no_argument, nullptr, kOptListOptions},
	{"list-types", no_argument, nullptr, kOptListTypes},
	{"list-spaces", no_argument, nullptr, kOptListSpaces},
	{"list-compressions", no_argument, nullptr, kOptListCompressions},
	{nullptr, 0, nullptr, 0},
};

// --space's name for the source's own space, which no number stands for.
const char kSourceSpace[] = "source";

// One row serves both parse_compression and the list for the shell's completion. The usage text
// and the error message for --compress spell the names out themselves and have to be changed along
// with the table.
struct CompressionName {
	const char* name;
	TiffCompression compression;
};

constexpr CompressionName kCompressions[] = {
	{"none", kTiffNone},
	{"lzw", kTiffLzw},
	{"deflate", kTiffDeflate},
};

// The match is exact, case included; on false *compression is left as it was.
bool parse_compression(const char* text, TiffCompression* compression)
{
	for (const CompressionName& entry : kCompressions)
		if (std::strcmp(text, entry.name) == 0) {
			*compression = entry.compression;
			return true;
		}
	return false;
}

std::vector<std::string> compression_names()
{
	std::vector<std::string> names;
	for (const CompressionName& entry : kCompressions)
		names.push_back(entry.name);
	return names;
}

std::vector<std::string> space_names()
{
	std::vector<std::string> names = color_space_names();
	// parse_options handles this name before it asks parse_color_space, so it is not among the
	// names of real spaces and is added here for the completion list.
	names.push_back(kSourceSpace);
	return names;
}

// One line of what is wrong, and where to read more: the whole usage text
// would bury the line.
int usage_error(const char* format, const char* detail = "")
{
	// `format` is used as a printf format with at most one %s, so it has to be a text of this
	// program; what the user typed goes in `detail`, where shown_name escapes it. A format without
	// %s ignores the extra argument, as printf allows.
	std::fprintf(stderr, "quillon-translate: ");
	std::fprintf(stderr, format, shown_name(detail).c_str());
	std::fprintf(stderr, "\nTry 'quillon-translate --help' for more information.\n");
	// Returned rather than exited with, so that a caller can report and leave in one statement.
	return kExitUsage;
}

// A decimal number from `least` to `most`, nothing else.
bool parse_number_in(const char* text, long least, long most, int* number)
{
	char* end = nullptr;
	// strtol sets errno on overflow but does not clear it on success, so an older error would be
	// taken for one of this call.
	errno = 0;
	long value = std::strtol(text, &end, 10);
	// An empty text leaves `end` at its start, "9x" leaves it at the x, and 10 fails a range of 0
	// to 9. The range is checked while the value is still a long, so the cast to int below loses
	// nothing.
	if (errno != 0 || end == text || *end != '\0' || value < least || value > most)
		return false;
	*number = (int)value;
	return true;
}

bool set_mode(Options* options, Mode mode)
{
	// The same mode twice is accepted, two different ones are not: after --info another --info
	// passes and --identify fails.
	if (options->mode != kModeConvert && options->mode != mode)
		return false;
	options->mode = mode;
	return true;
}

// Returns -1 when the options are good, else the exit status.
int parse_options(int argc, char** argv, Options* options)
{
	// getopt_long prints no messages of its own; they all come from usage_error, in one form and
	// with the names escaped.
	opterr = 0;
	ConvertRequest& request = options->request;
	int c;
	// Options take effect from left to right, so of --rle --no-rle the last one counts. The first
	// mistake ends the loop, and so does the first option that prints and exits: what stands after
	// it is not looked at.
	while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
		switch (c) {
			case 't':
				if ((request.format = output_format_by_name(optarg)) == nullptr)
					return usage_error("unknown output type '%s'", optarg);
				options->have_type = true;
				break;
			case 's':
				// "source" asks for no particular space, so the request says B_NO_COLOR_SPACE, and
				// source_space is what tells keep_settings_out to keep the stored preference away.
				// Both are set each time, so a later --space replaces an earlier one completely.
				options->source_space = std::strcmp(optarg, kSourceSpace) == 0;
				if (options->source_space)
					request.space = B_NO_COLOR_SPACE;
				else if (!parse_color_space(optarg, &request.space))
					return usage_error("unsupported colour space '%s'", optarg);
				break;
			// 1 and 0 are answers given on the command line; keep_settings_out takes a negative
			// value as "not given" and may then fill in the stored choice.
			case kOptRle: request.rle = 1; break;
			case kOptNoRle: request.rle = 0; break;
			case kOptNoSettings: options->no_settings = true; break;
			case kOptBackground:
				if (!parse_background(optarg, &request.background))
					return usage_error("--background needs #RRGGBB, black or white, not '%s'",
						optarg);
				// Black is a valid background too, so a flag of its own, not the colour, says that
				// flattening was asked for.
				request.flatten = true;
				break;
			case kOptPngLevel:
				if (!parse_number_in(optarg, 0, 9, &request.encode.png_level))
					return usage_error("--png-level needs a level from 0 to 9, not '%s'", optarg);
				break;
			case kOptQuality:
				if (!parse_number_in(optarg, 1, 100, &request.encode.quality))
					return usage_error("--quality needs a number from 1 to 100, not '%s'", optarg);
				break;
			case kOptCompress:
				if (!parse_compression(optarg, &request.encode.compress))
					return usage_error("--compress needs none, lzw or deflate, not '%s'", optarg);
				break;
			case kOptPage:
				if (!parse_number_in(optarg, 1, 1000000, &request.decode.page))
					return usage_error("--page needs a page number from 1, not '%s'", optarg);
				break;
			case kOptNoOrient: request.decode.orient = false; break;
			case kOptPartial: request.decode.partial = true; break;
			case kOptAddon: options->addon = optarg; break;
			case 'o':
				options->output = optarg;
				options->have_output = true;
				break;
			case 'd':
				options->output_dir = optarg;
				options->have_output_dir = true;
				break;
			case 'j':
				if (!parse_number_in(optarg, 1, 1024, &options->jobs))
					return usage_error("-j needs a number of threads from 1 to 1024, not '%s'",
						optarg);
				break;
			case kOptSkipExisting: options->skip_existing = true; break;
			case kOptSync: request.sync = true; break;
			case kOptReport:
				options->report = optarg;
				options->have_report = true;
				break;
			case 'q': options->quiet = true; break;
			case 'v': options->verbose = true; break;
			case kOptJson: options->json = true; break;
			case kOptInfo:
			case kOptIdentify:
			case kOptSettings: {
				Mode mode = c == kOptInfo ? kModeInfo
					: c == kOptIdentify ? kModeIdentify : kModeSettings;
				// The three mode options share this check, so the order in which two of them were
				// typed does not matter.
				if (!set_mode(options, mode))
					return usage_error("--info, --identify and --settings do not go together");
				break;
			}
			// A return of 0 makes main exit at once, so help, version and the lists work without
			// an add-on and without reading any settings.
			case 'h': std::fputs(usage_text().c_str(), stdout); return 0;
			case kOptVersion: std::printf("quillon-translate %s\n", QUILLON_VERSION_TEXT); return 0;
			case kOptListOptions: print_option_list(kLongOptions, kShortOptions); return 0;
			case kOptListTypes: print_names(output_format_names()); return 0;
			case kOptListSpaces: print_names(space_names()); return 0;
			case kOptListCompressions: print_names(compression_names()); return 0;
			// An argument can only be missing at the end of the command line, and optind has
			// already stepped past the option there.
			case ':': return usage_error("option %s needs an argument", argv[optind - 1]);
			default: return usage_error("unknown option %s", argv[optind - 1]);
		}
	}
	// From optind on stand the files, "-" for a standard stream among them, as well as whatever
	// followed a "--".
	for (int i = optind; i < argc; i++)
		options->files.push_back(argv[i]);
	return -1;
}

// What goes with what, whatever the mode; -1 when it is all good.
int check_modes(const Options& options)
{
	if ((options.mode == kModeInfo || options.mode == kModeSettings) && !options.files.empty())
		return usage_error("unexpected file '%s'", options.files[0].c_str());
	// A conversion has --report for lines that scripts read.
	if (options.json && options.mode != kModeIdentify)
		return usage_error("--json goes with --identify");
	if (options.mode == kModeIdentify && options.files.empty())
		return usage_error("--identify needs at least one FILE");
	// The panel edits the very file that --no-settings would hide.
	if (options.no_settings && options.mode == kModeSettings)
		return usage_error("--no-settings and --settings do not go together");
	if (options.quiet && options.verbose)
		return usage_error("-q and -v do not go together");
	// sync is looked up in the request because it has no have_ flag beside it.
	if (options.mode != kModeConvert
		&& (options.skip_existing || options.have_report || options.request.sync))
		return usage_error("--skip-existing, --sync and --report go with conversions");
	if (options.mode != kModeConvert && (options.have_output || options.have_output_dir))
		return usage_error("-o and --output-dir go with conversions");
	return -1;
}

// Checks what goes with what; -1 when it is all good.
int check_convert_options(Options* options)
{
	ConvertRequest& request = options->request;
	if (options->have_output && options->have_output_dir)
		return usage_error("-o names one OUTPUT and --output-dir a folder for several; give "
			"one of them");
	if (options->have_output) {
		// Exactly one INPUT may be there, since the output is about to become the second of the
		// two names.
		if (options->files.size() != 1)
			return usage_error(options->files.empty() ? "-o OUTPUT needs an INPUT"
				: "-o names one OUTPUT, for one INPUT; use --output-dir DIR for several");
		// From here on "-o OUT IN" is the same as "IN OUT": files holds IN and then OUT, and the
		// check for two names below serves both forms.
		options->files.push_back(options->output);
	}
	if (options->have_output_dir) {
		if (options->files.empty())
			return usage_error("--output-dir needs at least one INPUT");
		// Each output is named after its input with the type's extension, and there is no OUTPUT
		// whose own extension could tell the type.
		if (!options->have_type)
			return usage_error("--output-dir needs --type");
		for (const std::string& file : options->files) {
			// Standard input has no base name from which an output could be named.
			if (file == "-")
				return usage_error("'-' cannot be an INPUT with --output-dir");
		}
		// The request's input and output are not set in this form; batch_requests does that for
		// each input. The checks below are for the form with two names.
		return -1;
	}
	if (options->files.size() != 2)
		return usage_error(options->files.size() < 2 ? "INPUT and OUTPUT are needed"
			: "too many files; use --output-dir DIR for several inputs");
	request.input = options->files[0];
	request.output = options->files[1];
	// The extension is consulted only when --type was not given: the short-circuit also keeps the
	// assignment from replacing the format that --type chose.
	if (!options->have_type && (request.format = output_format_by_path(request.output)) == nullptr)
		return usage_error("cannot tell the output type from '%s'; give --type",
			request.output.c_str());
	// The report's lines would land among the bytes of the image.
	if (options->have_report && options->report == "-" && request.output == "-")
		return usage_error("--report - and OUTPUT - cannot both be standard output");
	return -1;
}

std::string type_code_text(uint32 code)
{
	char text[16];
	// The most significant byte comes first, so 0x62697473 is shown as 'bits'.
	char chars[4] = {(char)(code >> 24), (char)(code >> 16), (char)(code >> 8), (char)code};
	bool printable = true;
	// A byte of 0x80 or more fails this test whether char is signed (it is negative) or not (it is
	// above 0x7e). One unprintable byte sends the whole code to the hexadecimal form.
	for (char ch : chars)
		printable &= ch >= 0x20 && ch < 0x7f;
	// The quoted form takes 7 bytes with its final zero and the hexadecimal one 11, so both fit in
	// the 16 of `text`.
	if (printable)
		std::snprintf(text, sizeof text, "'%c%c%c%c'", chars[0], chars[1], chars[2], chars[3]);
	else
		std::snprintf(text, sizeof text, "0x%08x", code);
	return text;
}

void print_format_table(const char* title, const translation_format* formats)
{
	std::printf("%s:\n", title);
	for (int i = 0; i < kMaxFormatRows && formats[i].type != 0; i++) {
		const translation_format& format = formats[i];
		// MIME and name are arrays of fixed size that the add-on fills; the precision stops the
		// reading at their length even when one has no final zero.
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
	// Fetched beside the budget so that the line can say which limit of the machine the figure
	// comes from.
	memory_limit limit = machine_memory_limit();
	std::printf("memory for images: %lld bytes, half of %s (%lld bytes)\n",
		(long long)memory_budget(), memory_limit_source_name(limit.source),
		(long long)limit.bytes);
	// The same count that convert_files takes for its worker threads when -j is not given and
	// there are several inputs.
	std::printf("cores: %d (jobs by default, helper threads %d)\n", usable_cores(),
		helper_allowance());
	return 0;
}

int show_settings(const LoadedAddon& addon)
{
#ifdef QUILLON_HAVE_SETTINGS_PANEL
	return run_settings_panel(addon.make_config);
#else
	(void)addon;
	// A build without the panel still accepts --settings, and fails here with a message rather
	// than calling it an unknown option.
	std::fprintf(stderr, "quillon-translate: settings panel not available\n");
	return kExitFailure;
#endif
}

// The report file, opened before any conversion: a run that cannot keep
// its report does not start.
bool open_report(const Options& options, int* fd)
{
	*fd = -1;
	// *fd is already -1, which BatchOptions understands as no report.
	if (!options.have_report)
		return true;
	if (options.report == "-") {
		*fd = STDOUT_FILENO;
		// This descriptor was not opened here, so convert_files must not close it.
		return true;
	}
	*fd = ::open(options.report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (*fd >= 0)
		return true;
	std::fprintf(stderr, "quillon-translate: cannot write the report %s: %s\n",
		shown_name(options.report).c_str(), error_text(errno).c_str());
	return false;
}

// Turns the checked options into a list of requests and a BatchOptions, and hands both to
// run_batch. The single form and --output-dir differ just in how the list is made and in
// batch.single.
int convert_files(const LoadedAddon& addon, const Options& options)
{
	BatchOptions batch;
	batch.quiet = options.quiet;
	batch.verbose = options.verbose;
	batch.skip_existing = options.skip_existing;
	if (!open_report(options, &batch.report_fd))
		return kExitFailure;
	std::vector<ConvertRequest> requests;
	if (!options.have_output_dir) {
		batch.single = true;
		requests.push_back(options.request);
	} else {
		// A missing output folder is made; one that cannot be is reported
		// for each file, as any other unwritable output.
		mkdir(options.output_dir.c_str(), 0777);
		// Outputs take the base name of their input, so a/x.ras and b/x.ras converted to PNG both
		// aim at x.png in the folder; run_batch refuses the second of them before anything is
		// written.
		requests = batch_requests(options.files, options.output_dir, options.request);
	}
	// One file is one job: counting the cores reads sysfs, a fiftieth of a
	// small conversion's time.
	batch.jobs = options.jobs != 0 ? options.jobs
		: requests.size() <= 1 ? 1
		: usable_cores();
	int failed = run_batch(addon, requests, batch);
	// Closes what open_report opened, and leaves alone both -1 (no report) and standard output.
	if (batch.report_fd > STDERR_FILENO)
		close(batch.report_fd);
	// The count itself would not do as an exit status: the system keeps its low 8 bits, so 256
	// failures would look like success.
	return failed == 0 ? 0 : kExitFailure;
}

int run(const LoadedAddon& addon, Options* options)
{
	// There is no default case, so a compiler can warn when a new Mode is not handled here.
	switch (options->mode) {
		case kModeInfo: return print_info(addon);
		case kModeIdentify: return identify_files(addon, options->files, options->json);
		case kModeSettings: return show_settings(addon);
		case kModeConvert: break;
	}
	return convert_files(addon, *options);
}

// The stored settings a run must not follow are hidden from the add-on
// before it is loaded (stored_settings.h); what of them still applies is
// passed as a request instead. Returns what -v says of them (when it is
// not given, only what the settings take anyway is worked out).
std::string keep_settings_out(Options* options)
{
	if (options->mode == kModeSettings)
		return stored_settings_path();  // the panel edits the file itself
	if (options->no_settings) {
		hide_settings_from_addon();
		return "not used (--no-settings)";
	}
	if (!options->source_space) {
		// The add-on reads the stored settings itself in this case; what follows only words the
		// note for -v, so a run without it is spared the look at the file.
		if (!options->verbose)
			return "";
		std::string path = stored_settings_path(), why;
		SettingsFileCheck check = check_settings_file(find_settings_dir(), &why);
		// A usable file gives its path alone, a missing one "PATH, not there: the defaults apply",
		// and another "PATH, not used (reason): the defaults apply".
		return check == RAS_SETTINGS_FILE_USABLE ? path
			: path + (check == RAS_SETTINGS_FILE_MISSING ? ", not there" : ", not used (" + why
				+ ")") + ": the defaults apply";
	}
	// --space source drops the stored colour space only.
	StoredSettings stored = read_stored_settings();
	// Hiding the file takes the stored byte encoding away as well, so it is carried over as if
	// typed. With compression stored as on, a request of -1 becomes 1, while the 0 of --no-rle
	// stays 0.
	if (options->request.rle < 0)
		options->request.rle = stored.rle_compression ? 1 : 0;
	// This hides the whole file, not the colour space alone, which is why the byte encoding was
	// copied out first.
	hide_settings_from_addon();
	return stored.path + ", its colour space not used (--space source)";
}

}  // namespace

int main(int argc, char** argv)
{
	// The stages run from cheap to costly, and each can end the run: options are parsed and
	// checked before the signals, the stored settings or the add-on are touched, so a mistake in
	// typing changes nothing.
	Options options;
	int status = parse_options(argc, argv, &options);
	// -1 means go on. The test has to include 0, the status of --help and the other options that
	// print and exit.
	if (status >= 0)
		return status;
	if ((status = check_modes(options)) >= 0)
		return status;
	// Just a conversion needs an INPUT and an OUTPUT; --identify takes any number of files from
	// one up.
	if (options.mode == kModeConvert && (status = check_convert_options(&options)) >= 0)
		return status;

	// A closed pipe is reported as a failed write, with its reason, not a
	// silent death; a closed pipe on standard output ends the program as
	// SIGPIPE would (die_of_broken_pipe).
	std::signal(SIGPIPE, SIG_IGN);
	// The umask and the handling of signals belong to the whole process, so both are settled
	// before run_batch starts its worker threads.
	remember_umask();
	remove_temporaries_on_signals();

	// The note waits until the add-on has loaded, so that -v prints its two lines together.
	std::string settings_note = keep_settings_out(&options);
	std::string path;
	LoadedAddon addon;
	std::string why;
	if (!find_addon(options.addon, &path, &why)) {
		std::fprintf(stderr, "quillon-translate: %s\n", shown_name(why).c_str());
		// An add-on that cannot be found or loaded is a failure of the run, not a mistake in the
		// options, hence 1 and not 2.
		return kExitFailure;
	}
	if (!load_addon(path, &addon, &why)) {
		std::fprintf(stderr, "quillon-translate: %s: %s\n", shown_name(path).c_str(),
			shown_name(why).c_str());
		return kExitFailure;
	}
	// These lines go to standard error because standard output may carry the converted image or
	// the report.
	if (options.verbose) {
		std::fprintf(stderr, "quillon-translate: add-on %s (%s %s)\n",
			shown_name(addon.path).c_str(), addon.name, version_text(*addon.version).c_str());
		std::fprintf(stderr, "quillon-translate: settings %s\n", shown_name(settings_note).c_str());
	}
	status = run(addon, &options);
	// What --identify and --info print, at the end of a pipeline as any
	// conversion to standard output.
	if (std::fflush(stdout) != 0 && errno == EPIPE)
		die_of_broken_pipe();
	// The stream's error flag remembers a failed write from any earlier print, which the last
	// flush alone need not show. Without this test a listing cut short, by a full disk for
	// example, would end with status 0; a failure already found keeps its own status.
	if (std::ferror(stdout) && status == 0) {
		std::fprintf(stderr, "quillon-translate: cannot write standard output\n");
		status = kExitFailure;
	}
	// The add-on stays loaded: the process ends here, and the kernel takes
	// its mappings away with all the others, sooner than dlclose would one
	// by one; its destructors run at exit all the same. After the settings
	// panel it is unloaded here, while nothing else of the window runs, as
	// before any exit.
	if (options.mode == kModeSettings)
		unload_addon(&addon);
	return status;
}
