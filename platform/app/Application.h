// BApplication: the program's looper, run in the thread that calls Run
// (the main thread). Run serves the application's messages and the
// toolkit's events together until the application quits, which
// B_QUIT_REQUESTED asks for. The application object is be_app while it
// exists; there is one at a time.
#ifndef QUILLON_PLATFORM_APPLICATION_H
#define QUILLON_PLATFORM_APPLICATION_H

#include <string>

#include "Looper.h"
#include "Messenger.h"

class BApplication : public BLooper {
public:
	explicit BApplication(const char* signature);
	// Waits for every window to end (asking those still open to quit),
	// serving the toolkit meanwhile.
	virtual ~BApplication();

	// Returns when the application has quit.
	thread_id Run() override;
	void Quit() override;
	// The default asks every window to quit, and agrees.
	bool QuitRequested() override;
	virtual void ReadyToRun();

	const char* Signature() const { return fSignature.c_str(); }

private:
	std::string fSignature;
	bool fRunning = false;
};

extern BApplication* be_app;

#endif
