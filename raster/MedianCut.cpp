#include "raster/MedianCut.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "raster/QuantBitmap.h"
#include "raster/RowSplit.h"

namespace vell {

namespace {

int64_t Channel(const TMedianCutCell& cell, int axis) {
    return axis == 0 ? cell.Red : (axis == 1 ? cell.Green : cell.Blue);
}

// The largest of three weighted values; ties go to red, then green.
int LargestAxis(const int64_t* v) {
    if (v[0] >= v[1] && v[0] >= v[2]) return 0;
    return v[1] >= v[2] ? 1 : 2;
}

} // namespace

TMedianCut::TMedianCut() : CellTable(CellCount, 0), FGrid(CellCount) {
    for (int32_t i = 0; i < CellCount; ++i)
        FGrid[static_cast<size_t>(i)].CellNumber = i;
}

void TMedianCut::Merge(const TMedianCut& other) {
    for (size_t i = 0; i < FGrid.size(); ++i) {
        const TMedianCutCell& from = other.FGrid[i];
        TMedianCutCell& to = FGrid[i];
        to.Count += from.Count;
        to.Red += from.Red;
        to.Green += from.Green;
        to.Blue += from.Blue;
    }
}

void TMedianCut::Build(int32_t depth, bool keepAll, bool byVariance, int32_t colors) {
    FByVariance = byVariance;
    FKept.clear();
    FKept.reserve(FGrid.size());
    for (TMedianCutCell& cell : FGrid) {
        const int64_t r = (cell.CellNumber >> 11) & 0x3F, g = (cell.CellNumber >> 5) & 0x3F,
                      b = cell.CellNumber & 0x1F;
        if (cell.Count > 0) {
            cell.Red = cell.Red / cell.Count + 4 * r;
            cell.Green = cell.Green / cell.Count + 4 * g;
            cell.Blue = cell.Blue / cell.Count + 8 * b;
        } else {
            cell.Red = 4 * r + 2;
            cell.Green = 4 * g + 2;
            cell.Blue = 8 * b + 4;
        }
        // Only cells with pixels make the palette, for dithering too: empty cells kept among them would
        // make the widest side of every range the whole grid's, so the splits would follow cells no
        // pixel has and the palette lose entries to them. Where diffusion pushes a colour into an empty
        // cell, it takes the entry nearest to that cell (DiffusedIndexOf).
        if (cell.Count > 0) FKept.push_back(cell);
    }
    PaletteCount = 0;
    Palette = TColorTable{};
    Split(0, FKept.size(), std::clamp(colors, 1, 1 << std::clamp(depth, 0, 8)));
    std::fill(CellTable.begin(), CellTable.end(), 0);
    for (const TMedianCutCell& cell : FKept)
        CellTable[static_cast<size_t>(cell.CellNumber)] = static_cast<uint8_t>(cell.PaletteIndex);
    FDiffused.clear();
    if (keepAll) {
        FDiffused.assign(FGrid.size(), -1);
        for (const TMedianCutCell& cell : FGrid)
            if (cell.Count > 0) FDiffused[size_t(cell.CellNumber)] = CellTable[size_t(cell.CellNumber)];
    }
    FEntryColours.assign(1024, 0);
    FEntries.assign(1024, 0);
    for (int32_t i = 0; i < PaletteCount; ++i) {
        const TRGBQuad& q = Palette[size_t(i)];
        const uint32_t key = (uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue) + 1;
        uint32_t slot = (key * 2654435761u) >> 22;
        while (FEntryColours[slot] != 0 && FEntryColours[slot] != key)
            slot = (slot + 1) & 1023u;
        if (FEntryColours[slot] == key) continue; // the first entry of a colour stands for it
        FEntryColours[slot] = key;
        FEntries[slot] = static_cast<uint8_t>(i);
    }
}

uint8_t TMedianCut::NearestEntry(int32_t cell) const {
    const int32_t r = 4 * ((cell >> 11) & 0x3F) + 2, g = 4 * ((cell >> 5) & 0x3F) + 2,
                  b = 8 * (cell & 0x1F) + 4;
    int32_t best = 0;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (int32_t i = 0; i < std::max(PaletteCount, 1); ++i) {
        const TRGBQuad& q = Palette[size_t(i)];
        const int64_t dr = q.rgbRed - r, dg = q.rgbGreen - g, db = q.rgbBlue - b;
        const int64_t d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return static_cast<uint8_t>(best);
}

uint8_t TMedianCut::DiffusedIndexOf(uint32_t color) const {
    const int32_t cell = CellOf(color);
    if (FDiffused.empty()) return CellTable[size_t(cell)];
    // Threads that meet one cell at once find the same entry: either store stands.
    std::atomic_ref<int16_t> known(FDiffused[size_t(cell)]);
    int16_t index = known.load(std::memory_order_relaxed);
    if (index < 0) {
        index = NearestEntry(cell);
        known.store(index, std::memory_order_relaxed);
    }
    return static_cast<uint8_t>(index);
}

uint8_t TMedianCut::EntryOf(uint32_t color) const {
    if (FEntryColours.empty()) return 0;
    const uint32_t key = (color & 0xFFFFFF) + 1;
    for (uint32_t slot = (key * 2654435761u) >> 22;; slot = (slot + 1) & 1023u) {
        if (FEntryColours[slot] == key) return FEntries[slot];
        if (FEntryColours[slot] == 0) return 0;
    }
}

void TMedianCut::Split(size_t first, size_t last, int32_t share) {
    if (first >= last) return;
    int64_t pixels = 0, sums[3] = {0, 0, 0};
    for (size_t i = first; i < last; ++i) {
        const TMedianCutCell& cell = FKept[i];
        pixels += cell.Count;
        for (int a = 0; a < 3; ++a)
            sums[a] += cell.Count * Channel(cell, a);
    }
    int64_t means[3];
    if (pixels > 0) {
        for (int a = 0; a < 3; ++a)
            means[a] = sums[a] / pixels;
    } else {
        // Only empty cells (kept for dithering): the plain means.
        const int64_t n = static_cast<int64_t>(last - first);
        for (int a = 0; a < 3; ++a) {
            int64_t s = 0;
            for (size_t i = first; i < last; ++i)
                s += Channel(FKept[i], a);
            means[a] = s / n;
        }
    }
    if (share <= 1 || pixels == 0) {
        const int32_t index = PaletteCount++;
        Palette[static_cast<size_t>(index)] = MakeRGBQuad(
            static_cast<uint8_t>(means[0]), static_cast<uint8_t>(means[1]), static_cast<uint8_t>(means[2]));
        for (size_t i = first; i < last; ++i)
            FKept[i].PaletteIndex = index;
        return;
    }
    const int axis = ChooseAxis(first, last, pixels, means);
    const int64_t mean = means[axis];
    // Cells not above the mean first.
    size_t lo = first, hi = last;
    while (true) {
        while (lo < hi && Channel(FKept[lo], axis) <= mean)
            ++lo;
        while (lo < hi && Channel(FKept[hi - 1], axis) > mean)
            --hi;
        if (lo >= hi) break;
        std::swap(FKept[lo], FKept[hi - 1]);
    }
    Split(lo, last, share - share / 2);
    Split(first, lo, share / 2);
}

int TMedianCut::ChooseAxis(size_t first, size_t last, int64_t pixels, const int64_t* means) const {
    int64_t weighted[3];
    if (FByVariance) {
        // variance = sum of squares / pixels - mean^2; compared times pixels, which keeps it exact.
        static constexpr int64_t Weights[3] = {3, 4, 2};
        for (int a = 0; a < 3; ++a) {
            int64_t squares = 0;
            for (size_t i = first; i < last; ++i) {
                const int64_t v = Channel(FKept[i], a);
                squares += FKept[i].Count * v * v;
            }
            weighted[a] = Weights[a] * (squares - means[a] * means[a] * pixels);
        }
    } else {
        // Weights 1.2, 1.4 and 1.0, in tenths.
        static constexpr int64_t Weights[3] = {12, 14, 10};
        for (int a = 0; a < 3; ++a) {
            int64_t lo = 255, hi = 0;
            for (size_t i = first; i < last; ++i) {
                const int64_t v = Channel(FKept[i], a);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            weighted[a] = Weights[a] * (hi - lo);
        }
    }
    return LargestAxis(weighted);
}

void TMedianCutQuantizeColor::Quantize(uint8_t* colorBytes, uint32_t color) {
    const TRGBQuad& q = FPalette[FCut.DiffusedIndexOf(color)];
    colorBytes[0] = q.rgbBlue;
    colorBytes[1] = q.rgbGreen;
    colorBytes[2] = q.rgbRed;
}

void CountMedianCut(TDIB& bitmap, TMedianCut& cut) {
    RequireBitmap24(bitmap);
    const int32_t w = bitmap.Width, h = bitmap.Height;
    const int64_t pixels = int64_t(w) * h;
    // Counting goes in row chunks, each into its own grid; the sums are integers, so merging them
    // gives exactly the one-pass counts. Each grid is 2.6 MB of fresh memory: a chunk needs four
    // times the pixels of a split (4 million by default) to pay for its grid, and more chunks than 8
    // cost more in memory traffic than they gain.
    const int64_t pixelsPerGrid = std::max<int64_t>(1, 4 * RasterSplitThreshold());
    const bool split = RasterThreads() != 1 && pixels >= RasterSplitThreshold() && h > 1;
    const int32_t chunks =
        split ? static_cast<int32_t>(std::clamp<int64_t>(pixels / pixelsPerGrid, 1, std::min(h, 8))) : 1;
    std::vector<std::unique_ptr<TMedianCut>> counters(static_cast<size_t>(chunks));
    const uint8_t* top = bitmap.GetTopPBitsReadOnly();
    const int64_t next = bitmap.NextLine;
    SplitRows(chunks, pixels, [&](int32_t first, int32_t last) {
        for (int32_t c = first; c < last; ++c) {
            TMedianCut* counter = &cut;
            if (c > 0) {
                counters[static_cast<size_t>(c)] = std::make_unique<TMedianCut>();
                counter = counters[static_cast<size_t>(c)].get();
            }
            const int32_t y0 = int32_t(int64_t(h) * c / chunks), y1 = int32_t(int64_t(h) * (c + 1) / chunks);
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* p = top + y * next;
                for (int32_t x = 0; x < w; ++x, p += 3)
                    counter->AddColor(Rgb24(p));
            }
        }
    });
    for (size_t c = 1; c < counters.size(); ++c)
        cut.Merge(*counters[c]);
}

std::unique_ptr<TDIB> MapMedianCut(TDIB& bitmap, const TMedianCut& cut, bool dither) {
    if (dither)
        CheckFilterBitmap(bitmap);
    else
        RequireBitmap24(bitmap);
    const int32_t w = bitmap.Width, h = bitmap.Height;
    const int64_t pixels = int64_t(w) * h;
    auto result = NewBitmap8(w, h, cut.Palette);
    if (dither) {
        // Each diffused colour goes straight to its index: no diffused copy of the image is held.
        TMedianCutQuantizeColor quantizer(cut);
        ErrorDiffuseIndexed(
            bitmap, quantizer, *result,
            [](uint32_t colour, const void* data) {
                // The colour is the entry's own: the pixel takes the entry diffusion chose.
                return static_cast<const TMedianCut*>(data)->EntryOf(colour);
            },
            &cut);
        return result;
    }
    // Row addresses are taken here: the rows themselves are then read and written on several threads.
    const uint8_t* from = bitmap.GetTopPBitsReadOnly();
    uint8_t* to = result->GetTopPBits();
    const int64_t fromNext = bitmap.NextLine, toNext = result->NextLine;
    SplitRows(h, pixels, [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            const uint8_t* p = from + y * fromNext;
            uint8_t* out = to + y * toNext;
            for (int32_t x = 0; x < w; ++x, p += 3)
                out[x] = cut.IndexOf(Rgb24(p));
        }
    });
    return result;
}

namespace {

std::unique_ptr<TDIB> MedianCutRun(TDIB& bitmap, int32_t depth, int32_t colors, bool byVariance,
                                   bool dither) {
    if (dither)
        CheckFilterBitmap(bitmap);
    else
        RequireBitmap24(bitmap);
    // More than 8 levels of splitting would make more entries than a palette holds.
    RequireArgument(depth >= 0 && depth <= 8, "median cut depth 0 to 8");
    TMedianCut cut;
    CountMedianCut(bitmap, cut);
    cut.Build(depth, dither, byVariance, colors);
    return MapMedianCut(bitmap, cut, dither);
}

} // namespace

std::unique_ptr<TDIB> MedianCutQuantize(TDIB& bitmap, int32_t depth) {
    return MedianCutRun(bitmap, depth, 256, false, false);
}
std::unique_ptr<TDIB> MedianCutQuantizeByVariance(TDIB& bitmap, int32_t depth) {
    return MedianCutRun(bitmap, depth, 256, true, false);
}
std::unique_ptr<TDIB> MedianCutDither(TDIB& bitmap, int32_t depth) {
    return MedianCutRun(bitmap, depth, 256, false, true);
}
std::unique_ptr<TDIB> MedianCutDitherByVariance(TDIB& bitmap, int32_t depth) {
    return MedianCutRun(bitmap, depth, 256, true, true);
}

std::unique_ptr<TDIB> MedianCutColors(TDIB& bitmap, int32_t depth, int32_t colors, bool byVariance,
                                      bool dither) {
    RequireArgument(colors >= 2 && colors <= 256, "median cut 2 to 256 colours");
    return MedianCutRun(bitmap, depth, colors, byVariance, dither);
}

} // namespace vell
