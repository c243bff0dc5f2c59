// BHandler: an object that messages can be delivered to. A handler belongs
// to at most one looper, whose thread calls its MessageReceived.
#ifndef QUILLON_PLATFORM_HANDLER_H
#define QUILLON_PLATFORM_HANDLER_H

#include <string>

#include "SupportDefs.h"

class BLooper;
class BMessage;

class BHandler {
public:
	explicit BHandler(const char* name = nullptr);
	virtual ~BHandler();

	BHandler(const BHandler&) = delete;
	BHandler& operator=(const BHandler&) = delete;

	// The default passes the message on to the next handler, if any.
	virtual void MessageReceived(BMessage* message);

	BLooper* Looper() const { return fLooper; }
	const char* Name() const { return fName.c_str(); }
	void SetName(const char* name);

	BHandler* NextHandler() const { return fNextHandler; }
	void SetNextHandler(BHandler* handler) { fNextHandler = handler; }

private:
	friend class BLooper;

	std::string fName;
	BLooper* fLooper = nullptr;
	BHandler* fNextHandler = nullptr;
};

#endif
