// What OUTPUT can be: the add-on's own two stream kinds, which it writes
// itself, and the host's formats from the codec table, which the host
// encodes from a translator bitmap that the add-on makes.
#ifndef QUILLON_HOST_KIT_OUTPUT_FORMATS_H
#define QUILLON_HOST_KIT_OUTPUT_FORMATS_H

#include <string>
#include <vector>

#include <SupportDefs.h>

#include "codecs/codec.h"

struct OutputFormat {
	const char* name;               // the --type value
	const char* const* extensions;  // lower case with the dot, NULL-terminated
	uint32 addon_type;              // the output type the add-on is asked for
	const Codec* codec;             // the host's encoder of the add-on's bitmap, or NULL
	const char* text;               // the add-on's kinds in words; NULL for a codec's
};

// By --type name (the format's name, or one of its extensions without the
// dot), or by the extension of a path (any letter case); NULL when no
// format goes by it.
const OutputFormat* output_format_by_name(const std::string& name);
const OutputFormat* output_format_by_path(const std::string& path);

// Every --type name, in table order: each format's name, then the
// extensions that differ from it.
std::vector<std::string> output_format_names();

// The format in words: "Sun Raster", "translator bitmap", "PNG".
std::string output_format_text(const OutputFormat& format);

// Whether the file at `path` is a whole image of `format` (see
// Codec::is_whole): what --skip-existing asks before it leaves an output
// alone. False for anything it cannot tell.
bool output_is_whole(const std::string& path, const OutputFormat& format);

// The first of its extensions, for the outputs of a batch.
const char* output_extension(const OutputFormat& format);

#endif
