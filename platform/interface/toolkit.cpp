// The FLTK side of the toolkit seam: the global lock, jobs for the toolkit
// thread, the display, fonts and the pointer.
#include "toolkit_glue.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Font.h"
#include "GraphicsDefs.h"
#include "InterfaceDefs.h"

namespace toolkit {

namespace {

thread_local int t_lock_depth = 0;
std::once_flag g_threads_ready;

// Never destroyed: a window's thread may post its last job while the
// program exits.
struct JobQueue {
	std::mutex mutex;
	std::vector<std::function<void()>> jobs;
};

JobQueue& job_queue()
{
	static JobQueue* queue = new JobQueue;
	return *queue;
}

std::atomic<std::thread::id> g_toolkit_thread{std::thread::id()};
// Written under the lock, read without it by display_is_open: atomic.
std::atomic<bool> g_display_open{false};
bool g_display_tried = false;  // under the lock

// FLTK sets up its lock and its wake-up pipe on the first Fl::lock(); do
// that once, whichever thread comes first.
void ready_threads()
{
	std::call_once(g_threads_ready, [] {
		Fl::lock();
		Fl::unlock();
	});
}

}  // namespace

void lock()
{
	ready_threads();
	Fl::lock();
	++t_lock_depth;
}

void unlock()
{
	--t_lock_depth;
	Fl::unlock();
}

bool locked_by_caller()
{
	return t_lock_depth > 0;
}

void wake()
{
	ready_threads();
	Fl::awake();
}

void post(std::function<void()> job)
{
	{
		JobQueue& queue = job_queue();
		std::lock_guard<std::mutex> guard(queue.mutex);
		queue.jobs.push_back(std::move(job));
	}
	wake();
}

void run_jobs()
{
	std::vector<std::function<void()>> jobs;
	{
		JobQueue& queue = job_queue();
		std::lock_guard<std::mutex> guard(queue.mutex);
		jobs.swap(queue.jobs);
	}
	lock();
	for (auto& job : jobs) {
		try {
			job();
		} catch (...) {
		}
	}
	unlock();
}

void set_toolkit_thread()
{
	g_toolkit_thread.store(std::this_thread::get_id());
}

bool on_toolkit_thread()
{
	return g_toolkit_thread.load() == std::this_thread::get_id();
}

void wait(double seconds)
{
	// Fl::wait releases the lock while it waits and takes it back before
	// it handles an event.
	Fl::wait(seconds);
}

bool open_display()
{
	lock();
	if (!g_display_tried) {
		g_display_tried = true;
		// FLTK's own opening ends the program when there is no display;
		// open it here so that we can answer instead.
		if (Display* display = XOpenDisplay(nullptr)) {
			fl_open_display(display);
			Fl::scheme("gtk+");
			Fl::visible_focus(1);
			g_display_open.store(true);
		}
	}
	bool open = g_display_open.load();
	unlock();
	return open;
}

bool display_is_open()
{
	return g_display_open.load();
}

std::string plain_label(const char* label)
{
	std::string out;
	for (const char* p = label; p != nullptr && *p != '\0'; ++p) {
		if (*p == '&' || *p == '@')
			out += *p;
		out += *p;
	}
	return out;
}

static Fl_Font fltk_face(const BFont& font)
{
	return font.IsBold() ? FL_HELVETICA_BOLD : FL_HELVETICA;
}

void measure_font(const BFont& font, font_height* height)
{
	lock();
	fl_font(fltk_face(font), (Fl_Fontsize)font.Size());
	// FLTK gives the line height and the descent; it has no leading.
	height->descent = (float)fl_descent();
	height->ascent = (float)(fl_height() - fl_descent());
	height->leading = 0.0f;
	unlock();
}

float string_width(const BFont& font, const char* text)
{
	lock();
	fl_font(fltk_face(font), (Fl_Fontsize)font.Size());
	float width = (float)fl_width(text);
	unlock();
	return width;
}

void draw_string(const BFont& font, rgb_color color, const char* text, int x, int y)
{
	fl_font(fltk_face(font), (Fl_Fontsize)font.Size());
	fl_color(fl_rgb_color(color.red, color.green, color.blue));
	// This form draws the text as it is: no symbols, no shortcut marks.
	fl_draw(text, x, y);
}

void pointer(float* x, float* y, uint32* buttons)
{
	*x = *y = 0.0f;
	*buttons = 0;
	if (!open_display())
		return;
	lock();
	Window root = RootWindow(fl_display, fl_screen);
	Window root_return, child_return;
	int root_x = 0, root_y = 0, win_x, win_y;
	unsigned int mask = 0;
	if (XQueryPointer(fl_display, root, &root_return, &child_return, &root_x, &root_y, &win_x,
			&win_y, &mask)) {
		*x = (float)root_x;
		*y = (float)root_y;
		*buttons = ((mask & Button1Mask) ? B_PRIMARY_MOUSE_BUTTON : 0)
			| ((mask & Button3Mask) ? B_SECONDARY_MOUSE_BUTTON : 0)
			| ((mask & Button2Mask) ? B_TERTIARY_MOUSE_BUTTON : 0);
	}
	unlock();
}

bool main_screen(float* left, float* top, float* right, float* bottom)
{
	if (!open_display())
		return false;
	lock();
	int x, y, w, h;
	Fl::screen_xywh(x, y, w, h, 0);
	unlock();
	*left = (float)x;
	*top = (float)y;
	*right = (float)(x + w - 1);
	*bottom = (float)(y + h - 1);
	return true;
}

}  // namespace toolkit
