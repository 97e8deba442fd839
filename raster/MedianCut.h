#pragma once
// The median-cut quantiser on a grid of 64 x 64 x 32 colour cells: the cells are split recursively
// at the count-weighted mean of one axis (chosen by weighted range or weighted variance) down to a
// depth in bits, and each final range's mean becomes a palette entry.
#include <cstdint>
#include <memory>
#include <vector>

#include "raster/DIB.h"
#include "raster/ErrDef.h"

namespace vell {

struct TMedianCutCell {
    int32_t PaletteIndex = 0;
    int32_t CellNumber = 0;
    int64_t Count = 0;
    // First the sums of the low bits the cell drops, then the cell's colour.
    int64_t Red = 0, Green = 0, Blue = 0;
};

class TMedianCut {
public:
    static constexpr int32_t CellCount = 64 * 64 * 32;

    TMedianCut();

    static int32_t CellOf(uint32_t color) {
        return static_cast<int32_t>(((color >> 18) & 0x3F) * 2048 + ((color >> 10) & 0x3F) * 32 +
                                    ((color >> 3) & 0x1F));
    }
    // Counts one pixel ($RRGGBB) in its cell.
    void AddColor(uint32_t color) {
        TMedianCutCell& cell = FGrid[static_cast<size_t>(CellOf(color))];
        ++cell.Count;
        cell.Red += (color >> 16) & 3;
        cell.Green += (color >> 8) & 3;
        cell.Blue += color & 7;
    }
    // Adds another counter's pixels (counted over other rows of the same image).
    void Merge(const TMedianCut& other);
    // Makes the palette from the cells with pixels: keepAll (for dithering) readies every other cell to
    // take its nearest entry (DiffusedIndexOf); depth is the limit of
    // the recursive split (0..8), byVariance chooses the axis by weighted variance; colors caps the
    // entries below 2^depth (each split hands half of its share to either side).
    void Build(int32_t depth, bool keepAll, bool byVariance, int32_t colors = 256);
    uint8_t IndexOf(uint32_t color) const { return CellTable[static_cast<size_t>(CellOf(color))]; }
    // The entry a colour error diffusion made takes: its cell's where the cell had pixels, else the entry
    // nearest to the cell (diffusion pushes colours into cells no pixel had, whose range may lie far
    // from them). Found once per cell on first use; safe on several threads at once.
    uint8_t DiffusedIndexOf(uint32_t color) const;
    // The entry of a colour of the palette ($RRGGBB); 0 for a colour no entry has.
    uint8_t EntryOf(uint32_t color) const;

    int32_t PaletteCount = 0;
    TColorTable Palette{};
    // Cell number -> palette index.
    std::vector<uint8_t> CellTable;

private:
    void Split(size_t first, size_t last, int32_t share);
    int ChooseAxis(size_t first, size_t last, int64_t pixels, const int64_t* means) const;

    uint8_t NearestEntry(int32_t cell) const;

    std::vector<TMedianCutCell> FGrid;
    std::vector<TMedianCutCell> FKept;
    bool FByVariance = false;
    // Per cell: the entry DiffusedIndexOf gives, -1 while not yet found.
    mutable std::vector<int16_t> FDiffused;
    // The palette's colours ($RRGGBB + 1, 0 empty) and their entries, open-addressed.
    std::vector<uint32_t> FEntryColours;
    std::vector<uint8_t> FEntries;
};

// A pixel's colour -> its cell's palette index -> that palette colour.
class TMedianCutQuantizeColor : public TQuantizeColor {
public:
    explicit TMedianCutQuantizeColor(const TMedianCut& cut) : FCut(cut), FPalette(cut.Palette) {}
    void Quantize(uint8_t* colorBytes, uint32_t color) override;
    bool ThreadSafe() const override { return true; }

private:
    const TMedianCut& FCut;
    TColorTable FPalette;
};

// Counts every pixel of the 24-bit bitmap into cut, on top of what it holds (so several images may
// make one palette).
void CountMedianCut(TDIB& bitmap, TMedianCut& cut);
// A new 8-bit bitmap of the 24-bit bitmap on the palette cut has built (keepAll when dithering): each
// pixel mapped plainly or after error diffusion.
std::unique_ptr<TDIB> MapMedianCut(TDIB& bitmap, const TMedianCut& cut, bool dither);

// New 8-bit bitmaps of the 24-bit bitmap with at most 2^depth colours (depth 0..8): boxes chosen
// by weighted range or by weighted variance, pixels mapped plainly or after error diffusion.
// Raise EInvalidGraphicOperation for another depth of bitmap or a depth outside 0..8.
std::unique_ptr<TDIB> MedianCutQuantize(TDIB& bitmap, int32_t depth);
std::unique_ptr<TDIB> MedianCutQuantizeByVariance(TDIB& bitmap, int32_t depth);
std::unique_ptr<TDIB> MedianCutDither(TDIB& bitmap, int32_t depth);
std::unique_ptr<TDIB> MedianCutDitherByVariance(TDIB& bitmap, int32_t depth);
// Any of the four, held to at most colors entries (2..256) below 2^depth.
std::unique_ptr<TDIB> MedianCutColors(TDIB& bitmap, int32_t depth, int32_t colors, bool byVariance,
                                      bool dither);

} // namespace vell
