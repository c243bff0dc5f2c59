#include "CheckBox.h"

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <string>

#include "toolkit_glue.h"

// The widget of a check box: the box and the label, in a strip at the top
// of the control's frame, one text line high. The rest of the frame is
// neither painted nor sensitive, so whatever lies under it (in our panel,
// the menu field) stays visible and takes its own clicks.
struct check_box_peer : public Fl_Check_Button, public view_peer {
	check_box_peer(BCheckBox* owner, int x, int y, int w, int h)
		: Fl_Check_Button(x, y, w, h), fOwner(owner)
	{
		box(FL_FLAT_BOX);
		labelsize(12);
		callback(toggled, this);
		sync();
	}

	void detach() override { fOwner = nullptr; }
	void* widget() override { return static_cast<Fl_Widget*>(this); }

	void sync() override
	{
		if (fOwner == nullptr)
			return;
		rgb_color c = fOwner->ViewColor();
		color(fl_rgb_color(c.red, c.green, c.blue));
		fLabel = toolkit::plain_label(fOwner->Label());
		label(fLabel.c_str());
		value(fOwner->Value() != 0);
		if (fOwner->IsEnabled())
			activate();
		else
			deactivate();
		redraw();
	}

	static void toggled(Fl_Widget*, void* data)
	{
		check_box_peer* peer = static_cast<check_box_peer*>(data);
		if (peer->fOwner == nullptr)
			return;
		try {
			peer->fOwner->UserChanged(peer->value() ? B_CONTROL_ON : B_CONTROL_OFF);
		} catch (...) {
		}
	}

	BCheckBox* fOwner;
	std::string fLabel;
};

BCheckBox::BCheckBox(BRect frame, const char* name, const char* label, BMessage* message,
	uint32 resizingMode, uint32 flags)
	: BControl(frame, name, label, message, resizingMode, flags)
{
}

view_peer* BCheckBox::MakePeer(BPoint origin)
{
	fl_font(FL_HELVETICA, 12);
	int strip = std::min(Frame().IntegerHeight() + 1, fl_height() + 3);
	return new check_box_peer(this, (int)origin.x, (int)origin.y, Frame().IntegerWidth() + 1,
		strip);
}
