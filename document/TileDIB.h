#pragma once
// TTileDIB: a brush tile, an image with an optional 1-bit companion mask (1 where the tile paints).
#include <memory>

#include "raster/DIBSurface.h"

namespace vell {

class TTileDIB : public TDIBSurface {
public:
    std::unique_ptr<TDIBSurface> TileMask;
    // Creates the companion once; sizes it to the tile at 1 bit.
    void CreateMask();
    void FreeMask() { TileMask.reset(); }
};

} // namespace vell
