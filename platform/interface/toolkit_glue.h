// Internal to the platform library: the seam between our BeOS-style classes
// and FLTK. No public header includes this file, and this file includes no
// FLTK header, so FLTK stays inside the library's own sources.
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

class BFont;
class BView;
struct font_height;
struct rgb_color;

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

// Metrics and drawing of our two fonts through FLTK.
void measure_font(const BFont& font, font_height* height);
float string_width(const BFont& font, const char* text);
// In a paint of the toolkit thread: the text with its baseline starting at
// x, y in window coordinates.
void draw_string(const BFont& font, rgb_color color, const char* text, int x, int y);
// The pointer's screen position and the state of its buttons
// (B_PRIMARY_MOUSE_BUTTON...); 0, 0, 0 without a display.
void pointer(float* x, float* y, uint32* buttons);
// The main screen's frame as left, top, right, bottom; false without a
// display.
bool main_screen(float* left, float* top, float* right, float* bottom);

}  // namespace toolkit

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
