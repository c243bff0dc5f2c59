// Where the stand-alone window opens, as a pure function.
#include <gtest/gtest.h>

#include "placement.h"

namespace {

// Edges are inclusive coordinates, so a right edge of 1023 means 1024 columns.
const BRect kScreen(0, 0, 1023, 767);  // 1024 by 768
const BRect kExtent(0, 0, 300, 100);

TEST(WindowPlacement, AllowedAreaIsTheScreenInsetBy10And23)
{
	// Right is 1023 - 10 = 1013 and bottom 767 - 23 = 744.
	EXPECT_EQ(allowed_window_area(kScreen), BRect(10, 23, 1013, 744));
	// A screen left of the origin: the inset is added to its own edges, so -1280 becomes -1270 and
	// -1 becomes -11.
	EXPECT_EQ(allowed_window_area(BRect(-1280, 0, -1, 1023)), BRect(-1270, 23, -11, 1000));
}

TEST(WindowPlacement, StoredOriginOrPointer)
{
	struct Case {
		const char* name;
		BPoint stored;
		BPoint pointer;
		BPoint expected;
		bool reads_pointer;
	};
	// When the stored origin is refused, the window is centred on the pointer by half of kExtent:
	// 500 - 150 = 350 and 400 - 50 = 350. In the last case 60 - 50 = 10 lies above the allowed
	// top, so y becomes 23.
	const Case cases[] = {
		{"first start, default origin", BPoint(0, 0), BPoint(500, 400), BPoint(350, 350), true},
		{"pointer near the top left: clamped", BPoint(0, 0), BPoint(5, 5), BPoint(10, 23), true},
		{"pointer near the bottom right: only the corner is kept in",
			BPoint(0, 0), BPoint(1020, 760), BPoint(870, 710), true},
		{"pointer far off: clamped to the far corner", BPoint(0, 0), BPoint(5000, 5000),
			BPoint(1013, 744), true},
		{"stored inside", BPoint(200, 120), BPoint(500, 400), BPoint(200, 120), false},
		{"stored on the top-left edge", BPoint(10, 23), BPoint(500, 400), BPoint(10, 23), false},
		{"stored on the bottom-right edge", BPoint(1013, 744), BPoint(500, 400),
			BPoint(1013, 744), false},
		{"stored just left of it", BPoint(9, 100), BPoint(500, 400), BPoint(350, 350), true},
		{"stored just right of it", BPoint(1013.5f, 100), BPoint(500, 400), BPoint(350, 350),
			true},
		{"stored just above it", BPoint(100, 22.9f), BPoint(500, 400), BPoint(350, 350), true},
		{"stored from a larger screen", BPoint(1500, 900), BPoint(600, 60), BPoint(450, 23),
			true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		int reads = 0;
		// The pointer is passed as a callback, and the count shows that it is read once when
		// needed and not at all when the stored origin is used.
		BPoint placed = place_window(kScreen, c.stored, kExtent, [&] {
			reads++;
			return c.pointer;
		});
		EXPECT_EQ(placed, c.expected);
		EXPECT_EQ(reads, c.reads_pointer ? 1 : 0);
	}
}

TEST(WindowPlacement, ClampsLeftAndTopBeforeRightAndBottom)
{
	// A screen too small for the insets: the allowed rectangle is empty,
	// and the later right and bottom tests win.
	BRect tiny(0, 0, 14, 39);
	BRect allowed = allowed_window_area(tiny);  // 10, 23, 4, 16
	// From 0, 0 the first tests raise the point to 10, 23 and the later ones lower it to 4, 16. In
	// the opposite order the result would be 10, 23.
	EXPECT_EQ(clamp_window_origin(BPoint(0, 0), allowed), BPoint(4, 16));
	EXPECT_EQ(clamp_window_origin(BPoint(100, 100), allowed), BPoint(4, 16));
}

}  // namespace
