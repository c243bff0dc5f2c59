// BMessenger: the address of a handler in a looper. Sending through it is
// safe even when the looper is gone meanwhile: the message is then refused.
#ifndef QUILLON_PLATFORM_MESSENGER_H
#define QUILLON_PLATFORM_MESSENGER_H

#include "SupportDefs.h"

class BHandler;
class BLooper;
class BMessage;

class BMessenger {
public:
	BMessenger() = default;
	// Addresses the handler in its looper, or the looper itself (handler
	// NULL). A handler that belongs to no looper gives an invalid
	// messenger and B_BAD_VALUE in *result.
	BMessenger(const BHandler* handler, const BLooper* looper = nullptr,
		status_t* result = nullptr);

	bool IsValid() const;  // the looper still exists
	BHandler* Target(BLooper** looper) const;

	status_t SendMessage(uint32 command) const;
	status_t SendMessage(BMessage* message) const;  // sends a copy

	bool operator==(const BMessenger& other) const
	{
		return fLooperId == other.fLooperId && fHandler == other.fHandler;
	}
	bool operator!=(const BMessenger& other) const { return !(*this == other); }

private:
	int32 fLooperId = -1;
	BLooper* fLooper = nullptr;
	BHandler* fHandler = nullptr;  // NULL: the looper's preferred handler
};

#endif
