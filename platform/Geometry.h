#pragma once
// Integer rectangles and points in the Windows layout (right and bottom exclusive).
#include <algorithm>
#include <cstdint>

namespace vell {

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const TPoint&) const = default;
};

struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Left >= Right || Top >= Bottom; }
    bool operator==(const TRect&) const = default;
};

inline TRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return {left, top, right, bottom};
}
inline TRect Bounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    return {left, top, left + width, top + height};
}
inline TPoint Point(int32_t x, int32_t y) {
    return {x, y};
}

// Left <= x < Right and Top <= y < Bottom.
inline bool PointInRect(int32_t x, int32_t y, const TRect& r) {
    return r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom;
}

// True when the two rectangles share at least one pixel (touching is not overlapping).
inline bool RectsOverlap(const TRect& a, const TRect& b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

// The common part of two rectangles; false (and an empty result) when they do not overlap.
inline bool IntersectRect(TRect& dest, const TRect& a, const TRect& b) {
    dest = {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
    if (dest.IsEmpty()) {
        dest = {};
        return false;
    }
    return true;
}

} // namespace vell
