#pragma once
// The one nearest-colour search of the raster core. Every routine that turns a colour into a
// palette index uses it, so that pixels and transparent colours always agree: the first entry
// that matches exactly, else the entry with the smallest sum of absolute red, green and blue
// differences (the first one on ties); -1 for an empty table.
#include <cstdint>
#include <memory>

#include "raster/DIBChannelFormat.h"

namespace vell {

int32_t FindNearestColor(const TRGBQuad* table, int32_t count, uint8_t red, uint8_t green, uint8_t blue);

// FindNearestColor with a memo of recent answers, for converting whole images. The table is
// copied; the answers are exactly FindNearestColor's.
class TNearestColorCache {
public:
    TNearestColorCache(const TRGBQuad* table, int32_t count);
    int32_t Find(uint8_t red, uint8_t green, uint8_t blue);

private:
    static constexpr uint32_t Slots = 65536;
    TColorTable FTable{};
    int32_t FCount;
    std::unique_ptr<uint32_t[]> FKeys; // colour | 1 << 24 when filled
    std::unique_ptr<int16_t[]> FAnswers;
};

} // namespace vell
