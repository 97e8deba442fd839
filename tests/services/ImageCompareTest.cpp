/*
 * Checks colour conversion, colour table equality and the comparison of rectangles in two bitmaps.
 * The comparisons start from matching content and then change a single bit, size or depth, so a
 * wrong answer points at that one change.
 */
#include "services/ImageCompare.h"

#include "raster/DIB.h"

#include <gtest/gtest.h>

using namespace vell;

namespace {

// Writes a repeatable pattern that fits the depth: with seed 5 at 4 bits, pixel (2, 1) is (14 +
// 13) ^ 5 = 30, masked to 14.
void Fill(TDIB& d, int32_t w, int32_t h, int32_t bits, uint32_t seed) {
    // The masks go in before SetSize, which refuses 16 bits while the format is still 8-8-8.
    if (bits == 16) d.PixelFormat = MakeDIBPixelFormat(5, 6, 5);
    d.SetSize(w, h, bits);
    // Shifting a 32-bit value by 32 is undefined, hence the separate case.
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            d.SetPixel(x, y, (uint32_t(x * 7 + y * 13) ^ seed) & mask);
}

TEST(ImageCompare, ColourConversions) {
    const TRGBQuad q{0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(RGBQuadToColor(q), 0x112233);
    EXPECT_EQ(ColorToRGBQuad(0x7F112233), (TRGBQuad{0x11, 0x22, 0x33, 0}));
}

TEST(ImageCompare, ColourTables) {
    TDIB a, b;
    a.SetSize(2, 2, 8);
    b.SetSize(2, 2, 8);
    a.ColorTable = MakeGreyColorTable();
    b.ColorTable = a.ColorTable;
    EXPECT_TRUE(SameColorTable(a, b));
    b.ColorTable[200].rgbRed ^= 1;
    EXPECT_FALSE(SameColorTable(a, b));

    TDIB c, d;
    c.SetSize(2, 2, 4);
    d.SetSize(2, 2, 4);
    c.ColorTable = MakeGreyColorTable();
    d.ColorTable = c.ColorTable;
    d.ColorTable[200].rgbRed ^= 1;
    EXPECT_TRUE(SameColorTable(c, d)) << "only the first 16 entries count at 4 bits";
    d.SetSize(2, 2, 8);
    EXPECT_FALSE(SameColorTable(c, d));
}

TEST(ImageCompare, AreasAtEveryDepth) {
    for (int32_t bits : {1, 4, 8, 16, 24, 32}) {
        TDIB a, b;
        Fill(a, 23, 9, bits, 5);
        // b holds a's pixels shifted by (3, 2): the same area at an unaligned offset.
        if (bits == 16) b.PixelFormat = MakeDIBPixelFormat(5, 6, 5);
        b.SetSize(30, 12, bits);
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 30; ++x)
                b.SetPixel(x, y, 0);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 23; ++x)
                b.SetPixel(x + 3, y + 2, a.GetPixel(x, y));
        // Right and bottom are exclusive: both areas are 19 x 7, and the last pixel inside rb is
        // (22, 9).
        const TRect ra = Rect(1, 1, 20, 8), rb = Rect(4, 3, 23, 10);
        EXPECT_TRUE(SameDIBRect(a, ra, b, rb)) << bits;
        // One pixel just inside the edge differs; the pixel just outside must not matter.
        b.SetPixel(22, 9, b.GetPixel(22, 9) ^ 1);
        EXPECT_FALSE(SameDIBRect(a, ra, b, rb)) << bits;
        b.SetPixel(22, 9, b.GetPixel(22, 9) ^ 1);
        b.SetPixel(23, 9, b.GetPixel(23, 9) ^ 1);
        EXPECT_TRUE(SameDIBRect(a, ra, b, rb)) << bits;

        EXPECT_FALSE(SameDIBRect(a, ra, b, Rect(4, 3, 24, 10))) << "sizes differ";
        // Also 19 x 7, so only the right edge, 29 against a width of 23, can cause the refusal.
        EXPECT_FALSE(SameDIBRect(a, Rect(10, 0, 29, 7), b, rb)) << "outside the image";
    }
    TDIB c, d;
    // Values reach at most 60, so both depths hold the same numbers.
    Fill(c, 4, 4, 8, 0);
    Fill(d, 4, 4, 24, 0);
    EXPECT_FALSE(SameDIBRect(c, Rect(0, 0, 4, 4), d, Rect(0, 0, 4, 4))) << "depths differ";
}

} // namespace
