#pragma once
// Small builders shared by the blit, alpha and fill tests: surfaces of any depth filled with
// reproducible raw values, and whole-surface pixel dumps to compare against.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "raster/DIBSurface.h"

namespace vell::rastertest {

inline constexpr int32_t AllDepths[] = {1, 4, 8, 15, 16, 24, 32};

// Every raw value a pixel of the depth can hold.
inline uint32_t DepthMask(int32_t depth) {
    switch (depth) {
    case 1:
        return 1;
    case 4:
        return 0xF;
    case 8:
        return 0xFF;
    case 15:
        return 0x7FFF;
    case 16:
        return 0xFFFF;
    case 24:
        return 0xFFFFFF;
    default:
        return 0xFFFFFFFF;
    }
}

inline std::unique_ptr<TDIBSurface> MakeSurface(int32_t w, int32_t h, int32_t depth) {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    s->SetSize(w, h, depth);
    return s;
}

// Pixels drawn from a small set of values (so keys occur often), reproducibly.
inline std::unique_ptr<TDIBSurface> MakeNoise(int32_t w, int32_t h, int32_t depth, uint32_t seed,
                                              const std::vector<uint32_t>& values = {}) {
    auto s = MakeSurface(w, h, depth);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s->SetPixel(x, y, values.empty() ? rng() & DepthMask(depth) : values[rng() % values.size()]);
    return s;
}

inline std::unique_ptr<TDIBSurface> MakeFilled(int32_t w, int32_t h, int32_t depth, uint32_t value) {
    auto s = MakeSurface(w, h, depth);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s->SetPixel(x, y, value);
    return s;
}

inline std::vector<uint32_t> Pixels(TDIB& dib) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < dib.Height; ++y)
        for (int32_t x = 0; x < dib.Width; ++x)
            out.push_back(dib.GetPixel(x, y));
    return out;
}

inline void FillAlpha(TDIBSurface& s, uint8_t value) {
    s.CreateAlpha();
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            s.AlphaPlane->SetPixel(x, y, value);
}

} // namespace vell::rastertest
