/*
 * Wraps a recursive mutex and records its owner and depth, both changed only while the mutex is
 * held.
 */
#include "Locker.h"

BLocker::BLocker(const char* name) : fOwner(std::thread::id()), fName(name ? name : "") {}

BLocker::~BLocker() = default;

bool BLocker::Lock()
{
	fMutex.lock();
	fOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
	++fCount;
	return true;
}

void BLocker::Unlock()
{
	// Only the outermost unlock clears the owner, and before the mutex is released, or it could
	// erase the next holder's id.
	if (--fCount == 0)
		fOwner.store(std::thread::id(), std::memory_order_relaxed);
	fMutex.unlock();
}

bool BLocker::IsLocked() const
{
	return fOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}
