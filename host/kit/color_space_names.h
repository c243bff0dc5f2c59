// The names by which a user asks for an output colour space.
#ifndef QUILLON_HOST_KIT_COLOR_SPACE_NAMES_H
#define QUILLON_HOST_KIT_COLOR_SPACE_NAMES_H

#include <string>
#include <vector>

#include <GraphicsDefs.h>

// Parses a name ("rgba32") or a number (decimal or 0x hex) of one of the
// platform's colour spaces. False for anything else, numbers that name no
// layout included: the add-on would otherwise be asked for a bitmap that
// no reader can make sense of.
bool parse_color_space(const char* text, color_space* space);

// "rgba32" for B_RGBA32; NULL for a code that names no layout.
const char* color_space_name(color_space space);

// Bits a pixel of a space: 1, 8, 16, 24 or 32 (32 for any it does not know).
int color_space_bits(color_space space);

// Every name parse_color_space takes, in its order.
std::vector<std::string> color_space_names();

#endif
