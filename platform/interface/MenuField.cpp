#include "MenuField.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <vector>

#include "Menu.h"
#include "MenuItem.h"
#include "toolkit_glue.h"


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
			int arrow_w = std::min(inner_h, 20);
			int text_x = x() + dx + 4;
			int text_w = w() - 2 * dx - arrow_w - 6;
			fl_push_clip(text_x, y() + dy, text_w, inner_h);
			fl_font(textfont(), textsize());
			fl_color(active_r() ? textcolor() : fl_inactive(textcolor()));
			int baseline = y() + (h() - fl_height()) / 2 + fl_height() - fl_descent();
			const std::string& text = fPeer->fButtonText;
			fl_draw(text.c_str(), (int)text.size(), text_x, baseline);
			fl_pop_clip();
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
		fButton->textsize(12);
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
		rgb_color c = fOwner->ViewColor();
		fLabel->color(fl_rgb_color(c.red, c.green, c.blue));
		fLabelText = toolkit::plain_label(fOwner->Label());
		fLabel->label(fLabelText.c_str());
		fLabel->labelsize(label_size(fLabelText.c_str(), fLabel->w()));
		fButtonText = fOwner->MenuItem() != nullptr ? fOwner->MenuItem()->Label() : "";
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
			entry.labelsize_ = 12;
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
	bool fBusy = false;
	bool fItemsStale = false;
};

BMenuField::BMenuField(BRect frame, const char* name, const char* label, BMenu* menu,
	uint32 resizingMode, uint32 flags)
	: BView(frame, name, resizingMode, flags),
	  fLabel(label != nullptr ? label : ""),
	  fMenu(menu),
	  fSuperitem(new BMenuItem(menu))
{
	fDivider = fLabel.empty() ? 0.0f : StringWidth(fLabel.c_str()) + 5.0f;
	if (menu != nullptr)
		menu->fField = this;
}

BMenuField::~BMenuField()
{
	if (fMenu != nullptr)
		fMenu->fField = nullptr;
	delete fSuperitem;  // and with it the menu
}

void BMenuField::SetLabel(const char* label)
{
	fLabel = label != nullptr ? label : "";
	SyncPeer();
}

void BMenuField::SetDivider(float divider)
{
	fDivider = divider;
	SyncPeer();
}

view_peer* BMenuField::MakePeer(BPoint origin)
{
	// The frame's height is the layout's; the toolkit's button needs room
	// for its text, so the field grows downwards when it must.
	fl_font(FL_HELVETICA, 12);
	int height = std::max(Frame().IntegerHeight() + 1, fl_height() + 6);
	return new menu_field_peer(this, (int)origin.x, (int)origin.y, Frame().IntegerWidth() + 1,
		height);
}
