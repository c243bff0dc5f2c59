#include "kit/settings_panel.h"

#include <AppDefs.h>
#include <Application.h>
#include <Screen.h>
#include <View.h>
#include <Window.h>

#include <cstdio>

namespace {

// The panel's window: closing it ends the program. The view inside saves
// every change as it is made, so there is nothing to save here.
class PanelWindow : public BWindow {
public:
	explicit PanelWindow(BRect frame)
		: BWindow(frame, "Quillon Settings", B_TITLED_WINDOW, B_NOT_RESIZABLE | B_NOT_ZOOMABLE)
	{
	}

	bool QuitRequested() override
	{
		be_app->PostMessage(B_QUIT_REQUESTED);
		return true;
	}
};

BPoint centred_on(const BRect& screen, const BRect& extent)
{
	return BPoint(screen.left + (screen.Width() - extent.Width()) / 2.0f,
		screen.top + (screen.Height() - extent.Height()) / 3.0f);
}

}  // namespace

int run_settings_panel(translator_make_config_func make_config)
{
	if (make_config == nullptr) {
		std::fprintf(stderr, "quillon-translate: the add-on has no settings panel\n");
		return 1;
	}
	try {
		BApplication app("application/x-vnd.veldt-quillon-translate");
		BScreen screen(B_MAIN_SCREEN_ID);
		if (!screen.IsValid()) {
			std::fprintf(stderr, "quillon-translate: --settings needs a display\n");
			return 1;
		}
		BView* view = nullptr;
		BRect extent;
		status_t status = make_config(nullptr, &view, &extent);
		if (status != B_OK || view == nullptr) {
			std::fprintf(stderr, "quillon-translate: the add-on could not make its settings panel\n");
			return 1;
		}
		// The window owns the view from here on.
		PanelWindow* window = new PanelWindow(extent.OffsetToCopy(0.0f, 0.0f));
		view->ResizeTo(extent.Width(), extent.Height());
		window->AddChild(view);
		window->MoveTo(centred_on(screen.Frame(), extent));
		window->Show();
		app.Run();
		return 0;
	} catch (...) {
		std::fprintf(stderr, "quillon-translate: out of memory\n");
		return 1;
	}
}
