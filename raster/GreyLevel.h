#pragma once
// The grey level of a colour in the greyscale conversion.
#include <cstdint>

namespace vell {

// 0.3588 red + 0.402 green + 0.2392 blue, rounded once (halves to even). The weights add up to exactly
// one, so white stays 255 and a grey keeps its value; integers keep every platform's result the same.
inline uint8_t GreyLevel(uint8_t red, uint8_t green, uint8_t blue) {
    const uint32_t sum = 3588u * red + 4020u * green + 2392u * blue;
    const uint32_t level = sum / 10000u;
    const uint32_t rest = sum - level * 10000u;
    // Up past a half, and at a half when odd; without a branch, as the rests of a photograph are random.
    return static_cast<uint8_t>(level + (rest + (level & 1u) > 5000u ? 1u : 0u));
}

} // namespace vell
