#ifndef QUILLON_PLATFORM_RECT_H
#define QUILLON_PLATFORM_RECT_H

#include <cmath>

#include "Point.h"

// A rectangle whose four edges belong to it: (0, 0, 300, 100) covers 301 by
// 101 pixels. The layout is four floats, as stored in stream headers.
class BRect {
public:
	float left;
	float top;
	float right;
	float bottom;

	constexpr BRect() : left(0.0f), top(0.0f), right(-1.0f), bottom(-1.0f) {}
	constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
	constexpr BRect(BPoint leftTop, BPoint rightBottom)
		: left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y) {}

	void Set(float l, float t, float r, float b) { left = l; top = t; right = r; bottom = b; }
	float Width() const { return right - left; }
	float Height() const { return bottom - top; }
	int IntegerWidth() const;
	int IntegerHeight() const;
	BPoint LeftTop() const { return BPoint(left, top); }
	BPoint RightBottom() const { return BPoint(right, bottom); }
	bool IsValid() const { return left <= right && top <= bottom; }

	void InsetBy(float x, float y) { left += x; right -= x; top += y; bottom -= y; }
	void OffsetBy(float x, float y) { left += x; right += x; top += y; bottom += y; }
	void OffsetTo(float x, float y) { right += x - left; bottom += y - top; left = x; top = y; }
	BRect OffsetToCopy(float x, float y) const { BRect r(*this); r.OffsetTo(x, y); return r; }
	bool Contains(BPoint point) const
	{
		return point.x >= left && point.x <= right && point.y >= top && point.y <= bottom;
	}
	bool Intersects(const BRect& r) const
	{
		return left <= r.right && r.left <= right && top <= r.bottom && r.top <= bottom;
	}
	bool operator==(const BRect& r) const
	{
		return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
	}
	bool operator!=(const BRect& r) const { return !(*this == r); }
};

// Rounded up: a frame that float arithmetic has left a hair short of a whole
// width still covers it.
inline int BRect::IntegerWidth() const { return (int)std::ceil(right - left); }
inline int BRect::IntegerHeight() const { return (int)std::ceil(bottom - top); }

#endif
