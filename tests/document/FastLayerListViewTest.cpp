// Painting a frame into a view buffer: zoom, halftone, onion skin, pixel and custom grids and the
// selection outline, checked against small images written out by hand.
#include <gtest/gtest.h>

#include <map>

#include "LayerTestSupport.h"

using namespace vell;
using namespace vell::test;

namespace {

constexpr uint32_t G1 = 0x0000C0, G2 = 0x000080; // grid colours as raw 24-bit values
constexpr uint32_t Bg = 0x505050;                // view buffer before painting

class ViewPaint : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings.GridCol1 = 0xC00000; // colour values: blue-ish, raw 0x0000C0
        AppSettings.GridCol2 = 0x800000;
        AppSettings.Halftone = false;
    }
    TSettingsGuard Guard;

    static void Prepare(TDIBSurface& t, int32_t w, int32_t h) {
        t.SetSize(w, h, 24);
        t.FillRect(t.GetBounds(), Bg);
    }
    // A 2 x 2 frame of four colours: a b over c d in the legends below.
    static std::unique_ptr<TFrameList> FourColours() {
        auto doc = MakeLayerDoc(2, 2, 24);
        TFastLayerList& stack = StackOf(*doc);
        SetRow(*PixelLayer(stack, 0).Surface, {0xAA0000, 0x00BB00}, 0);
        SetRow(*PixelLayer(stack, 0).Surface, {0x0000CC, 0xDDDDDD}, 1);
        stack.Refresh();
        return doc;
    }
    // Compares a target with rows of characters looked up in a legend.
    static void ExpectImage(TDIBSurface& t, const std::vector<std::string>& rows,
                            const std::map<char, uint32_t>& legend) {
        ASSERT_EQ(static_cast<int32_t>(rows.size()), t.Height);
        for (int32_t y = 0; y < t.Height; ++y)
            for (int32_t x = 0; x < t.Width; ++x)
                EXPECT_EQ(t.GetPixel(x, y), legend.at(rows[size_t(y)][size_t(x)])) << "at " << x << "," << y;
    }
};

TEST_F(ViewPaint, HundredPercentWithoutExtras) {
    auto doc = MakeLayerDoc(2, 2, 8);
    TFastLayerList& stack = StackOf(*doc);
    SetRow(*PixelLayer(stack, 0).Surface, {0, 1}, 0);
    SetRow(*PixelLayer(stack, 0).Surface, {2, 3}, 1);
    stack.Changed = true; // the paint refreshes first
    TDIBSurface t;
    Prepare(t, 4, 3);
    stack.PaintView(t, 1, 1, false, 100, nullptr, 1, 0, 0, 2, 2, 2, 2);
    ExpectImage(t, {"....", ".kw.", ".rb."},
                {{'.', Bg}, {'k', 0x000000}, {'w', 0xFFFFFF}, {'r', 0xFF0000}, {'b', 0x0000FF}});
    EXPECT_FALSE(stack.Changed);

    TDIBSurface untouched;
    Prepare(untouched, 2, 2);
    stack.PaintView(untouched, 0, 0, false, 100, nullptr, 1, 0, 0, 0, 2, 2, 2);
    EXPECT_EQ(untouched.GetPixel(0, 0), Bg) << "a zero-sized source paints nothing";
}

TEST_F(ViewPaint, FourHundredPercentWithPixelGrid) {
    auto doc = FourColours();
    TFastLayerList& stack = StackOf(*doc);
    TDIBSurface t;
    Prepare(t, 8, 8);
    stack.PaintView(t, 0, 0, false, 400, nullptr, 1, 0, 0, 2, 2, 8, 8);
    // Lines every 4 target pixels, dotted: colour 1 where x + y is even.
    ExpectImage(t,
                {"12121212", //
                 "2aaa2bbb", //
                 "1aaa1bbb", //
                 "2aaa2bbb", //
                 "12121212", //
                 "2ccc2ddd", //
                 "1ccc1ddd", //
                 "2ccc2ddd"},
                {{'1', G1}, {'2', G2}, {'a', 0xAA0000}, {'b', 0x00BB00}, {'c', 0x0000CC}, {'d', 0xDDDDDD}});

    TDIBSurface plain;
    Prepare(plain, 2, 2);
    stack.PaintView(plain, 0, 0, false, 100, nullptr, 1, 0, 0, 2, 2, 2, 2);
    EXPECT_EQ(plain.GetPixel(0, 0), 0xAA0000u) << "step 1 at 100 %: no pixel grid";
}

TEST_F(ViewPaint, ImageNarrowerThanTheViewGetsItsGridOnlyOverTheImage) {
    auto doc = FourColours();
    TFastLayerList& stack = StackOf(*doc);
    TDIBSurface t;
    Prepare(t, 8, 4);
    // Source from column -1 at 200 %: the image lands at target columns 2..5.
    stack.PaintView(t, 0, 0, false, 200, nullptr, 1, -1, 0, 4, 2, 8, 4);
    ExpectImage(t,
                {"..1212..", //
                 "..2a2b..", //
                 "..1212..", //
                 "..2c2d.."},
                {{'.', Bg},
                 {'1', G1},
                 {'2', G2},
                 {'a', 0xAA0000},
                 {'b', 0x00BB00},
                 {'c', 0x0000CC},
                 {'d', 0xDDDDDD}});
}

TEST_F(ViewPaint, TwentyFivePercentNearestOrHalftone) {
    auto doc = MakeLayerDoc(8, 4, 24);
    TFastLayerList& stack = StackOf(*doc);
    TDIBSurface& s = *PixelLayer(stack, 0).Surface;
    s.FillRect(Rect(0, 0, 4, 4), 0x000000);
    s.FillRect(Rect(4, 0, 8, 4), 0xFFFFFF);
    s.SetPixel(0, 0, 0x404040); // one odd pixel in the first block
    s.SetPixel(4, 0, 0x000000);
    stack.Refresh();
    TDIBSurface t;
    Prepare(t, 2, 1);
    stack.PaintView(t, 0, 0, false, 25, nullptr, 1, 0, 0, 8, 4, 2, 1);
    EXPECT_EQ(RowOf(t), (std::vector<uint32_t>{0x404040, 0x000000}))
        << "nearest takes the block's first pixel";

    AppSettings.Halftone = true;
    stack.PaintView(t, 0, 0, false, 25, nullptr, 1, 0, 0, 8, 4, 2, 1);
    // Box averages: 0x40 / 16 = 4; (15 * 255) / 16 = 239.
    EXPECT_EQ(RowOf(t), (std::vector<uint32_t>{0x040404, 0xEFEFEF}));
}

TEST_F(ViewPaint, OnionSkinShowsNeighboursWhereTheFrameIsTransparent) {
    AppSettings.OnionLoop = true;
    AppSettings.Onion = 64;
    auto doc = MakeLayerDoc(2, 1, 24, 2);
    TFastLayerList& current = StackOf(*doc, 0);
    SetRow(*PixelLayer(current, 0).Surface, {0xFFFFFF, 0x000000});
    current.Refresh();
    doc->GetFrameRaw(0)->TransColor = 0xFFFFFF;
    TFastLayerList& other = StackOf(*doc, 1);
    SetRow(*PixelLayer(other, 0).Surface, {0xFF0000, 0xFF0000});
    other.Refresh();
    // Frame 0 with both bits: the previous neighbour is frame 1 (loop), the next (also frame 1) is dropped.
    doc->SetOnionMode(3);
    TDIBSurface t;
    Prepare(t, 2, 1);
    current.PaintView(t, 0, 0, false, 100, nullptr, 0, 0, 0, 2, 1, 2, 1);
    // (64 * neighbour + 191 * white) >> 8: red 254, green and blue 190.
    EXPECT_EQ(RowOf(t), (std::vector<uint32_t>{0xFEBEBE, 0x000000}));
    EXPECT_FALSE(doc->OnionDirty);

    // The tool preview's shape is left out, once.
    doc->PreviewMask->SetPixel(0, 0, 1);
    doc->PreviewMaskValid = true;
    current.PaintView(t, 0, 0, false, 100, nullptr, 0, 0, 0, 2, 1, 2, 1);
    EXPECT_EQ(RowOf(t), (std::vector<uint32_t>{0xFFFFFF, 0x000000}));
    EXPECT_FALSE(doc->PreviewMaskValid);

    // No onion skin without a transparent colour, nor with no-extras.
    doc->GetFrameRaw(0)->TransColor = -1;
    current.PaintView(t, 0, 0, false, 100, nullptr, 0, 0, 0, 2, 1, 2, 1);
    EXPECT_EQ(RowOf(t), (std::vector<uint32_t>{0xFFFFFF, 0x000000}));
    doc->GetFrameRaw(0)->TransColor = 0xFFFFFF;
    current.PaintView(t, 0, 0, true, 100, nullptr, 0, 0, 0, 2, 1, 2, 1);
    EXPECT_EQ(RowOf(t), (std::vector<uint32_t>{0xFFFFFF, 0x000000}));
}

TEST_F(ViewPaint, CustomGridsFollowTheirOriginAndSkipEmptyCells) {
    AppSettings.SnapCol1 = 0x0000FF; // raw 0xFF0000
    AppSettings.SnapCol2 = -1;
    auto doc = MakeLayerDoc(8, 3, 24);
    TFastLayerList& stack = StackOf(*doc);
    PixelLayer(stack, 0).Surface->FillRect(Rect(0, 0, 8, 3), 0x000000);
    stack.Refresh();
    TViewGridSet set;
    set.Main = TViewGrid{1, 0, 4, 2, false, -1, -1};
    set.SubGrids.push_back(TViewGrid{0, 0, 0, 0, true, 0x00FF00, 0x00FF00}); // no cells: skipped
    TDIBSurface t;
    Prepare(t, 6, 3);
    // Source from column 2: lines at image columns 5 (target 3) and rows 0 and 2; only even pixels
    // take the colour, odd ones keep the image.
    stack.PaintView(t, 0, 0, false, 100, &set, 0, 2, 0, 6, 3, 6, 3);
    ExpectImage(t,
                {"S.S.S.", //
                 "...S..", //
                 "S.S.S."},
                {{'S', 0xFF0000}, {'.', 0x000000}});

    set.Visible = false;
    TDIBSurface hidden;
    Prepare(hidden, 6, 3);
    stack.PaintView(hidden, 0, 0, false, 100, &set, 0, 2, 0, 6, 3, 6, 3);
    EXPECT_EQ(hidden.GetPixel(0, 0), 0u);
}

TEST_F(ViewPaint, ACellSideOfZeroLeavesOnlyThatAxisWithoutLines) {
    auto doc = MakeLayerDoc(4, 3, 24);
    TFastLayerList& stack = StackOf(*doc);
    PixelLayer(stack, 0).Surface->FillRect(Rect(0, 0, 4, 3), 0x000000);
    stack.Refresh();
    const struct {
        const char* Name;
        int32_t X, Y;
        std::vector<std::string> Rows;
    } cases[] = {
        {"columns only", 2, 0, {"S.S.", "S.S.", "S.S."}},
        {"rows only", 0, 2, {"SSSS", "....", "SSSS"}},
        {"neither", 0, 0, {"....", "....", "...."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TViewGridSet set;
        set.Main = TViewGrid{0, 0, c.X, c.Y, true, 0x0000FF, 0x0000FF};
        TDIBSurface t;
        Prepare(t, 4, 3);
        stack.PaintView(t, 0, 0, false, 100, &set, 0, 0, 0, 4, 3, 4, 3);
        ExpectImage(t, c.Rows, {{'S', 0xFF0000}, {'.', 0x000000}});
    }
}

TEST_F(ViewPaint, SelectionOutlineMarchesWithTheDashPattern) {
    auto doc = MakeLayerDoc(32, 32, 24);
    TFastLayerList& stack = StackOf(*doc);
    PixelLayer(stack, 0).Surface->FillRect(Rect(0, 0, 32, 32), 0x336699);
    stack.Refresh();
    stack.Selection->SelectRect(Rect(2, 2, 30, 30));
    ASSERT_TRUE(stack.SelectionActive);
    TDIBSurface t;
    Prepare(t, 32, 32);
    stack.PaintView(t, 0, 0, false, 100, nullptr, 0, 0, 0, 32, 32, 32, 32);
    // The stripes: black where (x + y) mod 8 < 4.
    auto dash = [](int32_t x, int32_t y) { return (x + y) % 8 < 4 ? 0x000000u : 0xFFFFFFu; };
    for (int32_t y : {8, 9, 10, 22, 23})
        for (int32_t x : {2, 29})
            EXPECT_EQ(t.GetPixel(x, y), dash(x, y)) << x << "," << y;
    for (int32_t x : {8, 9, 10, 22}) {
        EXPECT_EQ(t.GetPixel(x, 2), dash(x, 2));
        EXPECT_EQ(t.GetPixel(x, 29), dash(x, 29));
    }
    EXPECT_EQ(t.GetPixel(3, 9), 0x336699u) << "inside stays";
    // Corner handle at (2, 2): white 9 x 9 frame around a black 7 x 7 frame.
    EXPECT_EQ(t.GetPixel(6, 5), 0xFFFFFFu);
    EXPECT_EQ(t.GetPixel(5, 4), 0x000000u);

    stack.StepMarchingAnts(t);
    EXPECT_EQ(t.GetPixel(2, 9), dash(2, 10)) << "the pattern moved up one row";
    EXPECT_EQ(t.GetPixel(2, 10), dash(2, 11));

    TDIBSurface loupe;
    Prepare(loupe, 32, 32);
    stack.PaintView(loupe, 0, 0, true, 100, nullptr, 0, 0, 0, 32, 32, 32, 32);
    EXPECT_EQ(loupe.GetPixel(2, 9), 0x336699u) << "no outline without extras";
}

TEST_F(ViewPaint, SelectionOutlineRunsSitOnTheZoomedPixelSides) {
    auto doc = MakeLayerDoc(4, 4, 24);
    TFastLayerList& stack = StackOf(*doc);
    stack.Selection->SelectRect(Rect(1, 1, 2, 2));
    TDIBSurface t;
    Prepare(t, 16, 16);
    stack.Selection->PaintOutline(t, true, TViewParams{0, 0, 0, 0, 16, 16, 400});
    // Image pixel (1, 1) covers target 4..7: left side column 4, right side 7, top row 4, bottom row 7.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            bool side = x >= 4 && x <= 7 && y >= 4 && y <= 7 && (x == 4 || x == 7 || y == 4 || y == 7);
            uint32_t expected = !side ? Bg : (x + y) % 8 < 4 ? 0x000000u : 0xFFFFFFu;
            EXPECT_EQ(t.GetPixel(x, y), expected) << x << "," << y;
        }
}

} // namespace
