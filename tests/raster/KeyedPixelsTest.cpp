// Keys held through a change: the free value a key takes, the least used entry given up where every entry
// is in use, the alpha plane where no value is left, and keys no pixel has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "raster/DIBSurface.h"
#include "raster/KeyedPixels.h"

namespace vell {
namespace {

TEST(KeyedPixels, AFullTableGivesUpItsLeastUsedEntryToTheKey) {
    // 1 bit: white on 6 pixels, black on 1, the key (entry 1 again, after the change) on 2.
    TDIBSurface s;
    s.SetSwappable(false);
    s.SetSize(9, 1, 8);
    s.ColorTable[0] = MakeRGBQuad(255, 255, 255);
    s.ColorTable[1] = MakeRGBQuad(0, 0, 0);
    s.ColorTable[2] = MakeRGBQuad(0, 0, 0);
    s.UpdatePalette();
    const uint32_t row[9] = {0, 0, 2, 0, 1, 0, 2, 0, 0};
    for (int32_t x = 0; x < 9; ++x)
        s.SetPixel(x, 0, row[x]);
    TKeyedPixels keyed;
    keyed.Hold(s, {2});
    EXPECT_EQ(keyed.Reserve(), 1);
    s.ChangeColorDepth(0, 1, 1, false); // two colours, both in use
    keyed.Place();
    const int32_t key = keyed.NewKey(2);
    ASSERT_GE(key, 0);
    for (int32_t x = 0; x < 9; ++x)
        EXPECT_EQ(s.GetPixel(x, 0) == uint32_t(key), row[x] == 2) << x;
    // The black pixel joined white, the nearest other entry in use; the key's entry has a colour of its own.
    EXPECT_NE(s.ColorTable[size_t(key)], s.ColorTable[size_t(1 - key)]);
}

TEST(KeyedPixels, WithNoValueLeftTheTransparentPixelsGoToTheAlphaPlane) {
    // Every 15-bit value is drawn, and one more row holds the key.
    TDIBSurface s;
    s.SetSwappable(false);
    s.SetSize(256, 129, 24);
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 0; x < 256; ++x) {
            const uint32_t v = uint32_t(y) * 256 + uint32_t(x); // 15 bits
            s.SetPixel(x, y, ((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3);
        }
    for (int32_t x = 0; x < 256; ++x)
        s.SetPixel(x, 128, 0xFF00FF);
    const int32_t key = ChangeColorDepthKeyed(s, 0, 15, 255, false, 0xFF00FF);
    EXPECT_EQ(key, -1);
    ASSERT_TRUE(s.AlphaPlane);
    for (int32_t x = 0; x < 256; x += 37) {
        EXPECT_EQ(s.AlphaPlane->GetPixel(x, 128), 0u);
        EXPECT_EQ(s.AlphaPlane->GetPixel(x, 5), 255u);
    }
}

TEST(KeyedPixels, AKeyNoPixelHasReservesNothingAndIsDroppedWhereNothingIsFree) {
    TDIBSurface s;
    s.SetSwappable(false);
    s.SetSize(2, 1, 8);
    s.ColorTable[0] = MakeRGBQuad(255, 0, 0);
    s.ColorTable[1] = MakeRGBQuad(0, 0, 255);
    s.ColorTable[2] = MakeRGBQuad(0, 255, 0);
    s.UpdatePalette();
    s.SetPixel(0, 0, 0);
    s.SetPixel(1, 0, 1);
    TKeyedPixels keyed;
    keyed.Hold(s, {2});
    EXPECT_TRUE(keyed.Any());
    EXPECT_EQ(keyed.Reserve(), 0);
    EXPECT_EQ(keyed.ReducedHighest(1, 1), 1) << "both colours keep their entries";
    s.ChangeColorDepth(0, 1, 1, false);
    keyed.Place();
    EXPECT_EQ(keyed.NewKey(2), -1);
    EXPECT_FALSE(s.AlphaPlane);
    EXPECT_NE(s.GetPixel(0, 0), s.GetPixel(1, 0)) << "no colour was given up";
}

TEST(KeyedPixels, AColourApartIsTheNearestNoEntryInUseHas) {
    TColorTable table{};
    table[0] = MakeRGBQuad(255, 0, 255);
    table[1] = MakeRGBQuad(0, 0, 0);
    std::vector<char> inUse(256, 0);
    inUse[0] = inUse[1] = 1;
    EXPECT_EQ(ColorApart(table, inUse, 5, 0x00FF00), 0x00FF00) << "a free colour stays";
    const int32_t apart = ColorApart(table, inUse, 5, 0xFF00FF);
    EXPECT_NE(apart, 0xFF00FF);
    EXPECT_LE(
        std::abs((apart & 0xFF) - 0xFF) + std::abs(((apart >> 16) & 0xFF) - 0xFF) + ((apart >> 8) & 0xFF), 2);
    EXPECT_EQ(ColorApart(table, inUse, 0, 0xFF00FF), 0xFF00FF) << "the entry itself is left out";
}

} // namespace
} // namespace vell
