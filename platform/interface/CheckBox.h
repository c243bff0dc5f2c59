// BCheckBox: a control with a box that the user checks (value 1) and
// unchecks (value 0), and a label beside it.
#ifndef QUILLON_PLATFORM_CHECK_BOX_H
#define QUILLON_PLATFORM_CHECK_BOX_H

#include "Control.h"

class BCheckBox : public BControl {
public:
	BCheckBox(BRect frame, const char* name, const char* label, BMessage* message,
		uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
		uint32 flags = B_WILL_DRAW | B_NAVIGABLE);

private:
	view_peer* MakePeer(BPoint origin) override;
};

#endif
