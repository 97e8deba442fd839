#pragma once
// A palette drawn as a grid of colour cells, 16 to a row, into a preview paint box (not owned). The
// palette-loading dialog shows the palette to load beside the current one and previews on the current
// one where the other's selected colours would be pasted.
#include <cstdint>

#include "platform/Geometry.h"
#include "raster/DIBChannelFormat.h"

namespace vell {

class TCustomDXPaintBox;

// Cells per row of the grid.
constexpr int32_t PalBoxColumns = 16;

// The side of one cell: 12 pixels scaled by the screen's pixels per inch / 96 (rounded), measured once
// on first use. The shell or a test may set it before.
int32_t PalBoxCellSize();
void SetPalBoxCellSize(int32_t size);

class TPalBox {
public:
    // No source, no insert position.
    explicit TPalBox(TCustomDXPaintBox* box);

    // The number of cells shown and their colours.
    int32_t Count = 0;
    TColorTable Colors{};
    // Another grid whose selected colours are previewed here from the insert index; nullptr for none.
    TPalBox* Source = nullptr;

    TCustomDXPaintBox* GetBox() const { return FBox; }
    int32_t GetSelStart() const { return FSelStart; }
    int32_t GetSelLength() const { return FSelLength; }
    int32_t GetInsertIndex() const { return FInsertIndex; }

    // Sets both and repaints.
    void SetSelection(int32_t start, int32_t length);
    // Set and repaint only when the value changes; an insert index of -1 means none.
    void SetSelLength(int32_t length);
    void SetInsertIndex(int32_t index);

    // The cell under a point of the box; -1 outside the box, beyond the 16 columns or at or beyond Count.
    int32_t CellAt(int32_t x, int32_t y) const;
    // Draws the grid into the box's surface (sized to the box when it has none) and repaints the box.
    void Paint();

private:
    TRGBQuad CellColor(int32_t index) const;

    TCustomDXPaintBox* FBox;
    int32_t FSelStart = 0;
    int32_t FSelLength = 0;
    int32_t FInsertIndex = -1;
};

} // namespace vell
