/*
 * Turns true colour into palette indexes and rewrites the palettes GIF frames share. Lookups and
 * dithering map one pixel at a time onto the 216-colour web palette, row by row. Packing sorts a
 * single colour table by how many pixels show each entry, then renumbers the pixels that use it.
 * Merging gathers the colours of all tables, puts the most used ones into the global table and
 * drops the frames' own. Both rewrites change frame data in place, so pixels, transparent index
 * and table have to change together.
 */
#include "formats/GifColor.h"

#include <algorithm>
#include <cstdlib>

#include "formats/GifImage.h"
#include "raster/DIBSurface.h"

namespace vell {

// ---- web palette ----

uint8_t TNetscapeColorLookup::Lookup(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                     uint8_t& outGreen, uint8_t& outBlue) const {
    // Levels change at 48, 99, 150, 201 and 252, as the browsers' palette does.
    const int32_t r = (red + 3) / 51, g = (green + 3) / 51, b = (blue + 3) / 51;
    // The level goes out as the colour shown, so a ditherer can measure its error. Red 100 gives
    // (100 + 3) / 51 = 2, shown as 102. The index formula has to match the entry order of
    // WebSafeColorTable: red 100, green 0, blue 255 gives 36 * 2 + 0 + 5 = 77.
    outRed = uint8_t(r * 51);
    outGreen = uint8_t(g * 51);
    outBlue = uint8_t(b * 51);
    return uint8_t(36 * r + 6 * g + b);
}

TColorTable WebSafeColorTable() {
    // Value-initialised, so entries 216 to 255 stay black; the loops fill 6 * 6 * 6 = 216. Red is
    // the slowest index and blue the fastest.
    TColorTable table{};
    for (int32_t i = 0; i < 6; ++i)
        for (int32_t j = 0; j < 6; ++j)
            for (int32_t k = 0; k < 6; ++k)
                table[size_t(36 * i + 6 * j + k)] = {uint8_t(51 * k), uint8_t(51 * j), uint8_t(51 * i), 0};
    return table;
}

TPaletteHandle WebSafePalette() {
    const TColorTable table = WebSafeColorTable();
    // Passes on the 216 colours alone, without the black padding at the table's end.
    return PaletteManager().CreatePalette(table.data(), 216);
}

// ---- dithering ----

TDitherEngine::TDitherEngine(int32_t width, const TColorLookup& lookup) : FLookup(lookup), FWidth(width) {}

uint8_t TDitherEngine::Map(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                           uint8_t& outBlue) {
    const uint8_t index = FLookup.Lookup(red, green, blue, outRed, outGreen, outBlue);
    Column += Direction;
    return index;
}

// Rows run in alternating directions: after a row from the left the next starts at the right edge.
// The caller has to feed pixels in that same order.
void TDitherEngine::NextRow() {
    Direction = -Direction;
    Column = Direction > 0 ? 0 : FWidth - 1;
}

void TDitherEngine::Skip() {
    Column += Direction;
}

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int32_t width, const TColorLookup& lookup)
    : TDitherEngine(width, lookup) {
    // One spare entry at either end takes the error that would fall outside the row, so Spread
    // needs no edge test. The entry for pixel x is x + 1.
    for (TChannel& ch : FChannels)
        ch.Errors.assign(size_t(width) + 2, 0);
    FCursor = 0;
}

// Gives the channel value with the error of earlier pixels added. Errors are kept in sixteenths,
// so the sum is divided here; the clamp keeps the result in the byte range the lookup takes.
int32_t TFloydSteinbergDitherer::Correct(TChannel& ch, uint8_t value) const {
    // The error carried from the row above sits one entry ahead in the scan direction.
    const int32_t carried = ch.Errors[size_t(FCursor + Direction)];
    return std::clamp(int32_t(value) + (carried + ch.Current + 8) / 16, 0, 255);
}

// Shares diff out as 7/16 to the next pixel, 3/16 below behind, 5/16 below and 1/16 below ahead. A
// diff of 20 gives 140, 60, 100 and 20, together 16 * 20. The two running sums hold shares for
// entries still to be read for this row; the entry written at FCursor was read one pixel ago, so
// one array serves both rows.
void TFloydSteinbergDitherer::Spread(TChannel& ch, int32_t diff) {
    ch.Errors[size_t(FCursor)] = ch.BelowBehind + 3 * diff;
    ch.BelowBehind = ch.Below + 5 * diff;
    ch.Below = diff;
    ch.Current = 7 * diff;
}

uint8_t TFloydSteinbergDitherer::Map(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed,
                                     uint8_t& outGreen, uint8_t& outBlue) {
    const int32_t r = Correct(FChannels[0], red);
    const int32_t g = Correct(FChannels[1], green);
    const int32_t b = Correct(FChannels[2], blue);
    const uint8_t index = FLookup.Lookup(uint8_t(r), uint8_t(g), uint8_t(b), outRed, outGreen, outBlue);
    // The error is taken from the corrected value, not the input, so what earlier pixels passed on
    // is not lost when this one is rounded to a palette colour.
    Spread(FChannels[0], r - outRed);
    Spread(FChannels[1], g - outGreen);
    Spread(FChannels[2], b - outBlue);
    FCursor += Direction;
    Column += Direction;
    return index;
}

// Passes a pixel that gets no colour. It adds no error and drops what was meant for it, but the
// sums for the row below still have to move on by one entry, or they would land under the wrong
// pixels.
void TFloydSteinbergDitherer::Skip() {
    for (TChannel& ch : FChannels)
        Spread(ch, 0);
    FCursor += Direction;
    Column += Direction;
}

void TFloydSteinbergDitherer::NextRow() {
    for (TChannel& ch : FChannels) {
        // The sum for the last pixel of the row is still pending and is stored before the
        // direction turns, while FCursor stands on its entry. This holds when Map and Skip
        // together covered exactly the row's width.
        ch.Errors[size_t(FCursor)] = ch.BelowBehind;
        ch.Current = ch.Below = ch.BelowBehind = 0;
    }
    TDitherEngine::NextRow();
    // Going left the cursor starts on the right spare entry, so that FCursor + Direction is the
    // entry of the last pixel.
    FCursor = Direction > 0 ? 0 : FWidth + 1;
}

// ---- reduction ----

void ReadBitmapColors(TDIB& bitmap, std::vector<uint32_t>& colors) {
    const int32_t w = bitmap.Width, h = bitmap.Height;
    // One value a pixel, row after row without padding, red in the low byte, then green, then
    // blue.
    colors.resize(size_t(w) * size_t(std::max(h, 0)));
    if (w <= 0 || h <= 0) return;
    if (bitmap.BitCount <= 8) {
        const TColorTable& t = bitmap.ImageColorTable();
        // The table is converted once, so a pixel costs one array read. The & 0xFF below keeps the
        // index inside these 256 entries.
        uint32_t lut[256];
        for (size_t i = 0; i < 256; ++i)
            lut[i] = t[i].rgbRed | (uint32_t(t[i].rgbGreen) << 8) | (uint32_t(t[i].rgbBlue) << 16);
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = bitmap.GetScanLineReadOnly(y);
            uint32_t* out = colors.data() + size_t(y) * size_t(w);
            for (int32_t x = 0; x < w; ++x)
                out[x] = lut[ReadRaw(row, 0, bitmap.BitCount, x, 0) & 0xFF];
        }
        return;
    }
    if (bitmap.BitCount == 24 || bitmap.BitCount == 32) {
        const int32_t step = bitmap.BitCount / 8;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = bitmap.GetScanLineReadOnly(y);
            uint32_t* out = colors.data() + size_t(y) * size_t(w);
            // The bytes lie blue, green, red in memory, so they are swapped into the red-first
            // order; the fourth byte of a 32-bit pixel is ignored.
            for (int32_t x = 0; x < w; ++x, row += step)
                out[x] = row[2] | (uint32_t(row[1]) << 8) | (uint32_t(row[0]) << 16);
        }
        return;
    }
    // 15 and 16 bits: through the surface's channel format, low bits filled so white stays white.
    TDIBSurface surface;
    surface.SetSwappable(false);
    surface.CopyFrom(bitmap);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = surface.GetScanLineReadOnly(y);
        uint32_t* out = colors.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x) {
            uint8_t r, g, b;
            surface.PixelToRGB(ReadRaw(row, 0, surface.BitCount, x, 0), r, g, b);
            out[x] = r | (uint32_t(g) << 8) | (uint32_t(b) << 16);
        }
    }
}

// The result depends on the source alone: an 8-bit bitmap in the web palette, each pixel set to
// its level without dithering. An empty source gives an empty bitmap, not a null pointer.
std::unique_ptr<TDIB> ReduceToPalette(TDIB& source, uint8_t, uint8_t, TPaletteHandle, int32_t) {
    auto result = std::make_unique<TDIB>();
    result->SetSwappable(false);
    if (source.GetEmpty()) return result;
    const int32_t w = source.Width, h = source.Height;
    result->ColorTable = WebSafeColorTable();
    result->SetSize(w, h, 8);
    result->UpdatePalette();
    std::vector<uint32_t> colors;
    ReadBitmapColors(source, colors);
    // The plain engine maps each pixel on its own, so the direction of a row does not matter.
    TNetscapeColorLookup lookup;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = result->GetScanLine(y);
        const uint32_t* in = colors.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x) {
            uint8_t r, g, b;
            // The colours handed back are not needed: the index finds the same colour in the table
            // set above.
            row[x] = lookup.Lookup(uint8_t(in[x]), uint8_t(in[x] >> 8), uint8_t(in[x] >> 16), r, g, b);
        }
    }
    return result;
}

// ---- packing one table by usage ----

namespace {

// Index is the entry's place in the old table; once sorted, the place in the vector is its new
// index.
struct TUsage {
    int32_t Count;
    int32_t Index;
};

// Descending by count; equal counts end up in the order this procedure gives them.
void SortUsage(std::vector<TUsage>& u, int32_t l, int32_t r) {
    // Quicksort that recurses into the left part and loops on the right. It is not stable, because
    // equal counts are swapped too: two entries of count 5 come out in reverse order. Another sort
    // would number tied colours differently. The range must not be empty.
    int32_t i;
    do {
        i = l;
        int32_t j = r;
        const int32_t pivot = u[size_t((l + r) / 2)].Count;
        do {
            // No bounds test is needed: the pivot's value, or an element already swapped, stops
            // both scans inside the range.
            while (u[size_t(i)].Count > pivot)
                ++i;
            while (u[size_t(j)].Count < pivot)
                --j;
            if (i <= j) {
                std::swap(u[size_t(i)], u[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j) SortUsage(u, l, j);
        l = i;
    } while (i < r);
}

void RemapFrame(TGIFSubImage& frame, const std::array<uint8_t, 256>& map) {
    // The map covers all 256 byte values, so a pixel past its table is still a valid lookup.
    for (uint8_t& p : frame.Data)
        p = map[p];
    // Written directly: SetTransparentIndex would turn an index past the table into 0 and report a
    // warning.
    if (frame.GraphicControlExtension != nullptr)
        frame.GraphicControlExtension->TransparentIndex =
            map[frame.GraphicControlExtension->TransparentIndex];
    frame.FreeBitmap();
    frame.FreeMask();
}

// Adds to counts without clearing them, so the frames sharing the global table can be summed by
// repeated calls.
void CountFrame(const TGIFSubImage& frame, std::array<int32_t, 256>& counts) {
    for (uint8_t p : frame.Data)
        ++counts[p];
    // A transparent entry no pixel shows still names the frame's transparency (a frame restored to the
    // background keeps one so that players show nothing there): packing must not drop it.
    if (const int32_t key = frame.TransparentIndex(); key >= 0 && counts[size_t(key)] == 0) counts[size_t(key)] = 1;
}

// Frames whose active table is the global one.
std::vector<TGIFSubImage*> GlobalUsers(TGIFImage& image) {
    std::vector<TGIFSubImage*> users;
    for (int32_t i = 0; i < image.Images.Count(); ++i) {
        TGIFSubImage* f = image.Images.Items(i);
        // Compared by address, not by content: a local table with equal colours is still a table
        // of its own.
        if (&f->ActiveColorMap() == &image.Header.ColorMap) users.push_back(f);
    }
    return users;
}

} // namespace

// Sorts the entries by use and renumbers the pixels to match. Counts 2, 0, 7 give the order 2, 0,
// 1, so old index 2 becomes 0, 0 becomes 1, and the table ends with two entries. False means
// nothing was done.
bool TGIFColorMap::PackByUsage() {
    if (Count <= 1) return false;
    Optimized = true;
    std::array<int32_t, 256> counts{};
    CountUsage(counts);
    std::vector<TUsage> usage(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i)
        usage[size_t(i)] = {counts[size_t(i)], i};
    SortUsage(usage, 0, Count - 1);
    bool inOrder = true;
    for (int32_t i = 0; i < Count; ++i)
        inOrder = inOrder && usage[size_t(i)].Index == i;
    if (inOrder) return true;
    std::array<uint8_t, 256> map;
    // Starts as the identity, so that pixel values past Count keep their value.
    for (int32_t i = 0; i < 256; ++i)
        map[size_t(i)] = uint8_t(i);
    std::array<TGIFColor, 256> entries{};
    int32_t kept = Count;
    for (int32_t i = 0; i < Count; ++i) {
        map[size_t(usage[size_t(i)].Index)] = uint8_t(i);
        entries[size_t(i)] = Entries[size_t(usage[size_t(i)].Index)];
        // With counts descending, the first unused entry marks the end of the used ones; all after
        // it are unused too.
        if (usage[size_t(i)].Count == 0 && kept == Count) kept = i;
    }
    RemapPixels(map);
    Entries = entries;
    for (int32_t i = kept; i < 256; ++i)
        Entries[size_t(i)] = {};
    Count = kept;
    NotifyChanged();
    return true;
}

void TGIFLocalColorMap::CountUsage(std::array<int32_t, 256>& counts) {
    CountFrame(*Frame, counts);
}

void TGIFLocalColorMap::RemapPixels(const std::array<uint8_t, 256>& map) {
    RemapFrame(*Frame, map);
}

void TGIFGlobalColorMap::CountUsage(std::array<int32_t, 256>& counts) {
    if (Header->Image == nullptr) return;
    for (TGIFSubImage* f : GlobalUsers(*Header->Image))
        CountFrame(*f, counts);
}

void TGIFGlobalColorMap::RemapPixels(const std::array<uint8_t, 256>& map) {
    if (Header->Image == nullptr) return;
    for (TGIFSubImage* f : GlobalUsers(*Header->Image))
        RemapFrame(*f, map);
}

bool TGIFGlobalColorMap::PackByUsage() {
    // Without frames all counts would be zero and packing would empty the table, so it is left
    // alone.
    if (Header->Image == nullptr || Header->Image->Images.Count() == 0) return false;
    return TGIFColorMap::PackByUsage();
}

// ---- merging all tables into one ----

namespace {

// One entry of one old table. NewIndex 256 means no place in the merged table yet; Link leads to
// the record of the same colour that took over this one's count.
struct TColorRecord {
    int32_t Count = 0;
    int32_t OldIndex = 0;
    int32_t NewIndex = 256;
    uint32_t Key = 0; // red + 256 green + 65536 blue
    TColorRecord* Link = nullptr;
};

// One old table with the frames that index into it. List points into Records, so Records must not
// be resized once List is filled.
struct THistogram {
    TGIFColorMap* Map = nullptr;
    std::vector<TGIFSubImage*> Frames;
    std::vector<TColorRecord> Records;
    std::vector<TColorRecord*> List;
};

class TColorMapOptimizer {
public:
    explicit TColorMapOptimizer(TGIFImage& image) : FImage(image) {}
    void Optimize();

private:
    void CountFrame(THistogram& h, TGIFSubImage& frame);
    TGIFImage& FImage;
    std::vector<std::unique_ptr<THistogram>> FHistograms;
    bool FUsesTransparency = false;
};

// A frame restored to the background keeps its transparent colour, so that every player shows nothing
// there: its transparent entry stays even where no pixel shows it.
bool RestoredWithKey(const TGIFSubImage& frame) {
    return frame.TransparentIndex() >= 0 && frame.DisposalMethod() == 2;
}

std::unique_ptr<THistogram> NewHistogram(TGIFColorMap& map) {
    auto h = std::make_unique<THistogram>();
    h->Map = &map;
    h->Records.resize(size_t(map.Count));
    for (int32_t i = 0; i < map.Count; ++i) {
        const TGIFColor& c = map.Entries[size_t(i)];
        h->Records[size_t(i)].OldIndex = i;
        h->Records[size_t(i)].Key = c.Red + 256u * c.Green + 65536u * c.Blue;
    }
    return h;
}

// Counts the frame's pixels, but also changes the frame: pixels past the table become 0, with one
// warning a frame, and a transparent index that nothing needs is removed.
void TColorMapOptimizer::CountFrame(THistogram& h, TGIFSubImage& frame) {
    h.Frames.push_back(&frame);
    const int32_t trans = frame.TransparentIndex();
    bool transUsed = false;
    bool warned = false;
    for (uint8_t& p : frame.Data) {
        // Tested before the range check, so a transparent index past the table is kept. Such
        // pixels are not counted, as they get an entry of their own.
        if (int32_t(p) == trans) {
            transUsed = true;
            continue;
        }
        if (int32_t(p) >= h.Map->Count) {
            p = 0;
            if (!warned) frame.ReportWarning(1, gifmsg::Text(gifmsg::ColorNotInTable));
            warned = true;
        }
        if (!h.Records.empty()) ++h.Records[p].Count;
    }
    const bool restored = RestoredWithKey(frame);
    if (transUsed || restored) FUsesTransparency = true;
    // Dropping the unneeded index keeps it from reserving an entry, which leaves all 256 for
    // colours when no frame needs transparency.
    if (trans >= 0 && !transUsed && !restored) {
        frame.GraphicControlExtension->TransparentIndex = 0;
        frame.GraphicControlExtension->SetHasTransparency(false);
    }
}

void TColorMapOptimizer::Optimize() {
    TGIFColorMap& global = FImage.Header.ColorMap;
    if (global.Count > 0) {
        auto h = NewHistogram(global);
        for (int32_t i = 0; i < FImage.Images.Count(); ++i) {
            TGIFSubImage* f = FImage.Images.Items(i);
            if (!f->Empty() && f->ColorMap.Count == 0) CountFrame(*h, *f);
        }
        if (!h->Frames.empty()) FHistograms.push_back(std::move(h));
    }
    for (int32_t i = 0; i < FImage.Images.Count(); ++i) {
        TGIFSubImage* f = FImage.Images.Items(i);
        if (f->Empty() || f->ColorMap.Count == 0) continue;
        auto h = NewHistogram(f->ColorMap);
        CountFrame(*h, *f);
        FHistograms.push_back(std::move(h));
    }
    // Most used first; stable sorts keep equal counts in table order, so the result is deterministic.
    auto byCount = [](const TColorRecord* a, const TColorRecord* b) { return a->Count > b->Count; };
    std::vector<TColorRecord*> merged;
    for (auto& h : FHistograms) {
        for (TColorRecord& r : h->Records)
            h->List.push_back(&r);
        std::stable_sort(h->List.begin(), h->List.end(), byCount);
        auto firstUnused =
            std::find_if(h->List.begin(), h->List.end(), [](const TColorRecord* r) { return r->Count == 0; });
        // Records cut here keep NewIndex 256 and are mapped to 0 at the end; no counted pixel
        // shows them.
        h->List.erase(firstUnused, h->List.end());
        merged.insert(merged.end(), h->List.begin(), h->List.end());
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const TColorRecord* a, const TColorRecord* b) { return a->Key > b->Key; });
    // Equal colours now stand side by side, and the first of a run collects the counts: 10 and 5
    // become 15 and 0. The zero sends the duplicate behind all real colours in the next sort.
    for (size_t i = 0; i < merged.size();) {
        size_t j = i + 1;
        while (j < merged.size() && merged[j]->Key == merged[i]->Key) {
            merged[i]->Count += merged[j]->Count;
            merged[j]->Count = 0;
            merged[j]->Link = merged[i];
            ++j;
        }
        i = j;
    }
    std::stable_sort(merged.begin(), merged.end(), byCount);
    // One entry is held back for transparency, so the index added after the colours is at most 255
    // and still fits a byte.
    const int32_t limit = FUsesTransparency ? 255 : 256;
    int32_t count = 0;
    while (count < int32_t(merged.size()) && count < limit && merged[size_t(count)]->Count > 0)
        ++count;
    std::array<TGIFColor, 256> table{};
    for (int32_t i = 0; i < count; ++i) {
        TColorRecord* r = merged[size_t(i)];
        r->NewIndex = i;
        table[size_t(i)] = {uint8_t(r->Key), uint8_t(r->Key >> 8), uint8_t(r->Key >> 16)};
    }
    // Colours that did not fit take the nearest kept one (sum of absolute differences; the most used
    // wins a tie); merged duplicates follow the record they were merged into.
    for (size_t i = size_t(count); i < merged.size(); ++i) {
        TColorRecord* r = merged[i];
        if (r->Link != nullptr) continue;
        const int32_t red = int32_t(r->Key & 0xFF), green = int32_t((r->Key >> 8) & 0xFF),
                      blue = int32_t(r->Key >> 16);
        // 765 is 3 * 255, the largest distance possible, so entry 0 is a valid answer even when no
        // distance is smaller. The strict comparison keeps the lower, more used index on a tie.
        int32_t best = 0, bestDistance = 765;
        for (int32_t k = 0; k < count; ++k) {
            const TGIFColor& c = table[size_t(k)];
            const int32_t d = std::abs(red - c.Red) + std::abs(green - c.Green) + std::abs(blue - c.Blue);
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
            }
        }
        r->NewIndex = best;
    }
    // Runs after the loop above, because a linked record may itself have just received its nearest
    // colour. Links are one step deep, so one pass is enough.
    for (TColorRecord* r : merged)
        if (r->Link != nullptr) r->NewIndex = r->Link->NewIndex;
    int32_t transIndex = -1;
    if (FUsesTransparency) {
        transIndex = count;
        table[size_t(count++)] = {0, 0, 0};
    }
    // The local tables can go before the pixels are renumbered, since the records hold copies of
    // their colours.
    for (int32_t i = 0; i < FImage.Images.Count(); ++i)
        FImage.Images.Items(i)->ColorMap.ResetTable();
    global.Entries = table;
    global.Count = count;
    global.Optimized = true;
    global.NotifyChanged();
    for (auto& h : FHistograms) {
        // Built per old table, as the same index stood for different colours in different tables.
        std::array<uint8_t, 256> map{};
        for (const TColorRecord& r : h->Records)
            map[size_t(r.OldIndex)] = uint8_t(r.NewIndex < 256 ? r.NewIndex : 0);
        for (TGIFSubImage* f : h->Frames) {
            // Read before the index is overwritten below. Transparent pixels are told by this old
            // value and bypass the map, which has no place for them.
            const int32_t trans = f->TransparentIndex();
            for (uint8_t& p : f->Data)
                p = (FUsesTransparency && int32_t(p) == trans) ? uint8_t(transIndex) : map[p];
            if (FUsesTransparency && trans >= 0)
                f->GraphicControlExtension->TransparentIndex = uint8_t(transIndex);
        }
    }
    FImage.FreeCaches();
}

} // namespace

namespace {

// Whether one table holds every colour the frames show (255 of them when a frame shows its transparent
// index or is restored to the background with one, which needs an entry of its own), so that merging the
// tables changes no pixel.
bool ColorsFitOneTable(TGIFImage& image) {
    std::vector<int32_t> colors;
    bool transparency = false;
    for (int32_t i = 0; i < image.Images.Count(); ++i) {
        TGIFSubImage& frame = *image.Images.Items(i);
        if (frame.Empty()) continue;
        const TGIFColorMap& map = frame.ActiveColorMap();
        bool used[256] = {};
        for (uint8_t p : frame.Data)
            used[p] = true;
        const int32_t key = frame.TransparentIndex();
        if (RestoredWithKey(frame)) transparency = true;
        for (int32_t k = 0; k < 256; ++k) {
            if (!used[k]) continue;
            if (k == key) {
                transparency = true;
                continue;
            }
            // A pixel past its table has no colour to keep: merging would repair it.
            if (k >= map.Count) return false;
            colors.push_back(GIFColorValue(map.Entries[size_t(k)]));
        }
    }
    // unique removes neighbours only, hence the sort. With transparency, 255 distinct colours fit
    // and 256 do not.
    std::sort(colors.begin(), colors.end());
    const size_t distinct = size_t(std::unique(colors.begin(), colors.end()) - colors.begin());
    return distinct <= (transparency ? 255u : 256u);
}

} // namespace

bool TGIFImage::MergeColorTables(bool onlyWhenAllFit) {
    // When asked to merge without loss, a refusal leaves the image as it was. Otherwise colours
    // that find no room are replaced by their nearest.
    if (onlyWhenAllFit && !ColorsFitOneTable(*this)) return false;
    TColorMapOptimizer optimizer(*this);
    optimizer.Optimize();
    return true;
}

} // namespace vell
