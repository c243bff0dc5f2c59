// The toolkit library: FLTK behind the platform's toolkit seam. Its lock,
// the display, fonts, the pointer, top-level windows and alerts; the views'
// widgets are in fltk_widgets.cpp.
#include "fltk_toolkit.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppDefs.h"
#include "Font.h"
#include "GraphicsDefs.h"
#include "InterfaceDefs.h"
#include "Window.h"
#include "toolkit_glue.h"

// The toolkit window of a shown BWindow. A close request from the window
// manager (or FLTK's Escape) becomes B_QUIT_REQUESTED to the window's
// looper; the answer is the window's, in its own thread.
struct window_peer : public Fl_Double_Window {
	window_peer(BWindow* owner, int w, int h, const char* title)
		: Fl_Double_Window(w, h), fOwner(owner)
	{
		end();
		copy_label(title);
		callback(close_requested, this);
	}

	int handle(int event) override
	{
		int used = Fl_Double_Window::handle(event);
		if (used || event != FL_KEYBOARD || Fl::event_key() != FL_Tab
			|| (Fl::event_state() & (FL_CTRL | FL_ALT | FL_META)))
			return used;
		// FLTK's groups move the focus only among their own children, and
		// none wraps around below the window; ours goes on to the next
		// control in the window, the first after the last.
		return move_focus((Fl::event_state() & FL_SHIFT) ? -1 : 1);
	}

	// Every widget that is no group, in the order in which they are drawn.
	static void collect_leaves(Fl_Group* group, std::vector<Fl_Widget*>* leaves)
	{
		for (int i = 0; i < group->children(); i++) {
			Fl_Widget* child = group->child(i);
			if (Fl_Group* inner = child->as_group())
				collect_leaves(inner, leaves);
			else
				leaves->push_back(child);
		}
	}

	// To the next (step 1) or previous (step -1) widget after the one with
	// the focus that takes it.
	int move_focus(int step)
	{
		std::vector<Fl_Widget*> leaves;
		collect_leaves(this, &leaves);
		int count = (int)leaves.size();
		if (count == 0)
			return 0;
		int from = (int)(std::find(leaves.begin(), leaves.end(), Fl::focus()) - leaves.begin());
		if (from == count && step > 0)
			from = -1;  // none has the focus: from either end
		for (int k = 1; k <= count; k++) {
			Fl_Widget* next = leaves[(size_t)(((from + step * k) % count + count) % count)];
			if (next->visible_r() && next->active_r() && next->take_focus())
				return 1;
		}
		return 0;
	}

	static void close_requested(Fl_Widget*, void* data)
	{
		// FLTK also calls this for Escape; a BeOS window does not close on
		// Escape.
		if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape)
			return;
		window_peer* peer = static_cast<window_peer*>(data);
		if (peer->fOwner != nullptr)
			peer->fOwner->PostMessage(B_QUIT_REQUESTED);
	}

	// After the first show: FLTK then moves a new top-level window wholly
	// onto the screen, but ours stand where they were placed, even past the
	// screen's right or bottom edge. The content area goes back there at
	// once, before anything of it is drawn.
	void place_at(int x, int y)
	{
		Fl_Widget::x(x);
		Fl_Widget::y(y);
		if (Window xid = fl_xid(this))
			XMoveWindow(fl_display, xid, x, y);
	}

	BWindow* fOwner;  // NULL once the BWindow is going away
};

namespace fltk_toolkit {

int font_face(const BFont& font)
{
	return font.IsBold() ? FL_HELVETICA_BOLD : FL_HELVETICA;
}

void select_font(const BFont& font)
{
	fl_font(font_face(font), (Fl_Fontsize)font.Size());
}

}  // namespace fltk_toolkit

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

class FltkToolkit : public toolkit_backend {
public:
	void lock() override
	{
		ready_threads();
		Fl::lock();
	}

	void unlock() override { Fl::unlock(); }

	void wake() override
	{
		ready_threads();
		Fl::awake();
	}

	void wait(double seconds) override
	{
		// Fl::wait releases the lock while it waits and takes it back
		// before it handles an event.
		Fl::wait(seconds);
	}

	bool open_display() override
	{
		// FLTK's own opening ends the program when there is no display;
		// open it here so that we can answer instead.
		Display* display = XOpenDisplay(nullptr);
		if (display == nullptr)
			return false;
		fl_open_display(display);
		Fl::scheme("gtk+");
		Fl::visible_focus(1);
		return true;
	}

	void measure_font(const BFont& font, font_height* height) override
	{
		fltk_toolkit::select_font(font);
		// FLTK gives the line height and the descent; it has no leading.
		height->descent = (float)fl_descent();
		height->ascent = (float)(fl_height() - fl_descent());
		height->leading = 0.0f;
	}

	float string_width(const BFont& font, const char* text) override
	{
		fltk_toolkit::select_font(font);
		return (float)fl_width(text);
	}

	float menu_field_button_extra(const BFont& font, int height) override
	{
		return fltk_toolkit::menu_field_button_extra(font, height);
	}

	void pointer(float* x, float* y, uint32* buttons) override
	{
		Window root = RootWindow(fl_display, fl_screen);
		Window root_return, child_return;
		int root_x = 0, root_y = 0, win_x, win_y;
		unsigned int mask = 0;
		if (XQueryPointer(fl_display, root, &root_return, &child_return, &root_x, &root_y,
				&win_x, &win_y, &mask)) {
			*x = (float)root_x;
			*y = (float)root_y;
			*buttons = ((mask & Button1Mask) ? B_PRIMARY_MOUSE_BUTTON : 0)
				| ((mask & Button3Mask) ? B_SECONDARY_MOUSE_BUTTON : 0)
				| ((mask & Button2Mask) ? B_TERTIARY_MOUSE_BUTTON : 0);
		}
	}

	void main_screen(int* x, int* y, int* w, int* h) override
	{
		Fl::screen_xywh(*x, *y, *w, *h, 0);
	}

	view_peer* make_view_peer(BView* owner, int x, int y, int w, int h) override
	{
		return fltk_toolkit::make_view_widget(owner, x, y, w, h);
	}

	view_peer* make_check_box_peer(BCheckBox* owner, int x, int y, int w, int h) override
	{
		return fltk_toolkit::make_check_box_widget(owner, x, y, w, h);
	}

	view_peer* make_menu_field_peer(BMenuField* owner, int x, int y, int w, int h) override
	{
		return fltk_toolkit::make_menu_field_widget(owner, x, y, w, h);
	}

	void add_widget(void* group, void* widget) override
	{
		static_cast<Fl_Group*>(group)->add(static_cast<Fl_Widget*>(widget));
	}

	void delete_widget(void* widget) override
	{
		Fl_Widget* w = static_cast<Fl_Widget*>(widget);
		if (w->parent() != nullptr)
			w->parent()->remove(w);
		Fl::delete_widget(w);
	}

	window_peer* make_window(BWindow* owner, int w, int h, const char* title,
		bool fixed_size) override
	{
		Fl_Group::current(nullptr);
		window_peer* peer = new window_peer(owner, w, h, title);
		if (fixed_size)
			peer->size_range(w, h, w, h);
		return peer;
	}

	void* window_group(window_peer* window) override { return static_cast<Fl_Group*>(window); }

	BWindow* window_owner(const window_peer* window) override { return window->fOwner; }

	void forget_window_owner(window_peer* window) override { window->fOwner = nullptr; }

	void window_position(const window_peer* window, int* x, int* y) override
	{
		*x = window->x();
		*y = window->y();
	}

	void move_window(window_peer* window, int x, int y) override { window->position(x, y); }

	void show_window(window_peer* window) override
	{
		int x = window->x(), y = window->y();
		window->show();
		window->place_at(x, y);
	}

	void destroy_window(window_peer* window) override
	{
		window->hide();
		delete window;
	}

	int32 run_alert(const char* title, const char* body, const std::string* buttonLabels,
		int32 count, bool usual_width) override
	{
		Fl_Group::current(nullptr);
		std::string text = toolkit::plain_label(body);
		fl_font(FL_HELVETICA, 12);
		int text_w = kAlertWidth - 2 * kMargin, text_h = 0;
		fl_measure(text.c_str(), text_w, text_h, 0);
		int height = kMargin + text_h + kMargin + kButtonHeight + kMargin;

		Fl_Double_Window window(kAlertWidth, height);
		window.copy_label(title);
		AlertState state{&window, -1};
		Fl_Box message(kMargin, kMargin, kAlertWidth - 2 * kMargin, text_h, text.c_str());
		message.align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
		message.labelsize(12);

		// Buttons in their order from left to right, flush right; the last
		// one is the default, taken by the Return key.
		ButtonChoice choices[3];
		std::unique_ptr<Fl_Button> buttons[3];
		std::string labels[3];
		count = std::clamp(count, (int32)0, (int32)3);
		int x = kAlertWidth - kMargin;
		for (int32 i = count - 1; i >= 0; i--) {
			labels[i] = toolkit::plain_label(buttonLabels[i].c_str());
			int w = kUsualButtonWidth;
			if (!usual_width || (int)fl_width(labels[i].c_str()) + 20 > w)
				w = std::max(w, (int)fl_width(labels[i].c_str()) + 20);
			x -= w;
			int y = height - kMargin - kButtonHeight;
			if (i == count - 1)
				buttons[i].reset(new Fl_Return_Button(x, y, w, kButtonHeight, labels[i].c_str()));
			else
				buttons[i].reset(new Fl_Button(x, y, w, kButtonHeight, labels[i].c_str()));
			buttons[i]->labelsize(12);
			choices[i] = ButtonChoice{&state, i};
			buttons[i]->callback(button_pressed, &choices[i]);
			x -= 8;
		}
		window.end();
		ButtonChoice closed{&state, count > 0 ? count - 1 : 0};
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
		return state.pressed < 0 ? 0 : state.pressed;
	}

private:
	// FLTK sets up its lock and its wake-up pipe on the first Fl::lock();
	// do that once, whichever thread comes first.
	void ready_threads()
	{
		std::call_once(fThreadsReady, [] {
			Fl::lock();
			Fl::unlock();
		});
	}

	std::once_flag fThreadsReady;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) toolkit_backend* quillon_toolkit_backend()
{
	// Never destroyed: windows' threads may still use it while the program
	// exits.
	static toolkit_backend* backend = new FltkToolkit;
	return backend;
}
