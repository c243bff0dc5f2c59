// Internal to the platform: the seam between our BeOS-style classes and
// the toolkit (FLTK). No public header includes this file, and this file
// includes no FLTK header.
//
// FLTK and X11 live in a library of their own, libquillon-toolkit.so, that
// the platform loads from beside itself the first time something needs the
// toolkit (a lock of a window, a display, a widget). A program that only
// translates images, as the Kit's command-line hosts do, never loads it and
// never pays for FLTK's and X11's twenty-odd libraries at start-up.
//
// The threading model is FLTK's: one global recursive lock. The thread that
// runs the application holds it at all times except while FLTK waits for
// events, so FLTK callbacks, drawing and event handling run locked, in that
// thread. Every window's lock is this lock. Other threads may change
// widgets while they hold it, but may not show, hide or move windows, nor
// wait for events: they hand such work to the toolkit thread with post().
#ifndef QUILLON_PLATFORM_TOOLKIT_GLUE_H
#define QUILLON_PLATFORM_TOOLKIT_GLUE_H

#include <functional>
#include <string>

#include "SupportDefs.h"

class BCheckBox;
class BFont;
class BMenuField;
class BView;
class BWindow;
struct font_height;
struct rgb_color;
struct view_peer;
struct window_peer;

namespace toolkit {

void lock();
void unlock();
bool locked_by_caller();

// Wakes the toolkit thread from its wait for events.
void wake();
// Runs the job in the toolkit thread, soon. The job runs locked.
void post(std::function<void()> job);
// In the toolkit thread: runs the jobs posted so far.
void run_jobs();
// The thread that runs the application's loop.
void set_toolkit_thread();
bool on_toolkit_thread();
// In the toolkit thread: wait for events (and posted jobs) for at most
// `seconds`, with the lock released meanwhile.
void wait(double seconds);

// Opens the X display on first use. False when there is none: then nothing
// can be shown, and fonts are measured with fixed metrics.
bool open_display();
bool display_is_open();

// FLTK's labels take '&' for a shortcut mark and '@' for a symbol; this
// doubles them, so that a label shows as it is.
std::string plain_label(const char* label);

// Metrics of our two fonts through FLTK.
void measure_font(const BFont& font, font_height* height);
float string_width(const BFont& font, const char* text);
// The width a menu field's pop-up button of `height` pixels takes beyond
// the text it shows in `font`: its frame, the margins and the arrow. A
// fixed guess without a display.
float menu_field_button_extra(const BFont& font, int height);
// The pointer's screen position and the state of its buttons
// (B_PRIMARY_MOUSE_BUTTON...); 0, 0, 0 without a display.
void pointer(float* x, float* y, uint32* buttons);
// The main screen's frame as left, top, right, bottom; false without a
// display.
bool main_screen(float* left, float* top, float* right, float* bottom);

// Widgets, all locked. The views' peers, at x, y in window coordinates; the
// toolkit may make a control's widget taller or shorter than its frame.
view_peer* make_view_peer(BView* owner, int x, int y, int w, int h);
view_peer* make_check_box_peer(BCheckBox* owner, int x, int y, int w, int h);
view_peer* make_menu_field_peer(BMenuField* owner, int x, int y, int w, int h);
// Puts a widget into a group (both opaque, from peers or windows).
void add_widget(void* group, void* widget);
// In the toolkit thread: takes the widget out of its group and deletes it.
void delete_widget(void* widget);

// Top-level windows. make_window and show_window run in the toolkit thread.
window_peer* make_window(BWindow* owner, int w, int h, const char* title, bool fixed_size);
void* window_group(window_peer* window);
BWindow* window_owner(const window_peer* window);
// The BWindow is going away: the window must never reach it again.
void forget_window_owner(window_peer* window);
// The content area's position on the screen.
void window_position(const window_peer* window, int* x, int* y);
void move_window(window_peer* window, int x, int y);
void show_window(window_peer* window);
// In the toolkit thread: hides and deletes the window.
void destroy_window(window_peer* window);

// In the toolkit thread, locked, with the display open: shows a modal alert
// with up to three buttons, the last one the default, and returns the
// index of the one pressed (closing the window presses the default).
int32 run_alert(const char* title, const char* text, const std::string* buttons, int32 count,
	bool usual_width);

}  // namespace toolkit

// What the toolkit library provides: the parts of the seam above that need
// FLTK. The platform's toolkit:: functions add the lock bookkeeping, the job
// queue and the labels, and forward the rest here.
struct toolkit_backend {
	virtual ~toolkit_backend() = default;
	virtual void lock() = 0;
	virtual void unlock() = 0;
	virtual void wake() = 0;
	virtual void wait(double seconds) = 0;
	// Called locked, once; true when a display could be opened.
	virtual bool open_display() = 0;
	virtual void measure_font(const BFont& font, font_height* height) = 0;
	virtual float string_width(const BFont& font, const char* text) = 0;
	virtual float menu_field_button_extra(const BFont& font, int height) = 0;
	// Called locked, with the display open.
	virtual void pointer(float* x, float* y, uint32* buttons) = 0;
	virtual void main_screen(int* x, int* y, int* w, int* h) = 0;
	virtual view_peer* make_view_peer(BView* owner, int x, int y, int w, int h) = 0;
	virtual view_peer* make_check_box_peer(BCheckBox* owner, int x, int y, int w, int h) = 0;
	virtual view_peer* make_menu_field_peer(BMenuField* owner, int x, int y, int w, int h) = 0;
	virtual void add_widget(void* group, void* widget) = 0;
	virtual void delete_widget(void* widget) = 0;
	virtual window_peer* make_window(BWindow* owner, int w, int h, const char* title,
		bool fixed_size) = 0;
	virtual void* window_group(window_peer* window) = 0;
	virtual BWindow* window_owner(const window_peer* window) = 0;
	virtual void forget_window_owner(window_peer* window) = 0;
	virtual void window_position(const window_peer* window, int* x, int* y) = 0;
	virtual void move_window(window_peer* window, int x, int y) = 0;
	virtual void show_window(window_peer* window) = 0;
	virtual void destroy_window(window_peer* window) = 0;
	virtual int32 run_alert(const char* title, const char* text, const std::string* buttons,
		int32 count, bool usual_width) = 0;
};

// The toolkit library's one exported name.
#define QUILLON_TOOLKIT_ENTRY "quillon_toolkit_backend"
#define QUILLON_TOOLKIT_LIBRARY "libquillon-toolkit.so"
extern "C" {
typedef toolkit_backend* (*toolkit_entry_func)();
}

// What a view's toolkit widget does for the view: show its state, and
// forget it when the view goes away.
struct view_peer {
	virtual ~view_peer() = default;
	// The view is going away: the widget must never reach it again.
	virtual void detach() = 0;
	// The view's state (labels, marks, value...) changed: show it.
	virtual void sync() {}
	// The FLTK widget, as an opaque pointer (an Fl_Widget*).
	virtual void* widget() = 0;
	// The group that the view's children are placed in (an Fl_Group*), or
	// NULL when the view takes no children.
	virtual void* child_group() { return nullptr; }
};

#endif
