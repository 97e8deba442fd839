// The shape rasteriser the layers draw with: ellipses, winding-rule polygons (the dash pattern),
// inverted rectangles, XOR lines and the box-filter stretch.
#include <gtest/gtest.h>

#include "LayerTestSupport.h"
#include "document/RasterShapes.h"

using namespace vell;
using namespace vell::test;

namespace {

TEST(RasterShapes, DashPatternIsDiagonalStripes) {
    TFastLayerList stack(nullptr);
    TDIBSurface& p = stack.GetDashPattern();
    ASSERT_EQ(p.BitCount, 1);
    ASSERT_EQ(p.Width, 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(p.GetPixel(x, y), (x + y) % 8 < 4 ? 0u : 1u) << x << "," << y;
}

TEST(RasterShapes, EllipseIsTheSameAtEveryDepthAndSymmetric) {
    for (int32_t depth : {1, 4, 8, 16, 24, 32}) {
        TDIBSurface s;
        s.SetSize(9, 6, depth);
        s.FillRect(s.GetBounds(), 0);
        FillEllipseRaw(s, 1, 0, 8, 6, 1);
        const char* expected[] = {"...###...", ".#######.", ".#######.",
                                  ".#######.", ".#######.", "...###..."};
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 9; ++x)
                EXPECT_EQ(s.GetPixel(x, y), expected[y][x] == '#' ? 1u : 0u) << depth << " " << x << "," << y;
    }
    // Clipped at the surface edges without harm.
    TDIBSurface small;
    small.SetSize(2, 2, 1);
    small.FillRect(small.GetBounds(), 0);
    FillEllipseRaw(small, -5, -5, 7, 7, 1);
    EXPECT_EQ(small.GetPixel(1, 1), 1u);
}

TEST(RasterShapes, PolygonUsesTheWindingRule) {
    // A five-pointed star drawn in one stroke: its centre winds twice and is filled.
    TDIBSurface s;
    s.SetSize(21, 21, 8);
    s.FillRect(s.GetBounds(), 0);
    FillPolygonRaw(s, {{10, 0}, {16, 20}, {0, 7}, {20, 7}, {4, 20}}, 9);
    EXPECT_EQ(s.GetPixel(10, 10), 9u);
    EXPECT_EQ(s.GetPixel(10, 0), 9u) << "the outline includes the vertices";
    EXPECT_EQ(s.GetPixel(1, 19), 0u);
    EXPECT_EQ(s.GetPixel(20, 20), 0u);
}

TEST(RasterShapes, InvertAndXorLine) {
    TDIBSurface s;
    s.SetSize(4, 2, 1);
    s.FillRect(s.GetBounds(), 0);
    InvertRectRaw(s, Rect(1, 0, 3, 1));
    EXPECT_EQ(RowOf(s, 0), (std::vector<uint32_t>{0, 1, 1, 0}));
    InvertRectRaw(s, Rect(-3, 0, 2, 9));
    EXPECT_EQ(RowOf(s, 0), (std::vector<uint32_t>{1, 0, 1, 0}));
    EXPECT_EQ(RowOf(s, 1), (std::vector<uint32_t>{1, 1, 0, 0}));

    TDIBSurface c;
    c.SetSize(4, 1, 24);
    c.FillRect(c.GetBounds(), 0x0000FF);
    XorLineRaw(c, 0, 0, 3, 0, 0xFFFFFF);
    EXPECT_EQ(RowOf(c), (std::vector<uint32_t>{0xFFFF00, 0xFFFF00, 0xFFFF00, 0x0000FF}))
        << "end point excluded";
}

TEST(RasterShapes, HalftoneAveragesPalettedSourcesIntoColour) {
    TDIBSurface src;
    src.SetSize(4, 2, 8);
    src.ColorTable[1] = TRGBQuad{200, 100, 40, 0};
    src.UpdatePalette();
    src.FillRect(src.GetBounds(), 0);
    src.SetPixel(0, 0, 1);
    src.SetPixel(1, 1, 1);
    TDIBSurface dest;
    dest.SetSize(2, 1, 24);
    dest.FillRect(dest.GetBounds(), 0x123456);
    HalftoneStretch(dest, Rect(0, 0, 2, 1), src, Rect(0, 0, 4, 2));
    // Two of four pixels: half of each channel; the second cell is black.
    EXPECT_EQ(RowOf(dest), (std::vector<uint32_t>{0x143264, 0x000000}));
    // Cells outside the source draw nothing.
    HalftoneStretch(dest, Rect(0, 0, 2, 1), src, Rect(-4, 0, 4, 2));
    EXPECT_EQ(dest.GetPixel(0, 0), 0x143264u);
}

} // namespace
