#include "Window.h"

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

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32)
	: BLooper(title, TOOLKIT_LOCK),
	  fTitle(title != nullptr ? title : ""),
	  fType(type),
	  fFlags(flags),
	  fBounds(frame.OffsetToCopy(0.0f, 0.0f)),
	  fOrigin(frame.LeftTop()),
	  fTopView(new BView(fBounds, "top view", B_FOLLOW_ALL, 0))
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
		toolkit::forget_window_owner(peer);
		fPeer = nullptr;
		toolkit::post([peer] { toolkit::destroy_window(peer); });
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
	BPoint origin = fOrigin;
	if (fPeer != nullptr) {
		int x, y;
		toolkit::window_position(fPeer, &x, &y);
		origin.Set((float)x, (float)y);
	}
	toolkit::unlock();
	return fBounds.OffsetToCopy(origin.x, origin.y);
}

BRect BWindow::Bounds() const
{
	return fBounds;
}

void BWindow::MoveTo(BPoint point)
{
	Lock();
	fOrigin = point;
	if (window_peer* peer = fPeer) {
		int x = (int)point.x, y = (int)point.y;
		// Only the toolkit thread may move a shown window.
		toolkit::post([this, peer, x, y] {
			if (toolkit::window_owner(peer) == this)
				toolkit::move_window(peer, x, y);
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
	int w = fBounds.IntegerWidth() + 1;
	int h = fBounds.IntegerHeight() + 1;
	window_peer* peer =
		toolkit::make_window(this, w, h, fTitle.c_str(), (fFlags & B_NOT_RESIZABLE) != 0);
	fTopView->RealizeTree(toolkit::window_group(peer), B_ORIGIN);
	// Set before show: the window manager then places the content area's
	// top-left corner exactly there.
	toolkit::move_window(peer, (int)fOrigin.x, (int)fOrigin.y);
	fPeer = peer;
	toolkit::show_window(peer);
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
