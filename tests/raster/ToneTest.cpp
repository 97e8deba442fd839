/*
 * Checks the 256-entry tone tables and the colour conversions against values worked out by hand.
 * Each maker overwrites all of the table it is given, so one table serves several calls in a row.
 * The expected numbers pin down the rounding, the limiting to 0..255 and the order in which
 * composed tables apply. Packed colours hold red in the low byte, so 0x0000FF is pure red with hue
 * 0.
 */
#include "raster/ToneTables.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vell;

namespace {

bool IsIdentity(const TToneTable& t) {
    for (int i = 0; i < 256; ++i)
        if (t[i] != i) return false;
    return true;
}

} // namespace

TEST(ToneTables, ZeroAmountsAndUnitGammaAreIdentity) {
    TToneTable t;
    MakeContrastTable(0, t);
    EXPECT_TRUE(IsIdentity(t));
    MakeBrightnessTable(0, t);
    EXPECT_TRUE(IsIdentity(t));
    MakeShiftTable(0, t);
    EXPECT_TRUE(IsIdentity(t));
    MakeGammaTable(t, 1.0L);
    EXPECT_TRUE(IsIdentity(t));
}

TEST(ToneTables, BrightnessExtremes) {
    TToneTable t;
    MakeBrightnessTable(256, t);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(t[i], 255) << i;
    MakeBrightnessTable(-256, t);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(t[i], 0) << i;
    // At 64, entry 0 gains 64 * 255 / 256 = 63.75, cut to 63, and entry 100 gains 38.75, cut to
    // 38.
    MakeBrightnessTable(64, t); // i + 64 * (255 - i) div 256
    EXPECT_EQ(t[0], 63);
    EXPECT_EQ(t[100], 138);
    // Entry 255 loses 16320 shr 8 = 63, and entry 3 loses 192 shr 8 = 0, so the darkest values do
    // not change.
    MakeBrightnessTable(-64, t); // i - (64 * i) shr 8
    EXPECT_EQ(t[255], 192);
    EXPECT_EQ(t[3], 3);
}

TEST(ToneTables, ContrastAboutMiddle) {
    TToneTable t;
    MakeContrastTable(256, t);
    EXPECT_EQ(t[0], 0);     // 0 - 128, limited
    EXPECT_EQ(t[100], 72);  // 100 - 28
    EXPECT_EQ(t[127], 128); // 127 counts as the upper half: 127 + 1
    EXPECT_EQ(t[128], 128);
    EXPECT_EQ(t[200], 255);
    MakeContrastTable(-128, t);
    EXPECT_EQ(t[0], 64);    // 0 - (-128 * 128 div 256)
    EXPECT_EQ(t[255], 192); // 255 + (-128 * 127 div 256) = 255 - 63
    // An arithmetic shift would round -0.5 down to -1 and give 128 here, so division and shift are
    // not interchangeable.
    EXPECT_EQ(t[129], 129); // -128 div 256 truncates to 0
}

TEST(ToneTables, Shift) {
    TToneTable t;
    MakeShiftTable(300, t);
    EXPECT_EQ(t[0], 255);
    EXPECT_EQ(t[10], 255);
    MakeShiftTable(-20, t);
    EXPECT_EQ(t[10], 0);
    EXPECT_EQ(t[30], 10);
    // The magnitude of INT32_MIN does not fit in int32_t, so plain negation in 32 bits would be
    // undefined.
    MakeShiftTable(INT32_MIN, t); // no overflow on the magnitude
    EXPECT_EQ(t[255], 0);
}

TEST(ToneTables, Gamma) {
    TToneTable t;
    // The exponent is 1 / gamma: 2.0 takes the square root and brightens the middle, 0.5 squares
    // and darkens it. The ends 0 and 255 stay fixed.
    MakeGammaTable(t, 2.0L);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
    for (int i = 1; i < 255; ++i)
        EXPECT_EQ(t[i], static_cast<int>(std::nearbyint(255 * std::sqrt(i / 255.0)))) << i;
    MakeGammaTable(t, 0.5L);
    EXPECT_EQ(t[128], 64); // 255 * (128/255)^2 = 64.25
}

TEST(ToneTables, ComposeAppliesFirstTableFirst) {
    TToneTable tables[3];
    MakeShiftTable(100, tables[0]);
    MakeShiftTable(-50, tables[1]);
    MakeContrastTable(256, tables[2]);
    TToneTable out;
    // The number is the index of the last table to apply, not a count: 2 runs all three tables and
    // 0 copies the first. Order matters, since 20 run through them backwards would give 0, 0, 100
    // and not 12.
    ComposeTables(tables, 2, out);
    // 200 -> 255 -> 205 -> 205 + 77 = 282 -> 255; 20 -> 120 -> 70 -> 70 - 58 = 12
    EXPECT_EQ(out[200], 255);
    EXPECT_EQ(out[20], 12);
    ComposeTables(tables, 0, out);
    EXPECT_EQ(out, tables[0]);
}

TEST(ToneTables, Saturation) {
    // The channel sum is taken once and passed for each channel, because the grey that the
    // channels move towards or away from is a third of it.
    auto apply = [](const TSaturationTable& t, int r, int g, int b) {
        const int s = r + g + b;
        return std::array<int, 3>{ApplySaturation(t, s, r), ApplySaturation(t, s, g),
                                  ApplySaturation(t, s, b)};
    };
    TSaturationTable t;
    MakeSaturationTable(256, t);
    EXPECT_EQ(apply(t, 10, 200, 255), (std::array<int, 3>{10, 200, 255}));
    EXPECT_EQ(apply(t, 0, 0, 0), (std::array<int, 3>{0, 0, 0}));
    MakeSaturationTable(0, t);
    // The sum is 465, so with no saturation left every channel becomes 465 / 3 = 155.
    EXPECT_EQ(apply(t, 10, 200, 255), (std::array<int, 3>{155, 155, 155}));
    MakeSaturationTable(512, t); // more saturation pushes channels apart and limits them
    // The mean is 150 and 512 doubles each distance from it: 100 goes to 150 - 100 = 50, and 200
    // to 250.
    EXPECT_EQ(apply(t, 100, 150, 200), (std::array<int, 3>{50, 150, 250}));
    MakeSaturationTable(-256, t); // negative amounts stay small and defined
    EXPECT_EQ(t.Weight[255], -256);
}

TEST(ColorModels, HSLToRGB) {
    EXPECT_EQ(HSLToRGB(0, 1, 0.5), 0x0000FF);
    EXPECT_EQ(HSLToRGB(1.0 / 3.0, 1, 0.5), 0x00FF00);
    EXPECT_EQ(HSLToRGB(2.0 / 3.0, 1, 0.5), 0xFF0000);
    for (double h : {0.0, 0.3, 0.99})
        EXPECT_EQ(HSLToRGB(h, 0, 1), 0xFFFFFF);
    EXPECT_EQ(HSLToRGB(0.7, 0, 0.5), 0x808080); // 127.5 rounds to even 128
}

TEST(ColorModels, RGBToHSLRoundTrips) {
    double h, s, l;
    RGBToHSL(0x0000FF, h, s, l);
    EXPECT_DOUBLE_EQ(h, 0);
    EXPECT_DOUBLE_EQ(s, 1);
    EXPECT_DOUBLE_EQ(l, 0.5);
    RGBToHSL(0xFF00FF, h, s, l); // magenta: red is the max, g - b negative
    // (g - b) / range is -1, a sixth of a turn below 0, which wraps to 1 - 1/6 = 5/6.
    EXPECT_DOUBLE_EQ(h, 5.0 / 6.0);
    RGBToHSL(0x404040, h, s, l);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    for (int32_t c : {0x123456, 0xFEDCBA, 0x00FF80, 0x7F7F80, 0x010203}) {
        RGBToHSL(c, h, s, l);
        EXPECT_EQ(HSLToRGB(h, s, l), c) << std::hex << c;
    }
}

TEST(ColorModels, YIQ) {
    double y, i, q;
    RGBToYIQ(0xFFFFFF, y, i, q);
    EXPECT_NEAR(y, 255, 1e-9);
    EXPECT_NEAR(i, 0, 1e-9);
    EXPECT_NEAR(q, -0.255, 1e-9); // the Q row sums to -0.001
    RGBToYIQ(0x0000FF, y, i, q);
    EXPECT_NEAR(y, 0.299 * 255, 1e-9);
    EXPECT_NEAR(i, 0.596 * 255, 1e-9);
}
