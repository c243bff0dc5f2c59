#include "Font.h"

#include <cmath>
#include <cstring>

#include "toolkit_glue.h"

static constexpr BFont kPlainFont(12.0f, B_REGULAR_FACE);
static constexpr BFont kBoldFont(12.0f, B_BOLD_FACE);

// std::round, without the call into libm: nothing else in the platform
// library needs libm, and every program would map it at start for this.
// The sum is exact in double for every float below 2^30.
static float round_size(float size)
{
	if (!(std::fabs(size) < 1e9f))
		return size;
	double magnitude = (double)(long long)((double)std::fabs(size) + 0.5);
	return std::copysign((float)magnitude, size);
}

const BFont* be_plain_font = &kPlainFont;
const BFont* be_bold_font = &kBoldFont;

void BFont::GetHeight(font_height* height) const
{
	if (height == nullptr)
		return;
	if (toolkit::display_is_open()) {
		toolkit::measure_font(*this, height);
		return;
	}
	height->ascent = round_size(fSize);
	height->descent = std::ceil(fSize / 4.0f);
	height->leading = 0.0f;
}

float BFont::StringWidth(const char* text) const
{
	if (text == nullptr)
		return 0.0f;
	if (toolkit::display_is_open())
		return toolkit::string_width(*this, text);
	// Without a display: the average advance of the toolkit's font.
	return round_size(0.55f * fSize * (float)std::strlen(text));
}

void BFont::Apply(const BFont& other, uint32 mask)
{
	if (mask & B_FONT_SIZE)
		fSize = other.fSize;
	if (mask & (B_FONT_FACE | B_FONT_FAMILY_AND_STYLE))
		fFace = other.fFace;
}
