/*
 * Copies, stretches and tiles pixels between bitmaps of equal or different depth. The public calls
 * first turn their geometry into a map that names one source column for each destination column
 * and one source row for each destination row; MapBlit then walks that map, converts colours and
 * applies the raster operation. Stretch maps drop positions outside the source and tile maps wrap
 * round it, so MapBlit cuts only against the destination and relies on the map's source indices
 * being valid. Rectangles are half-open throughout, and sums are done in 64 bits so that extreme
 * coordinates do not wrap.
 */
#include "raster/Blit.h"

#include <algorithm>
#include <climits>

#include "raster/DIBSurface.h"
#include "raster/PixelAccess.h"

namespace vell {

namespace {

// Clamping keeps an edge that is out of range on its own side, where a plain cast could wrap it to
// the other.
int32_t Fit32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The % operator takes the sign of its left side, so a negative phase needs the correction: for -3
// and a tile of 8, r is -3 and the result 5. m must be positive.
int64_t Mod(int64_t v, int64_t m) {
    int64_t r = v % m;
    return r < 0 ? r + m : r;
}

// One axis of a stretch: destination [dLo, dHi) over source [sLo, sHi), limited to the region and to
// source positions inside [0, sMax). The mapping is monotonic, so the valid part is one run.
std::vector<int32_t> MapAxis(int64_t dLo, int64_t dHi, int64_t sLo, int64_t sHi, int64_t rLo, int64_t rHi,
                             int64_t sMax, bool flip, int32_t& first) {
    std::vector<int32_t> out;
    int64_t dw = dHi - dLo, sw = sHi - sLo;
    if (dw <= 0 || sw <= 0) return out;
    // 16.16 fixed point, rounded down, so the last offset stays below sw. Stretching 3 source
    // pixels over 6 gives a step of 32768 and offsets 0, 0, 1, 1, 2, 2.
    int64_t step = (sw << 16) / dw;
    int64_t a = std::max(dLo, rLo), b = std::min(dHi, rHi);
    for (int64_t d = a; d < b; ++d) {
        // Measured from dLo, not from the clipped start, so clipping never changes which source
        // pixel a destination pixel shows.
        int64_t offset = ((d - dLo) * step) >> 16;
        int64_t s = flip ? sHi - 1 - offset : sLo + offset;
        // Positions before the valid run are skipped and the first one after it ends the loop.
        // Stopping there keeps out free of gaps, which matters because entry k stands for
        // destination first + k.
        if (s < 0 || s >= sMax) {
            if (out.empty()) continue;
            break;
        }
        if (out.empty()) first = static_cast<int32_t>(d);
        out.push_back(static_cast<int32_t>(s));
    }
    return out;
}

// Works on raw pixel values, which are palette indices at 8 bits and below. The inverting cases
// also set bits above the pixel's depth, so the caller has to mask the result. An unlisted code
// acts as a plain copy.
uint32_t ApplyRop(uint32_t rop, uint32_t s, uint32_t d) {
    switch (rop) {
    case RopSrcPaint:
        return s | d;
    case RopSrcAnd:
        return s & d;
    case RopSrcInvert:
        return s ^ d;
    case RopSrcErase:
        return s & ~d;
    case RopNotSrcCopy:
        return ~s;
    case RopNotSrcErase:
        return ~(s | d);
    case RopDstInvert:
        return ~d;
    case RopBlackness:
        return 0;
    case RopWhiteness:
        return ~0u;
    default:
        return s;
    }
}

// A shift by 32 is undefined for a 32-bit value, hence the separate case. For 8 bits the mask is
// 0xFF, which cuts ~0x0F from 0xFFFFFFF0 to 0xF0.
uint32_t ValueMask(int32_t bitCount) {
    return bitCount >= 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1;
}

// Turns raw values of source into raw values of dest through their colours.
class TColorConverter {
public:
    TColorConverter(TDIB& dest, TDIB& source, bool raw) : FDest(dest), FSource(source) {
        // Values pass through unchanged when the caller asks for it or when both sides give them
        // the same meaning: equal colour tables up to 8 bits, equal channel masks above.
        FRaw = raw || (dest.BitCount == source.BitCount &&
                       (dest.BitCount <= 8 ? dest.ImageColorTable() == source.ImageColorTable()
                                           : dest.NowPixelFormat.SameMasks(source.NowPixelFormat)));
        if (!FRaw && source.BitCount <= 16) {
            // Up to 16 bits each possible value is converted once in advance, at most 65536
            // entries. The size is a power of two, so size - 1 serves as the index mask in
            // operator().
            FLut.resize(size_t(1) << source.BitCount);
            for (uint32_t v = 0; v < FLut.size(); ++v)
                FLut[v] = Convert(v);
        }
    }
    uint32_t operator()(uint32_t v) {
        if (FRaw) return v;
        if (!FLut.empty()) return FLut[v & (FLut.size() - 1)];
        // Deeper sources have too many values for a table, so just the last conversion is
        // remembered, which pays off on runs of one colour. The top byte is dropped first; FLastIn
        // starts at 0xFFFFFFFF, which no masked value can equal, so the first pixel is always
        // converted.
        v &= 0xFFFFFF;
        if (v != FLastIn) {
            FLastIn = v;
            FLastOut = Convert(v);
        }
        return FLastOut;
    }

private:
    uint32_t Convert(uint32_t v) const {
        uint8_t r, g, b;
        if (FSource.BitCount <= 8) {
            const TRGBQuad& q = FSource.ImageColorTable()[v & 0xFF];
            r = q.rgbRed;
            g = q.rgbGreen;
            b = q.rgbBlue;
        } else if (FSource.BitCount == 16) {
            UnpackDIBPixel(FSource.NowPixelFormat, v, r, g, b);
        } else {
            b = static_cast<uint8_t>(v);
            g = static_cast<uint8_t>(v >> 8);
            r = static_cast<uint8_t>(v >> 16);
        }
        return RGBToPixel(FDest, r, g, b);
    }

    TDIB& FDest;
    TDIB& FSource;
    bool FRaw = false;
    std::vector<uint32_t> FLut;
    uint32_t FLastIn = 0xFFFFFFFFu;
    uint32_t FLastOut = 0;
};

} // namespace

// An empty clip rectangle, or one that misses the surface altogether, counts as no clipping and
// yields the full bounds.
TRect DestRegion(const TDIBSurface& dest) {
    TRect c = dest.ClipRect;
    if (c.IsEmpty() || !IntersectRect(c, c, dest.GetBounds())) return dest.GetBounds();
    return c;
}

// Index 1 is the source side of the area and 0 the destination side. Depths must match, as no
// conversion is offered here; false means there is nothing to draw.
bool ClipBlitArea(TDIBSurface& dest, TDIB& source, TBlitArea& area) {
    if (dest.GetEmpty() || source.GetEmpty() || source.BitCount != dest.BitCount) return false;
    return !area.Empty() && area.LimitTo(1, source.Width, source.Height) && area.Limit(0, DestRegion(dest));
}

// No mask means no limit, while a mask that is not 1 bit deep refuses the whole operation.
bool LimitToMask(TBlitArea& area, int i, TDIB* mask) {
    if (mask == nullptr) return true;
    if (mask->BitCount != 1) return false;
    return area.LimitTo(i, mask->Width, mask->Height);
}

TStretchMap MakeStretchMap(const TRect& destRect, const TRect& sourceRect, const TRect& region,
                           int32_t sourceW, int32_t sourceH, bool flipH, bool flipV) {
    TStretchMap m;
    m.Cols = MapAxis(destRect.Left, destRect.Right, sourceRect.Left, sourceRect.Right, region.Left,
                     region.Right, sourceW, flipH, m.Left);
    m.Rows = MapAxis(destRect.Top, destRect.Bottom, sourceRect.Top, sourceRect.Bottom, region.Top,
                     region.Bottom, sourceH, flipV, m.Top);
    return m;
}

TStretchMap MakeTileMap(const TRect& rect, const TRect& reach, int32_t tileW, int32_t tileH, int64_t phaseX,
                        int64_t phaseY) {
    TStretchMap m;
    TRect r;
    if (tileW <= 0 || tileH <= 0 || !IntersectRect(r, rect, reach)) return m;
    m.Left = r.Left;
    m.Top = r.Top;
    // The phase is the tile position shown at rect's own corner, so the part clipped away is added
    // before wrapping. With phase 5, 6 columns cut and a tile 8 wide, the walk starts at 11 mod 8
    // = 3.
    int64_t sx = Mod(phaseX + (int64_t(r.Left) - rect.Left), tileW);
    int64_t sy = Mod(phaseY + (int64_t(r.Top) - rect.Top), tileH);
    m.Cols.resize(static_cast<size_t>(r.Width()));
    for (auto& c : m.Cols) {
        c = static_cast<int32_t>(sx);
        if (++sx == tileW) sx = 0;
    }
    m.Rows.resize(static_cast<size_t>(r.Height()));
    for (auto& row : m.Rows) {
        row = static_cast<int32_t>(sy);
        if (++sy == tileH) sy = 0;
    }
    return m;
}

// The map is taken by value because it is trimmed here. dx and dy move it over the destination
// without changing which source pixels it names.
void MapBlit(TDIB& dest, TDIB& source, TStretchMap map, uint32_t rop, bool raw, int64_t dx, int64_t dy) {
    if (dest.GetEmpty() || source.GetEmpty() || map.Empty()) return;
    if (raw && dest.BitCount != source.BitCount) return;
    // Hold the mapping to the destination.
    int64_t left = map.Left + dx, top = map.Top + dy;
    // Counts of entries beyond each edge. Ten columns starting at -3 on a destination 5 wide lose
    // 3 on the left and 2 on the right, leaving 5.
    int64_t cutL = std::max<int64_t>(0, -left), cutT = std::max<int64_t>(0, -top);
    int64_t cutR = std::max<int64_t>(0, left + int64_t(map.Cols.size()) - dest.Width);
    int64_t cutB = std::max<int64_t>(0, top + int64_t(map.Rows.size()) - dest.Height);
    // Leaves before the erasures when nothing would remain, which also keeps their iterators
    // within the vectors.
    if (cutL + cutR >= int64_t(map.Cols.size()) || cutT + cutB >= int64_t(map.Rows.size())) return;
    map.Cols.erase(map.Cols.end() - cutR, map.Cols.end());
    map.Cols.erase(map.Cols.begin(), map.Cols.begin() + cutL);
    map.Rows.erase(map.Rows.end() - cutB, map.Rows.end());
    map.Rows.erase(map.Rows.begin(), map.Rows.begin() + cutT);
    left += cutL;
    top += cutT;

    // Built only after the early returns, since a 16-bit source can mean filling a table of 65536
    // colours.
    TColorConverter convert(dest, source, raw);
    uint32_t mask = ValueMask(dest.BitCount);
    std::vector<uint32_t> values(map.Cols.size());
    uint8_t* dTop = dest.GetTopPBits();
    const uint8_t* sTop = source.GetTopPBitsReadOnly();
    for (size_t j = 0; j < map.Rows.size(); ++j) {
        const uint8_t* s = sTop + map.Rows[j] * source.NextLine;
        uint8_t* d = dTop + (top + int64_t(j)) * dest.NextLine;
        // The whole row is read and converted before any of it is written, so a sideways copy
        // within one surface does not pick up pixels it has just stored.
        DispatchBits(source.BitCount, [&](auto pix) {
            using P = decltype(pix);
            for (size_t k = 0; k < values.size(); ++k)
                values[k] = convert(P::Get(s, map.Cols[k]));
        });
        DispatchBits(dest.BitCount, [&](auto pix) {
            using P = decltype(pix);
            if (rop == RopSrcCopy) {
                for (size_t k = 0; k < values.size(); ++k)
                    P::Set(d, left + int64_t(k), values[k]);
            } else {
                for (size_t k = 0; k < values.size(); ++k) {
                    int64_t x = left + int64_t(k);
                    P::Set(d, x, ApplyRop(rop, values[k], P::Get(d, x)) & mask);
                }
            }
        });
    }
}

void StretchBltDIB(TDIB& dest, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                   TDIB& source, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                   uint32_t rop) {
    // A negative extent runs from the far edge back: x = right - 1, width = left - right.
    auto span = [](int32_t at, int32_t extent, int64_t& lo, int64_t& hi) {
        // For at = 10 and extent = -4 this gives [7, 11), the four pixels 7 to 10, and reports the
        // axis as mirrored.
        if (extent < 0) {
            lo = int64_t(at) + extent + 1;
            hi = int64_t(at) + 1;
            return true;
        }
        lo = at;
        hi = int64_t(at) + extent;
        return false;
    };
    int64_t dl, dr, dt, db, sl, sr, st, sb;
    // Mirroring both sides cancels out, so the axis is flipped only when exactly one extent is
    // negative.
    bool flipH = span(destX, destWidth, dl, dr) != span(srcX, srcWidth, sl, sr);
    bool flipV = span(destY, destHeight, dt, db) != span(srcY, srcHeight, st, sb);
    TRect d{Fit32(dl), Fit32(dt), Fit32(dr), Fit32(db)};
    TRect s{Fit32(sl), Fit32(st), Fit32(sr), Fit32(sb)};
    TStretchMap map =
        MakeStretchMap(d, s, Rect(0, 0, dest.Width, dest.Height), source.Width, source.Height, flipH, flipV);
    MapBlit(dest, source, std::move(map), rop, false);
}

void BitBltDIB(TDIB& dest, int32_t destX, int32_t destY, int32_t width, int32_t height, TDIB& source,
               int32_t srcX, int32_t srcY, uint32_t rop) {
    // Negative sizes draw nothing here, whereas StretchBltDIB would take them as mirrored.
    if (width <= 0 || height <= 0) return;
    StretchBltDIB(dest, destX, destY, width, height, source, srcX, srcY, width, height, rop);
}

// The phase cancels rect's corner, so destination column x shows pattern column x mod the
// pattern's width, and neighbouring rectangles filled separately join without a seam.
void TileCopyRect(TDIB& pattern, TDIB& dest, const TRect& rect) {
    // Phase = the rectangle's own corner: the pattern is fixed to the destination's origin.
    MapBlit(dest, pattern,
            MakeTileMap(rect, Rect(0, 0, dest.Width, dest.Height), pattern.Width, pattern.Height, rect.Left,
                        rect.Top),
            RopSrcCopy, false);
}

// rect, maxX and maxY are in coordinates before the offset. With offsetX 20 and a device 100 wide,
// reach runs from -20 to at most 80, which lands on 0 to 100. The pattern is fixed to the origin
// of those coordinates and so moves with the offset.
void TileDIBToDC(TDIB& tile, TDIB& dc, int32_t offsetX, int32_t offsetY, int32_t maxX, int32_t maxY,
                 const TRect& rect) {
    // Only what lands on the device is walked.
    TRect reach{Fit32(-int64_t(offsetX)), Fit32(-int64_t(offsetY)),
                Fit32(std::min<int64_t>(maxX, int64_t(dc.Width) - offsetX)),
                Fit32(std::min<int64_t>(maxY, int64_t(dc.Height) - offsetY))};
    MapBlit(dc, tile, MakeTileMap(rect, reach, tile.Width, tile.Height, rect.Left, rect.Top), RopSrcCopy,
            false, offsetX, offsetY);
}

} // namespace vell
