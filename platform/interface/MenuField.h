// BMenuField: a label and a pop-up button that shows a menu. The field owns
// the menu. The divider is the x offset, within the field, of the border
// between the label and the button; the button shows the label of the
// menu's superitem, in the field's font.
//
// The button is never narrower than the longest label it may show (each
// item's, and the superitem's): once the display is open, so that text is
// measured in the font it is drawn with, a field too narrow for one grows
// to the right, as far as its parent's right edge. It never shrinks.
#ifndef QUILLON_PLATFORM_MENU_FIELD_H
#define QUILLON_PLATFORM_MENU_FIELD_H

#include <string>

#include "View.h"

class BMenu;
class BMenuItem;

class BMenuField : public BView {
public:
	BMenuField(BRect frame, const char* name, const char* label, BMenu* menu,
		uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
		uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
	virtual ~BMenuField();

	BMenu* Menu() const { return fMenu; }
	BMenuItem* MenuItem() const { return fSuperitem; }  // the menu's superitem
	const char* Label() const { return fLabel.c_str(); }
	void SetLabel(const char* label);
	void SetDivider(float divider);
	float Divider() const { return fDivider; }

	// The divider, the widest label and the button's frame and arrow in
	// width; the frame's height (the toolkit's button grows downwards by
	// itself when its text needs it).
	void GetPreferredSize(float* width, float* height) override;

private:
	friend class BMenu;
	friend struct menu_field_peer;

	view_peer* MakePeer(BPoint origin) override;
	void MenuChanged();
	// Grows the field to fit its widest label, when the display is open.
	void FitToLabels();

	std::string fLabel;
	BMenu* fMenu;
	BMenuItem* fSuperitem;
	float fDivider;
};

#endif
