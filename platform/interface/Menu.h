// BMenu: an ordered list of items. A menu in radio mode keeps exactly the
// last chosen item marked; with label-from-marked, its superitem shows the
// marked item's label.
#ifndef QUILLON_PLATFORM_MENU_H
#define QUILLON_PLATFORM_MENU_H

#include <vector>

#include "Messenger.h"
#include "View.h"

class BMenuField;
class BMenuItem;

enum menu_layout {
	B_ITEMS_IN_ROW = 0,
	B_ITEMS_IN_COLUMN = 1,
	B_ITEMS_IN_MATRIX = 2,
};

class BMenu : public BView {
public:
	explicit BMenu(const char* name, menu_layout layout = B_ITEMS_IN_COLUMN);
	virtual ~BMenu();  // deletes its items

	// The menu takes the item. False when the item is already in a menu.
	bool AddItem(BMenuItem* item);
	bool AddItem(BMenuItem* item, int32 index);
	BMenuItem* RemoveItem(int32 index);  // the caller takes it
	int32 CountItems() const { return (int32)fItems.size(); }
	BMenuItem* ItemAt(int32 index) const;  // NULL where there is none
	int32 IndexOf(const BMenuItem* item) const;
	BMenuItem* FindMarked() const;

	virtual void SetRadioMode(bool on) { fRadioMode = on; }
	bool IsRadioMode() const { return fRadioMode; }
	virtual void SetLabelFromMarked(bool on);
	bool IsLabelFromMarked() const { return fLabelFromMarked; }
	menu_layout Layout() const { return fLayout; }

	BMenuItem* Superitem() const { return fSuperitem; }
	BMenu* Supermenu() const;

	status_t SetTargetForItems(BHandler* target);
	status_t SetTargetForItems(BMessenger messenger);

private:
	friend class BMenuItem;
	friend class BMenuField;
	friend struct menu_field_peer;

	// The user chose the item: mark it as the mode says, then invoke it.
	void Choose(int32 index);
	void Changed();  // tell the field that shows the menu

	std::vector<BMenuItem*> fItems;
	menu_layout fLayout;
	bool fRadioMode = false;
	bool fLabelFromMarked = false;
	BMenuItem* fSuperitem = nullptr;
	BMenuField* fField = nullptr;
};

#endif
