// The selection layer: edge runs and bounds, combining masks, expand and contract, flips, hit tests
// and the outline.
#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>

#include "LayerTestSupport.h"
#include "document/RasterShapes.h"

using namespace vell;
using namespace vell::test;

namespace {

std::vector<std::string> MaskRows(TDIB& s) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < s.Height; ++y) {
        std::string row;
        for (int32_t x = 0; x < s.Width; ++x)
            row += s.GetPixel(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

std::vector<TPosSize> Runs(TSelectLayer& sel, int list) {
    std::vector<TPosSize> runs = sel.GetEdgeList(list).Items();
    std::sort(runs.begin(), runs.end(), [](const TPosSize& a, const TPosSize& b) {
        return std::tie(a.X, a.Y, a.W, a.H) < std::tie(b.X, b.Y, b.W, b.H);
    });
    return runs;
}

class Selection : public ::testing::Test {
protected:
    std::unique_ptr<TFrameList> Doc = MakeLayerDoc(10, 8, 24);
    TFastLayerList& Stack = StackOf(*Doc);
    TSelectLayer& Sel = *Stack.Selection;
    int Events = 0;
    void SetUp() override {
        Doc->Subscribe(
            [this](TFrameList&, const TDocumentChange& c) { Events += c.Kind == TDocumentChangeKind::Selection; });
    }
};

TEST_F(Selection, RectanglesGiveTheirFourSidesAndMaximalRuns) {
    Sel.SelectRect(Rect(2, 3, 6, 5));
    EXPECT_EQ(Sel.Bounds, Rect(2, 3, 6, 5));
    EXPECT_EQ(Runs(Sel, 0), (std::vector<TPosSize>{{2, 3, 1, 2}}));
    EXPECT_EQ(Runs(Sel, 1), (std::vector<TPosSize>{{5, 3, 1, 2}}));
    EXPECT_EQ(Runs(Sel, 2), (std::vector<TPosSize>{{2, 3, 4, 1}}));
    EXPECT_EQ(Runs(Sel, 3), (std::vector<TPosSize>{{2, 4, 4, 1}}));
    EXPECT_TRUE(Stack.SelectionActive);

    // A single pixel: one run in each list.
    Stack.SetSelectionActive(false);
    Sel.AddRect(Rect(4, 4, 5, 5));
    EXPECT_EQ(Sel.Bounds, Rect(4, 4, 5, 5));
    for (int list = 0; list < 4; ++list)
        EXPECT_EQ(Runs(Sel, list), (std::vector<TPosSize>{{4, 4, 1, 1}})) << list;

    // An L: each straight side is one run.
    Stack.SetSelectionActive(false);
    Sel.AddRect(Rect(0, 0, 4, 1));
    Sel.AddRect(Rect(0, 1, 1, 5));
    EXPECT_EQ(Runs(Sel, 0), (std::vector<TPosSize>{{0, 0, 1, 5}}));
    EXPECT_EQ(Runs(Sel, 1), (std::vector<TPosSize>{{0, 1, 1, 4}, {3, 0, 1, 1}}));
    EXPECT_EQ(Runs(Sel, 2), (std::vector<TPosSize>{{0, 0, 4, 1}}));
    EXPECT_EQ(Runs(Sel, 3), (std::vector<TPosSize>{{0, 4, 1, 1}, {1, 0, 3, 1}}));
    EXPECT_EQ(Sel.Bounds, Rect(0, 0, 4, 5));
    EXPECT_EQ(Sel.OrigBounds, Sel.Bounds);
}

// The edge rebuild as a plain walk: rows for the vertical runs, columns for the horizontal ones.
void ReferenceEdges(TDIB& mask, std::array<std::vector<TPosSize>, 4>& lists, TRect& bounds) {
    const int32_t w = mask.Width, h = mask.Height;
    bounds = Rect(w, h, 0, 0);
    auto at = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < w && y < h && mask.GetPixel(x, y) != 0;
    };
    auto grow = [](std::vector<TPosSize>& list, int32_t x, int32_t y, bool vertical) {
        for (TPosSize& r : list)
            if (vertical ? (r.X == x && r.Y + r.H == y) : (r.Y == y && r.X + r.W == x)) {
                (vertical ? r.H : r.W)++;
                return;
            }
        list.push_back({x, y, 1, 1});
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (at(x, y) && !at(x - 1, y)) grow(lists[0], x, y, true), bounds.Left = std::min(bounds.Left, x);
            if (at(x, y) && !at(x + 1, y))
                grow(lists[1], x, y, true), bounds.Right = std::max(bounds.Right, x + 1);
        }
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y) {
            if (at(x, y) && !at(x, y - 1)) grow(lists[2], x, y, false), bounds.Top = std::min(bounds.Top, y);
            if (at(x, y) && !at(x, y + 1))
                grow(lists[3], x, y, false), bounds.Bottom = std::max(bounds.Bottom, y + 1);
        }
}

TEST_F(Selection, EdgeRebuildMatchesAPlainWalkInContentAndOrder) {
    uint32_t seed = 99;
    for (int32_t width : {1, 7, 8, 13, 64, 77}) {
        auto doc = MakeLayerDoc(width, 11, 8);
        TSelectLayer& sel = *StackOf(*doc).Selection;
        for (int32_t y = 0; y < 11; ++y)
            for (int32_t x = 0; x < width; ++x) {
                seed = seed * 1103515245u + 12345u;
                // Blocky: runs of set and clear pixels, with full bytes now and then.
                sel.Surface->SetPixel(x, y, ((seed >> 16) % 5 < 2 || (x / 8 + y) % 3 == 0) ? 1 : 0);
            }
        TRect bounds;
        sel.UpdateEdges(bounds);
        std::array<std::vector<TPosSize>, 4> expected;
        TRect expectedBounds;
        ReferenceEdges(*sel.Surface, expected, expectedBounds);
        EXPECT_EQ(bounds, expectedBounds) << width;
        for (int list = 0; list < 4; ++list)
            EXPECT_EQ(sel.GetEdgeList(list).Items(), expected[size_t(list)]) << width << " list " << list;
    }
}

TEST_F(Selection, SubtractingEverythingEndsTheSelection) {
    Sel.AddRect(Rect(2, 2, 5, 5));
    Sel.SubtractRect(Rect(1, 1, 6, 6));
    EXPECT_FALSE(Stack.SelectionActive);
    EXPECT_TRUE(Sel.OrigBounds.IsEmpty());
    EXPECT_TRUE(Sel.Bounds.IsEmpty());

    Sel.SelectRect(Rect(0, 0, 10, 8));
    Sel.SubtractRect(Rect(20, 20, 30, 30));
    EXPECT_TRUE(Stack.SelectionActive) << "a rectangle outside the image takes nothing";
    Sel.SubtractRect(Rect(-5, -5, 3, 3));
    EXPECT_EQ(Sel.Bounds, Rect(0, 0, 10, 8));
    EXPECT_EQ(Sel.Surface->GetPixel(2, 2), 0u);
    EXPECT_EQ(Sel.Surface->GetPixel(3, 2), 1u);
}

TEST_F(Selection, EllipsesPolygonsAndSplinesFollowTheRegionRules) {
    Sel.AddEllipse(Rect(1, 0, 8, 6));
    TDIBSurface expected;
    expected.SetSize(10, 8, 1);
    expected.FillRect(expected.GetBounds(), 0);
    FillEllipseRaw(expected, 1, 0, 8, 6, 1);
    EXPECT_EQ(MaskRows(*Sel.Surface), MaskRows(expected));
    Sel.SubtractEllipse(Rect(1, 0, 8, 6));
    EXPECT_FALSE(Stack.SelectionActive);

    // A polygon region leaves out its right and bottom sides and draws no outline.
    Sel.AddPolygon({{1, 1}, {5, 1}, {5, 4}, {1, 4}, {99, 99}}, 3, true);
    EXPECT_EQ(Sel.Bounds, Rect(1, 1, 5, 4));
    // A star in one stroke: its doubly wound centre is inside under the winding rule.
    Stack.SetSelectionActive(false);
    auto doc = MakeLayerDoc(21, 21, 8);
    TSelectLayer& big = *StackOf(*doc).Selection;
    TSpline star;
    for (TPoint p : {TPoint{10, 0}, TPoint{16, 20}, TPoint{0, 7}, TPoint{20, 7}, TPoint{4, 20}})
        star.AddPoint(p);
    big.AddSpline(star, true);
    EXPECT_EQ(big.Surface->GetPixel(10, 10), 1u);
    EXPECT_EQ(big.Surface->GetPixel(10, 1), 1u);
    EXPECT_EQ(big.Surface->GetPixel(2, 18), 0u);
    big.AddPolygon({{0, 0}, {21, 0}, {0, 21}}, 2, false);
    EXPECT_EQ(big.Surface->GetPixel(10, 1), 0u) << "subtracted";
    EXPECT_EQ(big.Surface->GetPixel(12, 15), 1u);

    // Two points make no region: nothing happens at all.
    int before = Events;
    Sel.AddPolygon({{0, 0}, {5, 5}}, 1, true);
    EXPECT_EQ(Events, before);
}

TEST_F(Selection, ExpandGrowsBySquaresContractShrinksFromTheBorderToo) {
    Sel.AddRect(Rect(4, 4, 5, 5));
    Sel.Expand(1);
    EXPECT_EQ(Sel.Bounds, Rect(3, 3, 6, 6));
    Sel.Expand(1);
    EXPECT_EQ(Sel.Bounds, Rect(2, 2, 7, 7)) << "a 5 x 5 square";
    Sel.Contract(1);
    EXPECT_EQ(Sel.Bounds, Rect(3, 3, 6, 6));
    EXPECT_EQ(Sel.Surface->GetPixel(3, 3), 1u) << "a full 3 x 3 square";

    Sel.SelectRect(Rect(0, 0, 10, 8));
    Sel.Contract(2);
    EXPECT_EQ(Sel.Bounds, Rect(2, 2, 8, 6)) << "the image border counts as unselected";
    Sel.Invert();
    EXPECT_EQ(Sel.Surface->GetPixel(0, 0), 1u);
    EXPECT_EQ(Sel.Surface->GetPixel(4, 4), 0u);
    EXPECT_EQ(Sel.Bounds, Rect(0, 0, 10, 8));
    Sel.Expand(1000000);
    EXPECT_EQ(Sel.Surface->GetPixel(4, 4), 1u) << "a huge radius covers the image";
    EXPECT_TRUE(Stack.SelectionActive);
}

TEST_F(Selection, UnionMaskAndAssignCopyMaskAndRuns) {
    TDIBSurface other;
    other.SetSize(4, 4, 1);
    other.FillRect(other.GetBounds(), 0);
    other.FillRect(Rect(1, 1, 3, 2), 1);
    Sel.UnionMask(other);
    EXPECT_EQ(Sel.Bounds, Rect(1, 1, 3, 2));
    TSelectLayer copy(nullptr);
    copy.Angle = 12;
    copy.Assign(Sel);
    EXPECT_EQ(copy.Bounds, Rect(1, 1, 3, 2));
    EXPECT_EQ(MaskRows(*copy.Surface), MaskRows(*Sel.Surface));
    EXPECT_EQ(Runs(copy, 3), Runs(Sel, 3));
    EXPECT_EQ(copy.Angle, 12) << "the angle is not copied";
}

TEST_F(Selection, FlipsMirrorTheRunsInsideTheOriginalBounds) {
    // An L in (2, 1, 6, 5); mirrored inside those bounds it must give the runs of the mirrored L.
    Sel.AddRect(Rect(2, 1, 6, 2));
    Sel.AddRect(Rect(2, 2, 3, 5));
    auto mirrorDoc = MakeLayerDoc(10, 8, 24);
    TSelectLayer& mirrored = *StackOf(*mirrorDoc).Selection;
    mirrored.AddRect(Rect(2, 1, 6, 2));
    mirrored.AddRect(Rect(5, 2, 6, 5));
    Sel.FlipH(false);
    for (int list = 0; list < 4; ++list)
        EXPECT_EQ(Runs(Sel, list), Runs(mirrored, list)) << list;
    // Flipping vertically exchanges top and bottom runs.
    auto before = Runs(Sel, 2);
    Sel.FlipV(false);
    Sel.FlipV(false);
    EXPECT_EQ(Runs(Sel, 2), before);
}

// A stand-in for the text tool's layer.
struct TFakeText : TFastLayer {
    using TFastLayer::TFastLayer;
    bool IsTextLayer() const override { return true; }
};

TEST_F(Selection, HitTestFindsHandlesInOrderThenTheInside) {
    auto doc = MakeLayerDoc(100, 100, 24);
    TFastLayerList& stack = StackOf(*doc);
    TSelectLayer& sel = *stack.Selection;
    sel.SelectRect(Rect(10, 10, 30, 20));
    struct TCase {
        int32_t x, y, zoom, hit;
    };
    const TCase cases[] = {
        {10, 10, 100, shTopLeft},
        {13, 13, 100, shTopLeft},
        {14, 14, 100, shInside},
        {6, 6, 100, shTopLeft},
        {5, 5, 100, shNone},
        {30, 10, 100, shTopRight},
        {10, 20, 100, shBottomLeft},
        {30, 20, 100, shBottomRight},
        {20, 10, 100, shTopMiddle},
        {20, 20, 100, shBottomMiddle},
        {10, 15, 100, shLeftMiddle},
        {30, 15, 100, shRightMiddle},
        // The handle keeps 20 screen pixels off the right side: the centre x 20 plus 30.
        {50, 15, 100, shRotation},
        {0, 0, 100, shNone},
        {20, 20, 200, shTopLeft},
        {60, 40, 200, shBottomRight},
        {40, 30, 200, shInside},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(sel.HitTest(c.x, c.y, c.zoom), c.hit) << c.x << "," << c.y << " at " << c.zoom;
    EXPECT_EQ(sel.GetHandleFlipAngle(100), 0);

    // A side middle inside a corner's box gives the corner.
    sel.SelectRect(Rect(10, 10, 16, 20));
    EXPECT_EQ(sel.HitTest(12, 10, 100), shTopLeft);
    EXPECT_EQ(sel.HitTest(14, 10, 100), shTopRight);

    // Near the image's right side the handle is mirrored to the left.
    sel.SelectRect(Rect(70, 10, 90, 20));
    EXPECT_DOUBLE_EQ(sel.GetHandleFlipAngle(100), std::numbers::pi);
    EXPECT_EQ(sel.HitTest(50, 15, 100), shRotation);
    TPoint centre;
    sel.GetRotationCentre(100, centre);
    EXPECT_EQ(centre, (TPoint{80, 15}));

    // With a text layer only the inside counts.
    stack.Add(std::make_unique<TFakeText>(&stack));
    EXPECT_EQ(sel.HitTest(70, 10, 100), shInside);
    EXPECT_EQ(sel.HitTest(69, 9, 100), shNone);
    sel.Bounds = Rect(5, 5, 5, 9);
    EXPECT_EQ(sel.HitTest(5, 5, 100), shNone) << "zero width";
}

TEST_F(Selection, TheCanvasOutlineMatchesTheViewAndTurnedHandlesGoWithTheFrame) {
    auto doc = MakeLayerDoc(16, 16, 24);
    TFastLayerList& stack = StackOf(*doc);
    TSelectLayer& sel = *stack.Selection;
    sel.SelectRect(Rect(2, 2, 10, 10));
    auto fresh = [](int32_t size) {
        auto t = std::make_unique<TDIBSurface>();
        t->SetSize(size, size, 24);
        t->FillRect(t->GetBounds(), 0x336699);
        return t;
    };
    auto view = fresh(32), canvas = fresh(32);
    sel.PaintOutline(*view, false, TViewParams{0, 0, 0, 0, 32, 32, 200});
    sel.PaintOutlineOnCanvas(*canvas, 0, 0, 32, 32, 0, 0, 16, 16, false);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x)
            ASSERT_EQ(canvas->GetPixel(x, y), view->GetPixel(x, y)) << x << "," << y;
    // The left run at image x 2 sits on view column 4, and the top-left handle on the corner (4, 4).
    EXPECT_NE(view->GetPixel(4, 12), 0x336699u);
    EXPECT_NE(view->GetPixel(0, 4), 0x336699u);
    // Turned by 30 degrees the handles go with the frame: the top-left one from the upright corner to
    // the turned corner (4.5, 0.5), view (9, 1), and the hit test finds it there.
    sel.Angle = 30;
    auto rotated = fresh(32);
    sel.PaintOutline(*rotated, false, TViewParams{0, 0, 0, 0, 32, 32, 200});
    EXPECT_EQ(rotated->GetPixel(0, 4), 0x336699u) << "a handle is left on the upright corner";
    EXPECT_NE(rotated->GetPixel(5, 3), 0x336699u) << "no handle on the turned corner";
    EXPECT_EQ(sel.HandlePoints(200)[0], (TPoint{9, 1}));
    EXPECT_EQ(sel.HitTest(9, 1, 200), shTopLeft);
    EXPECT_NE(sel.HitTest(4, 4, 200), shTopLeft);
}

// After a quarter turn the frame shows upright again with width and height exchanged about its centre:
// its handles and its inside are that rectangle's, and the float's rectangle comes back from it exactly.
TEST_F(Selection, AQuarterTurnShowsTheExchangedRectangleWithItsHandles) {
    auto doc = MakeLayerDoc(32, 32, 24);
    TSelectLayer& sel = *StackOf(*doc).Selection;
    sel.SelectRect(Rect(4, 10, 24, 18));
    for (const double angle : {90.0, 270.0, -90.0, 450.0}) {
        SCOPED_TRACE(angle);
        sel.Angle = angle;
        const TRect shown = sel.ShownBounds();
        EXPECT_EQ(shown, Rect(10, 4, 18, 24));
        int32_t q = 0;
        ASSERT_TRUE(QuarterTurns(angle, q));
        EXPECT_EQ(UnturnedRect(shown, q), sel.Bounds);
        // At 400 % the handles lie apart.
        EXPECT_EQ(sel.HitTest(72, 56, 400), shRightMiddle);
        EXPECT_EQ(sel.HitTest(56, 96, 400), shBottomMiddle);
        EXPECT_EQ(sel.HitTest(40, 16, 400), shTopLeft);
        EXPECT_EQ(sel.HitTest(96, 56, 400), shNone) << "the upright rectangle's right side";
        EXPECT_EQ(sel.HitTest(50, 60, 400), shInside);
        EXPECT_EQ(sel.HitTest(90, 48, 400), shNone);
    }
    // Odd sizes: every rectangle comes back from its exchange.
    for (const TRect& r : {Rect(3, 5, 10, 8), Rect(0, 0, 1, 6), Rect(-7, 2, 4, 11)}) {
        TRect turned = r;
        RotateRectBounds(turned, 90);
        EXPECT_EQ(UnturnedRect(turned, 1), r);
        EXPECT_EQ(UnturnedRect(turned, 3), r);
    }
}

} // namespace
