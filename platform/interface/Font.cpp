#include "Font.h"

#include <cmath>
#include <cstring>

#include "toolkit_glue.h"

static constexpr BFont kPlainFont(12.0f, B_REGULAR_FACE);
static constexpr BFont kBoldFont(12.0f, B_BOLD_FACE);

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
	height->ascent = std::round(fSize);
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
	return std::round(0.55f * fSize * (float)std::strlen(text));
}

void BFont::Apply(const BFont& other, uint32 mask)
{
	if (mask & B_FONT_SIZE)
		fSize = other.fSize;
	if (mask & (B_FONT_FACE | B_FONT_FAMILY_AND_STYLE))
		fFace = other.fFace;
}
