// BLocker: a named lock. Like the platform's, it may be re-entered by the
// thread that holds it; our code never relies on that.
#ifndef QUILLON_PLATFORM_LOCKER_H
#define QUILLON_PLATFORM_LOCKER_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "SupportDefs.h"

class BLocker {
public:
	explicit BLocker(const char* name = "some BLocker");
	~BLocker();

	BLocker(const BLocker&) = delete;
	BLocker& operator=(const BLocker&) = delete;

	bool Lock();
	void Unlock();
	bool IsLocked() const;  // held by the calling thread
	const char* Name() const { return fName.c_str(); }
	int32 CountLocks() const { return fCount; }

private:
	std::recursive_mutex fMutex;
	std::atomic<std::thread::id> fOwner;
	int32 fCount = 0;
	std::string fName;
};

#endif
