/*
 * Collects facts about the pixels of a bitmap: how many distinct colours or indices occur, which
 * they are and which index is free; it also compares palettes and swaps two indices. Counting
 * works by marking: a value counts when its mark is first set in a table with a byte per index or
 * 16-bit word, or a bit per 24-bit colour. The TDIBSurface methods begin with a cleared table and
 * so get totals. The CountNewColors functions use the caller's table, whose marks survive between
 * calls, so each result is just what that image adds.
 */
#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>

#include "raster/ColorStats.h"
#include "raster/DIBSurface.h"
#include "raster/PixelAccess.h"

namespace vell {

namespace {

// Calls f(row) for every row from the top, read-only.
template <typename F> void ForEachRow(TDIB& image, F&& f) {
    // Returning before the pixel pointer is fetched means an empty image yields no rows, so the
    // callers' counts stay 0.
    if (image.Size == 0 || image.Width <= 0 || image.Height <= 0) return;
    const uint8_t* top = image.GetTopPBitsReadOnly();
    for (int32_t y = 0; y < image.Height; ++y)
        f(top + y * image.NextLine);
}

// 1 bit: 1 when every pixel has the index of pixel (0, 0), else 2. Whole bytes first.
int32_t CountColors1(TDIB& image) {
    if (image.Size == 0 || image.Width <= 0 || image.Height <= 0) return 0;
    const uint8_t* top = image.GetTopPBitsReadOnly();
    uint32_t first = TPix1::Get(top, 0);
    uint8_t fullByte = first != 0 ? 0xFF : 0x00;
    // At width 19 two whole bytes are compared at once and pixels 16 to 18 singly, so the spare
    // bits behind the last pixel cannot influence the result.
    int32_t whole = image.Width / 8;
    for (int32_t y = 0; y < image.Height; ++y) {
        const uint8_t* row = top + y * image.NextLine;
        for (int32_t i = 0; i < whole; ++i)
            if (row[i] != fullByte) return 2;
        for (int32_t x = whole * 8; x < image.Width; ++x)
            if (TPix1::Get(row, x) != first) return 2;
    }
    return 1;
}

// Marks the indices of a 4- or 8-bit image in table; returns how many were new. Stops once every
// index of the depth is marked.
template <typename Pix> int32_t MarkIndices(TDIB& image, uint8_t* table) {
    constexpr int32_t all = 1 << Pix::Bits;
    int32_t marked = 0;
    // Marks from earlier calls count towards the stop but not towards the result: with 250 of 256
    // indices already marked, at most 6 can be added.
    for (int32_t i = 0; i < all; ++i)
        marked += table[i] != 0;
    int32_t added = 0;
    if (marked == all) return 0;
    const uint8_t* top = image.Size != 0 ? image.GetTopPBitsReadOnly() : nullptr;
    for (int32_t y = 0; y < image.Height && marked < all; ++y) {
        const uint8_t* row = top + y * image.NextLine;
        for (int32_t x = 0; x < image.Width; ++x) {
            uint32_t v = Pix::Get(row, x);
            if (table[v] == 0) {
                table[v] = 1;
                ++added;
                // This leaves the current row only; the outer loop's condition then ends the walk.
                if (++marked == all) break;
            }
        }
    }
    return added;
}

int32_t MarkWords16(TDIB& image, uint8_t* table) {
    int32_t added = 0;
    ForEachRow(image, [&](const uint8_t* row) {
        for (int32_t x = 0; x < image.Width; ++x) {
            uint32_t v = TPix16::Get(row, x);
            // The test comes before the mark is set, so a repeated value adds 0. The raw word is
            // the subscript, so the table needs 65536 entries.
            added += table[v] == 0;
            table[v] = 1;
        }
    });
    return added;
}

// One bit per colour: bytes B, G, R give bit R * 65536 + G * 256 + B. bytesPerPixel 3 or 4 (the
// top byte of a 32-bit pixel is ignored).
int32_t MarkColorBits(TDIB& image, uint8_t* bits, int32_t bytesPerPixel) {
    int32_t added = 0;
    ForEachRow(image, [&](const uint8_t* row) {
        const uint8_t* p = row;
        for (int32_t x = 0; x < image.Width; ++x, p += bytesPerPixel) {
            // Bytes 1, 2, 3 give c = 3 * 65536 + 2 * 256 + 1 = 197121, which is bit 1 of byte
            // 24640. Covering all 24-bit values takes 2 MiB.
            uint32_t c = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
            uint8_t& byte = bits[c >> 3];
            uint8_t bit = static_cast<uint8_t>(1u << (c & 7));
            if ((byte & bit) == 0) {
                byte |= bit;
                ++added;
            }
        }
    });
    return added;
}

// The distinct raw values in order of first occurrence (32 bits: whole words, top byte included).
std::vector<uint32_t> DistinctValues(TDIB& image) {
    std::vector<uint32_t> found;
    if (image.Size == 0 || image.Width <= 0 || image.Height <= 0) return found;
    int32_t bits = image.BitCount;
    if (bits <= 16) {
        // A marking table over every value of the depth; stops once all are found.
        size_t all = size_t(1) << bits;
        std::vector<uint8_t> seen(all, 0);
        DispatchBits(bits, [&](auto pix) {
            using Pix = decltype(pix);
            const uint8_t* top = image.GetTopPBitsReadOnly();
            // The stop is tested between rows; finishing a row after the last value was found does
            // no harm, as nothing unseen remains.
            for (int32_t y = 0; y < image.Height && found.size() < all; ++y) {
                const uint8_t* row = top + y * image.NextLine;
                for (int32_t x = 0; x < image.Width; ++x) {
                    uint32_t v = Pix::Get(row, x);
                    if (seen[v] == 0) {
                        seen[v] = 1;
                        found.push_back(v);
                    }
                }
            }
        });
    } else if (bits == 24) {
        std::vector<uint8_t> seen(NewColorsTable24Size, 0);
        ForEachRow(image, [&](const uint8_t* row) {
            for (int32_t x = 0; x < image.Width; ++x) {
                uint32_t v = TPix24::Get(row, x);
                uint8_t bit = static_cast<uint8_t>(1u << (v & 7));
                if ((seen[v >> 3] & bit) == 0) {
                    seen[v >> 3] |= bit;
                    found.push_back(v);
                }
            }
        });
    } else if (bits == 32) {
        // A bit for each 32-bit value would take 512 MiB, so a set is used, which grows with the
        // number of distinct values instead.
        std::unordered_set<uint32_t> seen;
        // Needed because previous starts at 0: without it a first pixel of value 0 would pass for
        // a repeat and be lost.
        bool any = false;
        uint32_t previous = 0;
        ForEachRow(image, [&](const uint8_t* row) {
            for (int32_t x = 0; x < image.Width; ++x) {
                uint32_t v = TPix32::Get(row, x);
                // Runs of one colour are common: skip the set for them.
                if (any && v == previous) continue;
                any = true;
                previous = v;
                if (seen.insert(v).second) found.push_back(v);
            }
        });
    }
    return found;
}

// Index marks of a 1-, 4- or 8-bit image, for the lowest free index.
template <typename Pix> int32_t LowestUnmarked(TDIB& image) {
    std::array<uint8_t, 256> table{};
    MarkIndices<Pix>(image, table.data());
    // The table has 256 entries at either depth, so the search must end at the depth's own count;
    // at 4 bits entries 16 and up are always unmarked.
    for (int32_t i = 0; i < (1 << Pix::Bits); ++i)
        if (table[i] == 0) return i;
    return -1;
}

} // namespace

// The fresh table makes "new" mean distinct within this image. At 32 bits pixels that differ only
// in the top byte count once here, whereas GetUsedColors lists them separately, so its list can be
// longer than this count.
int32_t TDIBSurface::CountColors() {
    switch (BitCount) {
    case 1:
        return CountColors1(*this);
    case 4: {
        std::array<uint8_t, NewColorsTable4Size> table{};
        return MarkIndices<TPix4>(*this, table.data());
    }
    case 8: {
        std::array<uint8_t, NewColorsTable8Size> table{};
        return MarkIndices<TPix8>(*this, table.data());
    }
    case 16: {
        std::vector<uint8_t> table(NewColorsTable16Size, 0);
        return MarkWords16(*this, table.data());
    }
    case 24:
    case 32: {
        std::vector<uint8_t> bits(NewColorsTable24Size, 0);
        return MarkColorBits(*this, bits.data(), BitCount / 8);
    }
    default:
        return 0;
    }
}

int32_t TDIBSurface::GetUsedColors(std::vector<TRGBQuad>& colors) {
    colors.clear();
    // The palette order of the result follows the first occurrence of each raw value, scanning
    // from the top row.
    std::vector<uint32_t> values = DistinctValues(*this);
    colors.reserve(values.size());
    for (uint32_t v : values) {
        uint8_t r = 0, g = 0, b = 0;
        // 16 bits widened by ExpandChannel; 32 bits by the low three bytes.
        PixelToRGB(v, r, g, b);
        colors.push_back(MakeRGBQuad(r, g, b));
    }
    return static_cast<int32_t>(colors.size());
}

int32_t TDIBSurface::GetUsedIndices(std::vector<uint8_t>& indices) {
    indices.clear();
    // Limiting the depth to 8 bits also keeps the narrowing to uint8_t below lossless.
    if (BitCount != 1 && BitCount != 4 && BitCount != 8) return 0;
    std::vector<uint32_t> values = DistinctValues(*this);
    for (uint32_t v : values)
        indices.push_back(static_cast<uint8_t>(v));
    return static_cast<int32_t>(indices.size());
}

int32_t TDIBSurface::GetUnusedIndex() {
    // Without this test a 4- or 8-bit image of height 0 would mark nothing and report index 0 as
    // free.
    if (Size == 0 || Width <= 0 || Height <= 0) return -1;
    switch (BitCount) {
    case 1:
        // A count of 1 means a uniform image, so the free index is the other one: 1 if pixel (0,
        // 0) is 0, and 0 if it is 1.
        return CountColors1(*this) == 1 ? 1 - static_cast<int32_t>(GetPixel(0, 0)) : -1;
    case 4:
        return LowestUnmarked<TPix4>(*this);
    case 8:
        return LowestUnmarked<TPix8>(*this);
    default:
        return -1;
    }
}

int32_t CountNewColors4(TDIB& image, uint8_t* table) {
    // A 1-bit image marks entries 0 and 1 of the same table, so images of both depths can be
    // counted together.
    if (image.BitCount == 1) return MarkIndices<TPix1>(image, table);
    return image.BitCount == 4 ? MarkIndices<TPix4>(image, table) : 0;
}

int32_t CountNewColors8(TDIB& image, uint8_t* table) {
    // Another depth returns 0 and leaves the table untouched, so 0 does not prove that the image
    // brought nothing new.
    return image.BitCount == 8 ? MarkIndices<TPix8>(image, table) : 0;
}

int32_t CountNewColors16(TDIB& image, uint8_t* table) {
    return image.BitCount == 16 ? MarkWords16(image, table) : 0;
}

int32_t CountNewColors24(TDIB& image, uint8_t* table) {
    return image.BitCount == 24 ? MarkColorBits(image, table, 3) : 0;
}

int32_t CountNewColors32(TDIB& image, uint8_t* table) {
    // The bit layout equals that of CountNewColors24, so one table can collect colours across 24-
    // and 32-bit images.
    return image.BitCount == 32 ? MarkColorBits(image, table, 4) : 0;
}

bool SamePalette(const TDIB& a, const TDIB& b) {
    if (a.BitCount > 8) return true;
    // The depth of a alone sets how many entries are compared, 16 at 4 bits; the depth of b is not
    // consulted.
    size_t count = size_t(1) << std::max(a.BitCount, 0);
    return std::equal(a.ColorTable.begin(), a.ColorTable.begin() + static_cast<std::ptrdiff_t>(count),
                      b.ColorTable.begin());
}

void SwapPixelIndices(TDIB& image, int32_t indexA, int32_t indexB) {
    int32_t bits = image.BitCount;
    if (bits != 1 && bits != 4 && bits != 8) return;
    int32_t all = 1 << bits;
    // Equal indices exchange nothing; an index the depth cannot hold is in no pixel.
    if (indexA == indexB || indexA < 0 || indexB < 0 || indexA >= all || indexB >= all) return;
    if (image.Size == 0 || image.Height <= 0) return;
    // Per byte: at 1 bit the two indices are 0 and 1, so every bit flips.
    std::array<uint8_t, 256> lut{};
    // One lookup converts a whole byte, hence two pixels at 4 bits: swapping 3 and 10 turns 0x3A
    // into 0xA3. The colour table is not touched, so the caller must exchange its entries if the
    // picture is to look the same.
    for (int32_t v = 0; v < 256; ++v) {
        auto swap = [&](int32_t i) { return i == indexA ? indexB : i == indexB ? indexA : i; };
        if (bits == 1)
            lut[v] = static_cast<uint8_t>(~v);
        else if (bits == 4)
            lut[v] = static_cast<uint8_t>((swap(v >> 4) << 4) | swap(v & 15));
        else
            lut[v] = static_cast<uint8_t>(swap(v));
    }
    // Writable access is requested only after the early returns, so a call that changes nothing
    // never asks for it.
    uint8_t* top = image.GetTopPBits();
    for (int32_t y = 0; y < image.Height; ++y) {
        uint8_t* row = top + y * image.NextLine;
        for (int64_t i = 0; i < image.WidthBytes; ++i)
            row[i] = lut[row[i]];
    }
}

} // namespace vell
