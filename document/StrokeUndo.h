#pragma once
// TStrokeUndo: the undo step of a drawing stroke that keeps only what the stroke touched. The layer is
// cut into square tiles; the tool calls Touch with the area it is about to write before each write,
// and every tile of that area not yet kept is copied then (pixels and alpha), so the step grows with
// the stroke instead of holding the whole layer. Undo and Redo exchange the kept tiles with the layer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/CustomUndo.h"
#include "platform/Geometry.h"

namespace vell {

class TDIBSurface;

class TStrokeUndo : public TCustomUndo {
public:
    static constexpr int32_t TileSide = 64;

    TStrokeUndo(TFrameList* owner, std::string caption, TCustomLayer* layer);
    ~TStrokeUndo() override;
    std::string Caption;

    std::string GetCaption() const override { return Caption; }
    void Undo() override { Swap(); }
    void Redo() override { Swap(); }

    // Keeps the tiles of rect (layer coordinates, clipped to the layer) not kept yet. Call it before
    // the pixels there change.
    void Touch(const TRect& rect);
    // Forgets the kept tiles that lie wholly outside rect.
    void CropTo(const TRect& rect);
    // The union of the kept tiles; empty when none.
    TRect Bounds() const;
    bool IsEmpty() const { return FTiles.empty(); }
    int32_t TileCount() const { return static_cast<int32_t>(FTiles.size()); }
    // Pixel and alpha bytes held.
    int64_t SavedBytes() const;

private:
    struct TTile {
        int32_t Column = 0;
        int32_t Row = 0;
        std::unique_ptr<TDIBSurface> Pixels;
    };
    TRect TileRect(int32_t column, int32_t row) const;
    void Swap();

    TCustomLayer* FLayer = nullptr; // the layer being recorded; only used by Touch
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FColumns = 0;
    int32_t FRows = 0;
    std::vector<uint8_t> FKept; // one byte per tile: kept already
    std::vector<TTile> FTiles;
};

// Adds a stroke step for layer to doc's history and returns it (nullptr without a layer surface).
TStrokeUndo* AddStrokeUndo(TFrameList& doc, TCustomLayer* layer, const std::string& caption);

} // namespace vell
