#ifndef QUILLON_PLATFORM_POINT_H
#define QUILLON_PLATFORM_POINT_H

// A point in a view's or the screen's coordinates: x to the right, y down.
class BPoint {
public:
	float x;
	float y;

	constexpr BPoint() : x(0.0f), y(0.0f) {}
	constexpr BPoint(float x_, float y_) : x(x_), y(y_) {}

	void Set(float x_, float y_) { x = x_; y = y_; }
	BPoint operator+(const BPoint& other) const { return BPoint(x + other.x, y + other.y); }
	BPoint operator-(const BPoint& other) const { return BPoint(x - other.x, y - other.y); }
	bool operator==(const BPoint& other) const { return x == other.x && y == other.y; }
	bool operator!=(const BPoint& other) const { return !(*this == other); }
};

constexpr BPoint B_ORIGIN(0.0f, 0.0f);

#endif
