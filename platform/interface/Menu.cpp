/*
 * Keeps an ordered list of owned items and tells the field showing the menu about changes. A
 * user's choice enters at Choose, which marks and then invokes the item. Menu, items and superitem
 * point at each other, so each destructor first clears the pointers that lead back to it.
 */
#include "Menu.h"

#include <algorithm>

#include "MenuField.h"
#include "MenuItem.h"

BMenu::BMenu(const char* name, menu_layout layout)
	: BView(BRect(0.0f, 0.0f, 0.0f, 0.0f), name, B_FOLLOW_NONE, B_WILL_DRAW), fLayout(layout)
{
}

BMenu::~BMenu()
{
	// Otherwise the superitem would later delete this menu a second time.
	if (fSuperitem != nullptr)
		fSuperitem->fSubmenu = nullptr;
	for (BMenuItem* item : fItems) {
		// With fMenu cleared, the item's destructor does not call RemoveItem, which would change
		// fItems during this loop.
		item->fMenu = nullptr;
		delete item;
	}
}

bool BMenu::AddItem(BMenuItem* item)
{
	return AddItem(item, CountItems());
}

bool BMenu::AddItem(BMenuItem* item, int32 index)
{
	// An index equal to the count appends: with three items, 0 to 3 are accepted here, but ItemAt
	// takes only 0 to 2.
	if (item == nullptr || item->fMenu != nullptr || index < 0 || index > CountItems())
		return false;
	fItems.insert(fItems.begin() + index, item);
	item->fMenu = this;
	Changed();
	return true;
}

BMenuItem* BMenu::RemoveItem(int32 index)
{
	BMenuItem* item = ItemAt(index);
	if (item == nullptr)
		return nullptr;
	fItems.erase(fItems.begin() + index);
	item->fMenu = nullptr;
	Changed();
	return item;
}

BMenuItem* BMenu::ItemAt(int32 index) const
{
	if (index < 0 || index >= CountItems())
		return nullptr;
	return fItems[(size_t)index];
}

int32 BMenu::IndexOf(const BMenuItem* item) const
{
	auto it = std::find(fItems.begin(), fItems.end(), item);
	return it == fItems.end() ? -1 : (int32)(it - fItems.begin());
}

BMenuItem* BMenu::FindMarked() const
{
	for (BMenuItem* item : fItems)
		if (item->IsMarked())
			return item;
	return nullptr;
}

void BMenu::SetLabelFromMarked(bool on)
{
	fLabelFromMarked = on;
	// Copies the label of an item marked earlier; later marks are copied by BMenuItem::SetMarked.
	if (on && fSuperitem != nullptr)
		if (BMenuItem* marked = FindMarked())
			fSuperitem->SetLabel(marked->Label());
}

BMenu* BMenu::Supermenu() const
{
	return fSuperitem != nullptr ? fSuperitem->Menu() : nullptr;
}

status_t BMenu::SetTargetForItems(BHandler* target)
{
	status_t status = B_OK;
	// A failure does not stop the loop, and the last one is returned.
	for (BMenuItem* item : fItems)
		if (status_t result = item->SetTarget(target); result != B_OK)
			status = result;
	return status;
}

status_t BMenu::SetTargetForItems(BMessenger messenger)
{
	for (BMenuItem* item : fItems)
		item->SetTarget(messenger);
	return B_OK;
}

void BMenu::Choose(int32 index)
{
	BMenuItem* item = ItemAt(index);
	if (item == nullptr || !item->IsEnabled())
		return;
	// Marking comes first, so the marks are up to date when the message goes out.
	if (fRadioMode)
		item->SetMarked(true);
	item->Invoke();
}

void BMenu::Changed()
{
	if (fField != nullptr)
		fField->MenuChanged();
}
