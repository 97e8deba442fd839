#pragma once
// Small surfaces for the geometry and statistics tests.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "raster/DIBSurface.h"

namespace vell::test {

// A w x h surface of the depth with pixel (x, y) = value(x, y); indexed depths get a palette
// whose entry i is (i * 7, i * 13, i * 29) mod 256 so that distinct indices have distinct colours.
inline std::unique_ptr<TDIBSurface> MakeSurface(int32_t w, int32_t h, int32_t depth,
                                                const std::function<uint32_t(int32_t, int32_t)>& value) {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSize(w, h, depth);
    if (depth <= 8) {
        for (int i = 0; i < 256; ++i)
            s->ColorTable[i] = MakeRGBQuad(static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13),
                                           static_cast<uint8_t>(i * 29));
        s->UpdatePalette();
    }
    std::memset(s->GetPBits(), 0, static_cast<size_t>(s->Size));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s->SetPixel(x, y, value(x, y));
    return s;
}

inline bool SamePixels(TDIB& a, TDIB& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.BitCount != b.BitCount) return false;
    for (int32_t y = 0; y < a.Height; ++y)
        for (int32_t x = 0; x < a.Width; ++x)
            if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
    return true;
}

// A raw value that fits every depth's pixel, varied by a seed.
inline uint32_t RawFor(int32_t depth, uint32_t seed) {
    seed = seed * 2654435761u + 12345u;
    switch (depth) {
    case 1:
        return seed >> 31;
    case 4:
        return seed >> 28;
    case 8:
        return seed >> 24;
    case 15:
        return (seed >> 17) & 0x7FFF;
    case 16:
        return seed >> 16;
    case 24:
        return seed >> 8;
    default:
        return seed;
    }
}

// A pattern every pixel of which differs from its neighbours'.
inline void FillPattern(TDIB& dib, uint32_t seed) {
    for (int32_t y = 0; y < dib.Height; ++y)
        for (int32_t x = 0; x < dib.Width; ++x)
            dib.SetPixel(x, y, seed + uint32_t(x * 7 + y * 13));
}

} // namespace vell::test
