/*
 * Shows an alert through the toolkit's own dialog; the BAlert window itself only carries the text
 * and labels. The plain Go blocks under the toolkit lock and returns the index, while Go with an
 * invoker copies everything into a closure, posts it and delivers the answer later. Both end the
 * object with Quit, so nobody may touch the alert after either call.
 */
#include "Alert.h"

#include <cstdio>
#include <memory>

#include "Invoker.h"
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
	// Labels end at the first NULL: "OK", NULL, "Help" gives one button, and "Help" is dropped.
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
	Quit();  // it never ran: this deletes the alert
	return pressed;
}

status_t BAlert::Go(BInvoker* invoker)
{
	// Shared ownership lets the closures below be copied; the invoker is deleted with the last of
	// them, even when no message is sent.
	std::shared_ptr<BInvoker> target(invoker);
	std::string title = Title();
	std::string text = fText;
	std::string buttons[3] = {fButtons[0], fButtons[1], fButtons[2]};
	int32 count = fButtonCount;
	bool usual_width = fButtonWidth == B_WIDTH_AS_USUAL;
	Quit();  // what the alert shows is copied: it never runs itself
	auto answer = [target](int32 pressed) {
		if (target == nullptr || target->Message() == nullptr)
			return;
		BMessage message(*target->Message());
		message.AddInt32("which", pressed);
		target->Invoke(&message);
	};
	if (!toolkit::open_display()) {
		std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
		answer(0);
		return B_OK;
	}
	// Only the toolkit thread may show windows; its nested event loop keeps
	// every other window alive meanwhile.
	toolkit::post([=] {
		std::string labels[3] = {buttons[0], buttons[1], buttons[2]};
		answer(toolkit::run_alert(title.c_str(), text.c_str(), labels, count, usual_width));
	});
	return B_OK;
}
