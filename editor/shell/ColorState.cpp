/*
 * Holds the swatches, opacities and pen and tile choices, and signals their changes. Most setters
 * return early when the value is unchanged, so a listener that writes the same value back starts
 * no signal loop. New values are stored before the signal, so a slot reads the new state.
 */
#include "editor/shell/ColorState.h"

#include "raster/DIBSurface.h"

#include <algorithm>

namespace vell {

TColorState::TColorState(QObject* parent) : QObject(parent) {}

void TColorState::SetRGB(TSwatch swatch, int32_t rgb) {
    if (FSwatches[swatch].Rgb == rgb) return;
    FSwatches[swatch].Rgb = rgb;
    emit swatchChanged(swatch);
}

void TColorState::SetNone(TSwatch swatch, bool none) {
    if (FSwatches[swatch].None == none) return;
    FSwatches[swatch].None = none;
    emit swatchChanged(swatch);
}

void TColorState::SetIndex(TSwatch swatch, int32_t index) {
    if (FSwatches[swatch].Index == index) return;
    FSwatches[swatch].Index = index;
    emit swatchChanged(swatch);
}

int32_t TColorState::PixelColor(TSwatch swatch) const {
    const TSwatchState& s = FSwatches[swatch];
    // None wins over both the deep surface and the palette entry, whose number is used only when
    // no deep surface is supplied.
    if (s.None) return -1;
    if (TDIBSurface* surface = FDeepSurface ? FDeepSurface() : nullptr)
        return static_cast<int32_t>(surface->ColorToPixel(s.Rgb));
    return s.Index;
}

int32_t TColorState::ModeOpacity(int32_t mode) const {
    return FOpacity[static_cast<size_t>(std::clamp(mode, 0, 2))];
}

void TColorState::SetOpacity(int32_t value) {
    // Clamping comes before the comparison: 300 while the opacity is already 255 signals nothing.
    value = std::clamp(value, 0, 255);
    if (FOpacity[FOpacityMode] == value) return;
    FOpacity[FOpacityMode] = value;
    emit opacityChanged(value);
}

void TColorState::SetOpacityMode(int32_t mode) {
    FOpacityMode = static_cast<size_t>(std::clamp(mode, 0, 2));
    // The bar shows the new mode's opacity even when it is the same number.
    emit opacityChanged(Opacity());
}

void TColorState::SetPenIndex(int32_t index) {
    if (FPenIndex == index) return;
    FPenIndex = index;
    emit penChanged(index);
}

void TColorState::SetTileIndex(int32_t index) {
    if (FTileIndex == index) return;
    FTileIndex = index;
    emit tileChanged(index);
}

void TColorState::SetPenTileImages(const std::vector<QImage>& pens, const std::vector<QImage>& tiles) {
    FPenImages = pens;
    FTileImages = tiles;
    // Both indexes are reset before the signal, so listeners never pair an old index with the new
    // lists.
    FPenIndex = 0;
    FTileIndex = 0;
    emit imagesChanged();
}

} // namespace vell
