#include "CheckBox.h"

#include "toolkit_glue.h"

BCheckBox::BCheckBox(BRect frame, const char* name, const char* label, BMessage* message,
	uint32 resizingMode, uint32 flags)
	: BControl(frame, name, label, message, resizingMode, flags)
{
}

view_peer* BCheckBox::MakePeer(BPoint origin)
{
	// The toolkit shows the box and the label in a strip at the top of the
	// frame, one text line high.
	return toolkit::make_check_box_peer(this, (int)origin.x, (int)origin.y,
		Frame().IntegerWidth() + 1, Frame().IntegerHeight() + 1);
}
