// BInvoker: a message and a target. Invoke sends a copy of the message to
// the target; the invoker keeps (and at the end deletes) the message.
#ifndef QUILLON_PLATFORM_INVOKER_H
#define QUILLON_PLATFORM_INVOKER_H

#include "Message.h"
#include "Messenger.h"
#include "SupportDefs.h"

class BHandler;
class BLooper;

class BInvoker {
public:
	BInvoker() = default;
	BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper = nullptr);
	virtual ~BInvoker();

	BInvoker(const BInvoker&) = delete;
	BInvoker& operator=(const BInvoker&) = delete;

	// Takes the message, deleting the one held before.
	virtual status_t SetMessage(BMessage* message);
	BMessage* Message() const { return fMessage; }
	uint32 Command() const { return fMessage != nullptr ? fMessage->what : 0; }

	virtual status_t SetTarget(const BHandler* handler, const BLooper* looper = nullptr);
	virtual status_t SetTarget(BMessenger messenger);
	bool IsTargetLocal() const { return true; }
	BHandler* Target(BLooper** looper = nullptr) const;
	BMessenger Messenger() const { return fMessenger; }

	// Sends a copy of `message`, or of the invoker's own message when NULL.
	virtual status_t Invoke(BMessage* message = nullptr);

protected:
	// Microseconds on a monotonic clock, for the "when" field that the
	// platform adds to the messages of controls and menu items.
	static bigtime_t Now();

private:
	BMessage* fMessage = nullptr;
	BMessenger fMessenger;
};

#endif
