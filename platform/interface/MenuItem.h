// BMenuItem: one entry of a menu, with a label and a message. Chosen, it
// sends a copy of its message (with "when", "source" and "index" added) to
// its target. An item that carries a submenu is that menu's superitem: a
// menu field shows the menu through such an item, and its label is the
// text on the field's button.
#ifndef QUILLON_PLATFORM_MENU_ITEM_H
#define QUILLON_PLATFORM_MENU_ITEM_H

#include <string>

#include "Invoker.h"

class BMenu;

class BMenuItem : public BInvoker {
public:
	BMenuItem(const char* label, BMessage* message, char shortcut = 0, uint32 modifiers = 0);
	// The superitem of `submenu`, labelled with the menu's name.
	explicit BMenuItem(BMenu* submenu, BMessage* message = nullptr);
	virtual ~BMenuItem();  // deletes the submenu

	const char* Label() const { return fLabel.c_str(); }
	virtual void SetLabel(const char* label);
	// In a radio-mode menu, marking an item unmarks the others; in a
	// label-from-marked menu, the marked item's label goes to the
	// superitem.
	virtual void SetMarked(bool marked);
	bool IsMarked() const { return fMarked; }
	virtual void SetEnabled(bool enabled);
	bool IsEnabled() const { return fEnabled; }
	char Shortcut(uint32* modifiers = nullptr) const;

	BMenu* Menu() const { return fMenu; }        // the menu the item is in
	BMenu* Submenu() const { return fSubmenu; }

	status_t Invoke(BMessage* message = nullptr) override;

private:
	friend class BMenu;

	void Changed();  // tell whatever shows the item

	std::string fLabel;
	char fShortcut;
	uint32 fModifiers;
	bool fMarked = false;
	bool fEnabled = true;
	BMenu* fMenu = nullptr;
	BMenu* fSubmenu = nullptr;
};

#endif
