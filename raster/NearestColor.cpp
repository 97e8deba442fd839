/*
 * Searches a palette linearly and puts a direct-mapped memo in front of that search, where a newer
 * colour simply overwrites an older one in its slot.
 */
#include "raster/NearestColor.h"

#include <cstdlib>

namespace vell {

int32_t FindNearestColor(const TRGBQuad* table, int32_t count, uint8_t red, uint8_t green, uint8_t blue) {
    int32_t best = -1;
    int32_t bestDistance = 0x7FFFFFFF;
    for (int32_t i = 0; i < count; ++i) {
        const TRGBQuad& q = table[i];
        int32_t d = std::abs(q.rgbRed - red) + std::abs(q.rgbGreen - green) + std::abs(q.rgbBlue - blue);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            // No later entry can beat distance 0, and the strict comparison above keeps the first
            // entry on ties.
            if (d == 0) break;
        }
    }
    return best;
}

} // namespace vell

namespace vell {

TNearestColorCache::TNearestColorCache(const TRGBQuad* table, int32_t count)
    : FCount(count < 0 ? 0 : (count > 256 ? 256 : count)), FKeys(new uint32_t[Slots]()),
      FAnswers(new int16_t[Slots]) {
    for (int32_t i = 0; i < FCount; ++i)
        FTable[i] = table[i];
}

int32_t TNearestColorCache::Find(uint8_t red, uint8_t green, uint8_t blue) {
    uint32_t colour = (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
    uint32_t slot = (colour ^ (colour >> 8) * 0x9E37u) & (Slots - 1);
    // Bit 24 keeps black's key from being 0, the value of an unfilled slot; FAnswers starts
    // uninitialised, so it is read only after a key match.
    uint32_t key = colour | (1u << 24);
    if (FKeys[slot] == key) return FAnswers[slot];
    int32_t index = FindNearestColor(FTable.data(), FCount, red, green, blue);
    FKeys[slot] = key;
    FAnswers[slot] = static_cast<int16_t>(index);
    return index;
}

} // namespace vell
