// Our GUI platform layer without a display: loopers and messengers,
// menus, controls and views.
#include <gtest/gtest.h>

#include <Alert.h>
#include <AppDefs.h>
#include <CheckBox.h>
#include <Looper.h>
#include <MenuField.h>
#include <MenuItem.h>
#include <Messenger.h>
#include <PopUpMenu.h>
#include <Screen.h>
#include <View.h>
#include <Window.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What a handler saw, for the test thread to wait on.
struct Journal {
	std::mutex mutex;
	std::condition_variable changed;
	// note appends to codes, threads and locked together, so one index describes one message in
	// all three. The Keeper further down fills codes alone, which is enough for wait_for.
	std::vector<uint32> codes;
	std::vector<std::thread::id> threads;
	std::vector<bool> locked;
	bool deleted = false;
	std::thread::id deleted_in;

	void note(uint32 code, bool was_locked)
	{
		std::lock_guard<std::mutex> guard(mutex);
		codes.push_back(code);
		threads.push_back(std::this_thread::get_id());
		locked.push_back(was_locked);
		changed.notify_all();
	}

	bool wait_for(size_t count)
	{
		std::unique_lock<std::mutex> guard(mutex);
		// The count is tested before sleeping, so messages that came earlier are not missed. After
		// ten seconds the result is false, and a lost message fails the test instead of hanging
		// it.
		return changed.wait_for(guard, 10s, [&] { return codes.size() >= count; });
	}

	// Until the looper's destructor has run, and its thread has ended.
	bool wait_deleted()
	{
		std::unique_lock<std::mutex> guard(mutex);
		bool seen = changed.wait_for(guard, 10s, [&] { return deleted; });
		// Released first, since a looper thread still in note would need this mutex to finish
		// while we wait for it to end.
		guard.unlock();
		// The flag is set in the derived destructor, before BLooper's own has run, so it does not
		// yet mean that the thread is over.
		BLooper::WaitForLoopers(nullptr);
		return seen;
	}
};

class NotingHandler : public BHandler {
public:
	explicit NotingHandler(Journal* journal) : BHandler("noting"), fJournal(journal) {}
	void MessageReceived(BMessage* message) override
	{
		// Looper() is the looper this handler was added to; without one there would be nothing to
		// ask for the lock's state.
		fJournal->note(message->what, Looper()->IsLocked());
	}

private:
	Journal* fJournal;
};

// Made with new and never deleted by the tests: it goes away through Quit or a quit request that
// it agrees to. The journal must outlive it, as the destructor still writes there.
class NotingLooper : public BLooper {
public:
	NotingLooper(Journal* journal, bool agree) : BLooper("noting"), fJournal(journal), fAgree(agree)
	{
	}
	~NotingLooper() override
	{
		std::lock_guard<std::mutex> guard(fJournal->mutex);
		fJournal->deleted = true;
		fJournal->deleted_in = std::this_thread::get_id();
		// Notified with the mutex held: the waiting test cannot go on, and end the journal on its
		// stack, until this call is done.
		fJournal->changed.notify_all();
	}
	void MessageReceived(BMessage* message) override
	{
		fJournal->note(message->what, IsLocked());
		// Posting from a handler must not wait for the lock it holds.
		if (message->what == 'echo')
			PostMessage('ech2');
	}
	// The answer to B_QUIT_REQUESTED; false keeps the looper running.
	bool QuitRequested() override { return fAgree; }

private:
	Journal* fJournal;
	bool fAgree;
};

TEST(Looper, DeliversInOrderInItsOwnThreadLocked)
{
	Journal journal;
	NotingLooper* looper = new NotingLooper(&journal, true);
	// Posted before the thread runs: kept until it does.
	looper->PostMessage('one ');
	ASSERT_GT(looper->Run(), 0);
	looper->PostMessage('two ');
	looper->PostMessage('echo');
	// Three posts make four messages, as the handler answers 'echo' by posting 'ech2'.
	ASSERT_TRUE(journal.wait_for(4));
	EXPECT_EQ(journal.codes, (std::vector<uint32>{'one ', 'two ', 'echo', 'ech2'}));
	for (size_t i = 0; i < journal.codes.size(); i++) {
		EXPECT_NE(journal.threads[i], std::this_thread::get_id());
		EXPECT_EQ(journal.threads[i], journal.threads[0]);
		EXPECT_TRUE(journal.locked[i]);
	}
	// Kept to compare with the thread that runs the destructor: a looper that agrees to quit is
	// deleted by its own thread.
	std::thread::id looper_thread = journal.threads[0];
	looper->PostMessage(B_QUIT_REQUESTED);
	ASSERT_TRUE(journal.wait_deleted());
	EXPECT_EQ(journal.deleted_in, looper_thread);
}

TEST(Looper, StaysWhenQuitRequestedRefuses)
{
	Journal journal;
	NotingLooper* looper = new NotingLooper(&journal, false);
	looper->Run();
	looper->PostMessage(B_QUIT_REQUESTED);
	// Queued behind the quit request, so its arrival shows that the request was dealt with and
	// refused. It is also the first code noted: the request itself does not reach MessageReceived.
	looper->PostMessage('aftr');
	ASSERT_TRUE(journal.wait_for(1));
	EXPECT_EQ(journal.codes[0], (uint32)'aftr');
	// Quit from another thread, with the looper locked, does not ask.
	looper->Lock();
	looper->Quit();
	EXPECT_TRUE(journal.wait_deleted());
}

TEST(Looper, QuitOnALooperThatNeverRanDeletesIt)
{
	Journal journal;
	NotingLooper* looper = new NotingLooper(&journal, true);
	looper->Lock();
	looper->Quit();
	// Read without waiting: no thread was started, so the deletion has to happen inside Quit, in
	// this thread.
	EXPECT_TRUE(journal.deleted);
}

TEST(Messenger, ReachesOnlyHandlersThatAreStillThere)
{
	Journal journal;
	NotingLooper* looper = new NotingLooper(&journal, true);
	// On the stack, and so not the looper's to delete: stays is asked for its looper again after
	// that looper is gone.
	NotingHandler stays(&journal), leaves(&journal);
	looper->Lock();
	looper->AddHandler(&stays);
	looper->AddHandler(&leaves);
	looper->Unlock();
	// Both are made while their handlers are attached; to_leaves is thus a messenger that was good
	// once, unlike nowhere below.
	BMessenger to_stays(&stays), to_leaves(&leaves);
	EXPECT_TRUE(to_stays.IsValid());
	BLooper* target_looper = nullptr;
	EXPECT_EQ(to_leaves.Target(&target_looper), &leaves);
	EXPECT_EQ(target_looper, looper);

	looper->Lock();
	looper->RemoveHandler(&leaves);
	looper->Unlock();
	// A handler outside any looper cannot be addressed at all.
	status_t status = B_OK;
	BMessenger nowhere(&leaves, nullptr, &status);
	EXPECT_EQ(status, B_BAD_VALUE);
	EXPECT_FALSE(nowhere.IsValid());
	EXPECT_NE(nowhere.SendMessage('none'), B_OK);

	looper->Run();
	EXPECT_EQ(to_leaves.SendMessage('gone'), B_OK);  // queued, then dropped
	EXPECT_EQ(to_stays.SendMessage('here'), B_OK);
	ASSERT_TRUE(journal.wait_for(1));
	// 'gone' was sent before 'here', so by now it has had its turn. A list of 'here' alone shows
	// that it was dropped and not merely late.
	EXPECT_EQ(journal.codes, std::vector<uint32>{'here'});

	// With no handler named, the looper itself is the target.
	BMessenger to_looper(nullptr, looper);
	EXPECT_EQ(to_looper.SendMessage(B_QUIT_REQUESTED), B_OK);
	ASSERT_TRUE(journal.wait_deleted());
	// The handler object still exists, but the looper it was reached through does not, and that is
	// enough to make the messenger invalid.
	EXPECT_FALSE(to_stays.IsValid());
	EXPECT_EQ(to_stays.SendMessage('late'), B_BAD_VALUE);
	EXPECT_EQ(stays.Looper(), nullptr);
}

TEST(Menu, RadioModeMarksOneAndLabelFromMarkedShowsIt)
{
	BPopUpMenu* menu = new BPopUpMenu("Title");
	BMenuField field(BRect(0, 0, 100, 20), "field", "Label", menu);
	for (const char* label : {"a", "b", "c"})
		ASSERT_TRUE(menu->AddItem(new BMenuItem(label, new BMessage('item'))));
	EXPECT_EQ(menu->ItemAt(3), nullptr);
	EXPECT_EQ(menu->ItemAt(-1), nullptr);
	ASSERT_NE(menu->Superitem(), nullptr);
	EXPECT_EQ(menu->Superitem(), field.MenuItem());
	// Until something is marked, the field shows the menu's own name; from then on the marked
	// item's label.
	EXPECT_STREQ(menu->Superitem()->Label(), "Title");
	EXPECT_EQ(menu->FindMarked(), nullptr);

	menu->ItemAt(1)->SetMarked(true);
	EXPECT_STREQ(menu->Superitem()->Label(), "b");
	menu->ItemAt(2)->SetMarked(true);
	EXPECT_FALSE(menu->ItemAt(1)->IsMarked());
	EXPECT_EQ(menu->FindMarked(), menu->ItemAt(2));
	EXPECT_STREQ(menu->Superitem()->Label(), "c");

	// An item belongs to one menu.
	BMenu other("other");
	// Item 0 still belongs to the first menu, so adding it elsewhere must be refused and leave
	// that menu as it was.
	EXPECT_FALSE(other.AddItem(menu->ItemAt(0)));
	EXPECT_EQ(menu->IndexOf(menu->ItemAt(2)), 2);
}

TEST(Menu, WithoutRadioModeItemsAreMarkedIndependently)
{
	BMenu menu("plain");
	menu.AddItem(new BMenuItem("a", nullptr));
	menu.AddItem(new BMenuItem("b", nullptr));
	menu.ItemAt(0)->SetMarked(true);
	// A plain BMenu is not in radio mode, so this second mark must not clear the first.
	menu.ItemAt(1)->SetMarked(true);
	EXPECT_TRUE(menu.ItemAt(0)->IsMarked());
	EXPECT_TRUE(menu.ItemAt(1)->IsMarked());
}

TEST(Invoker, SendsACopyWithThePlatformsFieldsAndKeepsItsMessage)
{
	Journal journal;
	struct Keeper : BLooper {
		explicit Keeper(Journal* j) : BLooper("keeper"), journal(j) {}
		void MessageReceived(BMessage* message) override
		{
			// Defaults that survive when a field is missing. The box's message has a value but no
			// index and reads "box 1 -1 when"; the item's has an index but no value and reads
			// "item -1 1 when".
			int32 value = -1, index = -1;
			int64 when = -1;
			const char* text = nullptr;
			message->FindInt32("be:value", &value);
			message->FindInt32("index", &index);
			message->FindInt64("when", &when);
			message->FindString("text", &text);
			std::lock_guard<std::mutex> guard(journal->mutex);
			got.push_back(std::string(text != nullptr ? text : "") + " " + std::to_string(value)
				+ " " + std::to_string(index) + (when >= 0 ? " when" : ""));
			// Pushed under the same lock as the text above, so once wait_for has counted two
			// codes, both texts are there too.
			journal->codes.push_back(message->what);
			journal->changed.notify_all();
		}
		Journal* journal;
		std::vector<std::string> got;
	};
	Keeper* keeper = new Keeper(&journal);

	BMessage* box_message = new BMessage('box ');
	box_message->AddString("text", "box");
	BCheckBox box(BRect(0, 0, 50, 10), "box", "Box", box_message);
	EXPECT_EQ(box.Invoke(), B_BAD_VALUE);  // no target yet
	box.SetTarget(nullptr, keeper);
	// Sets the value that Invoke adds to the copy as "be:value", here 1.
	box.SetValue(B_CONTROL_ON);
	EXPECT_EQ(box.Invoke(), B_OK);
	// The control keeps its own message unchanged.
	EXPECT_EQ(box.Message(), box_message);
	EXPECT_FALSE(box_message->HasField("be:value"));

	BMenu menu("menu");
	BMessage* item_message = new BMessage('item');
	item_message->AddString("text", "item");
	menu.AddItem(new BMenuItem("zero", nullptr));
	menu.AddItem(new BMenuItem("one", item_message));
	menu.ItemAt(1)->SetTarget(BMessenger(nullptr, keeper));
	EXPECT_EQ(menu.ItemAt(1)->Invoke(), B_OK);
	EXPECT_EQ(menu.ItemAt(0)->Invoke(), B_BAD_VALUE);  // no message

	// Started only now: both messages wait in the queue, in the order they were sent.
	keeper->Run();
	ASSERT_TRUE(journal.wait_for(2));
	{
		std::lock_guard<std::mutex> guard(journal.mutex);
		EXPECT_EQ(journal.codes, (std::vector<uint32>{'box ', 'item'}));
		EXPECT_EQ(keeper->got, (std::vector<std::string>{"box 1 -1 when", "item -1 1 when"}));
	}
	keeper->PostMessage(B_QUIT_REQUESTED);
	// Keeper leaves no note of its deletion, so wait_deleted would not work here; waiting for the
	// loopers keeps the journal alive until the thread has ended.
	BLooper::WaitForLoopers(nullptr);
}

TEST(View, ChildrenFollowTheirResizingModes)
{
	struct Case {
		uint32 mode;
		BRect expected;  // child at 10, 10, 30, 20 after the parent grows by 40, 20
	};
	// Followed edges move with the parent's. Right and bottom shift the child by the full 40 and
	// 20, centring by half, 20 and 10, and following both sides stretches it.
	const Case cases[] = {
		{B_FOLLOW_LEFT | B_FOLLOW_TOP, BRect(10, 10, 30, 20)},
		{B_FOLLOW_NONE, BRect(10, 10, 30, 20)},
		{B_FOLLOW_ALL, BRect(10, 10, 70, 40)},
		{B_FOLLOW_RIGHT | B_FOLLOW_BOTTOM, BRect(50, 30, 70, 40)},
		{B_FOLLOW_H_CENTER | B_FOLLOW_V_CENTER, BRect(30, 20, 50, 30)},
		{B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, BRect(10, 10, 70, 20)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.mode);
		BView parent(BRect(5, 5, 105, 55), "parent", B_FOLLOW_ALL, 0);
		BView* child = new BView(BRect(10, 10, 30, 20), "child", c.mode, 0);
		// Fills the child exactly, 20 by 10, so that its width afterwards must equal the child's.
		BView* grandchild = new BView(BRect(0, 0, 20, 10), "grandchild", B_FOLLOW_ALL, 0);
		child->AddChild(grandchild);
		parent.AddChild(child);
		// Takes a width and a height, not a corner: 100 by 50 becomes 140 by 70, and the left top
		// stays at 5, 5.
		parent.ResizeTo(140, 70);
		EXPECT_EQ(parent.Frame(), BRect(5, 5, 145, 75));
		EXPECT_EQ(parent.Bounds(), BRect(0, 0, 140, 70));
		EXPECT_EQ(child->Frame(), c.expected);
		// The grandchild grows with the child.
		EXPECT_EQ(grandchild->Frame().Width(), c.expected.Width());
	}
}

TEST(View, AttachingCallsParentsFirstThenAllAttachedChildrenFirst)
{
	// Static because the member functions of a local struct cannot use the automatic variables
	// around it. It then outlives one run of the test, hence the clear.
	static std::vector<std::string> calls;
	calls.clear();
	struct Probe : BView {
		explicit Probe(const char* name) : BView(BRect(0, 0, 10, 10), name, B_FOLLOW_NONE, 0) {}
		void AttachedToWindow() override { calls.push_back(std::string("attached ") + Name()); }
		void AllAttached() override { calls.push_back(std::string("all ") + Name()); }
	};
	Probe* parent = new Probe("parent");
	parent->AddChild(new Probe("first"));
	parent->AddChild(new Probe("third"));
	// The second argument is the view to insert before, so the children end up as first, second,
	// third.
	parent->AddChild(new Probe("second"), parent->ChildAt(1));
	EXPECT_TRUE(calls.empty());
	EXPECT_STREQ(parent->ChildAt(1)->Name(), "second");

	BWindow* window = new BWindow(BRect(0, 0, 99, 99), "w", B_TITLED_WINDOW, 0);
	window->AddChild(parent);
	// AttachedToWindow runs on the way down and AllAttached on the way back up: the parent is
	// attached first, yet its "all" comes last.
	EXPECT_EQ(calls, (std::vector<std::string>{"attached parent", "attached first",
						 "all first", "attached second", "all second", "attached third",
						 "all third", "all parent"}));
	EXPECT_EQ(parent->Window(), window);
	EXPECT_EQ(parent->ChildAt(2)->Window(), window);
	EXPECT_TRUE(window->HasHandler(parent->ChildAt(0)));
	window->Lock();
	window->Quit();  // never shown, never ran: deleted with its views
}

// A window's size is its frame's, wherever it is moved: the host centres
// its panel at fractions of a pixel, and a frame moved there can come out a
// hair shorter than it was. Whole sizes round up.
TEST(Window, KeepsItsSizeWhereverItIsMoved)
{
	// As floats the height is about 99.99998, which cutting off the fraction would turn into 99.
	EXPECT_EQ(BRect(0, 222.33333f, 300, 322.33331f).IntegerHeight(), 100);
	EXPECT_EQ(BRect(0.5f, 0, 10.25f, 0).IntegerWidth(), 10);
	EXPECT_EQ(BRect(0, 0, 300, 100).IntegerWidth(), 300);
	BWindow* window = new BWindow(BRect(0, 0, 300, 100), "w", B_TITLED_WINDOW, 0);
	// Near 333333 a float moves in steps of 1/32, so a size worked out from the moved corners
	// could drift; the negative x tries the other side of zero.
	for (BPoint to : {BPoint(361.5f, 222.33333f), BPoint(0.1f, 1e6f / 3), BPoint(-7.7f, 0.3f)}) {
		window->MoveTo(to);
		EXPECT_EQ(window->Bounds(), BRect(0, 0, 300, 100));
		EXPECT_EQ(window->Frame().LeftTop(), to);
	}
	window->Lock();
	window->Quit();
}

TEST(View, WithoutADisplayUsesFixedFontMetricsAndDrawsNowhere)
{
	// Holds for the whole process, and so for tests that run later.
	unsetenv("DISPLAY");
	BView view(BRect(0, 0, 10, 10), "v", B_FOLLOW_NONE, B_WILL_DRAW);
	font_height height;
	view.SetFont(be_bold_font);
	view.GetFontHeight(&height);
	EXPECT_EQ(height.ascent, 12.0f);
	EXPECT_EQ(height.descent, 3.0f);
	EXPECT_EQ(height.leading, 0.0f);
	view.DrawString("nowhere", BPoint(1, 1));  // must simply do nothing
	// A view that is in no window has no offset to add, so the point comes back unchanged.
	EXPECT_EQ(view.ConvertToScreen(BPoint(3, 4)), BPoint(3, 4));
	EXPECT_FALSE(BScreen(B_MAIN_SCREEN_ID).IsValid());
}

TEST(Alert, WithoutADisplayReportsOnStandardError)
{
	unsetenv("DISPLAY");
	BAlert* alert = new BAlert("Error", "Something failed", "OK");
	testing::internal::CaptureStderr();
	// No button can be pressed here, and the answer is the index of the first.
	EXPECT_EQ(alert->Go(), 0);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Something failed\n");
}

// Go with an invoker returns at once; the invoker's target gets its message
// with the button's index as "which", here 0 as no button can be pressed.
TEST(Alert, WithAnInvokerAnswersItsTarget)
{
	unsetenv("DISPLAY");
	struct Answers : BLooper {
		std::mutex mutex;
		std::condition_variable came;
		std::vector<std::pair<uint32, int32>> seen;
		void MessageReceived(BMessage* message) override
		{
			// Starts at -1 so that a missing field is not taken for button 0.
			int32 which = -1;
			message->FindInt32("which", &which);
			std::lock_guard<std::mutex> guard(mutex);
			seen.emplace_back(message->what, which);
			came.notify_all();
		}
	};
	Answers* target = new Answers;
	target->Run();
	BAlert* alert = new BAlert("Warning", "Not saved", "Cancel", "OK");
	testing::internal::CaptureStderr();
	// With an invoker the result is a status and not a button; the index comes later in the
	// message.
	EXPECT_EQ(alert->Go(new BInvoker(new BMessage('alrt'), target)), B_OK);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Not saved\n");
	{
		// The mutex is a member of the looper, so this block must let go of it before the quit
		// request below deletes them both.
		std::unique_lock<std::mutex> guard(target->mutex);
		ASSERT_TRUE(target->came.wait_for(guard, 10s, [&] { return !target->seen.empty(); }));
		EXPECT_EQ(target->seen, (std::vector<std::pair<uint32, int32>>{{'alrt', 0}}));
	}
	target->PostMessage(B_QUIT_REQUESTED);
	BLooper::WaitForLoopers(nullptr);
}

}  // namespace
