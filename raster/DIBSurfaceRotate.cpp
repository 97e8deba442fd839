#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "platform/Geometry.h"
#include "platform/MathUtil.h"
#include "raster/DIBSurface.h"
#include "raster/NearestColor.h"
#include "raster/PixelAccess.h"
#include "raster/RowSplit.h"

namespace vell {

namespace {

// Inverse mapping of destination pixels onto the source's doubled grid.
class TRotationMap {
public:
    TRotationMap(const TRect& rect, int32_t destWidth, int32_t destHeight, int32_t sourceWidth,
                 int32_t sourceHeight, double angle)
        : FCx(rect.Left + (double(rect.Right) - rect.Left) / 2.0 - 0.5),
          FCy(rect.Top + (double(rect.Bottom) - rect.Top) / 2.0 - 0.5), FKx(2.0 * sourceWidth / destWidth),
          FKy(2.0 * sourceHeight / destHeight), FOx(sourceWidth - 0.5), FOy(sourceHeight - 0.5),
          GridW(2 * int64_t(sourceWidth)), GridH(2 * int64_t(sourceHeight)) {
        double t = -angle * std::numbers::pi / 180.0;
        FC = std::cos(t);
        FS = std::sin(t);
        // Quarter turns exactly, so that half-way grid positions round the same way everywhere.
        double quarters = angle / 90.0;
        if (std::abs(quarters) < 1e15 && quarters == std::floor(quarters)) {
            static constexpr double cosines[4] = {1, 0, -1, 0}, sines[4] = {0, -1, 0, 1};
            int k = static_cast<int>(((static_cast<int64_t>(quarters) % 4) + 4) % 4);
            FC = cosines[k];
            FS = sines[k];
            QuarterTurn = true;
        }
    }
    void Map(int32_t x, int32_t y, int64_t& u, int64_t& v) const {
        double dx = x - FCx, dy = y - FCy;
        u = Round64((dx * FC - dy * FS) * FKx + FOx);
        v = Round64((dx * FS + dy * FC) * FKy + FOy);
    }
    // The same point unrounded, in source pixels (pixel i spans i .. i + 1).
    void MapPoint(double x, double y, double& su, double& sv) const {
        double dx = x - FCx, dy = y - FCy;
        su = ((dx * FC - dy * FS) * FKx + FOx + 0.5) / 2;
        sv = ((dx * FS + dy * FC) * FKy + FOy + 0.5) / 2;
    }
    // Source pixels per destination pixel along the source's axes.
    double ScaleX() const { return FKx / 2; }
    double ScaleY() const { return FKy / 2; }
    // Either axis of the source is drawn smaller than it is.
    bool Reduces() const { return FKx > 2 || FKy > 2; }
    // The destination pixel as a vector along each of its axes, in source pixels.
    double StepLength(bool alongX) const {
        return alongX ? std::hypot(FC * FKx, FS * FKy) / 2 : std::hypot(FS * FKx, FC * FKy) / 2;
    }
    // The columns left .. right - 1 of row y, within them, outside which no pixel touches the grid: a
    // margin of grid cells wider than any rounding keeps every pixel that does. Pixels in the span are
    // still tested one by one, so the span only saves work.
    void Span(int32_t y, int32_t& left, int32_t& right) const {
        double dy = y - FCy;
        // u = au * x + bu, v = av * x + bv before rounding.
        double au = FC * FKx, bu = (-FCx * FC - dy * FS) * FKx + FOx;
        double av = FS * FKy, bv = (-FCx * FS + dy * FC) * FKy + FOy;
        double lo = left, hi = right - 1.0;
        auto limit = [&](double a, double b, double low, double high) {
            if (std::abs(a) < 1e-12) {
                if (b < low || b > high) hi = lo - 1;
                return;
            }
            double x0 = (low - b) / a, x1 = (high - b) / a;
            lo = std::max(lo, std::min(x0, x1) - 1.0);
            hi = std::min(hi, std::max(x0, x1) + 1.0);
        };
        limit(au, bu, -4.0, double(GridW) + 2.0);
        limit(av, bv, -4.0, double(GridH) + 2.0);
        if (!(lo <= hi)) {
            right = left;
            return;
        }
        int32_t l = static_cast<int32_t>(std::floor(lo)), r = static_cast<int32_t>(std::ceil(hi)) + 1;
        left = std::max(left, l);
        right = std::min(right, r);
    }
    bool Inside(int64_t u, int64_t v) const { return u >= 0 && v >= 0 && u < GridW && v < GridH; }
    // The 2 x 2 cells from (u, v) share a cell with the grid.
    bool Touches(int64_t u, int64_t v) const { return u + 2 > 0 && v + 2 > 0 && u < GridW && v < GridH; }

private:
    double FCx, FCy, FKx, FKy, FOx, FOy, FC = 1, FS = 0;

public:
    int64_t GridW, GridH;
    // The angle is a whole number of quarter turns: a destination pixel covers an upright rectangle.
    bool QuarterTurn = false;
};

// The source pixels a destination pixel covers where a smooth draw reduces, with their shares: an
// upright rectangle is cut exactly along the source's pixel edges (an axis drawn at its size or larger
// keeps the two samples of the doubled grid); a turned one is sampled on a grid of twice the source's
// density, so that every source pixel under it is met about as often as its share. Pixels outside the source are visited too: the caller decides what
// they count as.
class TFootprint {
public:
    // Sub-samples per side of a turned pixel at most, so that a very thin footprint stays cheap.
    static constexpr int32_t MaxSamples = 64;

    explicit TFootprint(const TRotationMap& map) : FMap(map) {
        if (!map.QuarterTurn) {
            // Two samples for every source pixel across, so that fine patterns do not beat against the
            // sampling grid.
            FSamplesX = std::clamp(static_cast<int32_t>(std::ceil(2 * map.StepLength(true))), 2, MaxSamples);
            FSamplesY = std::clamp(static_cast<int32_t>(std::ceil(2 * map.StepLength(false))), 2, MaxSamples);
        }
    }
    // visit(sx, sy, share) for the pixel at x, y.
    template <typename F> void Visit(int32_t x, int32_t y, F&& visit) {
        if (!FMap.QuarterTurn) {
            const double weight = 1.0 / (double(FSamplesX) * FSamplesY);
            for (int32_t j = 0; j < FSamplesY; ++j)
                for (int32_t i = 0; i < FSamplesX; ++i) {
                    double su, sv;
                    FMap.MapPoint(x - 0.5 + (i + 0.5) / FSamplesX, y - 0.5 + (j + 0.5) / FSamplesY, su, sv);
                    visit(static_cast<int64_t>(std::floor(su)), static_cast<int64_t>(std::floor(sv)), weight);
                }
            return;
        }
        int64_t u, v;
        FMap.Map(x, y, u, v);
        double su, sv;
        FMap.MapPoint(x, y, su, sv);
        Axis(FX, su, FMap.ScaleX(), u);
        Axis(FY, sv, FMap.ScaleY(), v);
        for (const auto& [sy, wy] : FY)
            for (const auto& [sx, wx] : FX)
                visit(sx, sy, wx * wy);
    }

private:
    // The shares along one axis: centre c, width k source pixels; g the doubled grid's cell.
    static void Axis(std::vector<std::pair<int64_t, double>>& out, double c, double k, int64_t g) {
        out.clear();
        if (k <= 1) {
            out.emplace_back(g >> 1, 0.5);
            out.emplace_back((g + 1) >> 1, 0.5);
            return;
        }
        const double a = c - k / 2, b = c + k / 2;
        const auto last = static_cast<int64_t>(std::ceil(b));
        for (auto i = static_cast<int64_t>(std::floor(a)); i < last; ++i) {
            const double share = std::min(b, double(i + 1)) - std::max(a, double(i));
            if (share > 0) out.emplace_back(i, share / k);
        }
    }

    const TRotationMap& FMap;
    int32_t FSamplesX = 0, FSamplesY = 0;
    std::vector<std::pair<int64_t, double>> FX, FY;
};

// Raw pixels through row addresses, any bit count.
struct TRows {
    uint8_t* Top = nullptr;
    int64_t NextLine = 0;
    int32_t Bits = 0;
    int32_t Width = 0, Height = 0;

    static TRows Write(TDIB& dib) {
        return {dib.GetTopPBits(), dib.NextLine, dib.BitCount, dib.Width, dib.Height};
    }
    static TRows Read(TDIB& dib) {
        return {const_cast<uint8_t*>(dib.GetTopPBitsReadOnly()), dib.NextLine, dib.BitCount, dib.Width,
                dib.Height};
    }
    bool Contains(int64_t x, int64_t y) const {
        return Top != nullptr && x >= 0 && y >= 0 && x < Width && y < Height;
    }
    uint32_t Get(int64_t x, int64_t y) const {
        uint32_t v = 0;
        DispatchBits(Bits, [&](auto pix) { v = decltype(pix)::Get(Top + y * NextLine, x); });
        return v;
    }
    void Set(int64_t x, int64_t y, uint32_t value) const {
        DispatchBits(Bits, [&](auto pix) { decltype(pix)::Set(Top + y * NextLine, x, value); });
    }
};

// A selection mask in source coordinates; without one every position passes.
struct TMaskTest {
    TRows Rows;
    bool Present = false;
    explicit TMaskTest(TDIB* mask) {
        if (mask == nullptr) return;
        Present = true;
        if (mask->Size != 0) Rows = TRows::Read(*mask);
    }
    bool Pass(int64_t x, int64_t y) const { return !Present || (Rows.Contains(x, y) && Rows.Get(x, y) != 0); }
};

// Channel values in the surface's own units; the nearest palette index at 8 bits or less comes
// from a memo of the surface's search, so whole images stay fast.
class TChannelCodec {
public:
    explicit TChannelCodec(TDIBSurface& surface) : FSurface(surface), FBytes(surface.BitCount >= 24) {
        if (surface.BitCount <= 8)
            FNearest =
                std::make_unique<TNearestColorCache>(surface.ImageColorTable().data(), surface.ColorCount());
    }
    void Decode(uint32_t value, int32_t* rgb) const {
        if (FBytes) {
            rgb[0] = static_cast<int32_t>((value >> 16) & 255);
            rgb[1] = static_cast<int32_t>((value >> 8) & 255);
            rgb[2] = static_cast<int32_t>(value & 255);
            return;
        }
        FSurface.DecodeRawRGB(value, rgb[0], rgb[1], rgb[2]);
    }
    uint32_t Encode(const int32_t* rgb) const {
        if (FBytes)
            return ((uint32_t(rgb[0]) << 16) & 0xFF0000) | ((uint32_t(rgb[1]) << 8) & 0xFF00) |
                   (uint32_t(rgb[2]) & 0xFF);
        if (!FNearest) return FSurface.EncodeRawRGB(rgb[0], rgb[1], rgb[2]);
        int32_t index = FNearest->Find(static_cast<uint8_t>(Clamp(rgb[0], 0, 255)),
                                       static_cast<uint8_t>(Clamp(rgb[1], 0, 255)),
                                       static_cast<uint8_t>(Clamp(rgb[2], 0, 255)));
        return index < 0 ? 0 : static_cast<uint32_t>(index);
    }
    // Encode, but never a value key matches: a blend of opaque pixels stays opaque. Indexed, the entry
    // nearest in colour among those the key does not match; deeper, the value one step off in blue.
    uint32_t EncodeApart(const int32_t* rgb, const TKeyTest& key) const {
        const uint32_t p = Encode(rgb);
        if (!key.Match(p)) return p;
        if (!FNearest) return key.Match(p ^ 1u) ? p ^ 2u : p ^ 1u;
        const TColorTable& table = FSurface.ImageColorTable();
        int64_t best = -1;
        uint32_t chosen = p;
        for (int32_t i = 0; i < FSurface.ColorCount() && i < 256; ++i) {
            if (key.Match(uint32_t(i))) continue;
            const TRGBQuad& e = table[size_t(i)];
            const int64_t dr = e.rgbRed - Clamp(rgb[0], 0, 255), dg = e.rgbGreen - Clamp(rgb[1], 0, 255),
                          db = e.rgbBlue - Clamp(rgb[2], 0, 255);
            const int64_t d = dr * dr + dg * dg + db * db;
            if (best < 0 || d < best) best = d, chosen = uint32_t(i);
        }
        return chosen;
    }

private:
    TDIBSurface& FSurface;
    // 24 and 32 bits: the channels are the bytes of $00RRGGBB, as DecodeRawRGB and EncodeRawRGB have them.
    bool FBytes;
    std::unique_ptr<TNearestColorCache> FNearest;
};

// Source alpha a over destination alpha b: the channels of the result and its alpha.
struct TOverRule {
    double Fa, Fb, OutAlpha;
    TOverRule(int32_t a, int32_t b) {
        // Held in single precision, as the weights always were.
        Fa = static_cast<float>(a / 255.0f);
        Fb = static_cast<float>(b / 255.0f);
        OutAlpha = Fa + (1 - Fa) * Fb;
    }
    void Apply(const int32_t* s, const int32_t* d, int32_t* out) const {
        for (int i = 0; i < 3; ++i)
            out[i] = Round((Fa * Fb * s[i] + Fa * (1 - Fb) * s[i] + (1 - Fa) * Fb * d[i]) / OutAlpha);
    }
    uint8_t Alpha() const { return static_cast<uint8_t>(Clamp(Round(OutAlpha * 255), 0, 255)); }
};

// The two ends of the compositing draws: source pixels with their alpha (opaque without a plane)
// and this surface with its alpha plane, which is written only when asked for and present.
class TAlphaTarget {
public:
    TAlphaTarget(TDIBSurface& dest, TDIB& source, bool writeAlpha) : Codec(dest) {
        // Shares the source's pixels, so that a surface drawn onto itself reads the old ones.
        FSource.Assign(&source);
        Source = TRows::Read(FSource);
        auto* surface = dynamic_cast<TDIBSurface*>(&source);
        if (surface != nullptr && surface->AlphaPlane && surface->AlphaPlane->Size != 0) {
            FSourceAlpha.Assign(surface->AlphaPlane.get());
            FSourceAlphaRows = TRows::Read(FSourceAlpha);
        }
        Dest = TRows::Write(dest);
        TDIBSurface* plane = dest.AlphaPlane.get();
        if (plane != nullptr && plane->Width == dest.Width && plane->Height == dest.Height &&
            plane->Size != 0)
            FPlane = TRows::Write(*plane);
        FAlphaOut = writeAlpha && FPlane.Top != nullptr;
    }
    int32_t SourceAlpha(int64_t x, int64_t y) const {
        return FSourceAlphaRows.Contains(x, y) ? static_cast<int32_t>(FSourceAlphaRows.Get(x, y)) : 255;
    }
    // Writes a raw value with its alpha.
    void Put(int64_t x, int64_t y, uint32_t raw, int32_t alpha) const {
        Dest.Set(x, y, raw);
        if (FAlphaOut) FPlane.Set(x, y, static_cast<uint32_t>(alpha));
    }
    // Channels s with alpha a over the destination pixel and its alpha (255 without a plane).
    void Over(int64_t x, int64_t y, int32_t a, const int32_t* s) const { Over(Codec, x, y, a, s); }
    // The same through a codec of the caller's thread.
    void Over(const TChannelCodec& codec, int64_t x, int64_t y, int32_t a, const int32_t* s) const {
        int32_t b = FPlane.Top != nullptr ? static_cast<int32_t>(FPlane.Get(x, y)) : 255;
        int32_t d[3], out[3];
        codec.Decode(Dest.Get(x, y), d);
        TOverRule over(a, b);
        over.Apply(s, d, out);
        Put(x, y, codec.Encode(out), over.Alpha());
    }

    TRows Source, Dest;
    TChannelCodec Codec;

private:
    TDIB FSource, FSourceAlpha;
    TRows FSourceAlphaRows, FPlane;
    bool FAlphaOut = false;
};

// Destination rows and columns a rotated drawing visits: the rectangle cut to the surface.
bool VisitArea(const TRect& destRect, int32_t width, int32_t height, TRect& area) {
    return IntersectRect(area, destRect, Rect(0, 0, width, height));
}

} // namespace

void TDIBSurface::DrawRotated(const TRect& destRect, int32_t destWidth, int32_t destHeight, TDIB& source,
                              TDIB* mask, int32_t key, double angle, int32_t opacity, bool smooth) {
    if (destWidth <= 0 || destHeight <= 0 || Size == 0 || source.Size == 0 || !std::isfinite(angle)) return;
    if (source.BitCount != BitCount) return;
    TRect area;
    if (!VisitArea(destRect, Width, Height, area)) return;
    bool accumulate = opacity < 0;
    // Indexed pixels are never blended.
    if (!accumulate && (BitCount <= 8 || opacity > 255)) opacity = 255;

    // Shares the source's pixels, so that drawing a surface onto itself reads the old ones.
    TDIB src;
    src.Assign(&source);
    TMaskTest maskTest(mask);
    const uint8_t* sTop = src.GetTopPBitsReadOnly();
    int64_t sNext = src.NextLine;
    uint8_t* dTop = GetTopPBits();
    TRotationMap map(destRect, destWidth, destHeight, src.Width, src.Height, angle);
    // Quarter turns at the size or larger move whole pixels; a reduction averages what each pixel covers.
    const bool reduce = smooth && map.Reduces();
    if ((angle == 90 || angle == 180 || angle == 270) && !reduce) smooth = false;
    TKeyTest keyTest(key, BitCount);
    const uint32_t masks[3] = {NowPixelFormat.RedMask, NowPixelFormat.GreenMask, NowPixelFormat.BlueMask};
    uint32_t valueMask = BitCount >= 24 ? 0xFFFFFFu : 0xFFFFFFFFu;
    auto combine = [&](uint32_t d, uint32_t e) -> uint32_t {
        if (accumulate) {
            int64_t dv = d & valueMask, ev = e & valueMask;
            return static_cast<uint32_t>(dv * (255 - ev) / 255 + ev);
        }
        return opacity < 255 ? BlendMaskedShr8(e, d, static_cast<uint32_t>(opacity), masks) : d;
    };
    bool sumRaw = accumulate && BitCount <= 8;
    bool plainSmooth = smooth && !sumRaw && !maskTest.Present && !keyTest.Active;

    DispatchBits(BitCount, [&](auto pix) {
        using Pix = decltype(pix);
        // Each destination row reads the source only, so bands of rows may run on any thread.
        SplitRows(
            area.Bottom - area.Top, int64_t(area.Right - area.Left) * (area.Bottom - area.Top),
            [&](int32_t first, int32_t last) {
                // The nearest-colour memo is per band: it is not shared between threads.
                std::unique_ptr<TChannelCodec> codec;
                if (smooth && !sumRaw) codec = std::make_unique<TChannelCodec>(*this);
                std::unique_ptr<TFootprint> footprint;
                if (reduce) footprint = std::make_unique<TFootprint>(map);
                for (int32_t y = area.Top + first; y < area.Top + last; ++y) {
                    uint8_t* dRow = dTop + y * NextLine;
                    int32_t left = area.Left, right = area.Right;
                    map.Span(y, left, right);
                    for (int32_t x = left; x < right; ++x) {
                        int64_t u, v;
                        map.Map(x, y, u, v);
                        if (!smooth) {
                            if (!map.Inside(u, v)) continue;
                            int64_t sx = u >> 1, sy = v >> 1;
                            if (!maskTest.Pass(sx, sy)) continue;
                            uint32_t d = Pix::Get(sTop + sy * sNext, sx);
                            if (keyTest.Match(d)) continue;
                            Pix::Set(dRow, x, combine(d, Pix::Get(dRow, x)));
                            continue;
                        }
                        if (reduce) {
                            // The source pixels under this one, each by its share; those outside the
                            // source, masked or keyed count for nothing.
                            double sum[3] = {0, 0, 0}, total = 0;
                            footprint->Visit(x, y, [&](int64_t sx, int64_t sy, double share) {
                                if (sx < 0 || sy < 0 || sx >= src.Width || sy >= src.Height) return;
                                if (!maskTest.Pass(sx, sy)) return;
                                uint32_t d = Pix::Get(sTop + sy * sNext, sx);
                                if (keyTest.Match(d)) return;
                                total += share;
                                if (sumRaw) {
                                    sum[0] += share * d;
                                    return;
                                }
                                int32_t rgb[3];
                                codec->Decode(d, rgb);
                                for (int c = 0; c < 3; ++c)
                                    sum[c] += share * rgb[c];
                            });
                            if (total <= 0) continue;
                            int32_t mean[3];
                            for (int c = 0; c < 3; ++c)
                                mean[c] = static_cast<int32_t>(std::floor(sum[c] / total + 0.5));
                            uint32_t p = sumRaw ? static_cast<uint32_t>(mean[0]) : codec->EncodeApart(mean, keyTest);
                            Pix::Set(dRow, x, combine(p, Pix::Get(dRow, x)));
                            continue;
                        }
                        if constexpr (Pix::Bits >= 24) {
                            // Four cells inside the grid, nothing masked or keyed: the channel bytes
                            // of the (up to) four source pixels averaged, as below.
                            if (plainSmooth && u >= 0 && v >= 0 && u + 1 < map.GridW && v + 1 < map.GridH) {
                                constexpr int64_t Bpp = Pix::Bits / 8;
                                const uint8_t* r0 = sTop + (v >> 1) * sNext;
                                const uint8_t* r1 = sTop + ((v + 1) >> 1) * sNext;
                                int64_t c0 = (u >> 1) * Bpp, c1 = ((u + 1) >> 1) * Bpp;
                                uint32_t p = 0;
                                for (int c = 0; c < 3; ++c)
                                    p |= ((uint32_t(r0[c0 + c]) + r0[c1 + c] + r1[c0 + c] + r1[c1 + c]) >> 2)
                                         << (8 * c);
                                Pix::Set(dRow, x, combine(p, Pix::Get(dRow, x)));
                                continue;
                            }
                        }
                        if (!map.Touches(u, v)) continue;
                        int32_t k = 0;
                        int64_t sum[3] = {0, 0, 0};
                        for (int64_t gv = v; gv <= v + 1; ++gv)
                            for (int64_t gu = u; gu <= u + 1; ++gu) {
                                if (!map.Inside(gu, gv)) continue;
                                int64_t sx = gu >> 1, sy = gv >> 1;
                                if (!maskTest.Pass(sx, sy)) continue;
                                uint32_t d = Pix::Get(sTop + sy * sNext, sx);
                                if (keyTest.Match(d)) continue;
                                ++k;
                                if (sumRaw) {
                                    sum[0] += d;
                                } else {
                                    int32_t rgb[3];
                                    codec->Decode(d, rgb);
                                    sum[0] += rgb[0];
                                    sum[1] += rgb[1];
                                    sum[2] += rgb[2];
                                }
                            }
                        if (k == 0) continue;
                        // Sums are never negative: all four cells inside, the common case, is a shift.
                        auto mean = [k](int64_t sum) { return k == 4 ? sum >> 2 : sum / k; };
                        uint32_t p;
                        if (sumRaw) {
                            p = static_cast<uint32_t>(mean(sum[0]));
                        } else {
                            int32_t rgb[3] = {static_cast<int32_t>(mean(sum[0])),
                                              static_cast<int32_t>(mean(sum[1])),
                                              static_cast<int32_t>(mean(sum[2]))};
                            p = codec->EncodeApart(rgb, keyTest);
                        }
                        Pix::Set(dRow, x, combine(p, Pix::Get(dRow, x)));
                    }
                }
            });
    });
}

void TDIBSurface::DrawRotatedAlpha(const TRect& destRect, int32_t destWidth, int32_t destHeight,
                                   TDIBSurface& source, TDIB* mask, double angle, bool smooth, TDIB* backdrop,
                                   bool writeAlpha) {
    if (int64_t(destRect.Right) - destRect.Left == source.Width &&
        int64_t(destRect.Bottom) - destRect.Top == source.Height && destWidth == source.Width &&
        destHeight == source.Height && angle == 0) {
        DrawAlphaBlend(destRect.Left, destRect.Top, source, source.GetBounds(), mask, writeAlpha);
        return;
    }
    if (destWidth <= 0 || destHeight <= 0 || Size == 0 || source.Size == 0 || !std::isfinite(angle)) return;
    if (source.BitCount != BitCount) return;
    TRect area;
    if (!VisitArea(destRect, Width, Height, area)) return;

    TAlphaTarget target(*this, source, writeAlpha);
    TDIB back;
    TRows bRows;
    if (backdrop != nullptr && backdrop->BitCount == BitCount && backdrop->Size != 0) {
        back.Assign(backdrop);
        bRows = TRows::Read(back);
    }
    TMaskTest maskTest(mask);
    TRotationMap map(destRect, destWidth, destHeight, source.Width, source.Height, angle);
    const bool reduce = smooth && map.Reduces();

    // Each destination pixel reads the source, the backdrop and itself only.
    SplitRows(area.Bottom - area.Top, int64_t(area.Right - area.Left) * (area.Bottom - area.Top),
              [&](int32_t first, int32_t last) {
                  TChannelCodec codec(*this);
                  std::unique_ptr<TFootprint> footprint;
                  if (reduce) footprint = std::make_unique<TFootprint>(map);
                  // A smoothed pixel with its alpha over the destination.
                  auto blend = [&](int32_t x, int32_t y, int32_t a, const int32_t* s) {
                      if (a == 0) return;
                      if (a == 255)
                          target.Put(x, y, codec.Encode(s), 255);
                      else
                          target.Over(codec, x, y, a, s);
                  };
                  for (int32_t y = area.Top + first; y < area.Top + last; ++y) {
                      int32_t left = area.Left, right = area.Right;
                      map.Span(y, left, right);
                      for (int32_t x = left; x < right; ++x) {
                          int64_t u, v;
                          map.Map(x, y, u, v);
                          int32_t s[3];
                          if (reduce) {
                              // As below, each source pixel under this one by its share.
                              double sum[3] = {0, 0, 0}, alphaSum = 0, total = 0;
                              bool touches = false;
                              footprint->Visit(x, y, [&](int64_t sx, int64_t sy, double share) {
                                  uint32_t value;
                                  total += share;
                                  if (sx >= 0 && sy >= 0 && sx < source.Width && sy < source.Height &&
                                      maskTest.Pass(sx, sy)) {
                                      touches = true;
                                      value = target.Source.Get(sx, sy);
                                      alphaSum += share * target.SourceAlpha(sx, sy);
                                  } else {
                                      value = bRows.Contains(x, y) ? bRows.Get(x, y) : target.Dest.Get(x, y);
                                  }
                                  int32_t rgb[3];
                                  codec.Decode(value, rgb);
                                  for (int i = 0; i < 3; ++i)
                                      sum[i] += share * rgb[i];
                              });
                              if (!touches || total <= 0) continue;
                              for (int i = 0; i < 3; ++i)
                                  s[i] = static_cast<int32_t>(std::floor(sum[i] / total + 0.5));
                              blend(x, y, static_cast<int32_t>(std::floor(alphaSum / total + 0.5)), s);
                              continue;
                          }
                          if (smooth) {
                              if (!map.Touches(u, v)) continue;
                              int32_t sum[3] = {0, 0, 0}, alphaSum = 0;
                              for (int64_t gv = v; gv <= v + 1; ++gv)
                                  for (int64_t gu = u; gu <= u + 1; ++gu) {
                                      int64_t sx = gu >> 1, sy = gv >> 1;
                                      uint32_t value;
                                      if (map.Inside(gu, gv) && maskTest.Pass(sx, sy)) {
                                          value = target.Source.Get(sx, sy);
                                          alphaSum += target.SourceAlpha(sx, sy);
                                      } else {
                                          // Outside the source the backdrop shows (the destination without
                                          // one).
                                          value =
                                              bRows.Contains(x, y) ? bRows.Get(x, y) : target.Dest.Get(x, y);
                                      }
                                      int32_t rgb[3];
                                      codec.Decode(value, rgb);
                                      for (int i = 0; i < 3; ++i)
                                          sum[i] += rgb[i];
                                  }
                              for (int i = 0; i < 3; ++i)
                                  s[i] = sum[i] / 4;
                              blend(x, y, alphaSum / 4, s);
                              continue;
                          }
                          if (!map.Inside(u, v)) continue;
                          int64_t sx = u >> 1, sy = v >> 1;
                          if (!maskTest.Pass(sx, sy)) continue;
                          uint32_t raw = target.Source.Get(sx, sy);
                          int32_t a = target.SourceAlpha(sx, sy);
                          if (a == 0) continue;
                          if (a == 255 || BitCount <= 8) {
                              // Indexed pixels are not mixed: from half opacity up they are written, with
                              // their alpha.
                              if (a == 255 || a >= 128) target.Put(x, y, raw, a);
                              continue;
                          }
                          codec.Decode(raw, s);
                          target.Over(codec, x, y, a, s);
                      }
                  }
              });
}

void TDIBSurface::DrawAlphaBlend(int32_t x, int32_t y, TDIB& source, const TRect& sourceRect, TDIB* mask,
                                 bool writeAlpha) {
    TBlitArea area;
    area.W = int64_t(sourceRect.Right) - sourceRect.Left;
    area.H = int64_t(sourceRect.Bottom) - sourceRect.Top;
    area.Add(x, y);
    area.Add(sourceRect.Left, sourceRect.Top);
    if (!ClipBlitArea(*this, source, area)) return;

    TAlphaTarget target(*this, source, writeAlpha);
    // The mask does not apply to indexed pixels.
    TMaskTest maskTest(BitCount > 8 ? mask : nullptr);
    for (int64_t j = 0; j < area.H; ++j)
        for (int64_t i = 0; i < area.W; ++i) {
            int64_t sx = area.X[1] + i, sy = area.Y[1] + j, dx = area.X[0] + i, dy = area.Y[0] + j;
            int32_t a = target.SourceAlpha(sx, sy);
            if (a == 0 || !maskTest.Pass(sx, sy)) continue;
            uint32_t raw = target.Source.Get(sx, sy);
            if (a == 255) {
                target.Put(dx, dy, raw, 255);
                continue;
            }
            int32_t s[3];
            target.Codec.Decode(raw, s);
            target.Over(dx, dy, a, s);
        }
}

} // namespace vell
