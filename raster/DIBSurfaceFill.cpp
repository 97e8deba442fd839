// Fills, colour replacement, tiling, stretched blits and the colour-range mask.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/Blit.h"
#include "raster/DIBSurface.h"
#include "raster/PixelAccess.h"
#include "raster/ToneTables.h"

namespace vell {

namespace {

// The value held to what a pixel of the surface's colour depth can store.
uint32_t DepthValue(const TDIB& dib, uint32_t value) {
    int32_t depth = GetDIBColorDepth(dib);
    // Depth 32 is split off because shifting a 32-bit 1 by 32 is undefined. At depth 4 the mask is
    // 0x0F, so 0x1F becomes 0x0F; at depth 15 it is 0x7FFF.
    return depth >= 32 ? value : value & ((1u << depth) - 1);
}

// Calls f(destination row, y) for every row of r (already inside the surface).
template <typename F> void ForRectRows(TDIB& dib, const TRect& r, F&& f) {
    // Rows are found by adding y times NextLine to the top row, so the walk follows picture order
    // whatever the sign of NextLine. r must already be clipped, as nothing is checked here.
    uint8_t* top = dib.GetTopPBits();
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        f(top + int64_t(y) * dib.NextLine, y);
}

// Walks a stretch mapping over 24-bit rows: f(destination pixel, source pixel, source x, source y).
template <typename F> void ForStretch24(TDIB& dest, TDIB& source, const TStretchMap& m, F&& f) {
    // Entry j of Rows is the source row for destination row Top + j, and Cols does the same
    // across. Both images must have 24 bits, and the map must already be clipped, because no
    // coordinate is tested in the loops.
    uint8_t* dTop = dest.GetTopPBits();
    const uint8_t* sTop = source.GetTopPBitsReadOnly();
    for (size_t j = 0; j < m.Rows.size(); ++j) {
        uint8_t* d = dTop + (int64_t(m.Top) + int64_t(j)) * dest.NextLine + int64_t(m.Left) * 3;
        const uint8_t* s = sTop + int64_t(m.Rows[j]) * source.NextLine;
        for (size_t k = 0; k < m.Cols.size(); ++k, d += 3)
            f(d, s + int64_t(m.Cols[k]) * 3, m.Cols[k], m.Rows[j]);
    }
}

} // namespace

void TDIBSurface::FillRect(const TRect& rect, uint32_t value) {
    TRect r;
    // The rectangle may reach outside the surface: only the common part is filled, and none at all
    // is a silent no-op.
    if (GetEmpty() || !IntersectRect(r, rect, GetBounds())) return;
    value = DepthValue(*this, value);
    switch (BitCount) {
    case 1:
        ForRectRows(*this, r, [&](uint8_t* row, int32_t) {
            int32_t x = r.Left;
            // Single pixels run up to a byte boundary, memset takes the whole bytes, and single
            // pixels finish the row. With Left 3 and Right 21, pixels 3 to 7 are set singly, byte
            // 1 covers 8 to 15, and 16 to 20 are set singly. If Right comes before the boundary,
            // whole is 0 and the last loop has nothing to do.
            for (; x < r.Right && (x & 7) != 0; ++x)
                TPix1::Set(row, x, value);
            int32_t whole = (r.Right - x) / 8;
            std::memset(row + x / 8, value ? 0xFF : 0x00, static_cast<size_t>(whole));
            for (x += whole * 8; x < r.Right; ++x)
                TPix1::Set(row, x, value);
        });
        break;
    case 4:
        ForRectRows(*this, r, [&](uint8_t* row, int32_t) {
            int32_t x = r.Left;
            if (x & 1) TPix4::Set(row, x++, value);
            int32_t whole = (r.Right - x) / 2;
            // Multiplying by 17 puts the same value in both halves of the byte: 10 becomes 170,
            // which is 0xAA. This relies on DepthValue having cut the value to 15 or less.
            std::memset(row + x / 2, static_cast<int>(value * 17), static_cast<size_t>(whole));
            for (x += whole * 2; x < r.Right; ++x)
                TPix4::Set(row, x, value);
        });
        break;
    case 8:
        ForRectRows(*this, r, [&](uint8_t* row, int32_t) {
            std::memset(row + r.Left, static_cast<int>(value), static_cast<size_t>(r.Width()));
        });
        break;
    default: {
        // Deeper pixels: build the first row, then copy it.
        const uint8_t* first = nullptr;
        size_t bytes = static_cast<size_t>(r.Width()) * (BitCount / 8);
        DispatchBits(BitCount, [&](auto pix) {
            using P = decltype(pix);
            // The shallower depths are dealt with by the cases above; this test keeps the byte
            // arithmetic out of the instantiations for packed pixels.
            if constexpr (P::Bits >= 16) {
                ForRectRows(*this, r, [&](uint8_t* row, int32_t) {
                    uint8_t* at = row + int64_t(r.Left) * (P::Bits / 8);
                    if (first == nullptr) {
                        for (int32_t x = r.Left; x < r.Right; ++x)
                            P::Set(row, x, value);
                        // Points into the surface itself, at the row just built. Later rows are
                        // separate memory, so memcpy never overlaps it.
                        first = at;
                    } else {
                        std::memcpy(at, first, bytes);
                    }
                });
            }
        });
    }
    }
}

void TDIBSurface::FillRectBlend(const TRect& rect, uint32_t value, int32_t opacity) {
    // Pixels of these depths are palette indexes, which cannot be mixed arithmetically, so the
    // rectangle is filled solid and opacity plays no part.
    if (BitCount <= 8) {
        FillRect(rect, value);
        return;
    }
    TRect r;
    if (GetEmpty() || !IntersectRect(r, rect, GetBounds())) return;
    // The clamp also keeps 255 - o from wrapping round in the unsigned arithmetic below.
    uint32_t o = static_cast<uint32_t>(std::clamp(opacity, 0, 255));
    if (BitCount == 16) {
        // The masks come from the surface's current format, so 555 and 565 pixels go through the
        // same code.
        uint32_t masks[3] = {NowPixelFormat.RedMask, NowPixelFormat.GreenMask, NowPixelFormat.BlueMask};
        uint32_t v = value & 0xFFFF;
        ForRectRows(*this, r, [&](uint8_t* row, int32_t) {
            for (int32_t x = r.Left; x < r.Right; ++x)
                TPix16::Set(row, x, BlendMasked255(TPix16::Get(row, x), v, o, masks));
        });
        return;
    }
    // 24 bits, and the colour bytes of 32 bits (the top byte is kept).
    uint8_t bytes[3] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16)};
    int32_t step = BitCount / 8;
    ForRectRows(*this, r, [&](uint8_t* row, int32_t) {
        for (uint8_t* p = row + int64_t(r.Left) * step; p < row + int64_t(r.Right) * step; p += step)
            for (int i = 0; i < 3; ++i)
                p[i] = static_cast<uint8_t>((o * bytes[i] + (255 - o) * p[i]) / 255);
    });
}

void TDIBSurface::ReplaceColor(int32_t x, int32_t y, TDIB* mask, int32_t oldValue, uint32_t newValue) {
    TKeyTest k(oldValue, BitCount);
    if (BitCount == 1 || !k.Active || GetEmpty()) return;
    TBlitArea a;
    a.W = mask != nullptr ? mask->Width : Width;
    a.H = mask != nullptr ? mask->Height : Height;
    // Position 0 is the surface at (x, y) and position 1 is the mask at its origin. Clipping
    // either one trims the shared area, so X[0] + i and X[1] + i keep naming the same pixel.
    // Without a mask the area starts out as large as the surface.
    a.Add(x, y);
    a.Add(0, 0);
    if (!LimitToMask(a, 1, mask) || !a.Limit(0, DestRegion(*this))) return;
    newValue = DepthValue(*this, newValue);
    uint8_t* dTop = GetTopPBits();
    const uint8_t* mTop = mask != nullptr ? mask->GetTopPBitsReadOnly() : nullptr;
    DispatchBits(BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int64_t j = 0; j < a.H; ++j) {
            uint8_t* d = dTop + (a.Y[0] + j) * NextLine;
            const uint8_t* m = mTop != nullptr ? mTop + (a.Y[1] + j) * mask->NextLine : nullptr;
            for (int64_t i = 0; i < a.W; ++i) {
                if (m != nullptr && !TPix1::Get(m, a.X[1] + i)) continue;
                // Raw values are compared, not colours. Each pixel is visited once, so a value
                // just written is not tested again.
                if (k.Match(P::Get(d, a.X[0] + i))) P::Set(d, a.X[0] + i, newValue);
            }
        }
    });
}

void TDIBSurface::FillTiled(const TRect& rect, TDIB& tile, int32_t phaseX, int32_t phaseY) {
    // Tiles are copied as raw pixel values without conversion, so a tile of another depth draws
    // nothing.
    if (tile.BitCount != BitCount || tile.GetEmpty()) return;
    MapBlit(*this, tile, MakeTileMap(rect, DestRegion(*this), tile.Width, tile.Height, phaseX, phaseY),
            RopSrcCopy, true);
}

void TDIBSurface::TileToDC(TDIB& dc, int32_t maxX, int32_t maxY, const TRect& rect, uint32_t rop,
                           int32_t phaseX, int32_t phaseY) {
    if (GetEmpty() || dc.GetEmpty()) return;
    // The far edges are the nearest of the caller's limit, the rectangle and the target: maxX 500,
    // rect.Right 300 and a target width of 200 give 200. Here the surface itself is the tile and
    // dc is the target.
    TRect reach =
        Rect(0, 0, std::min({maxX, rect.Right, dc.Width}), std::min({maxY, rect.Bottom, dc.Height}));
    MapBlit(dc, *this, MakeTileMap(rect, reach, Width, Height, phaseX, phaseY), rop, false);
}

void TDIBSurface::StretchDrawOpacity(const TRect& destRect, TDIB& source, const TRect& sourceRect, bool flipH,
                                     bool flipV, int32_t opacity) {
    if (source.BitCount != BitCount || GetEmpty() || source.GetEmpty()) return;
    if (BitCount != 24) {
        // Other depths: a plain scaled copy held to the bounds only.
        MapBlit(*this, source,
                MakeStretchMap(destRect, sourceRect, GetBounds(), source.Width, source.Height, flipH, flipV),
                RopSrcCopy, true);
        return;
    }
    TStretchMap m =
        MakeStretchMap(destRect, sourceRect, DestRegion(*this), source.Width, source.Height, flipH, flipV);
    if (m.Empty()) return;
    // A negative opacity counts as opaque, just like 255 and above; only 0 to 254 are blended. The
    // copy branch also keeps opaque pixels exact.
    if (opacity < 0 || opacity >= 255)
        ForStretch24(*this, source, m,
                     [](uint8_t* d, const uint8_t* s, int32_t, int32_t) { std::memcpy(d, s, 3); });
    else
        ForStretch24(*this, source, m,
                     [&](uint8_t* d, const uint8_t* s, int32_t, int32_t) { BlendBytesShr8(d, s, opacity); });
}

void TDIBSurface::StretchDrawTrans(const TRect& destRect, TDIB& source, const TRect& sourceRect, TDIB* mask,
                                   int32_t maskX, int32_t maskY, int32_t key) {
    if (destRect.IsEmpty() || source.BitCount != BitCount || GetEmpty() || source.GetEmpty()) return;
    // The loop below reads the mask with TPix1, so a mask of any other depth is refused.
    if (mask != nullptr && mask->BitCount != 1) return;
    // Equal sizes with a mask and no key need no scaling and go to DrawMasked. A key of 0 or more
    // stays on the general path even at equal size, because DrawMasked is given no key.
    if (destRect.Width() == sourceRect.Width() && destRect.Height() == sourceRect.Height() && key < 0 &&
        mask != nullptr) {
        DrawMasked(destRect.Left, destRect.Top, source, sourceRect, *mask, maskX, maskY);
        return;
    }
    TStretchMap m =
        MakeStretchMap(destRect, sourceRect, DestRegion(*this), source.Width, source.Height, false, false);
    if (m.Empty()) return;
    TKeyTest k(key, BitCount);
    uint8_t* dTop = GetTopPBits();
    const uint8_t* sTop = source.GetTopPBitsReadOnly();
    const uint8_t* mTop = mask != nullptr ? mask->GetTopPBitsReadOnly() : nullptr;
    DispatchBits(BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (size_t j = 0; j < m.Rows.size(); ++j) {
            uint8_t* d = dTop + (int64_t(m.Top) + int64_t(j)) * NextLine;
            const uint8_t* s = sTop + int64_t(m.Rows[j]) * source.NextLine;
            const uint8_t* mr = nullptr;
            if (mTop != nullptr) {
                // The mask is read in source coordinates from its origin; beyond it nothing is drawn.
                int64_t my = int64_t(maskY) + m.Rows[j] - sourceRect.Top;
                if (my < 0 || my >= mask->Height) continue;
                mr = mTop + my * mask->NextLine;
            }
            for (size_t i = 0; i < m.Cols.size(); ++i) {
                int32_t sx = m.Cols[i];
                if (mr != nullptr) {
                    int64_t mx = int64_t(maskX) + sx - sourceRect.Left;
                    if (mx < 0 || mx >= mask->Width || !TPix1::Get(mr, mx)) continue;
                }
                uint32_t v = P::Get(s, sx);
                // The key is tested on the source pixel, so a pixel is drawn only if the mask lets
                // it through and it differs from the key.
                if (!k.Match(v)) P::Set(d, int64_t(m.Left) + int64_t(i), v);
            }
        }
    });
}

void TDIBSurface::StretchDrawAlpha(const TRect& destRect, TDIBSurface& source, const TRect& sourceRect,
                                   bool flipH, bool flipV, int32_t opacity) {
    if (destRect.IsEmpty() || source.BitCount != BitCount) return;
    // A flip needs the mapping even at equal size, so only unscaled and unflipped draws are handed
    // to DrawAlpha.
    if (destRect.Width() == sourceRect.Width() && destRect.Height() == sourceRect.Height() && !flipH &&
        !flipV) {
        DrawAlpha(destRect.Left, destRect.Top, source, sourceRect, opacity);
        return;
    }
    TDIBSurface* plane = source.AlphaPlane.get();
    // The plane is read at source coordinates, so it must have 8 bits and exactly the source's
    // size. Otherwise the source is drawn as if it had no alpha, with opacity alone.
    if (plane == nullptr || plane->BitCount != 8 || plane->Width != source.Width ||
        plane->Height != source.Height) {
        StretchDrawOpacity(destRect, source, sourceRect, flipH, flipV, opacity);
        return;
    }
    TStretchMap m =
        MakeStretchMap(destRect, sourceRect, DestRegion(*this), source.Width, source.Height, flipH, flipV);
    if (BitCount != 24) {
        // Other depths ignore alpha and opacity: a plain scaled copy of the clipped part.
        MapBlit(*this, source, std::move(m), RopSrcCopy, true);
        return;
    }
    if (m.Empty()) return;
    const uint8_t* aTop = plane->GetTopPBitsReadOnly();
    auto alphaAt = [&](int32_t sx, int32_t sy) { return int32_t(aTop[int64_t(sy) * plane->NextLine + sx]); };
    if (opacity >= 255) {
        ForStretch24(*this, source, m, [&](uint8_t* d, const uint8_t* s, int32_t sx, int32_t sy) {
            // Full alpha copies the pixel exactly and zero alpha leaves the destination alone, so
            // only values between them are blended.
            int32_t c = alphaAt(sx, sy);
            if (c == 255)
                std::memcpy(d, s, 3);
            else if (c != 0)
                BlendBytesShr8(d, s, c);
        });
    } else {
        // Here a negative opacity counts as 0, whereas StretchDrawOpacity takes it as opaque.
        int32_t o = std::max(opacity, 0);
        ForStretch24(*this, source, m, [&](uint8_t* d, const uint8_t* s, int32_t sx, int32_t sy) {
            int32_t c = alphaAt(sx, sy);
            // The two strengths are multiplied into one: opacity 128 with alpha 200 gives 25600 /
            // 256 = 100.
            if (c != 0) BlendBytesShr8(d, s, o * c / 256);
        });
    }
}

void TDIBSurface::StretchToDIB(TDIB& dest, const TRect& destRect, const TRect& sourceRect) {
    // Unlike the StretchDraw methods, this makes no depth check of its own and leaves everything
    // to StretchBltDIB, which takes widths and heights instead of right and bottom edges.
    StretchBltDIB(dest, destRect.Left, destRect.Top, destRect.Width(), destRect.Height(), *this,
                  sourceRect.Left, sourceRect.Top, sourceRect.Width(), sourceRect.Height());
}

void TDIBSurface::MakeColorRangeMask(TDIBSurface& source, bool useAlpha, uint32_t reference,
                                     uint8_t referenceAlpha, double colorTolerance, double alphaTolerance) {
    // SetSize below would destroy the pixels still to be read, so a surface that is its own source
    // is copied first. The nested call gets a different object and therefore goes only one level
    // deep.
    if (&source == this) {
        TDIBSurface copy;
        copy.SetSwappable(false);
        copy.CopyFrom(source);
        MakeColorRangeMask(copy, useAlpha, reference, referenceAlpha, colorTolerance, alphaTolerance);
        return;
    }
    SetSize(source.Width, source.Height, 1);
    ColorTable[0] = MakeRGBQuad(0, 0, 0);
    ColorTable[1] = MakeRGBQuad(255, 255, 255);
    UpdatePalette();
    // The mask starts out all 0, and the loop at the end only ever sets bits, so this fill must
    // come first.
    FillRect(GetBounds(), 0);
    if (GetEmpty()) return;

    // Colours compare in YIQ: the square root of the summed absolute differences.
    auto colorOf = [&](uint32_t raw) {
        uint8_t r = 0, g = 0, b = 0;
        source.PixelToRGB(raw, r, g, b);
        return int32_t(r) | (int32_t(g) << 8) | (int32_t(b) << 16);
    };
    double ry = 0, ri = 0, rq = 0;
    // reference is a raw pixel value of the source, such as a palette index, and is turned into a
    // colour through the source's own PixelToRGB.
    RGBToYIQ(colorOf(reference), ry, ri, rq);
    TKeyTest exact(reference, source.BitCount);
    auto colorMatch = [&](uint32_t raw) {
        // Zero tolerance compares raw values, since the strict comparison below could never
        // succeed with it. Two palette entries of the same colour therefore count as different
        // here.
        if (colorTolerance == 0) return exact.Match(raw);
        double y, i, q;
        RGBToYIQ(colorOf(raw), y, i, q);
        // Differences of 4, 3 and 2 add up to 9, whose root is 3: a tolerance of 3.5 matches,
        // while 3 does not.
        return std::sqrt(std::fabs(y - ry) + std::fabs(i - ri) + std::fabs(q - rq)) < colorTolerance;
    };
    // Few raw values: decide each once.
    std::vector<uint8_t> table;
    if (source.BitCount <= 16) {
        // One entry for each possible raw value, 256 at 8 bits and 65536 at 16, so the pixel loop
        // can index it without a range test.
        table.resize(size_t(1) << source.BitCount);
        for (uint32_t v = 0; v < table.size(); ++v)
            table[v] = colorMatch(v) ? 1 : 0;
    }

    // Without an alpha plane the source counts as opaque.
    TDIBSurface* plane = source.AlphaPlane.get();
    bool planeOk = plane != nullptr && plane->BitCount == 8 && plane->Width == source.Width &&
                   plane->Height == source.Height;
    // Stays null if alpha is not wanted or the plane does not fit the source; the loop tells the
    // two apart by useAlpha.
    const uint8_t* aTop = useAlpha && planeOk ? plane->GetTopPBitsReadOnly() : nullptr;
    uint8_t* mTop = GetTopPBits();
    const uint8_t* sTop = source.GetTopPBitsReadOnly();
    DispatchBits(source.BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = 0; y < source.Height; ++y) {
            const uint8_t* s = sTop + int64_t(y) * source.NextLine;
            uint8_t* m = mTop + int64_t(y) * NextLine;
            const uint8_t* ar = aTop != nullptr ? aTop + int64_t(y) * plane->NextLine : nullptr;
            for (int32_t x = 0; x < source.Width; ++x) {
                uint32_t v = P::Get(s, x);
                int32_t a = useAlpha ? (ar != nullptr ? ar[x] : 255) : 0;
                bool match;
                // Two fully transparent pixels match whatever their colour, since that colour
                // cannot be seen.
                if (useAlpha && referenceAlpha == 0 && a == 0) {
                    match = true;
                } else {
                    // The table is empty only for sources deeper than 16 bits, where each pixel is
                    // compared on its own.
                    match = table.empty() ? colorMatch(v) : table[v] != 0;
                    if (match && useAlpha)
                        match = alphaTolerance == 0
                                    ? a == referenceAlpha
                                    : std::fabs(double(referenceAlpha) - a) / 255 < alphaTolerance;
                }
                if (match) TPix1::Set(m, x, 1);
            }
        }
    });
}

} // namespace vell
