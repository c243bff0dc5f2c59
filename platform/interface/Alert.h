// BAlert: a small modal window with a text and up to three buttons. Go
// shows it, waits until a button is pressed, deletes the alert and returns
// the button's index (0 for the first). Go with an invoker shows it and
// returns at once; the pressed button's index then goes to the invoker's
// target as "which" in a copy of its message. Without a display the text
// goes to the standard error stream and the index is 0.
#ifndef QUILLON_PLATFORM_ALERT_H
#define QUILLON_PLATFORM_ALERT_H

#include <string>

#include "Window.h"

class BInvoker;

enum alert_type {
	B_EMPTY_ALERT = 0,
	B_INFO_ALERT = 1,
	B_IDEA_ALERT = 2,
	B_WARNING_ALERT = 3,
	B_STOP_ALERT = 4,
};

enum button_width {
	B_WIDTH_AS_USUAL = 0,
	B_WIDTH_FROM_WIDEST = 1,
	B_WIDTH_FROM_LABEL = 2,
};

class BAlert : public BWindow {
public:
	BAlert(const char* title, const char* text, const char* button0,
		const char* button1 = nullptr, const char* button2 = nullptr,
		button_width width = B_WIDTH_AS_USUAL, alert_type type = B_INFO_ALERT);

	// In the application's thread.
	int32 Go();
	// In any thread, the window threads too. The alert takes the invoker
	// (NULL for none) and deletes it with itself.
	status_t Go(BInvoker* invoker);

	const char* Text() const { return fText.c_str(); }
	alert_type Type() const { return fType; }

private:
	std::string fText;
	std::string fButtons[3];
	int32 fButtonCount;
	button_width fButtonWidth;
	alert_type fType;
};

#endif
