#pragma once
// Rectangle tests, the geometry of a rotated rectangle and its on-screen handles, and a growable list
// of small rectangles with a hit test.
#include "platform/Geometry.h"

#include <cstdint>
#include <vector>

namespace vell {

// From the smaller Left and Top to the larger Right and Bottom (empty rectangles count too).
TRect UnionRects(const TRect& r1, const TRect& r2);

// The points of a transformed rectangle: the images of its four corners, the rotation handle and the
// centre.
struct TRectHandles {
    TPoint TopLeft;
    TPoint TopRight;
    TPoint BottomLeft;
    TPoint BottomRight;
    TPoint Handle;
    TPoint Center;
    bool operator==(const TRectHandles&) const = default;
};

// Replaces rect by the bounding box of its rotation by angle degrees about its centre: 0 and 180 keep
// it, 90 and 270 exchange width and height about the centre, other angles rotate the four corners
// (rounded, halves to even) and take min .. max + 1.
void RotateRectBounds(TRect& rect, double angle);
// True when angle is a whole number of quarter turns (any sign, any number of full turns); quarters
// receives them clockwise as 0 .. 3.
bool QuarterTurns(double angle, int32_t& quarters);
// The point of rect at fractions fx, fy of its width and height (0, 0 its top left, 1, 1 its bottom right),
// turned by angle degrees about rect's exact centre, into x, y.
void TurnedRectPoint(const TRect& rect, double angle, double fx, double fy, double& x, double& y);
// RotateRectBounds of a copy of rect, with any whole number of quarter turns taken as 0 .. 3 of them.
TRect TurnedBounds(const TRect& rect, double angle);
// The rectangle whose turn by quarters (0 .. 3) about its centre shows as shown: the exact inverse of
// RotateRectBounds for 0, 90, 180 and 270 degrees.
TRect UnturnedRect(const TRect& shown, int32_t quarters);

// The corners, rotation handle and centre of rect rotated by angle degrees, for a view at zoom
// (factor, 1.0 = 100 %). The handle sits a third of the width right of the centre; with limitX > 0 it
// keeps 20 screen pixels off the right edge and is mirrored to the left (angleOffset = pi) when it
// would reach limitX. rect becomes the rotated bounds (as RotateRectBounds, but for other angles the
// box of the rotated corner points).
void GetRotatedRectHandles(TRect& rect, TRectHandles& handles, double angle, int32_t limitX, double zoom,
                           double& angleOffset);

struct TPosSize {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t W = 0;
    int32_t H = 0;
    bool operator==(const TPosSize&) const = default;
};

// A growable list of {X, Y, W, H} records.
class TPosSizeList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // Index of the new record.
    int Add(int32_t x, int32_t y, int32_t w, int32_t h);
    // Raises EListError "Invalid Index" for an index outside 0..Count-1 (also the setters).
    TPosSize GetItem(int index) const;
    void SetWidth(int index, int32_t w);
    void SetHeight(int index, int32_t h);
    // Index of the first record with X <= px < X+W and Y <= py < Y+H, else -1.
    int IndexAt(int32_t px, int32_t py) const;
    void Assign(const TPosSizeList& other) { FItems = other.FItems; }
    void Clear();
    const std::vector<TPosSize>& Items() const { return FItems; }

private:
    TPosSize& Checked(int index);
    std::vector<TPosSize> FItems;
};

} // namespace vell
