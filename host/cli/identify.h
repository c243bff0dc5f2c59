// --identify: what each file is, for every format this program reads. The
// host's codecs describe their own formats; for Sun Raster files and
// translator bitmaps the add-on's Identify judges the file and the host's
// own reading of the header describes it.
#ifndef QUILLON_HOST_CLI_IDENTIFY_H
#define QUILLON_HOST_CLI_IDENTIFY_H

#include <string>
#include <vector>

#include "codecs/codec.h"
#include "kit/addon_loader.h"

// The facts of one file ("-" for standard input); false with the reason in
// words when it is no image this program reads.
bool identify_file(const LoadedAddon& addon, const std::string& file, ImageFacts* facts,
	std::string* reason);

// One line of words:
//   FILE: FORMAT, W x H, D bits, LAYOUT, ENCODING, colour map of N entries|no colour map,
//   alpha|no alpha
std::string facts_text(const std::string& file, const ImageFacts& facts);

// One JSON object a line, with the members "file", "format", "width",
// "height", "depth", "layout", "encoding", "map_entries" and "alpha"; or
// "file" and "error" for a file that could not be identified.
std::string facts_json(const std::string& file, const ImageFacts& facts);
std::string failure_json(const std::string& file, const std::string& reason);

// Prints every file's line on standard output (and each failure on
// standard error as well). 0 when all were identified, else 1.
int identify_files(const LoadedAddon& addon, const std::vector<std::string>& files, bool json);

#endif
