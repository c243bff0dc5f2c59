#include "MenuField.h"

#include <algorithm>
#include <cmath>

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

void BMenuField::GetPreferredSize(float* width, float* height)
{
	BFont font;
	GetFont(&font);
	float widest = 0.0f;
	if (fSuperitem != nullptr)
		widest = font.StringWidth(fSuperitem->Label());
	for (int32 i = 0; fMenu != nullptr && i < fMenu->CountItems(); i++)
		if (BMenuItem* item = fMenu->ItemAt(i))
			widest = std::max(widest, font.StringWidth(item->Label()));
	float pixels = fDivider + std::ceil(widest)
		+ toolkit::menu_field_button_extra(font, Frame().IntegerHeight() + 1);
	if (width != nullptr)
		*width = pixels - 1.0f;
	if (height != nullptr)
		*height = Frame().Height();
}

void BMenuField::FitToLabels()
{
	if (!toolkit::display_is_open())
		return;
	float width;
	GetPreferredSize(&width, nullptr);
	if (BView* parent = Parent())
		width = std::min(width, parent->Bounds().right - Frame().left);
	if (width > Frame().Width())
		ResizeTo(width, Frame().Height());
}

void BMenuField::MenuChanged()
{
	FitToLabels();
	SyncPeer();
}

view_peer* BMenuField::MakePeer(BPoint origin)
{
	FitToLabels();
	// The toolkit's button may grow downwards to make room for its text.
	return toolkit::make_menu_field_peer(this, (int)origin.x, (int)origin.y,
		Frame().IntegerWidth() + 1, Frame().IntegerHeight() + 1);
}
