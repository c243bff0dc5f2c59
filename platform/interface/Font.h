// BFont: a size and a face of the system's one font family. The system's
// plain and bold fonts are be_plain_font and be_bold_font.
#ifndef QUILLON_PLATFORM_FONT_H
#define QUILLON_PLATFORM_FONT_H

#include "SupportDefs.h"

struct font_height {
	float ascent;
	float descent;
	float leading;
};

struct escapement_delta {
	float nonspace;
	float space;
};

// Which attributes BView::SetFont takes from a font.
enum {
	B_FONT_FAMILY_AND_STYLE = 0x00000001,
	B_FONT_SIZE = 0x00000002,
	B_FONT_FACE = 0x00000040,
	B_FONT_ALL = 0x000000FF,
};

enum {
	B_ITALIC_FACE = 0x0001,
	B_BOLD_FACE = 0x0020,
	B_REGULAR_FACE = 0x0040,
};

class BFont {
public:
	constexpr BFont() : fSize(12.0f), fFace(B_REGULAR_FACE) {}
	constexpr BFont(float size, uint16 face) : fSize(size), fFace(face) {}
	BFont(const BFont* font) : BFont(font != nullptr ? *font : BFont()) {}

	void SetSize(float size) { fSize = size; }
	float Size() const { return fSize; }
	void SetFace(uint16 face) { fFace = face; }
	uint16 Face() const { return fFace; }
	bool IsBold() const { return (fFace & B_BOLD_FACE) != 0; }

	// Measured by the toolkit when a display is open; otherwise fixed
	// metrics that follow the size (ascent = size, descent = size / 4,
	// leading 0), as the toolkit's font gives at 12 pixels.
	void GetHeight(font_height* height) const;
	float StringWidth(const char* text) const;

	// Takes the attributes that `mask` names from the other font.
	void Apply(const BFont& other, uint32 mask);

	bool operator==(const BFont& other) const
	{
		return fSize == other.fSize && fFace == other.fFace;
	}
	bool operator!=(const BFont& other) const { return !(*this == other); }

private:
	float fSize;
	uint16 fFace;
};

extern const BFont* be_plain_font;
extern const BFont* be_bold_font;

#endif
