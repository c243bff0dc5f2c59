// The platform's side of the toolkit seam: the lock bookkeeping, jobs for
// the toolkit thread, labels, and the toolkit library, loaded on first use.
#include "toolkit_glue.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Font.h"
#include "GraphicsDefs.h"
#include "InterfaceDefs.h"

namespace {

// Stands in when the toolkit library cannot be loaded: a lock and a wait
// that work, and no display, so that nothing is ever shown.
class NoToolkit : public toolkit_backend {
public:
	void lock() override { fLock.lock(); }
	void unlock() override { fLock.unlock(); }

	void wake() override
	{
		// The flag is set under the mutex that wait() tests it under, so a wake that comes before
		// the wait is remembered and not lost.
		std::lock_guard<std::mutex> guard(fWakeMutex);
		fWoken = true;
		fWake.notify_all();
	}

	void wait(double seconds) override
	{
		// Callers hold the lock once, as with FLTK's wait.
		fLock.unlock();
		{
			std::unique_lock<std::mutex> guard(fWakeMutex);
			// Sleeps at most one second whatever the caller asks: 5.0 becomes 1.0, while 0.25
			// stays 0.25. The predicate returns at once if a wake has already come, and sends a
			// spurious wakeup back to sleep.
			fWake.wait_for(guard, std::chrono::duration<double>(std::min(seconds, 1.0)),
				[this] { return fWoken; });
			// Several wakes before this point count as one. That is enough, since run_jobs() takes
			// the whole queue each time.
			fWoken = false;
		}
		// Taken only after fWakeMutex is released: a thread that holds fLock may be in wake()
		// wanting fWakeMutex, and holding both here in the other order could deadlock.
		fLock.lock();
	}

	bool open_display() override { return false; }
	// Leaves the height as the caller filled it.
	void measure_font(const BFont&, font_height*) override {}
	float string_width(const BFont&, const char*) override { return 0.0f; }
	float menu_field_button_extra(const BFont&, int) override { return 0.0f; }
	void pointer(float* x, float* y, uint32* buttons) override
	{
		*x = *y = 0.0f;
		*buttons = 0;
	}
	void main_screen(int* x, int* y, int* w, int* h) override { *x = *y = *w = *h = 0; }
	view_peer* make_view_peer(BView*, int, int, int, int) override { return nullptr; }
	view_peer* make_check_box_peer(BCheckBox*, int, int, int, int) override { return nullptr; }
	view_peer* make_menu_field_peer(BMenuField*, int, int, int, int) override { return nullptr; }
	void add_widget(void*, void*) override {}
	void delete_widget(void*) override {}
	window_peer* make_window(BWindow*, int, int, const char*, bool) override { return nullptr; }
	void* window_group(window_peer*) override { return nullptr; }
	BWindow* window_owner(const window_peer*) override { return nullptr; }
	void forget_window_owner(window_peer*) override {}
	void window_position(const window_peer*, int* x, int* y) override { *x = *y = 0; }
	void move_window(window_peer*, int, int) override {}
	void show_window(window_peer*) override {}
	void destroy_window(window_peer*) override {}
	// Shows nothing and answers as if the first button, index 0, had been pressed.
	int32 run_alert(const char*, const char*, const std::string*, int32, bool) override
	{
		return 0;
	}

private:
	// Recursive because locks nest: a job run locked by run_jobs() may call string_width(), which
	// locks again.
	std::recursive_mutex fLock;
	std::mutex fWakeMutex;
	std::condition_variable fWake;
	bool fWoken = false;
};

// The toolkit library sits beside this library, whatever the current
// folder or the library search path say.
std::string toolkit_library_path()
{
	Dl_info info;
	// Asks the dynamic linker which file holds this very function; that file's folder is where the
	// toolkit library is looked for.
	if (dladdr(reinterpret_cast<void*>(&toolkit_library_path), &info) == 0
		|| info.dli_fname == nullptr)
		return QUILLON_TOOLKIT_LIBRARY;
	std::string path = info.dli_fname;
	std::string::size_type slash = path.rfind('/');
	// A path such as /opt/app/libx.so keeps "/opt/app/" and gets the toolkit's file name. Without
	// a slash there is no folder to keep, and the bare name is left to dlopen's own search.
	return slash == std::string::npos ? std::string(QUILLON_TOOLKIT_LIBRARY)
		: path.substr(0, slash + 1) + QUILLON_TOOLKIT_LIBRARY;
}

toolkit_backend* load_backend()
{
	std::string path = toolkit_library_path();
	// Never unloaded: FLTK keeps threads' state and X connections.
	void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
	// Stays null when the entry function was found but returned no backend; the message then says
	// "no toolkit".
	const char* problem = nullptr;
	toolkit_backend* backend = nullptr;
	if (library == nullptr) {
		problem = dlerror();
	} else if (auto entry = reinterpret_cast<toolkit_entry_func>(
				   dlsym(library, QUILLON_TOOLKIT_ENTRY))) {
		backend = entry();
	} else {
		problem = "no " QUILLON_TOOLKIT_ENTRY;
	}
	if (backend != nullptr)
		return backend;
	std::fprintf(stderr, "cannot load the user interface toolkit %s: %s\n", path.c_str(),
		problem != nullptr ? problem : "no toolkit");
	// Falling back to this object means the result is never null, so backend() can be dereferenced
	// without a check.
	static NoToolkit none;
	return &none;
}

toolkit_backend& backend()
{
	// Initialised once, even when several threads arrive together. A failed load is kept too, so
	// it is reported once and not tried again.
	static toolkit_backend* loaded = load_backend();
	return *loaded;
}

// How many times this thread has called lock() without unlock(). A wait() releases the lock
// underneath without changing the count.
thread_local int t_lock_depth = 0;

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

// A default id matches no running thread, so on_toolkit_thread() is false everywhere until
// set_toolkit_thread() is called.
std::atomic<std::thread::id> g_toolkit_thread{std::thread::id()};
// Written under the lock, read without it by display_is_open: atomic.
std::atomic<bool> g_display_open{false};
bool g_display_tried = false;  // under the lock

}  // namespace

namespace toolkit {

void lock()
{
	backend().lock();
	++t_lock_depth;
}

void unlock()
{
	--t_lock_depth;
	backend().unlock();
}

bool locked_by_caller()
{
	return t_lock_depth > 0;
}

void wake()
{
	backend().wake();
}

void post(std::function<void()> job)
{
	{
		JobQueue& queue = job_queue();
		std::lock_guard<std::mutex> guard(queue.mutex);
		queue.jobs.push_back(std::move(job));
	}
	// Woken only after the job is queued; the other way round, the toolkit thread could find an
	// empty queue and go back to sleep.
	wake();
}

void run_jobs()
{
	std::vector<std::function<void()>> jobs;
	{
		JobQueue& queue = job_queue();
		std::lock_guard<std::mutex> guard(queue.mutex);
		// Emptying the queue in one swap lets jobs run without its mutex, so a job may itself call
		// post(). Such a job waits for the next run_jobs().
		jobs.swap(queue.jobs);
	}
	lock();
	for (auto& job : jobs) {
		// An exception ends only its own job: the later ones still run, and the unlock below is
		// still reached.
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
	backend().wait(seconds);
}

bool open_display()
{
	lock();
	// One attempt for the whole program. After a failure, each later call returns false without
	// asking the backend again.
	if (!g_display_tried) {
		g_display_tried = true;
		g_display_open.store(backend().open_display());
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
		// Writes the character an extra time, so "Cut & Paste" becomes "Cut && Paste". A null
		// label gives an empty string.
		if (*p == '&' || *p == '@')
			out += *p;
		out += *p;
	}
	return out;
}

void measure_font(const BFont& font, font_height* height)
{
	lock();
	backend().measure_font(font, height);
	unlock();
}

float string_width(const BFont& font, const char* text)
{
	lock();
	float width = backend().string_width(font, text);
	unlock();
	return width;
}

float menu_field_button_extra(const BFont& font, int height)
{
	// What the toolkit's button takes at 12 pixels: frame, margins, arrow.
	if (!display_is_open())
		return 32.0f;
	// Reached only with a display already open. Asking for this width never opens one or loads the
	// toolkit, so the answer may change once a window has been shown.
	lock();
	float extra = backend().menu_field_button_extra(font, height);
	unlock();
	return extra;
}

void pointer(float* x, float* y, uint32* buttons)
{
	*x = *y = 0.0f;
	*buttons = 0;
	// The outputs are zeroed first, so this early return leaves valid values.
	if (!open_display())
		return;
	lock();
	backend().pointer(x, y, buttons);
	unlock();
}

bool main_screen(float* left, float* top, float* right, float* bottom)
{
	if (!open_display())
		return false;
	lock();
	// The right and bottom edges are the last pixels inside the screen: x = 0 and w = 1920 give
	// right = 1919. On failure above, the outputs are left untouched.
	int x, y, w, h;
	backend().main_screen(&x, &y, &w, &h);
	unlock();
	*left = (float)x;
	*top = (float)y;
	*right = (float)(x + w - 1);
	*bottom = (float)(y + h - 1);
	return true;
}

// From here on the functions forward without taking the lock, so the caller must already hold it,
// as BWindow::Realize does.
view_peer* make_view_peer(BView* owner, int x, int y, int w, int h)
{
	return backend().make_view_peer(owner, x, y, w, h);
}

view_peer* make_check_box_peer(BCheckBox* owner, int x, int y, int w, int h)
{
	return backend().make_check_box_peer(owner, x, y, w, h);
}

view_peer* make_menu_field_peer(BMenuField* owner, int x, int y, int w, int h)
{
	return backend().make_menu_field_peer(owner, x, y, w, h);
}

void add_widget(void* group, void* widget)
{
	backend().add_widget(group, widget);
}

void delete_widget(void* widget)
{
	backend().delete_widget(widget);
}

window_peer* make_window(BWindow* owner, int w, int h, const char* title, bool fixed_size)
{
	return backend().make_window(owner, w, h, title, fixed_size);
}

void* window_group(window_peer* window)
{
	return backend().window_group(window);
}

// BWindow::MoveTo's posted job compares this with its window before moving, since the BWindow may
// be gone by the time the job runs.
BWindow* window_owner(const window_peer* window)
{
	return backend().window_owner(window);
}

void forget_window_owner(window_peer* window)
{
	backend().forget_window_owner(window);
}

void window_position(const window_peer* window, int* x, int* y)
{
	backend().window_position(window, x, y);
}

void move_window(window_peer* window, int x, int y)
{
	backend().move_window(window, x, y);
}

void show_window(window_peer* window)
{
	backend().show_window(window);
}

// BWindow's destructor posts this as a job. Jobs run in the order posted, so a move queued earlier
// still finds the peer alive.
void destroy_window(window_peer* window)
{
	backend().destroy_window(window);
}

int32 run_alert(const char* title, const char* text, const std::string* buttons, int32 count,
	bool usual_width)
{
	return backend().run_alert(title, text, buttons, count, usual_width);
}

}  // namespace toolkit
