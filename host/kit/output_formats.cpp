/*
 * Keeps one table of the formats an output can take and answers lookups by type name or path from
 * it. The table is built on first use, and a search returns the first row that matches, so the
 * add-on's kinds win over a codec with the same name or extension. Results point into the table
 * and are not the caller's to free.
 */
#include "kit/output_formats.h"

#include <vector>

#include <File.h>
#include <TranslatorFormats.h>

#include "codecs/codec_table.h"
#include "kit/stream_header.h"

namespace {

// The first entry is also what output_extension gives; the loops over extensions stop at the
// nullptr.
const char* const kRasExtensions[] = {".ras", ".rs", ".sun", nullptr};
const char* const kBitsExtensions[] = {".bits", nullptr};

// The add-on's kinds first, then every codec that writes.
const std::vector<OutputFormat>& formats()
{
	// Nothing is added after this one build, so pointers to rows stay valid.
	static const std::vector<OutputFormat> table = [] {
		std::vector<OutputFormat> rows = {
			{"ras", kRasExtensions, 'ras ', nullptr, kRasterText},
			{"bits", kBitsExtensions, B_TRANSLATOR_BITMAP, nullptr, kBitmapText},
		};
		size_t count = 0;
		const Codec* const* codecs = all_codecs(&count);
		for (size_t i = 0; i < count; i++)
			if (codecs[i]->encode != nullptr)
				rows.push_back({codecs[i]->name, codecs[i]->extensions, B_TRANSLATOR_BITMAP,
					codecs[i], nullptr});
		return rows;
	}();
	return table;
}

}  // namespace

// A type goes by its name and by each of its extensions without the dot:
// "-t jpg" as well as "-t jpeg", as "x.jpg" names the type.
const OutputFormat* output_format_by_name(const std::string& name)
{
	for (const OutputFormat& format : formats()) {
		if (same_name(name.c_str(), format.name))
			return &format;
		for (const char* const* e = format.extensions; *e != nullptr; e++)
			if (same_name(name.c_str(), *e + 1))
				return &format;
	}
	return nullptr;
}

const OutputFormat* output_format_by_path(const std::string& path)
{
	for (const OutputFormat& format : formats())
		if (path_has_extension(path, format.extensions))
			return &format;
	return nullptr;
}

std::vector<std::string> output_format_names()
{
	std::vector<std::string> names;
	for (const OutputFormat& format : formats()) {
		names.push_back(format.name);
		// For "ras" this adds "rs" and "sun"; ".ras" without its dot would repeat the name.
		for (const char* const* e = format.extensions; *e != nullptr; e++)
			if (!same_name(*e + 1, format.name))
				names.push_back(*e + 1);
	}
	return names;
}

std::string output_format_text(const OutputFormat& format)
{
	// A row without a codec must have a text, since a std::string cannot be made from NULL.
	return format.codec != nullptr ? codec_display_name(*format.codec) : format.text;
}

bool output_is_whole(const std::string& path, const OutputFormat& format)
{
	BFile file(path.c_str(), B_READ_ONLY);
	if (file.InitCheck() != B_OK)
		return false;
	// The codec is tested first because its rows carry B_TRANSLATOR_BITMAP too. A codec with no
	// is_whole counts as not whole.
	if (format.codec != nullptr)
		return format.codec->is_whole != nullptr && format.codec->is_whole(&file);
	return format.addon_type == B_TRANSLATOR_BITMAP ? bitmap_is_whole(&file)
		: raster_is_whole(&file);
}

const char* output_extension(const OutputFormat& format)
{
	return format.extensions[0];
}
