#include "Looper.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "AppDefs.h"
#include "toolkit_glue.h"

namespace {

// Every looper by id, so that a messenger can post to a looper that may be
// deleted meanwhile, and the count of looper threads still running. Never
// destroyed: a looper thread may end after static destruction has begun.
struct LooperRegistry {
	std::mutex mutex;
	std::condition_variable ended;
	std::map<int32, BLooper*> loopers;
	int32 next_id = 1;
	int32 next_thread = 1;
	int running = 0;
};

LooperRegistry& registry()
{
	static LooperRegistry* instance = new LooperRegistry;
	return *instance;
}

int32 register_looper(BLooper* looper)
{
	LooperRegistry& r = registry();
	std::lock_guard<std::mutex> guard(r.mutex);
	int32 id = r.next_id++;
	r.loopers[id] = looper;
	return id;
}

void unregister_looper(int32 id)
{
	LooperRegistry& r = registry();
	std::lock_guard<std::mutex> guard(r.mutex);
	r.loopers.erase(id);
}

void looper_thread_started()
{
	LooperRegistry& r = registry();
	std::lock_guard<std::mutex> guard(r.mutex);
	++r.running;
}

void looper_thread_ended()
{
	LooperRegistry& r = registry();
	std::lock_guard<std::mutex> guard(r.mutex);
	--r.running;
	r.ended.notify_all();
}

}  // namespace

BLooper::BLooper(const char* name) : BLooper(name, OWN_LOCK) {}

BLooper::BLooper(const char* name, lock_kind kind)
	: BHandler(name), fLockKind(kind), fLocker(name), fId(register_looper(this))
{
	if (kind == TOOLKIT_LOCK)
		fWake = toolkit::wake;
	AddHandler(this);
}

BLooper::~BLooper()
{
	// From here on no messenger reaches this looper.
	unregister_looper(fId);
	for (BHandler* handler : fHandlers)
		handler->fLooper = nullptr;
	fHandlers.clear();
	{
		std::lock_guard<std::mutex> guard(fQueueMutex);
		fQueue.clear();
	}
	// A looper is deleted with its own lock held; a mutex must not be
	// destroyed while locked.
	if (fLockKind == OWN_LOCK)
		while (fLocker.IsLocked())
			fLocker.Unlock();
}

status_t BLooper::PostMessage(uint32 command)
{
	BMessage message(command);
	return PostMessage(&message, nullptr);
}

status_t BLooper::PostMessage(BMessage* message, BHandler* handler)
{
	if (message == nullptr)
		return B_BAD_VALUE;
	return Enqueue(message, handler, false);
}

status_t BLooper::PostTo(int32 looperId, BMessage* message, BHandler* handler)
{
	if (message == nullptr)
		return B_BAD_VALUE;
	LooperRegistry& r = registry();
	// Holding the registry while queueing keeps the looper alive: its
	// destructor must take the registry first.
	std::lock_guard<std::mutex> guard(r.mutex);
	auto it = r.loopers.find(looperId);
	if (it == r.loopers.end())
		return B_BAD_VALUE;
	return it->second->Enqueue(message, handler, false);
}

bool BLooper::Exists(int32 looperId)
{
	LooperRegistry& r = registry();
	std::lock_guard<std::mutex> guard(r.mutex);
	return r.loopers.count(looperId) != 0;
}

status_t BLooper::Enqueue(BMessage* message, BHandler* handler, bool quit)
{
	// Once the message is queued, the looper's thread may take it, quit and
	// delete the looper before this returns: nothing of it is read after.
	void (*wake)() = fWake;
	try {
		Envelope envelope{message != nullptr ? std::make_unique<BMessage>(*message) : nullptr,
			handler, quit};
		std::lock_guard<std::mutex> guard(fQueueMutex);
		fQueue.push_back(std::move(envelope));
		fQueueReady.notify_one();
	} catch (...) {
		return B_NO_MEMORY;
	}
	if (wake != nullptr)
		wake();
	return B_OK;
}

bool BLooper::TakeEnvelope(Envelope* envelope, bool wait)
{
	std::unique_lock<std::mutex> guard(fQueueMutex);
	if (wait)
		fQueueReady.wait(guard, [this] { return !fQueue.empty(); });
	if (fQueue.empty())
		return false;
	*envelope = std::move(fQueue.front());
	fQueue.pop_front();
	return true;
}

void BLooper::DispatchEnvelope(Envelope& envelope)
{
	if (envelope.quit) {
		fTerminating = true;
		return;
	}
	BHandler* handler = envelope.handler;
	if (handler == nullptr)
		handler = fPreferred != nullptr ? fPreferred : this;
	// A handler that left the looper (or was deleted) since the message was
	// posted gets nothing.
	if (!HasHandler(handler))
		return;
	fCurrent = envelope.message.get();
	try {
		DispatchMessage(fCurrent, handler);
	} catch (...) {
		// A handler's failure must not end the looper's thread.
	}
	fCurrent = nullptr;
}

void BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
	if (message->what == B_QUIT_REQUESTED && handler == this) {
		if (QuitRequested())
			Quit();
		return;
	}
	handler->MessageReceived(message);
}

bool BLooper::QuitRequested()
{
	return true;
}

thread_id BLooper::Run()
{
	if (fThreadId >= 0)
		return B_BAD_VALUE;
	{
		LooperRegistry& r = registry();
		std::lock_guard<std::mutex> guard(r.mutex);
		fThreadId = r.next_thread++;
	}
	looper_thread_started();
	// Detached: the thread deletes its looper when it quits, so nobody is
	// left to join it; the registry counts it instead.
	try {
		std::thread([this] { Loop(); }).detach();
	} catch (...) {
		looper_thread_ended();
		fThreadId = -1;
		return B_NO_MEMORY;
	}
	return fThreadId;
}

void BLooper::Loop()
{
	SetRunner();
	for (;;) {
		Envelope envelope;
		TakeEnvelope(&envelope, true);
		Lock();
		DispatchEnvelope(envelope);
		if (fTerminating)
			break;
		Unlock();
		// Let the toolkit paint what the handler changed now, not at its
		// next event.
		if (fLockKind == TOOLKIT_LOCK)
			toolkit::wake();
	}
	// Still locked: the looper is deleted as it quits, in its own thread.
	lock_kind kind = fLockKind;
	delete this;
	if (kind == TOOLKIT_LOCK) {
		toolkit::unlock();
		toolkit::wake();
	}
	looper_thread_ended();
}

void BLooper::Quit()
{
	if (fThreadId < 0) {
		// Never ran: nothing else can hold the object. What the caller
		// locked through it goes with it.
		int32 levels = fLockKind == TOOLKIT_LOCK ? fToolkitLevels : 0;
		delete this;
		while (levels-- > 0)
			toolkit::unlock();
		return;
	}
	if (OnRunnerThread()) {
		fTerminating = true;
		return;
	}
	Enqueue(nullptr, nullptr, true);
	if (IsLocked())
		Unlock();
}

bool BLooper::Lock()
{
	if (fLockKind == TOOLKIT_LOCK) {
		toolkit::lock();
		++fToolkitLevels;
	} else {
		fLocker.Lock();
	}
	return true;
}

void BLooper::Unlock()
{
	if (fLockKind == TOOLKIT_LOCK) {
		--fToolkitLevels;
		toolkit::unlock();
	} else {
		fLocker.Unlock();
	}
}

bool BLooper::IsLocked() const
{
	if (fLockKind == TOOLKIT_LOCK)
		return toolkit::locked_by_caller();
	return fLocker.IsLocked();
}

void BLooper::AddHandler(BHandler* handler)
{
	if (handler == nullptr || HasHandler(handler))
		return;
	if (handler->fLooper != nullptr && handler->fLooper != this)
		handler->fLooper->RemoveHandler(handler);
	fHandlers.push_back(handler);
	handler->fLooper = this;
}

bool BLooper::RemoveHandler(BHandler* handler)
{
	if (handler == this)
		return false;
	auto it = std::find(fHandlers.begin(), fHandlers.end(), handler);
	if (it == fHandlers.end())
		return false;
	fHandlers.erase(it);
	handler->fLooper = nullptr;
	if (fPreferred == handler)
		fPreferred = nullptr;
	return true;
}

int32 BLooper::CountHandlers() const
{
	return (int32)fHandlers.size();
}

BHandler* BLooper::HandlerAt(int32 index) const
{
	if (index < 0 || index >= CountHandlers())
		return nullptr;
	return fHandlers[(size_t)index];
}

bool BLooper::HasHandler(const BHandler* handler) const
{
	return std::find(fHandlers.begin(), fHandlers.end(), handler) != fHandlers.end();
}

void BLooper::WaitForLoopers(void (*pump)())
{
	LooperRegistry& r = registry();
	std::unique_lock<std::mutex> guard(r.mutex);
	while (r.running > 0) {
		if (pump == nullptr) {
			r.ended.wait(guard);
			continue;
		}
		guard.unlock();
		pump();
		guard.lock();
		r.ended.wait_for(guard, std::chrono::milliseconds(1));
	}
}
