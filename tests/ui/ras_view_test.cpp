// The settings view and MakeConfig, without a display: layout, the shown
// settings, the messages, the saves, the drawing, and delivery through a
// window's thread.
#include <gtest/gtest.h>

#include <Autolock.h>
#include <CheckBox.h>
#include <DrawingSink.h>
#include <MenuField.h>
#include <MenuItem.h>
#include <PopUpMenu.h>
#include <TranslatorFormats.h>
#include <Looper.h>
#include <Window.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Quillon.h"
#include "RASView.h"
#include "settings.h"
#include "settings_writes.h"
#include "test_support.h"

namespace {

// Checks the settings view as MakeConfig builds it, by calling it directly and comparing the
// stored settings, the field's label, the check box and the number of saves. The fixture points
// XDG_CONFIG_HOME at a folder of its own and resets g_settings, which all tests in the process
// share, so a test starts from known values. A count from fWrites->take() covers only the saves
// since the previous take(), so the order of those calls matters. Drawing goes to a recording sink
// instead of a screen. The last test hands the view to a running window, so that its controls'
// messages arrive in another thread.
struct MenuRow {
	const char* label;
	int32 space;
};

// In menu order, which is not the order of the values: index 4, the last row, carries space 3,
// while space 4 sits at index 3. Tests that use ItemAt(4) therefore expect color_space 3.
const MenuRow kMenuRows[] = {
	{"None", 0},
	{"Bitmap  1 bit", 1},
	{"Grayscale  8 bits", 2},
	{"System Palette  8 bits", 4},
	{"RGB 8:8:8  24 bits", 3},
};

class SettingsViewTest : public ::testing::Test {
protected:
	// The watch starts before StoreSettings, yet the unlink there is not counted: only a close
	// after writing or a rename into the folder is. A failed ASSERT here makes the framework skip
	// the test's body.
	void SetUp() override
	{
		// These tests must never need a display.
		unsetenv("DISPLAY");
		const char* config = std::getenv("XDG_CONFIG_HOME");
		// Copied at once, because the setenv below may invalidate the pointer that getenv
		// returned. An unset variable is kept as an empty string, which TearDown turns back into
		// an unset one.
		fOldConfig = config != nullptr ? config : "";
		setenv("XDG_CONFIG_HOME", fDir.path().c_str(), 1);
		fWrites = std::make_unique<SettingsWrites>(fDir.path());
		ASSERT_TRUE(fWrites->ok());
		StoreSettings(B_NO_COLOR_SPACE, false);
	}

	void TearDown() override
	{
		// The test's changes were saved into its own folder; the final save
		// at exit must not write them into the folder all tests share.
		StoreSettings(B_NO_COLOR_SPACE, false);
		if (fOldConfig.empty())
			unsetenv("XDG_CONFIG_HOME");
		else
			setenv("XDG_CONFIG_HOME", fOldConfig.c_str(), 1);
	}

	// The settings as a load from no file leaves them; the file goes too,
	// so that a save merges with nothing that an earlier case wrote.
	void StoreSettings(int32 space, bool rle)
	{
		BAutolock lock(g_settings_lock);
		g_settings.color_space = space;
		g_settings.rle_compression = rle;
		g_settings.window_pos = B_ORIGIN;
		g_settings.touched = false;
		// No field is waiting to be written. A save that fails leaves its bits set here, so
		// without this reset a later case could write an earlier one's change.
		g_settings.changed = 0;
		::unlink(fDir.file("Quillon_Settings").c_str());
	}

	// Returns a copy made while the lock is held, so a test can compare the fields at leisure
	// while the window's thread goes on changing the original.
	static RASSettings Settings()
	{
		BAutolock lock(g_settings_lock);
		return g_settings;
	}

	// The caller owns the view. The checks are EXPECTs because an ASSERT can only be used in a
	// function that returns void. A view of another type comes back as null.
	std::unique_ptr<RASView> MakeView(BMessage* extension = nullptr)
	{
		BView* view = nullptr;
		BRect extent;
		EXPECT_EQ(MakeConfig(extension, &view, &extent), B_OK);
		EXPECT_EQ(extent, BRect(0, 0, 300, 100));
		RASView* ras = dynamic_cast<RASView*>(view);
		EXPECT_NE(ras, nullptr);
		return std::unique_ptr<RASView>(ras);
	}

	static bool SameColor(rgb_color a, rgb_color b)
	{
		return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
	}

	// The helpers find the controls by position: the field must be child 0 and the check box child
	// 1. The cast gives null if the order changes, which the layout test asserts before it uses
	// either one.
	static BMenuField* Field(BView* view) { return dynamic_cast<BMenuField*>(view->ChildAt(0)); }
	static BCheckBox* CheckBox(BView* view) { return dynamic_cast<BCheckBox*>(view->ChildAt(1)); }
	static BMenu* Menu(BView* view) { return Field(view)->Menu(); }
	// The text on the field's button.
	static std::string Shown(BView* view) { return Menu(view)->Superitem()->Label(); }
	// Asks every item instead of the menu, so it would also notice several marks at once. The
	// tests expect 0, since the view shows a choice through the label and not through a mark.
	static int MarkedItems(BView* view)
	{
		int marked = 0;
		for (int32 i = 0; i < Menu(view)->CountItems(); i++)
			marked += Menu(view)->ItemAt(i)->IsMarked() ? 1 : 0;
		return marked;
	}

	std::string FileText() const
	{
		std::string text;
		read_text(fDir.file("Quillon_Settings"), &text);
		return text;
	}

	// Members are destroyed in reverse order, so the watch in fWrites is closed before the folder
	// object it depends on goes.
	TempDir fDir;
	std::string fOldConfig;
	std::unique_ptr<SettingsWrites> fWrites;
};

TEST_F(SettingsViewTest, LayoutFollowsThePanelTable)
{
	auto view = MakeView();
	EXPECT_STREQ(view->Name(), "Quillon Settings");
	EXPECT_EQ(view->Bounds(), BRect(0, 0, 300, 100));
	EXPECT_EQ(view->ResizingMode(), 0x1234u);
	EXPECT_EQ(view->Flags(), 0x20000000u);
	rgb_color color = view->ViewColor();
	EXPECT_EQ((int)color.red, 220);
	EXPECT_EQ((int)color.green, 220);
	EXPECT_EQ((int)color.blue, 220);
	EXPECT_EQ((int)color.alpha, 0);
	// An ASSERT, since the lines below would go through a null pointer if a child were missing.
	ASSERT_EQ(view->CountChildren(), 2);

	BMenuField* field = Field(view.get());
	ASSERT_NE(field, nullptr);  // added first
	EXPECT_STREQ(field->Name(), "Color Space Field");
	EXPECT_STREQ(field->Label(), "Color Space");
	EXPECT_EQ(field->Frame(), BRect(10, 78, 230, 90));
	EXPECT_EQ(field->ResizingMode(), 0x1212u);
	EXPECT_EQ(field->Flags(), 0x22000000u);
	EXPECT_EQ(field->Divider(), 68.0f);
	EXPECT_TRUE(SameColor(field->ViewColor(), color));

	BCheckBox* box = CheckBox(view.get());
	ASSERT_NE(box, nullptr);
	EXPECT_STREQ(box->Name(), "RLE Compression");
	EXPECT_STREQ(box->Label(), "RLE Compression");
	EXPECT_EQ(box->Frame(), BRect(60, 60, 180, 90));
	EXPECT_EQ(box->ResizingMode(), 0x1212u);
	EXPECT_EQ(box->Flags(), 0x22000000u);
	EXPECT_TRUE(SameColor(box->ViewColor(), color));
	ASSERT_NE(box->Message(), nullptr);
	// The same code as 'RAS>' further down: the bytes 52 41 53 3E. The items' code differs in the
	// last byte only, 3D for '='.
	EXPECT_EQ(box->Message()->what, 0x5241533Eu);
	EXPECT_TRUE(box->Message()->IsEmpty());

	BMenu* menu = Menu(view.get());
	EXPECT_STREQ(menu->Name(), "Color Space");
	EXPECT_TRUE(menu->IsRadioMode());
	EXPECT_TRUE(menu->IsLabelFromMarked());
	EXPECT_EQ(menu->Layout(), B_ITEMS_IN_COLUMN);
	ASSERT_EQ(menu->CountItems(), 5);
	for (int32 i = 0; i < 5; i++) {
		SCOPED_TRACE(kMenuRows[i].label);
		BMenuItem* item = menu->ItemAt(i);
		EXPECT_STREQ(item->Label(), kMenuRows[i].label);
		// Starts at 1 so that the 0 expected below proves that Shortcut wrote it. The -1 in space
		// serves the same purpose for FindInt32.
		uint32 modifiers = 1;
		EXPECT_EQ(item->Shortcut(&modifiers), 0);
		EXPECT_EQ(modifiers, 0u);
		ASSERT_NE(item->Message(), nullptr);
		EXPECT_EQ(item->Message()->what, 0x5241533Du);
		int32 space = -1;
		EXPECT_EQ(item->Message()->FindInt32("space", &space), B_OK);
		EXPECT_EQ(space, kMenuRows[i].space);
	}
	EXPECT_EQ(menu->ItemAt(5), nullptr);
	// Building the view and reading its controls must not count as a change, so no save is
	// expected.
	EXPECT_EQ(fWrites->take(), 0);
}

TEST_F(SettingsViewTest, ShowsTheStoredSettings)
{
	struct Case {
		int32 space;
		bool rle;
		const char* shown;
		int32 checked;
	};
	const Case cases[] = {
		{0, false, "None", 0},
		{4, true, "System Palette  8 bits", 1},
		{3, false, "RGB 8:8:8  24 bits", 0},
		// B_RGB32 is in no item: the field keeps the menu's title.
		{8, true, "Color Space", 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.shown);
		// Must come before MakeView: the view takes the label and the check box value from the
		// settings while it is being built.
		StoreSettings(c.space, c.rle);
		auto view = MakeView();
		EXPECT_EQ(Shown(view.get()), c.shown);
		EXPECT_EQ(MarkedItems(view.get()), 0);
		EXPECT_EQ(CheckBox(view.get())->Value(), c.checked);
		EXPECT_FALSE(Settings().touched);
	}
	EXPECT_EQ(fWrites->take(), 0);
}

TEST_F(SettingsViewTest, CSMessageCarriesTheColourSpace)
{
	auto view = MakeView();
	// 0x2008 and -7 are in no menu row: the message carries whatever number it is given,
	// unchecked. The caller owns the message, hence the unique_ptr.
	for (int32 space : {0, 1, 2, 3, 4, 0x2008, -7}) {
		std::unique_ptr<BMessage> message(view->CSMessage((color_space)space));
		EXPECT_EQ(message->what, 0x5241533Du);
		int32 found = 12345;
		EXPECT_EQ(message->FindInt32("space", &found), B_OK);
		EXPECT_EQ(found, space);
		EXPECT_EQ(message->CountNames(), 1);
	}
}

TEST_F(SettingsViewTest, SelectColorSpaceShowsTheItemAndMarksNothing)
{
	auto view = MakeView();
	for (const MenuRow& row : kMenuRows) {
		view->SelectColorSpace((color_space)row.space);
		EXPECT_EQ(Shown(view.get()), row.label);
	}
	// No item carries these: the label stays.
	view->SelectColorSpace(B_RGB32);
	view->SelectColorSpace((color_space)0x7fffffff);
	// The loop ended on the last row, so its label is the one that must survive both unknown
	// values.
	EXPECT_EQ(Shown(view.get()), "RGB 8:8:8  24 bits");
	EXPECT_EQ(MarkedItems(view.get()), 0);
	EXPECT_EQ(fWrites->take(), 0);
}

TEST_F(SettingsViewTest, SelectColorSpacePassesOverItemsWithoutASpace)
{
	auto view = MakeView();
	BMenu* menu = Menu(view.get());
	BMessage* wrong_type = new BMessage('RAS=');
	wrong_type->AddInt16("space", 3);
	BMessage* other_name = new BMessage('RAS=');
	other_name->AddInt32("colour", 3);
	// These go in at 0, 1 and 2, ahead of the built-in items, so a search from the top meets them
	// first: no message, a wrong type, a wrong name. The built-in RGB item moves from index 4 to 7
	// and the duplicate is appended at 8. The label expected below shows that the first match
	// wins.
	ASSERT_TRUE(menu->AddItem(new BMenuItem("No message", nullptr), 0));
	ASSERT_TRUE(menu->AddItem(new BMenuItem("Space as int16", wrong_type), 1));
	ASSERT_TRUE(menu->AddItem(new BMenuItem("Other name", other_name), 2));
	BMessage* duplicate = new BMessage('RAS=');
	duplicate->AddInt32("space", 3);
	ASSERT_TRUE(menu->AddItem(new BMenuItem("Later duplicate", duplicate)));

	view->SelectColorSpace(B_RGB24);
	EXPECT_EQ(Shown(view.get()), "RGB 8:8:8  24 bits");
}

TEST_F(SettingsViewTest, SetSettingsStoresAndSavesOncePerField)
{
	struct Case {
		const char* name;
		std::function<void(BMessage*)> fill;
		int32 space;
		bool rle;
		// Each field that is found with the right name and type is stored and saved by itself, so
		// a message with both gives 2 writes. One whose fields have the wrong type or name gives 0
		// and leaves touched false.
		int writes;
		const char* shown;
	};
	const Case cases[] = {
		{"space", [](BMessage* m) { m->AddInt32("space", 3); }, 3, false, 1,
			"RGB 8:8:8  24 bits"},
		{"space unchecked",
			[](BMessage* m) { m->AddInt32("space", 0x2008); }, 0x2008, false, 1, "None"},
		{"rle", [](BMessage* m) { m->AddBool("ras /rle_compression", true); }, 0, true, 1,
			"None"},
		{"both",
			[](BMessage* m) {
				m->AddInt32("space", 4);
				m->AddBool("ras /rle_compression", true);
			},
			4, true, 2, "System Palette  8 bits"},
		{"both, other code and fields",
			[](BMessage* m) {
				// SetSettings does not look at the message's code; only MessageReceived does.
				// "space name" must not be taken for "space" either.
				m->what = 'abcd';
				m->AddString("space name", "x");
				m->AddInt32("space", 1);
				m->AddBool("ras /rle_compression", true);
			},
			1, true, 2, "Bitmap  1 bit"},
		{"wrong types",
			[](BMessage* m) {
				m->AddInt16("space", 3);
				m->AddInt32("ras /rle_compression", 1);
			},
			0, false, 0, "None"},
		{"the translator's key", [](BMessage* m) {
			 m->AddInt32(B_TRANSLATOR_EXT_BITMAP_COLOR_SPACE, 3);
		 }, 0, false, 0, "None"},
		{"empty", [](BMessage*) {}, 0, false, 0, "None"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		StoreSettings(B_NO_COLOR_SPACE, false);
		auto view = MakeView();
		// Empties the count, so that the number checked below belongs to SetSettings alone.
		fWrites->take();
		BMessage message;
		c.fill(&message);
		view->SetSettings(&message);
		RASSettings settings = Settings();
		EXPECT_EQ(settings.color_space, c.space);
		EXPECT_EQ(settings.rle_compression, c.rle);
		EXPECT_EQ(settings.touched, c.writes > 0);
		EXPECT_EQ(fWrites->take(), c.writes);
		EXPECT_EQ(Shown(view.get()), c.shown);
		// Neither the marks nor the check box follow a settings message.
		EXPECT_EQ(MarkedItems(view.get()), 0);
		EXPECT_EQ(CheckBox(view.get())->Value(), 0);
	}
}

TEST_F(SettingsViewTest, SetSettingsSavesAnUnchangedValueAgain)
{
	auto view = MakeView();
	BMessage message;
	message.AddInt32("space", 3);
	view->SetSettings(&message);
	EXPECT_EQ(fWrites->take(), 1);
	view->SetSettings(&message);
	// The value is already 3, but a save is still expected: the view does not compare the new
	// value with the old one.
	EXPECT_EQ(fWrites->take(), 1);
	EXPECT_NE(FileText().find("color_space = 3\n"), std::string::npos) << FileText();
}


// A save that fails keeps both changes in memory and says so on standard
// error, once a save. A view in no window shows no alert: with no display
// an alert would add a line of its own.
TEST_F(SettingsViewTest, FailedSavesAreReportedOnceEachAndKeepTheChanges)
{
	auto view = MakeView();
	std::string blocker = fDir.file("in-the-way");
	ASSERT_TRUE(write_text(blocker, "a file, not a folder\n"));
	// A folder cannot be made beneath a regular file, whoever runs the test, whereas a folder made
	// read-only would not stop root.
	setenv("XDG_CONFIG_HOME", (blocker + "/settings").c_str(), 1);
	BMessage message;
	message.AddInt32("space", 4);
	message.AddBool("ras /rle_compression", true);
	testing::internal::CaptureStderr();
	view->SetSettings(&message);
	std::string err = testing::internal::GetCapturedStderr();
	setenv("XDG_CONFIG_HOME", fDir.path().c_str(), 1);
	const std::string line = "Quillon settings not saved: cannot make the folder " + blocker
		+ "/settings: Not a directory\n";
	// Two fields mean two saves, and each one fails and reports for itself.
	EXPECT_EQ(err, line + line);
	RASSettings settings = Settings();
	EXPECT_EQ(settings.color_space, 4);
	EXPECT_TRUE(settings.rle_compression);
	EXPECT_EQ(settings.changed, (uint32)(RAS_CHANGED_COLOR_SPACE | RAS_CHANGED_RLE));
	EXPECT_EQ(Shown(view.get()), "System Palette  8 bits");
	// The next save that can write writes both.
	BAutolock lock(g_settings_lock);
	// Called with the settings lock held. This one save writes both waiting fields, although each
	// came from a save of its own that failed.
	EXPECT_TRUE(SaveSettings());
	EXPECT_NE(FileText().find("color_space = 4\nwindow_pos = 0,0\nrle_compression = 1\n"),
		std::string::npos) << FileText();
}
TEST_F(SettingsViewTest, MessageReceivedAppliesTheControlsMessages)
{
	auto view = MakeView();
	// A chosen item's message as the platform delivers it.
	BMessage chosen('RAS=');
	chosen.AddInt32("space", 3);
	chosen.AddInt64("when", 123456);
	chosen.AddPointer("source", Menu(view.get())->ItemAt(4));
	chosen.AddInt32("index", 4);
	view->MessageReceived(&chosen);
	EXPECT_EQ(Settings().color_space, 3);
	EXPECT_EQ(fWrites->take(), 1);

	// The check box's message carries nothing: its value decides.
	BMessage toggled('RAS>');
	toggled.AddInt32("be:value", 0);  // what the platform adds does not count
	// The box says 1 while the message's be:value says 0, so the stored true can only have come
	// from the box.
	CheckBox(view.get())->SetValue(1);
	view->MessageReceived(&toggled);
	EXPECT_TRUE(Settings().rle_compression);
	EXPECT_EQ(fWrites->take(), 1);
	EXPECT_NE(FileText().find("rle_compression = 1\n"), std::string::npos) << FileText();
	CheckBox(view.get())->SetValue(0);
	view->MessageReceived(&toggled);
	EXPECT_FALSE(Settings().rle_compression);
	EXPECT_EQ(fWrites->take(), 1);

	// Another code is the base class's business, fields or not.
	BMessage other('othr');
	other.AddInt32("space", 2);
	other.AddBool("ras /rle_compression", true);
	view->MessageReceived(&other);
	EXPECT_EQ(Settings().color_space, 3);
	EXPECT_FALSE(Settings().rle_compression);
	EXPECT_EQ(fWrites->take(), 0);
}

TEST_F(SettingsViewTest, MakeConfigAppliesTheExtensionToSettingsAndField)
{
	BMessage extension;
	extension.AddInt32("space", 4);
	extension.AddBool("ras /rle_compression", true);
	auto view = MakeView(&extension);
	RASSettings settings = Settings();
	EXPECT_EQ(settings.color_space, 4);
	EXPECT_TRUE(settings.rle_compression);
	EXPECT_TRUE(settings.touched);
	EXPECT_EQ(Shown(view.get()), "System Palette  8 bits");
	// Built before the extension was applied.
	EXPECT_EQ(CheckBox(view.get())->Value(), 0);
	// One save for each field of the extension, as when SetSettings gets both.
	EXPECT_EQ(fWrites->take(), 2);
}

TEST_F(SettingsViewTest, MakeConfigIgnoresTheTranslatorsColourSpaceKey)
{
	StoreSettings(B_GRAY8, false);
	BMessage config;
	{
		BAutolock lock(g_settings_lock);
		// Set directly, so nothing is saved. The message built from it describes B_CMAP8 while the
		// settings go back to B_GRAY8, so applying the message by mistake would show in the value,
		// the label and the count.
		g_settings.color_space = B_CMAP8;
	}
	ASSERT_EQ(GetConfigMessage(&config), B_OK);
	StoreSettings(B_GRAY8, false);
	auto view = MakeView(&config);
	EXPECT_EQ(Settings().color_space, B_GRAY8);
	EXPECT_FALSE(Settings().touched);
	EXPECT_EQ(Shown(view.get()), "Grayscale  8 bits");
	EXPECT_EQ(fWrites->take(), 0);
}

TEST_F(SettingsViewTest, MakeConfigWithoutExtensionStoresNothing)
{
	StoreSettings(B_GRAY1, true);
	auto view = MakeView();
	EXPECT_EQ(view->Bounds(), BRect(0, 0, 300, 100));
	EXPECT_EQ(Settings().color_space, B_GRAY1);
	EXPECT_FALSE(Settings().touched);
	EXPECT_EQ(fWrites->take(), 0);
	// StoreSettings removed the file, so finding it here would mean that building the view had
	// saved.
	EXPECT_FALSE(file_exists(fDir.file("Quillon_Settings")));
}

TEST_F(SettingsViewTest, MakeConfigRefusesMissingResultPlaces)
{
	BView* view = nullptr;
	BRect extent;
	EXPECT_EQ(MakeConfig(nullptr, nullptr, &extent), B_BAD_VALUE);
	EXPECT_EQ(MakeConfig(nullptr, &view, nullptr), B_BAD_VALUE);
	// A refused call must leave the caller's pointer alone, so there is no view to delete.
	EXPECT_EQ(view, nullptr);
}

// Records the view's text drawing, with fonts of given metrics.
class RecordingSink : public DrawingSink {
public:
	struct Text {
		bool bold;
		std::string text;
		BPoint baseline;
		rgb_color color;
	};

	// The two fonts differ in every metric, so the baselines reveal which one was measured. With
	// the plain font the step would be 7 + 2 * 2 + 0 = 11 and not 17.
	void GetFontHeight(const BFont& font, font_height* height) override
	{
		measured_bold.push_back(font.IsBold());
		*height = font.IsBold() ? font_height{10, 3, 1} : font_height{7, 2, 0};
	}

	void DrawString(const BFont& font, rgb_color color, const char* text,
		BPoint baseline) override
	{
		texts.push_back(Text{font.IsBold(), text, baseline, color});
	}

	std::vector<bool> measured_bold;
	std::vector<Text> texts;
};

TEST_F(SettingsViewTest, DrawSpacesTheLinesByTheBoldFont)
{
	auto view = MakeView();
	RecordingSink sink;
	view->SetDrawingSink(&sink);
	// Twice: the second pass starts in the plain font and must measure the
	// bold one again.
	for (int pass = 0; pass < 2; pass++) {
		SCOPED_TRACE(pass);
		sink.texts.clear();
		sink.measured_bold.clear();
		view->Draw(view->Bounds());
		// Exactly one measurement per pass, made with the bold font.
		EXPECT_EQ(sink.measured_bold, std::vector<bool>{true});
		ASSERT_EQ(sink.texts.size(), 3u);
		// Step 10 + 2 * 3 + 1 = 17, lines at x = 3 + 1.
		const float baselines[] = {17, 34, 51};
		for (size_t i = 0; i < 3; i++) {
			EXPECT_EQ(sink.texts[i].baseline, BPoint(4, baselines[i]));
			EXPECT_EQ(sink.texts[i].bold, i == 0);
			// The channels are unsigned, so a sum of 0 means that each is 0: black text.
			EXPECT_EQ((int)sink.texts[i].color.red + sink.texts[i].color.green
					+ sink.texts[i].color.blue,
				0);
			EXPECT_LT(sink.texts[i].text.size(), 128u);
			EXPECT_FALSE(sink.texts[i].text.empty());
		}
		EXPECT_EQ(sink.texts[0].text, "Quillon Ver. 1.05");
		EXPECT_NE(sink.texts[1].text, sink.texts[2].text);
	}
	// The sink is declared after the view and so is destroyed first; the view must not keep a
	// pointer to it.
	view->SetDrawingSink(nullptr);
}

// A window that is never shown: its thread runs all the same.
class ProbeWindow : public BWindow {
public:
	// The window borrows all three pointers, so they must outlive its thread.
	ProbeWindow(std::mutex* mutex, std::condition_variable* gone, bool* deleted)
		: BWindow(BRect(0, 0, 300, 100), "probe", B_TITLED_WINDOW, B_NOT_RESIZABLE),
		  fMutex(mutex), fGone(gone), fDeleted(deleted)
	{
	}
	~ProbeWindow() override
	{
		// Held through the notify, so the waiting test cannot wake, return and destroy the
		// condition variable while notify_all is still using it.
		std::lock_guard<std::mutex> guard(*fMutex);
		*fDeleted = true;
		fGone->notify_all();
	}

private:
	std::mutex* fMutex;
	std::condition_variable* fGone;
	bool* fDeleted;
};

TEST_F(SettingsViewTest, ControlsReportToTheViewThroughTheWindowsThread)
{
	auto owned = MakeView();
	// Kept for the checks, because release() gives the view to the window. It must not be used
	// after Quit.
	RASView* view = owned.get();
	std::mutex mutex;
	std::condition_variable gone;
	bool deleted = false;
	ProbeWindow* window = new ProbeWindow(&mutex, &gone, &deleted);
	window->AddChild(owned.release());

	// AllAttached pointed every item and the check box at the view.
	BMenu* menu = Menu(view);
	for (int32 i = 0; i < menu->CountItems(); i++) {
		BLooper* looper = nullptr;
		EXPECT_EQ(menu->ItemAt(i)->Target(&looper), view);
		EXPECT_EQ(looper, window);
	}
	BLooper* looper = nullptr;
	EXPECT_EQ(CheckBox(view)->Target(&looper), view);
	EXPECT_EQ(looper, window);

	ASSERT_GT(window->Run(), 0);
	// Invoke only posts a message, so the save happens later in the window's thread. take()
	// empties the count, so the results are added up, for at most 500 rounds of 10 ms, about 5
	// seconds.
	auto wait_for_writes = [this](int wanted) {
		int seen = 0;
		for (int i = 0; i < 500 && seen < wanted; i++) {
			seen += fWrites->take();
			if (seen < wanted)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return seen;
	};

	// What the toolkit does when the user toggles the box: with the window
	// locked, the new value, then the message.
	window->Lock();
	CheckBox(view)->SetValue(1);
	EXPECT_EQ(CheckBox(view)->Invoke(), B_OK);
	window->Unlock();
	EXPECT_EQ(wait_for_writes(1), 1);
	EXPECT_TRUE(Settings().rle_compression);

	window->Lock();
	EXPECT_EQ(menu->ItemAt(4)->Invoke(), B_OK);
	window->Unlock();
	EXPECT_EQ(wait_for_writes(1), 1);
	EXPECT_EQ(Settings().color_space, 3);
	// The save can be seen before the handler has finished. The window stays locked while it
	// handles a message, so taking the lock waits until the label is up to date.
	window->Lock();
	EXPECT_EQ(Shown(view), "RGB 8:8:8  24 bits");
	window->Unlock();

	window->Lock();
	window->Quit();  // unlocks
	std::unique_lock<std::mutex> guard(mutex);
	// The predicate covers a window that was already gone before the wait began, when the
	// notification would otherwise be missed.
	EXPECT_TRUE(gone.wait_for(guard, std::chrono::seconds(10), [&] { return deleted; }));
	guard.unlock();
	// The flag is set in ProbeWindow's destructor, before that of BWindow runs. Waiting for the
	// thread to end keeps it from outliving the test's locals and folder.
	BLooper::WaitForLoopers(nullptr);
	EXPECT_EQ(fWrites->take(), 0);
}

}  // namespace
