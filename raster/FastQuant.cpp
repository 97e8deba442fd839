/*
 * Converts pixels between two buffers of equal size, choosing for each pair of depths between an
 * exact repack, a reduction to few colours, a grey ramp and an error-diffused pack to 16 bits.
 * FastQuant makes that choice from the depths and the number of colours, and Direct stands for the
 * exact conversions. The reducing routines read 8, 24 or 32 bits and write one byte per pixel, so
 * Through8 puts temporary buffers before and after them where the depths differ. Serpentine is the
 * one diffusion loop: its callers give it a loader of rows and a function that stores a pixel and
 * reports the error. Nothing is kept from one call to the next.
 */
#include "raster/FastQuant.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "raster/PixelAccess.h"

namespace vell {

namespace {

bool IsIndexed(int32_t bitCount) {
    return bitCount == 1 || bitCount == 4 || bitCount == 8;
}
bool IsSupported(int32_t bitCount) {
    return IsIndexed(bitCount) || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

// ---- rows of palette indices ------------------------------------------------------------------

void ReadIndexRow(const TFastDIB& s, int32_t y, uint8_t* idx) {
    const uint8_t* row = s.Row(y);
    const int32_t w = s.Width;
    switch (s.BitCount) {
    case 8:
        std::memcpy(idx, row, static_cast<size_t>(w));
        break;
    case 4:
        // The left pixel of a pair lies in the high four bits: a byte 0xA3 gives 10, then 3.
        for (int32_t x = 0; x < w; ++x)
            idx[x] = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        break;
    case 1:
        // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted down by 5.
        for (int32_t x = 0; x < w; ++x)
            idx[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    }
}

// Whole bytes are written: the unused low bits of a row's last byte become 0.
void WriteIndexRow(TFastDIB& t, int32_t y, const uint8_t* idx) {
    uint8_t* row = t.Row(y);
    const int32_t w = t.Width;
    switch (t.BitCount) {
    case 8:
        std::memcpy(row, idx, static_cast<size_t>(w));
        break;
    case 4: {
        int32_t x = 0;
        // The cast drops what the first index has above four bits and the mask does so for the
        // second, so an index over 15 cannot spill into its neighbour.
        for (; x + 1 < w; x += 2)
            row[x >> 1] = static_cast<uint8_t>((idx[x] << 4) | (idx[x + 1] & 0x0F));
        // An odd width leaves one pixel over; it takes the high half and the low half becomes 0.
        if (x < w) row[x >> 1] = static_cast<uint8_t>(idx[x] << 4);
        break;
    }
    case 1:
        for (int32_t x = 0; x < w; x += 8) {
            uint32_t b = 0;
            for (int32_t k = 0; k < 8 && x + k < w; ++k)
                b |= (idx[x + k] & 1u) << (7 - k);
            row[x >> 3] = static_cast<uint8_t>(b);
        }
        break;
    }
}

// ---- colours of deep pixels -------------------------------------------------------------------

// The colour of pixel x of a row of an 8-bit indexed, 24- or 32-bit source.
template <int S>
inline void GetRGB(const TColorTable& table, const uint8_t* row, int32_t x, int32_t& r, int32_t& g,
                   int32_t& b) {
    if constexpr (S == 8) {
        const TRGBQuad& q = table[row[x]];
        r = q.rgbRed;
        g = q.rgbGreen;
        b = q.rgbBlue;
    } else {
        // Deep pixels lie in memory as blue, green, red; a fourth byte is stepped over and not
        // read.
        const uint8_t* p = row + x * (S / 8);
        r = p[2];
        g = p[1];
        b = p[0];
    }
}

// A key telling the colours of a 16-, 24- or 32-bit pixel apart (the word at 16 bits, the three
// colour bytes otherwise: the top byte of a 32-bit pixel is no colour), and its colour.
inline uint32_t DeepKey(const TFastDIB& s, const uint8_t* row, int32_t x) {
    // The word is put together from its bytes, low byte first, which needs no alignment of the
    // row.
    if (s.BitCount == 16) return row[2 * x] | (uint32_t(row[2 * x + 1]) << 8);
    const uint8_t* p = row + x * (s.BitCount / 8);
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

// The inverse of DeepKey. A 16-bit key is widened with the source's own masks, so s must be the
// buffer that the key was read from.
TRGBQuad DeepKeyColor(const TFastDIB& s, uint32_t key) {
    TRGBQuad q{};
    if (s.BitCount == 16)
        s.Unpack(key, q.rgbRed, q.rgbGreen, q.rgbBlue);
    else
        q = MakeRGBQuad(static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                        static_cast<uint8_t>(key));
    return q;
}

// Colour keys of a deep source numbered in order of first appearance, up to a capacity.
class TColorNumbering {
public:
    // One bit per possible key says whether it has a number: 1024 words for 16-bit keys, 262144
    // for 24-bit ones. FIndex is left uninitialised, as Number reads an entry only after the key's
    // bit is set, and the bit is set together with the entry.
    explicit TColorNumbering(int32_t bitCount) {
        const size_t keys = bitCount == 16 ? 65536 : size_t(1) << 24;
        FSeen.assign(keys / 64, 0);
        FIndex.reset(new uint8_t[keys]);
    }
    // The number of key, numbering it when new and there is room (else 0).
    uint8_t Number(uint32_t key, int32_t capacity) {
        // The low six bits of the key choose the bit and the rest the word: key 130 is bit 2 of
        // word 2.
        uint64_t bit = uint64_t(1) << (key & 63);
        uint64_t& word = FSeen[key >> 6];
        if (word & bit) return FIndex[key];
        // A key that finds no room is not marked, so it comes here again at its next pixel and
        // gets 0 each time, the number of the first colour.
        if (Count >= capacity) return 0;
        word |= bit;
        Keys.push_back(key);
        // The number fits a byte because the capacity passed in is 16 or 256, so the last one
        // given is at most 255.
        return FIndex[key] = static_cast<uint8_t>(Count++);
    }
    // Equal to the length of Keys, where the key numbered i stands at position i; the colour table
    // is built from that order.
    int32_t Count = 0;
    std::vector<uint32_t> Keys;

private:
    std::vector<uint64_t> FSeen;
    std::unique_ptr<uint8_t[]> FIndex;
};

// ---- direct conversions -----------------------------------------------------------------------

// Into 1, 4 or 8 bits from an indexed source: indices widened, copied or narrowed.
void IndexedToIndexed(TFastDIB& t, const TFastDIB& s) {
    // Works row by row through a byte per pixel: unpack, map through lut, pack. Outside the 1-bit
    // case lut stays the identity and only the packing changes.
    const int32_t w = s.Width;
    TColorTable table{};
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> idx(static_cast<size_t>(w) + 1);
    const int32_t targetColors = 1 << t.BitCount;
    if (t.BitCount == 1 && s.BitCount > 1) {
        // Two colours at most. When only indices 0 and 1 occur, every non-zero index is 1 with the
        // first two entries; other pairs of indices keep their colours: the lower becomes 0.
        bool used[256] = {};
        for (int32_t y = 0; y < s.Height; ++y) {
            ReadIndexRow(s, y, idx.data());
            for (int32_t x = 0; x < w; ++x)
                used[idx[x]] = true;
        }
        // The first used index found goes to lo and each later one overwrites hi, so hi ends as
        // the highest. With indices 3 and 7 in use, lo is 3 and hi is 7; with one index hi stays
        // -1, and with no pixels both do.
        int32_t lo = -1, hi = -1;
        for (int i = 0; i < 256; ++i)
            if (used[i]) (lo < 0 ? lo : hi) = i;
        // An image without pixels and one using just index 0 or 1 come here too, so a pixel of
        // index 1 stays 1 and the table keeps its order. Through8 relies on this when it packs a
        // two-level result.
        if (lo < 0 || (lo <= 1 && hi <= 1)) {
            table[0] = s.ColorTable()[0];
            table[1] = s.ColorTable()[1];
            for (int i = 1; i < 256; ++i)
                lut[i] = 1;
        } else {
            // A single index above 1 fills both entries with its colour, and its pixels become 0.
            if (hi < 0) hi = lo;
            table[0] = s.ColorTable()[static_cast<size_t>(lo)];
            table[1] = s.ColorTable()[static_cast<size_t>(hi)];
            for (int i = 0; i < 256; ++i)
                lut[i] = i == lo ? 0 : 1;
        }
    } else {
        // Entries past the smaller of the two tables stay zero. Going from 8 to 4 bits, the first
        // 16 are enough because Through8 passes indices of at most 15; FastQuant does not send an
        // 8-bit source here directly for a 4-bit target.
        const int32_t n = std::min(1 << s.BitCount, targetColors);
        for (int32_t i = 0; i < n; ++i)
            table[static_cast<size_t>(i)] = s.ColorTable()[static_cast<size_t>(i)];
    }
    for (int32_t y = 0; y < s.Height; ++y) {
        ReadIndexRow(s, y, idx.data());
        for (int32_t x = 0; x < w; ++x)
            idx[x] = lut[idx[x]];
        WriteIndexRow(t, y, idx.data());
    }
    t.ColorTable() = table;
}

// Into 1 bit from a deep source of at most two colours.
void TwoColorsToMono(TFastDIB& t, const TFastDIB& s) {
    const int32_t w = s.Width;
    // There is no first pixel to read, and the target's colour table is left as it was.
    if (w == 0 || s.Height == 0) return;
    const uint32_t first = DeepKey(s, s.Row(0), 0);
    uint32_t other = first;
    bool found = false;
    std::vector<uint8_t> idx(static_cast<size_t>(w));
    // At 16 bits entry 1 is the first pixel's colour; at 24 and 32 bits entry 0 is.
    const uint8_t firstBit = s.BitCount == 16 ? 1 : 0;
    for (int32_t y = 0; y < s.Height; ++y) {
        const uint8_t* row = s.Row(y);
        for (int32_t x = 0; x < w; ++x) {
            uint32_t key = DeepKey(s, row, x);
            // The first colour that differs from the first pixel's is remembered. A third colour
            // would share its bit, which is why the caller has to make sure that there are no more
            // than two.
            if (key != first && !found) {
                found = true;
                other = key;
            }
            idx[static_cast<size_t>(x)] = key == first ? firstBit : uint8_t(firstBit ^ 1);
        }
        WriteIndexRow(t, y, idx.data());
    }
    TColorTable table{};
    // With one colour in the image, other still equals first and both entries get the same colour.
    table[firstBit] = DeepKeyColor(s, first);
    table[firstBit ^ 1] = DeepKeyColor(s, other);
    t.ColorTable() = table;
}

// Into 4 or 8 bits from a deep source: the first 16 or 256 distinct colours in scan order.
void DistinctToIndexed(TFastDIB& t, const TFastDIB& s) {
    // This is the room in the target's table, not the number of colours asked for: FastQuant has
    // already found that the source's colours fit.
    const int32_t capacity = 1 << t.BitCount;
    TColorNumbering numbering(s.BitCount);
    std::vector<uint8_t> idx(static_cast<size_t>(s.Width));
    for (int32_t y = 0; y < s.Height; ++y) {
        const uint8_t* row = s.Row(y);
        for (int32_t x = 0; x < s.Width; ++x)
            idx[static_cast<size_t>(x)] = numbering.Number(DeepKey(s, row, x), capacity);
        WriteIndexRow(t, y, idx.data());
    }
    TColorTable table{};
    for (size_t i = 0; i < numbering.Keys.size(); ++i)
        table[i] = DeepKeyColor(s, numbering.Keys[i]);
    t.ColorTable() = table;
}

// Into 16, 24 or 32 bits.
void ToDeep(TFastDIB& t, const TFastDIB& s) {
    const int32_t w = s.Width;
    // Equal depth and masks mean equal pixels, so rows are copied whole, including the fourth byte
    // of 32-bit pixels, which the conversion below sets to 0 for deep sources.
    if (s.BitCount == t.BitCount && s.MaskCode == t.MaskCode) {
        for (int32_t y = 0; y < s.Height; ++y)
            std::memcpy(t.Row(y), s.Row(y), static_cast<size_t>(s.RowBytes));
        return;
    }
    // At 24 and 32 bits red is the highest of the three bytes: (255, 128, 0) gives 0xFF8000. At 16
    // bits the target's own shifts apply, and a 565 target gets 0xFC00.
    auto valueOf = [&t](uint32_t r, uint32_t g, uint32_t b) -> uint32_t {
        return t.BitCount == 16 ? t.Pack(r, g, b) : (r << 16) | (g << 8) | b;
    };
    // Indexed and 16-bit sources convert through a table of target values.
    std::vector<uint32_t> lut;
    if (IsIndexed(s.BitCount)) {
        lut.resize(256);
        // All 256 entries are filled whatever the source's depth, so an index read from a row is
        // always in range. A 32-bit target also takes over the entry's reserved byte as its top
        // byte.
        for (size_t i = 0; i < 256; ++i) {
            const TRGBQuad& q = s.ColorTable()[i];
            lut[i] = t.BitCount == 32
                         ? (uint32_t(q.rgbReserved) << 24) | valueOf(q.rgbRed, q.rgbGreen, q.rgbBlue)
                         : valueOf(q.rgbRed, q.rgbGreen, q.rgbBlue);
        }
    } else if (s.BitCount == 16) {
        // Each possible word is unpacked and packed once, which leaves a single lookup per pixel.
        lut.resize(65536);
        for (uint32_t v = 0; v < 65536; ++v) {
            uint8_t r, g, b;
            s.Unpack(v, r, g, b);
            lut[v] = valueOf(r, g, b);
        }
    }
    // The two depths become types here, so the test inside the pixel loop is settled at compile
    // time and each pair of depths gets its own loop.
    DispatchBits(s.BitCount, [&](auto sp) {
        using SP = decltype(sp);
        DispatchBits(t.BitCount, [&](auto tp) {
            using TP = decltype(tp);
            for (int32_t y = 0; y < s.Height; ++y) {
                const uint8_t* from = s.Row(y);
                uint8_t* to = t.Row(y);
                for (int32_t x = 0; x < w; ++x) {
                    uint32_t v = SP::Get(from, x);
                    if constexpr (SP::Bits <= 16)
                        v = lut[v];
                    else
                        v = valueOf((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
                    TP::Set(to, x, v);
                }
            }
        });
    });
}

// Below 16 bits these routines do not search for good colours: the caller must know that the
// source's colours or indices fit the target, or reduce them first.
void Direct(TFastDIB& t, const TFastDIB& s) {
    if (t.BitCount >= 16)
        ToDeep(t, s);
    else if (IsIndexed(s.BitCount))
        IndexedToIndexed(t, s);
    else if (t.BitCount == 1)
        TwoColorsToMono(t, s);
    else
        DistinctToIndexed(t, s);
}

// ---- serpentine error diffusion ---------------------------------------------------------------

// Floyd-Steinberg over the rows in serpentine order (the first row left to right) with two rows of
// errors in 4-bit fixed point. load(y, out) writes C values x 16 per pixel of row y; pick(y, x, v,
// err) takes the pixel's values and gives back its error per channel. truncDiv: entry div 16
// (towards zero), else entry shr 4.
template <int C, bool TruncDiv, class Load, class Pick>
void Serpentine(int32_t width, int32_t height, Load&& load, Pick&& pick) {
    if (width <= 0 || height <= 0) return;
    // One spare pixel at each end of a row takes the errors pushed past the edges, so the inner
    // loop needs no bounds tests. Pixel x therefore starts at (x + 1) * C.
    const size_t n = (static_cast<size_t>(width) + 2) * C;
    std::vector<int32_t> rowA(n, 0), rowB(n, 0);
    int32_t* cur = rowA.data();
    int32_t* next = rowB.data();
    load(0, cur + C);
    for (int32_t y = 0; y < height; ++y) {
        // The next row must be loaded before this one is worked on: errors are added to its
        // values, and loading afterwards would wipe them out. Loading also replaces what the
        // swapped buffer still holds. Below the last row there is nothing to load, and the errors
        // sent there are dropped.
        if (y + 1 < height) load(y + 1, next + C);
        const int32_t d = (y & 1) == 0 ? 1 : -1;
        int32_t x = d > 0 ? 0 : width - 1;
        for (int32_t k = 0; k < width; ++k, x += d) {
            int32_t* e = cur + (x + 1) * C;
            int32_t v[C], err[C];
            // From 0 up both divisions agree. Below 0 they differ (-20 gives -1 or -2), but the
            // clamp turns both into 0. Clamping also keeps the values usable as table and cell
            // positions.
            for (int c = 0; c < C; ++c)
                v[c] = std::clamp(TruncDiv ? e[c] / 16 : e[c] >> 4, 0, 255);
            pick(y, x, v, err);
            bool any = false;
            for (int c = 0; c < C; ++c)
                any |= err[c] != 0;
            if (!any) continue;
            // The weights 7, 3, 5 and 1 add up to 16, the fixed-point unit, so the whole error is
            // passed on without rounding: an error of 8 adds 56, 24, 40 and 8, together 8 * 16.
            // Ahead and behind follow d, which mirrors the pattern on rows that run right to left.
            int32_t* ahead = cur + (x + 1 + d) * C;
            int32_t* behindNext = next + (x + 1 - d) * C;
            int32_t* below = next + (x + 1) * C;
            int32_t* aheadNext = next + (x + 1 + d) * C;
            for (int c = 0; c < C; ++c) {
                ahead[c] += err[c] * 7;
                behindNext[c] += err[c] * 3;
                below[c] += err[c] * 5;
                aheadNext[c] += err[c];
            }
        }
        std::swap(cur, next);
    }
}

// The loader keeps a reference to the source, which must live as long as the loader does.
template <int S> auto LoadRGB(const TFastDIB& s) {
    return [&s](int32_t y, int32_t* out) {
        const uint8_t* row = s.Row(y);
        for (int32_t x = 0; x < s.Width; ++x, out += 3) {
            int32_t r, g, b;
            GetRGB<S>(s.ColorTable(), row, x, r, g, b);
            out[0] = r * 16;
            out[1] = g * 16;
            out[2] = b * 16;
        }
    };
}

// ---- box quantiser ----------------------------------------------------------------------------

constexpr int32_t CellCount = 32 * 64 * 32;
// Red takes the top five bits, green the middle six and blue the low five: (200, 100, 50) gives
// 25, 25 and 6, which is cell 52006. The channels must be within 0 to 255, or the cell falls
// outside the grid.
inline int32_t CellOf(int32_t r, int32_t g, int32_t b) {
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
}

// A block of grid cells with both bounds included, in the order red, green, blue. Red and blue run
// from 0 to 31, green from 0 to 63.
struct TBox {
    int32_t Lo[3];
    int32_t Hi[3];
};

// Shrinks a box to the bounding box of its marked cells (it holds at least one).
void ShrinkBox(TBox& box, const std::vector<uint8_t>& marked) {
    // The bounds start crossed over, so the marked cells alone decide the result; a box without
    // one would stay inverted.
    int32_t lo[3] = {box.Hi[0], box.Hi[1], box.Hi[2]};
    int32_t hi[3] = {box.Lo[0], box.Lo[1], box.Lo[2]};
    for (int32_t r = box.Lo[0]; r <= box.Hi[0]; ++r)
        for (int32_t g = box.Lo[1]; g <= box.Hi[1]; ++g) {
            const uint8_t* line = marked.data() + ((r << 11) | (g << 5));
            for (int32_t b = box.Lo[2]; b <= box.Hi[2]; ++b) {
                if (!line[b]) continue;
                lo[0] = std::min(lo[0], r), hi[0] = std::max(hi[0], r);
                lo[1] = std::min(lo[1], g), hi[1] = std::max(hi[1], g);
                lo[2] = std::min(lo[2], b), hi[2] = std::max(hi[2], b);
            }
        }
    for (int a = 0; a < 3; ++a) {
        box.Lo[a] = lo[a];
        box.Hi[a] = hi[a];
    }
}

// Marks the grid cells that occur, splits their bounding box until there are enough boxes, and
// gives each box one table entry. How often a colour occurs plays no part. The target must have 8
// bits, as each index is written as a byte.
template <int S> void BoxQuantize(TFastDIB& t, const TFastDIB& s, uint8_t highestIndex, bool dither) {
    const int32_t w = s.Width, h = s.Height;
    const TColorTable& sourceTable = s.ColorTable();
    TColorTable table{};
    if (w == 0 || h == 0) {
        t.ColorTable() = table;
        return;
    }
    std::vector<uint8_t> marked(CellCount, 0);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = s.Row(y);
        for (int32_t x = 0; x < w; ++x) {
            int32_t r, g, b;
            GetRGB<S>(sourceTable, row, x, r, g, b);
            marked[static_cast<size_t>(CellOf(r, g, b))] = 1;
        }
    }

    std::vector<TBox> boxes{TBox{{0, 0, 0}, {31, 63, 31}}};
    ShrinkBox(boxes[0], marked);
    while (boxes.size() < size_t(highestIndex) + 1) {
        // The longest side of all the boxes is split next; on a tie the earlier box, then the
        // earlier axis, wins. Sides are measured in cells, and a green cell spans 4 levels where a
        // red or blue one spans 8.
        int32_t bestSide = 0;
        size_t bestBox = 0;
        int bestAxis = 0;
        for (size_t i = 0; i < boxes.size(); ++i)
            for (int a = 0; a < 3; ++a)
                if (boxes[i].Hi[a] - boxes[i].Lo[a] > bestSide) {
                    bestSide = boxes[i].Hi[a] - boxes[i].Lo[a];
                    bestBox = i;
                    bestAxis = a;
                }
        // Boxes no more than two cells wide on each axis are not split further, so the table may
        // end with fewer colours than asked for.
        if (bestSide <= 1) break;
        TBox upper = boxes[bestBox];
        // Cells 4 to 9 split into 4 to 6 and 7 to 9. The box is tight, so its first and last
        // planes both hold a marked cell and neither half is empty, as ShrinkBox requires.
        int32_t m = (upper.Lo[bestAxis] + upper.Hi[bestAxis]) >> 1;
        boxes[bestBox].Hi[bestAxis] = m;
        upper.Lo[bestAxis] = m + 1;
        ShrinkBox(boxes[bestBox], marked);
        ShrinkBox(upper, marked);
        boxes.push_back(upper);
    }

    // Cells of box k map to k; with dithering the cells outside every box are found on demand.
    std::vector<int16_t> cellIndex(CellCount, -1);
    const int32_t count = static_cast<int32_t>(boxes.size());
    for (int32_t k = 0; k < count; ++k) {
        const TBox& bx = boxes[static_cast<size_t>(k)];
        // The middle of the box in cells, scaled back to levels: red cells 25 to 27 give (25 + 27)
        // * 4 = 208. The largest results are 248 and 252, so the casts lose nothing.
        table[static_cast<size_t>(k)] = MakeRGBQuad(static_cast<uint8_t>((bx.Lo[0] + bx.Hi[0]) * 4),
                                                    static_cast<uint8_t>((bx.Lo[1] + bx.Hi[1]) * 2),
                                                    static_cast<uint8_t>((bx.Lo[2] + bx.Hi[2]) * 4));
        // Splitting keeps the boxes apart, so no cell is claimed twice.
        for (int32_t r = bx.Lo[0]; r <= bx.Hi[0]; ++r)
            for (int32_t g = bx.Lo[1]; g <= bx.Hi[1]; ++g)
                for (int32_t b = bx.Lo[2]; b <= bx.Hi[2]; ++b)
                    cellIndex[static_cast<size_t>((r << 11) | (g << 5) | b)] = static_cast<int16_t>(k);
    }
    t.ColorTable() = table;

    if (!dither) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = s.Row(y);
            uint8_t* out = t.Row(y);
            // The source's colours were all marked above and so lie inside a box; the -1 of an
            // unassigned cell cannot turn up here.
            for (int32_t x = 0; x < w; ++x) {
                int32_t r, g, b;
                GetRGB<S>(sourceTable, row, x, r, g, b);
                out[x] = static_cast<uint8_t>(cellIndex[static_cast<size_t>(CellOf(r, g, b))]);
            }
        }
        return;
    }

    // Runs from the last entry down with a strict comparison, so on equal distances the higher
    // index wins.
    auto nearest = [&](const int32_t* v) {
        int32_t best = count - 1, bestDistance = 0x7FFFFFFF;
        for (int32_t k = count - 1; k >= 0; --k) {
            const TRGBQuad& q = table[static_cast<size_t>(k)];
            int32_t dr = v[0] - q.rgbRed, dg = v[1] - q.rgbGreen, db = v[2] - q.rgbBlue;
            int32_t d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
            }
        }
        return static_cast<int16_t>(best);
    };
    Serpentine<3, true>(w, h, LoadRGB<S>(s), [&](int32_t y, int32_t x, const int32_t* v, int32_t* err) {
        // Diffused errors can lead to a cell outside the boxes. The first colour to reach it
        // settles the entry for the whole cell, and the reference stores it for later pixels.
        int16_t& index = cellIndex[static_cast<size_t>(CellOf(v[0], v[1], v[2]))];
        if (index < 0) index = nearest(v);
        t.Row(y)[x] = static_cast<uint8_t>(index);
        const TRGBQuad& q = table[static_cast<size_t>(index)];
        // The error is taken from the table's colour, not from the cell, so the rounding of the
        // grid is spread as well.
        err[0] = v[0] - q.rgbRed;
        err[1] = v[1] - q.rgbGreen;
        err[2] = v[2] - q.rgbBlue;
    });
}

// ---- grey levels ------------------------------------------------------------------------------

template <int S> void GreyLevels(TFastDIB& t, const TFastDIB& s, uint8_t highestIndex, bool dither) {
    const int32_t w = s.Width, h = s.Height;
    const uint32_t hi = highestIndex;
    t.ColorTable() = TColorTable{};
    // Black at index 0 up to white at the highest index; the entries after it stay zero.
    FillGradient(t, 0, static_cast<int32_t>(hi), 0, 0xFFFFFF);
    const TColorTable& sourceTable = s.ColorTable();
    // The plain mean of the channels, rounded down: pure red gives 85.
    auto greyOf = [&](const uint8_t* row, int32_t x) {
        int32_t r, g, b;
        GetRGB<S>(sourceTable, row, x, r, g, b);
        return (r + g + b) / 3;
    };
    // With hi at 15, grey 0 gives 0, grey 128 gives 129 * 15 >> 8 = 7 and grey 255 gives 15, so a
    // level never passes hi. With hi at 255 the result is the grey itself.
    auto levelOf = [hi](int32_t grey) { return static_cast<uint8_t>((uint32_t(grey + 1) * hi) >> 8); };
    // At 255 each grey has its own level and there is no error to spread, so the plain loop serves
    // both cases.
    if (!dither || hi == 255) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = s.Row(y);
            uint8_t* out = t.Row(y);
            for (int32_t x = 0; x < w; ++x)
                out[x] = levelOf(greyOf(row, x));
        }
        return;
    }
    const TColorTable& levels = t.ColorTable();
    Serpentine<1, false>(
        w, h,
        [&](int32_t y, int32_t* out) {
            const uint8_t* row = s.Row(y);
            for (int32_t x = 0; x < w; ++x)
                out[x] = greyOf(row, x) * 16;
        },
        [&](int32_t y, int32_t x, const int32_t* v, int32_t* err) {
            uint8_t level = levelOf(v[0]);
            t.Row(y)[x] = level;
            // The ramp is grey, so one channel of the entry is enough to measure the error.
            err[0] = v[0] - levels[level].rgbRed;
        });
}

// ---- dithered 16 bits -------------------------------------------------------------------------

template <int S> void DitherTo16(TFastDIB& t, const TFastDIB& s) {
    const int32_t bits[3] = {t.RedBits, t.GreenBits, t.BlueBits};
    Serpentine<3, true>(
        s.Width, s.Height, LoadRGB<S>(s), [&](int32_t y, int32_t x, const int32_t* v, int32_t* err) {
            uint32_t fields[3];
            for (int c = 0; c < 3; ++c) {
                // The field whose widened value (as the pixel shows) is nearest, ties going up; the error
                // is measured against that shown value.
                const uint32_t n = static_cast<uint32_t>(bits[c]), top = (1u << n) - 1;
                const int32_t want = std::clamp(v[c], 0, 255);
                uint32_t f = static_cast<uint32_t>(want) >> (8 - n);
                if (f > 0 && want - ExpandChannel(f - 1, n) < ExpandChannel(f, n) - want) --f;
                if (f < top && ExpandChannel(f + 1, n) - want <= std::abs(want - ExpandChannel(f, n))) ++f;
                fields[c] = f;
                err[c] = v[c] - ExpandChannel(f, n);
            }
            // The fields are already cut to their widths, so they are only shifted into place;
            // Pack would shift them down a second time.
            TPix16::Set(t.Row(y), x, (fields[0] << t.RedShl) | (fields[1] << t.GreenShl) | fields[2]);
        });
}

// ---- the dispatcher's helpers -----------------------------------------------------------------

using TInto8 = void (*)(TFastDIB&, const TFastDIB&, uint8_t, bool);

// Runs the routine for the source's depth (8, 24 or 32 bits) on a source of any depth: indexed
// sources below 8 bits are widened to 8 bits and 16-bit ones converted to 24 bits first; a target
// below 8 bits gets an 8-bit temporary, packed afterwards.
void Through8(TFastDIB& t, const TFastDIB& s, uint8_t highestIndex, bool dither, TInto8 from8, TInto8 from24,
              TInto8 from32) {
    // Both temporaries are declared at this level because src and into may point to them until the
    // last line.
    TFastDIB wide;
    const TFastDIB* src = &s;
    // Neither step loses colour: widening keeps the indices and their entries, and 24 bits hold
    // each widened 16-bit colour.
    if (s.BitCount < 8 || s.BitCount == 16) {
        wide.SetSize(s.Width, s.Height, s.BitCount < 8 ? 8 : 24);
        Direct(wide, s);
        src = &wide;
    }
    TFastDIB temp;
    TFastDIB* into = &t;
    if (t.BitCount != 8) {
        temp.SetSize(s.Width, s.Height, 8);
        into = &temp;
    }
    (src->BitCount == 8 ? from8 : (src->BitCount == 24 ? from24 : from32))(*into, *src, highestIndex, dither);
    // Also carries the colour table from the temporary to the target. The highest index given must
    // fit the target's depth, 1 or 15, since the packing keeps only the low bits.
    if (into != &t) Direct(t, *into);
}

} // namespace

// The depth in the name is what the source must have; it is not checked here, and another depth
// would be read with the wrong pixel size.
void QuantizeFrom8(TFastDIB& target, const TFastDIB& source, uint8_t highestIndex, bool dither) {
    BoxQuantize<8>(target, source, highestIndex, dither);
}
void QuantizeFrom24(TFastDIB& target, const TFastDIB& source, uint8_t highestIndex, bool dither) {
    BoxQuantize<24>(target, source, highestIndex, dither);
}
void QuantizeFrom32(TFastDIB& target, const TFastDIB& source, uint8_t highestIndex, bool dither) {
    BoxQuantize<32>(target, source, highestIndex, dither);
}

void GreyFrom8(TFastDIB& target, const TFastDIB& source, uint8_t highestIndex, bool dither) {
    GreyLevels<8>(target, source, highestIndex, dither);
}
void GreyFrom24(TFastDIB& target, const TFastDIB& source, uint8_t highestIndex, bool dither) {
    GreyLevels<24>(target, source, highestIndex, dither);
}
void GreyFrom32(TFastDIB& target, const TFastDIB& source, uint8_t highestIndex, bool dither) {
    GreyLevels<32>(target, source, highestIndex, dither);
}

// Besides the source's depth, the target must have 16 bits and at least the source's size; its
// field widths decide the rounding.
void Dither24To16(TFastDIB& target, const TFastDIB& source) {
    DitherTo16<24>(target, source);
}
void Dither32To16(TFastDIB& target, const TFastDIB& source) {
    DitherTo16<32>(target, source);
}

void FastQuant(TFastDIB& target, const TFastDIB& source, bool grey, uint8_t highestIndex, bool dither) {
    const int32_t t = target.BitCount, s = source.BitCount;
    if (!IsSupported(t) || !IsSupported(s)) return;
    // Every routine walks both buffers with the source's rows.
    if (target.Width != source.Width || target.Height != source.Height)
        throw EInvalidGraphicOperation("FastQuant: the target's size differs from the source's");

    // Grey is applied only to sources above 4 bits and targets below 16; in other cases the flag
    // has no effect and the colour paths below are taken. The level count is capped to what the
    // target's indices can hold.
    if (grey && t < 16 && s > 4) {
        uint8_t levels = t == 1 ? 1 : (t == 4 ? std::min<uint8_t>(highestIndex, 15) : highestIndex);
        Through8(target, source, levels, dither, GreyFrom8, GreyFrom24, GreyFrom32);
        return;
    }
    switch (t) {
    case 1:
        // Two colours or fewer are kept exactly; more are reduced to two boxes.
        if (CountColors(source) > 2)
            Through8(target, source, 1, dither, QuantizeFrom8, QuantizeFrom24, QuantizeFrom32);
        else
            Direct(target, source);
        break;
    case 4: {
        // Sixteen entries are all a 4-bit buffer has, whatever the caller asks.
        const uint8_t h = std::min<uint8_t>(highestIndex, 15);
        // An 8-bit source is reduced even when it has few colours: they may sit at indices over
        // 15, and packing index 200 into four bits would leave 8.
        if (s == 8 || CountColors(source) > h + 1)
            Through8(target, source, h, dither, QuantizeFrom8, QuantizeFrom24, QuantizeFrom32);
        else
            Direct(target, source);
        break;
    }
    case 8:
        // The sum is made in int, so 255 gives 256 and an 8-bit source then always goes straight
        // through.
        if (CountColors(source) > highestIndex + 1)
            Through8(target, source, highestIndex, dither, QuantizeFrom8, QuantizeFrom24, QuantizeFrom32);
        else
            Direct(target, source);
        break;
    case 16:
        // Indexed and 16-bit sources are converted without diffusion even when dither is set.
        if (dither && s == 24)
            Dither24To16(target, source);
        else if (dither && s == 32)
            Dither32To16(target, source);
        else
            Direct(target, source);
        break;
    default:
        Direct(target, source);
        break;
    }
}

} // namespace vell
