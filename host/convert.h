// One conversion: INPUT to OUTPUT through the loaded add-on.
#ifndef QUILLON_HOST_CONVERT_H
#define QUILLON_HOST_CONVERT_H

#include <string>
#include <vector>

#include <GraphicsDefs.h>

#include "addon_loader.h"

enum OutputKind { kOutputRas, kOutputBits, kOutputPng };

// "ras", "bits" or "png".
bool output_kind_from_name(const char* name, OutputKind* kind);
// Every name output_kind_from_name takes, in its order.
std::vector<std::string> output_kind_names();
// From the extension: .ras .rs .sun, .bits, .png (any letter case).
bool output_kind_from_path(const std::string& path, OutputKind* kind);
const char* output_extension(OutputKind kind);  // ".ras", ".bits", ".png"

struct ConvertRequest {
	std::string input;   // a path, or "-" for standard input
	std::string output;  // a path, or "-" for standard output
	OutputKind kind = kOutputBits;
	color_space space = B_NO_COLOR_SPACE;  // no request
	int rle = -1;        // -1 no request, else 0 or 1
	bool flatten = false;   // --background: transparency onto this colour
	rgb_color background = {255, 255, 255, 255};
};

// Converts; on failure returns false and the reason in words (the text
// that follows "INPUT: " in the error line). *warning, when given, receives
// what a conversion that succeeds has to say (transparency it dropped), or
// nothing. Safe to call from several threads at once with different
// requests.
bool convert_file(const LoadedAddon& addon, const ConvertRequest& request,
	std::string* reason, std::string* warning = nullptr);

// The reason in words for a status that Identify or Translate returned.
std::string translate_failure(status_t status);

#endif
