// Asks a top-level window to close, as a window manager's close button
// does: a WM_DELETE_WINDOW client message. For tests that run without a
// window manager.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: wm_delete WINDOW-ID\n");
		return 2;
	}
	Display* display = XOpenDisplay(nullptr);
	if (display == nullptr) {
		std::fprintf(stderr, "wm_delete: cannot open the display\n");
		return 1;
	}
	Window window = (Window)std::strtoul(argv[1], nullptr, 0);
	XEvent event = {};
	event.xclient.type = ClientMessage;
	event.xclient.window = window;
	event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
	event.xclient.format = 32;
	event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
	event.xclient.data.l[1] = CurrentTime;
	Status sent = XSendEvent(display, window, False, NoEventMask, &event);
	XSync(display, False);
	XCloseDisplay(display);
	return sent ? 0 : 1;
}
