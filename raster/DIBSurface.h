#pragma once
// TDIBSurface: the editing surface. A TDIB with a clip rectangle that blits respect and an
// optional 8-bit alpha plane (0 transparent, 255 opaque) that follows the surface through
// size changes, copies and crops.
//
// Colour conventions of the whole raster core:
//  - colour depth: 1, 4, 8, 15, 16, 24, 32 (15 = 16 bits with 5-5-5 masks);
//  - raw pixel value: palette index at 1-8, the 16-bit word at 15/16, $00RRGGBB at 24, the
//    whole word at 32 (GetPixel's value);
//  - colour value: $00BBGGRR, -1 for none;
//  - channel values in the depth's own units: 0..31 at 15, 0..31/0..63/0..31 at 16, else 0..255.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "raster/DIB.h"
#include "raster/DIBFont.h"

namespace vell {

struct TFloatPoint {
    double X = 0;
    double Y = 0;
};

inline TFloatPoint FloatPoint(double x, double y) { return {x, y}; }

// Bytes 0 and 2 exchanged, byte 3 cleared: a colour value to $00RRGGBB and back.
inline uint32_t SwapRedBlue(uint32_t value) {
    return ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF);
}

// True when the extension (one leading "." removed) is not "ico", without regard to case.
bool IsCursorExt(const std::string& ext);

class TDIBSurface : public TDIB {
public:
    TDIBSurface();
    ~TDIBSurface() override;

    using TDIB::Draw;

    // Also frees the alpha plane.
    void Clear() override;
    // depth 15 gives 16 bits 5-5-5, 16 gives 5-6-5, others 8-8-8; the alpha plane follows.
    void SetSize(int32_t width, int32_t height, int32_t depth) override;
    TRect GetBounds() const { return {0, 0, Width, Height}; }

    // Empty: the whole surface.
    TRect ClipRect{};
    // nullptr or an owned 8-bit surface of this surface's size.
    std::unique_ptr<TDIBSurface> AlphaPlane;

    // Creates the plane or sizes it to the surface; new contents are undefined.
    void CreateAlpha();
    void FreeAlpha();

    bool ClipToClipRect(int32_t& x, int32_t& y, TRect& sourceRect) const;
    bool ClipStretchToClipRect(TRect& destRect, TRect& sourceRect) const;

    // 8-bit channels of a raw value; 15- and 16-bit words widen by ExpandChannel (a 5-bit 31 gives 255).
    void PixelToRGB(uint32_t value, uint8_t& red, uint8_t& green, uint8_t& blue) const;
    uint32_t RGBToPixel(uint8_t red, uint8_t green, uint8_t blue) const;
    uint32_t ColorToPixel(int32_t color) const;
    // Channel values in the depth's own units, and back.
    void DecodeRawRGB(uint32_t value, uint8_t& red, uint8_t& green, uint8_t& blue) const;
    void DecodeRawRGB(uint32_t value, int32_t& red, int32_t& green, int32_t& blue) const;
    uint32_t EncodeRawRGB(int32_t red, int32_t green, int32_t blue) const;

    // Plain copy of a source rectangle (same bit count) to x, y, clipped to the source and to ClipRect.
    void DrawRect(int32_t x, int32_t y, const TRect& sourceRect, TDIB& source);
    void Draw(int32_t x, int32_t y, TDIB& source, const TRect& sourceRect);
    void DrawWhole(int32_t x, int32_t y, TDIB& source);

    // This surface becomes a copy of source, alpha plane included (freed when source has none).
    void CopyFrom(TDIB& source);
    // The same result as CopyFrom, but the pixels (and the alpha plane's) are shared with source
    // until either side writes (copy on write): no copy of a large image is made. This surface's
    // image is replaced, so earlier pixel addresses of this surface must not be used after it.
    void ShareFrom(TDIB& source);
    // Where drawing the whole of source at (0, 0) would put its raw pixels over every pixel of this
    // surface (same size, depth, rows and channel masks, at 8 bits and below the same colour table in
    // both images, no clip rectangle), this surface takes source's image instead (copy on write) and
    // keeps its own colour table, channel format and alpha plane, just as the drawing would; true then.
    // False, with nothing changed, otherwise. Earlier pixel addresses of this surface must not be used
    // after it.
    bool ShareWholeFrom(TDIB& source);
    // Byte-exact copy, channel format included.
    void CopyExact(TDIB& source);
    // This surface becomes rect of source; parts outside the source are undefined.
    void CopyRectFrom(TDIBSurface& source, const TRect& rect, bool withAlpha);
    void Crop(const TRect& rect);
    // mode 1 keeps 32 bits; 2 gives 24 bits with the top bytes in the alpha plane; else 24 bits.
    void AssignDIB32(TDIB& source, uint8_t mode);

    // The operation families, each declared in a file of its own and defined in a source of its own.
#include "raster/DIBSurfaceBlit.inc"
#include "raster/DIBSurfaceFill.inc"
#include "raster/DIBSurfaceAlpha.inc"
#include "raster/DIBSurfaceRotate.inc"
#include "raster/DIBSurfaceResize.inc"
#include "raster/DIBSurfaceStats.inc"
#include "raster/DIBSurfaceTone.inc"
#include "raster/DIBSurfaceCodecs.inc"
#include "raster/DIBSurfaceText.inc"
#include "raster/DIBSurfaceConvert.inc"
#include "raster/DIBSurfaceEffects.inc"

protected:
    int32_t SizeDepth() const override;

private:
    // Crop by moving the kept rows within this surface's own pixels; false where it cannot be done.
    bool CropInPlace(const TRect& rect);
};

// The colour depth of a surface (15 for 16 bits with the 5-5-5 green mask).
int32_t GetDIBColorDepth(const TDIB& dib);
// The same for any graphic; 0 for one that is not a TDIB.
int32_t GetColorDepth(const TGraphic* graphic);
// SetSize by colour depth for either kind of surface.
void SetDIBSize(TDIB& dib, int32_t width, int32_t height, int32_t depth);
// The raw value of a colour in the surface's depth (nearest palette index at 1-8 bits).
uint32_t RGBToPixel(const TDIB& dib, uint8_t red, uint8_t green, uint8_t blue);

// A row of 24- or 32-bit pixels (pixelBytes 3 or 4) and their alpha values as width 8-8-8-8 pixels in out:
// blue, green, red (red first when redFirst), then the alpha. Where the alpha is 0 and clearPixel is not -1,
// the colour is clearPixel's (8-8-8, blue in the low byte) instead of the row's own: a picture shared from a
// layer whose hidden pixels are not the picture's.
void PackAlphaRow(const uint8_t* pixels, int32_t pixelBytes, const uint8_t* alpha, int32_t width,
                  int64_t clearPixel, bool redFirst, uint8_t* out);

// The rows ComposeFrom makes, one at a time, so that a writer of 32 bits with alpha holds one row rather than
// a composed copy of the image. clearPixel as PackAlphaRow takes it.
class TComposedRows {
public:
    TComposedRows(TDIB& colorImage, TDIB& alphaImage, int64_t clearPixel = -1);
    // Row y from the top: colorImage's pixels at 8-8-8, alphaImage's values (255 where it has none) in the
    // top bytes. Valid until the next call.
    const uint8_t* Row(int32_t y);

private:
    TDIB& FColor;
    TDIB& FAlpha;
    const int64_t FClearPixel;
    TDIBSurface FRow;
};

// The pixels ComposeFrom makes, as a BMP file of 32 bits whose header names the fourth bytes alpha
// (WriteAlphaBmpHeaders), composed and written a row at a time.
void SaveComposedBMP(TStream& stream, TDIB& colorImage, TDIB& alphaImage, int64_t clearPixel = -1);

// Clips a blit of sourceRect to x, y against clip (empty: 0, 0, destWidth, destHeight).
bool ClipBlitRect(const TRect& clip, int32_t destWidth, int32_t destHeight, int32_t& x, int32_t& y,
                  TRect& sourceRect);
// Clips a stretched blit in 16.16 steps.
bool ClipStretchRect(const TRect& clip, int32_t destWidth, int32_t destHeight, TRect& destRect,
                     TRect& sourceRect);

} // namespace vell
