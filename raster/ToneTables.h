#pragma once
// Tone tables (brightness, contrast, shift, gamma), the saturation table, and the HSL and YIQ
// colour models used by tone adjustment, colour-similarity tests, colour bars and palette sort.
#include <array>
#include <cstdint>

namespace vell {

// Entry i is the new value of a channel value i.
using TToneTable = std::array<uint8_t, 256>;

// A channel c of a pixel whose channel sum is s becomes Offset[s] + Weight[c]; the code that
// applies it limits the result to 0..255.
struct TSaturationTable {
    int32_t Offset[768];
    int16_t Weight[256];
};

void MakeContrastTable(int32_t amount, TToneTable& table);
void MakeBrightnessTable(int32_t amount, TToneTable& table);
void MakeShiftTable(int32_t amount, TToneTable& table);
// gamma > 0; 1 gives the identity.
void MakeGammaTable(TToneTable& table, long double gamma);
// tables holds count + 1 tables back to back; a value passes tables[0] first.
void ComposeTables(const TToneTable* tables, int32_t count, TToneTable& table);
// 256 leaves pixels unchanged, 0 turns them grey.
void MakeSaturationTable(int32_t amount, TSaturationTable& table);

// Applies a saturation table to one channel of a pixel whose channel sum is sum.
inline uint8_t ApplySaturation(const TSaturationTable& table, int32_t sum, uint8_t channel) {
    const int32_t v = table.Offset[sum] + table.Weight[channel];
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Colour values are $00BBGGRR; HSL components are 0..1 (hue a full turn), YIQ on the 0..255 scale.
int32_t HSLToRGB(double hue, double saturation, double lightness);
void RGBToHSL(int32_t color, double& hue, double& saturation, double& lightness);
void RGBToYIQ(int32_t color, double& y, double& i, double& q);

} // namespace vell
