/*
 * Turns rectangles by an angle, finds the box around the result, places the corner and handle
 * points that belong to it, and keeps a list of records that can be searched by point. Quarter
 * turns are done in whole numbers by ExchangedRect; other angles go through TRotation and the box
 * around its rounded corners. TurnedBounds first reduces an angle to 0, 90, 180 or 270 where it
 * can, because RotateRectBounds compares angles exactly. UnturnedRect undoes the whole-number
 * path. Right and Bottom are exclusive, which is why 1 is added or taken away where pixels and
 * edges meet.
 */
#include "services/Geometry.h"

#include "platform/Exceptions.h"
#include "platform/MathUtil.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vell {

// An empty rectangle still pulls the result towards its position: {0,0,0,0} with {10,10,20,20}
// gives {0,0,20,20}.
TRect UnionRects(const TRect& r1, const TRect& r2) {
    return {std::min(r1.Left, r2.Left), std::min(r1.Top, r2.Top), std::max(r1.Right, r2.Right),
            std::max(r1.Bottom, r2.Bottom)};
}

namespace {

// Rotation about a floating-point centre, rounded halves to even.
struct TRotation {
    // The centre is kept as a fraction, so an odd width of 5 from 0 turns about 2.5 and not about
    // pixel 2.
    double Cx, Cy, Cos, Sin;

    TRotation(const TRect& r, double angle)
        : Cx(r.Left + (r.Right - r.Left) / 2.0), Cy(r.Top + (r.Bottom - r.Top) / 2.0),
          Cos(std::cos(angle * std::numbers::pi / 180.0)), Sin(std::sin(angle * std::numbers::pi / 180.0)) {}

    // Y grows downwards, so a positive angle turns clockwise on screen: at 90 degrees a point 1
    // right of the centre lands 1 below it.
    TPoint Apply(int32_t x, int32_t y) const {
        const double dx = x - Cx, dy = y - Cy;
        return {Round(Cx + Cos * dx - Sin * dy), Round(Cy + Sin * dx + Cos * dy)};
    }
};

// The box that starts as the pixel at the first point and widens to take in the others.
TRect BoundingBox(const TPoint* points, int count) {
    // Needs at least one point, since points[0] is read before count matters. A single point gives
    // a box of 1 x 1.
    TRect r{points[0].X, points[0].Y, points[0].X + 1, points[0].Y + 1};
    for (int i = 1; i < count; ++i) {
        const TPoint& p = points[i];
        if (p.X < r.Left) r.Left = p.X;
        if (p.Y < r.Top) r.Top = p.Y;
        if (p.X + 1 > r.Right) r.Right = p.X + 1;
        if (p.Y + 1 > r.Bottom) r.Bottom = p.Y + 1;
    }
    return r;
}

// Width and height exchanged about the centre.
TRect ExchangedRect(const TRect& r) {
    // Each half is truncated on its own, and UnturnedRect repeats the same halves to get back
    // exactly. {0,0,10,4} has w 10 and h 4, so left is 0+5-2 = 3, top is 0+2-5 = -3 and the result
    // is {3,-3,7,7}.
    const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
    const int32_t left = r.Left + w / 2 - h / 2, top = r.Top + h / 2 - w / 2;
    return {left, top, left + h, top + w};
}

// The order top left, top right, bottom left, bottom right is what GetRotatedRectHandles passes on
// to setCorners.
void RotatedCorners(const TRect& r, const TRotation& rot, TPoint* corners) {
    corners[0] = rot.Apply(r.Left, r.Top);
    corners[1] = rot.Apply(r.Right, r.Top);
    corners[2] = rot.Apply(r.Left, r.Bottom);
    corners[3] = rot.Apply(r.Right, r.Bottom);
}

} // namespace

void RotateRectBounds(TRect& rect, double angle) {
    // Only these exact values take the whole-number path. {0,0,10,4} at 90 gives {3,-3,7,7}, but
    // at 450 the corner path gives {3,-3,8,8}; TurnedBounds avoids the difference.
    if (angle == 0 || angle == 180) return;
    if (angle == 90 || angle == 270) {
        rect = ExchangedRect(rect);
        return;
    }
    TPoint corners[4];
    RotatedCorners(rect, TRotation(rect, angle), corners);
    rect = BoundingBox(corners, 4);
}

bool QuarterTurns(double angle, int32_t& quarters) {
    const double turns = angle / 90;
    const double whole = std::round(turns);
    // The negated comparison also rejects NaN and infinite angles. On false, quarters keeps its
    // old value.
    if (!(std::abs(turns - whole) < 1e-9) || std::abs(whole) > 1e9) return false;
    // The remainder keeps the sign of the angle, so 4 is added before the last step: -90 gives -1,
    // then 3; 450 gives 5, then 1.
    quarters = ((static_cast<int32_t>(std::fmod(whole, 4.0)) % 4) + 4) % 4;
    return true;
}

void TurnedRectPoint(const TRect& rect, double angle, double fx, double fy, double& x, double& y) {
    // The sum is made in double, so large coordinates cannot overflow, and the result stays
    // unrounded.
    const double cx = (double(rect.Left) + rect.Right) / 2, cy = (double(rect.Top) + rect.Bottom) / 2;
    const double c = std::cos(angle * std::numbers::pi / 180), s = std::sin(angle * std::numbers::pi / 180);
    const double px = rect.Left + fx * rect.Width() - cx, py = rect.Top + fy * rect.Height() - cy;
    x = cx + c * px - s * py;
    y = cy + s * px + c * py;
}

TRect TurnedBounds(const TRect& rect, double angle) {
    TRect turned = rect;
    int32_t q = 0;
    // q * 90.0 yields exactly the values RotateRectBounds tests for, so -90 arrives there as 270.
    RotateRectBounds(turned, QuarterTurns(angle, q) ? q * 90.0 : angle);
    return turned;
}

TRect UnturnedRect(const TRect& shown, int32_t quarters) {
    if (quarters % 2 == 0) return shown;
    // ExchangedRect moved the corner by w / 2 - h / 2 (w and h the unturned size): undone exactly.
    const int32_t w = shown.Bottom - shown.Top, h = shown.Right - shown.Left;
    // With shown {3,-3,7,7}, w is 10 and h is 4, so left is 3-(5-2) = 0 and top is -3-(2-5) = 0:
    // {0,0,10,4} again.
    const int32_t left = shown.Left - (w / 2 - h / 2), top = shown.Top - (h / 2 - w / 2);
    return {left, top, left + w, top + h};
}

void GetRotatedRectHandles(TRect& rect, TRectHandles& handles, double angle, int32_t limitX, double zoom,
                           double& angleOffset) {
    // Taken from the width before any exchange; at least 1, so the handle never starts on the
    // centre of a narrow rectangle.
    int32_t d = std::max(1, (rect.Right - rect.Left) / 3);
    angleOffset = 0;
    // A zoom of 0 has no screen distance to keep.
    if (limitX > 0 && zoom > 0) {
        const int32_t cx = rect.Left + (rect.Right - rect.Left) / 2;
        if (std::abs(zoom * (cx + d - rect.Right)) < 20) {
            // Puts the handle 20 screen pixels beyond the right edge. For 0 to 30 at zoom 1, cx is
            // 15 and d is 10, only 5 from the edge, so d becomes 35 and the handle stands at 50.
            // With limitX 50 it flips to d = -35, at -20.
            d = Round((zoom * rect.Right + 20 - zoom * cx) / zoom);
            if (cx + d >= limitX) {
                angleOffset = std::numbers::pi;
                d = -d;
            }
        }
    }
    auto centre = [](const TRect& r) {
        return TPoint{r.Left + (r.Right - r.Left) / 2, r.Top + (r.Bottom - r.Top) / 2};
    };
    auto setCorners = [&handles](TPoint topLeft, TPoint topRight, TPoint bottomLeft, TPoint bottomRight) {
        handles.TopLeft = topLeft;
        handles.TopRight = topRight;
        handles.BottomLeft = bottomLeft;
        handles.BottomRight = bottomRight;
    };
    if (angle == 90 || angle == 270) rect = ExchangedRect(rect);
    // Corner points name the last pixel inside the rectangle, not the exclusive edge.
    const int32_t l = rect.Left, t = rect.Top, r = rect.Right - 1, b = rect.Bottom - 1;
    const TPoint c = centre(rect);
    handles.Center = c;
    // Each name follows its original corner: after 90 degrees clockwise the former top left is
    // found at the top right.
    if (angle == 0) {
        setCorners({l, t}, {r, t}, {l, b}, {r, b});
        handles.Handle = {c.X + d, c.Y};
    } else if (angle == 90) {
        setCorners({r, t}, {r, b}, {l, t}, {l, b});
        handles.Handle = {c.X, c.Y + d};
    } else if (angle == 270) {
        setCorners({l, b}, {l, t}, {r, b}, {r, t});
        handles.Handle = {c.X, c.Y - d};
    } else if (angle == 180) {
        setCorners({r, b}, {l, b}, {r, t}, {l, t});
        handles.Handle = {c.X - d, c.Y};
    } else {
        // The centre stays unrotated; the corners and the handle turn about the exact centre.
        const TRotation rot(rect, angle);
        TPoint corners[4];
        RotatedCorners(rect, rot, corners);
        setCorners(corners[0], corners[1], corners[2], corners[3]);
        handles.Handle = rot.Apply(c.X + d, c.Y);
        rect = BoundingBox(corners, 4);
    }
}

// ---- TPosSizeList ---------------------------------------------------------------------------

int TPosSizeList::Add(int32_t x, int32_t y, int32_t w, int32_t h) {
    FItems.push_back({x, y, w, h});
    return Count() - 1;
}

// The one range check behind GetItem and both setters. The reference it returns ends with the next
// Add that makes the vector grow.
TPosSize& TPosSizeList::Checked(int index) {
    if (index < 0 || index >= Count()) throw EListError("Invalid Index");
    return FItems[static_cast<size_t>(index)];
}

TPosSize TPosSizeList::GetItem(int index) const {
    // Casting const away does no harm here, as the record is only copied out.
    return const_cast<TPosSizeList*>(this)->Checked(index);
}

void TPosSizeList::SetWidth(int index, int32_t w) {
    Checked(index).W = w;
}

void TPosSizeList::SetHeight(int index, int32_t h) {
    Checked(index).H = h;
}

int TPosSizeList::IndexAt(int32_t px, int32_t py) const {
    for (size_t i = 0; i < FItems.size(); ++i) {
        const TPosSize& r = FItems[i];
        // The sums are widened so that X + W cannot overflow. A record with zero width or height
        // matches nothing, and where records overlap the earliest wins.
        if (r.X <= px && px < int64_t(r.X) + r.W && r.Y <= py && py < int64_t(r.Y) + r.H)
            return static_cast<int>(i);
    }
    return -1;
}

void TPosSizeList::Clear() {
    FItems.clear();
    // clear alone keeps the capacity; this asks for the memory to be released too.
    FItems.shrink_to_fit();
}

} // namespace vell
