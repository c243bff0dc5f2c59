/*
 * Links a view's value and label to its widget and reports user changes as messages. A change by
 * the user enters at UserChanged, which stores the value and then invokes; a program's own
 * SetValue sends nothing.
 */
#include "Control.h"

#include "Window.h"

BControl::BControl(BRect frame, const char* name, const char* label, BMessage* message,
	uint32 resizingMode, uint32 flags)
	: BView(frame, name, resizingMode, flags), fLabel(label != nullptr ? label : "")
{
	SetMessage(message);
}

BControl::~BControl() = default;

void BControl::AttachedToWindow()
{
	BView::AttachedToWindow();
	// A target that was set before attaching and is still valid is kept.
	if (!Messenger().IsValid())
		SetTarget(Window());
}

void BControl::SetLabel(const char* label)
{
	fLabel = label != nullptr ? label : "";
	SyncPeer();
}

void BControl::SetValue(int32 value)
{
	if (value == fValue)
		return;
	fValue = value;
	SyncPeer();
}

void BControl::SetEnabled(bool enabled)
{
	fEnabled = enabled;
	SyncPeer();
}

status_t BControl::Invoke(BMessage* message)
{
	BMessage* source = message != nullptr ? message : Message();
	if (source == nullptr)
		return B_BAD_VALUE;
	try {
		// The fields go into a copy, so repeated calls do not pile them up in the control's own
		// message.
		BMessage delivered(*source);
		delivered.AddInt64("when", Now());
		// BControl has two bases, so the pointer is stored as exactly a BView*, the type a
		// receiver must cast it back to.
		delivered.AddPointer("source", static_cast<BView*>(this));
		delivered.AddInt32("be:value", fValue);
		return BInvoker::Invoke(&delivered);
	} catch (...) {
		return B_NO_MEMORY;
	}
}

void BControl::UserChanged(int32 value)
{
	SetValue(value);
	Invoke();
}
