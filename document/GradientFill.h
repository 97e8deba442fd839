#pragma once
// Two-colour gradients over a whole layer, the Fill command's Gradation: linear in four directions or
// radial from the centre out or from the corners in, with an opacity at either end. At 8 bits and below
// every pixel takes the nearest colour of the layer's palette, leaving out the transparent index of a
// layer without alpha, so a gradient never makes a pixel transparent.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/DIBChannelFormat.h"

namespace vell {

class TCustomLayer;
class TNearestColorCache;

enum TGradientType : uint8_t {
    gtTopToBottom = 0,
    gtBottomToTop = 1,
    gtLeftToRight = 2,
    gtRightToLeft = 3,
    gtInsideOut = 4,
    gtOutsideIn = 5
};

struct TGradientParams {
    uint8_t Type = gtTopToBottom;
    // $00BBGGRR at the start and at the end.
    int32_t Color1 = 0x000000;
    int32_t Color2 = 0xFFFFFF;
    // 1..255.
    int32_t Opacity1 = 255;
    int32_t Opacity2 = 255;
};

// The colours a paletted layer may take: every entry of its 2^depth, without the transparent index
// when the layer has one and no alpha.
class TFillPalette {
public:
    explicit TFillPalette(TCustomLayer& layer);
    // A nearest-colour search over the allowed colours; its answers are entries of this list.
    TNearestColorCache MakeCache() const;
    // The layer's palette index of an entry.
    uint8_t IndexOf(int32_t entry) const { return FMap[size_t(entry)]; }

private:
    std::vector<TRGBQuad> FEntries;
    std::vector<uint8_t> FMap;
};

// Where the gradient of a line or a pixel stands, 0 at colour 1 and 1 at colour 2: line i of n, or
// the distance from the centre over the distance to a corner pixel (measured between pixel centres, so
// all four corners reach 1). A single line or pixel, which has no length to divide, stands at 0.
double LinearGradientPosition(int32_t i, int32_t n);
double RadialGradientPosition(int32_t x, int32_t y, int32_t width, int32_t height);

// The gradient over the layer's pixels (types 0..3 linear, 4 and 5 radial); a layer with alpha also
// gains the opacity in its alpha. The progress moves by lines and is reset at the end.
void FillLinearGradient(TCustomLayer& layer, const TGradientParams& params);
void FillRadialGradient(TCustomLayer& layer, const TGradientParams& params);
// Either, by the type.
void FillGradient(TCustomLayer& layer, const TGradientParams& params);

} // namespace vell
