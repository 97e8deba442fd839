/*
 * Swaps red and blue between the palette box's number format and colour values, unpacks both into
 * quads, and gives small null and distance checks.
 */
#pragma once
// Conversions and texts shared by the palette window's sources.
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"

#include <QPoint>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace vell::palette_dock {

// Palette-box entries are $00RRGGBB, colour values $00BBGGRR.
inline int32_t EntryToColor(int32_t entry) {
    // The swap is its own inverse, so ColorToEntry reuses it: $00FF8000 becomes $000080FF and
    // back. The top byte is dropped.
    return ((entry >> 16) & 0xFF) | (entry & 0xFF00) | ((entry & 0xFF) << 16);
}
inline int32_t ColorToEntry(int32_t color) {
    return EntryToColor(color);
}
inline TRGBQuad EntryToQuad(int32_t entry) {
    return TRGBQuad{uint8_t(entry), uint8_t(entry >> 8), uint8_t(entry >> 16), 0};
}
inline TRGBQuad ColorToQuad(int32_t color) {
    return TRGBQuad{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 0};
}

inline TDIBSurface* CompositeSurface(TFastLayerList* layers) {
    return layers != nullptr && layers->Composite ? layers->Composite->GetSurface() : nullptr;
}

// Either axis alone is enough, and a distance equal to threshold counts.
inline bool PastThreshold(QPoint a, QPoint b, int threshold) {
    return std::abs(a.x() - b.x()) >= threshold || std::abs(a.y() - b.y()) >= threshold;
}

} // namespace vell::palette_dock
