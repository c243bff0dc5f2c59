// BWindow: a looper with a frame on the screen and a tree of views.
//
// The frame is the content area (inside the border and title tab that a
// window manager adds) in screen coordinates. All windows share one lock,
// the toolkit's; the views' hooks run with it held. Show makes the window
// appear and starts its thread; a window that quits (for example when the
// user closes it and QuitRequested agrees) is deleted in that thread.
#ifndef QUILLON_PLATFORM_WINDOW_H
#define QUILLON_PLATFORM_WINDOW_H

#include <string>

#include "InterfaceDefs.h"
#include "Looper.h"
#include "Point.h"
#include "Rect.h"

class BView;
struct window_peer;

enum window_type {
	B_UNTYPED_WINDOW = 0,
	B_TITLED_WINDOW = 1,   // a bordered window with a title tab
	B_MODAL_WINDOW = 3,
	B_BORDERED_WINDOW = 20,
};

// Window flags.
enum {
	B_NOT_RESIZABLE = 0x00000002,
	B_NOT_ZOOMABLE = 0x00000040,
};

enum {
	B_CURRENT_WORKSPACE = 0,
	B_ALL_WORKSPACES = -1,
};

class BWindow : public BLooper {
public:
	BWindow(BRect frame, const char* title, window_type type, uint32 flags,
		uint32 workspace = B_CURRENT_WORKSPACE);
	virtual ~BWindow();

	// With the window locked (taken here when it is not).
	void AddChild(BView* child, BView* before = nullptr);
	bool RemoveChild(BView* child);
	int32 CountChildren() const;
	BView* ChildAt(int32 index) const;

	BRect Frame() const;
	BRect Bounds() const;
	const char* Title() const { return fTitle.c_str(); }
	window_type Type() const { return fType; }
	uint32 Flags() const { return fFlags; }

	// Places the content area's top-left corner at the point.
	void MoveTo(BPoint point);
	void MoveTo(float x, float y) { MoveTo(BPoint(x, y)); }
	// The first Show makes the window appear and starts its thread.
	virtual void Show();
	bool IsHidden() const { return !fShown; }

	// Between the window's coordinates (origin at the content area's
	// top-left corner) and the screen's.
	BPoint ConvertToScreen(BPoint point) const;
	BPoint ConvertFromScreen(BPoint point) const;

	// The number of windows that exist, and one of them.
	static int32 CountWindows();
	static BWindow* WindowAt(int32 index);

private:
	friend struct window_peer;
	friend class BApplication;

	// Posts the code to every window, safe against windows that are being
	// deleted meanwhile.
	static void PostToAll(uint32 command);

	void Realize();  // in the toolkit thread, locked

	std::string fTitle;
	window_type fType;
	uint32 fFlags;
	// The size never goes through a move, so it never gathers the rounding
	// of one; the origin is the toolkit's once the window is shown.
	BRect fBounds;
	BPoint fOrigin;
	bool fShown = false;
	BView* fTopView;
	window_peer* fPeer = nullptr;
};

#endif
