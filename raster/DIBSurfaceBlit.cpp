// Blits with colour key, opacity and masks; the brush stamp; alpha-plane areas and single pixels.
#include <algorithm>
#include <array>
#include <cstring>

#include "raster/Blit.h"
#include "raster/DIBSurface.h"
#include "raster/PixelAccess.h"

namespace vell {

namespace {

// Row addresses of a surface from its top row.
struct TRows {
    // Address of row 0, not necessarily the lowest address: Next is signed, so rows may also run
    // downwards in memory. A default TRows has a null Top and stands for an optional surface that
    // was not given; it must not be indexed.
    uint8_t* Top = nullptr;
    int64_t Next = 0;
    static TRows Write(TDIB& dib) { return {dib.GetTopPBits(), dib.NextLine}; }
    // The cast lets one type serve both directions. Rows obtained through Read must be bound to
    // const uint8_t* by the caller, as all the loops below do.
    static TRows Read(TDIB& dib) { return {const_cast<uint8_t*>(dib.GetTopPBitsReadOnly()), dib.NextLine}; }
    uint8_t* operator[](int64_t y) const { return Top + y * Next; }
};

// Builds the area shared by the blits. Origin 0 is the destination and origin 1 the source, so
// X[0] and X[1] below rely on this order of Add calls; a mask origin added afterwards gets index
// 2. The sizes are widened before subtracting, so extreme rectangle edges can't overflow 32 bits.
TBlitArea MakeArea(int32_t x, int32_t y, const TRect& sourceRect) {
    TBlitArea a;
    a.W = int64_t(sourceRect.Right) - sourceRect.Left;
    a.H = int64_t(sourceRect.Bottom) - sourceRect.Top;
    a.Add(x, y);
    a.Add(sourceRect.Left, sourceRect.Top);
    return a;
}

// The 16-bit channel masks of a surface.
std::array<uint32_t, 3> ChannelMasks(const TDIB& dib) {
    return {dib.NowPixelFormat.RedMask, dib.NowPixelFormat.GreenMask, dib.NowPixelFormat.BlueMask};
}

// Clamps before narrowing: 300 becomes 255 and -55 becomes 0, where a bare cast would wrap.
uint8_t ClampByte(int64_t v) {
    return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

} // namespace

// Copies the source pixels that differ from key and leaves the destination where they match. Both
// surfaces are accessed through the pixel class chosen from this surface's BitCount, so the source
// has to have the same layout.
void TDIBSurface::DrawTrans(int32_t x, int32_t y, TDIB& source, const TRect& sourceRect, int32_t key) {
    TBlitArea a = MakeArea(x, y, sourceRect);
    if (!ClipBlitArea(*this, source, a)) return;
    TKeyTest k(key, BitCount);
    TRows d = TRows::Write(*this), s = TRows::Read(source);
    DispatchBits(BitCount, [&](auto pix) {
        using P = decltype(pix);
        // Locals: stores through the byte rows could otherwise alias the captured values.
        const TBlitArea A = a;
        const TKeyTest K = k;
        for (int64_t j = 0; j < A.H; ++j) {
            uint8_t* dr = d[A.Y[0] + j];
            const uint8_t* sr = s[A.Y[1] + j];
            // Without an active key a row of whole-byte pixels moves as one block. memmove stays
            // defined when the two spans share bytes, as they can when source is this surface.
            // Packed pixels below 8 bits may start inside a byte, so they go through the loop
            // instead.
            if (!K.Active && P::Bits >= 8) {
                std::memmove(dr + A.X[0] * (P::Bits / 8), sr + A.X[1] * (P::Bits / 8),
                             static_cast<size_t>(A.W * (P::Bits / 8)));
                continue;
            }
            for (int64_t i = 0; i < A.W; ++i) {
                uint32_t v = P::Get(sr, A.X[1] + i);
                if constexpr (P::Bits >= 8) {
                    // Select by mask on every pixel: keys are scattered, and a branch would guess wrong.
                    uint32_t m = 0u - static_cast<uint32_t>((v & K.Mask) != K.Key);
                    // m is all ones for a pixel to draw and 0 for a key pixel, so a key pixel
                    // writes the destination's own value back.
                    P::Set(dr, A.X[0] + i, (v & m) | (P::Get(dr, A.X[0] + i) & ~m));
                } else if (!K.Match(v)) {
                    P::Set(dr, A.X[0] + i, v);
                }
            }
        }
    });
}

// Blends the source at a constant opacity, skipping key pixels. Zero draws nothing, while a
// negative value means fully opaque. Up to 8 bits per pixel, values are not mixed: a dot pattern
// decides which pixels are replaced.
void TDIBSurface::DrawOpacity(int32_t x, int32_t y, TDIB& source, const TRect& sourceRect, int32_t key,
                              int32_t opacity) {
    if (opacity == 0) return;
    bool stipple = BitCount <= 8;
    int32_t level = opacity / 16;
    // Near-full opacity goes to the plain keyed copy. With stippling that starts at 240, since 240
    // / 16 = 15, while 239 / 16 = 14 still stipples. Deeper formats blend up to 254.
    if (opacity < 0 || (stipple ? level >= 15 : opacity >= 255)) {
        DrawTrans(x, y, source, sourceRect, key);
        return;
    }
    TBlitArea a = MakeArea(x, y, sourceRect);
    if (!ClipBlitArea(*this, source, a)) return;
    TKeyTest k(key, BitCount);
    TRows d = TRows::Write(*this), s = TRows::Read(source);
    // Negative values have left by now, so the cast can't wrap; the range here is 1 to 254.
    uint32_t o = static_cast<uint32_t>(opacity);
    DispatchBits(BitCount, [&](auto pix) {
        using P = decltype(pix);
        // Locals: stores through the byte rows could otherwise alias the captured values.
        const TBlitArea A = a;
        const TKeyTest K = k;
        const std::array<uint32_t, 3> M = ChannelMasks(*this);
        const uint32_t o_ = o;
        const int32_t level_ = level;
        for (int64_t j = 0; j < A.H; ++j) {
            int64_t dy = A.Y[0] + j;
            uint8_t* dr = d[dy];
            const uint8_t* sr = s[A.Y[1] + j];
            // The stipple is fixed to the destination.
            bool dots[4] = {StippleDot(level_, 0, dy), StippleDot(level_, 1, dy), StippleDot(level_, 2, dy),
                            StippleDot(level_, 3, dy)};
            for (int64_t i = 0; i < A.W; ++i) {
                int64_t dx = A.X[0] + i;
                uint32_t v = P::Get(sr, A.X[1] + i);
                if (K.Match(v)) continue;
                if constexpr (P::Bits <= 8) {
                    // Four results per row are enough because the column is taken modulo 4:
                    // destination column 6 uses dots[2]. Indexing by dx rather than i keeps the
                    // pattern in place when the left edge is clipped.
                    if (dots[dx & 3]) P::Set(dr, dx, v);
                } else if constexpr (P::Bits == 16) {
                    P::Set(dr, dx, BlendMasked255(P::Get(dr, dx), v, o_, M.data()));
                } else if constexpr (P::Bits == 24) {
                    BlendBytes255(dr + dx * 3, sr + (A.X[1] + i) * 3, o_);
                } else {
                    P::Set(dr, dx, BlendPairShr8(P::Get(dr, dx), v, o_));
                }
            }
        }
    });
}

// Draws the source through its own alpha plane. The plane is usable only if it is 8-bit and
// exactly the source's size; otherwise the call becomes a DrawOpacity without a key (-1).
void TDIBSurface::DrawAlpha(int32_t x, int32_t y, TDIBSurface& source, const TRect& sourceRect,
                            int32_t opacity) {
    TDIBSurface* plane = source.AlphaPlane.get();
    if (plane == nullptr || plane->BitCount != 8 || plane->Width != source.Width ||
        plane->Height != source.Height) {
        DrawOpacity(x, y, source, sourceRect, -1, opacity);
        return;
    }
    TBlitArea a = MakeArea(x, y, sourceRect);
    if (!ClipBlitArea(*this, source, a)) return;
    // The plane has the source's size, so clipping against the source also bounds the plane, and
    // origin 1 serves for both.
    TRows d = TRows::Write(*this), s = TRows::Read(source), al = TRows::Read(*plane);
    DispatchBits(BitCount, [&](auto pix) {
        using P = decltype(pix);
        // Locals: stores through the byte rows could otherwise alias the captured values.
        const TBlitArea A = a;
        const std::array<uint32_t, 3> M = ChannelMasks(*this);
        // Only the 24-bit branch scales by opacity; the other depths go by the plane's alpha
        // alone. In that branch an opacity of zero or less draws nothing, because the product
        // never reaches 256.
        const int32_t opacity_ = opacity;
        for (int64_t j = 0; j < A.H; ++j) {
            uint8_t* dr = d[A.Y[0] + j];
            const uint8_t* sr = s[A.Y[1] + j];
            const uint8_t* ar = al[A.Y[1] + j];
            for (int64_t i = 0; i < A.W; ++i) {
                int64_t dx = A.X[0] + i, sx = A.X[1] + i;
                uint32_t c = ar[sx];
                if constexpr (P::Bits == 8) {
                    // Select by mask: alphas are often mixed, and a branch would guess wrong.
                    uint8_t m = static_cast<uint8_t>(0u - (c >> 7));
                    // c >> 7 is 1 from 128 upwards, so m is 0xFF for c = 200 and takes the source
                    // index, but 0 for c = 127 and keeps the destination.
                    dr[dx] = static_cast<uint8_t>((sr[sx] & m) | (dr[dx] & ~m));
                } else if constexpr (P::Bits < 8) {
                    if (c >= 128) P::Set(dr, dx, P::Get(sr, sx));
                } else if constexpr (P::Bits == 24) {
                    uint32_t w = c;
                    if (opacity_ < 255) {
                        // Weights that fall below one step draw nothing.
                        int64_t ow = int64_t(opacity_) * c;
                        // With opacity 128, an alpha of 1 gives 128 and is skipped, while an alpha
                        // of 2 gives 256 and so a weight of 1.
                        if (ow < 256) continue;
                        w = static_cast<uint32_t>(ow >> 8);
                    } else if (c == 0) {
                        continue;
                    } else if (c == 255) {
                        std::memcpy(dr + dx * 3, sr + sx * 3, 3);
                        continue;
                    }
                    P::Set(dr, dx, BlendPairShr8(P::Get(dr, dx), P::Get(sr, sx), w));
                } else {
                    if (c == 0) continue;
                    uint32_t v = P::Get(sr, sx);
                    if (c == 255)
                        P::Set(dr, dx, v);
                    else if constexpr (P::Bits == 16)
                        P::Set(dr, dx, BlendMaskedShr8(P::Get(dr, dx), v, c, M.data()));
                    else
                        P::Set(dr, dx, BlendPairShr8(P::Get(dr, dx), v, c));
                }
            }
        }
    });
}

// Copies source pixels where the 1-bit mask is 1 and leaves the destination elsewhere. The point
// (maskX, maskY) of the mask lies over the top left corner of sourceRect.
void TDIBSurface::DrawMasked(int32_t x, int32_t y, TDIB& source, const TRect& sourceRect, TDIB& mask,
                             int32_t maskX, int32_t maskY) {
    TBlitArea a = MakeArea(x, y, sourceRect);
    // The mask origin must join the area before clipping, so that cutting the left or top edge
    // moves it together with the other two. Added later, it would point at the wrong mask bits.
    int im = a.Add(maskX, maskY);
    if (!ClipBlitArea(*this, source, a) || !LimitToMask(a, im, &mask)) return;
    TRows d = TRows::Write(*this), s = TRows::Read(source), m = TRows::Read(mask);
    DispatchBits(BitCount, [&](auto pix) {
        using P = decltype(pix);
        // Locals: stores through the byte rows could otherwise alias the captured values.
        const TBlitArea A = a;
        for (int64_t j = 0; j < A.H; ++j) {
            uint8_t* dr = d[A.Y[0] + j];
            const uint8_t* sr = s[A.Y[1] + j];
            const uint8_t* mr = m[A.Y[im] + j];
            for (int64_t i = 0; i < A.W; ++i)
                if (TPix1::Get(mr, A.X[im] + i)) P::Set(dr, A.X[0] + i, P::Get(sr, A.X[1] + i));
        }
    });
}

void TDIBSurface::DrawMaskedWhole(int32_t x, int32_t y, TDIB& source, TDIB& mask) {
    DrawMasked(x, y, source, Rect(0, 0, source.Width, source.Height), mask, 0, 0);
}

// Paints colour through a 1-bit mask and builds up the alpha plane. The effective alpha dd of a
// pixel is the opacity scaled by sourceAlpha, if given. With keepAlpha the plane stays as it is
// and the colour is blended by dd; otherwise the plane's alpha grows as well. Pixels already set
// in doneMask, which uses destination coordinates, are left out.
void TDIBSurface::StampMaskedAlpha(int32_t x, int32_t y, TDIB& source, TDIB* sourceAlpha,
                                   const TRect& sourceRect, TDIB& mask, TDIB* doneMask, int32_t maskX,
                                   int32_t maskY, int32_t opacity, bool keepAlpha) {
    if (opacity <= 0) return;
    // Without an alpha plane this is a plain masked copy: sourceAlpha, doneMask and keepAlpha have
    // no effect, and any opacity above zero paints in full.
    if (!AlphaPlane) {
        DrawMasked(x, y, source, sourceRect, mask, maskX, maskY);
        return;
    }
    // Above 255 the alpha sum would leave the byte.
    uint32_t op = static_cast<uint32_t>(std::min(opacity, 255));
    TBlitArea a = MakeArea(x, y, sourceRect);
    int im = a.Add(maskX, maskY);
    if (!ClipBlitArea(*this, source, a) || !LimitToMask(a, im, &mask) || !LimitToMask(a, 0, doneMask)) return;
    // sourceAlpha is read at source coordinates, one byte per pixel, so it must be 8-bit, and the
    // area is cut down to its size through origin 1.
    if (sourceAlpha != nullptr &&
        (sourceAlpha->BitCount != 8 || !a.LimitTo(1, sourceAlpha->Width, sourceAlpha->Height)))
        return;
    TRows d = TRows::Write(*this), s = TRows::Read(source), m = TRows::Read(mask),
          al = TRows::Write(*AlphaPlane);
    TRows done = doneMask != nullptr ? TRows::Write(*doneMask) : TRows{};
    TRows sa = sourceAlpha != nullptr ? TRows::Read(*sourceAlpha) : TRows{};
    DispatchBits(BitCount, [&](auto pix) {
        using P = decltype(pix);
        // Locals: stores through the byte rows could otherwise alias the captured values.
        const TBlitArea A = a;
        const std::array<uint32_t, 3> M = ChannelMasks(*this);
        const uint32_t op_ = op;
        const bool keepAlpha_ = keepAlpha;
        for (int64_t j = 0; j < A.H; ++j) {
            int64_t dy = A.Y[0] + j, sy = A.Y[1] + j;
            uint8_t* dr = d[dy];
            uint8_t* ar = al[dy];
            uint8_t* doneRow = doneMask != nullptr ? done[dy] : nullptr;
            const uint8_t* sr = s[sy];
            const uint8_t* mr = m[A.Y[im] + j];
            const uint8_t* sar = sourceAlpha != nullptr ? sa[sy] : nullptr;
            for (int64_t i = 0; i < A.W; ++i) {
                int64_t dx = A.X[0] + i, sx = A.X[1] + i;
                if (!TPix1::Get(mr, A.X[im] + i)) continue;
                if (doneRow != nullptr && TPix1::Get(doneRow, dx)) continue;
                uint32_t dd = sar != nullptr ? op_ * sar[sx] / 255 : op_;
                // A pixel with no effective alpha keeps its done bit clear, so a later stamp with
                // the same doneMask can still paint it.
                if (dd == 0) continue;
                uint32_t old = ar[dx], now = old;
                if (!keepAlpha_) {
                    // Covers a share of the transparency that is left: dd = 128 over old = 128
                    // adds 128 * 127 / 255 = 63 and gives 191. With dd at most 255 the sum can't
                    // pass 255.
                    now = dd * (255 - old) / 255 + old;
                    ar[dx] = static_cast<uint8_t>(now);
                }
                // Where the old alpha is 0 the colour beneath was invisible, so it is replaced
                // rather than mixed into the new one. With keepAlpha the blend happens regardless
                // of the old alpha.
                bool over = keepAlpha_ || old != 0;
                if constexpr (P::Bits <= 8) {
                    // The weight is the new paint's share of the resulting alpha. For dd = 100
                    // over old = 100, now is 160 and the weight 159, so the pixel is replaced;
                    // with keepAlpha the weight is 100 and the colour stays.
                    uint32_t weight = keepAlpha_ ? dd : (now == 0 ? 255 : dd * 255 / now);
                    if (weight >= 128) P::Set(dr, dx, P::Get(sr, sx));
                } else if constexpr (P::Bits == 16) {
                    uint32_t v = P::Get(sr, sx);
                    // At 16 bits an opacity of 255 copies the colour even where sourceAlpha lowers
                    // dd, say to 128; the deeper formats look at dd alone.
                    P::Set(dr, dx,
                           op_ < 255 && dd < 255 && over ? BlendMasked255(P::Get(dr, dx), v, dd, M.data())
                                                         : v);
                } else {
                    // 32 bits follows the 24-bit rule on the colour bytes; a copy takes the whole word.
                    if (dd < 255 && over)
                        BlendBytes255(dr + dx * (P::Bits / 8), sr + sx * (P::Bits / 8), dd);
                    else
                        P::Set(dr, dx, P::Get(sr, sx));
                }
                // Set even when the weight above left the colour alone, because the alpha has been
                // applied. Overlapping stamps that share doneMask therefore don't add up on this
                // pixel.
                if (doneRow != nullptr) TPix1::Set(doneRow, dx, 1);
            }
        }
    });
}

namespace {

// A scratch surface of mask's size at depth, filled with the pattern tiled from (0, 0).
bool MakePatternTemp(TDIBSurface& temp, TDIB& mask, TDIB& pattern, int32_t depth) {
    if (pattern.GetEmpty() || mask.GetEmpty()) return false;
    temp.SetSwappable(false);
    temp.SetSize(mask.Width, mask.Height, depth);
    temp.FillTiled(temp.GetBounds(), pattern, 0, 0);
    return true;
}

} // namespace

// Fills the mask's 1 bits with the tiled pattern. The tiles start at the mask's corner, not at the
// surface's, so the pattern moves along with x and y.
void TDIBSurface::FillMaskWithPattern(int32_t x, int32_t y, TDIB& mask, TDIB& pattern) {
    // A pattern of another bit count would leave the scratch surface undefined.
    if (pattern.BitCount != BitCount) return;
    TDIBSurface temp;
    if (!MakePatternTemp(temp, mask, pattern, GetDIBColorDepth(*this))) return;
    DrawMaskedWhole(x, y, temp, mask);
}

// Stamps a tiled pattern with optional tiled alpha. Colour and alpha are each expanded to the
// mask's size with their own period, so the two patterns may differ in size. The scratch surfaces
// live only for this call.
void TDIBSurface::StampPattern(int32_t x, int32_t y, TDIB& mask, TDIB& pattern, TDIB* patternAlpha,
                               TDIB* doneMask, int32_t opacity, bool keepAlpha) {
    if (pattern.BitCount != BitCount || (patternAlpha != nullptr && patternAlpha->BitCount != 8)) return;
    TDIBSurface temp, tempAlpha;
    if (!MakePatternTemp(temp, mask, pattern, GetDIBColorDepth(*this))) return;
    if (patternAlpha != nullptr && !MakePatternTemp(tempAlpha, mask, *patternAlpha, 8)) return;
    StampMaskedAlpha(x, y, temp, patternAlpha != nullptr ? &tempAlpha : nullptr, temp.GetBounds(), mask,
                     doneMask, 0, 0, opacity, keepAlpha);
}

namespace {

// Area of an alpha-plane operation: (0, 0, width, height) clipped at x, y; origin 0 in the plane,
// 2 in the mask, the done-mask in plane coordinates.
bool AlphaArea(TDIBSurface& surface, int32_t x, int32_t y, int32_t width, int32_t height, TDIB* mask,
               int32_t maskX, int32_t maskY, TDIB* doneMask, TBlitArea& a) {
    TDIBSurface* plane = surface.AlphaPlane.get();
    if (plane == nullptr || plane->BitCount != 8 || plane->Width != surface.Width ||
        plane->Height != surface.Height)
        return false;
    // The zero rectangle makes origin 1 a mere placeholder, which gives the mask its index 2.
    a = MakeArea(x, y, Rect(0, 0, width, height));
    a.Add(maskX, maskY);
    return !a.Empty() && a.Limit(0, DestRegion(surface)) && LimitToMask(a, 2, mask) &&
           LimitToMask(a, 0, doneMask);
}

// Applies f to every alpha byte of the area whose mask bit is 1 (every byte without a mask) and whose
// done bit is 0; f returns whether the pixel counts as done.
template <typename F>
void ForAlphaArea(TDIBSurface& surface, const TBlitArea& a, TDIB* mask, TDIB* doneMask, F&& f) {
    TRows al = TRows::Write(*surface.AlphaPlane);
    TRows m = mask != nullptr ? TRows::Read(*mask) : TRows{};
    TRows done = doneMask != nullptr ? TRows::Write(*doneMask) : TRows{};
    for (int64_t j = 0; j < a.H; ++j) {
        uint8_t* ar = al[a.Y[0] + j];
        const uint8_t* mr = mask != nullptr ? m[a.Y[2] + j] : nullptr;
        uint8_t* dr = doneMask != nullptr ? done[a.Y[0] + j] : nullptr;
        for (int64_t i = 0; i < a.W; ++i) {
            int64_t x = a.X[0] + i;
            if (mr != nullptr && !TPix1::Get(mr, a.X[2] + i)) continue;
            if (dr != nullptr && TPix1::Get(dr, x)) continue;
            f(ar[x]);
            // Set for each byte handed to f, whatever f did with it, so one doneMask shared by
            // several calls lets a byte change once.
            if (dr != nullptr) TPix1::Set(dr, x, 1);
        }
    }
}

} // namespace

// Scales the alpha down by strength: 128 leaves a factor of 127, so 200 becomes 200 * 127 >> 8 =
// 99, and 255 or more clears it. The colours stay untouched.
void TDIBSurface::EraseAlphaMasked(int32_t x, int32_t y, int32_t width, int32_t height, TDIB* mask,
                                   TDIB* doneMask, int32_t maskX, int32_t maskY, int32_t strength) {
    // Zero has to leave here: a factor of 255 followed by the shift would still lower 200 to 199.
    if (strength <= 0) return;
    TBlitArea a;
    if (!AlphaArea(*this, x, y, width, height, mask, maskX, maskY, doneMask, a)) return;
    // Above 255 the factor would turn negative.
    uint32_t keep = 255 - static_cast<uint32_t>(std::min(strength, 255));
    ForAlphaArea(*this, a, mask, doneMask, [&](uint8_t& v) { v = static_cast<uint8_t>(v * keep >> 8); });
}

void TDIBSurface::SetAlphaMasked(int32_t x, int32_t y, int32_t width, int32_t height, TDIB* mask,
                                 int32_t maskX, int32_t maskY, int32_t value) {
    TBlitArea a;
    if (!AlphaArea(*this, x, y, width, height, mask, maskX, maskY, nullptr, a)) return;
    uint8_t b = ClampByte(value);
    ForAlphaArea(*this, a, mask, nullptr, [&](uint8_t& v) { v = b; });
}

// Moves alpha towards 255 by a share of the remaining distance: amount 128 takes 100 to 100 + 128
// * 155 / 255 = 177. A negative amount lowers it, -255 taking 100 to 0, but an alpha of 255 stays
// since its distance is 0. The 64-bit product keeps large amounts from overflowing before the
// clamp.
void TDIBSurface::AddAlphaMasked(int32_t x, int32_t y, int32_t width, int32_t height, TDIB* mask,
                                 int32_t maskX, int32_t maskY, int32_t amount) {
    TBlitArea a;
    if (!AlphaArea(*this, x, y, width, height, mask, maskX, maskY, nullptr, a)) return;
    ForAlphaArea(*this, a, mask, nullptr,
                 [&](uint8_t& v) { v = ClampByte(v + int64_t(amount) * (255 - v) / 255); });
}

// Paints one pixel and raises its alpha, doing nothing without an alpha plane or outside the
// surface. The old alpha must be read before it is overwritten, as both the new alpha and the
// colour weight derive from it.
void TDIBSurface::BlendPixel(int32_t x, int32_t y, uint32_t value, int32_t alpha) {
    if (!AlphaPlane || alpha <= 0 || x < 0 || y < 0 || x >= Width || y >= Height) return;
    uint32_t al = static_cast<uint32_t>(std::min(alpha, 255));
    uint8_t* ap = AlphaPlane->GetScanLine(y) + x;
    uint32_t old = *ap;
    uint32_t now = al * (255 - old) / 255 + old;
    *ap = static_cast<uint8_t>(now);
    if (al < 255) {
        // Alpha 128 over 128 gives now = 191 and w = 128 * 255 / 191 = 170. Over an old alpha of
        // 0, now equals al and w is 255, so the colour is simply replaced.
        uint32_t w = now == 0 ? 255 : al * 255 / now;
        if (BitCount <= 8) {
            // The colour is kept, but the raised alpha has already been stored.
            if (w < 128) return;
        } else if (w < 255) {
            std::array<uint32_t, 3> masks = {0xFF0000, 0xFF00, 0xFF};
            if (BitCount == 16) masks = ChannelMasks(*this);
            uint32_t prev = GetPixel(x, y);
            uint32_t blended = 0;
            // Each channel is blended in place, and the outer mask drops the fraction that the
            // division pushes into lower bits. Blending red 0xFF0000 over 0 with w = 170 gives
            // 0xAA0000. Bits outside the three masks come out as 0.
            for (uint32_t m : masks)
                blended |= static_cast<uint32_t>(
                    m & (((255 - uint64_t(w)) * (prev & m) + uint64_t(w) * (value & m)) / 255));
            value = blended;
        }
    }
    SetPixel(x, y, value);
}

// The single-pixel form of EraseAlphaMasked, with the same rounding down; an amount of zero or
// less is ignored.
void TDIBSurface::ErasePixelAlpha(int32_t x, int32_t y, int32_t amount) {
    if (!AlphaPlane || amount <= 0 || x < 0 || y < 0 || x >= Width || y >= Height) return;
    uint8_t* ap = AlphaPlane->GetScanLine(y) + x;
    *ap = static_cast<uint8_t>(*ap * (255 - static_cast<uint32_t>(std::min(amount, 255))) >> 8);
}

// Out-of-range values are clamped to a byte, and a position outside the surface is ignored.
void TDIBSurface::SetPixelAlpha(int32_t x, int32_t y, int32_t value) {
    if (!AlphaPlane || x < 0 || y < 0 || x >= Width || y >= Height) return;
    AlphaPlane->GetScanLine(y)[x] = ClampByte(value);
}

} // namespace vell
