#pragma once
// TFastDIB: a plain top-down pixel buffer for the fast colour-depth conversion. Row 0 is the top
// row at the lowest address; the 40-byte header and the 256-entry colour table sit together as a
// BITMAPINFO (at 16 and 32 bits the first three table entries hold the red, green and blue masks).
#include <cstdint>
#include <memory>
#include <vector>

#include "raster/DIBChannelFormat.h"
#include "raster/DIBSharedImage.h"

namespace vell {

struct TFastDIBInfo {
    TBitmapInfoHeader Header{};
    TColorTable Colors{};
};

class TFastDIB {
public:
    TFastDIB();
    ~TFastDIB();
    TFastDIB(const TFastDIB&) = delete;
    TFastDIB& operator=(const TFastDIB&) = delete;

    // New pixel memory (zero-filled) unless all four equal the current ones. A bit count of 0 means
    // the screen's depth, a mask code of 0 the usual one (ScreenMaskCode16 at 16 bits, 888 at 32);
    // a negative height is made positive. Raises "Can not alloc memory" when the memory cannot be
    // had (more than 65535 a side or 4 GiB); the buffer is then unchanged.
    void SetSize(int32_t width, int32_t height, int32_t bitCount, int32_t maskCode = 0);
    // Fills the header and derived fields; with memory also SetBits (the caller keeps owning it).
    void SetHeader(uint8_t* bits, int32_t width, int32_t height, int32_t bitCount, int32_t maskCode);
    void SetBits(uint8_t* bits);

    // The palette index at 1, 4 or 8 bits; 0 at other depths.
    uint8_t GetIndex(int32_t y, int32_t x) const;

    uint8_t* Row(int32_t y) const { return RowTable[static_cast<size_t>(y)]; }
    TColorTable& ColorTable() { return Info.Colors; }
    const TColorTable& ColorTable() const { return Info.Colors; }

    TFastDIBInfo Info{};
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitCount = 0;
    int64_t RowBytes = 0;
    int64_t RowGap = 0;
    // Red, green and blue bit counts as three decimal digits (555, 565, 888); 0 below 16 bits and at 24.
    int32_t MaskCode = 0;
    // A channel byte v packs as (v >> ...Shr) << ...Shl.
    int32_t RedBits = 0, GreenBits = 0, BlueBits = 0;
    int32_t RedShr = 0, RedShl = 0, GreenShr = 0, GreenShl = 0, BlueShr = 0;
    uint8_t* Bits = nullptr;
    std::vector<uint8_t*> RowTable;

    // Packs 8-bit channels into a 16- or 32-bit pixel of this buffer's format, and back (each field
    // widened by ExpandChannel, so a 5-bit 31 gives 255).
    uint32_t Pack(uint32_t red, uint32_t green, uint32_t blue) const {
        return ((red >> RedShr) << RedShl) | ((green >> GreenShr) << GreenShl) | (blue >> BlueShr);
    }
    void Unpack(uint32_t pixel, uint8_t& red, uint8_t& green, uint8_t& blue) const {
        red = ExpandChannel(pixel >> RedShl, static_cast<uint32_t>(RedBits));
        green = ExpandChannel(pixel >> GreenShl, static_cast<uint32_t>(GreenBits));
        blue = ExpandChannel(pixel, static_cast<uint32_t>(BlueBits));
    }

private:
    std::unique_ptr<uint8_t[]> FMemory;
};

// The number of distinct colours: 2 at 1 bit, distinct indices at 4 and 8, distinct words at 16,
// distinct blue-green-red triples at 24 and 32 (the top byte of a 32-bit pixel ignored).
int64_t CountColors(const TFastDIB& dib);
// A linear ramp of colour-table entries from startColor at first to endColor at last, in 16.16
// steps ($00BBGGRR colour values).
void FillGradient(TFastDIB& dib, int32_t first, int32_t last, int32_t startColor, int32_t endColor);
// The format of the screen's 16-bit pixels: 565 or 555.
int32_t ScreenMaskCode16();

} // namespace vell
