#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "GeoTestUtil.h"
#include "platform/Exceptions.h"

using namespace vell;
using vell::test::MakeSurface;
using vell::test::RawFor;

namespace {

const int32_t ResizeDepths[] = {1, 4, 8, 15, 16, 24, 32};

uint32_t ResizeRgb(uint32_t r, uint32_t g, uint32_t b) {
    return (r << 16) | (g << 8) | b;
}
uint32_t ResizeChannel(uint32_t v, int c) {
    return (v >> (8 * c)) & 0xFF;
}

std::unique_ptr<TDIBSurface> ResizeRandom24(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    return MakeSurface(w, h, 24, [&](int32_t, int32_t) { return rng() & 0xFFFFFF; });
}

// Area averaging written out per destination pixel: windows f * k .. f * (k + 1) - 0.000001.
uint32_t AreaReference(TDIB& s, int32_t W, int32_t H, int32_t x, int32_t y) {
    double fx = double(s.Width) / W, fy = double(s.Height) / H,
           area = double(s.Width) * s.Height / (double(W) * H);
    auto share = [](double lo, double hi, int i) {
        double a = std::max<double>(lo, i), b = std::min<double>(hi, i + 1);
        return b - a;
    };
    double x0 = fx * x, x1 = fx * (x + 1) - 0.000001, y0 = fy * y, y1 = fy * (y + 1) - 0.000001;
    double sum[3] = {0, 0, 0};
    for (int j = int(std::floor(y0)); j <= int(std::floor(y1)); ++j)
        for (int i = int(std::floor(x0)); i <= int(std::floor(x1)); ++i)
            for (int c = 0; c < 3; ++c)
                sum[c] += share(x0, x1, i) * share(y0, y1, j) * ResizeChannel(s.GetPixel(i, j), c);
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c)
        out |= uint32_t(std::min(255.0, std::nearbyint(sum[c] / area))) << (8 * c);
    return out;
}

// Bilinear interpolation written out with pixel centres, edge pixels repeated (the resizer's order of
// floating-point operations, so that near-ties round alike).
uint32_t BilinearReference(TDIB& s, int32_t W, int32_t H, int32_t x, int32_t y) {
    double sx = (x + 0.5) * (double(s.Width) / W) - 0.5, sy = (y + 0.5) * (double(s.Height) / H) - 0.5;
    int cx = int(std::floor(sx)), cy = int(std::floor(sy));
    double fx = sx - cx, fy = sy - cy;
    auto px = [&](int i, int j, int c) {
        return double(ResizeChannel(s.GetPixel(std::clamp(i, 0, s.Width - 1), std::clamp(j, 0, s.Height - 1)), c));
    };
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        double a = px(cx, cy, c), b = px(cx + 1, cy, c), l = px(cx, cy + 1, c), d = px(cx + 1, cy + 1, c);
        out |= uint32_t(std::nearbyint(a + fx * (b - a) + fy * (l - a) + fx * fy * (a + d - b - l)))
               << (8 * c);
    }
    return out;
}

using TReference = uint32_t (*)(TDIB&, int32_t, int32_t, int32_t, int32_t);

// Resizes a copy of s smoothly and compares every pixel with the reference.
void ExpectSmoothResize(TDIBSurface& s, int32_t W, int32_t H, TReference reference) {
    TDIBSurface r;
    r.CopyFrom(s);
    r.Resize(W, H, false, true, -1);
    ASSERT_EQ(r.Width, W);
    ASSERT_EQ(r.Height, H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            EXPECT_EQ(r.GetPixel(x, y), reference(s, W, H, x, y)) << x << "," << y;
}

// The edge spreading as first described: the image through its opacity mask at every offset of the
// rings r down to 1, row by row, then at 0, over black.
void SpreadReference(TDIBSurface& image, TDIBSurface& alpha, int32_t r) {
    TDIBSurface mask;
    mask.SetSize(image.Width, image.Height, 1);
    for (int32_t y = 0; y < image.Height; ++y)
        for (int32_t x = 0; x < image.Width; ++x)
            mask.SetPixel(x, y, alpha.GetPixel(x, y) != 0 ? 1 : 0);
    TDIBSurface copy;
    copy.CopyFrom(image);
    image.FillRect(image.GetBounds(), 0);
    for (int32_t i = r; i >= 1; --i)
        for (int32_t dy = -i; dy <= i; ++dy)
            for (int32_t dx = -i; dx <= i; ++dx)
                if (std::max(std::abs(dx), std::abs(dy)) == i)
                    image.DrawMasked(dx, dy, copy, copy.GetBounds(), mask, 0, 0);
    image.DrawMasked(0, 0, copy, copy.GetBounds(), mask, 0, 0);
}

} // namespace

TEST(Resize, SameSizeChangesNothing) {
    auto s = ResizeRandom24(5, 4, 1);
    const TDIBSharedImage* before = &s->Image();
    s->Resize(5, 4, false, true, -1);
    EXPECT_EQ(&s->Image(), before);
    // An empty surface stays empty.
    TDIBSurface empty;
    empty.Resize(4, 4, false, true, -1);
    empty.ExpandCanvas(4, 4, 0, 0);
    EXPECT_TRUE(empty.GetEmpty());
}

TEST(Resize, SmoothReductionAveragesBlocksAndRoundsExactHalvesDown) {
    // Blocks 1, 2 / 1, 2: the exact average 1.5 comes out 1, the second row and column weighing 0.999999.
    auto s = MakeSurface(4, 4, 24, [](int32_t x, int32_t y) {
        return x < 2 && y < 2 ? (x == 0 ? 0x010101u : 0x020202u) : uint32_t(0x102030 * (x / 2 + 2 * (y / 2)));
    });
    ExpectSmoothResize(*s, 2, 2, AreaReference);
    s->Resize(2, 2, false, true, -1);
    EXPECT_EQ(s->GetPixel(0, 0), 0x010101u);
    // Uneven factors.
    ExpectSmoothResize(*ResizeRandom24(11, 7, 2), 4, 3, AreaReference);
    ExpectSmoothResize(*ResizeRandom24(9, 13, 6), 9, 5, AreaReference);
}

// A zone plate (rings whose frequency rises to twice the limit at the far corner) reduced by whole
// factors comes within 0.5 dB of the exact box average's own rounding: nearest neighbour or a 2 x 2
// average would alias the fine rings into moire tens of dB below it.
TEST(Resize, SmoothReductionAveragesTheWholeWindowOfAZonePlate) {
    constexpr int32_t Side = 1024;
    const double pi = std::acos(-1.0);
    auto plate = MakeSurface(Side, Side, 24, [&](int32_t x, int32_t y) {
        auto level = [&](double phase) {
            return uint32_t(
                std::lround(127.5 + 127.0 * std::cos(pi * (double(x) * x + double(y) * y) / Side + phase)));
        };
        return ResizeRgb(level(0), level(1), level(2));
    });
    for (int32_t factor : {2, 4}) {
        SCOPED_TRACE(factor);
        const int32_t side = Side / factor;
        TDIBSurface reduced;
        reduced.CopyFrom(*plate);
        reduced.Resize(side, side, false, true, -1);
        ASSERT_EQ(reduced.Width, side);
        // Squared errors against the exact average, of the result and of the average merely rounded.
        double ours = 0, rounded = 0;
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int32_t j = 0; j < factor; ++j)
                        for (int32_t i = 0; i < factor; ++i)
                            sum += ResizeChannel(plate->GetPixel(x * factor + i, y * factor + j), c);
                    const double exact = sum / (factor * factor);
                    const double got = ResizeChannel(reduced.GetPixel(x, y), c);
                    ours += (got - exact) * (got - exact);
                    rounded += (std::nearbyint(exact) - exact) * (std::nearbyint(exact) - exact);
                }
        auto psnr = [&](double squares) {
            return 10.0 * std::log10(255.0 * 255.0 / (squares / (3.0 * side * side)));
        };
        EXPECT_GE(psnr(ours), psnr(rounded) - 0.5);
    }
}

TEST(Resize, SmoothReductionWithTransparentColour) {
    const uint32_t key = 0xFF00FF;
    // Three key pixels of four: the key colour.
    auto most =
        MakeSurface(2, 2, 24, [&](int32_t x, int32_t y) { return x == 1 && y == 1 ? 0x102030u : key; });
    most->Resize(1, 1, false, true, key);
    EXPECT_EQ(most->GetPixel(0, 0), key);
    // Two of four (half): still the key colour.
    auto half = MakeSurface(2, 2, 24, [&](int32_t x, int32_t) { return x == 0 ? key : 0x102030u; });
    half->Resize(1, 1, false, true, key);
    EXPECT_EQ(half->GetPixel(0, 0), key);
    // One of four: the key pixel counts as the heaviest other one (top right, weight 0.999999).
    uint32_t tr = ResizeRgb(200, 100, 50), bl = ResizeRgb(10, 20, 30), br = ResizeRgb(90, 90, 90);
    auto one = MakeSurface(
        2, 2, 24, [&](int32_t x, int32_t y) { return y == 0 ? (x == 0 ? key : tr) : (x == 0 ? bl : br); });
    one->Resize(1, 1, false, true, key);
    auto ref = MakeSurface(2, 2, 24, [&](int32_t x, int32_t y) { return y == 0 ? tr : (x == 0 ? bl : br); });
    EXPECT_EQ(one->GetPixel(0, 0), AreaReference(*ref, 1, 1, 0, 0));
}

TEST(Resize, SmoothEnlargementIsBilinear) {
    auto s =
        MakeSurface(2, 2, 24, [](int32_t x, int32_t y) { return ResizeRgb(x * 200, y * 100, 40 + 80 * x * y); });
    auto ref = MakeSurface(2, 2, 24, [&](int32_t x, int32_t y) { return s->GetPixel(x, y); });
    s->Resize(4, 4, false, true, -1);
    EXPECT_EQ(s->GetPixel(0, 0), ref->GetPixel(0, 0));
    EXPECT_EQ(s->GetPixel(3, 0), ref->GetPixel(1, 0));
    EXPECT_EQ(s->GetPixel(0, 3), ref->GetPixel(0, 1));
    EXPECT_EQ(s->GetPixel(3, 3), ref->GetPixel(1, 1));
    EXPECT_EQ(ResizeChannel(s->GetPixel(1, 0), 2), 50u);  // 0.75 * 0 + 0.25 * 200
    EXPECT_EQ(ResizeChannel(s->GetPixel(2, 0), 2), 150u); // the reverse
    ExpectSmoothResize(*ResizeRandom24(3, 5, 3), 7, 9, BilinearReference);
    ExpectSmoothResize(*ResizeRandom24(6, 2, 7), 6, 5, BilinearReference);

    // Key neighbours borrow from the others; four key neighbours stay key.
    const uint32_t key = 0x00FF00;
    auto k = MakeSurface(2, 1, 24, [&](int32_t x, int32_t) { return x == 0 ? key : 0x402010u; });
    k->Resize(4, 1, false, true, key);
    EXPECT_EQ(k->GetPixel(0, 0), key); // all four neighbours are the key pixel itself
    EXPECT_EQ(k->GetPixel(1, 0), 0x402010u);
    EXPECT_EQ(k->GetPixel(3, 0), 0x402010u);
    // A key top-left neighbour takes the bottom-left one.
    uint32_t tr = ResizeRgb(240, 0, 0), bl = ResizeRgb(0, 160, 0), br = ResizeRgb(0, 0, 200);
    auto q = MakeSurface(
        2, 2, 24, [&](int32_t x, int32_t y) { return y == 0 ? (x == 0 ? key : tr) : (x == 0 ? bl : br); });
    auto qref = MakeSurface(
        2, 2, 24, [&](int32_t x, int32_t y) { return y == 0 ? (x == 0 ? bl : tr) : (x == 0 ? bl : br); });
    q->Resize(4, 4, false, true, key);
    EXPECT_EQ(q->GetPixel(1, 1), BilinearReference(*qref, 4, 4, 1, 1));
}

TEST(Resize, SmoothKeepsOrRestoresDepth) {
    // 8 bits: the colour table stays, pixels take the nearest entry.
    auto p = MakeSurface(4, 2, 8, [](int32_t x, int32_t) { return x < 2 ? 3u : 4u; });
    TColorTable table = p->ColorTable;
    p->Resize(2, 1, false, true, -1);
    EXPECT_EQ(GetDIBColorDepth(*p), 8);
    EXPECT_TRUE(p->ColorTable == table);
    EXPECT_EQ(p->GetPixel(0, 0), 3u);
    EXPECT_EQ(p->GetPixel(1, 0), 4u);
    // 15 and 16 bits come back packed; 32 bits end at 24.
    for (int32_t depth : {15, 16}) {
        auto s = MakeSurface(2, 2, depth, [=](int32_t, int32_t) { return depth == 15 ? 0x7C00u : 0x07E0u; });
        s->Resize(1, 1, false, true, -1);
        EXPECT_EQ(GetDIBColorDepth(*s), depth);
        EXPECT_EQ(s->GetPixel(0, 0), depth == 15 ? 0x7C00u : 0x07E0u);
    }
    auto deep = MakeSurface(2, 2, 32, [](int32_t, int32_t) { return 0xAA123456u; });
    deep->Resize(1, 1, false, true, -1);
    EXPECT_EQ(deep->BitCount, 24);
    EXPECT_EQ(deep->GetPixel(0, 0), 0x123456u);
    auto kept = ResizeRandom24(4, 4, 4);
    kept->ResizeEx(2, 2, false, true, -1, false, false);
    EXPECT_EQ(kept->BitCount, 24);
}

// Nearest neighbour keeps the depth: doubling repeats every pixel, halving drops every other one.
TEST(Resize, NearestNeighbourAtEveryDepth) {
    for (int32_t depth : ResizeDepths) {
        SCOPED_TRACE(depth);
        auto s = MakeSurface(3, 2, depth, [=](int32_t x, int32_t y) { return RawFor(depth, x + 3 * y); });
        auto ref = MakeSurface(3, 2, depth, [&](int32_t x, int32_t y) { return s->GetPixel(x, y); });
        s->Resize(6, 4, false, false, -1);
        ASSERT_EQ(GetDIBColorDepth(*s), depth);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 6; ++x)
                ASSERT_EQ(s->GetPixel(x, y), ref->GetPixel(x / 2, y / 2));
        s->Resize(3, 2, false, false, -1);
        EXPECT_TRUE(vell::test::SamePixels(*s, *ref));
    }
}

TEST(Resize, AlphaPlaneFollows) {
    auto s = ResizeRandom24(4, 2, 5);
    s->CreateAlpha();
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x)
            s->AlphaPlane->SetPixel(x, y, x < 2 ? 0 : 255);
    s->Resize(2, 1, false, true, -1);
    ASSERT_TRUE(s->AlphaPlane);
    EXPECT_EQ(s->AlphaPlane->Width, 2);
    EXPECT_EQ(s->AlphaPlane->Height, 1);
    EXPECT_EQ(s->AlphaPlane->BitCount, 8);
    EXPECT_EQ(s->AlphaPlane->GetPixel(0, 0), 0u);
    EXPECT_EQ(s->AlphaPlane->GetPixel(1, 0), 255u);
    s->Resize(8, 1, false, false, -1);
    EXPECT_EQ(s->AlphaPlane->Width, 8);
    EXPECT_EQ(s->AlphaPlane->GetPixel(1, 0), 0u);
    EXPECT_EQ(s->AlphaPlane->GetPixel(7, 0), 255u);
}

// Transparent pixels take the colour of a nearest opaque one before averaging, exactly as drawing
// through the opacity mask ring by ring does.
TEST(Resize, SpreadEdgesMatchesRingByRingDrawing) {
    struct TCase {
        int32_t W0, H0, W, H, R;
    };
    for (const TCase& c : {TCase{20, 20, 19, 19, 2}, TCase{24, 22, 5, 6, 3}, TCase{9, 30, 2, 3, 6}}) {
        SCOPED_TRACE(c.W0);
        std::mt19937 rng(c.W0);
        auto actual = ResizeRandom24(c.W0, c.H0, c.W0 + 7);
        actual->CreateAlpha();
        for (int32_t y = 0; y < c.H0; ++y)
            for (int32_t x = 0; x < c.W0; ++x)
                actual->AlphaPlane->SetPixel(x, y, rng() % 10 == 0 ? 1 + rng() % 255 : 0);
        TDIBSurface expected;
        expected.CopyFrom(*actual);
        SpreadReference(expected, *expected.AlphaPlane, c.R);
        actual->Resize(c.W, c.H, true, true, -1);
        expected.Resize(c.W, c.H, false, true, -1);
        EXPECT_TRUE(vell::test::SamePixels(*actual, expected));
        EXPECT_TRUE(vell::test::SamePixels(*actual->AlphaPlane, *expected.AlphaPlane));
    }
}

TEST(Resize, FailureLeavesTheSurfaceAsItWas) {
    auto s = MakeSurface(4, 4, 8, [](int32_t x, int32_t y) { return uint32_t(x * 4 + y); });
    s->CreateAlpha();
    s->AlphaPlane->FillRect(s->AlphaPlane->GetBounds(), 77);
    TColorTable table = s->ColorTable;
    // 65535 x 65535 at 24 bits is more pixel memory than a surface may have: the resample fails after
    // the surface went to 24 bits.
    EXPECT_THROW(s->Resize(65535, 65535, true, true, -1), EInvalidGraphicOperation);
    EXPECT_THROW(s->Resize(0, 4, false, true, -1), EInvalidGraphicOperation);
    EXPECT_THROW(s->Resize(70000, 4, false, false, -1), EInvalidGraphicOperation);
    EXPECT_EQ(s->Width, 4);
    EXPECT_EQ(s->Height, 4);
    EXPECT_EQ(GetDIBColorDepth(*s), 8);
    EXPECT_TRUE(s->ColorTable == table);
    EXPECT_EQ(s->GetPixel(3, 2), 14u);
    ASSERT_TRUE(s->AlphaPlane);
    EXPECT_EQ(s->AlphaPlane->Width, 4);
    EXPECT_EQ(s->AlphaPlane->GetPixel(1, 1), 77u);
}

TEST(ExpandCanvas, AnchorsAtEveryDepth) {
    for (int32_t depth : ResizeDepths) {
        SCOPED_TRACE(depth);
        uint32_t fill = RawFor(depth, 99) | 1u; // differs from the image's 0
        for (uint8_t anchor : {0, 4, 8}) {
            auto s = MakeSurface(3, 2, depth, [](int32_t, int32_t) { return 0u; });
            s->CreateAlpha();
            s->AlphaPlane->FillRect(s->AlphaPlane->GetBounds(), 255);
            s->ExpandCanvas(5, 4, anchor, fill);
            ASSERT_EQ(s->Width, 5);
            ASSERT_EQ(s->Height, 4);
            ASSERT_EQ(s->AlphaPlane->Width, 5);
            int32_t off = anchor == 0 ? 0 : anchor == 4 ? 1 : 2;
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 5; ++x) {
                    bool old = x >= off && x < off + 3 && y >= off && y < off + 2;
                    EXPECT_EQ(s->GetPixel(x, y), old ? 0u : fill) << int(anchor) << " " << x << "," << y;
                    EXPECT_EQ(s->AlphaPlane->GetPixel(x, y), old ? 255u : 0u);
                }
        }
    }
    // Shrinking from the right and bottom (anchor 8 keeps the bottom-right part).
    auto s = MakeSurface(4, 4, 8, [](int32_t x, int32_t y) { return uint32_t(x + 4 * y); });
    s->ExpandCanvas(2, 3, 8, 0);
    EXPECT_EQ(s->GetPixel(0, 0), 6u);
    EXPECT_EQ(s->GetPixel(1, 2), 15u);
}

TEST(ScrollWrap, WrapsAtEveryDepth) {
    for (int32_t depth : ResizeDepths) {
        SCOPED_TRACE(depth);
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 2}, {-3, -1}, {7, 3}, {12, 0}}) {
            auto s = MakeSurface(6, 3, depth, [=](int32_t x, int32_t y) { return RawFor(depth, x + 6 * y); });
            auto ref = MakeSurface(6, 3, depth, [&](int32_t x, int32_t y) { return s->GetPixel(x, y); });
            s->ScrollWrap(dx, dy);
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 6; ++x)
                    ASSERT_EQ(s->GetPixel(x, y),
                              ref->GetPixel(((x - dx) % 6 + 6) % 6, ((y - dy) % 3 + 3) % 3))
                        << dx << "," << dy << " at " << x << "," << y;
        }
    }
}

TEST(Skew, ShearsWithWrapAtEveryDepth) {
    for (int32_t depth : ResizeDepths) {
        SCOPED_TRACE(depth);
        // Vertical, slope 1 on a square: column x moves down by x.
        auto s = MakeSurface(5, 5, depth, [=](int32_t x, int32_t y) { return RawFor(depth, x + 5 * y); });
        auto ref = MakeSurface(5, 5, depth, [&](int32_t x, int32_t y) { return s->GetPixel(x, y); });
        s->Skew(true, 1.0);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 5; ++x)
                ASSERT_EQ(s->GetPixel(x, y), ref->GetPixel(x, (y - x + 5) % 5));
        // Horizontal, slope -0.75 on a 7 x 4 image: row y moves right by the truncated running offset.
        auto h = MakeSurface(7, 4, depth, [=](int32_t x, int32_t y) { return RawFor(depth, x + 7 * y + 3); });
        auto href = MakeSurface(7, 4, depth, [&](int32_t x, int32_t y) { return h->GetPixel(x, y); });
        h->Skew(false, -0.75);
        const int shifts[4] = {0, 6, 5, 4}; // offsets 0, 6.25, 5.5, 4.75
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 7; ++x)
                ASSERT_EQ(h->GetPixel(x, y), href->GetPixel((x - shifts[y] + 7) % 7, y));
    }
}

TEST(Flip, MirrorsAtEveryDepth) {
    for (int32_t depth : ResizeDepths) {
        SCOPED_TRACE(depth);
        auto s =
            MakeSurface(5, 3, depth, [=](int32_t x, int32_t y) { return RawFor(depth, x * 3 + y * 17); });
        auto ref = MakeSurface(5, 3, depth, [&](int32_t x, int32_t y) { return s->GetPixel(x, y); });
        s->CreateAlpha();
        s->AlphaPlane->FillRect(s->AlphaPlane->GetBounds(), 0);
        s->AlphaPlane->SetPixel(0, 0, 9);
        s->FlipHorizontal();
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x)
                ASSERT_EQ(s->GetPixel(x, y), ref->GetPixel(4 - x, y));
        s->FlipVertical();
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x)
                ASSERT_EQ(s->GetPixel(x, y), ref->GetPixel(4 - x, 2 - y));
        EXPECT_EQ(s->AlphaPlane->GetPixel(0, 0), 9u); // the plane is the caller's to flip
    }
}

// Which pixels a smooth resize leaves transparent follows which source pixels were transparent, never the
// value an average of opaque pixels happens to reach: two opaque colours that blend exactly into the
// transparent colour's value beside a transparent block leave the same pixels transparent as a picture
// of one opaque colour, at every depth, enlarging (bilinear) and reducing (area average).
TEST(Resize, SmoothTransparencyFollowsTheSourcePixelsNotTheirColour) {
    for (int32_t depth : {8, 15, 16, 24}) {
        for (bool enlarge : {true, false}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, " << (enlarge ? "enlarged" : "reduced"));
            const int32_t w = enlarge ? 12 : 24, h = enlarge ? 10 : 20;
            const int32_t W = enlarge ? 24 : 12, H = enlarge ? 20 : 10;
            auto probe = MakeSurface(1, 1, depth, [](int32_t, int32_t) { return 0u; });
            if (depth == 8) {
                for (int i = 0; i < 256; ++i)
                    probe->ColorTable[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
                probe->UpdatePalette();
            }
            auto raw = [&](int grey) {
                return depth == 8 ? uint32_t(grey) : probe->RGBToPixel(uint8_t(grey), uint8_t(grey), uint8_t(grey));
            };
            auto channel = [&](uint32_t v, int c) {
                uint8_t rgb[3];
                probe->PixelToRGB(v, rgb[0], rgb[1], rgb[2]);
                return double(rgb[c]);
            };
            const uint32_t key = raw(128);
            // A beside B: 3/4 and 1/4 between two enlarged columns, a half in a halved 2 x 2 window.
            auto blendsToKey = [&](uint32_t a, uint32_t b) {
                for (int c = 0; c < 3; ++c) {
                    const double v = enlarge ? 0.75 * channel(a, c) + 0.25 * channel(b, c)
                                             : (channel(a, c) + 0.999999 * channel(b, c)) / 2;
                    if (std::nearbyint(v) != channel(key, c) || std::abs(v - std::floor(v) - 0.5) < 0.01)
                        return false;
                }
                return a != key && b != key;
            };
            // B from A by the weights; at 15 and 16 bits A's channels are not all reachable in grey.
            uint32_t a = 0, b = 0;
            bool found = false;
            const uint32_t candidates = depth == 15 || depth == 16 ? 1u << depth : 256;
            for (uint32_t i = 0; i < candidates && !found; ++i) {
                const uint32_t ca = depth == 15 || depth == 16 ? i : raw(int(i));
                int want[3];
                for (int c = 0; c < 3; ++c)
                    want[c] = std::clamp(int(enlarge ? 4 * channel(key, c) - 3 * channel(ca, c)
                                                     : 2 * channel(key, c) - channel(ca, c)),
                                         0, 255);
                const uint32_t cb = depth == 8 ? uint32_t(want[0])
                                               : probe->RGBToPixel(uint8_t(want[0]), uint8_t(want[1]), uint8_t(want[2]));
                if (blendsToKey(ca, cb)) a = ca, b = cb, found = true;
            }
            ASSERT_TRUE(found);
            auto picture = [&](bool blending) {
                auto s = MakeSurface(w, h, depth, [&](int32_t x, int32_t y) {
                    if (x >= 7 && x <= 8 && y >= 4 && y <= 5) return key;
                    if (!blending) return a;
                    return (enlarge ? x > 5 : x % 2 == 1) ? b : a;
                });
                if (depth == 8) {
                    s->ColorTable = probe->ColorTable;
                    s->UpdatePalette();
                }
                s->Resize(W, H, false, true, int32_t(key));
                std::vector<bool> transparent;
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < W; ++x)
                        transparent.push_back(s->GetPixel(x, y) == key);
                return transparent;
            };
            const std::vector<bool> plain = picture(false);
            EXPECT_NE(std::count(plain.begin(), plain.end(), true), 0);
            EXPECT_EQ(picture(true), plain);
        }
    }
}
