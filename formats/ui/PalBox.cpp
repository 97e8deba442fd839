/*
 * Draws a palette as a grid of square cells into a paint box's bitmap and maps points back to cell
 * indexes. Paint and CellAt use the same count and the same cell size, which all boxes share, so
 * hits match the drawing. The setters store a value and repaint at once.
 */
#include "formats/ui/PalBox.h"

#include <algorithm>
#include <atomic>

#include "platform/MathUtil.h"
#include "raster/DIB.h"
#include "raster/ui/DXPaintBox.h"
#include "services/Lang.h"

namespace vell {

namespace {

constexpr int32_t BaseCellSize = 12;
constexpr int32_t MaxCells = 256;

std::atomic<int32_t> CellSize{0};

void PutPixel(uint8_t* row, int32_t x, const TRGBQuad& c) {
    uint8_t* p = row + 3 * static_cast<int64_t>(x);
    p[0] = c.rgbBlue;
    p[1] = c.rgbGreen;
    p[2] = c.rgbRed;
}

} // namespace

int32_t PalBoxCellSize() {
    // 0 means not worked out yet. At 96 pixels per inch the size is 12, at 144 it is 18.
    int32_t size = CellSize.load();
    if (size <= 0) {
        size = std::max(1, Round(BaseCellSize * static_cast<double>(ScreenPixelsPerInch()) / 96.0));
        CellSize.store(size);
    }
    return size;
}

void SetPalBoxCellSize(int32_t size) {
    // At least 1, since CellAt divides by it. Boxes already drawn are not repainted.
    CellSize.store(std::max(1, size));
}

TPalBox::TPalBox(TCustomDXPaintBox* box) : FBox(box) {}

void TPalBox::SetSelection(int32_t start, int32_t length) {
    FSelStart = start;
    FSelLength = length;
    Paint();
}

void TPalBox::SetSelLength(int32_t length) {
    if (FSelLength == length) return;
    FSelLength = length;
    Paint();
}

void TPalBox::SetInsertIndex(int32_t index) {
    if (FInsertIndex == index) return;
    FInsertIndex = index;
    Paint();
}

int32_t TPalBox::CellAt(int32_t x, int32_t y) const {
    if (FBox == nullptr || x < 0 || y < 0 || x >= FBox->width() || y >= FBox->height()) return -1;
    const int32_t cell = PalBoxCellSize();
    const int32_t column = x / cell;
    // Without this test a point right of the last column would count as a cell of the next row.
    if (column >= PalBoxColumns) return -1;
    const int64_t index = int64_t(y / cell) * PalBoxColumns + column;
    return index < std::clamp(Count, 0, MaxCells) ? static_cast<int32_t>(index) : -1;
}

TRGBQuad TPalBox::CellColor(int32_t index) const {
    // Previews an insertion: with insert index 10 and a source selection of 3 from 4, cells 10 to
    // 12 show source colours 4 to 6. Cell 13 keeps its own colour; nothing is shifted.
    if (Source != nullptr && FInsertIndex >= 0 && index >= FInsertIndex &&
        int64_t(index) < int64_t(FInsertIndex) + Source->FSelLength) {
        const int64_t from = int64_t(Source->FSelStart) + index - FInsertIndex;
        if (from >= 0 && from < MaxCells) return Source->Colors[static_cast<size_t>(from)];
    }
    return Colors[static_cast<size_t>(index)];
}

void TPalBox::Paint() {
    if (FBox == nullptr) return;
    TDIB& dib = FBox->GetDIB();
    // PutPixel writes three bytes a pixel, so any other depth is replaced, keeping the bitmap's
    // size if it has one.
    if (dib.Size == 0 || dib.BitCount != 24) {
        const int32_t w = dib.Size != 0 ? dib.Width : FBox->width();
        const int32_t h = dib.Size != 0 ? dib.Height : FBox->height();
        if (w <= 0 || h <= 0) return;
        dib.SetSize(w, h, 24);
    }
    const int32_t w = dib.Width, h = dib.Height;
    // The ground: a white diagonal cross hatch on black, so cells past the count look empty.
    const TRGBQuad white = MakeRGBQuad(255, 255, 255), black{};
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = dib.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x)
            PutPixel(row, x, ((x - y) & 7) == 0 || ((x + y) & 7) == 7 ? white : black);
    }
    const int32_t cell = PalBoxCellSize();
    const int32_t count = std::clamp(Count, 0, MaxCells);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t left = (i % PalBoxColumns) * cell;
        const int32_t top = (i / PalBoxColumns) * cell;
        // Not a break: a cell beyond the right edge may be followed by visible ones in the next
        // row.
        if (left >= w || top >= h) continue;
        const bool selected = FSelStart <= i && int64_t(i) < int64_t(FSelStart) + FSelLength;
        const TRGBQuad pen = selected ? white : black;
        const TRGBQuad fill = CellColor(i);
        const int32_t right = std::min(left + cell, w), bottom = std::min(top + cell, h);
        for (int32_t y = top; y < bottom; ++y) {
            uint8_t* row = dib.GetScanLine(y);
            // Edges are tested against the full cell, so one cut off by the bitmap has no border
            // on the cut side.
            const bool edgeRow = y == top || y == top + cell - 1;
            for (int32_t x = left; x < right; ++x)
                PutPixel(row, x, edgeRow || x == left || x == left + cell - 1 ? pen : fill);
        }
    }
    FBox->update();
}

} // namespace vell
