// The settings view and MakeConfig, the Kit's entry point for it.
#include "RASView.h"

#include <Alert.h>
#include <Autolock.h>
#include <Font.h>
#include <MenuItem.h>
#include <Messenger.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "Quillon.h"
#include "settings.h"

namespace {

// Each label has two spaces before its bit count. B_CMAP8 (4) stands
// before B_RGB24 (3): the order is the user's, not the codes'.
struct ColorSpaceItem {
	const char* label;
	color_space space;
};

constexpr ColorSpaceItem kColorSpaceItems[] = {
	{"None", B_NO_COLOR_SPACE},
	{"Bitmap  1 bit", B_GRAY1},
	{"Grayscale  8 bits", B_GRAY8},
	{"System Palette  8 bits", B_CMAP8},
	{"RGB 8:8:8  24 bits", B_RGB24},
};

constexpr BRect kFieldFrame(10.0f, 78.0f, 230.0f, 90.0f);
// Overlaps the field from y 78 to 90; the platform's check box paints and
// takes clicks only in a text line at the top of its frame.
constexpr BRect kCheckBoxFrame(60.0f, 60.0f, 180.0f, 90.0f);
constexpr float kDivider = 68.0f;
constexpr rgb_color kPanelColor = {220, 220, 220, 0};  // alpha only travels along

// Drawn as they are, not as formats.
const char kNoticeLine1[] = "Reads and writes Sun Raster images.";
const char kNoticeLine2[] = "Copyright 2026 the Quillon developers.";

constexpr size_t kLineSize = 128;

const char kSaveFailureTitle[] = "Settings not saved";

}  // namespace

RASView::RASView(BRect frame)
	: BView(frame, "Quillon Settings", B_FOLLOW_ALL, B_WILL_DRAW)
{
	SetViewColor(kPanelColor);

	// Each new object is held here until its owner has taken it, so that
	// running out of memory part of the way leaks nothing: the children
	// already added go with the view.
	std::unique_ptr<BPopUpMenu> menu(new BPopUpMenu("Color Space", true, true, B_ITEMS_IN_COLUMN));
	for (const ColorSpaceItem& row : kColorSpaceItems) {
		std::unique_ptr<BMessage> message(CSMessage(row.space));
		std::unique_ptr<BMenuItem> item(new BMenuItem(row.label, message.get(), 0, 0));
		message.release();
		if (menu->AddItem(item.get()))
			item.release();
	}
	m_color_space_menu = menu.get();
	std::unique_ptr<BMenuField> field(new BMenuField(kFieldFrame, "Color Space Field",
		"Color Space", menu.get(), B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW | B_NAVIGABLE));
	menu.release();
	field->SetDivider(kDivider);
	field->SetViewColor(ViewColor());
	AddChild(field.get());
	m_color_space_field = field.release();

	int32 space;
	{
		BAutolock lock(g_settings_lock);
		space = g_settings.color_space;
	}
	SelectColorSpace((color_space)space);

	std::unique_ptr<BMessage> message(new BMessage(MSG_RLE_COMPRESSION));
	std::unique_ptr<BCheckBox> box(new BCheckBox(kCheckBoxFrame, "RLE Compression",
		"RLE Compression", message.get(), B_FOLLOW_LEFT | B_FOLLOW_TOP,
		B_WILL_DRAW | B_NAVIGABLE));
	message.release();
	bool rle;
	{
		BAutolock lock(g_settings_lock);
		rle = g_settings.rle_compression;
	}
	if (rle)
		box->SetValue(1);
	box->SetViewColor(ViewColor());
	AddChild(box.get());
	m_rle_checkbox = box.release();
}

RASView::~RASView() = default;

void RASView::MessageReceived(BMessage* message)
{
	try {
		if (message->what == MSG_COLOR_SPACE) {
			SetSettings(message);
		} else if (message->what == MSG_RLE_COMPRESSION) {
			BMessage settings;
			settings.AddBool(RAS_KEY_RLE, m_rle_checkbox->Value() != 0);
			SetSettings(&settings);
		} else {
			BView::MessageReceived(message);
		}
	} catch (...) {
		// Out of memory while building the message: the choice is lost.
	}
}

void RASView::AllAttached()
{
	BView::AllAttached();
	// Wherever the host puts the view, its controls report to it.
	BMessenger messenger(this);
	for (int32 i = 0; i < m_color_space_menu->CountItems(); i++)
		if (BMenuItem* item = m_color_space_menu->ItemAt(i))
			item->SetTarget(messenger);
	m_rle_checkbox->SetTarget(messenger);
}

void RASView::Draw(BRect)
{
	// The bold font's height sets the step of all three lines.
	SetFont(be_bold_font, B_FONT_ALL);
	font_height height;
	GetFontHeight(&height);
	float step = height.ascent + 2.0f * height.descent + height.leading;
	float x = height.descent + 1.0f;

	char line[kLineSize];
	std::snprintf(line, sizeof line, "Quillon Ver. %.2f", translatorVersion / 100.0);
	DrawString(line, BPoint(x, step));

	SetFont(be_plain_font, B_FONT_ALL);
	std::snprintf(line, sizeof line, "%s", kNoticeLine1);
	DrawString(line, BPoint(x, 2.0f * step));
	std::snprintf(line, sizeof line, "%s", kNoticeLine2);
	DrawString(line, BPoint(x, 3.0f * step));
}

void RASView::SelectColorSpace(color_space space)
{
	for (int32 i = 0; i < m_color_space_menu->CountItems(); i++) {
		BMenuItem* item = m_color_space_menu->ItemAt(i);
		if (item == nullptr || item->Message() == nullptr)
			continue;
		int32 item_space;
		if (item->Message()->FindInt32(RAS_KEY_SPACE, &item_space) != B_OK)
			continue;
		if (item_space == space) {
			if (BMenuItem* superitem = m_color_space_menu->Superitem())
				superitem->SetLabel(item->Label());
			return;
		}
	}
}

BMessage* RASView::CSMessage(color_space space)
{
	std::unique_ptr<BMessage> message(new BMessage(MSG_COLOR_SPACE));
	message->AddInt32(RAS_KEY_SPACE, space);
	return message.release();
}

void RASView::SetSettings(BMessage* message)
{
	std::string why;
	bool saved = true;
	{
		// The window's lock (when the view is shown) is already held: always
		// that one first, then the settings'.
		BAutolock lock(g_settings_lock);
		int32 space;
		if (message->FindInt32(RAS_KEY_SPACE, &space) == B_OK) {
			g_settings.color_space = space;
			SelectColorSpace((color_space)space);
			mark_changed(&g_settings, RAS_CHANGED_COLOR_SPACE);
			saved = SaveSettings(&why) && saved;
		}
		bool rle;
		if (message->FindBool(RAS_KEY_RLE, &rle) == B_OK) {
			g_settings.rle_compression = rle;
			mark_changed(&g_settings, RAS_CHANGED_RLE);
			saved = SaveSettings(why.empty() ? &why : nullptr) && saved;
		}
	}
	if (!saved)
		ShowSaveFailure(why);
}

void RASView::ShowSaveFailure(const std::string& why)
{
	// The line on standard error is already out. A view in a window is in
	// front of the user, who would otherwise see the change taken and find
	// it gone the next time; one that is not (a host applying settings
	// through MakeConfig) has nobody to show an alert to.
	if (Window() == nullptr)
		return;
	std::string text = "The settings could not be saved";
	if (!why.empty())
		text += ": " + why;
	text += ".\n\nThe change holds until the program ends.";
	BAlert* alert = new BAlert(kSaveFailureTitle, text.c_str(), "OK", nullptr, nullptr,
		B_WIDTH_AS_USUAL, B_WARNING_ALERT);
	alert->Go(nullptr);
}

status_t MakeConfig(BMessage* ioExtension, BView** outView, BRect* outExtent)
{
	if (outView == nullptr || outExtent == nullptr)
		return B_BAD_VALUE;
	try {
		std::unique_ptr<RASView> view(new RASView(BRect(0.0f, 0.0f, 300.0f, 100.0f)));
		*outExtent = view->Bounds();
		// The check box keeps showing the stored value: only the settings
		// and the field's label follow the extension.
		if (ioExtension != nullptr)
			view->SetSettings(ioExtension);
		*outView = view.release();
		return B_OK;
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	} catch (...) {
		// No exception leaves the add-on.
		return B_ERROR;
	}
}
