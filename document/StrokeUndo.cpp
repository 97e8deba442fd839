/*
 * Records the parts of a layer a stroke is about to change, as tiles of TileSide pixels, and
 * exchanges them with the layer on undo and redo. The constructor fixes the tile grid from the
 * layer's size, and Touch fills it while the stroke runs. FKept and FTiles describe the same set,
 * one as a flag per grid cell and the other as the copies, so they have to change together. The
 * first Swap ends recording, and from then on the tiles hold whichever state the layer does not
 * show.
 */
#include "document/StrokeUndo.h"

#include <algorithm>

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "platform/Exceptions.h"
#include "raster/DIBSurface.h"

namespace vell {

namespace {

// Undo pixels go back whole, whatever clip the layer's surface has.
void PlainCopy(TDIBSurface& target, int32_t x, int32_t y, TDIBSurface& source) {
    // The clip is taken off for the drawing and put back afterwards, so the layer keeps the clip
    // it had.
    const TRect clip = target.ClipRect;
    target.ClipRect = TRect{};
    target.DrawWhole(x, y, source);
    target.ClipRect = clip;
}

std::unique_ptr<TDIBSurface> CopyArea(TDIBSurface& surface, const TRect& rect) {
    auto copy = std::make_unique<TDIBSurface>();
    copy->SetSwappable(false);
    copy->CopyRectFrom(surface, rect, true);
    return copy;
}

} // namespace

// Without a usable surface FKept stays empty, which turns every Touch into a no-op.
TStrokeUndo::TStrokeUndo(TFrameList* owner, std::string caption, TCustomLayer* layer)
    : TCustomUndo(owner, layer), Caption(std::move(caption)), FLayer(layer) {
    TDIBSurface* surface = layer != nullptr ? layer->GetSurface() : nullptr;
    if (surface == nullptr || surface->GetEmpty()) return;
    FWidth = surface->Width;
    FHeight = surface->Height;
    // Rounded up so that a partial tile gets a column: a width of 130 gives (130 + 63) / 64 = 3.
    FColumns = (FWidth + TileSide - 1) / TileSide;
    FRows = (FHeight + TileSide - 1) / TileSide;
    FKept.assign(static_cast<size_t>(FColumns) * static_cast<size_t>(FRows), 0);
}

TStrokeUndo::~TStrokeUndo() = default;

TRect TStrokeUndo::TileRect(int32_t column, int32_t row) const {
    const int32_t left = column * TileSide, top = row * TileSide;
    // Tiles at the right and bottom edges are cut to the layer: at width 130, column 2 covers 128
    // to 130.
    return TRect{left, top, std::min(left + TileSide, FWidth), std::min(top + TileSide, FHeight)};
}

void TStrokeUndo::Touch(const TRect& rect) {
    if (FLayer == nullptr || FKept.empty()) return;
    TDIBSurface* surface = FLayer->GetSurface();
    // A layer that changed size under the stroke cannot be recorded tile by tile any more.
    if (surface == nullptr || surface->Width != FWidth || surface->Height != FHeight) return;
    const int32_t left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
    const int32_t right = std::min(rect.Right, FWidth), bottom = std::min(rect.Bottom, FHeight);
    if (left >= right || top >= bottom) return;
    // Right and bottom are exclusive, hence the - 1: an area from 60 to 65 touches columns 0 and
    // 1, one ending at 64 just column 0.
    for (int32_t row = top / TileSide; row <= (bottom - 1) / TileSide; ++row)
        for (int32_t column = left / TileSide; column <= (right - 1) / TileSide; ++column) {
            uint8_t& kept =
                FKept[static_cast<size_t>(row) * static_cast<size_t>(FColumns) + static_cast<size_t>(column)];
            // The first copy holds the pixels from before the stroke. Copying again on a later
            // pass would replace them with pixels already drawn.
            if (kept != 0) continue;
            FTiles.push_back(TTile{column, row, CopyArea(*surface, TileRect(column, row))});
            // Set after the copy succeeded, so a tile whose copy raised is not taken for kept.
            kept = 1;
        }
}

void TStrokeUndo::CropTo(const TRect& rect) {
    auto outside = [&](const TTile& tile) {
        const TRect r = TileRect(tile.Column, tile.Row);
        const bool gone =
            r.Right <= rect.Left || r.Left >= rect.Right || r.Bottom <= rect.Top || r.Top >= rect.Bottom;
        // The flag goes with the tile, otherwise a later Touch would skip an area that has no
        // copy.
        if (gone)
            FKept[static_cast<size_t>(tile.Row) * static_cast<size_t>(FColumns) +
                  static_cast<size_t>(tile.Column)] = 0;
        return gone;
    };
    FTiles.erase(std::remove_if(FTiles.begin(), FTiles.end(), outside), FTiles.end());
}

TRect TStrokeUndo::Bounds() const {
    TRect bounds{};
    bool any = false;
    for (const TTile& tile : FTiles) {
        const TRect r = TileRect(tile.Column, tile.Row);
        // The first tile sets the box; starting from the empty rectangle would pull Left and Top
        // to 0.
        if (!any) {
            bounds = r;
            any = true;
            continue;
        }
        bounds.Left = std::min(bounds.Left, r.Left);
        bounds.Top = std::min(bounds.Top, r.Top);
        bounds.Right = std::max(bounds.Right, r.Right);
        bounds.Bottom = std::max(bounds.Bottom, r.Bottom);
    }
    return bounds;
}

int64_t TStrokeUndo::SavedBytes() const {
    int64_t bytes = 0;
    for (const TTile& tile : FTiles) {
        bytes += tile.Pixels->Size;
        if (tile.Pixels->AlphaPlane) bytes += tile.Pixels->AlphaPlane->Size;
    }
    return bytes;
}

// One exchange serves both directions, since each tile leaves with the pixels it replaced.
void TStrokeUndo::Swap() {
    FLayer = nullptr; // recording ends with the first exchange
    if (FTiles.empty()) return;
    TCustomLayer* layer = GetLayer();
    TDIBSurface* surface = layer != nullptr ? layer->GetSurface() : nullptr;
    if (surface == nullptr) throw EListError("Layer index out of range");
    // Checked before the first tile is drawn, so a layer of the wrong size is left unchanged.
    if (surface->Width != FWidth || surface->Height != FHeight)
        throw EInvalidGraphicOperation("The stroke does not fit the layer");
    for (TTile& tile : FTiles) {
        const TRect r = TileRect(tile.Column, tile.Row);
        // The current pixels have to be copied before the kept ones overwrite them, as they become
        // the tile for the next exchange.
        std::unique_ptr<TDIBSurface> current = CopyArea(*surface, r);
        PlainCopy(*surface, r.Left, r.Top, *tile.Pixels);
        if (tile.Pixels->AlphaPlane && surface->AlphaPlane)
            PlainCopy(*surface->AlphaPlane, r.Left, r.Top, *tile.Pixels->AlphaPlane);
        tile.Pixels = std::move(current);
    }
    // Only the touched area of the composite is rebuilt (which also marks it dirty for the view).
    if (layer->Owner != nullptr) layer->Owner->RefreshArea(Bounds());
}

TStrokeUndo* AddStrokeUndo(TFrameList& doc, TCustomLayer* layer, const std::string& caption) {
    if (layer == nullptr || layer->GetSurface() == nullptr || layer->GetSurface()->GetEmpty()) return nullptr;
    auto step = std::make_unique<TStrokeUndo>(&doc, caption, layer);
    // Taken before the move: the document gets ownership, and the caller's pointer is good just as
    // long as the document keeps the step.
    TStrokeUndo* raw = step.get();
    doc.AddUndo(std::move(step));
    return raw;
}

} // namespace vell
