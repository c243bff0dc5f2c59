#include "MenuField.h"

#include "Menu.h"
#include "MenuItem.h"
#include "toolkit_glue.h"

BMenuField::BMenuField(BRect frame, const char* name, const char* label, BMenu* menu,
	uint32 resizingMode, uint32 flags)
	: BView(frame, name, resizingMode, flags),
	  fLabel(label != nullptr ? label : ""),
	  fMenu(menu),
	  fSuperitem(nullptr)
{
	fDivider = fLabel.empty() ? 0.0f : StringWidth(fLabel.c_str()) + 5.0f;
	// Last: the field owns the menu only once nothing more can fail, so a
	// constructor that throws leaves the menu to its caller.
	fSuperitem = new BMenuItem(menu);
	if (menu != nullptr)
		menu->fField = this;
}

BMenuField::~BMenuField()
{
	if (fMenu != nullptr)
		fMenu->fField = nullptr;
	delete fSuperitem;  // and with it the menu
}

void BMenuField::SetLabel(const char* label)
{
	fLabel = label != nullptr ? label : "";
	SyncPeer();
}

void BMenuField::SetDivider(float divider)
{
	fDivider = divider;
	SyncPeer();
}

view_peer* BMenuField::MakePeer(BPoint origin)
{
	// The toolkit's button may grow downwards to make room for its text.
	return toolkit::make_menu_field_peer(this, (int)origin.x, (int)origin.y,
		Frame().IntegerWidth() + 1, Frame().IntegerHeight() + 1);
}
