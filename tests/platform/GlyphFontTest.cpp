#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "platform/GlyphFont.h"

namespace vell {
namespace {

constexpr const char* Face = "DejaVu Sans";

int CountSet(const std::vector<uint8_t>& mask) {
    return std::accumulate(mask.begin(), mask.end(), 0);
}

TEST(GlyphFont, HeightsKeepTheirSignMeaning) {
    ASSERT_TRUE(EnsureGuiApplication());
    int32_t w, h;
    // A positive height is the cell: ascent + descent come to it.
    TGlyphFont cell(Face, 40, 0);
    ASSERT_TRUE(cell.Valid());
    ASSERT_TRUE(cell.Measure('M', false, w, h));
    EXPECT_NEAR(h, 40, 1);
    // A negative height is the em, so the cell is taller than it.
    TGlyphFont em(Face, -40, 0);
    ASSERT_TRUE(em.Measure('M', false, w, h));
    EXPECT_GT(h, 42);
    // 0 is the default cell height.
    TGlyphFont deflt(Face, 0, 0);
    ASSERT_TRUE(deflt.Measure('M', false, w, h));
    EXPECT_NEAR(h, DefaultGlyphCellHeight, 1);
}

TEST(GlyphFont, ExactMetricsAddTheUnderlineThickness) {
    TGlyphFont font(Face, -30, 0);
    int32_t w1, h1, w2, h2;
    ASSERT_TRUE(font.Measure('x', false, w1, h1));
    ASSERT_TRUE(font.Measure('x', true, w2, h2));
    EXPECT_EQ(w1, w2);
    EXPECT_GT(h2, h1);
    EXPECT_FALSE(font.Measure(0, false, w1, h1));
    EXPECT_FALSE(font.Measure(0x110000, false, w1, h1));
}

TEST(GlyphFont, RendersTwoLevelGlyphsInsideTheCellAtItsOffset) {
    TGlyphFont font(Face, -30, 0);
    int32_t w, h;
    ASSERT_TRUE(font.Measure('H', false, w, h));
    std::vector<uint8_t> at0, shifted;
    font.Render('H', 0, 0, 2 * w + 10, h + 10, at0);
    font.Render('H', 4, 6, 2 * w + 10, h + 10, shifted);
    ASSERT_GT(CountSet(at0), 20);
    EXPECT_TRUE(std::all_of(at0.begin(), at0.end(), [](uint8_t v) { return v <= 1; }));
    // The same glyph moved by the offset.
    const int32_t stride = 2 * w + 10;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < 2 * w; ++x)
            EXPECT_EQ(at0[size_t(y * stride + x)], shifted[size_t((y + 6) * stride + x + 4)])
                << x << "," << y;
    // A space draws nothing; bold covers more than regular.
    std::vector<uint8_t> space, bold;
    font.Render(' ', 0, 0, 2 * w, h, space);
    EXPECT_EQ(CountSet(space), 0);
    TGlyphFont boldFont(Face, -30, fsBold);
    boldFont.Render('H', 0, 0, 2 * w + 10, h + 10, bold);
    EXPECT_GT(CountSet(bold), CountSet(at0));
}

TEST(GlyphFont, AbsurdHeightsAreCappedNotFatal) {
    TGlyphFont font(Face, -2000000000, fsItalic);
    int32_t w, h;
    ASSERT_TRUE(font.Measure('W', false, w, h));
    EXPECT_GT(w, 0);
    EXPECT_LT(h, 100000);
}

} // namespace
} // namespace vell
