// BMenuField: a label and a pop-up button that shows a menu. The field owns
// the menu. The divider is the x offset, within the field, of the border
// between the label and the button; the button shows the label of the
// menu's superitem.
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

private:
	friend class BMenu;
	friend struct menu_field_peer;

	view_peer* MakePeer(BPoint origin) override;
	void MenuChanged() { SyncPeer(); }

	std::string fLabel;
	BMenu* fMenu;
	BMenuItem* fSuperitem;
	float fDivider;
};

#endif
