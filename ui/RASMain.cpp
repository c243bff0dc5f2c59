// The stand-alone application: the settings view in a window of its own,
// which opens where it was last closed.
#include <cstdio>
#include <cstring>

#include <Alert.h>
#include <AppDefs.h>
#include <Application.h>
#include <Screen.h>
#include <View.h>
#include <Window.h>

#include "Quillon.h"
#include "placement.h"
#include "settings.h"

class RASWindow : public BWindow {
public:
	explicit RASWindow(BRect frame)
		: BWindow(frame, translatorName, B_TITLED_WINDOW, B_NOT_RESIZABLE | B_NOT_ZOOMABLE,
			  B_CURRENT_WORKSPACE)
	{
	}

	// Runs in the window's thread as the window quits, with the window
	// locked.
	~RASWindow() override
	{
		set_window_origin(ConvertToScreen(B_ORIGIN));
		be_app->PostMessage(B_QUIT_REQUESTED);
	}
};

static int run_application()
{
	BApplication app("application/x-vnd.veldt-quillon");

	BView* view = nullptr;
	BRect extent;
	if (MakeConfig(nullptr, &view, &extent) != B_OK) {
		BAlert* alert = new BAlert("Error", "An error occurred in Quillon!", "OK", nullptr,
			nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
		alert->Go();
		return 1;
	}

	// The window's content area starts at the screen's origin, so the
	// view's coordinates are the screen's until the window is moved.
	RASWindow* window = new RASWindow(extent);
	view->ResizeTo(extent.Width(), extent.Height());
	window->AddChild(view);

	BPoint origin = place_window(BScreen(B_MAIN_SCREEN_ID).Frame(), get_window_origin(), extent,
		[view] {
			BPoint pointer;
			uint32 buttons;
			view->GetMouse(&pointer, &buttons, false);
			return pointer;
		});
	window->MoveTo(origin);
	window->Show();

	app.Run();
	return 0;
}

// Both answer before anything needs the display.
const char kHelp[] =
	"Usage: Quillon [--help | --version]\n"
	"Shows the settings of the Quillon Sun Raster translator in a window, where\n"
	"it was last closed. Each change is saved at once; the window's place when\n"
	"it closes. The settings file is $XDG_CONFIG_HOME/Quillon_Settings, else\n"
	"~/.config/Quillon_Settings.\n"
	"\n"
	"  --help     print this help and exit\n"
	"  --version  print the program's version and exit\n"
	"\n"
	"Any other argument is ignored.\n";

int main(int argc, char** argv)
{
	// The arguments the program answers; any other is ignored, as every
	// argument always was.
	for (int i = 1; i < argc; i++) {
		if (std::strcmp(argv[i], "--help") == 0) {
			std::fputs(kHelp, stdout);
			return std::fflush(stdout) == 0 ? 0 : 1;
		}
	}
	for (int i = 1; i < argc; i++) {
		if (std::strcmp(argv[i], "--version") == 0) {
			std::printf("Quillon %s\n", QUILLON_VERSION_TEXT);
			return std::fflush(stdout) == 0 ? 0 : 1;
		}
	}
	try {
		return run_application();
	} catch (...) {
		return 1;
	}
}
