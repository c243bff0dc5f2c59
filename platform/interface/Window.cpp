#include "Window.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "AppDefs.h"
#include "View.h"
#include "toolkit_glue.h"

namespace {

// Every BWindow that exists, for CountWindows and WindowAt. Never
// destroyed: a window's thread may still end while the program exits.
struct WindowList {
	std::mutex mutex;
	std::vector<BWindow*> windows;
};

WindowList& window_list()
{
	static WindowList* list = new WindowList;
	return *list;
}

}  // namespace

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

	BWindow* fOwner;  // NULL once the BWindow is going away
};

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32)
	: BLooper(title, TOOLKIT_LOCK),
	  fTitle(title != nullptr ? title : ""),
	  fType(type),
	  fFlags(flags),
	  fFrame(frame),
	  fTopView(new BView(frame.OffsetToCopy(0.0f, 0.0f), "top view", B_FOLLOW_ALL, 0))
{
	fTopView->AttachTree(this);
	WindowList& list = window_list();
	std::lock_guard<std::mutex> guard(list.mutex);
	list.windows.push_back(this);
}

BWindow::~BWindow()
{
	{
		WindowList& list = window_list();
		std::lock_guard<std::mutex> guard(list.mutex);
		list.windows.erase(std::find(list.windows.begin(), list.windows.end(), this));
	}
	Lock();
	fTopView->UnrealizeTree();
	fTopView->DetachTree();
	delete fTopView;
	fTopView = nullptr;
	if (fPeer != nullptr) {
		window_peer* peer = fPeer;
		peer->fOwner = nullptr;
		fPeer = nullptr;
		toolkit::post([peer] {
			peer->hide();
			delete peer;
		});
	}
	Unlock();
}

void BWindow::AddChild(BView* child, BView* before)
{
	Lock();
	fTopView->AddChild(child, before);
	Unlock();
}

bool BWindow::RemoveChild(BView* child)
{
	Lock();
	bool removed = fTopView->RemoveChild(child);
	Unlock();
	return removed;
}

int32 BWindow::CountChildren() const
{
	return fTopView->CountChildren();
}

BView* BWindow::ChildAt(int32 index) const
{
	return fTopView->ChildAt(index);
}

BRect BWindow::Frame() const
{
	// The toolkit keeps the content area's screen position up to date as
	// the window manager moves the window.
	toolkit::lock();
	BRect frame = fFrame;
	if (fPeer != nullptr)
		frame.OffsetTo((float)fPeer->x(), (float)fPeer->y());
	toolkit::unlock();
	return frame;
}

BRect BWindow::Bounds() const
{
	return fFrame.OffsetToCopy(0.0f, 0.0f);
}

void BWindow::MoveTo(BPoint point)
{
	Lock();
	fFrame.OffsetTo(point.x, point.y);
	if (window_peer* peer = fPeer) {
		int x = (int)point.x, y = (int)point.y;
		// Only the toolkit thread may move a shown window.
		toolkit::post([this, peer, x, y] {
			if (peer->fOwner == this)
				peer->position(x, y);
		});
	}
	Unlock();
}

BPoint BWindow::ConvertToScreen(BPoint point) const
{
	return point + Frame().LeftTop();
}

BPoint BWindow::ConvertFromScreen(BPoint point) const
{
	return point - Frame().LeftTop();
}

void BWindow::Show()
{
	if (fShown)
		return;
	fShown = true;
	if (!toolkit::open_display()) {
		std::fprintf(stderr, "%s: cannot open the display\n", fTitle.c_str());
		std::exit(1);
	}
	if (toolkit::on_toolkit_thread()) {
		Lock();
		Realize();
		Unlock();
	} else {
		toolkit::post([this] { Realize(); });
	}
	Run();
}

void BWindow::Realize()
{
	int w = fFrame.IntegerWidth() + 1;
	int h = fFrame.IntegerHeight() + 1;
	Fl_Group::current(nullptr);
	window_peer* peer = new window_peer(this, w, h, fTitle.c_str());
	fTopView->RealizeTree(static_cast<Fl_Group*>(peer), B_ORIGIN);
	if (fFlags & B_NOT_RESIZABLE)
		peer->size_range(w, h, w, h);
	// Set before show: the window manager then places the content area's
	// top-left corner exactly there.
	peer->position((int)fFrame.left, (int)fFrame.top);
	fPeer = peer;
	peer->show();
}

void BWindow::PostToAll(uint32 command)
{
	// A window leaves the list first thing in its destructor, and posting
	// only touches the BLooper part, so every window listed can take it.
	WindowList& list = window_list();
	std::lock_guard<std::mutex> guard(list.mutex);
	for (BWindow* window : list.windows)
		window->PostMessage(command);
}

int32 BWindow::CountWindows()
{
	WindowList& list = window_list();
	std::lock_guard<std::mutex> guard(list.mutex);
	return (int32)list.windows.size();
}

BWindow* BWindow::WindowAt(int32 index)
{
	WindowList& list = window_list();
	std::lock_guard<std::mutex> guard(list.mutex);
	if (index < 0 || (size_t)index >= list.windows.size())
		return nullptr;
	return list.windows[(size_t)index];
}
