#pragma once
// Raw pixel access by bit count for row loops, the colour-key test, the blend formulas and the
// area bookkeeping the blit families share. Internal to the raster core.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <vector>

#include "platform/Geometry.h"

namespace vell {

class TDIB;
class TDIBSurface;

// Row access by bit count: Get/Set of the raw value at column x of a row.
struct TPix1 {
    static constexpr int32_t Bits = 1;
    static uint32_t Get(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1u; }
    static void Set(uint8_t* row, int64_t x, uint32_t v) {
        uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
        if (v & 1u)
            row[x >> 3] |= bit;
        else
            row[x >> 3] &= static_cast<uint8_t>(~bit);
    }
};
struct TPix4 {
    static constexpr int32_t Bits = 4;
    static uint32_t Get(const uint8_t* row, int64_t x) {
        return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
    }
    static void Set(uint8_t* row, int64_t x, uint32_t v) {
        uint8_t& b = row[x >> 1];
        if (x & 1)
            b = static_cast<uint8_t>((b & 0xF0) | (v & 0x0F));
        else
            b = static_cast<uint8_t>((b & 0x0F) | ((v & 0x0F) << 4));
    }
};
struct TPix8 {
    static constexpr int32_t Bits = 8;
    static uint32_t Get(const uint8_t* row, int64_t x) { return row[x]; }
    static void Set(uint8_t* row, int64_t x, uint32_t v) { row[x] = static_cast<uint8_t>(v); }
};
struct TPix16 {
    static constexpr int32_t Bits = 16;
    static uint32_t Get(const uint8_t* row, int64_t x) {
        uint16_t v;
        std::memcpy(&v, row + x * 2, 2);
        return v;
    }
    static void Set(uint8_t* row, int64_t x, uint32_t v) {
        uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(row + x * 2, &w, 2);
    }
};
struct TPix24 {
    static constexpr int32_t Bits = 24;
    static uint32_t Get(const uint8_t* row, int64_t x) {
        const uint8_t* p = row + x * 3;
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    }
    static void Set(uint8_t* row, int64_t x, uint32_t v) {
        uint8_t* p = row + x * 3;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
    }
};
struct TPix32 {
    static constexpr int32_t Bits = 32;
    static uint32_t Get(const uint8_t* row, int64_t x) {
        uint32_t v;
        std::memcpy(&v, row + x * 4, 4);
        return v;
    }
    static void Set(uint8_t* row, int64_t x, uint32_t v) { std::memcpy(row + x * 4, &v, 4); }
};

// Calls f(TPixN{}) for the bit count; false for a bit count without pixels of its own.
template <typename F> bool DispatchBits(int32_t bitCount, F&& f) {
    switch (bitCount) {
    case 1:
        f(TPix1{});
        return true;
    case 4:
        f(TPix4{});
        return true;
    case 8:
        f(TPix8{});
        return true;
    case 16:
        f(TPix16{});
        return true;
    case 24:
        f(TPix24{});
        return true;
    case 32:
        f(TPix32{});
        return true;
    default:
        return false;
    }
}

// The colour-key test of one bit count. A key below 0 matches nothing. At 24 and 32 bits only the
// three colour bytes count: 32-bit pixels may carry any top byte, keys made from colours carry 0.
struct TKeyTest {
    bool Active = false;
    uint32_t Mask = 0xFFFFFFFFu;
    uint32_t Key = 0;
    TKeyTest(int64_t key, int32_t bitCount) {
        Active = key >= 0;
        if (bitCount >= 24) Mask = 0xFFFFFFu;
        Key = static_cast<uint32_t>(key) & Mask;
        // A key beyond the depth's values can never equal a pixel.
        if (Active && bitCount < 24 && bitCount > 0 && (key >> bitCount) != 0) Active = false;
    }
    bool Match(uint32_t pixel) const { return Active && (pixel & Mask) == Key; }
};

// (255 - w) * d + w * s over each channel mask, divided by 255 (16-bit pixels, unshifted channels).
inline uint32_t BlendMasked255(uint32_t d, uint32_t s, uint32_t w, const uint32_t* masks) {
    uint32_t r = 0;
    for (int i = 0; i < 3; ++i) {
        uint32_t m = masks[i];
        r |= m & (((255 - w) * (d & m) + w * (s & m)) / 255);
    }
    return r;
}
// The same, shifted right by 8.
inline uint32_t BlendMaskedShr8(uint32_t d, uint32_t s, uint32_t w, const uint32_t* masks) {
    uint32_t r = 0;
    for (int i = 0; i < 3; ++i) {
        uint32_t m = masks[i];
        r |= m & (((d & m) * (255 - w) + w * (s & m)) >> 8);
    }
    return r;
}
// $00RRGGBB blend by shr 8: red and blue as one pair, green alone; the top byte becomes 0.
inline uint32_t BlendPairShr8(uint32_t d, uint32_t s, uint32_t w) {
    uint32_t iw = 255 - w;
    return ((((d & 0xFF00FF) * iw + w * (s & 0xFF00FF)) >> 8) & 0xFF00FF) |
           ((((d & 0xFF00) * iw + (s & 0xFF00) * w) >> 8) & 0xFF00);
}
// Each of three bytes ((255 - w) * d + w * s) div 255.
inline void BlendBytes255(uint8_t* d, const uint8_t* s, uint32_t w) {
    for (int i = 0; i < 3; ++i)
        d[i] = static_cast<uint8_t>(((255 - w) * d[i] + w * s[i]) / 255);
}

// Each of three bytes (w * s + (255 - w) * d) shr 8.
inline void BlendBytesShr8(uint8_t* d, const uint8_t* s, int32_t w) {
    for (int i = 0; i < 3; ++i)
        d[i] = static_cast<uint8_t>((w * s[i] + (255 - w) * d[i]) >> 8);
}

// The smallest rectangle inside r holding every (x, y) where differs(x, y); empty (0, 0, 0, 0) when
// there is none. Rows are searched from the top and the bottom first, so columns are only scanned
// between the rows found.
template <typename F> TRect BoundingBox(const TRect& r, F&& differs) {
    auto rowHas = [&](int32_t y) {
        for (int32_t x = r.Left; x < r.Right; ++x)
            if (differs(x, y)) return true;
        return false;
    };
    int32_t top = r.Top;
    while (top < r.Bottom && !rowHas(top))
        ++top;
    if (top >= r.Bottom) return {};
    int32_t bottom = r.Bottom;
    while (!rowHas(bottom - 1))
        --bottom;
    int32_t left = r.Right, right = r.Left;
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t x = r.Left; x < left; ++x)
            if (differs(x, y)) {
                left = x;
                break;
            }
        for (int32_t x = r.Right - 1; x >= right; --x)
            if (differs(x, y)) {
                right = x + 1;
                break;
            }
    }
    return {left, top, right, bottom};
}

// A w x h area that several surfaces are addressed in, each from its own origin. Trimming the area
// to one surface moves every origin alike, so all of them stay in step.
struct TBlitArea {
    static constexpr int MaxOrigins = 4;
    int64_t W = 0;
    int64_t H = 0;
    int64_t X[MaxOrigins] = {};
    int64_t Y[MaxOrigins] = {};
    int Count = 0;

    int Add(int64_t x, int64_t y) {
        X[Count] = x;
        Y[Count] = y;
        return Count++;
    }
    bool Empty() const { return W <= 0 || H <= 0; }
    // Trims so that origin i's part lies inside `limit` (in that surface's coordinates).
    bool Limit(int i, const TRect& limit) {
        int64_t cl = std::max<int64_t>(0, limit.Left - X[i]);
        int64_t ct = std::max<int64_t>(0, limit.Top - Y[i]);
        int64_t cr = std::max<int64_t>(0, X[i] + W - limit.Right);
        int64_t cb = std::max<int64_t>(0, Y[i] + H - limit.Bottom);
        for (int k = 0; k < Count; ++k) {
            X[k] += cl;
            Y[k] += ct;
        }
        W -= cl + cr;
        H -= ct + cb;
        return !Empty();
    }
    bool LimitTo(int i, int32_t width, int32_t height) { return Limit(i, Rect(0, 0, width, height)); }
};

// The part of a surface that clipped operations may write: ClipRect held to the bounds, or the bounds.
TRect DestRegion(const TDIBSurface& dest);
// Area of a blit from a source of dest's bit count: origin 0 in dest, origin 1 in source (further
// origins may be added before). Trimmed to the source and to DestRegion; false when nothing remains,
// when either surface is empty or when the bit counts differ.
bool ClipBlitArea(TDIBSurface& dest, TDIB& source, TBlitArea& area);
// Trims area so that origin i stays inside a 1-bit mask; false for a mask of another depth.
bool LimitToMask(TBlitArea& area, int i, TDIB* mask);

// Nearest-neighbour mapping of a stretched blit, limited to the destination pixels inside region
// whose source pixel lies inside the source: destination column Left + k takes source column Cols[k],
// row Top + j source row Rows[j].
struct TStretchMap {
    int32_t Left = 0;
    int32_t Top = 0;
    std::vector<int32_t> Cols;
    std::vector<int32_t> Rows;
    bool Empty() const { return Cols.empty() || Rows.empty(); }
};
// Steps are (source extent << 16) div destination extent in 64 bits; destination column k of destRect
// takes source column left + (k * step) >> 16, or right - 1 minus that when mirrored.
TStretchMap MakeStretchMap(const TRect& destRect, const TRect& sourceRect, const TRect& region,
                           int32_t sourceW, int32_t sourceH, bool flipH, bool flipV);
// Tiling as a mapping: the part of rect inside reach, tile pixel (phaseX, phaseY) (reduced modulo the
// tile size) on rect's top-left.
TStretchMap MakeTileMap(const TRect& rect, const TRect& reach, int32_t tileW, int32_t tileH, int64_t phaseX,
                        int64_t phaseY);
// Writes source pixels through a mapping (moved by dx, dy and held to dest's bounds) with a raster
// operation. raw copies raw values (the bit counts must agree); otherwise colours are converted
// unless both have the same bit count and format (and colour table at 8 bits and below).
void MapBlit(TDIB& dest, TDIB& source, TStretchMap map, uint32_t rop, bool raw, int64_t dx = 0,
             int64_t dy = 0);

} // namespace vell
