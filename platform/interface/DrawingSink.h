// Where a view's text drawing goes. While the toolkit paints a shown
// window it gives each view a sink that draws into the window; anyone may
// give a view a sink of their own (for example one that records the
// drawing), which then takes the view's drawing and font measuring.
#ifndef QUILLON_PLATFORM_DRAWING_SINK_H
#define QUILLON_PLATFORM_DRAWING_SINK_H

#include "Font.h"
#include "GraphicsDefs.h"
#include "Point.h"

class DrawingSink {
public:
	virtual ~DrawingSink() = default;
	virtual void GetFontHeight(const BFont& font, font_height* height) = 0;
	// `baseline` is in the view's coordinates.
	virtual void DrawString(const BFont& font, rgb_color color, const char* text,
		BPoint baseline) = 0;
};

#endif
