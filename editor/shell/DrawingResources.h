#pragma once
// The main window's small drawing resources that document windows draw their feedback with: the two
// 2 x 2 halftone bitmaps, the 4 x 4 guide checker, the 8 x 8 one-bit stripe with its step counter, the
// 32 x 32 hatch for inverted drag frames, an empty work surface, the pen brush and the tile pattern;
// and the palette panel's starting colours.
#include "raster/DIBChannelFormat.h"
#include "raster/DIBSurface.h"

#include <array>
#include <memory>

namespace vell {

struct TDrawingResources {
    TDrawingResources();

    // (0,0), (1,0), (0,1), (1,1): white, black, black, white; and the reverse.
    std::unique_ptr<TDIBSurface> HalftoneA;
    std::unique_ptr<TDIBSurface> HalftoneB;
    // 2 x 2 blocks, $FFFF00 where (x < 2) equals (y < 2), $FF0000 elsewhere.
    std::unique_ptr<TDIBSurface> Checker;
    // One bit, white with a black line from (0,0) to (3,0) and a black triangle (7,1), (1,7), (4,7).
    std::unique_ptr<TDIBSurface> Stripe;
    // Advances modulo the stripe's width.
    int32_t StripeStep = 0;
    // Black where x - y is a multiple of 4, white elsewhere.
    std::unique_ptr<TDIBSurface> Hatch;
    std::unique_ptr<TDIBSurface> Work;
    // One bit per pixel; sized when a pen is chosen.
    std::unique_ptr<TDIBSurface> PenBrush;
    bool PenBrushDirty = true;
    std::unique_ptr<TDIBSurface> TilePattern;

    void AdvanceStripe() { StripeStep = (StripeStep + 1) % 8; }
};

// The palette panel's colours before default.pal is read: a spread of hues, saturations and
// lightnesses, entry 0 black and entry 255 white.
std::array<TRGBQuad, 256> InitialFreePalette();

} // namespace vell
