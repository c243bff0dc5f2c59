// BView: a rectangle of a window that draws itself and receives messages.
// A view owns its children. It works as well before it is attached to a
// window, and with no display at all: its frame, colours, font and
// children are plain data until its window is shown, when the toolkit
// makes a widget for it.
#ifndef QUILLON_PLATFORM_VIEW_H
#define QUILLON_PLATFORM_VIEW_H

#include <vector>

#include "Font.h"
#include "GraphicsDefs.h"
#include "Handler.h"
#include "InterfaceDefs.h"
#include "Point.h"
#include "Rect.h"

class BWindow;
class DrawingSink;
struct view_peer;

class BView : public BHandler {
public:
	BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
	virtual ~BView();

	// Hooks, called with the window locked.
	virtual void AttachedToWindow();  // parents before children
	virtual void AllAttached();       // children before parents
	virtual void DetachedFromWindow();
	virtual void AllDetached();
	virtual void Draw(BRect updateRect);
	void MessageReceived(BMessage* message) override;

	void AddChild(BView* child, BView* before = nullptr);
	bool RemoveChild(BView* child);
	bool RemoveSelf();
	int32 CountChildren() const { return (int32)fChildren.size(); }
	BView* ChildAt(int32 index) const;
	BView* Parent() const { return fParent; }
	BWindow* Window() const { return fWindow; }

	// The frame in the parent's coordinates; the bounds in the view's own,
	// so always at the origin.
	BRect Frame() const { return fFrame; }
	BRect Bounds() const { return fFrame.OffsetToCopy(0.0f, 0.0f); }
	void MoveTo(BPoint where);
	void MoveTo(float x, float y) { MoveTo(BPoint(x, y)); }
	// The children move and grow by their resizing modes.
	void ResizeTo(float width, float height);
	void ResizeBy(float dx, float dy);
	// The size the view would like, as Frame().Width() and Height() give
	// a size (one less than the pixels it covers); a plain view likes the
	// size it has. ResizeToPreferred resizes the view to it.
	virtual void GetPreferredSize(float* width, float* height);
	virtual void ResizeToPreferred();
	uint32 ResizingMode() const { return fResizingMode; }
	uint32 Flags() const { return fFlags; }

	void SetViewColor(rgb_color color);
	void SetViewColor(uint8 r, uint8 g, uint8 b, uint8 a = 255);
	rgb_color ViewColor() const { return fViewColor; }
	void SetHighColor(rgb_color color) { fHighColor = color; }
	rgb_color HighColor() const { return fHighColor; }
	void SetLowColor(rgb_color color) { fLowColor = color; }
	rgb_color LowColor() const { return fLowColor; }

	void SetFont(const BFont* font, uint32 mask = B_FONT_ALL);
	void GetFont(BFont* font) const;
	void GetFontHeight(font_height* height) const;
	float StringWidth(const char* text) const;
	// Draws in the high colour, with the text's baseline starting at the
	// point. Outside the toolkit's painting and without a sink of its own
	// a view has nowhere to draw, and the call does nothing.
	void DrawString(const char* text, BPoint point, escapement_delta* delta = nullptr);

	// The pointer's position in the view's coordinates, and its buttons.
	// Always the current state: we keep no queue of pointer events.
	void GetMouse(BPoint* location, uint32* buttons, bool checkMessageQueue = true);

	BPoint ConvertToScreen(BPoint point) const;
	BPoint ConvertFromScreen(BPoint point) const;
	// Have the view drawn again soon (when its window is shown).
	void Invalidate();

	// Our platform's own: give the view a sink of its own for its drawing
	// (NULL to stop). The caller keeps the sink.
	void SetDrawingSink(DrawingSink* sink) { fSink = sink; }

protected:
	// For the platform's controls: the toolkit widget, when shown, shows
	// the view's state again.
	void SyncPeer();

private:
	friend class BWindow;
	friend struct view_painter;

	// Makes the toolkit widget of this view at `origin` (the view's
	// top-left corner in the window). In the toolkit thread, locked.
	virtual view_peer* MakePeer(BPoint origin);

	void AttachTree(BWindow* window);
	void DetachTree();
	void RealizeTree(void* group, BPoint origin);
	void UnrealizeTree();
	BPoint WindowOrigin() const;  // the view's top-left in its window
	DrawingSink* ActiveSink() const { return fSink != nullptr ? fSink : fPaintSink; }

	BRect fFrame;
	uint32 fResizingMode;
	uint32 fFlags;
	rgb_color fViewColor;
	rgb_color fHighColor;
	rgb_color fLowColor;
	BFont fFont;
	BView* fParent = nullptr;
	BWindow* fWindow = nullptr;
	std::vector<BView*> fChildren;
	view_peer* fPeer = nullptr;
	DrawingSink* fSink = nullptr;
	DrawingSink* fPaintSink = nullptr;  // set by the toolkit while it paints
};

#endif
