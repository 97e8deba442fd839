/*
 * Pins down the integer rules of the rectangle helpers, the rotation handles and the hit list.
 * Rectangles are half-open: right and bottom lie just outside, so handle corners sit at max - 1.
 * Both rotation calls overwrite the rectangle they are given with the bounds of the turned one,
 * which is why a test sets it afresh before calling again.
 */
#include "services/Geometry.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>
#include <numbers>

using namespace vell;

namespace {

TEST(Geometry, RectangleTests) {
    EXPECT_TRUE(PointInRect(0, 0, Rect(0, 0, 1, 1)));
    EXPECT_FALSE(PointInRect(1, 0, Rect(0, 0, 1, 1)));
    EXPECT_TRUE(RectsOverlap(Rect(0, 0, 5, 5), Rect(4, 4, 8, 8)));
    EXPECT_FALSE(RectsOverlap(Rect(0, 0, 5, 5), Rect(5, 0, 8, 5))) << "touching is not overlapping";
    // An empty rectangle still counts: its corner (0, 0) stretches the result to (0, 0, 6, 6)
    // instead of being ignored.
    EXPECT_EQ(UnionRects(Rect(0, 0, 0, 0), Rect(5, 5, 6, 6)), Rect(0, 0, 6, 6));
}

// A quarter turn about the centre (5, 2) sends corner (0, 0) to (7, -3) and (10, 4) to (3, 7),
// hence the bounds (3, -3, 7, 7). Turning by 270 degrees gives the same bounds, so these cases
// cannot tell the two directions apart; the handle positions can.
TEST(Geometry, RotateRectBounds) {
    struct Case {
        TRect in;
        double angle;
        TRect out;
    } cases[] = {
        {Rect(0, 0, 10, 4), 90, Rect(3, -3, 7, 7)},
        {Rect(0, 0, 10, 4), 270, Rect(3, -3, 7, 7)},
        {Rect(0, 0, 10, 4), 180, Rect(0, 0, 10, 4)},
        {Rect(0, 0, 10, 4), 0, Rect(0, 0, 10, 4)},
        // Corners (5,-2.07), (12.07,5), (-2.07,5), (5,12.07) round to -2 and 12: max + 1 = 13.
        {Rect(0, 0, 10, 10), 45, Rect(-2, -2, 13, 13)},
    };
    for (const Case& c : cases) {
        TRect r = c.in;
        RotateRectBounds(r, c.angle);
        EXPECT_EQ(r, c.out) << c.angle;
    }
}

TEST(Geometry, RotatedRectHandles) {
    TRectHandles h;
    // Starts at a value no check expects, so finding 0 afterwards shows that the call wrote it.
    double offset = -1;
    TRect r = Rect(0, 0, 9, 4);
    GetRotatedRectHandles(r, h, 0, 0, 1.0, offset);
    EXPECT_EQ(h, (TRectHandles{{0, 0}, {8, 0}, {0, 3}, {8, 3}, {7, 2}, {4, 2}}));
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(r, Rect(0, 0, 9, 4));

    r = Rect(0, 0, 2, 2);
    GetRotatedRectHandles(r, h, 0, 0, 1.0, offset);
    EXPECT_EQ(h.Handle, Point(2, 1)) << "a narrow rectangle keeps a distance of 1";

    r = Rect(0, 0, 10, 4);
    // TopLeft follows the original corner, not the upper left of the new bounds: (0, 0) turns to
    // (7, -3) and is pulled in to pixel (6, -3). The handle, 3 right of the centre before the
    // turn, ends 3 below it at (5, 5).
    GetRotatedRectHandles(r, h, 90, 0, 1.0, offset);
    EXPECT_EQ(r, Rect(3, -3, 7, 7));
    EXPECT_EQ(h, (TRectHandles{{6, -3}, {6, 6}, {3, -3}, {3, 6}, {5, 5}, {5, 2}}));

    r = Rect(0, 0, 10, 4);
    GetRotatedRectHandles(r, h, 270, 0, 1.0, offset);
    EXPECT_EQ(h, (TRectHandles{{3, 6}, {3, -3}, {6, 6}, {6, -3}, {5, -1}, {5, 2}}));

    r = Rect(0, 0, 10, 4);
    GetRotatedRectHandles(r, h, 180, 0, 1.0, offset);
    EXPECT_EQ(h, (TRectHandles{{9, 3}, {0, 3}, {9, 0}, {0, 0}, {2, 2}, {5, 2}}));

    // Near the right edge the handle keeps 20 screen pixels off it, or flips left at the limit.
    r = Rect(0, 0, 30, 10);
    GetRotatedRectHandles(r, h, 0, 100, 1.0, offset);
    EXPECT_EQ(h.Handle, Point(50, 5));
    EXPECT_EQ(offset, 0);
    r = Rect(0, 0, 30, 10);
    // With the limit at 40 the spot right of the rectangle, 30 + 20 = 50, no longer fits. The
    // handle goes to 0 - 20 = -20 instead, and offset reports the half turn.
    GetRotatedRectHandles(r, h, 0, 40, 1.0, offset);
    EXPECT_EQ(h.Handle, Point(-20, 5));
    EXPECT_EQ(offset, std::numbers::pi);
    r = Rect(0, 0, 30, 10);
    GetRotatedRectHandles(r, h, 0, 100, 4.0, offset);
    EXPECT_EQ(h.Handle, Point(25, 5)) << "at 400 % the handle is far enough already";

    r = Rect(0, 0, 10, 10);
    GetRotatedRectHandles(r, h, 45, 0, 1.0, offset);
    EXPECT_EQ(r, Rect(-2, -2, 13, 13));
    EXPECT_EQ(h.TopLeft, Point(5, -2));
    EXPECT_EQ(h.Center, Point(5, 5));
    EXPECT_EQ(h.Handle, Point(7, 7)) << "(8, 5) rotated about (5, 5)";
}

TEST(Geometry, PosSizeList) {
    TPosSizeList list;
    EXPECT_EQ(list.Add(0, 0, 4, 1), 0);
    EXPECT_EQ(list.Add(2, 0, 4, 1), 1);
    EXPECT_EQ(list.IndexAt(3, 0), 0) << "the first hit wins";
    EXPECT_EQ(list.IndexAt(5, 0), 1);
    EXPECT_EQ(list.IndexAt(6, 0), -1);
    EXPECT_EQ(list.IndexAt(0, 1), -1);
    // Item 0 now covers x = 0 alone, so (3, 0) falls through to item 1, which spans 2 to 5.
    list.SetWidth(0, 1);
    EXPECT_EQ(list.IndexAt(3, 0), 1);
    try {
        list.GetItem(2);
        FAIL();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "Invalid Index");
    }
    TPosSizeList copy;
    copy.Assign(list);
    EXPECT_EQ(copy.GetItem(1), (TPosSize{2, 0, 4, 1}));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(copy.Count(), 2);
}

} // namespace
