#pragma once
// Palette entries and colour values, and comparisons of colour tables and image areas.
#include "platform/Geometry.h"
#include "raster/DIBChannelFormat.h"

#include <cstdint>

namespace vell {

class TDIB;

// Colour value $00BBGGRR of a palette entry (the reserved byte is dropped).
inline int32_t RGBQuadToColor(const TRGBQuad& q) {
    return int32_t(q.rgbRed) | (int32_t(q.rgbGreen) << 8) | (int32_t(q.rgbBlue) << 16);
}
// Palette entry of a colour value; the reserved byte is 0.
inline TRGBQuad ColorToRGBQuad(int32_t color) {
    return TRGBQuad{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 0};
}

// True when both images have the same depth and their colour tables agree in the first
// 2^BitCount entries (at most 256).
bool SameColorTable(TDIB& a, TDIB& b);
// True when both images have the same depth, the rectangles the same size, and every pixel of rectA
// in a equals the pixel at the same offset of rectB in b. Rectangles reaching outside their image
// compare false.
bool SameDIBRect(TDIB& a, const TRect& rectA, TDIB& b, const TRect& rectB);

} // namespace vell
