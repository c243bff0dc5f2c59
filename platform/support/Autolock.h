/*
 * Takes a lock on construction and releases it on destruction, if it was obtained.
 */
#ifndef QUILLON_PLATFORM_AUTOLOCK_H
#define QUILLON_PLATFORM_AUTOLOCK_H

#include "Locker.h"

// Holds a BLocker for the lifetime of a scope.
class BAutolock {
public:
	explicit BAutolock(BLocker& locker) : fLocker(locker), fLocked(locker.Lock()) {}
	explicit BAutolock(BLocker* locker) : BAutolock(*locker) {}
	~BAutolock() { if (fLocked) fLocker.Unlock(); }
	bool IsLocked() const { return fLocked; }

	// A copy would unlock a second time.
	BAutolock(const BAutolock&) = delete;
	BAutolock& operator=(const BAutolock&) = delete;

private:
	// A reference only: the locker must outlive this object.
	BLocker& fLocker;
	bool fLocked;
};

#endif
