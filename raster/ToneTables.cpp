/*
 * Fills lookup tables that change a channel's tone and converts colours between packed RGB, HSL
 * and YIQ. A tone table is worked out once for the 256 possible values, so applying it is one
 * lookup and several can be folded into one. The functions keep no state and write only to the
 * objects passed in.
 */
#include "raster/ToneTables.h"

#include "platform/MathUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vell {

namespace {

uint8_t Limit(int32_t v) {
    return static_cast<uint8_t>(Clamp<int32_t>(v, 0, 255));
}

// Products are taken in 64 bits so that any amount a caller passes stays defined.
int32_t MulDiv256(int64_t a, int64_t b) {
    return static_cast<int32_t>(a * b / 256);
}

} // namespace

// Moves a value away from the middle by amount/256 of its distance from 128, or towards it when
// amount is negative. Amount 128 takes 64 to 32 and 192 to 224.
void MakeContrastTable(int32_t amount, TToneTable& table) {
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t d = MulDiv256(amount, std::abs(128 - i));
        table[i] = Limit(i < 127 ? i - d : i + d);
    }
}

// A positive amount covers amount/256 of the way to 255, a negative one of the way to 0: 128 takes
// 55 to 155, -128 takes 200 to 100.
void MakeBrightnessTable(int32_t amount, TToneTable& table) {
    for (int32_t i = 0; i < 256; ++i) {
        if (amount >= 0)
            table[i] = Limit(i + MulDiv256(amount, 255 - i));
        else
            table[i] = Limit(static_cast<int32_t>(i - ((-static_cast<int64_t>(amount) * i) >> 8)));
    }
}

void MakeShiftTable(int32_t amount, TToneTable& table) {
    // Widened before the sign is dropped, since the lowest int32_t has no positive twin. A shift
    // of 255 already drives every value to the end.
    const int32_t m = static_cast<int32_t>(std::min<int64_t>(std::llabs(amount), 255));
    for (int32_t i = 0; i < 256; ++i)
        table[i] = Limit(amount >= 0 ? i + m : i - m);
}

void MakeGammaTable(TToneTable& table, long double gamma) {
    // Set by hand because the logarithm of 0 is infinite.
    table[0] = 0;
    for (int32_t i = 1; i < 256; ++i) {
        const long double v = 255.0L * std::exp2(std::log2(i / 255.0L) / gamma);
        table[i] = Limit(Round(static_cast<double>(v)));
    }
}

void ComposeTables(const TToneTable* tables, int32_t count, TToneTable& table) {
    // Working on a copy lets table be one of the inputs.
    TToneTable result = tables[0];
    for (int32_t k = 1; k <= count; ++k)
        for (auto& e : result)
            e = tables[k][e];
    table = result;
}

void MakeSaturationTable(int32_t amount, TSaturationTable& table) {
    // Arithmetic shift: a negative amount floors instead of wrapping to huge weights.
    for (int32_t c = 0; c < 256; ++c)
        table.Weight[c] = static_cast<int16_t>(
            Clamp<int64_t>((static_cast<int64_t>(amount) * (c + 1)) >> 8, INT16_MIN, INT16_MAX));
    // Gives the sum's mean plus Weight[c] - Weight[mean]: at amount 128, a mean of 100 and a
    // channel of 200 make 100 - 50 + 100 = 150.
    for (int32_t s = 0; s < 768; ++s)
        table.Offset[s] = s / 3 - table.Weight[s / 3];
}

namespace {

// x is a hue moved by up to a third, so one wrap brings it back into 0..1.
double HueChannel(double m1, double m2, double x) {
    if (x < 0)
        x += 1;
    else if (x > 1)
        x -= 1;
    if (6 * x < 1) return m1 + (m2 - m1) * 6 * x;
    if (2 * x < 1) return m2;
    if (3 * x < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - x) * 6;
    return m1;
}

int32_t ToByte(double v) {
    return Limit(Round(v * 255));
}

void Channels(int32_t color, int32_t& r, int32_t& g, int32_t& b) {
    r = color & 0xFF;
    g = (color >> 8) & 0xFF;
    b = (color >> 16) & 0xFF;
}

} // namespace

int32_t HSLToRGB(double hue, double saturation, double lightness) {
    int32_t r, g, b;
    if (saturation == 0) {
        r = g = b = ToByte(lightness);
    } else {
        const double m2 =
            lightness <= 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
        const double m1 = 2 * lightness - m2;
        r = ToByte(HueChannel(m1, m2, hue + 1.0 / 3.0));
        g = ToByte(HueChannel(m1, m2, hue));
        b = ToByte(HueChannel(m1, m2, hue - 1.0 / 3.0));
    }
    return r | (g << 8) | (b << 16);
}

void RGBToHSL(int32_t color, double& hue, double& saturation, double& lightness) {
    int32_t ri, gi, bi;
    Channels(color, ri, gi, bi);
    const double r = ri / 255.0, g = gi / 255.0, b = bi / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    lightness = (mx + mn) / 2;
    // Greys leave here, as the divisions by d below would be by zero.
    if (mx == mn) {
        hue = 0;
        saturation = 0;
        return;
    }
    const double d = mx - mn;
    saturation = lightness < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    double h;
    if (r == mx)
        h = (g - b) / d;
    else if (g == mx)
        h = 2 + (b - r) / d;
    else
        h = 4 + (r - g) / d;
    h /= 6;
    // Reds nearer blue than green come out negative and wrap to the top of the turn.
    if (h < 0) h += 1;
    hue = h;
}

void RGBToYIQ(int32_t color, double& y, double& i, double& q) {
    int32_t r, g, b;
    Channels(color, r, g, b);
    y = 0.299 * r + 0.587 * g + 0.114 * b;
    i = 0.596 * r - 0.274 * g - 0.322 * b;
    q = 0.211 * r - 0.523 * g + 0.311 * b;
}

} // namespace vell
