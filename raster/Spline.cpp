/*
 * Turns a list of points into straight pieces, along a smooth cubic curve or directly from point
 * to point, and hands each to the caller's procedure. The curve is computed in doubles and rounded
 * only when a point is produced. Both drawing methods feed an accumulator that writes the caller's
 * rectangle in place, so bounds are filled even without a line procedure.
 */
#include "raster/Spline.h"

#include <algorithm>
#include <cmath>

#include "platform/MathUtil.h"

namespace vell {

namespace {

struct TVec {
    double X, Y;
};

TVec operator+(TVec a, TVec b) {
    return {a.X + b.X, a.Y + b.Y};
}
TVec operator-(TVec a, TVec b) {
    return {a.X - b.X, a.Y - b.Y};
}
TVec operator*(TVec a, double k) {
    return {a.X * k, a.Y * k};
}
double Length(TVec a) {
    return std::sqrt(a.X * a.X + a.Y * a.Y);
}

// Union of 1 x 1 rectangles; starts empty.
class TBoundsAcc {
public:
    explicit TBoundsAcc(TRect& bounds) : FBounds(bounds) { FBounds = {}; }
    void Add(const TPoint& p) {
        // The first point replaces the zero rectangle, since a union with it would pull in the
        // origin. (5, 7) gives (5, 7, 6, 8); adding (2, 9) widens that to (2, 7, 6, 10).
        if (FEmpty) {
            FBounds = {p.X, p.Y, p.X + 1, p.Y + 1};
            FEmpty = false;
            return;
        }
        FBounds.Left = std::min(FBounds.Left, p.X);
        FBounds.Top = std::min(FBounds.Top, p.Y);
        FBounds.Right = std::max(FBounds.Right, p.X + 1);
        FBounds.Bottom = std::max(FBounds.Bottom, p.Y + 1);
    }

private:
    TRect& FBounds;
    bool FEmpty = true;
};

TPoint RoundPoint(TVec v) {
    return {Round(v.X), Round(v.Y)};
}

// S + direction scaled to length m; S itself when the direction has no length.
TVec InnerControl(TVec s, TVec direction, double m) {
    double d = Length(direction);
    return d == 0 ? s : s + direction * (m / d);
}

} // namespace

void TSpline::DrawCurve(void* control, void* data, TSplineLineProc lineProc, TRect& bounds) const {
    TBoundsAcc acc(bounds);
    size_t n = FPoints.size();
    if (n < 2) return;
    if (n == 2) {
        acc.Add(FPoints[0]);
        acc.Add(FPoints[1]);
        if (lineProc != nullptr) lineProc(control, data, FPoints[0], FPoints[1]);
        return;
    }
    // Q[1..n] are the points; the ends are repeated so that the outer spans have neighbours.
    std::vector<TVec> q(n + 2);
    for (size_t i = 0; i < n; ++i)
        q[i + 1] = {double(FPoints[i].X), double(FPoints[i].Y)};
    q[0] = q[1];
    q[n + 1] = q[n];
    for (size_t e = 1; e < n; ++e) {
        TVec s = q[e], end = q[e + 1];
        double m = Tension * Length(end - s);
        // At an inner point the controls on either side lie along one line, parallel to that
        // between its neighbours, so the spans join without a corner. For (0, 0), (10, 0), (10,
        // 10) the second span has m = 3 and c1 near (12.12, 2.12).
        TVec c1 = InnerControl(s, q[e + 1] - q[e - 1], m);
        TVec c2 = InnerControl(end, q[e] - q[e + 2], m);
        auto bezier = [&](double t) {
            double u = 1 - t;
            return s * (u * u * u) + c1 * (3 * t * u * u) + c2 * (3 * t * t * u) + end * (t * t * t);
        };
        TPoint prev = RoundPoint(s);
        acc.Add(prev);
        TPoint last = RoundPoint(bezier(1.0));
        // One step per unit along the longer axis: ends (0, 0) and (10, 4) give 10 steps, so k
        // runs from 1 to 9.
        int64_t steps = std::max(std::abs(int64_t(last.X) - prev.X), std::abs(int64_t(last.Y) - prev.Y));
        // Stops one step short of the end: the next span starts there.
        for (int64_t k = 1; k < steps; ++k) {
            TPoint next = RoundPoint(bezier(double(k) / double(steps)));
            if (lineProc != nullptr) lineProc(control, data, prev, next);
            acc.Add(next);
            prev = next;
        }
    }
}

void TSpline::DrawPolyline(void* control, void* data, TSplineLineProc lineProc, TRect& bounds,
                           bool closed) const {
    TBoundsAcc acc(bounds);
    if (FPoints.size() <= 1) return;
    acc.Add(FPoints[0]);
    for (size_t i = 1; i < FPoints.size(); ++i) {
        acc.Add(FPoints[i]);
        if (lineProc != nullptr) lineProc(control, data, FPoints[i - 1], FPoints[i]);
    }
    // Closing needs no further Add, as both points are in bounds already.
    if (closed && FPoints.size() > 2 && lineProc != nullptr)
        lineProc(control, data, FPoints.back(), FPoints.front());
}

} // namespace vell
