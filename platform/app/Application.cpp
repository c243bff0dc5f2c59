#include "Application.h"

#include "AppDefs.h"
#include "Window.h"
#include "toolkit_glue.h"

BApplication* be_app = nullptr;

BApplication::BApplication(const char* signature)
	: BLooper("application", OWN_LOCK), fSignature(signature != nullptr ? signature : "")
{
	be_app = this;
	SetWake(toolkit::wake);
	// The toolkit's rule: this thread holds the toolkit's lock from now on,
	// except while it waits for events.
	toolkit::set_toolkit_thread();
	toolkit::lock();
}

BApplication::~BApplication()
{
	BWindow::PostToAll(B_QUIT_REQUESTED);
	WaitForLoopers([] {
		toolkit::run_jobs();
		toolkit::wait(0.02);
	});
	toolkit::run_jobs();
	be_app = nullptr;
	toolkit::unlock();
}

thread_id BApplication::Run()
{
	if (fRunning)
		return B_BAD_VALUE;
	fRunning = true;
	SetRunner();
	ReadyToRun();
	while (!fTerminating) {
		Envelope envelope;
		while (!fTerminating && TakeEnvelope(&envelope, false)) {
			Lock();
			DispatchEnvelope(envelope);
			Unlock();
		}
		toolkit::run_jobs();
		if (fTerminating)
			break;
		// A message posted meanwhile wakes the toolkit, so this returns.
		toolkit::wait(1e6);
	}
	fRunning = false;
	return 0;
}

void BApplication::Quit()
{
	// Never deletes itself: the application object lives on main's stack.
	if (!fRunning || OnRunnerThread())
		fTerminating = true;
	else
		PostQuit();
}

bool BApplication::QuitRequested()
{
	BWindow::PostToAll(B_QUIT_REQUESTED);
	return true;
}

void BApplication::ReadyToRun() {}
