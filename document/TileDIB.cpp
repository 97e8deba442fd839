/*
 * Creates a tile's mask surface on first use and sizes it with the tile.
 */
#include "document/TileDIB.h"

namespace vell {

void TTileDIB::CreateMask() {
    if (!TileMask) {
        TileMask = std::make_unique<TDIBSurface>();
        TileMask->SetSwappable(false);
    }
    TileMask->SetSize(Width, Height, 1);
}

} // namespace vell
