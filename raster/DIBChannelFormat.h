#pragma once
// Colour-table entries, palette entries and the channel layout of 16- and 32-bit pixels.
#include <array>
#include <cstdint>

#include "platform/ChannelExpand.h"

namespace vell {

// One colour-table entry in the DIB order: blue, green, red, reserved.
struct TRGBQuad {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    bool operator==(const TRGBQuad&) const = default;
};
static_assert(sizeof(TRGBQuad) == 4);

// One logical-palette entry: red, green, blue, flags.
struct TPaletteEntry {
    uint8_t peRed = 0;
    uint8_t peGreen = 0;
    uint8_t peBlue = 0;
    uint8_t peFlags = 0;
    bool operator==(const TPaletteEntry&) const = default;
};
static_assert(sizeof(TPaletteEntry) == 4);

using TColorTable = std::array<TRGBQuad, 256>;
using TPaletteEntries = std::array<TPaletteEntry, 256>;

// How red, green and blue sit in a 16- or 32-bit pixel. The field order is fixed.
struct TDIBChannelFormat {
    uint32_t RedMask = 0;
    uint32_t GreenMask = 0;
    uint32_t BlueMask = 0;
    uint32_t RedBitCount = 0;
    uint32_t GreenBitCount = 0;
    uint32_t BlueBitCount = 0;
    // Pack shifts: an 8-bit red/green goes left by these, an 8-bit blue right by BlueShift.
    uint32_t RedShift = 0;
    uint32_t GreenShift = 0;
    uint32_t BlueShift = 0;
    // 8 minus each bit count.
    uint32_t RedRShift = 0;
    uint32_t GreenRShift = 0;
    uint32_t BlueRShift = 0;

    bool operator==(const TDIBChannelFormat&) const = default;
    // Equal masks: the only thing that distinguishes two formats.
    bool SameMasks(const TDIBChannelFormat& other) const {
        return RedMask == other.RedMask && GreenMask == other.GreenMask && BlueMask == other.BlueMask;
    }
};

TRGBQuad MakeRGBQuad(uint8_t red, uint8_t green, uint8_t blue);
void RGBQuadsToPaletteEntries(const TRGBQuad* quads, TPaletteEntry* entries); // 256 each
void PaletteEntriesToRGBQuads(const TPaletteEntry* entries, TRGBQuad* quads); // 256 each
TColorTable MakeGreyColorTable();

TDIBChannelFormat MakeDIBPixelFormat(uint32_t redBits, uint32_t greenBits, uint32_t blueBits);
TDIBChannelFormat MakeDIBPixelFormatFromMasks(uint32_t redMask, uint32_t greenMask, uint32_t blueMask);
uint32_t PackDIBPixel(const TDIBChannelFormat& format, uint8_t red, uint8_t green, uint8_t blue);
// The 8-bit channels of a pixel, each widened by ExpandChannel (platform/ChannelExpand.h).
void UnpackDIBPixel(const TDIBChannelFormat& format, uint32_t pixel, uint8_t& red, uint8_t& green,
                    uint8_t& blue);

// The three formats that occur.
inline TDIBChannelFormat PixelFormat888() {
    return MakeDIBPixelFormat(8, 8, 8);
}
inline TDIBChannelFormat PixelFormat555() {
    return MakeDIBPixelFormat(5, 5, 5);
}
inline TDIBChannelFormat PixelFormat565() {
    return MakeDIBPixelFormat(5, 6, 5);
}

} // namespace vell
