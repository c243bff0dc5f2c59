/*
 * Binds to a looper's id when constructed and sends through BLooper::PostTo, which looks that id
 * up under the registry's lock, so sending to a deleted looper returns B_BAD_VALUE.
 */
#include "Messenger.h"

#include "Looper.h"
#include "Message.h"

BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
{
	status_t status = B_OK;
	if (handler != nullptr) {
		BLooper* owner = handler->Looper();
		// A handler without a looper, or in a different one than the caller named, binds nothing.
		if (owner == nullptr || (looper != nullptr && looper != owner)) {
			status = B_BAD_VALUE;
		} else {
			fLooper = owner;
			fHandler = const_cast<BHandler*>(handler);
		}
	} else if (looper != nullptr) {
		fLooper = const_cast<BLooper*>(looper);
	} else {
		status = B_BAD_VALUE;
	}
	if (fLooper != nullptr)
		fLooperId = fLooper->LooperId();
	if (result != nullptr)
		*result = status;
}

bool BMessenger::IsValid() const
{
	// A snapshot: the looper may end right after, so SendMessage's result is what counts.
	return fLooperId >= 0 && BLooper::Exists(fLooperId);
}

BHandler* BMessenger::Target(BLooper** looper) const
{
	if (looper != nullptr)
		*looper = fLooper;
	return fHandler;
}

status_t BMessenger::SendMessage(uint32 command) const
{
	BMessage message(command);
	return SendMessage(&message);
}

status_t BMessenger::SendMessage(BMessage* message) const
{
	if (message == nullptr)
		return B_BAD_VALUE;
	if (fLooperId < 0)
		return B_BAD_VALUE;
	return BLooper::PostTo(fLooperId, message, fHandler);
}
