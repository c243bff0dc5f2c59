/*
 * Unhandled messages pass along the next-handler chain, and destruction detaches the handler from
 * its looper.
 */
#include "Handler.h"

#include "Looper.h"

BHandler::BHandler(const char* name) : fName(name != nullptr ? name : "") {}

BHandler::~BHandler()
{
	// A looper's destructor has already cleared its own fLooper here.
	if (fLooper != nullptr && fLooper != this)
		fLooper->RemoveHandler(this);
}

void BHandler::MessageReceived(BMessage* message)
{
	if (fNextHandler != nullptr && fNextHandler != this)
		fNextHandler->MessageReceived(message);
}

void BHandler::SetName(const char* name)
{
	fName = name != nullptr ? name : "";
}
