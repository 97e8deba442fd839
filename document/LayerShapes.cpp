/*
 * Walks lines, rectangle outlines and ellipses for tool callbacks, paints brush stamps and filled
 * shapes through 1-bit masks, and grows regions of similar colour for the flood fill and the
 * wands. On a transparency-locked layer ClearOverTransparent can take the transparent pixels out
 * of such a mask before the surface is painted through it. EnumEllipse supplies the geometry of
 * both the outline and the filled mask. FloodRegion works on a TFloodParams that its caller
 * prepares, with the start values read and Visited cleared beforehand: RegionMaskAt lets it paint,
 * while MagicWand only collects the region and passes it to the owner's selection.
 */
#include "document/LayerShapes.h"

#include <cmath>
#include <vector>

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/LayerKeys.h"
#include "document/TileDIB.h"
#include "raster/PixelAccess.h"
#include "raster/ToneTables.h"
#include "services/Settings.h"

namespace vell {

namespace {

// Radii beyond any image size; their step terms would leave 64 bits.
constexpr int64_t MaxEllipseRadius = int64_t(1) << 24;

// Rounds down instead of toward zero, so a tile grid keeps its spacing on both sides of 0: -3 / 16
// truncates to 0 with remainder -3, the signs differ, and the result is -1. An exact -32 / 16 has
// no remainder and stays -2. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A cleared 1-bit scratch surface (swap storage off), black and white.
void MakeBitSurface(TDIBSurface& s, int32_t width, int32_t height) {
    s.SetSwappable(false);
    s.SetSize(width, height, 1);
    s.ColorTable[0] = TRGBQuad{0, 0, 0, 0};
    s.ColorTable[1] = TRGBQuad{255, 255, 255, 0};
    s.UpdatePalette();
    // FloodRegion takes a set bit for a visited pixel and the shape fills only set the bits they
    // cover, so both count on starting from zeros.
    s.FillRect(s.GetBounds(), 0);
}

// Clears the bits of mask (placed at x, y on the layer) over pixels of the layer that are transparent
// now: alpha 0 where the alpha is in effect, else the transparent colour. Nothing without either.
void ClearOverTransparent(TCustomLayer& layer, TDIBSurface& mask, int32_t x, int32_t y) {
    TDIBSurface* s = layer.GetSurface();
    if (s == nullptr || s->GetEmpty() || mask.GetEmpty()) return;
    const bool byAlpha = layer.HasAlpha();
    const TShownKeyTest key(layer);
    if (!byAlpha && !key.Active()) return;
    TRect area;
    // The area is in layer coordinates and the mask's own pixel is px - x, py - y: with the mask
    // at x = -4, layer column 0 is mask column 4. The intersection keeps both the layer rows and
    // the mask rows in range.
    if (!IntersectRect(area, Bounds(x, y, mask.Width, mask.Height), s->GetBounds())) return;
    DispatchBits(s->BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t py = area.Top; py < area.Bottom; ++py) {
            const uint8_t* row = s->GetScanLineReadOnly(py);
            const uint8_t* alpha = byAlpha ? s->AlphaPlane->GetScanLineReadOnly(py) : nullptr;
            uint8_t* m = mask.GetScanLine(py - y);
            for (int32_t px = area.Left; px < area.Right; ++px) {
                // With alpha in effect the key is not asked, so a pixel in the key colour whose
                // alpha is above 0 stays in the mask.
                bool clear = byAlpha ? alpha[px] == 0 : key.Match(P::Get(row, px));
                if (clear) TPix1::Set(m, px - x, 0);
            }
        }
    });
}

// The similarity test of the flood fill and the wands against a start colour and alpha.
class TSimilarity {
public:
    TSimilarity(TCustomLayer& layer, TDIBSurface& surface, const TFloodParams& p)
        : FLayer(layer), FSurface(surface), FExact(p.StartColor, surface.BitCount), FUseAlpha(p.UseAlpha),
          FStartAlpha(p.StartAlpha), FTol(p.Tolerance) {
        // ColorMatch measures against these three values and fills the table below, so they have
        // to stand first. An exact test needs none of them.
        if (FTol.Color != 0) YIQOf(p.StartColor, FY0, FI0, FQ0);
        // Few raw values: decide each once.
        if (surface.BitCount <= 16) {
            // One entry for every possible raw value: 256 at 8 bits, 65536 at 16. Deeper surfaces
            // would need far too large a table and fall back on the remembered last value in
            // Similar.
            FTable.resize(size_t(1) << surface.BitCount);
            for (uint32_t v = 0; v < FTable.size(); ++v)
                FTable[v] = ColorMatch(v) ? 1 : 0;
        }
    }

    bool Similar(uint32_t raw, uint8_t alpha) {
        // Two fully transparent pixels count as alike whatever colour lies beneath them. As soon
        // as one of the two alphas is above 0, the colours are compared as well.
        if (FUseAlpha && alpha == 0 && FStartAlpha == 0) return true;
        bool match;
        if (!FTable.empty()) {
            match = FTable[raw] != 0;
        } else if (FHaveLast && raw == FLastRaw) {
            // Runs of one colour are common, and the remembered verdict spares them the YIQ
            // conversion and the square root.
            match = FLastMatch;
        } else {
            match = ColorMatch(raw);
            FHaveLast = true;
            FLastRaw = raw;
            FLastMatch = match;
        }
        if (!match || !FUseAlpha) return match;
        // Equality needs its own case, since the strict comparison below would refuse even equal
        // alphas at tolerance 0.
        if (FTol.Alpha == 0) return alpha == FStartAlpha;
        // From a start alpha of 200 a tolerance of 0.1 accepts 175 (25 / 255 = 0.098) and refuses
        // 174 (26 / 255 = 0.102).
        return std::fabs(double(alpha) - double(FStartAlpha)) / 255 < FTol.Alpha;
    }

private:
    void YIQOf(uint32_t raw, double& y, double& i, double& q) {
        int32_t rgb;
        if (FSurface.BitCount >= 24) {
            uint8_t r, g, b;
            FSurface.PixelToRGB(raw, r, g, b);
            rgb = (int32_t(r) << 16) | (int32_t(g) << 8) | b;
        } else {
            // Up to 16 bits the raw value goes to the layer's palette lookup instead of being
            // split into channels.
            rgb = FLayer.GetPaletteColor(static_cast<int32_t>(raw));
        }
        // The value is put together with red in bits 16 to 23; the swap moves red to the low byte
        // for RGBToYIQ.
        RGBToYIQ(static_cast<int32_t>(SwapRedBlue(static_cast<uint32_t>(rgb))), y, i, q);
    }
    bool ColorMatch(uint32_t raw) {
        if (FTol.Color == 0) return FExact.Match(raw);
        double y, i, q;
        YIQOf(raw, y, i, q);
        // The limit applies to the square root, so a tolerance of 4.5 lets the three differences
        // add up to just under 20.25.
        return std::sqrt(std::fabs(y - FY0) + std::fabs(i - FI0) + std::fabs(q - FQ0)) < FTol.Color;
    }

    // Both are held by reference, so the test must not outlive the layer or its surface.
    TCustomLayer& FLayer;
    TDIBSurface& FSurface;
    TKeyTest FExact;
    bool FUseAlpha;
    uint8_t FStartAlpha;
    TFillTolerance FTol;
    double FY0 = 0, FI0 = 0, FQ0 = 0;
    // Stays empty above 16 bits, which is how Similar chooses between the table and the remembered
    // value.
    std::vector<uint8_t> FTable;
    // False until the first ColorMatch in Similar, so that the initial FLastRaw of 0 is not taken
    // for a value already decided.
    bool FHaveLast = false;
    uint32_t FLastRaw = 0;
    bool FLastMatch = false;
};

void Include(TRect* damaged, const TRect& r) {
    if (damaged == nullptr) return;
    // An empty rectangle is replaced, not joined: a union with 0, 0, 0, 0 would stretch the damage
    // to the layer's origin.
    if (damaged->IsEmpty()) {
        *damaged = r;
        return;
    }
    damaged->Left = std::min(damaged->Left, r.Left);
    damaged->Top = std::min(damaged->Top, r.Top);
    damaged->Right = std::max(damaged->Right, r.Right);
    damaged->Bottom = std::max(damaged->Bottom, r.Bottom);
}

} // namespace

// A rectangle one pixel high gets both calls of a column on the same pixel, and one pixel wide
// both calls of a row, so the callback has to bear repeats.
void EnumRectOutline(TCustomLayer* layer, void* userData, TLayerPixelProc callback, int32_t left, int32_t top,
                     int32_t width, int32_t height) {
    if (callback == nullptr || width <= 0 || height <= 0) return;
    // Inclusive ends, held in 64 bits so that left + width cannot wrap: left 2 and width 3 give x
    // from 2 to 4.
    const int64_t bottom = int64_t(top) + height - 1, right = int64_t(left) + width - 1;
    for (int64_t x = left; x <= right; ++x) {
        callback(userData, layer, static_cast<int32_t>(x), top);
        callback(userData, layer, static_cast<int32_t>(x), static_cast<int32_t>(bottom));
    }
    // Up to two rows are covered by the top and bottom passes; the corners belong to those passes
    // and are left out of the columns.
    if (height < 3) return;
    for (int64_t y = int64_t(top) + 1; y < bottom; ++y) {
        callback(userData, layer, left, static_cast<int32_t>(y));
        callback(userData, layer, static_cast<int32_t>(right), static_cast<int32_t>(y));
    }
}

TDIBSurface& EnsureStampScratch(int32_t width, int32_t height, int32_t depth) {
    // Kept for the whole process and never destroyed: the pixel stores it would release on exit may
    // already be gone by then.
    static TDIBSurface* const scratch = [] {
        auto* s = new TDIBSurface();
        s->SetSwappable(false);
        return s;
    }();
    // When size and depth agree the old pixels are still there, so the caller has to overwrite the
    // whole surface. The reference is shared: the next call may reshape or refill what an earlier
    // caller still holds.
    if (scratch->Width != width || scratch->Height != height || GetDIBColorDepth(*scratch) != depth)
        scratch->SetSize(width, height, depth);
    return *scratch;
}

// ---- lines and ellipses ----

void TCustomLayer::EnumLine(void* userData, TLayerPixelProc callback, int32_t x0, int32_t y0, int32_t x1,
                            int32_t y1) {
    if (callback == nullptr) return;
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    const int64_t a = std::abs(dx), b = std::abs(dy), lo = std::min(a, b), hi = std::max(a, b);
    auto put = [&](int64_t x, int64_t y) {
        callback(userData, this, static_cast<int32_t>(x), static_cast<int32_t>(y));
    };
    // A single point has to leave here, since the general case below divides by the longer side,
    // which would be 0.
    if (dx == 0 && dy == 0) {
        put(x0, y0);
        return;
    }
    // From 0, 0 to 5, 2 there are 6 columns for 3 rows, so k is 2 and the pixels are 0,0 1,0 2,1
    // 3,1 4,2 5,2. A diagonal has k = 1 and steps both ways at every pixel. The minor step after
    // the last pixel is taken but not drawn, so the line ends on x1, y1.
    if (lo >= 1 && (hi + 1) % (lo + 1) == 0) {
        // Equal runs of k pixels along the major axis.
        const int64_t k = (hi + 1) / (lo + 1);
        const bool xMajor = a >= b;
        int64_t x = x0, y = y0;
        for (int64_t i = 0; i <= hi; ++i) {
            put(x, y);
            if (xMajor)
                x += sx;
            else
                y += sy;
            if ((i + 1) % k == 0) {
                if (xMajor)
                    y += sy;
                else
                    x += sx;
            }
        }
        return;
    }
    // Rounded half away from zero: the division truncates toward zero.
    if (a < b) {
        for (int64_t i = 0; i <= b; ++i)
            put(x0 + (dx * i * 100 / b + sx * 50) / 100, y0 + i * sy);
    } else {
        // The minor offset is computed in hundredths, and 50 is added in the direction of travel.
        // From 0, 0 to 4, 1 the sums are 50, 75, 100, 125 and 150, which gives y = 0, 0, 1, 1, 1.
        // A horizontal line has dy = 0, and its 50 / 100 leaves y0 unchanged.
        for (int64_t i = 0; i <= a; ++i)
            put(x0 + i * sx, y0 + (dy * i * 100 / a + sy * 50) / 100);
    }
}

// Integer stepping over one quarter, mirrored into the other three by put. One arc climbs from the
// side row by row, the other runs from the top column by column, and they meet where the curve is
// diagonal. Points and rows can come twice: a 9 x 9 rectangle gives the offsets 4,0 4,1 3,2 3,3
// and then 0,4 1,4 2,3 3,3, so a callback must tolerate repeats.
void TCustomLayer::EnumEllipse(void* userData, TLayerSpanProc callback, const TRect& rect) {
    if (callback == nullptr) return;
    const int64_t w = int64_t(rect.Right) - rect.Left, h = int64_t(rect.Bottom) - rect.Top;
    const int64_t rx = (w - 1) / 2, ry = (h - 1) / 2;
    // A side under 3 pixels gives radius 0 and no callback: (2 - 1) / 2 is 0, while (3 - 1) / 2 is
    // 1.
    if (rx <= 0 || ry <= 0 || rx > MaxEllipseRadius || ry > MaxEllipseRadius) return;
    const int64_t cx = rect.Left + rx, cy = rect.Top + ry;
    // An even side has no middle pixel, so the right and lower halves are shifted by one. With
    // Left 0 and width 10, rx and cx are 4 and the widest span runs from 4 - 4 = 0 to 4 + 4 + 1 =
    // 9, the full width.
    const int64_t ew = w % 2 == 0 ? 1 : 0, eh = h % 2 == 0 ? 1 : 0;
    const int64_t A = rx * rx, B = ry * ry;
    auto put = [&](int64_t u, int64_t v) {
        // y1 is the lower row and y2 the upper one; x1 and x2 are both inclusive.
        callback(userData, this, static_cast<int32_t>(cx - u), static_cast<int32_t>(cy + v + eh),
                 static_cast<int32_t>(cx + u + ew), static_cast<int32_t>(cy - v));
    };
    int64_t u = rx, v = 0;
    // d adds up the errors of the ellipse equation at the two candidates u and u - 1 in the next
    // row. Above 0 the outer pixel is the worse one and u moves inward. limit is the row at which
    // the curve turns flatter than a diagonal, and it must be renewed whenever u changes.
    int64_t d = 2 * A + B * (1 - 2 * u), limit = u * B / A;
    while (v <= limit) {
        put(u, v);
        if (d > 0) {
            d += (4 * v + 6) * A + B * (4 - 4 * u);
            --u;
            limit = u * B / A;
        } else {
            d += (4 * v + 6) * A;
        }
        ++v;
    }
    // The same stepping with the axes exchanged, begun at the top of the ellipse: u advances by
    // one each time and d decides when v drops.
    u = 0;
    v = ry;
    d = 2 * B + A * (1 - 2 * v);
    limit = v * A / B;
    while (u <= limit) {
        put(u, v);
        if (d > 0) {
            d += (4 * u + 6) * B + A * (4 - 4 * v);
            --v;
            limit = v * A / B;
        } else {
            d += (4 * u + 6) * B;
        }
        ++u;
    }
}

namespace {

struct TOutlineData {
    void* UserData;
    TLayerPixelProc Callback;
};

// Turns one span step of EnumEllipse into its four end pixels. Where x1 equals x2 or y1 equals y2
// some of them coincide, and the tool is called again for the same pixel.
void OutlineSpan(void* data, TCustomLayer* layer, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    auto& d = *static_cast<TOutlineData*>(data);
    d.Callback(d.UserData, layer, x2, y1);
    d.Callback(d.UserData, layer, x1, y2);
    d.Callback(d.UserData, layer, x2, y2);
    d.Callback(d.UserData, layer, x1, y1);
}

struct TMaskFill {
    TDIBSurface* Surface;
    uint32_t Value;
};

void MaskSpan(void* data, TCustomLayer*, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    auto& d = *static_cast<TMaskFill*>(data);
    // The span's ends are inclusive while a rectangle's right and bottom are not, hence the + 1.
    // Rows that are reported twice only receive the same value again.
    d.Surface->FillRect(Rect(x1, y2, x2 + 1, y2 + 1), d.Value);
    d.Surface->FillRect(Rect(x1, y1, x2 + 1, y1 + 1), d.Value);
}

} // namespace

void TCustomLayer::EnumEllipseOutline(void* userData, TLayerPixelProc callback, const TRect& rect) {
    if (callback == nullptr) return;
    // The pair may live on the stack because EnumEllipse calls back before it returns and keeps
    // nothing.
    TOutlineData data{userData, callback};
    EnumEllipse(&data, OutlineSpan, rect);
}

void FillEllipseMask(TCustomLayer* layer, const TRect& rect, uint32_t value, TDIBSurface& surface) {
    // Pixels outside the ellipse keep what they held, so a caller that wants a pure mask clears
    // the surface first. The rectangle is in the surface's coordinates, and one under 3 pixels on
    // a side sets nothing.
    if (surface.GetEmpty()) return;
    TMaskFill data{&surface, value};
    // Only the geometry is needed; a scratch layer stands in when none is given.
    if (layer != nullptr) {
        layer->EnumEllipse(&data, MaskSpan, rect);
    } else {
        TCustomLayer scratch(nullptr);
        scratch.EnumEllipse(&data, MaskSpan, rect);
    }
}

// ---- brush stamps and filled shapes ----

void TCustomLayer::StampBrush(int32_t x, int32_t y, int32_t amount, TAlphaMode mode, TDIBSurface* doneMask,
                              TTileDIB& pattern, TDIBSurface& brushMask) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->GetEmpty() || brushMask.GetEmpty() || brushMask.BitCount != 1) return;
    const bool alpha = HasAlpha();
    TDIBSurface* shape = &brushMask;
    if (Lock == lkTransLocked && (alpha || KeyShownBy(*this) >= 0)) {
        // The lock is applied to a copy, because the caller's brush mask serves further stamps at
        // other places and must keep its shape.
        TDIBSurface& scratch = EnsureStampScratch(brushMask.Width, brushMask.Height, 1);
        scratch.DrawWhole(0, 0, brushMask);
        ClearOverTransparent(*this, scratch, x, y);
        shape = &scratch;
    }
    // The pattern repeats every 16 pixels; the remainder keeps the dividend's sign, so the columns a
    // negative phase loses are the ones off the layer.
    const TRect phase = Bounds(x % 16, y % 16, shape->Width, shape->Height);
    // Without alpha the pattern is copied through the mask, and mode, amount and doneMask play no
    // part.
    if (!alpha) {
        s->DrawMasked(x, y, pattern, phase, *shape, 0, 0);
        return;
    }
    switch (mode) {
    case amPaint:
        s->StampMaskedAlpha(x, y, pattern, nullptr, phase, *shape, doneMask, 0, 0, amount, false);
        break;
    case amLowerAlpha:
        s->EraseAlphaMasked(x, y, shape->Width, shape->Height, shape, doneMask, 0, 0, amount);
        break;
    case amSetAlpha:
        s->SetAlphaMasked(x, y, shape->Width, shape->Height, shape, 0, 0, amount);
        break;
    }
}

namespace {

// The filled rectangle or ellipse tool on a layer.
void FillShapeWithBrush(TCustomLayer& layer, bool ellipse, int32_t x, int32_t y, int32_t width,
                        int32_t height, TAlphaMode mode, int32_t amount, TDIBSurface* doneMask,
                        TTileDIB& pattern) {
    TDIBSurface* s = layer.GetSurface();
    if (s == nullptr || s->GetEmpty() || pattern.GetEmpty() || width <= 0 || height <= 0) return;
    const bool alpha = layer.HasAlpha();
    if (!ellipse && alpha && mode != amPaint) {
        if (mode == amLowerAlpha)
            s->EraseAlphaMasked(x, y, width, height, nullptr, doneMask, 0, 0, amount);
        else
            s->SetAlphaMasked(x, y, width, height, nullptr, 0, 0, amount);
        return;
    }
    // The shape on the pattern's tile grid, only as far as it lies on the layer.
    const int64_t right = std::min<int64_t>(int64_t(x) + width, s->Width);
    const int64_t bottom = std::min<int64_t>(int64_t(y) + height, s->Height);
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    if (left >= right || top >= bottom) return;
    // The mask begins at the tile corner at or before the visible part, so its pixel 0, 0 falls on
    // the pattern's pixel 0, 0 and no phase is needed later. With 16-pixel tiles, x 35 and width
    // 10, ox is 32, the mask is 13 wide and the shape covers its columns 3 to 12.
    const int64_t ox = FloorDiv(left, pattern.Width) * pattern.Width;
    const int64_t oy = FloorDiv(top, pattern.Height) * pattern.Height;
    TDIBSurface shape;
    MakeBitSurface(shape, static_cast<int32_t>(right - ox), static_cast<int32_t>(bottom - oy));
    // The unclipped shape relative to the mask. It may begin below 0 or end beyond the mask, so
    // that an ellipse partly off the layer keeps its true curve instead of being squeezed into the
    // visible part.
    const TRect local =
        Rect(static_cast<int32_t>(x - ox), static_cast<int32_t>(y - oy),
             static_cast<int32_t>(int64_t(x) + width - ox), static_cast<int32_t>(int64_t(y) + height - oy));
    if (ellipse)
        FillEllipseMask(&layer, local, 1, shape);
    else
        shape.FillRect(local, 1);
    if (pattern.TileMask && !pattern.TileMask->GetEmpty() && pattern.TileMask->BitCount == 1) {
        TDIBSurface tiled;
        MakeBitSurface(tiled, shape.Width, shape.Height);
        // The mask shares the pattern's grid, so tiling the pattern's own mask from 0, 0 lines its
        // holes up with the colours.
        tiled.FillTiled(tiled.GetBounds(), *pattern.TileMask, 0, 0);
        for (int32_t row = 0; row < shape.Height; ++row) {
            uint8_t* d = shape.GetScanLine(row);
            const uint8_t* m = tiled.GetScanLineReadOnly(row);
            // Both surfaces have the same width and 1-bit layout, so whole bytes can be combined;
            // 13 columns take 2 bytes.
            for (int32_t b = 0; b < (shape.Width + 7) / 8; ++b)
                d[b] &= m[b];
        }
    }
    const auto sx = static_cast<int32_t>(ox), sy = static_cast<int32_t>(oy);
    // This has to come before the painting, while the layer's alpha and colours still show what
    // was transparent.
    if (layer.Lock == lkTransLocked) ClearOverTransparent(layer, shape, sx, sy);
    if (!alpha) {
        s->FillMaskWithPattern(sx, sy, shape, pattern);
        return;
    }
    switch (mode) {
    case amPaint:
        s->StampPattern(sx, sy, shape, pattern, nullptr, doneMask, amount, false);
        break;
    case amLowerAlpha:
        s->EraseAlphaMasked(sx, sy, shape.Width, shape.Height, &shape, doneMask, 0, 0, amount);
        break;
    case amSetAlpha:
        s->SetAlphaMasked(sx, sy, shape.Width, shape.Height, &shape, 0, 0, amount);
        break;
    }
}

} // namespace

void TCustomLayer::FillRectWithBrush(int32_t x, int32_t y, int32_t width, int32_t height, TAlphaMode mode,
                                     int32_t amount, TDIBSurface* doneMask, TTileDIB& pattern) {
    FillShapeWithBrush(*this, false, x, y, width, height, mode, amount, doneMask, pattern);
    // The whole requested rectangle is reported, including any part off the layer.
    SetChanged(Bounds(x, y, width, height));
}

void TCustomLayer::FillEllipseWithBrush(int32_t x, int32_t y, int32_t width, int32_t height, TAlphaMode mode,
                                        int32_t amount, TDIBSurface* doneMask, TTileDIB& pattern) {
    FillShapeWithBrush(*this, true, x, y, width, height, mode, amount, doneMask, pattern);
    SetChanged(Bounds(x, y, width, height));
}

// ---- flood fill and magic wands ----

void TCustomLayer::FloodRegion(int32_t x, int32_t y, const TFloodParams& p) {
    // Bits already set in Visited act as walls, and a set bit at x, y ends the fill at once, so a
    // mask used again has to be cleared. If the start lies outside the layer or Visited does not
    // fit, nothing happens and Damaged keeps its value.
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->GetEmpty() || p.Visited == nullptr) return;
    const int32_t w = s->Width, h = s->Height;
    TDIBSurface& visited = *p.Visited;
    if (x < 0 || y < 0 || x >= w || y >= h || visited.BitCount != 1 || visited.Width < w ||
        visited.Height < h)
        return;
    TDIBSurface* extra = p.ExtraMask;
    // An unsuitable extra mask is ignored, and the fill runs on without recording its region
    // there.
    if (extra != nullptr && (extra->BitCount != 1 || extra->Width < w || extra->Height < h)) extra = nullptr;
    TTileDIB* pattern = p.Pattern;
    if (pattern != nullptr && pattern->GetEmpty()) pattern = nullptr;
    const bool paintAlpha = HasAlpha();
    // Without alpha the pattern's pixels are copied, which needs the layer's bit count.
    const bool paintPixels =
        pattern != nullptr && (paintAlpha ? (p.Mode == amPaint && pattern->BitCount == s->BitCount)
                                          : pattern->BitCount == s->BitCount);
    // Changing only alpha copies no colours, so the pattern's depth does not matter here. When
    // neither kind of painting applies, the region is still collected in the masks.
    const bool paintAlphaOnly = pattern != nullptr && paintAlpha && p.Mode != amPaint;
    const bool paints = paintPixels || paintAlphaOnly;
    // paintSpan looks the mask up by the pattern's row and column, so one smaller than the pattern
    // would be read past its edge and is left unused.
    TDIBSurface* tileMask = pattern != nullptr && pattern->TileMask && pattern->TileMask->BitCount == 1 &&
                                    pattern->TileMask->Width >= pattern->Width &&
                                    pattern->TileMask->Height >= pattern->Height
                                ? pattern->TileMask.get()
                                : nullptr;

    // A plane of another format is not addressed directly: its pixels then read as alpha 255
    // below, and painting goes through the surface's per-pixel methods.
    TDIBSurface* plane = s->AlphaPlane.get();
    if (plane != nullptr && (plane->BitCount != 8 || plane->Width != w || plane->Height != h))
        plane = nullptr;
    const bool readAlpha = p.UseAlpha;
    // Rows: written only while painting, so that the wands leave shared pixels shared.
    const uint8_t* pixTop = paints ? s->GetTopPBits() : s->GetTopPBitsReadOnly();
    const int64_t stride = s->NextLine;
    // The plane is taken for writing up front when the fill changes it, so the rows stay its own.
    const uint8_t* alphaTop = plane == nullptr       ? nullptr
                              : paints && paintAlpha ? plane->GetTopPBits()
                                                     : plane->GetTopPBitsReadOnly();
    const int64_t alphaStride = plane != nullptr ? plane->NextLine : 0;
    uint8_t* visTop = visited.GetTopPBits();
    const int64_t visStride = visited.NextLine;
    uint8_t* extraTop = extra != nullptr ? extra->GetTopPBits() : nullptr;
    const int64_t extraStride = extra != nullptr ? extra->NextLine : 0;

    const bool opaqueBlend = p.Amount >= 255;
    // A transparency-locked layer keeps its transparent pixels, as under the pen.
    const bool locked = paints && Lock == lkTransLocked;
    const bool lockByAlpha = locked && paintAlpha && alphaTop != nullptr;
    // Stays a default test when there is no lock or when alpha decides. paintSpan still asks it
    // for pixels then, and relies on it matching none.
    const TShownKeyTest lockKey = locked && !paintAlpha ? TShownKeyTest(*this) : TShownKeyTest();

    TSimilarity similarity(*this, *s, p);
    // The start pixel counts as damaged from the outset, even if its visited bit keeps the fill
    // from running.
    Include(p.Damaged, Rect(x, y, x + 1, y + 1));

    DispatchBits(s->BitCount, [&](auto pix) {
        using P = decltype(pix);
        auto isVisited = [&](int32_t px, int32_t py) { return TPix1::Get(visTop + py * visStride, px) != 0; };
        // The common case, exact colours without alpha, tests raw values directly.
        const bool exactOnly = !readAlpha && p.Tolerance.Color == 0;
        const TKeyTest exact(p.StartColor, s->BitCount);
        auto similarAt = [&](int32_t px, int32_t py) {
            if (exactOnly) return exact.Match(P::Get(pixTop + py * stride, px));
            // Without a usable plane a pixel counts as opaque. The 0 is a mere filler, since
            // Similar ignores alpha when UseAlpha is off.
            uint8_t a = readAlpha ? (alphaTop != nullptr ? alphaTop[py * alphaStride + px] : 255) : 0;
            return similarity.Similar(P::Get(pixTop + py * stride, px), a);
        };
        // l and r are both inclusive. The tiles are anchored at the layer's origin, not at the
        // start pixel, so neighbouring fills join without a seam: with a 16-pixel pattern column
        // 20 takes tile column 4.
        auto paintSpan = [&](int32_t l, int32_t r, int32_t py) {
            const int32_t ph = pattern->Height, pw = pattern->Width;
            const uint8_t* patRow = pattern->GetScanLineReadOnly(py % ph);
            const uint8_t* maskRow = tileMask != nullptr ? tileMask->GetScanLineReadOnly(py % ph) : nullptr;
            const uint8_t* alphaRow = lockByAlpha ? alphaTop + py * alphaStride : nullptr;
            uint8_t* row = const_cast<uint8_t*>(pixTop) + py * stride;
            uint8_t* planeRow = paintAlpha && alphaTop != nullptr
                                    ? const_cast<uint8_t*>(alphaTop) + py * alphaStride
                                    : nullptr;
            auto kept = [&](int32_t px) {
                return alphaRow != nullptr ? alphaRow[px] == 0 : lockKey.Match(P::Get(row, px));
            };
            if (paintAlphaOnly) {
                for (int32_t px = l; px <= r; ++px) {
                    if (kept(px)) continue;
                    if (p.Mode == amLowerAlpha)
                        s->ErasePixelAlpha(px, py, p.Amount);
                    else
                        s->SetPixelAlpha(px, py, p.Amount);
                }
                return;
            }
            // The tile column steps along instead of a division per pixel.
            for (int32_t px = l, tx = l % pw; px <= r; ++px, tx = tx + 1 == pw ? 0 : tx + 1) {
                if (maskRow != nullptr && !TPix1::Get(maskRow, tx)) continue;
                if (kept(px)) continue;
                const uint32_t value = P::Get(patRow, tx);
                if (!paintAlpha || (opaqueBlend && planeRow != nullptr)) {
                    // A full amount makes the pixel opaque in the pattern's colour, as the blend would.
                    P::Set(row, px, value);
                    if (planeRow != nullptr) planeRow[px] = 255;
                } else {
                    // A partial amount, or an alpha layer whose plane is not addressed directly,
                    // leaves colour and alpha to the surface's blend.
                    s->BlendPixel(px, py, value, p.Amount);
                }
            }
        };
        // Pending seeds; each starts a span unless an earlier span took it.
        std::vector<std::pair<int32_t, int32_t>> seeds;
        seeds.emplace_back(x, y);
        while (!seeds.empty()) {
            auto [sx, sy] = seeds.back();
            seeds.pop_back();
            // Two seeds can lie in one run, for instance when it is reached from above and from
            // below. The first one popped fills the whole run and the other is dropped here.
            if (isVisited(sx, sy)) continue;
            // The seed was tested when it was pushed (the first one is the start pixel itself).
            int32_t l = sx, r = sx;
            while (l > 0 && !isVisited(l - 1, sy) && similarAt(l - 1, sy))
                --l;
            while (r < w - 1 && !isVisited(r + 1, sy) && similarAt(r + 1, sy))
                ++r;
            // Tested before painting: a painted pixel is always visited and never read again.
            for (int32_t ny : {sy - 1, sy + 1}) {
                // Only the columns l to r are examined, so regions touching at a corner do not
                // join. Each open run gives one seed at its first pixel: under a span of 3 to 9
                // with 5 and 6 closed, the seeds are 3 and 7.
                if (ny < 0 || ny >= h) continue;
                bool inRun = false;
                for (int32_t px = l; px <= r; ++px) {
                    bool open = !isVisited(px, ny) && similarAt(px, ny);
                    if (open && !inRun) seeds.emplace_back(px, ny);
                    inRun = open;
                }
            }
            if (paints) paintSpan(l, r, sy);
            uint8_t* vr = visTop + sy * visStride;
            uint8_t* er = extraTop != nullptr ? extraTop + sy * extraStride : nullptr;
            // Every pixel of the span is marked, also one the lock or the tile mask kept
            // unpainted, so the region does not depend on what was painted. As a span holds at
            // least its seed, the loop comes to an end.
            for (int32_t px = l; px <= r; ++px) {
                TPix1::Set(vr, px, 1);
                if (er != nullptr) TPix1::Set(er, px, 1);
            }
            Include(p.Damaged, Rect(l, sy, r + 1, sy + 1));
        }
    });
    // A fill that records its damage makes only that stale.
    if (paints) SetChanged(p.Damaged != nullptr ? *p.Damaged : TRect{});
}

void TCustomLayer::RegionMaskAt(int32_t x, int32_t y, TRect& damaged, TAlphaMode mode, int32_t amount,
                                TTileDIB& pattern, const TFillTolerance& tolerance) {
    // Emptied first, so that a start outside the layer leaves the caller with no damage.
    damaged = TRect{};
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->GetEmpty() || x < 0 || y < 0 || x >= s->Width || y >= s->Height) return;
    damaged = Rect(x, y, x + 1, y + 1);
    TDIBSurface visited;
    MakeBitSurface(visited, s->Width, s->Height);
    TFloodParams p;
    p.UseAlpha = HasAlpha();
    // The start values are copies taken before the fill, which will paint over this very pixel.
    p.StartColor = s->GetPixel(x, y);
    p.StartAlpha = p.UseAlpha ? s->AlphaPlane->GetPixel(x, y) & 0xFF : 0;
    p.Tolerance = tolerance;
    p.Pattern = &pattern;
    p.Amount = amount;
    p.Mode = mode;
    p.Visited = &visited;
    p.Damaged = &damaged;
    FloodRegion(x, y, p);
}

namespace {

TFillTolerance ToleranceOf(int32_t value) {
    // Zero or less asks for an exact match. A setting of 10 gives 0.1 for alpha, up to 25 of 255
    // levels, and 10 / 10 + 3.5 = 4.5 for colour.
    if (value <= 0) return {};
    return TFillTolerance{.Alpha = value / 100.0, .Color = value / 10.0 + 3.5};
}

} // namespace

void TCustomLayer::MagicWand(int32_t x, int32_t y, bool add) {
    TDIBSurface* s = GetSurface();
    if (Owner == nullptr || s == nullptr || s->GetEmpty() || x < 0 || y < 0 || x >= s->Width ||
        y >= s->Height)
        return;
    TSelectLayer& selection = *Owner->Selection;
    TDIBSurface& selMask = *selection.Surface;
    // A point beyond the selection mask counts as unselected. If the pixel is already in the
    // wanted state the wand does nothing, even where other parts of its region are not.
    const bool selected = x < selMask.Width && y < selMask.Height && selMask.GetPixel(x, y) != 0;
    if (selected == add) return;
    TDIBSurface visited, result;
    MakeBitSurface(visited, s->Width, s->Height);
    MakeBitSurface(result, s->Width, s->Height);
    TFloodParams p;
    p.UseAlpha = HasAlpha();
    p.StartColor = s->GetPixel(x, y);
    p.StartAlpha = p.UseAlpha ? s->AlphaPlane->GetPixel(x, y) & 0xFF : 0;
    p.Tolerance = ToleranceOf(AppSettings.MagicVal);
    // The region only: the painting of the zero pattern on a copy would be thrown away.
    p.Pattern = nullptr;
    // The region arrives in layer coordinates, which is why it is added or subtracted at 0, 0.
    p.ExtraMask = &result;
    p.Visited = &visited;
    FloodRegion(x, y, p);
    if (add)
        selection.AddLayerAt(0, 0, result);
    else
        selection.SubtractLayerAt(0, 0, result);
}

void TCustomLayer::MagicWandSimilar(int32_t x, int32_t y, bool add) {
    TDIBSurface* s = GetSurface();
    if (Owner == nullptr || s == nullptr || s->GetEmpty() || x < 0 || y < 0 || x >= s->Width ||
        y >= s->Height)
        return;
    const bool useAlpha = HasAlpha();
    const TFillTolerance tol = ToleranceOf(AppSettings.SelColVal);
    TDIBSurface result;
    result.SetSwappable(false);
    // Takes similar pixels from the whole surface, connected to x, y or not, and so needs no
    // flood. It has its own tolerance setting, and unlike MagicWand it runs whether or not the
    // start pixel is already selected.
    result.MakeColorRangeMask(*s, useAlpha, s->GetPixel(x, y),
                              useAlpha ? static_cast<uint8_t>(s->AlphaPlane->GetPixel(x, y)) : 0, tol.Color,
                              tol.Alpha);
    TSelectLayer& selection = *Owner->Selection;
    if (add)
        selection.AddLayerAt(0, 0, result);
    else
        selection.SubtractLayerAt(0, 0, result);
}

} // namespace vell
