#pragma once
// Error diffusion onto the fixed palette of 210 colours: 6 red, 7 green and 5 blue levels, entry
// r * 35 + g * 5 + b holding red level r, green level g and blue level b.
#include <cstdint>
#include <memory>

#include "raster/DIB.h"
#include "raster/ErrDef.h"

namespace vell {

constexpr int32_t StaticPaletteCount = 210;

// The fixed palette (entries 210 to 255 black), built once.
const TColorTable& StaticPalette();
// The fixed-palette entry whose levels are nearest each channel.
int32_t StaticPaletteIndex(uint8_t red, uint8_t green, uint8_t blue);

// Replaces each channel by its nearest level.
class TQuantizeToStaticColor : public TQuantizeColor {
public:
    void Quantize(uint8_t* colorBytes, uint32_t color) override;
};

// A new 8-bit bitmap on the fixed palette, error-diffused from the 24-bit bitmap.
std::unique_ptr<TDIB> StaticPaletteDither(TDIB& bitmap);

} // namespace vell
