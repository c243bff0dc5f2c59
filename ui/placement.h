// Where the stand-alone window opens: at the stored origin when that lies
// in the allowed rectangle (the main screen moved inwards by 10 on the left
// and right and by 23 at the top and bottom, room for a window's border and
// title tab), otherwise centred on the pointer and clamped into that
// rectangle. Only the top-left corner is tested and clamped, so a window
// may reach past the screen's right or bottom edge.
#ifndef QUILLON_UI_PLACEMENT_H
#define QUILLON_UI_PLACEMENT_H

#include <Point.h>
#include <Rect.h>

constexpr float kWindowInsetX = 10.0f;
constexpr float kWindowInsetY = 23.0f;

inline BRect allowed_window_area(BRect screen)
{
	screen.InsetBy(kWindowInsetX, kWindowInsetY);
	return screen;
}

// The left and top edges first, then the right and bottom ones: on a
// screen too small for the insets the corner ends at the right and bottom.
inline BPoint clamp_window_origin(BPoint origin, const BRect& allowed)
{
	if (origin.x < allowed.left)
		origin.x = allowed.left;
	if (origin.y < allowed.top)
		origin.y = allowed.top;
	if (origin.x > allowed.right)
		origin.x = allowed.right;
	if (origin.y > allowed.bottom)
		origin.y = allowed.bottom;
	return origin;
}

// `read_pointer()` gives the pointer's screen position; it is called only
// when the stored origin is not used.
template <typename ReadPointer>
BPoint place_window(BRect screen, BPoint stored, BRect extent, ReadPointer read_pointer)
{
	BRect allowed = allowed_window_area(screen);
	if (allowed.Contains(stored))
		return stored;
	BPoint pointer = read_pointer();
	BPoint centred(pointer.x - 0.5f * extent.Width(), pointer.y - 0.5f * extent.Height());
	return clamp_window_origin(centred, allowed);
}

#endif
