// Keys held through a change: the free value a key takes, the least used entry given up where every entry
// is in use, the alpha plane where no value is left, and keys no pixel has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "raster/DIBSurface.h"
#include "raster/KeyedPixels.h"

namespace vell {
namespace {

TEST(KeyedPixels, AKeyThatWouldMergeDrawnColoursGoesToTheAlphaPlane) {
    // Drawn colours that fill the new depth's entries exactly (white and black at 1 bit, 16 colours at 4)
    // and more than it holds (5 colours at 1 bit, where one entry for the key would leave one for all of
    // them): every entry stays with the drawn pixels, the key's pixels go to the alpha plane.
    struct TCase {
        int32_t Depth, Colors;
    } cases[] = {{1, 2}, {1, 5}, {4, 16}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Colors << " colours to " << c.Depth << " bits");
        TDIBSurface s;
        s.SetSwappable(false);
        s.SetSize(c.Colors * 3, 2, 8);
        for (int32_t i = 0; i < c.Colors; ++i)
            s.ColorTable[size_t(i)] = MakeRGBQuad(uint8_t(i * 255 / (c.Colors - 1)), uint8_t(i * 40), 0);
        const int32_t key = c.Colors;
        s.ColorTable[size_t(key)] = s.ColorTable[0]; // the key shares a drawn colour
        s.UpdatePalette();
        for (int32_t x = 0; x < s.Width; ++x) {
            s.SetPixel(x, 0, uint32_t(x % c.Colors));
            s.SetPixel(x, 1, x % 3 == 0 ? uint32_t(key) : uint32_t((x + 1) % c.Colors));
        }
        TKeyedPixels keyed;
        keyed.Hold(s, {key});
        EXPECT_EQ(keyed.Reserve(), 1);
        EXPECT_EQ(keyed.ReducedHighest((1 << c.Depth) - 1, c.Depth), (1 << c.Depth) - 1);
        s.ChangeColorDepth(0, c.Depth, keyed.ReducedHighest((1 << c.Depth) - 1, c.Depth), false);
        keyed.Place();
        EXPECT_EQ(keyed.NewKey(key), -1);
        EXPECT_TRUE(keyed.UsedAlpha());
        ASSERT_TRUE(s.AlphaPlane);
        std::set<uint32_t> drawn;
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < s.Width; ++x) {
                const bool clear = y == 1 && x % 3 == 0;
                EXPECT_EQ(s.AlphaPlane->GetPixel(x, y), clear ? 0u : 255u) << x << "," << y;
                if (!clear) drawn.insert(s.GetPixel(x, y));
            }
        EXPECT_EQ(drawn.size(), size_t(std::min(c.Colors, 1 << c.Depth)));
    }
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
