#include "Alert.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "toolkit_glue.h"

namespace {

constexpr int kUsualButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kMargin = 12;
constexpr int kAlertWidth = 320;

struct AlertState {
	Fl_Double_Window* window;
	int32 pressed;
};

struct ButtonChoice {
	AlertState* state;
	int32 index;
};

void button_pressed(Fl_Widget*, void* data)
{
	ButtonChoice* choice = static_cast<ButtonChoice*>(data);
	choice->state->pressed = choice->index;
	choice->state->window->hide();
}

// The window manager's close button counts as the last (default) button.
void alert_closed(Fl_Widget*, void* data)
{
	ButtonChoice* last = static_cast<ButtonChoice*>(data);
	last->state->pressed = last->index;
	last->state->window->hide();
}

}  // namespace

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
	const char* button2, button_width width, alert_type type)
	: BWindow(BRect(0.0f, 0.0f, kAlertWidth - 1, 99.0f), title, B_MODAL_WINDOW, B_NOT_RESIZABLE),
	  fText(text != nullptr ? text : ""),
	  fButtonCount(0),
	  fButtonWidth(width),
	  fType(type)
{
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
		Fl_Group::current(nullptr);
		std::string text = toolkit::plain_label(fText.c_str());
		fl_font(FL_HELVETICA, 12);
		int text_w = kAlertWidth - 2 * kMargin, text_h = 0;
		fl_measure(text.c_str(), text_w, text_h, 0);
		int height = kMargin + text_h + kMargin + kButtonHeight + kMargin;

		Fl_Double_Window window(kAlertWidth, height);
		window.copy_label(Title());
		AlertState state{&window, -1};
		Fl_Box message(kMargin, kMargin, kAlertWidth - 2 * kMargin, text_h, text.c_str());
		message.align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
		message.labelsize(12);

		// Buttons in their order from left to right, flush right; the last
		// one is the default, taken by the Return key.
		ButtonChoice choices[3];
		std::unique_ptr<Fl_Button> buttons[3];
		std::string labels[3];
		int x = kAlertWidth - kMargin;
		for (int32 i = fButtonCount - 1; i >= 0; i--) {
			labels[i] = toolkit::plain_label(fButtons[i].c_str());
			int w = kUsualButtonWidth;
			if (fButtonWidth != B_WIDTH_AS_USUAL || (int)fl_width(labels[i].c_str()) + 20 > w)
				w = std::max(w, (int)fl_width(labels[i].c_str()) + 20);
			x -= w;
			int y = height - kMargin - kButtonHeight;
			if (i == fButtonCount - 1)
				buttons[i].reset(new Fl_Return_Button(x, y, w, kButtonHeight, labels[i].c_str()));
			else
				buttons[i].reset(new Fl_Button(x, y, w, kButtonHeight, labels[i].c_str()));
			buttons[i]->labelsize(12);
			choices[i] = ButtonChoice{&state, i};
			buttons[i]->callback(button_pressed, &choices[i]);
			x -= 8;
		}
		window.end();
		ButtonChoice closed{&state, fButtonCount > 0 ? fButtonCount - 1 : 0};
		window.callback(alert_closed, &closed);
		window.set_modal();
		int sx, sy, sw, sh;
		Fl::screen_xywh(sx, sy, sw, sh, 0);
		window.position(sx + (sw - kAlertWidth) / 2, sy + (sh - height) / 3);
		window.show();
		while (window.shown()) {
			toolkit::run_jobs();
			toolkit::wait(1e6);
		}
		// The buttons must go before the window that holds them.
		for (auto& button : buttons)
			if (button)
				window.remove(button.get());
		pressed = state.pressed < 0 ? 0 : state.pressed;
		toolkit::unlock();
	}
	Quit();  // it never ran: this deletes the alert
	return pressed;
}
