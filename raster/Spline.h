#pragma once
// TSpline: the control points of the spline-curve tool turned into straight pieces. It never
// touches pixels: every piece goes to a line procedure of the caller, and each drawing call
// reports the bounding rectangle of the points it produced so the caller can repaint just that.
#include <cstdint>
#include <vector>

#include "platform/Geometry.h"

namespace vell {

// Receives the caller's two values unchanged and the end points of one straight piece.
using TSplineLineProc = void (*)(void* control, void* data, const TPoint& from, const TPoint& to);

class TSpline {
public:
    TSpline() = default;

    void Clear() { FPoints.clear(); }
    void AddPoint(const TPoint& point) { FPoints.push_back(point); }
    // The caller ensures there is a point.
    void DeleteLastPoint() { FPoints.pop_back(); }
    int32_t GetCount() const { return static_cast<int32_t>(FPoints.size()); }
    // 0-based; the caller keeps index in range.
    void GetPoint(int32_t index, TPoint& point) const { point = FPoints[static_cast<size_t>(index)]; }
    void SetPoint(int32_t index, const TPoint& point) { FPoints[static_cast<size_t>(index)] = point; }

    // The smooth curve through every point, one cubic piece per span. bounds: union of the 1 x 1
    // rectangles of the points produced ((0, 0, 0, 0) below two points). lineProc may be nullptr.
    void DrawCurve(void* control, void* data, TSplineLineProc lineProc, TRect& bounds) const;
    // Straight pieces between consecutive points; closed adds last-to-first when there are more
    // than two points.
    void DrawPolyline(void* control, void* data, TSplineLineProc lineProc, TRect& bounds, bool closed) const;

    // How far the inner control points reach along the neighbours' direction, per unit of span.
    static constexpr double Tension = 0.3;

private:
    std::vector<TPoint> FPoints;
};

} // namespace vell
