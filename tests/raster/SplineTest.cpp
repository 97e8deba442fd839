/*
 * Exercises TSpline's point list, its curve and its polyline by recording the line pieces they
 * emit. The helpers build a spline from points, pass a vector through the callback's data pointer
 * and collect one TPiece per call. The tests then compare the pieces, and the bounds rectangle
 * that each drawing call fills in, with values worked out by hand.
 */
#include "raster/Spline.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vell;

namespace {

// A made-up address that is only compared, never dereferenced. Record uses it to check that the
// spline hands the control pointer on unchanged.
void* Control() {
    return reinterpret_cast<void*>(0x1234);
}

struct TPiece {
    TPoint From, To;
};

// The data pointer must be a std::vector<TPiece>, since the cast is unchecked.
void Record(void* control, void* data, const TPoint& from, const TPoint& to) {
    EXPECT_EQ(control, Control());
    static_cast<std::vector<TPiece>*>(data)->push_back({from, to});
}

TSpline Make(std::initializer_list<TPoint> points) {
    TSpline s;
    for (const TPoint& p : points)
        s.AddPoint(p);
    return s;
}

std::vector<TPiece> Curve(const TSpline& s, TRect& bounds) {
    std::vector<TPiece> pieces;
    s.DrawCurve(Control(), &pieces, Record, bounds);
    return pieces;
}

} // namespace

TEST(Spline, PointListEditing) {
    TSpline s = Make({{1, 2}, {3, 4}, {5, 6}});
    EXPECT_EQ(s.GetCount(), 3);
    s.SetPoint(1, {7, 8});
    TPoint p;
    s.GetPoint(1, p);
    EXPECT_EQ(p, (TPoint{7, 8}));
    s.DeleteLastPoint();
    EXPECT_EQ(s.GetCount(), 2);
    s.Clear();
    EXPECT_EQ(s.GetCount(), 0);
}

TEST(Spline, FewPointsDrawNothingOrOnePiece) {
    // Starts non-empty, so that the reset to an empty rectangle for a single point can be seen.
    TRect bounds{1, 1, 2, 2};
    EXPECT_TRUE(Curve(Make({{5, 5}}), bounds).empty());
    EXPECT_EQ(bounds, TRect{});

    auto pieces = Curve(Make({{2, 3}, {10, 1}}), bounds);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].From, (TPoint{2, 3}));
    EXPECT_EQ(pieces[0].To, (TPoint{10, 1}));
    // Right and Bottom are exclusive: x runs from 2 to 10 and y from 1 to 3, which gives 11 and 4.
    EXPECT_EQ(bounds, (TRect{2, 1, 11, 4}));
}

TEST(Spline, CollinearEvenPointsGiveAStraightChainShortOfTheEnd) {
    TRect bounds;
    auto pieces = Curve(Make({{0, 0}, {10, 0}, {20, 0}}), bounds);
    // Each span stops one step short of its end: 9 + 9 pieces, each one pixel to the right.
    ASSERT_EQ(pieces.size(), 18u);
    for (const TPiece& p : pieces) {
        EXPECT_EQ(p.From.Y, 0);
        EXPECT_EQ(p.To.Y, 0);
        EXPECT_EQ(p.To.X - p.From.X, 1);
    }
    EXPECT_EQ(pieces.front().From, (TPoint{0, 0}));
    // Piece 8 ends the first span at x = 9 and piece 9 starts at the control point x = 10, so
    // pieces do not join across a span border.
    EXPECT_EQ(pieces[8].To, (TPoint{9, 0}));
    EXPECT_EQ(pieces[9].From, (TPoint{10, 0}));
    EXPECT_EQ(pieces.back().To, (TPoint{19, 0}));
    // The last control point is never produced.
    EXPECT_EQ(bounds, (TRect{0, 0, 20, 1}));
}

TEST(Spline, CurvePassesThroughItsControlPointsAndStaysConnected) {
    TSpline s = Make({{0, 0}, {30, 40}, {60, 0}, {90, 35}});
    TRect bounds;
    auto pieces = Curve(s, bounds);
    ASSERT_FALSE(pieces.empty());
    // Every inner control point starts a span.
    for (int i = 0; i < s.GetCount() - 1; ++i) {
        TPoint p;
        s.GetPoint(i, p);
        bool found = false;
        // The loop above leaves out the last control point, because no piece starts there.
        for (const TPiece& piece : pieces)
            found |= piece.From == p;
        EXPECT_TRUE(found) << "point " << i;
    }
    // Pieces chain within a span; a new span starts afresh at its control point.
    for (size_t i = 1; i < pieces.size(); ++i) {
        bool chained = pieces[i].From == pieces[i - 1].To;
        bool spanStart = false;
        for (int k = 0; k < s.GetCount(); ++k) {
            TPoint p;
            s.GetPoint(k, p);
            spanStart |= pieces[i].From == p;
        }
        EXPECT_TRUE(chained || spanStart) << i;
    }
    // The curve bulges beyond the chord between (0,0) and (30,40) but stays near the points.
    EXPECT_EQ(bounds.Left, 0);
    EXPECT_EQ(bounds.Top, 0);
    // Bottom is exclusive, so 41 means that the curve reaches the control point at y = 40. The
    // upper limit leaves room for a small overshoot.
    EXPECT_GE(bounds.Bottom, 41);
    EXPECT_LE(bounds.Bottom, 50);
    EXPECT_LE(bounds.Right, 90);
    // Without a line procedure only the bounds are computed.
    TRect again;
    s.DrawCurve(nullptr, nullptr, nullptr, again);
    EXPECT_EQ(again, bounds);
}

TEST(Spline, RepeatedPointDrawsNothingForItsSpan) {
    TRect bounds;
    auto pieces = Curve(Make({{0, 0}, {5, 5}, {5, 5}, {10, 0}}), bounds);
    for (const TPiece& p : pieces)
        EXPECT_FALSE(p.From == p.To);
    auto single = Curve(Make({{0, 0}, {5, 5}, {10, 0}}), bounds);
    // The span between the two equal points has no length and adds no pieces, so the count matches
    // the same curve without the repetition.
    EXPECT_EQ(pieces.size(), single.size());
}

TEST(Spline, PolylineOpenAndClosed) {
    std::vector<TPiece> pieces;
    TRect bounds;
    Make({{0, 0}, {4, 0}}).DrawPolyline(Control(), &pieces, Record, bounds, true);
    EXPECT_EQ(pieces.size(), 1u); // two points: no closing piece
    pieces.clear();
    TSpline tri = Make({{0, 0}, {4, 0}, {2, 3}});
    tri.DrawPolyline(Control(), &pieces, Record, bounds, true);
    // The closing flag adds a third piece from the last point back to the first. Without it the
    // triangle gives two.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[2].From, (TPoint{2, 3}));
    EXPECT_EQ(pieces[2].To, (TPoint{0, 0}));
    EXPECT_EQ(bounds, (TRect{0, 0, 5, 4}));
    pieces.clear();
    tri.DrawPolyline(Control(), &pieces, Record, bounds, false);
    EXPECT_EQ(pieces.size(), 2u);
    Make({{3, 3}}).DrawPolyline(Control(), &pieces, Record, bounds, true);
    // The bounds still held the triangle's rectangle, so a single point must clear them rather
    // than leave them alone.
    EXPECT_EQ(bounds, TRect{});
}
