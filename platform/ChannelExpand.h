#pragma once
// How a colour channel narrower than a byte becomes 8 bits. The raster core, the codecs and the AVI
// compressors all widen 15- and 16-bit pixels here, so a colour reads the same on the screen, in a
// depth conversion and in every file written from it.
#include <cstdint>

namespace vell {

// The one way a channel narrower than a byte becomes 8 bits, wherever a 15- or 16-bit pixel is
// shown, converted or written: its bits repeated from the top down, so a 5-bit v gives
// (v << 3) | (v >> 2) and a 6-bit v (v << 2) | (v >> 4). 0 stays 0, the largest value becomes 255,
// and shifting the byte back down (as PackDIBPixel does) gives v again. A channel of 8 bits or more
// keeps its top 8 bits; one of 0 bits is 0.
constexpr uint8_t ExpandChannel(uint32_t value, uint32_t bits) {
    if (bits == 0 || bits > 32) return 0;
    if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
    value &= (1u << bits) - 1;
    uint32_t out = value << (8 - bits);
    for (uint32_t filled = bits; filled < 8; filled += bits)
        out |= out >> bits;
    return static_cast<uint8_t>(out);
}

// The colours of a 5-5-5 and of a 5-6-5 word (red highest, blue lowest).
constexpr void UnpackWord555(uint32_t word, uint8_t& red, uint8_t& green, uint8_t& blue) {
    red = ExpandChannel(word >> 10, 5);
    green = ExpandChannel(word >> 5, 5);
    blue = ExpandChannel(word, 5);
}
constexpr void UnpackWord565(uint32_t word, uint8_t& red, uint8_t& green, uint8_t& blue) {
    red = ExpandChannel(word >> 11, 5);
    green = ExpandChannel(word >> 5, 6);
    blue = ExpandChannel(word, 5);
}

} // namespace vell
