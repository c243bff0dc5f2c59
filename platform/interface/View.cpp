/*
 * Keeps the tree of views and carries each change through it. A view passes through two separate
 * states: attached, when it has a window and is one of its handlers, and realized, when it also
 * has a peer that stands for it in the toolkit. AddChild attaches before it realizes, and
 * RemoveChild undoes the two in reverse, both under the window's lock if there is a window. Frames
 * are relative to the parent, so origins are summed along the parent chain wherever window or
 * screen coordinates are needed.
 */
#include "View.h"

#include <algorithm>
#include <cmath>

#include "DrawingSink.h"
#include "Window.h"
#include "toolkit_glue.h"

namespace {

// How far an edge moves when its parent grows by `delta`, by the rule that
// names the parent edge it keeps its distance to.
float follow_share(uint32 rule)
{
	// Sixteen entries cover every value the mask below can give; rules 6 to 15 are zero and act
	// like "none".
	static const float kShare[16] = {
		0.0f,  // none: stays with the top or left edge
		0.0f,  // top
		0.0f,  // left
		1.0f,  // bottom
		1.0f,  // right
		0.5f,  // centre
	};
	return kShare[rule & 0xF];
}

}  // namespace

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
	: BHandler(name),
	  fFrame(frame),
	  fResizingMode(resizingMode),
	  fFlags(flags),
	  fViewColor(B_PANEL_BACKGROUND),
	  fHighColor{0, 0, 0, 255},
	  fLowColor{255, 255, 255, 255},
	  fFont(*be_plain_font)
{
}

// Leaving the parent first also unrealizes and detaches the whole subtree. Each child's parent
// link is cleared before the delete, so that its own destructor does not call RemoveChild on this
// half-destroyed view.
BView::~BView()
{
	if (fParent != nullptr)
		fParent->RemoveChild(this);
	if (fPeer != nullptr)
		UnrealizeTree();
	while (!fChildren.empty()) {
		BView* child = fChildren.back();
		fChildren.pop_back();
		child->fParent = nullptr;
		delete child;
	}
}

void BView::AttachedToWindow() {}
void BView::AllAttached() {}
void BView::DetachedFromWindow() {}
void BView::AllDetached() {}
void BView::Draw(BRect) {}

void BView::MessageReceived(BMessage* message)
{
	BHandler::MessageReceived(message);
}

BView* BView::ChildAt(int32 index) const
{
	if (index < 0 || index >= CountChildren())
		return nullptr;
	return fChildren[(size_t)index];
}

void BView::AddChild(BView* child, BView* before)
{
	// A view that already has a parent or window is ignored without a report, so it must be
	// removed from there before it is added here.
	if (child == nullptr || child == this || child->fParent != nullptr || child->fWindow != nullptr)
		return;
	auto at = std::find(fChildren.begin(), fChildren.end(), before);
	// A `before` that is not among the children leaves `at` at the end, so the child is appended,
	// just as with NULL.
	fChildren.insert(before != nullptr ? at : fChildren.end(), child);
	child->fParent = this;
	child->SetNextHandler(this);
	if (fWindow == nullptr)
		return;
	fWindow->Lock();
	child->AttachTree(fWindow);
	if (fPeer != nullptr) {
		void* group = fPeer->child_group();
		if (group != nullptr) {
			child->RealizeTree(group, WindowOrigin());
			Invalidate();
		}
	}
	fWindow->Unlock();
}

bool BView::RemoveChild(BView* child)
{
	auto it = std::find(fChildren.begin(), fChildren.end(), child);
	if (child == nullptr || it == fChildren.end())
		return false;
	BWindow* window = fWindow;
	if (window != nullptr)
		window->Lock();
	if (child->fPeer != nullptr) {
		// Read the widget first, since UnrealizeTree clears fPeer. The posted closure holds only
		// this pointer and not the view, which may be deleted before the closure runs.
		void* widget = child->fPeer->widget();
		child->UnrealizeTree();
		toolkit::post([widget] { toolkit::delete_widget(widget); });
	}
	if (child->fWindow != nullptr)
		child->DetachTree();
	fChildren.erase(it);
	child->fParent = nullptr;
	child->SetNextHandler(nullptr);
	if (window != nullptr)
		window->Unlock();
	return true;
}

bool BView::RemoveSelf()
{
	return fParent != nullptr && fParent->RemoveChild(this);
}

void BView::AttachTree(BWindow* window)
{
	// Parents learn first that they are attached, children first that the
	// whole tree is.
	fWindow = window;
	window->AddHandler(this);
	AttachedToWindow();
	for (BView* child : fChildren)
		child->AttachTree(window);
	AllAttached();
}

// The hooks still see fWindow, because it is cleared last. Children are fully detached before
// their parent's AllDetached runs.
void BView::DetachTree()
{
	DetachedFromWindow();
	for (BView* child : fChildren)
		child->DetachTree();
	AllDetached();
	if (fWindow != nullptr)
		fWindow->RemoveHandler(this);
	fWindow = nullptr;
}

void BView::RealizeTree(void* group, BPoint parentOrigin)
{
	// Peers are placed in window coordinates: a view at (5, 20) in a parent at (10, 10) gets (15,
	// 30). Where a peer offers no group of its own, the children's widgets join the group that
	// holds this view's widget.
	BPoint origin = parentOrigin + fFrame.LeftTop();
	fPeer = MakePeer(origin);
	toolkit::add_widget(group, fPeer->widget());
	void* inner = fPeer->child_group();
	for (BView* child : fChildren)
		child->RealizeTree(inner != nullptr ? inner : group, origin);
}

void BView::UnrealizeTree()
{
	// Children let go of their peers before their parent does; from then on SyncPeer returns early
	// for them.
	for (BView* child : fChildren)
		child->UnrealizeTree();
	if (fPeer != nullptr)
		fPeer->detach();
	// The widget itself goes with its window, in the toolkit thread.
	fPeer = nullptr;
}

view_peer* BView::MakePeer(BPoint origin)
{
	return toolkit::make_view_peer(this, (int)origin.x, (int)origin.y, fFrame.IntegerWidth() + 1,
		fFrame.IntegerHeight() + 1);
}

BPoint BView::WindowOrigin() const
{
	BPoint origin = fFrame.LeftTop();
	for (const BView* view = fParent; view != nullptr; view = view->fParent)
		origin = origin + view->fFrame.LeftTop();
	return origin;
}

void BView::MoveTo(BPoint where)
{
	fFrame.OffsetTo(where.x, where.y);
}

void BView::ResizeTo(float width, float height)
{
	// Goes through ResizeBy as a difference, so that the children follow the new size.
	ResizeBy(width - fFrame.Width(), height - fFrame.Height());
}

void BView::ResizeBy(float dx, float dy)
{
	fFrame.right += dx;
	fFrame.bottom += dy;
	for (BView* child : fChildren) {
		// Each shift brings one rule nibble to the low end, where follow_share masks it. With dx =
		// 40, B_FOLLOW_LEFT_RIGHT (0x0204) gives left 0 and right 40, so the child widens by 40;
		// B_FOLLOW_RIGHT (0x0404) gives 40 and 40, so it moves by 40 and keeps its width. The
		// recursion hands the child's own growth, not dx, to its children.
		uint32 mode = child->fResizingMode;
		float left = follow_share(mode >> 8) * dx;
		float right = follow_share(mode) * dx;
		float top = follow_share(mode >> 12) * dy;
		float bottom = follow_share(mode >> 4) * dy;
		child->fFrame.OffsetBy(left, top);
		child->ResizeBy(right - left, bottom - top);
	}
}

void BView::GetPreferredSize(float* width, float* height)
{
	if (width != nullptr)
		*width = fFrame.Width();
	if (height != nullptr)
		*height = fFrame.Height();
}

void BView::ResizeToPreferred()
{
	// Both stay unset until GetPreferredSize fills them, so an override must store both. The base
	// version returns the current size, which makes this a resize by zero.
	float width, height;
	GetPreferredSize(&width, &height);
	ResizeTo(width, height);
}

void BView::SetViewColor(rgb_color color)
{
	fViewColor = color;
	Invalidate();
}

void BView::SetViewColor(uint8 r, uint8 g, uint8 b, uint8 a)
{
	SetViewColor(rgb_color{r, g, b, a});
}

void BView::SetFont(const BFont* font, uint32 mask)
{
	if (font != nullptr)
		fFont.Apply(*font, mask);
}

void BView::GetFont(BFont* font) const
{
	if (font != nullptr)
		*font = fFont;
}

void BView::GetFontHeight(font_height* height) const
{
	if (height == nullptr)
		return;
	// An active sink measures in place of the font, so that heights agree with the text the same
	// sink draws.
	if (DrawingSink* sink = ActiveSink())
		sink->GetFontHeight(fFont, height);
	else
		fFont.GetHeight(height);
}

float BView::StringWidth(const char* text) const
{
	return fFont.StringWidth(text);
}

void BView::DrawString(const char* text, BPoint point, escapement_delta*)
{
	if (text == nullptr)
		return;
	// With no active sink the text is dropped.
	if (DrawingSink* sink = ActiveSink())
		sink->DrawString(fFont, fHighColor, text, point);
}

void BView::GetMouse(BPoint* location, uint32* buttons, bool)
{
	float x, y;
	uint32 state;
	toolkit::pointer(&x, &y, &state);
	if (location != nullptr)
		*location = ConvertFromScreen(BPoint(x, y));
	if (buttons != nullptr)
		*buttons = state;
}

BPoint BView::ConvertToScreen(BPoint point) const
{
	BPoint origin = WindowOrigin();
	if (fWindow != nullptr)
		origin = fWindow->ConvertToScreen(origin);
	return point + origin;
}

BPoint BView::ConvertFromScreen(BPoint point) const
{
	// The view's own origin on the screen is the whole offset between the two systems, so
	// subtracting it reverses ConvertToScreen.
	return point - ConvertToScreen(B_ORIGIN);
}

void BView::Invalidate()
{
	SyncPeer();
}

void BView::SyncPeer()
{
	// Only a view of a shown window has a peer, and its callers hold the
	// window's lock already; never take the lock for an unattached view, whose
	// caller may hold other locks.
	if (fPeer == nullptr)
		return;
	// Takes the toolkit lock only if the caller lacks it, and releases only what it took, so a
	// caller that holds the lock still holds it afterwards.
	bool held = toolkit::locked_by_caller();
	if (!held)
		toolkit::lock();
	fPeer->sync();
	if (!held)
		toolkit::unlock();
	toolkit::wake();
}
