/*
 * Converts colours between 8-bit channels and packed pixels whose layout is given by channel
 * masks, and between the two 256-entry palette layouts. A format is built from three channel
 * widths, either given directly or measured from masks, and holds the masks and shifts that
 * packing and unpacking then use. Nothing is shared between calls but the format passed in.
 */
#include "raster/DIBChannelFormat.h"

#include <bit>

namespace vell {

namespace {

// Shifts left by a signed amount (right when negative); amounts of 32 and more give 0. Masks
// read from files may describe odd formats whose pack shifts come out negative.
uint32_t ShiftBy(uint32_t value, int32_t amount) {
    // C++ leaves a shift by the full width of the type undefined, so these amounts are answered
    // here.
    if (amount >= 32 || amount <= -32) return 0;
    return amount >= 0 ? value << amount : value >> -amount;
}

uint32_t RunLength(uint32_t mask) {
    // Without this test the loop below would never end, as zero has no set bit to reach.
    if (mask == 0) return 0;
    while ((mask & 1) == 0)
        mask >>= 1;
    uint32_t count = 0;
    // Counts only the lowest run of ones: 0x07E0 gives 6, and bits above a gap are ignored.
    while (mask & 1) {
        ++count;
        mask >>= 1;
    }
    return count;
}

uint32_t LowMask(uint32_t bits) {
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// The 8-bit value of the channel under a mask of the given width.
uint8_t ChannelOf(uint32_t pixel, uint32_t mask, uint32_t bits) {
    // An absent channel reads as 0; countr_zero would give 32 here, an invalid shift.
    if (mask == 0) return 0;
    return ExpandChannel((pixel & mask) >> std::countr_zero(mask), bits);
}

} // namespace

TRGBQuad MakeRGBQuad(uint8_t red, uint8_t green, uint8_t blue) {
    return {blue, green, red, 0};
}

void RGBQuadsToPaletteEntries(const TRGBQuad* quads, TPaletteEntry* entries) {
    for (int i = 0; i < 256; ++i)
        entries[i] = {quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue, 0};
}

void PaletteEntriesToRGBQuads(const TPaletteEntry* entries, TRGBQuad* quads) {
    for (int i = 0; i < 256; ++i)
        quads[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
}

TColorTable MakeGreyColorTable() {
    TColorTable table;
    for (int i = 0; i < 256; ++i) {
        auto v = static_cast<uint8_t>(i);
        table[i] = MakeRGBQuad(v, v, v);
    }
    return table;
}

TDIBChannelFormat MakeDIBPixelFormat(uint32_t redBits, uint32_t greenBits, uint32_t blueBits) {
    TDIBChannelFormat f;
    f.RedMask = ShiftBy(LowMask(redBits), static_cast<int32_t>(greenBits + blueBits));
    f.GreenMask = ShiftBy(LowMask(greenBits), static_cast<int32_t>(blueBits));
    f.BlueMask = LowMask(blueBits);
    f.RedBitCount = redBits;
    f.GreenBitCount = greenBits;
    f.BlueBitCount = blueBits;
    // Moves the top bit of an 8-bit value to the top of its field: 5-6-5 gives 8 for red and 3 for
    // green. Below 8 bits in total the unsigned result wraps, and PackDIBPixel's cast makes it
    // negative again, a right shift.
    f.RedShift = redBits + greenBits + blueBits - 8;
    f.GreenShift = greenBits + blueBits - 8;
    f.BlueShift = 8 - blueBits;
    f.RedRShift = 8 - redBits;
    f.GreenRShift = 8 - greenBits;
    f.BlueRShift = 8 - blueBits;
    return f;
}

TDIBChannelFormat MakeDIBPixelFormatFromMasks(uint32_t redMask, uint32_t greenMask, uint32_t blueMask) {
    // Only the widths are taken from the masks; the result always has blue lowest, then green,
    // then red.
    return MakeDIBPixelFormat(RunLength(redMask), RunLength(greenMask), RunLength(blueMask));
}

uint32_t PackDIBPixel(const TDIBChannelFormat& f, uint8_t red, uint8_t green, uint8_t blue) {
    // The masks drop low bits that do not fit: in 5-6-5, red 255 becomes 0xFF00, then 0xF800.
    return (ShiftBy(red, static_cast<int32_t>(f.RedShift)) & f.RedMask) |
           (ShiftBy(green, static_cast<int32_t>(f.GreenShift)) & f.GreenMask) |
           (ShiftBy(blue, -static_cast<int32_t>(f.BlueShift)) & f.BlueMask);
}

void UnpackDIBPixel(const TDIBChannelFormat& f, uint32_t pixel, uint8_t& red, uint8_t& green, uint8_t& blue) {
    red = ChannelOf(pixel, f.RedMask, f.RedBitCount);
    green = ChannelOf(pixel, f.GreenMask, f.GreenBitCount);
    blue = ChannelOf(pixel, f.BlueMask, f.BlueBitCount);
}

} // namespace vell
