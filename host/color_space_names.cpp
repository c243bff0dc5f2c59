/*
 * Translates between color_space values and their names, and gives a space's bits a pixel. One
 * table serves both directions, so a number is accepted only if its space also has a name there.
 * Names are tried before numbers, and their case must match.
 */
#include "color_space_names.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct SpaceName {
	const char* name;
	color_space space;
};

constexpr SpaceName kSpaceNames[] = {
	{"gray1", B_GRAY1},
	{"gray8", B_GRAY8},
	{"cmap8", B_CMAP8},
	{"rgb24", B_RGB24},
	{"rgb32", B_RGB32},
	{"rgba32", B_RGBA32},
	{"rgb16", B_RGB16},
	{"rgb15", B_RGB15},
	{"rgba15", B_RGBA15},
	{"rgb24_big", B_RGB24_BIG},
	{"rgb32_big", B_RGB32_BIG},
	{"rgba32_big", B_RGBA32_BIG},
	{"rgb16_big", B_RGB16_BIG},
	{"rgb15_big", B_RGB15_BIG},
	{"rgba15_big", B_RGBA15_BIG},
	{"cmy24", B_CMY24},
	{"cmy32", B_CMY32},
	{"cmyk32", B_CMYK32},
	{"cmya32", B_CMYA32},
};

// Decimal, or hex after 0x: a leading 0 is a digit like any other, not the
// mark of octal (010 is ten).
bool parse_number(const char* text, long long* value)
{
	// strtoll would take a sign itself, so it is refused here; the caller then needs only an upper
	// bound.
	if (*text == '\0' || *text == '-' || *text == '+')
		return false;
	bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
	const char* digits = hex ? text + 2 : text;
	// Stops strtoll from skipping a space or taking a sign after the prefix, as in 0x-8.
	if (!std::isxdigit((unsigned char)*digits))
		return false;
	// strtoll sets errno on overflow but does not clear it on success, so an older error would
	// look like a failure.
	errno = 0;
	char* end = nullptr;
	*value = std::strtoll(digits, &end, hex ? 16 : 10);
	// The whole text must be used up: 12a stops at the a and is refused.
	return errno == 0 && end != digits && *end == '\0';
}

}  // namespace

bool parse_color_space(const char* text, color_space* space)
{
	for (const SpaceName& entry : kSpaceNames) {
		if (std::strcmp(text, entry.name) == 0) {
			*space = entry.space;
			return true;
		}
	}
	long long value = 0;
	if (!parse_number(text, &value) || value > 0xffff)
		return false;
	if (color_space_name((color_space)value) == nullptr)
		return false;
	*space = (color_space)value;
	return true;
}

const char* color_space_name(color_space space)
{
	for (const SpaceName& entry : kSpaceNames) {
		if (entry.space == space)
			return entry.name;
	}
	return nullptr;
}

std::vector<std::string> color_space_names()
{
	std::vector<std::string> names;
	for (const SpaceName& entry : kSpaceNames)
		names.push_back(entry.name);
	return names;
}

int color_space_bits(color_space space)
{
	switch (space) {
		case B_GRAY1: return 1;
		case B_GRAY8:
		case B_CMAP8: return 8;
		case B_RGB16:
		case B_RGB15:
		case B_RGB16_BIG:
		case B_RGB15_BIG:
		case B_RGBA15:
		case B_RGBA15_BIG: return 16;
		case B_RGB24:
		case B_RGB24_BIG:
		case B_CMY24: return 24;
		// The 32-bit spaces land here, and so does a value the table does not have.
		default: return 32;
	}
}
