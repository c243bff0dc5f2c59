/*
 * Collects the text and button labels of a modal question in the constructor, then shows it once
 * through Go. Go deletes the object, so an alert must come from new.
 */
#include "Alert.h"

#include <cstdio>

#include "toolkit_glue.h"

namespace {

constexpr int kAlertWidth = 320;

}  // namespace

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
	const char* button2, button_width width, alert_type type)
	: BWindow(BRect(0.0f, 0.0f, kAlertWidth - 1, 99.0f), title, B_MODAL_WINDOW, B_NOT_RESIZABLE),
	  fText(text != nullptr ? text : ""),
	  fButtonCount(0),
	  fButtonWidth(width),
	  fType(type)
{
	// The first NULL ends the list: with "OK", NULL, "Help" only "OK" is kept and fButtonCount is
	// 1.
	for (const char* label : {button0, button1, button2}) {
		if (label == nullptr)
			break;
		fButtons[fButtonCount++] = label;
	}
}

int32 BAlert::Go()
{
	int32 pressed = 0;
	if (!toolkit::open_display()) {
		std::fprintf(stderr, "%s: %s\n", Title(), fText.c_str());
	} else {
		toolkit::lock();
		pressed = toolkit::run_alert(Title(), fText.c_str(), fButtons, fButtonCount,
			fButtonWidth == B_WIDTH_AS_USUAL);
		toolkit::unlock();
	}
	// The result waits in a local variable because no member may be read after this call.
	Quit();  // it never ran: this deletes the alert
	return pressed;
}
