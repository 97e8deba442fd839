#pragma once
// Helpers the palette quantisers share: argument checks, reading 24-bit pixels, and the 8-bit
// result bitmap. Internal to the raster core.
#include <cstdint>
#include <memory>

#include "raster/DIB.h"

namespace vell {

// Raises the assertion error (EInvalidGraphicOperation) unless the bitmap has 24 bits per pixel.
void RequireBitmap24(const TDIB& bitmap);
// Raises the assertion error with the message when the condition fails.
void RequireArgument(bool condition, const char* message);

// The colour $RRGGBB of the pixel whose blue, green and red bytes start at p.
inline uint32_t Rgb24(const uint8_t* p) {
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// A new 8-bit bitmap of that size with the colour table (its pixels undefined).
std::unique_ptr<TDIB> NewBitmap8(int32_t width, int32_t height, const TColorTable& table);

} // namespace vell
