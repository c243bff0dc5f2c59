/*
 * Holds an item's label, mark and message, and passes changes on to whatever displays them.
 * Changed informs both the menu containing the item and the submenu it carries, so a new superitem
 * label reaches the menu field through the submenu.
 */
#include "MenuItem.h"

#include "Menu.h"

BMenuItem::BMenuItem(const char* label, BMessage* message, char shortcut, uint32 modifiers)
	: fLabel(label != nullptr ? label : ""), fShortcut(shortcut), fModifiers(modifiers)
{
	SetMessage(message);
}

BMenuItem::BMenuItem(BMenu* submenu, BMessage* message)
	: fLabel(submenu != nullptr ? submenu->Name() : ""), fShortcut(0), fModifiers(0),
	  fSubmenu(submenu)
{
	SetMessage(message);
	if (submenu != nullptr)
		submenu->fSuperitem = this;
}

BMenuItem::~BMenuItem()
{
	// Runs when an item is deleted on its own; a menu being destroyed has already cleared fMenu.
	if (fMenu != nullptr)
		fMenu->RemoveItem(fMenu->IndexOf(this));
	if (fSubmenu != nullptr) {
		// Cleared first, so that the submenu's destructor does not write back into this item.
		fSubmenu->fSuperitem = nullptr;
		delete fSubmenu;
	}
}

void BMenuItem::SetLabel(const char* label)
{
	fLabel = label != nullptr ? label : "";
	Changed();
}

void BMenuItem::SetMarked(bool marked)
{
	// Only marking touches the other items; unmarking the marked one leaves a radio menu with no
	// mark.
	if (marked && fMenu != nullptr && fMenu->IsRadioMode())
		for (BMenuItem* item : fMenu->fItems)
			if (item != this)
				item->fMarked = false;
	fMarked = marked;
	if (marked && fMenu != nullptr && fMenu->IsLabelFromMarked() && fMenu->Superitem() != nullptr)
		fMenu->Superitem()->SetLabel(Label());
	Changed();
}

void BMenuItem::SetEnabled(bool enabled)
{
	fEnabled = enabled;
	Changed();
}

char BMenuItem::Shortcut(uint32* modifiers) const
{
	if (modifiers != nullptr)
		*modifiers = fModifiers;
	return fShortcut;
}

status_t BMenuItem::Invoke(BMessage* message)
{
	BMessage* source = message != nullptr ? message : Message();
	if (source == nullptr)
		return B_BAD_VALUE;
	try {
		// The added fields go into a copy, leaving the item's own message as it was for the next
		// call.
		BMessage delivered(*source);
		delivered.AddInt64("when", Now());
		delivered.AddPointer("source", this);
		// An item outside a menu, such as a field's superitem, reports index -1.
		delivered.AddInt32("index", fMenu != nullptr ? fMenu->IndexOf(this) : -1);
		return BInvoker::Invoke(&delivered);
	} catch (...) {
		return B_NO_MEMORY;
	}
}

void BMenuItem::Changed()
{
	if (fMenu != nullptr)
		fMenu->Changed();
	if (fSubmenu != nullptr)
		fSubmenu->Changed();
}
