#pragma once
// Floyd-Steinberg error diffusion onto a palette, through a small driver that hands a callback an
// 11-row window around each pixel of a 24-bit bitmap. Colours here are $RRGGBB numbers.
#include <cstdint>
#include <memory>

#include "raster/DIB.h"

namespace vell {

// Chooses the palette colour for a colour: writes it as three bytes blue, green, red.
class TQuantizeColor {
public:
    virtual ~TQuantizeColor() = default;
    virtual void Quantize(uint8_t* colorBytes, uint32_t color) = 0;
    // True when Quantize may run on several threads at once (it changes nothing): ErrorDiffuse then
    // works on several rows at once, with the same result.
    virtual bool ThreadSafe() const { return false; }
};

// The callback of BitmapFilter24: rows[k] (k = 0..10) is the window's buffer for image row y - 5 + k,
// advanced so that pixel x lies at rows[k] + 15 (blue, green, red; 5 zero pixels pad every row
// and rows outside the image are zeros). It fills the 3 bytes of result; it may change the
// window, and later pixels see the changes.
using TBitmapFilterProc = void (*)(int32_t x, int32_t y, uint8_t* const* rows, uint8_t* result, void* data);

// Raises "BitmapFiletr accepts only 24Bit DIB" unless the bitmap has 24 bits per pixel.
void CheckFilterBitmap(const TDIB& bitmap);

// A new 24-bit bitmap whose pixels are what the callback gives, rows top to bottom, pixels left
// to right. Raises "BitmapFiletr accepts only 24Bit DIB" for another depth.
std::unique_ptr<TDIB> BitmapFilter24(TDIB& bitmap, TBitmapFilterProc proc, void* data);

// A new 24-bit bitmap in which every pixel is the quantiser's colour, the error of each pixel
// diffused 7/16 right and 3/16, 5/16, 1/16 into the next row (rows left to right). A scratch result
// is made with swappable false.
std::unique_ptr<TDIB> ErrorDiffuse(TDIB& bitmap, TQuantizeColor& quantizer, bool swappable = true);

// The palette index of a colour $RRGGBB that error diffusion gave.
using TColourIndex = uint8_t (*)(uint32_t colour, const void* data);

// ErrorDiffuse without its 24-bit result: each diffused colour goes through index into the 8-bit bitmap
// result of the bitmap's size (its pixels all written; its colour table is the caller's), so that only a
// few rows of colours are held beside the two bitmaps. The pixels are index of what ErrorDiffuse gives.
void ErrorDiffuseIndexed(TDIB& bitmap, TQuantizeColor& quantizer, TDIB& result, TColourIndex index,
                         const void* data);

inline uint8_t ClampToByte(int32_t value) {
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

} // namespace vell
