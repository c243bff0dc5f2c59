// BLooper: a thread of its own that takes messages from a queue, one at a
// time, and hands each to its handler with the looper locked.
//
// PostMessage only queues a copy and never takes the looper's lock, so any
// thread may post at any time, a handler of the same looper included.
// A looper that quits deletes itself in its own thread, with its lock held.
#ifndef QUILLON_PLATFORM_LOOPER_H
#define QUILLON_PLATFORM_LOOPER_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Handler.h"
#include "Locker.h"
#include "Message.h"

class BLooper : public BHandler {
public:
	explicit BLooper(const char* name = nullptr);
	virtual ~BLooper();

	// Queue a copy of the message (or a new message with that code) for the
	// handler, which must belong to this looper; NULL stands for the
	// preferred handler, or the looper itself when it has none.
	status_t PostMessage(uint32 command);
	status_t PostMessage(BMessage* message, BHandler* handler = nullptr);

	// Called in the looper's thread, with the looper locked, for each
	// message. The default asks QuitRequested on B_QUIT_REQUESTED sent to
	// the looper itself and quits when it agrees; every other message goes
	// to the handler's MessageReceived.
	virtual void DispatchMessage(BMessage* message, BHandler* handler);
	virtual bool QuitRequested();

	// Starts the thread. Returns its id, or an error when it already runs.
	virtual thread_id Run();
	// From the looper's thread: stop after the current message. From any
	// other thread, with the looper locked: ask the thread to stop, and
	// unlock. A looper that never ran is deleted at once.
	virtual void Quit();

	bool Lock();
	void Unlock();
	bool IsLocked() const;  // by the calling thread

	void AddHandler(BHandler* handler);
	bool RemoveHandler(BHandler* handler);
	int32 CountHandlers() const;
	BHandler* HandlerAt(int32 index) const;
	bool HasHandler(const BHandler* handler) const;
	BHandler* PreferredHandler() const { return fPreferred; }
	void SetPreferredHandler(BHandler* handler) { fPreferred = handler; }

	// The message being dispatched, NULL outside DispatchMessage.
	BMessage* CurrentMessage() const { return fCurrent; }
	thread_id Thread() const { return fThreadId; }
	bool IsRunning() const { return fThreadId >= 0; }
	int32 LooperId() const { return fId; }

	// Posts to the looper with that id, if it still exists. Safe against a
	// looper that is deleted at the same time.
	static status_t PostTo(int32 looperId, BMessage* message, BHandler* handler);
	static bool Exists(int32 looperId);
	// Blocks until every looper thread that was started has ended; returns
	// at once when none runs. `pump` (if any) is called between short waits,
	// for a thread that must keep serving the toolkit meanwhile.
	static void WaitForLoopers(void (*pump)());

protected:
	// A window's loopers share the toolkit's lock instead of one of their
	// own, and wake the toolkit after each message so that what a handler
	// changed is painted at once.
	enum lock_kind { OWN_LOCK, TOOLKIT_LOCK };
	BLooper(const char* name, lock_kind kind);

	// For a looper that runs its loop in a thread it did not start (the
	// application): queue access without the thread machinery.
	struct Envelope {
		std::unique_ptr<BMessage> message;
		BHandler* handler;
		bool quit;  // the internal request of Quit from another thread
	};
	bool TakeEnvelope(Envelope* envelope, bool wait);
	void DispatchEnvelope(Envelope& envelope);
	// Called after each message is queued; set before any thread posts.
	void SetWake(void (*wake)()) { fWake = wake; }
	// Asks the loop to stop, from another thread, without QuitRequested.
	void PostQuit() { Enqueue(nullptr, nullptr, true); }
	void SetRunner() { fRunner.store(std::this_thread::get_id()); }
	bool OnRunnerThread() const { return fRunner.load() == std::this_thread::get_id(); }
	bool fTerminating = false;  // touched only in the looper's thread

private:
	status_t Enqueue(BMessage* message, BHandler* handler, bool quit);
	void Loop();

	lock_kind fLockKind;
	BLocker fLocker;
	// Levels of the toolkit's lock taken through this looper; changed only
	// by the thread that holds that lock.
	int32 fToolkitLevels = 0;
	int32 fId;
	thread_id fThreadId = -1;
	// The thread that runs the loop, for Quit to know whether it is called
	// from inside; set by that thread itself.
	std::atomic<std::thread::id> fRunner{std::thread::id()};
	void (*fWake)() = nullptr;

	std::mutex fQueueMutex;
	std::condition_variable fQueueReady;
	std::deque<Envelope> fQueue;

	std::vector<BHandler*> fHandlers;
	BHandler* fPreferred = nullptr;
	BMessage* fCurrent = nullptr;
};

#endif
