// BControl: a view that the user operates, with a label, a value, and a
// message that it sends to its target each time the user changes it. The
// value already holds the new state when the message arrives. Delivered
// messages carry "when", "source" and "be:value" besides the control's own
// fields.
#ifndef QUILLON_PLATFORM_CONTROL_H
#define QUILLON_PLATFORM_CONTROL_H

#include <string>

#include "Invoker.h"
#include "View.h"

enum {
	B_CONTROL_OFF = 0,
	B_CONTROL_ON = 1,
};

class BControl : public BView, public BInvoker {
public:
	BControl(BRect frame, const char* name, const char* label, BMessage* message,
		uint32 resizingMode, uint32 flags);
	virtual ~BControl();

	// A control without a target sends to its window.
	void AttachedToWindow() override;

	virtual void SetLabel(const char* label);
	const char* Label() const { return fLabel.c_str(); }
	virtual void SetValue(int32 value);
	int32 Value() const { return fValue; }
	virtual void SetEnabled(bool enabled);
	bool IsEnabled() const { return fEnabled; }

	status_t Invoke(BMessage* message = nullptr) override;

protected:
	// The user changed the control in its widget: take the new value and
	// tell the target.
	void UserChanged(int32 value);

private:
	friend struct check_box_peer;

	std::string fLabel;
	int32 fValue = B_CONTROL_OFF;
	bool fEnabled = true;
};

#endif
