/*
 * Translates between colour space codes, their names and their pixel sizes, all from one constant
 * table. Parsing tries the names first, then reads the text as a number, which counts only if the
 * table lists that code. A space added to the table is thereby known to every lookup here.
 */
#include "kit/color_space_names.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct SpaceName {
	const char* name;
	color_space space;
	int bits;  // a pixel's
};

constexpr SpaceName kSpaceNames[] = {
	{"gray1", B_GRAY1, 1},
	{"gray8", B_GRAY8, 8},
	{"cmap8", B_CMAP8, 8},
	{"rgb24", B_RGB24, 24},
	{"rgb32", B_RGB32, 32},
	{"rgba32", B_RGBA32, 32},
	{"rgb16", B_RGB16, 16},
	{"rgb15", B_RGB15, 16},
	{"rgba15", B_RGBA15, 16},
	{"rgb24_big", B_RGB24_BIG, 24},
	{"rgb32_big", B_RGB32_BIG, 32},
	{"rgba32_big", B_RGBA32_BIG, 32},
	{"rgb16_big", B_RGB16_BIG, 16},
	{"rgb15_big", B_RGB15_BIG, 16},
	{"rgba15_big", B_RGBA15_BIG, 16},
	{"cmy24", B_CMY24, 24},
	{"cmy32", B_CMY32, 32},
	{"cmyk32", B_CMYK32, 32},
	{"cmya32", B_CMYA32, 32},
};

// Decimal, or hex after 0x: a leading 0 is a digit like any other, not the
// mark of octal (010 is ten).
bool parse_number(const char* text, long long* value)
{
	if (*text == '\0' || *text == '-' || *text == '+')
		return false;
	bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
	const char* digits = hex ? text + 2 : text;
	// strtoll would skip leading blanks and take a sign, so "0x-5" or " 8" must stop here, as must
	// a bare "0x".
	if (!std::isxdigit((unsigned char)*digits))
		return false;
	// strtoll sets errno on overflow but never clears it, so an old error would refuse a good
	// number.
	errno = 0;
	char* end = nullptr;
	*value = std::strtoll(digits, &end, hex ? 16 : 10);
	// A decimal "a8" passes the hex digit test above and fails here, with nothing consumed; "12k"
	// fails on what is left over.
	return errno == 0 && end != digits && *end == '\0';
}

const SpaceName* find_space(color_space space)
{
	for (const SpaceName& entry : kSpaceNames) {
		if (entry.space == space)
			return &entry;
	}
	return nullptr;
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
	// The range is checked before the cast, which could otherwise cut a larger number down to a
	// listed code.
	if (!parse_number(text, &value) || value > 0xffff)
		return false;
	if (color_space_name((color_space)value) == nullptr)
		return false;
	*space = (color_space)value;
	return true;
}

const char* color_space_name(color_space space)
{
	const SpaceName* entry = find_space(space);
	return entry != nullptr ? entry->name : nullptr;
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
	const SpaceName* entry = find_space(space);
	return entry != nullptr ? entry->bits : 32;
}
