// BPopUpMenu: the menu that a menu field pops up, titled with its name.
#ifndef QUILLON_PLATFORM_POP_UP_MENU_H
#define QUILLON_PLATFORM_POP_UP_MENU_H

#include "Menu.h"

class BPopUpMenu : public BMenu {
public:
	explicit BPopUpMenu(const char* title, bool radioMode = true, bool labelFromMarked = true,
		menu_layout layout = B_ITEMS_IN_COLUMN);
};

#endif
