#include "raster/KeyedPixels.h"

#include <algorithm>
#include <limits>

#include "raster/DIBSurface.h"
#include "raster/PixelAccess.h"

namespace vell {

namespace {

int32_t QuadColor(const TRGBQuad& q) {
    return q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16);
}

int32_t ColorOfRaw(const TDIBSurface& image, int32_t raw) {
    if (image.BitCount <= 8) return QuadColor(image.ColorTable[size_t(std::clamp(raw, 0, 255))]);
    uint8_t r, g, b;
    image.PixelToRGB(static_cast<uint32_t>(raw), r, g, b);
    return r | (g << 8) | (b << 16);
}

bool HasPixels(const TDIBSurface& image) {
    return image.Width > 0 && image.Height > 0 && image.BitCount > 0;
}

// Calls f(x, y, row, P) for the rows of image through its pixel type.
template <typename F> void ForRows(TDIBSurface& image, bool write, F&& f) {
    if (!HasPixels(image)) return;
    uint8_t* top = write ? image.GetTopPBits() : const_cast<uint8_t*>(image.GetTopPBitsReadOnly());
    const int64_t next = image.NextLine;
    DispatchBits(image.BitCount, [&](auto pix) {
        for (int32_t y = 0; y < image.Height; ++y)
            f(y, top + y * next, pix);
    });
}

} // namespace

int32_t ColorApart(const TColorTable& table, const std::vector<char>& inUse, int32_t except, int32_t color) {
    auto clashes = [&](int32_t c) {
        for (size_t i = 0; i < inUse.size() && i < table.size(); ++i)
            if (inUse[i] && int32_t(i) != except && QuadColor(table[i]) == c) return true;
        return false;
    };
    // At most 256 entries are in use: one of the first 257 neighbours by the low bits is free.
    for (int32_t t = 0; t < (1 << 24); ++t)
        if (!clashes((color ^ t) & 0xFFFFFF)) return (color ^ t) & 0xFFFFFF;
    return color;
}

const uint8_t* TKeyedPixels::MaskRow(const THeld& held, int32_t y) {
    return held.Mask.empty() ? nullptr : held.Mask.data() + size_t(y) * size_t(held.Width);
}

TKeyedPixels::TKeyedPixels() = default;
TKeyedPixels::~TKeyedPixels() = default;

int32_t TKeyedPixels::SlotOf(int32_t oldKey) const {
    for (size_t i = 0; i < FKeys.size(); ++i)
        if (FKeys[i].Old == oldKey) return static_cast<int32_t>(i);
    return -1;
}

bool TKeyedPixels::AtMostColors(int64_t limit) const {
    // Colours as $00RRGGBB in a small open-addressed set; stops at the first colour past the limit.
    std::vector<uint32_t> seen(1024, 0xFFFFFFFFu);
    int64_t count = 0;
    bool within = true;
    for (const THeld& held : FHeld) {
        TDIBSurface& image = *held.Image;
        ForRows(image, false, [&](int32_t, uint8_t* row, auto pix) {
            using P = decltype(pix);
            uint32_t last = 0xFFFFFFFFu;
            for (int32_t x = 0; x < image.Width && within; ++x) {
                const uint32_t v = P::Get(row, x);
                if (v == last) continue;
                last = v;
                const uint32_t c = static_cast<uint32_t>(ColorOfRaw(image, int32_t(v)));
                uint32_t i = (c * 2654435761u) >> 22;
                while (seen[i] != c && seen[i] != 0xFFFFFFFFu)
                    i = (i + 1) & 1023u;
                if (seen[i] == c) continue;
                if (++count > limit) {
                    within = false;
                    break;
                }
                seen[i] = c;
            }
        });
        if (!within) break;
    }
    return within;
}

int32_t TKeyedPixels::Reserve() const {
    int32_t n = 0;
    for (const TKey& key : FKeys)
        n += key.Pixels > 0;
    return n;
}

int32_t TKeyedPixels::ReducedHighest(int32_t highestIndex, int32_t depth) const {
    if (depth > 8 || Reserve() == 0) return highestIndex;
    const int32_t highest = std::min(highestIndex, (1 << depth) - 1);
    // Opaque colours that fit take their entries exactly; Place then gives a key a free one, or, where the
    // colours leave none, the alpha plane: a key never costs two drawn colours their difference.
    if (highest >= 0 && highest < 256 && AtMostColors(int64_t(highest) + 1)) return highestIndex;
    // More colours than entries: a reduction merges colours anyway, and one to a few entries less for
    // the keys changes little, unless the keys would take half the entries or more (at 1 bit the
    // picture would become one colour): then the opaque pixels keep every entry and the transparent
    // ones go to the alpha plane.
    if (2 * Reserve() >= highest + 1) return highestIndex;
    return std::max(0, highest - Reserve());
}

int32_t TKeyedPixels::NewKey(int32_t oldKey) const {
    const int32_t slot = oldKey < 0 ? -1 : SlotOf(oldKey);
    return slot < 0 ? -1 : FKeys[size_t(slot)].New;
}

void TKeyedPixels::Pin(int32_t oldKey) {
    const int32_t slot = oldKey < 0 ? -1 : SlotOf(oldKey);
    if (slot >= 0) FKeys[size_t(slot)].Pinned = true;
}

void TKeyedPixels::Hold(TDIBSurface& image, const std::vector<int32_t>& keys) {
    // The image's keys and their slots.
    std::vector<std::pair<uint32_t, uint8_t>> own;
    const int64_t limit =
        image.BitCount <= 8 ? (int64_t(1) << std::max(1, image.BitCount)) : (int64_t(1) << 32);
    for (int32_t key : keys) {
        if (key < 0 || key >= limit || !HasPixels(image)) continue;
        int32_t slot = SlotOf(key);
        if (slot < 0) {
            if (FKeys.size() >= 255) continue;
            slot = static_cast<int32_t>(FKeys.size());
            FKeys.push_back(TKey{key, ColorOfRaw(image, key), -1});
        }
        own.emplace_back(static_cast<uint32_t>(key), static_cast<uint8_t>(slot + 1));
    }
    THeld held;
    held.Image = &image;
    const int32_t w = image.Width, h = image.Height;
    held.Width = w, held.Height = h;
    // An image without keys has no mask: all its pixels are opaque.
    if (own.empty() || !HasPixels(image)) {
        FHeld.push_back(std::move(held));
        return;
    }
    held.Mask.assign(size_t(w) * size_t(h), 0);
    bool anyMarked = false;
    bool anyOpaque = false;
    uint32_t someOpaque = 0;
    ForRows(image, false, [&](int32_t y, uint8_t* row, auto pix) {
        using P = decltype(pix);
        uint8_t* m = held.Mask.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = P::Get(row, x);
            for (const auto& [key, slot] : own)
                if (v == key) {
                    m[x] = slot;
                    ++FKeys[slot - 1u].Pixels;
                    anyMarked = true;
                    break;
                }
            if (m[x] == 0 && !anyOpaque) {
                anyOpaque = true;
                someOpaque = v;
            }
        }
    });
    if (!anyMarked) held.Mask = std::vector<uint8_t>();
    if (anyMarked && anyOpaque) {
        // Marked pixels take the value of the opaque pixel before them in the row (after them at the row's
        // start); a row without one takes any opaque value of the image.
        ForRows(image, true, [&](int32_t y, uint8_t* row, auto pix) {
            using P = decltype(pix);
            const uint8_t* m = MaskRow(held, y);
            int32_t first = 0;
            while (first < w && m[first] != 0)
                ++first;
            const uint32_t lead = first < w ? P::Get(row, first) : someOpaque;
            uint32_t last = lead;
            for (int32_t x = 0; x < w; ++x) {
                if (m[x] == 0)
                    last = P::Get(row, x);
                else
                    P::Set(row, x, last);
            }
        });
    }
    FHeld.push_back(std::move(held));
}

void TKeyedPixels::ToAlpha(int32_t slot) {
    FKeys[size_t(slot)].New = -1;
    for (THeld& held : FHeld) {
        TDIBSurface& image = *held.Image;
        if (!HasPixels(image)) continue;
        const auto mark = static_cast<uint8_t>(slot + 1);
        if (held.Mask.empty()) continue;
        if (std::find(held.Mask.begin(), held.Mask.end(), mark) == held.Mask.end()) continue;
        if (!image.AlphaPlane || image.AlphaPlane->Width != image.Width ||
            image.AlphaPlane->Height != image.Height) {
            image.CreateAlpha();
            image.FillAlphaOpaque();
        }
        TDIBSurface& alpha = *image.AlphaPlane;
        uint8_t* top = alpha.GetTopPBits();
        for (int32_t y = 0; y < image.Height; ++y) {
            uint8_t* row = top + y * alpha.NextLine;
            const uint8_t* m = held.Mask.data() + size_t(y) * size_t(image.Width);
            for (int32_t x = 0; x < image.Width; ++x)
                if (m[x] == mark) row[x] = 0;
        }
        FUsedAlpha = true;
    }
}

void TKeyedPixels::Place() {
    if (FKeys.empty()) return;
    // Images whose size changed since Hold are not theirs to mark any more.
    for (THeld& held : FHeld)
        if (held.Image->Width != held.Width || held.Image->Height != held.Height) held.Image = nullptr;
    FHeld.erase(std::remove_if(FHeld.begin(), FHeld.end(), [](const THeld& h) { return h.Image == nullptr; }),
                FHeld.end());
    if (FHeld.empty()) return;
    if (FHeld.front().Image->BitCount <= 8)
        PlaceIndexed();
    else
        PlaceDeep();
}

void TKeyedPixels::PlaceIndexed() {
    TDIBSurface& first = *FHeld.front().Image;
    const int32_t entries = 1 << std::clamp(first.BitCount, 1, 8);
    std::vector<int64_t> counts(256, 0);
    for (THeld& held : FHeld) {
        const int32_t w = held.Image->Width;
        ForRows(*held.Image, false, [&](int32_t y, uint8_t* row, auto pix) {
            using P = decltype(pix);
            const uint8_t* m = MaskRow(held, y);
            for (int32_t x = 0; x < w; ++x)
                if (!m || m[x] == 0) ++counts[P::Get(row, x) & 0xFF];
        });
    }
    std::vector<char> taken(256, 0);
    auto remap = [&](uint32_t from, uint32_t to) {
        for (THeld& held : FHeld) {
            const int32_t w = held.Image->Width;
            ForRows(*held.Image, true, [&](int32_t y, uint8_t* row, auto pix) {
                using P = decltype(pix);
                const uint8_t* m = MaskRow(held, y);
                for (int32_t x = 0; x < w; ++x)
                    if ((!m || m[x] == 0) && P::Get(row, x) == from) P::Set(row, x, to);
            });
        }
    };
    // Pinned keys keep their entries; opaque pixels that took one join the entry nearest in colour.
    for (TKey& key : FKeys) {
        if (!key.Pinned || key.Old >= entries) continue;
        const auto old = size_t(key.Old);
        if (counts[old] > 0) {
            const TRGBQuad& q = first.ColorTable[old];
            int32_t nearest = -1;
            int64_t best = std::numeric_limits<int64_t>::max();
            for (int32_t i = 0; i < entries; ++i) {
                if (size_t(i) == old || taken[size_t(i)]) continue;
                const TRGBQuad& e = first.ColorTable[size_t(i)];
                const int64_t d = int64_t(e.rgbRed - q.rgbRed) * (e.rgbRed - q.rgbRed) +
                                  int64_t(e.rgbGreen - q.rgbGreen) * (e.rgbGreen - q.rgbGreen) +
                                  int64_t(e.rgbBlue - q.rgbBlue) * (e.rgbBlue - q.rgbBlue);
                if (d < best) best = d, nearest = i;
            }
            if (nearest >= 0) {
                remap(uint32_t(old), uint32_t(nearest));
                counts[size_t(nearest)] += counts[old];
                counts[old] = 0;
            }
        }
        taken[old] = 1;
        key.New = key.Old;
    }
    for (size_t slot = 0; slot < FKeys.size(); ++slot) {
        TKey& key = FKeys[slot];
        if (key.Pinned && key.Old < entries) continue;
        int32_t chosen = -1;
        // An entry no opaque pixel uses, preferably one that already has the key's colour, then the
        // key's own entry (whose colour a change of the table may have taken).
        for (int32_t i = 0; i < entries && chosen < 0; ++i)
            if (counts[size_t(i)] == 0 && !taken[size_t(i)] &&
                QuadColor(first.ColorTable[size_t(i)]) == key.Color)
                chosen = i;
        if (chosen < 0 && key.Old < entries && counts[size_t(key.Old)] == 0 && !taken[size_t(key.Old)])
            chosen = key.Old;
        for (int32_t i = 0; i < entries && chosen < 0; ++i)
            if (counts[size_t(i)] == 0 && !taken[size_t(i)]) chosen = i;
        if (chosen < 0 && key.Pixels == 0) {
            key.New = -1;
            continue;
        }
        if (chosen < 0) {
            // Every entry is drawn: giving one up would merge two drawn colours.
            ToAlpha(static_cast<int32_t>(slot));
            continue;
        }
        taken[size_t(chosen)] = 1;
        // The entry's colour differs from every other entry in use, so that the key means the same
        // pixels read by its colour as by its index.
        std::vector<char> inUse(256, 0);
        for (int32_t i = 0; i < entries; ++i)
            inUse[size_t(i)] = counts[size_t(i)] > 0 || taken[size_t(i)];
        const int32_t color = ColorApart(first.ColorTable, inUse, chosen, key.Color);
        const TRGBQuad quad{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 0};
        for (THeld& held : FHeld) {
            TDIBSurface& image = *held.Image;
            image.ColorTable[size_t(chosen)] = quad;
            image.UpdatePalette();
        }
        key.New = chosen;
    }
    WriteKeys();
}

// The marked pixels take their key (those of a key that went to the alpha plane stay as they are).
void TKeyedPixels::WriteKeys() {
    for (THeld& held : FHeld) {
        const int32_t w = held.Image->Width;
        if (held.Mask.empty()) continue;
        ForRows(*held.Image, true, [&](int32_t y, uint8_t* row, auto pix) {
            using P = decltype(pix);
            const uint8_t* m = MaskRow(held, y);
            for (int32_t x = 0; x < w; ++x)
                if (m[x] != 0 && FKeys[m[x] - 1u].New >= 0) P::Set(row, x, uint32_t(FKeys[m[x] - 1u].New));
        });
    }
}

void TKeyedPixels::PlaceDeep() {
    TDIBSurface& first = *FHeld.front().Image;
    const int32_t depth = GetDIBColorDepth(first);
    // The bits that tell colours apart (a 32-bit pixel's top byte carries no colour).
    const int32_t bits = depth == 15 ? 15 : (depth == 16 ? 16 : 24);
    const uint32_t mask = (bits == 24 ? 0xFFFFFFu : ((1u << bits) - 1u));
    std::vector<uint64_t> used(((size_t(1) << bits) + 63) / 64, 0);
    auto isUsed = [&](uint32_t v) { return (used[v >> 6] >> (v & 63)) & 1u; };
    auto setUsed = [&](uint32_t v) { used[v >> 6] |= uint64_t(1) << (v & 63); };
    for (THeld& held : FHeld) {
        const int32_t w = held.Image->Width;
        ForRows(*held.Image, false, [&](int32_t y, uint8_t* row, auto pix) {
            using P = decltype(pix);
            const uint8_t* m = MaskRow(held, y);
            for (int32_t x = 0; x < w; ++x)
                if (!m || m[x] == 0) setUsed(P::Get(row, x) & mask);
        });
    }
    // Pinned keys keep their values; opaque pixels that took one move to the nearest free value.
    for (TKey& key : FKeys) {
        if (!key.Pinned) continue;
        const uint32_t value = uint32_t(key.Old) & mask;
        if (isUsed(value)) {
            uint32_t other = value;
            for (uint32_t t = 1; t <= mask && other == value; ++t)
                if (!isUsed((value ^ t) & mask)) other = (value ^ t) & mask;
            if (other == value) other = value ^ 1u;
            for (THeld& held : FHeld) {
                const int32_t w = held.Image->Width;
                ForRows(*held.Image, true, [&](int32_t y, uint8_t* row, auto pix) {
                    using P = decltype(pix);
                    const uint8_t* m = MaskRow(held, y);
                    for (int32_t x = 0; x < w; ++x) {
                        const uint32_t v = P::Get(row, x);
                        if ((!m || m[x] == 0) && (v & mask) == value) P::Set(row, x, other | (v & ~mask));
                    }
                });
            }
            setUsed(other);
        }
        setUsed(value);
        key.New = key.Old;
    }
    for (size_t slot = 0; slot < FKeys.size(); ++slot) {
        TKey& key = FKeys[slot];
        if (key.Pinned) continue;
        const uint32_t full = first.ColorToPixel(key.Color);
        const uint32_t wanted = full & mask;
        int64_t chosen = -1;
        // The key's own colour when free, else the nearest free value by its low bits.
        for (uint32_t t = 0; t <= mask && chosen < 0; ++t)
            if (!isUsed((wanted ^ t) & mask)) chosen = (wanted ^ t) & mask;
        if (chosen < 0) {
            if (key.Pixels > 0) ToAlpha(static_cast<int32_t>(slot));
            key.New = -1;
            continue;
        }
        setUsed(uint32_t(chosen));
        key.New = static_cast<int32_t>(uint32_t(chosen) | (full & ~mask));
    }
    WriteKeys();
}

int32_t ChangeColorDepthKeyed(TDIBSurface& image, int32_t method, int32_t depth, int32_t highestIndex,
                              bool dither, int32_t key) {
    if (key < 0) {
        image.ChangeColorDepth(method, depth, highestIndex, dither);
        return -1;
    }
    TKeyedPixels keyed;
    keyed.Hold(image, {key});
    // The depth change drops the alpha plane; the image keeps its own.
    std::unique_ptr<TDIBSurface> alpha = std::move(image.AlphaPlane);
    image.ChangeColorDepth(method, depth, keyed.ReducedHighest(highestIndex, depth), dither);
    image.AlphaPlane = std::move(alpha);
    keyed.Place();
    return keyed.NewKey(key);
}

} // namespace vell
