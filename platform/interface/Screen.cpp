/*
 * Asks the toolkit for the main screen's edges; another id leaves the frame invalid.
 */
#include "Screen.h"

#include "toolkit_glue.h"

BScreen::BScreen(screen_id id) : fValid(false)
{
	float left, top, right, bottom;
	if (id.id == B_MAIN_SCREEN_ID.id && toolkit::main_screen(&left, &top, &right, &bottom)) {
		fValid = true;
		fFrame.Set(left, top, right, bottom);
	}
}
