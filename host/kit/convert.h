// One conversion: INPUT to OUTPUT through the loaded add-on, with the
// host's codecs on either side of it for the formats the add-on does not
// know.
//
// kit/ is where the host stands in for the Translation Kit: it loads the
// add-on (addon_loader) and the codec modules (codec_modules), calls
// Identify and Translate as the Kit does (here), hands the add-on's bitmap
// to an encoder (bitmap_sink), decides what transparency asks of the add-on
// (transparency), keeps the add-on's settings file and panel apart when a
// run asks (stored_settings, settings_panel), and says in words why a
// conversion failed (failure_text, refusal over stream_header). It uses
// io/ for the files and codecs/ for the formats, never cli/.
#ifndef QUILLON_HOST_KIT_CONVERT_H
#define QUILLON_HOST_KIT_CONVERT_H

#include <string>

#include <GraphicsDefs.h>

#include "codecs/codec.h"
#include "kit/addon_loader.h"
#include "kit/output_formats.h"

struct ConvertRequest {
	std::string input;   // a path, or "-" for standard input
	std::string output;  // a path, or "-" for standard output
	const OutputFormat* format = nullptr;
	color_space space = B_NO_COLOR_SPACE;  // no request
	int rle = -1;        // -1 no request, else 0 or 1
	bool flatten = false;   // --background: transparency onto this colour
	rgb_color background = {255, 255, 255, 255};
	EncodeOptions encode;   // for the host's own output formats
	DecodeOptions decode;   // for the host's own input formats
	bool sync = false;      // --sync: on the disk before it counts (OutputFile)
};

// What a conversion that succeeded went from and to, in words: "PNG",
// "Sun Raster", "translator bitmap".
struct ConvertDetails {
	std::string from;
	std::string to;
};

// Converts; on failure returns false and the reason in words (the text
// that follows "INPUT: " in the error line). *warning, when given, receives
// what a conversion that succeeds has to say (transparency it dropped, a
// damaged input written under --partial), or
// nothing; *details, when given, what it went from and to. Safe to call
// from several threads at once with different requests.
//
// Memory: every large buffer of the conversion draws on the process's one
// budget. When other conversions hold so much of it that this one is
// refused part of the way, it gives back all it holds and starts again
// with everything it needed reserved at once, waiting for the memory (see
// MemoryReservation). Only a conversion that could not fit even alone, or
// one whose input or output cannot be gone over again (a pipe, standard
// output once written), fails for want of memory.
bool convert_file(const LoadedAddon& addon, const ConvertRequest& request,
	std::string* reason, std::string* warning = nullptr, ConvertDetails* details = nullptr);

// The colour space the add-on's settings prefer, B_NO_COLOR_SPACE for
// none: a request for every output that the command line leaves open.
color_space settings_space(const LoadedAddon& addon);

#endif
