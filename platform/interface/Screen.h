// BScreen: a screen's frame in screen coordinates, for example 0, 0, 1023,
// 767 for a screen of 1024 by 768. We know the main screen only.
#ifndef QUILLON_PLATFORM_SCREEN_H
#define QUILLON_PLATFORM_SCREEN_H

#include "Rect.h"
#include "SupportDefs.h"

struct screen_id {
	int32 id;
};

constexpr screen_id B_MAIN_SCREEN_ID = {0};

class BScreen {
public:
	explicit BScreen(screen_id id = B_MAIN_SCREEN_ID);

	// False without a display; the frame is then invalid.
	bool IsValid() const { return fValid; }
	BRect Frame() const { return fFrame; }

private:
	bool fValid;
	BRect fFrame;
};

#endif
