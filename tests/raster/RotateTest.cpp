#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "GeoTestUtil.h"
#include "platform/Geometry.h"

using namespace vell;
using vell::test::MakeSurface;
using vell::test::RawFor;

namespace {

const int32_t RotateDepths[] = {1, 4, 8, 15, 16, 24, 32};

// Destination filled with a value no source pixel has, so that untouched pixels show.
std::unique_ptr<TDIBSurface> Canvas(int32_t w, int32_t h, int32_t depth, uint32_t fill) {
    return MakeSurface(w, h, depth, [=](int32_t, int32_t) { return fill; });
}

// The drawing makes the source smaller along one of its axes (smoothing then averages areas).
bool Reduces(const TDIB& src, int32_t dw, int32_t dh) {
    return dw < src.Width || dh < src.Height;
}

// The rotation written out plainly: destination pixel -> doubled source grid, unrotated samples
// or the truncated channel average of the 2 x 2 cells inside the grid (24 bits), where the drawing
// does not reduce.
uint32_t Reference(TDIB& src, const TRect& r, int32_t dw, int32_t dh, double angle, bool smooth, int32_t x,
                   int32_t y, uint32_t old) {
    double cx = r.Left + r.Width() / 2.0 - 0.5, cy = r.Top + r.Height() / 2.0 - 0.5;
    double t = -angle * std::numbers::pi / 180, c = std::cos(t), s = std::sin(t);
    double dx = x - cx, dy = y - cy;
    auto u =
        static_cast<int64_t>(std::nearbyint((dx * c - dy * s) * (2.0 * src.Width / dw) + src.Width - 0.5));
    auto v =
        static_cast<int64_t>(std::nearbyint((dx * s + dy * c) * (2.0 * src.Height / dh) + src.Height - 0.5));
    auto in = [&](int64_t gu, int64_t gv) {
        return gu >= 0 && gv >= 0 && gu < 2 * src.Width && gv < 2 * src.Height;
    };
    if (!smooth) return in(u, v) ? src.GetPixel(int32_t(u / 2), int32_t(v / 2)) : old;
    int sum[3] = {0, 0, 0}, k = 0;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            if (in(u + i, v + j)) {
                uint32_t p = src.GetPixel(int32_t((u + i) / 2), int32_t((v + j) / 2));
                for (int ch = 0; ch < 3; ++ch)
                    sum[ch] += (p >> (8 * ch)) & 255;
                ++k;
            }
    if (k == 0) return old;
    return uint32_t(sum[0] / k) | (uint32_t(sum[1] / k) << 8) | (uint32_t(sum[2] / k) << 16);
}

} // namespace

TEST(PointInRect, EdgesAndOverlap) {
    TRect r{0, 0, 4, 2};
    EXPECT_TRUE(PointInRect(0, 0, r));
    EXPECT_FALSE(PointInRect(4, 0, r));
    EXPECT_FALSE(PointInRect(0, 2, r));
    EXPECT_TRUE(RectsOverlap(r, TRect{3, 1, 5, 3}));
    EXPECT_FALSE(RectsOverlap(r, TRect{4, 0, 6, 2})); // touching is not sharing
}

// Angle 0 at the source's size reproduces the source; with smoothing as well.
TEST(DrawRotated, IdentityAtEveryDepth) {
    for (int32_t depth : RotateDepths) {
        for (bool smooth : {false, true}) {
            SCOPED_TRACE(testing::Message() << depth << (smooth ? " smooth" : ""));
            auto src =
                MakeSurface(5, 4, depth, [=](int32_t x, int32_t y) { return RawFor(depth, x * 7 + y); });
            auto dst = Canvas(20, 30, depth, 0);
            dst->DrawRotated(Bounds(10, 20, 5, 4), 5, 4, *src, nullptr, -1, 0.0, 255, smooth);
            for (int32_t y = 0; y < 30; ++y)
                for (int32_t x = 0; x < 20; ++x) {
                    bool inside = x >= 10 && x < 15 && y >= 20 && y < 24;
                    uint32_t want = inside ? src->GetPixel(x - 10, y - 20) : 0;
                    if (depth == 32 && smooth && inside) want &= 0xFFFFFF; // channels only
                    ASSERT_EQ(dst->GetPixel(x, y), want) << x << "," << y;
                }
        }
    }
}

// A quarter turn puts the top row on the right; smoothing is not applied to it.
TEST(DrawRotated, QuarterTurnAtEveryDepth) {
    for (int32_t depth : RotateDepths) {
        for (bool smooth : {false, true}) {
            SCOPED_TRACE(testing::Message() << depth << (smooth ? " smooth" : ""));
            auto src = MakeSurface(4, 3, depth,
                                   [=](int32_t x, int32_t y) { return RawFor(depth, x * 5 + y * 11 + 1); });
            auto dst = Canvas(3, 4, depth, 0);
            dst->DrawRotated(Bounds(0, 0, 3, 4), 4, 3, *src, nullptr, -1, 90.0, 255, smooth);
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 3; ++x)
                    ASSERT_EQ(dst->GetPixel(x, y), src->GetPixel(y, 2 - x)) << x << "," << y;
        }
    }
    // Red top row lands in the right-hand column.
    auto src = MakeSurface(3, 3, 24, [](int32_t, int32_t y) { return y == 0 ? 0xFF0000u : 0x000000u; });
    auto dst = Canvas(3, 3, 24, 0x00FF00);
    dst->DrawRotated(Bounds(0, 0, 3, 3), 3, 3, *src, nullptr, -1, 90.0, 255, false);
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(dst->GetPixel(2, y), 0xFF0000u);
        EXPECT_EQ(dst->GetPixel(0, y), 0u);
    }
}

// Free angles and scales against the formula written out in the test.
TEST(DrawRotated, MatchesDirectFormulaWhenTurnedAndScaled) {
    auto src = MakeSurface(
        7, 5, 24, [](int32_t x, int32_t y) { return uint32_t(x * 37 + y * 101) * 0x010305u & 0xFFFFFF; });
    struct TCase {
        TRect R;
        int32_t W, H;
        double Angle;
    };
    for (const TCase& c : {TCase{Bounds(1, 2, 12, 9), 10, 7, 30.0}, TCase{Bounds(-3, 0, 9, 11), 4, 9, -117.5},
                           TCase{Bounds(0, 0, 14, 10), 14, 10, 0.0}, TCase{Bounds(2, 1, 6, 6), 3, 2, 45.0}}) {
        for (bool smooth : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.Angle << (smooth ? " smooth" : ""));
            auto dst = Canvas(14, 12, 24, 0x123456);
            dst->DrawRotated(c.R, c.W, c.H, *src, nullptr, -1, c.Angle, 255, smooth);
            if (smooth && Reduces(*src, c.W, c.H)) continue; // below
            for (int32_t y = 0; y < 12; ++y)
                for (int32_t x = 0; x < 14; ++x) {
                    bool inRect = x >= c.R.Left && x < c.R.Right && y >= c.R.Top && y < c.R.Bottom;
                    uint32_t want =
                        inRect ? Reference(*src, c.R, c.W, c.H, c.Angle, smooth, x, y, 0x123456) : 0x123456;
                    ASSERT_EQ(dst->GetPixel(x, y), want) << x << "," << y;
                }
        }
    }
}

TEST(DrawRotated, EveryEdgePixelAtManyAnglesAndScales) {
    // Rows are only visited between the edges of the turned image: no pixel at its rim may be lost.
    std::mt19937 rng(17);
    auto src = MakeSurface(
        11, 6, 24, [](int32_t x, int32_t y) { return uint32_t(x * 41 + y * 89) * 0x030501u & 0xFFFFFF; });
    for (int i = 0; i < 40; ++i) {
        // Quarter turns are exact in the drawing (and never smoothed), unlike the plain formula.
        const double fixed[8] = {0, 45, 135, 225, 315, -45, 30, 60};
        double angle = i < 8 ? fixed[i] : double(rng() % 72000) / 100.0 - 360.0 + 0.005;
        int32_t w = 1 + int32_t(rng() % 24), h = 1 + int32_t(rng() % 24);
        TRect r = Bounds(int32_t(rng() % 9) - 4, int32_t(rng() % 9) - 4, 2 + int32_t(rng() % 24),
                         2 + int32_t(rng() % 24));
        for (bool smooth : {false, true}) {
            SCOPED_TRACE(testing::Message() << angle << " " << w << "x" << h << (smooth ? " smooth" : ""));
            if (smooth && Reduces(*src, w, h)) continue; // below
            auto dst = Canvas(20, 20, 24, 0x123456);
            dst->DrawRotated(r, w, h, *src, nullptr, -1, angle, 255, smooth);
            for (int32_t y = 0; y < 20; ++y)
                for (int32_t x = 0; x < 20; ++x) {
                    bool inRect = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
                    uint32_t want =
                        inRect ? Reference(*src, r, w, h, angle, smooth, x, y, 0x123456) : 0x123456;
                    ASSERT_EQ(dst->GetPixel(x, y), want) << x << "," << y;
                }
        }
    }
}

// A smooth drawing that makes the source smaller gives each pixel the mean of the source area it
// covers: exactly when the area is upright (every quarter turn), closely when it is turned.
TEST(DrawRotated, SmoothReductionAveragesTheCoveredArea) {
    std::mt19937 rng(5);
    auto src = MakeSurface(12, 9, 24, [&](int32_t, int32_t) { return uint32_t(rng()) & 0xFFFFFF; });
    // The mean of channel ch over source x in [x0, x1), y in [y0, y1), by the share of each pixel.
    auto area = [&](double x0, double x1, double y0, double y1, int ch) {
        double sum = 0, total = 0;
        for (int32_t sy = 0; sy < src->Height; ++sy)
            for (int32_t sx = 0; sx < src->Width; ++sx) {
                double w = std::max(0.0, std::min(x1, sx + 1.0) - std::max(x0, double(sx))) *
                           std::max(0.0, std::min(y1, sy + 1.0) - std::max(y0, double(sy)));
                sum += w * ((src->GetPixel(sx, sy) >> (8 * ch)) & 255);
                total += w;
            }
        return sum / total;
    };
    const struct {
        double Angle;
        int32_t W, H; // the scaled size before the turn
    } cases[] = {{0, 5, 4}, {0, 12, 4}, {90, 7, 3}, {180, 4, 9}, {270, 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Angle << " " << c.W << "x" << c.H);
        const bool turned = c.Angle == 90 || c.Angle == 270;
        const int32_t dw = turned ? c.H : c.W, dh = turned ? c.W : c.H;
        auto dst = Canvas(dw, dh, 24, 0x123456);
        dst->DrawRotated(Bounds(0, 0, dw, dh), c.W, c.H, *src, nullptr, -1, c.Angle, 255, true);
        const double kx = double(src->Width) / c.W, ky = double(src->Height) / c.H;
        for (int32_t y = 0; y < dh; ++y)
            for (int32_t x = 0; x < dw; ++x) {
                // The pixel in the unturned drawing, then its source rectangle.
                int32_t ux = x, uy = y;
                if (c.Angle == 90) ux = y, uy = dw - 1 - x;
                if (c.Angle == 180) ux = dw - 1 - x, uy = dh - 1 - y;
                if (c.Angle == 270) ux = dh - 1 - y, uy = x;
                const uint32_t got = dst->GetPixel(x, y);
                for (int ch = 0; ch < 3; ++ch) {
                    const double want = area(ux * kx, (ux + 1) * kx, uy * ky, (uy + 1) * ky, ch);
                    ASSERT_NEAR(double((got >> (8 * ch)) & 255), want, 0.5 + 1e-6) << x << "," << y << " " << ch;
                }
            }
    }
    // Turned: one colour stays that colour wherever the source is, and a fine checkerboard turns grey
    // instead of into bands.
    auto flat = MakeSurface(40, 40, 24, [](int32_t, int32_t) { return 0x406080u; });
    auto board = MakeSurface(64, 64, 24, [](int32_t x, int32_t y) { return (x + y) % 2 ? 0xFFFFFFu : 0u; });
    auto dst = Canvas(20, 20, 24, 0x123456);
    dst->DrawRotated(Bounds(0, 0, 20, 20), 13, 11, *flat, nullptr, -1, 30.0, 255, true);
    int32_t drawn = 0;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            if (dst->GetPixel(x, y) != 0x123456u) {
                ASSERT_EQ(dst->GetPixel(x, y), 0x406080u) << x << "," << y;
                ++drawn;
            }
    EXPECT_GT(drawn, 13 * 11 * 9 / 10);
    auto grey = Canvas(24, 24, 24, 0x123456);
    grey->DrawRotated(Bounds(0, 0, 24, 24), 16, 16, *board, nullptr, -1, 30.0, 255, true);
    for (int32_t y = 9; y < 15; ++y)
        for (int32_t x = 9; x < 15; ++x)
            EXPECT_NEAR(double(grey->GetPixel(x, y) & 255), 127.5, 16) << x << "," << y;
}

TEST(DrawRotated, SmoothThirtyTwoBitsAveragesTheColourBytes) {
    // The top byte of the source does not enter the average; drawn pixels get 0 there, as at 24 bits.
    auto src24 = MakeSurface(
        9, 7, 24, [](int32_t x, int32_t y) { return uint32_t(x * 53 + y * 97) * 0x010305u & 0xFFFFFF; });
    auto src32 =
        MakeSurface(9, 7, 32, [&](int32_t x, int32_t y) { return src24->GetPixel(x, y) | 0xAB000000u; });
    auto dst24 = Canvas(16, 14, 24, 0x123456), dst32 = Canvas(16, 14, 32, 0x123456);
    dst24->DrawRotated(Bounds(1, 1, 15, 13), 12, 10, *src24, nullptr, -1, 33.0, 255, true);
    dst32->DrawRotated(Bounds(1, 1, 15, 13), 12, 10, *src32, nullptr, -1, 33.0, 255, true);
    for (int32_t y = 0; y < 14; ++y)
        for (int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(dst32->GetPixel(x, y), dst24->GetPixel(x, y)) << x << "," << y;
    // A key no pixel has takes the careful path: the same pixels.
    auto keyed = Canvas(16, 14, 24, 0x123456);
    keyed->DrawRotated(Bounds(1, 1, 15, 13), 12, 10, *src24, nullptr, 0xFFFFFE, 33.0, 255, true);
    EXPECT_TRUE(vell::test::SamePixels(*dst24, *keyed));
}

TEST(DrawRotated, KeyMaskOpacityAndAlphaAccumulation) {
    // Key pixels leave the destination, smoothed or not; an all-key 2 x 2 neighbourhood too.
    auto src = MakeSurface(2, 2, 24, [](int32_t x, int32_t) { return x == 0 ? 0x0000FFu : 0x00FF00u; });
    for (bool smooth : {false, true}) {
        auto dst = Canvas(2, 2, 24, 0x111111);
        dst->DrawRotated(Bounds(0, 0, 2, 2), 2, 2, *src, nullptr, 0x0000FF, 0.0, 255, smooth);
        EXPECT_EQ(dst->GetPixel(0, 1), 0x111111u);
        EXPECT_EQ(dst->GetPixel(1, 1), 0x00FF00u);
    }
    // Mask in source coordinates: only set bits are drawn.
    TDIBSurface mask;
    mask.SetSize(2, 2, 1);
    std::memset(mask.GetPBits(), 0, static_cast<size_t>(mask.Size));
    mask.SetPixel(1, 0, 1);
    auto dst = Canvas(2, 2, 24, 0x111111);
    dst->DrawRotated(Bounds(0, 0, 2, 2), 2, 2, *src, &mask, -1, 0.0, 255, false);
    EXPECT_EQ(dst->GetPixel(1, 0), 0x00FF00u);
    EXPECT_EQ(dst->GetPixel(1, 1), 0x111111u);
    EXPECT_EQ(dst->GetPixel(0, 0), 0x111111u);

    // Opacity blends by channel, shifted right by 8.
    auto one = MakeSurface(1, 1, 24, [](int32_t, int32_t) { return 0xC8640Au; });
    auto under = Canvas(1, 1, 24, 0x3C1E50);
    under->DrawRotated(Bounds(0, 0, 1, 1), 1, 1, *one, nullptr, -1, 0.0, 100, false);
    auto blend = [](uint32_t e, uint32_t d) { return (e * 155 + 100 * d) >> 8; };
    EXPECT_EQ(under->GetPixel(0, 0),
              (blend(0x3C, 0xC8) << 16) | (blend(0x1E, 0x64) << 8) | blend(0x50, 0x0A));
    // Indexed surfaces are never blended.
    auto idx = MakeSurface(1, 1, 8, [](int32_t, int32_t) { return 9u; });
    auto idxDst = Canvas(1, 1, 8, 3);
    idxDst->DrawRotated(Bounds(0, 0, 1, 1), 1, 1, *idx, nullptr, -1, 0.0, 100, false);
    EXPECT_EQ(idxDst->GetPixel(0, 0), 9u);

    // Alpha planes accumulate: 128 over 128 gives 128 * 127 div 255 + 128.
    for (bool smooth : {false, true}) {
        auto a = MakeSurface(2, 2, 8, [](int32_t, int32_t) { return 128u; });
        auto b = Canvas(2, 2, 8, 128);
        b->DrawRotated(Bounds(0, 0, 2, 2), 2, 2, *a, nullptr, -1, 0.0, -1, smooth);
        EXPECT_EQ(b->GetPixel(1, 1), 191u);
    }
}

TEST(DrawRotated, DegenerateCallsDrawNothing) {
    auto src = MakeSurface(3, 3, 24, [](int32_t, int32_t) { return 0xFFFFFFu; });
    auto dst = Canvas(4, 4, 24, 0);
    dst->DrawRotated(Bounds(0, 0, 4, 4), 0, 4, *src, nullptr, -1, 10.0, 255, true);
    dst->DrawRotated(Bounds(0, 0, 4, 4), 4, 4, *src, nullptr, -1, std::nan(""), 255, true);
    dst->DrawRotated(Bounds(-10, -10, 4, 4), 4, 4, *src, nullptr, -1, 0.0, 255, false);
    dst->DrawAlphaBlend(INT32_MAX, 0, *src, Rect(INT32_MIN, 0, INT32_MAX, 3), nullptr, false);
    auto wrongDepth = MakeSurface(3, 3, 8, [](int32_t, int32_t) { return 1u; });
    dst->DrawRotated(Bounds(0, 0, 4, 4), 4, 4, *wrongDepth, nullptr, -1, 0.0, 255, false);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(dst->GetPixel(x, y), 0u);
    // Extreme rectangles: the centre is still found without overflow (here near the origin).
    dst->DrawRotated(Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 4, 4, *src, nullptr, -1, 0.0, 255,
                     false);
    EXPECT_EQ(dst->GetPixel(0, 0), 0xFFFFFFu);
    // Drawing a surface onto itself reads its old pixels.
    auto self = MakeSurface(3, 1, 24, [](int32_t x, int32_t) { return uint32_t(x + 1); });
    self->DrawRotated(Bounds(0, 0, 3, 1), 3, 1, *self, nullptr, -1, 180.0, 255, false);
    EXPECT_EQ(self->GetPixel(0, 0), 3u);
    EXPECT_EQ(self->GetPixel(2, 0), 1u);
}

TEST(DrawAlphaBlend, OverRuleAndAlphaOut) {
    auto src = MakeSurface(1, 1, 24, [](int32_t, int32_t) { return 0xFF8040u; });
    src->CreateAlpha();
    src->AlphaPlane->SetPixel(0, 0, 128);
    // Over a transparent destination: the source colour and its alpha.
    auto dst = Canvas(1, 1, 24, 0x000000);
    dst->CreateAlpha();
    dst->AlphaPlane->SetPixel(0, 0, 0);
    dst->DrawAlphaBlend(0, 0, *src, src->GetBounds(), nullptr, true);
    EXPECT_EQ(dst->GetPixel(0, 0), 0xFF8040u);
    EXPECT_EQ(dst->AlphaPlane->GetPixel(0, 0), 128u);
    // Over an opaque one: half way, alpha 255.
    dst->SetPixel(0, 0, 0);
    dst->AlphaPlane->SetPixel(0, 0, 255);
    dst->DrawAlphaBlend(0, 0, *src, src->GetBounds(), nullptr, true);
    EXPECT_EQ(dst->GetPixel(0, 0), 0x804020u); // 255*128/255 = 128, 64.25, 32.1
    EXPECT_EQ(dst->AlphaPlane->GetPixel(0, 0), 255u);

    // 16 bits: the over rule on the 5- and 6-bit channels; the mask skips pixels.
    auto s16 = MakeSurface(2, 1, 16, [](int32_t, int32_t) { return 0xFFFFu; });
    s16->CreateAlpha();
    s16->AlphaPlane->FillRect(s16->GetBounds(), 128);
    auto d16 = Canvas(2, 1, 16, 0);
    TDIBSurface mask;
    mask.SetSize(2, 1, 1);
    std::memset(mask.GetPBits(), 0, static_cast<size_t>(mask.Size));
    mask.SetPixel(0, 0, 1);
    d16->DrawAlphaBlend(0, 0, *s16, s16->GetBounds(), &mask, false);
    EXPECT_EQ(d16->GetPixel(0, 0), (16u << 11) | (32u << 5) | 16u); // 31 * 0.502 -> 16, 63 -> 32
    EXPECT_EQ(d16->GetPixel(1, 0), 0u);

    // 8 bits: the mask is ignored and colours map to the nearest palette entry.
    auto s8 = MakeSurface(2, 1, 8, [](int32_t, int32_t) { return 5u; });
    auto d8 = Canvas(2, 1, 8, 1);
    d8->DrawAlphaBlend(0, 0, *s8, s8->GetBounds(), &mask, false);
    EXPECT_EQ(d8->GetPixel(1, 0), 5u);
}

TEST(DrawRotatedAlpha, UnturnedEqualsAlphaBlendAndTurnedHonoursAlpha) {
    auto src = MakeSurface(3, 2, 24,
                           [](int32_t x, int32_t y) { return uint32_t(0x204060 * (x + 1) + y) & 0xFFFFFF; });
    src->CreateAlpha();
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            src->AlphaPlane->SetPixel(x, y, uint32_t(x * 120 + y * 7));
    auto a = Canvas(6, 5, 24, 0x0A0B0C), b = Canvas(6, 5, 24, 0x0A0B0C);
    a->CreateAlpha();
    b->CreateAlpha();
    a->AlphaPlane->FillRect(a->GetBounds(), 90);
    b->AlphaPlane->FillRect(b->GetBounds(), 90);
    a->DrawRotatedAlpha(Bounds(2, 1, 3, 2), 3, 2, *src, nullptr, 0.0, true, nullptr, true);
    b->DrawAlphaBlend(2, 1, *src, src->GetBounds(), nullptr, true);
    EXPECT_TRUE(vell::test::SamePixels(*a, *b));
    EXPECT_TRUE(vell::test::SamePixels(*a->AlphaPlane, *b->AlphaPlane));

    // A half turn, unsmoothed: opaque pixels copy, transparent ones leave the destination.
    auto c = Canvas(3, 2, 24, 0x0A0B0C);
    c->CreateAlpha();
    c->AlphaPlane->FillRect(c->GetBounds(), 0);
    src->AlphaPlane->FillRect(src->GetBounds(), 255);
    src->AlphaPlane->SetPixel(0, 0, 0);
    c->DrawRotatedAlpha(Bounds(0, 0, 3, 2), 3, 2, *src, nullptr, 180.0, false, nullptr, true);
    EXPECT_EQ(c->GetPixel(2, 1), 0x0A0B0Cu);
    EXPECT_EQ(c->AlphaPlane->GetPixel(2, 1), 0u);
    EXPECT_EQ(c->GetPixel(0, 0), src->GetPixel(2, 1));
    EXPECT_EQ(c->AlphaPlane->GetPixel(0, 0), 255u);

    // Indexed: written only from half opacity up, taking the source alpha.
    auto s8 = MakeSurface(2, 1, 8, [](int32_t x, int32_t) { return x == 0 ? 7u : 9u; });
    s8->CreateAlpha();
    s8->AlphaPlane->SetPixel(0, 0, 127);
    s8->AlphaPlane->SetPixel(1, 0, 128);
    auto d8 = Canvas(2, 1, 8, 1);
    d8->CreateAlpha();
    d8->AlphaPlane->FillRect(d8->GetBounds(), 0);
    d8->DrawRotatedAlpha(Bounds(0, 0, 2, 1), 2, 1, *s8, nullptr, 180.0, false, nullptr, true);
    EXPECT_EQ(d8->GetPixel(0, 0), 9u);
    EXPECT_EQ(d8->AlphaPlane->GetPixel(0, 0), 128u);
    EXPECT_EQ(d8->GetPixel(1, 0), 1u);

    // Smoothed: sub-samples outside the source bring the backdrop's colour and no alpha.
    auto one = MakeSurface(1, 1, 24, [](int32_t, int32_t) { return 0xC8C8C8u; });
    one->CreateAlpha();
    one->AlphaPlane->SetPixel(0, 0, 255);
    auto backdrop = Canvas(3, 1, 24, 0x000000);
    auto e = Canvas(3, 1, 24, 0x000000);
    e->DrawRotatedAlpha(Bounds(0, 0, 3, 1), 3, 1, *one, nullptr, 0.0, true, backdrop.get(), false);
    // Column 2 maps to cells 1 and 2: half inside, colour (200 + 0) / 2 and alpha 510 / 4 = 127,
    // composited over the opaque black destination.
    float fa = 127 / 255.0f;
    uint32_t want = uint32_t(std::nearbyint(double(fa) * 100));
    EXPECT_EQ(e->GetPixel(2, 0), want * 0x010101u);
    EXPECT_EQ(e->GetPixel(0, 0), 0xC8C8C8u);
}
