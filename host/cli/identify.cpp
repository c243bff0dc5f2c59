/*
 * Describes image files without converting them, as a line of words or of JSON. A stream goes
 * first to the host's codecs; one that none of them claims goes to the add-on, and after the
 * add-on has accepted it the header is read again and turned into ImageFacts. Both output forms
 * are made from the same facts. Each file starts with fresh facts and a fresh reason, so a failure
 * leaves nothing behind for the next one.
 */
#include "cli/identify.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <image_block.h>

#include "cli/json_text.h"
#include "codecs/codec_table.h"
#include "io/input_stream.h"
#include "kit/color_space_names.h"
#include "kit/failure_text.h"
#include "kit/refusal.h"
#include "kit/stream_header.h"

namespace {

// Sun Raster: the header's fields as the add-on reads them (a map of
// maptype 1 is used; a raw map, maptype 2, is read past).
ImageFacts raster_facts(const StreamHeader& h)
{
	ImageFacts facts;
	facts.format = kRasterText;
	facts.width = h.width;
	facts.height = h.height;
	facts.depth = (int)h.depth;
	// An entry takes three bytes, so a map shorter than 3 counts as none.
	bool mapped = h.maptype == 1 && h.maplength >= 3;
	switch (h.depth) {
		case 1: facts.layout = mapped ? "colour-mapped" : "black and white"; break;
		case 8: facts.layout = mapped ? "colour-mapped" : "grey"; break;
		case 24: facts.layout = h.type == 3 ? "RGB" : "BGR"; break;
		default: facts.layout = h.type == 3 ? "ARGB" : "ABGR"; break;
	}
	facts.encoding = h.type == 2 ? "byte-encoded" : h.type == 0 ? "plain, old type" : "plain";
	// A maplength of 48 gives 16 entries and 768 gives 256; a longer map still counts as 256, all
	// that an 8-bit pixel can index.
	facts.map_entries = mapped && h.depth <= 8 ? (int)std::min<uint32>(h.maplength / 3, 256) : 0;
	facts.alpha = h.depth == 32;
	return facts;
}

// A translator bitmap: its colour space stands for depth and layout.
// B_CMAP8 indexes the system palette.
ImageFacts bitmap_facts(const StreamHeader& h)
{
	ImageFacts facts;
	color_space space = (color_space)h.colors;
	facts.format = kBitmapText;
	facts.width = (uint32)std::floor(h.bitmap_width());
	facts.height = (uint32)std::floor(h.bitmap_height());
	facts.depth = color_space_bits(space);
	const char* name = color_space_name(space);
	// The layout is appended to a string later, so a null name must not get through.
	facts.layout = name != nullptr ? name : "unknown";
	facts.encoding = "raw";
	facts.map_entries = space == B_CMAP8 ? 256 : 0;
	facts.alpha = space != B_CMAP8 && space_has_alpha(space);
	return facts;
}

}  // namespace

bool identify_file(const LoadedAddon& addon, const std::string& file, ImageFacts* facts,
	std::string* reason)
{
	InputStream input;
	if (!input.open(file, reason))
		return false;
	BPositionIO* stream = input.stream();
	// The codec that claims the stream has the last word: when it fails, the add-on is not asked.
	if (const Codec* codec = codec_for_stream(stream))
		return codec->identify(stream, facts, reason) == B_OK;
	translator_info info = {};
	status_t result = addon.identify(stream, nullptr, nullptr, &info, 0);
	if (result != B_OK) {
		// The general text for the status code is used when the stream itself gives no better
		// explanation.
		if (!explain_refusal(stream, result, memory_ceiling(), reason))
			*reason = translate_failure(result);
		return false;
	}
	// The add-on has accepted the stream by now, so a header that is not Sun Raster is taken for a
	// bitmap.
	StreamHeader header = read_stream_header(stream);
	*facts = header.kind == StreamHeader::kRaster ? raster_facts(header) : bitmap_facts(header);
	return true;
}

std::string facts_text(const std::string& file, const ImageFacts& facts)
{
	std::string map = facts.map_entries > 0
		? "colour map of " + std::to_string(facts.map_entries)
			+ (facts.map_entries == 1 ? " entry" : " entries")
		: "no colour map";
	// Pages are named from two up; the JSON form has the member even for one.
	return shown_name(file) + ": " + facts.format + ", " + std::to_string(facts.width) + " x "
		+ std::to_string(facts.height) + ", " + std::to_string(facts.depth)
		+ (facts.depth == 1 ? " bit, " : " bits, ")
		+ facts.layout + ", " + facts.encoding + ", " + map + ", "
		+ (facts.alpha ? "alpha" : "no alpha")
		+ (facts.pages > 1 ? ", " + std::to_string(facts.pages) + " pages" : "") + "\n";
}

std::string facts_json(const std::string& file, const ImageFacts& facts)
{
	return JsonLine()
		.add("file", file)
		.add("format", facts.format)
		.add("width", (long long)facts.width)
		.add("height", (long long)facts.height)
		.add("depth", (long long)facts.depth)
		.add("layout", facts.layout)
		.add("encoding", facts.encoding)
		.add("map_entries", (long long)facts.map_entries)
		.add_bool("alpha", facts.alpha)
		.add("pages", (long long)facts.pages)
		.text();
}

std::string failure_json(const std::string& file, const std::string& reason)
{
	return JsonLine().add("file", file).add("error", reason).text();
}

int identify_files(const LoadedAddon& addon, const std::vector<std::string>& files, bool json)
{
	int status = 0;
	for (const std::string& file : files) {
		ImageFacts facts;
		std::string reason;
		if (identify_file(addon, file, &facts, &reason)) {
			std::string line = json ? facts_json(file, facts) : facts_text(file, facts);
			std::fputs(line.c_str(), stdout);
			continue;
		}
		std::fprintf(stderr, "quillon-translate: %s: %s\n", shown_name(file).c_str(),
			shown_name(reason).c_str());
		// With JSON, standard output thus holds one object per file, in the order given, failures
		// included.
		if (json)
			std::fputs(failure_json(file, reason).c_str(), stdout);
		status = 1;
	}
	return status;
}
