// The widgets of our views: a plain view, a check box and a menu field.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CheckBox.h"
#include "DrawingSink.h"
#include "Menu.h"
#include "MenuField.h"
#include "MenuItem.h"
#include "View.h"
#include "fltk_toolkit.h"
#include "toolkit_glue.h"

namespace {

// In a paint of the toolkit thread: the text with its baseline starting at
// x, y in window coordinates.
void draw_string(const BFont& font, rgb_color color, const char* text, int x, int y)
{
	fltk_toolkit::select_font(font);
	fl_color(fl_rgb_color(color.red, color.green, color.blue));
	// This form draws the text as it is: no symbols, no shortcut marks.
	fl_draw(text, x, y);
}

}  // namespace

// Draws into the window that the toolkit is painting, at the view's place.
class ToolkitSink : public DrawingSink {
public:
	ToolkitSink(int x, int y) : fX(x), fY(y) {}

	void GetFontHeight(const BFont& font, font_height* height) override
	{
		toolkit::measure_font(font, height);
	}

	void DrawString(const BFont& font, rgb_color color, const char* text,
		BPoint baseline) override
	{
		draw_string(font, color, text, fX + (int)std::lround(baseline.x),
			fY + (int)std::lround(baseline.y));
	}

private:
	int fX, fY;
};

// Lets the toolkit's widgets run a view's Draw into a sink.
struct view_painter {
	static void paint(BView* view, DrawingSink* sink)
	{
		view->fPaintSink = sink;
		try {
			view->Draw(view->Bounds());
		} catch (...) {
		}
		view->fPaintSink = nullptr;
	}
};

namespace {

Fl_Color fltk_color(rgb_color c)
{
	return fl_rgb_color(c.red, c.green, c.blue);
}

// The widget of a plain view: it fills the view colour, lets the view
// draw, then draws the children on top.
class ViewWidget : public Fl_Group, public view_peer {
public:
	ViewWidget(BView* owner, int x, int y, int w, int h) : Fl_Group(x, y, w, h), fOwner(owner)
	{
		end();
		box(FL_NO_BOX);
		// Children keep their frames; our windows are never resized.
		resizable(nullptr);
	}

	void detach() override { fOwner = nullptr; }
	void sync() override { redraw(); }
	void* widget() override { return static_cast<Fl_Widget*>(this); }
	void* child_group() override { return static_cast<Fl_Group*>(this); }

protected:
	void draw() override
	{
		if (fOwner != nullptr && (damage() & ~FL_DAMAGE_CHILD)) {
			fl_color(fltk_color(fOwner->ViewColor()));
			fl_rectf(x(), y(), w(), h());
			if (fOwner->Flags() & B_WILL_DRAW) {
				fl_push_clip(x(), y(), w(), h());
				ToolkitSink sink(x(), y());
				view_painter::paint(fOwner, &sink);
				fl_pop_clip();
			}
		}
		draw_children();
	}

private:
	BView* fOwner;
};

}  // namespace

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
		color(fltk_color(fOwner->ViewColor()));
		fLabel = toolkit::plain_label(fOwner->Label());
		label(fLabel.c_str());
		value(fOwner->Value() != 0);
		visible_focus((fOwner->Flags() & B_NAVIGABLE) != 0);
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

// The widget of a menu field: a label box left of the divider and a
// pop-up button right of it. The button shows the superitem's label, not
// FLTK's selected item, so it keeps no selected item of its own.
struct menu_field_peer : public Fl_Group, public view_peer {
	class Button : public Fl_Choice {
	public:
		Button(menu_field_peer* peer, int x, int y, int w, int h)
			: Fl_Choice(x, y, w, h), fPeer(peer)
		{
		}

		// The parts of the button, left to right: a margin, the text, a
		// margin, then what FLTK's choice button draws at its right end: a
		// separator of two lines, the arrow (20 pixels wide in the gtk+
		// scheme, else as wide as the inside is high, at most 20) and the
		// box's edge.
		static constexpr int kTextMargin = 4;

		static int arrow_room(int height)
		{
			Fl_Boxtype frame = Fl::scheme() ? FL_UP_BOX : FL_DOWN_BOX;
			int inside = height - 2 * Fl::box_dy(frame);
			int arrow = Fl::is_scheme("gtk+") ? 20 : std::min(inside, 20);
			return 2 + arrow + Fl::box_dx(frame);
		}

		// All of the button's width but its text's.
		static int extra_width(int height) { return 2 * kTextMargin + arrow_room(height); }

		int handle(int event) override
		{
			// The pop-up runs a nested event loop, which lets other threads
			// take the lock; keep the item array as it is until it closes.
			fPeer->fBusy = true;
			int used = Fl_Choice::handle(event);
			fPeer->fBusy = false;
			if (fPeer->fItemsStale)
				fPeer->sync();
			return used;
		}

	protected:
		void draw() override
		{
			// With no selected item the toolkit draws the box and the arrow
			// only; the text is the superitem's label.
			Fl_Choice::draw();
			int dx = Fl::box_dx(box()), dy = Fl::box_dy(box());
			int inner_h = h() - 2 * dy;
			int text_x = x() + dx + kTextMargin;
			int text_w = w() - extra_width(h());
			fl_push_clip(text_x, y() + dy, text_w, inner_h);
			fl_font(textfont(), textsize());
			fl_color(active_r() ? textcolor() : fl_inactive(textcolor()));
			int baseline = y() + (h() - fl_height()) / 2 + fl_height() - fl_descent();
			const std::string& text = fPeer->fButtonText;
			fl_draw(text.c_str(), (int)text.size(), text_x, baseline);
			fl_pop_clip();
			// FLTK's choice button draws no focus mark of its own: a dotted
			// frame around the text, as FLTK's buttons have.
			if (Fl::focus() == this && visible_focus())
				draw_focus(FL_FLAT_BOX, text_x - 2, y() + dy + 1, text_w + 3, inner_h - 2);
		}

	private:
		menu_field_peer* fPeer;
	};

	menu_field_peer(BMenuField* owner, int x, int y, int w, int h)
		: Fl_Group(x, y, w, h), fOwner(owner)
	{
		int divider = std::clamp((int)owner->Divider(), 0, w);
		fLabel = new Fl_Box(x, y, divider, h);
		fLabel->box(FL_FLAT_BOX);
		fLabel->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
		fButton = new Button(this, x + divider, y, w - divider, h);
		fButton->callback(picked, this);
		// Choosing the item that is already shown is a choice too.
		fButton->when(FL_WHEN_RELEASE | FL_WHEN_NOT_CHANGED);
		end();
		resizable(nullptr);
		sync();
	}

	void detach() override { fOwner = nullptr; }
	void* widget() override { return static_cast<Fl_Widget*>(this); }

	void sync() override
	{
		if (fOwner == nullptr)
			return;
		fLabel->color(fltk_color(fOwner->ViewColor()));
		fLabelText = toolkit::plain_label(fOwner->Label());
		fLabel->label(fLabelText.c_str());
		fLabel->labelsize(label_size(fLabelText.c_str(), fLabel->w()));
		fButtonText = fOwner->MenuItem() != nullptr ? fOwner->MenuItem()->Label() : "";
		// The text in the field's font, which the field measured its width
		// in; the field may have grown to fit a longer label.
		BFont font;
		fOwner->GetFont(&font);
		fFont = fltk_toolkit::font_face(font);
		fFontSize = (Fl_Fontsize)font.Size();
		fButton->textfont(fFont);
		fButton->textsize(fFontSize);
		int width = fOwner->Frame().IntegerWidth() + 1;
		if (width != w()) {
			resize(x(), y(), width, h());
			fButton->resize(fButton->x(), fButton->y(), x() + width - fButton->x(), fButton->h());
		}
		fButton->visible_focus((fOwner->Flags() & B_NAVIGABLE) != 0);
		if (fBusy)
			fItemsStale = true;
		else
			sync_items();
		redraw();
	}

	// The largest of the usual sizes at which the label fits left of the
	// divider.
	static int label_size(const char* text, int width)
	{
		for (int size : {12, 11, 10}) {
			fl_font(FL_HELVETICA, size);
			if ((int)fl_width(text) + 4 <= width)
				return size;
		}
		return 9;
	}

	void sync_items()
	{
		fItemsStale = false;
		BMenu* menu = fOwner->Menu();
		int32 count = menu != nullptr ? menu->CountItems() : 0;
		fItemTexts.assign((size_t)count, std::string());
		fItems.assign((size_t)count + 1, Fl_Menu_Item());
		for (int32 i = 0; i < count; i++) {
			BMenuItem* item = menu->ItemAt(i);
			fItemTexts[(size_t)i] = toolkit::plain_label(item->Label());
			Fl_Menu_Item& entry = fItems[(size_t)i];
			entry.text = fItemTexts[(size_t)i].c_str();
			entry.labelfont_ = fFont;
			entry.labelsize_ = fFontSize;
			entry.flags = FL_MENU_RADIO | (item->IsMarked() ? FL_MENU_VALUE : 0)
				| (item->IsEnabled() ? 0 : FL_MENU_INACTIVE);
		}
		fButton->menu(fItems.data());
		fButton->value((const Fl_Menu_Item*)nullptr);
	}

	static void picked(Fl_Widget*, void* data)
	{
		menu_field_peer* peer = static_cast<menu_field_peer*>(data);
		int index = peer->fButton->value();
		peer->fButton->value((const Fl_Menu_Item*)nullptr);
		if (peer->fOwner == nullptr || index < 0 || peer->fOwner->Menu() == nullptr)
			return;
		try {
			peer->fOwner->Menu()->Choose(index);
		} catch (...) {
		}
	}

	BMenuField* fOwner;
	Fl_Box* fLabel;
	Button* fButton;
	std::string fLabelText;
	std::string fButtonText;
	std::vector<std::string> fItemTexts;
	std::vector<Fl_Menu_Item> fItems;
	Fl_Font fFont = FL_HELVETICA;
	Fl_Fontsize fFontSize = 12;
	bool fBusy = false;
	bool fItemsStale = false;
};

namespace fltk_toolkit {

view_peer* make_view_widget(BView* owner, int x, int y, int w, int h)
{
	return new ViewWidget(owner, x, y, w, h);
}

view_peer* make_check_box_widget(BCheckBox* owner, int x, int y, int w, int h)
{
	fl_font(FL_HELVETICA, 12);
	int strip = std::min(h, fl_height() + 3);
	return new check_box_peer(owner, x, y, w, strip);
}

// The frame's height is the layout's; the toolkit's button needs room for
// its text, so the field grows downwards when it must.
static int menu_field_height(const BFont& font, int h)
{
	fltk_toolkit::select_font(font);
	return std::max(h, fl_height() + 6);
}

view_peer* make_menu_field_widget(BMenuField* owner, int x, int y, int w, int h)
{
	BFont font;
	owner->GetFont(&font);
	return new menu_field_peer(owner, x, y, w, menu_field_height(font, h));
}

float menu_field_button_extra(const BFont& font, int h)
{
	return (float)menu_field_peer::Button::extra_width(menu_field_height(font, h));
}

}  // namespace fltk_toolkit
