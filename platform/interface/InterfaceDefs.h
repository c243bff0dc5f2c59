// Constants of views, windows and the pointer.
#ifndef QUILLON_PLATFORM_INTERFACE_DEFS_H
#define QUILLON_PLATFORM_INTERFACE_DEFS_H

#include "GraphicsDefs.h"
#include "SupportDefs.h"

// A resizing mode says, for each edge of a view, which edge of its parent
// it keeps its distance to when the parent is resized. Four nibbles, from
// the high end: the rule of the top, left, bottom and right edge; each rule
// names a parent edge: 1 top, 2 left, 3 bottom, 4 right, 5 the centre.
#define QUILLON_FOLLOW_RULE(top, left, bottom, right) \
	(((top) << 12) | ((left) << 8) | ((bottom) << 4) | (right))

enum {
	B_FOLLOW_NONE = 0,
	B_FOLLOW_ALL_SIDES = QUILLON_FOLLOW_RULE(1, 2, 3, 4),  // 0x1234
	B_FOLLOW_ALL = B_FOLLOW_ALL_SIDES,
	B_FOLLOW_LEFT = QUILLON_FOLLOW_RULE(0, 2, 0, 2),       // 0x0202
	B_FOLLOW_RIGHT = QUILLON_FOLLOW_RULE(0, 4, 0, 4),      // 0x0404
	B_FOLLOW_LEFT_RIGHT = QUILLON_FOLLOW_RULE(0, 2, 0, 4), // 0x0204
	B_FOLLOW_H_CENTER = QUILLON_FOLLOW_RULE(0, 5, 0, 5),   // 0x0505
	B_FOLLOW_TOP = QUILLON_FOLLOW_RULE(1, 0, 1, 0),        // 0x1010
	B_FOLLOW_BOTTOM = QUILLON_FOLLOW_RULE(3, 0, 3, 0),     // 0x3030
	B_FOLLOW_TOP_BOTTOM = QUILLON_FOLLOW_RULE(1, 0, 3, 0), // 0x1030
	B_FOLLOW_V_CENTER = QUILLON_FOLLOW_RULE(5, 0, 5, 0),   // 0x5050
};

// View flags.
enum {
	B_WILL_DRAW = 0x20000000,  // the view's Draw paints content of its own
	B_NAVIGABLE = 0x02000000,  // the view takes the keyboard focus
};

// Pointer buttons, as GetMouse reports them.
enum {
	B_PRIMARY_MOUSE_BUTTON = 0x01,
	B_SECONDARY_MOUSE_BUTTON = 0x02,
	B_TERTIARY_MOUSE_BUTTON = 0x04,
};

// The colour of panels, the default view colour.
constexpr rgb_color B_PANEL_BACKGROUND = {216, 216, 216, 255};

#endif
