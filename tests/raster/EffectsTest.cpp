#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GeoTestUtil.h"
#include "AffinityScope.h"
#include "TestSupport.h"
#include "platform/QuitSignals.h"
#include "raster/Effects.h"
#include "raster/RowSplit.h"
#include "raster/ToneTables.h"

using namespace vell;
using vell::test::MakeSurface;
using vell::test::SamePixels;

namespace {

uint32_t Grey(uint32_t v) {
    return v | (v << 8) | (v << 16);
}
uint32_t Channel(uint32_t v, int c) {
    return (v >> (8 * c)) & 0xFF;
}

std::unique_ptr<TDIBSurface> Flat(int32_t w, int32_t h, uint32_t rgb) {
    return MakeSurface(w, h, 24, [=](int32_t, int32_t) { return rgb; });
}

std::unique_ptr<TDIBSurface> Random24(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    return MakeSurface(w, h, 24, [&](int32_t, int32_t) { return rng() & 0xFFFFFF; });
}

// The convolution written out per pixel: weight r * 5 + c at column offset r - 2 and row offset c - 2,
// coordinates held to the image, truncating division, clamped.
uint32_t ConvolveReference(TDIB& s, const TConvolutionKernel& k, int32_t x, int32_t y) {
    uint32_t out = 0;
    for (int ch = 0; ch < 3; ++ch) {
        int64_t sum = 0;
        for (int i = 0; i < 25; ++i) {
            int32_t sx = std::clamp(x + i / 5 - 2, 0, s.Width - 1),
                    sy = std::clamp(y + i % 5 - 2, 0, s.Height - 1);
            sum += int64_t(k[i]) * Channel(s.GetPixel(sx, sy), ch);
        }
        int64_t v = std::clamp<int64_t>(sum / k[25] + k[26], 0, 255);
        out |= uint32_t(v) << (8 * ch);
    }
    return out;
}

const std::pair<const char*, const TConvolutionKernel*> AllKernels[] = {
    {"Blur", &KernelBlur},           {"BlurMore", &KernelBlurMore},
    {"Emboss", &KernelEmboss},       {"EmbossMore", &KernelEmbossMore},
    {"FindEdges", &KernelFindEdges}, {"FindEdges2", &KernelFindEdges2},
    {"Sharpen", &KernelSharpen},     {"SharpenMore", &KernelSharpenMore}};

// Runs a test body once on one thread and once split over many, whatever the image size.
using TThreadSetting = vell::test::TThreadSettings;

} // namespace

// Kernels whose sums need 32 and 64 bits.
TConvolutionKernel WideKernel() {
    TConvolutionKernel k{};
    k[12] = 300;
    k[7] = -150;
    k[16] = 41;
    k[25] = 7;
    k[26] = -3;
    return k;
}
TConvolutionKernel HugeKernel() {
    TConvolutionKernel k{};
    k[12] = 1 << 30;
    k[17] = -(1 << 29);
    k[3] = 12345;
    k[25] = 1 << 28;
    k[26] = 5;
    return k;
}

TEST(Convolve, EveryKernelMatchesThePlainSumWithReplicatedEdges) {
    const TConvolutionKernel wide = WideKernel(), huge = HugeKernel();
    std::vector<std::pair<const char*, const TConvolutionKernel*>> kernels(std::begin(AllKernels),
                                                                           std::end(AllKernels));
    kernels.emplace_back("Wide", &wide);
    kernels.emplace_back("Huge", &huge);
    // Tall enough for rows to be worked in several chunks, the last of one row; on one thread and on many.
    for (int32_t threads : {1, 8})
        for (auto [w, h] : {std::pair{13, 9}, {5, 129}})
            for (auto [name, kernel] : kernels) {
                SCOPED_TRACE(name);
                TThreadSetting setting(threads, 0);
                auto source = Random24(w, h, 7);
                TDIBSurface s;
                s.CopyFrom(*source);
                s.Convolve(*kernel);
                for (int32_t y = 0; y < s.Height; ++y)
                    for (int32_t x = 0; x < s.Width; ++x)
                        ASSERT_EQ(s.GetPixel(x, y), ConvolveReference(*source, *kernel, x, y))
                            << x << "," << y;
            }
}

TEST(Convolve, FlatImages) {
    // Blurs and sharpens keep a flat image; edges find nothing; embossing gives 128 grey.
    const uint32_t colour = 0x3C7FD2;
    const std::pair<const TConvolutionKernel*, uint32_t> cases[] = {
        {&KernelBlur, colour},        {&KernelBlurMore, colour},     {&KernelSharpen, colour},
        {&KernelSharpenMore, colour}, {&KernelFindEdges, 0},         {&KernelFindEdges2, 0},
        {&KernelEmboss, Grey(128)},   {&KernelEmbossMore, Grey(128)}};
    for (auto [kernel, expected] : cases) {
        auto s = Flat(7, 6, colour);
        s->Convolve(*kernel);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 7; ++x)
                ASSERT_EQ(s->GetPixel(x, y), expected);
    }
}

TEST(Convolve, KernelColumnsRunDownTheImage) {
    // Emboss compares right with left neighbours: a left-right edge shows, a top-bottom edge does not.
    auto leftRight = MakeSurface(8, 8, 24, [](int32_t x, int32_t) { return x < 4 ? Grey(0) : Grey(200); });
    leftRight->Convolve(KernelEmboss);
    EXPECT_EQ(leftRight->GetPixel(3, 4), Grey(228)); // 2 * 200 / 4 + 128
    EXPECT_EQ(leftRight->GetPixel(0, 4), Grey(128));
    auto topBottom = MakeSurface(8, 8, 24, [](int32_t, int32_t y) { return y < 4 ? Grey(0) : Grey(200); });
    topBottom->Convolve(KernelEmboss);
    for (int32_t y = 0; y < 8; ++y)
        EXPECT_EQ(topBottom->GetPixel(4, y), Grey(128));
    // Find Edges2: the three pixels below minus the three above.
    topBottom = MakeSurface(8, 8, 24, [](int32_t, int32_t y) { return y < 4 ? Grey(0) : Grey(50); });
    topBottom->Convolve(KernelFindEdges2);
    EXPECT_EQ(topBottom->GetPixel(4, 3), Grey(150));
    EXPECT_EQ(topBottom->GetPixel(4, 4), Grey(150));
    EXPECT_EQ(topBottom->GetPixel(4, 6), Grey(0));
}

TEST(Convolve, PartsExamples) {
    // A white bottom row: the two rows below the image are white too, so it ends lighter than the row above.
    auto s = MakeSurface(6, 6, 24, [](int32_t, int32_t y) { return y == 5 ? 0xFFFFFFu : 0u; });
    s->Convolve(KernelBlur);
    EXPECT_GT(Channel(s->GetPixel(2, 5), 0), Channel(s->GetPixel(2, 4), 0));
    // A single white pixel stays white under Sharpen (765 capped) and its neighbours black (-127 clamped).
    s = MakeSurface(5, 5, 24, [](int32_t x, int32_t y) { return x == 2 && y == 2 ? 0xFFFFFFu : 0u; });
    s->Convolve(KernelSharpen);
    EXPECT_EQ(s->GetPixel(2, 2), 0xFFFFFFu);
    for (auto [x, y] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}})
        EXPECT_EQ(s->GetPixel(x, y), 0u);
}

TEST(Convolve, OtherDepthsGoThroughTwentyFourBits) {
    // Flat images at every depth the dialog might hand over: 16-bit and 32-bit rows must not see
    // three-byte writes, 32-bit pixels keep their top byte, indexed ones take the nearest entry.
    for (int32_t depth : {8, 15, 16, 32}) {
        SCOPED_TRACE(depth);
        auto s = MakeSurface(9, 5, depth, [](int32_t, int32_t) { return 0u; });
        if (depth == 8) {
            s->ColorTable[0] = MakeRGBQuad(10, 20, 30);
            s->ColorTable[1] = MakeRGBQuad(130, 126, 128);
            s->ColorTable[2] = MakeRGBQuad(128, 128, 128);
            s->UpdatePalette();
        }
        uint32_t fill = depth == 32 ? 0x7F102030u : s->RGBToPixel(10, 20, 30);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 9; ++x)
                s->SetPixel(x, y, fill);
        s->Convolve(KernelEmboss);
        uint32_t expected = depth == 32 ? 0x7F808080u : s->RGBToPixel(128, 128, 128);
        if (depth == 8) {
            EXPECT_EQ(expected, 2u);
        }
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 9; ++x)
                ASSERT_EQ(s->GetPixel(x, y), expected) << x << "," << y;
    }
}

TEST(Convolve, ProgressRunsFromZeroToTheLastRowAndBack) {
    for (int32_t threads : {1, 4}) {
        TThreadSetting setting(threads, 0);
        auto s = Random24(40, 64, 3);
        std::vector<std::pair<int32_t, int32_t>> calls;
        s->Convolve(KernelBlur,
                    [&](int32_t position, int32_t maximum) { calls.emplace_back(position, maximum); });
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls.front(), std::make_pair(0, 63));
        EXPECT_EQ(calls.back(), std::make_pair(0, 63));
        EXPECT_EQ(calls[calls.size() - 2], std::make_pair(63, 63));
        for (size_t i = 2; i + 1 < calls.size(); ++i)
            EXPECT_GE(calls[i].first, calls[i - 1].first);
    }
    // A failing progress report ends the effect and still resets the bar.
    auto s = Random24(10, 10, 4);
    std::vector<int32_t> positions;
    EXPECT_THROW(s->Convolve(KernelBlur,
                             [&](int32_t position, int32_t) {
                                 positions.push_back(position);
                                 if (positions.size() == 3) throw std::runtime_error("stop");
                             }),
                 std::runtime_error);
    EXPECT_EQ(positions.back(), 0);
}

TEST(Convolve, ZeroDivisorCountsAsOne) {
    TConvolutionKernel k = KernelFindEdges;
    k[25] = 0;
    auto s = Random24(6, 6, 9), t = Random24(6, 6, 9);
    s->Convolve(k);
    t->Convolve(KernelFindEdges);
    EXPECT_TRUE(SamePixels(*s, *t));
}

TEST(AddNoise, DeterministicForASeedAndWithinRange) {
    auto a = Flat(64, 32, Grey(128)), b = Flat(64, 32, Grey(128)), c = Flat(64, 32, Grey(128));
    a->AddNoise(40, 1234);
    b->AddNoise(40, 1234);
    c->AddNoise(40, 1235);
    EXPECT_TRUE(SamePixels(*a, *b));
    EXPECT_FALSE(SamePixels(*a, *c));
    // Offsets Random(40) - 20 lie in -20..19, and all of them occur; channels differ from each other.
    std::set<int32_t> offsets;
    bool channelsDiffer = false;
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            uint32_t p = a->GetPixel(x, y);
            for (int ch = 0; ch < 3; ++ch)
                offsets.insert(int32_t(Channel(p, ch)) - 128);
            channelsDiffer |= Channel(p, 0) != Channel(p, 1);
        }
    EXPECT_EQ(*offsets.begin(), -20);
    EXPECT_EQ(*offsets.rbegin(), 19);
    EXPECT_EQ(offsets.size(), 40u);
    EXPECT_TRUE(channelsDiffer);
    // Amounts 0 and 1 change nothing; channels clamp at the ends.
    for (int32_t amount : {0, 1, -5}) {
        auto s = Random24(9, 9, 5), t = Random24(9, 9, 5);
        s->AddNoise(amount, 77);
        EXPECT_TRUE(SamePixels(*s, *t));
    }
    auto white = Flat(16, 16, 0xFFFFFF);
    white->AddNoise(200, 5);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_GE(Channel(white->GetPixel(x, y), ch), 155u);
    EXPECT_FALSE(SamePixels(*white, *Flat(16, 16, 0xFFFFFF)));
}

TEST(AddNoise, IndexedSurfacesTakeTheNearestEntry) {
    auto s = MakeSurface(8, 8, 8, [](int32_t x, int32_t) { return uint32_t(x); });
    s->AddNoise(6, 42);
    // Every pixel still names an entry of the palette; noise of at most 3 keeps most near their own.
    int32_t same = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            same += s->GetPixel(x, y) == uint32_t(x);
    EXPECT_GT(same, 32);
}

TEST(Mosaic, BlocksTakeTheirSamplePixel) {
    // 2 x 2 blocks on 4 x 4: pixels (1, 1), (3, 1), (1, 3), (3, 3).
    auto s = MakeSurface(4, 4, 24, [](int32_t x, int32_t y) { return uint32_t(y * 16 + x + 1); });
    s->Mosaic(2, 2);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            ASSERT_EQ(s->GetPixel(x, y), uint32_t((y / 2 * 2 + 1) * 16 + x / 2 * 2 + 1 + 1));
    // 3 x 2 blocks on 5 x 3: sample columns 2 and 5 (held to 4), rows 1 and 3 (held to 2).
    s = MakeSurface(5, 3, 24, [](int32_t x, int32_t y) { return uint32_t(y * 16 + x); });
    s->Mosaic(3, 2);
    EXPECT_EQ(s->GetPixel(0, 0), 1u * 16 + 2);
    EXPECT_EQ(s->GetPixel(3, 1), 1u * 16 + 4);
    EXPECT_EQ(s->GetPixel(4, 2), 2u * 16 + 4);
    EXPECT_EQ(s->GetPixel(1, 2), 2u * 16 + 2);
}

TEST(Mosaic, OnePixelBlocksKeepTheImageAtEveryDepth) {
    for (int32_t depth : {1, 4, 8, 15, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        auto make = [&] {
            return MakeSurface(7, 5, depth,
                               [&](int32_t x, int32_t y) { return vell::test::RawFor(depth, y * 7 + x); });
        };
        auto s = make(), t = make();
        s->Mosaic(1, 1);
        EXPECT_TRUE(SamePixels(*s, *t));
        // Raw values are copied whole: every 2 x 2 block of a 16-bit or 32-bit image is one value.
        s->Mosaic(2, 2);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x)
                ASSERT_EQ(s->GetPixel(x, y),
                          t->GetPixel(std::min(x / 2 * 2 + 1, 6), std::min(y / 2 * 2 + 1, 4)));
        s->Mosaic(0, 3); // nothing
    }
}

TEST(SpotLight, LightFallsOffToTheRadius) {
    // Additive red light on black: full at the centre, half way rounds halves to even, none at the rim.
    auto s = Flat(21, 21, 0);
    s->SpotLight(10, 6, 4, 0x0000FF, true);
    EXPECT_EQ(s->GetPixel(10, 6), 0xFF0000u); // $00RRGGBB: red only
    EXPECT_EQ(s->GetPixel(12, 6), 0x800000u); // 255 - 2 * 255 / 4 = 127.5 -> 128
    EXPECT_EQ(s->GetPixel(10, 10), 0u);       // distance 4
    EXPECT_EQ(s->GetPixel(13, 9), 0u);        // outside the circle, inside the square
    EXPECT_EQ(s->GetPixel(10, 5), 0xBF0000u); // y counts from the top: 255 - 255 / 4 = 191.25 -> 191
    // Not additive: a black image stays black; grey 128 at the centre gains 255 * 128 / 256.
    auto black = Flat(9, 9, 0);
    black->SpotLight(4, 4, 3, 0xFFFFFF, false);
    EXPECT_TRUE(SamePixels(*black, *Flat(9, 9, 0)));
    auto grey = Flat(9, 9, Grey(128));
    grey->SpotLight(4, 4, 3, 0xFFFFFF, false);
    EXPECT_EQ(grey->GetPixel(4, 4), Grey(255));
    // A centre outside the image lights the part that reaches in; radius 0 does nothing.
    auto edge = Flat(6, 6, 0);
    edge->SpotLight(-2, 2, 3, 0x00FF00, true);
    EXPECT_EQ(edge->GetPixel(0, 2), 0x005500u); // distance 2: 255 - 170 = 85
    EXPECT_EQ(edge->GetPixel(1, 2), 0u);
    edge->SpotLight(3, 3, 0, 0xFFFFFF, true);
    EXPECT_EQ(edge->GetPixel(3, 3), 0u);
}

TEST(SpotLight, OtherDepthsChangeOnlyTheLitSquare) {
    // 16 bits: repacked; 32 bits: the top byte stays; 8 bits: nearest entries inside the square, and the
    // raw indices outside it untouched even where an earlier entry has the same colour.
    auto s16 = MakeSurface(9, 9, 16, [](int32_t, int32_t) { return 0u; });
    s16->SpotLight(6, 6, 2, 0xFFFFFF, true);
    EXPECT_EQ(s16->GetPixel(6, 6), 0xFFFFu);
    EXPECT_EQ(s16->GetPixel(6, 4), 0u);
    auto s32 = MakeSurface(9, 9, 32, [](int32_t, int32_t) { return 0x80000000u; });
    s32->SpotLight(6, 6, 2, 0x0000FF, true);
    EXPECT_EQ(s32->GetPixel(6, 6), 0x80FF0000u);
    EXPECT_EQ(s32->GetPixel(0, 0), 0x80000000u);
    auto s8 = MakeSurface(9, 9, 8, [](int32_t, int32_t) { return 5u; });
    s8->ColorTable[1] = s8->ColorTable[5];
    s8->ColorTable[2] = MakeRGBQuad(255, 255, 255);
    s8->UpdatePalette();
    s8->SpotLight(6, 6, 2, 0xFFFFFF, true);
    EXPECT_EQ(s8->GetPixel(6, 6), 2u);
    EXPECT_EQ(s8->GetPixel(3, 3), 5u);
}

TEST(Effects, ExtremeParametersNeitherFailNorOverrun) {
    auto s = Random24(7, 5, 21);
    s->SpotLight(INT32_MAX, INT32_MIN, INT32_MAX, -1, true);
    s->SpotLight(3, 2, INT32_MAX, 0xFFFFFF, false);
    s->Mosaic(INT32_MAX, INT32_MAX);
    s->Mosaic(INT32_MAX, 1);
    s->Buttonize(INT32_MAX, INT32_MAX, false);
    s->Buttonize(INT32_MAX, INT32_MIN, true);
    s->Buttonize(INT32_MIN, 10, false);
    s->AddNoise(INT32_MAX, 1);
    TDIBSurface empty;
    empty.Convolve(KernelBlur);
    empty.AddNoise(10, 1);
    empty.Mosaic(2, 2);
    empty.SpotLight(0, 0, 5, 0xFFFFFF, true);
    empty.Buttonize(2, 10, false);
    EXPECT_EQ(s->Width, 7);
}

TEST(Buttonize, MitredBevelLitFromTheTopLeft) {
    const uint32_t g = 128;
    TToneTable side, across, sideDark, acrossDark;
    MakeBrightnessTable(30, side);
    MakeBrightnessTable(60, across);
    MakeBrightnessTable(-30, sideDark);
    MakeBrightnessTable(-60, acrossDark);
    for (bool pressed : {false, true}) {
        SCOPED_TRACE(pressed);
        auto s = Flat(10, 8, Grey(g));
        s->Buttonize(2, 10, pressed);
        auto expect = [&](int32_t x, int32_t y, const TToneTable& lit, const TToneTable& shaded) {
            EXPECT_EQ(s->GetPixel(x, y), Grey(pressed ? shaded[g] : lit[g])) << x << "," << y;
        };
        expect(0, 4, side, sideDark);     // left
        expect(0, 0, side, sideDark);     // the corner belongs to the side
        expect(1, 1, side, sideDark);     // so does the mitre's diagonal
        expect(1, 0, across, acrossDark); // top
        expect(5, 1, across, acrossDark);
        expect(9, 4, sideDark, side);          // right
        expect(8, 6, sideDark, side);          // the diagonal of the bottom-right mitre
        expect(8, 7, acrossDark, across);      // bottom, beside the diagonal
        expect(5, 6, acrossDark, across);      // bottom
        EXPECT_EQ(s->GetPixel(4, 4), Grey(g)); // inside
        EXPECT_EQ(s->GetPixel(2, 2), Grey(g));
    }
    // A border wider than half the image is held to half the smaller side: nothing stays untouched.
    auto s = Flat(10, 6, Grey(g));
    s->Buttonize(50, 10, false);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 10; ++x)
            ASSERT_NE(s->GetPixel(x, y), Grey(g)) << x << "," << y;
}

// Every whole-image routine that splits rows gives the same pixels on one thread and on many.
TEST(RowSplitting, SameResultOnOneThreadAndOnMany) {
    using TRun = std::function<std::unique_ptr<TDIBSurface>()>;
    auto source24 = Random24(301, 203, 11);
    auto source8 =
        MakeSurface(301, 203, 8, [](int32_t x, int32_t y) { return uint32_t((x * 7 + y * 3) & 255); });
    auto alphaSource = Random24(150, 100, 12);
    alphaSource->CreateAlpha();
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 150; ++x)
            alphaSource->AlphaPlane->SetPixel(x, y, uint32_t((x * 5 + y * 11) & 255));
    auto copyOf = [](TDIBSurface& s) {
        auto t = std::make_unique<TDIBSurface>();
        t->CopyFrom(s);
        return t;
    };
    std::vector<std::pair<std::string, TRun>> runs;
    for (auto [name, kernel] : AllKernels)
        runs.emplace_back(std::string("Convolve ") + name, [&, kernel = kernel] {
            auto s = copyOf(*source24);
            s->Convolve(*kernel, [](int32_t, int32_t) {});
            return s;
        });
    runs.emplace_back("Convolve 8 bits", [&] {
        auto s = copyOf(*source8);
        s->Convolve(KernelSharpen);
        return s;
    });
    runs.emplace_back("AddNoise", [&] {
        auto s = copyOf(*source24);
        s->AddNoise(60, 99);
        return s;
    });
    runs.emplace_back("Mosaic", [&] {
        auto s = copyOf(*source24);
        s->Mosaic(7, 5);
        return s;
    });
    runs.emplace_back("SpotLight", [&] {
        auto s = copyOf(*source24);
        s->SpotLight(120, 80, 90, 0x4080FF, false);
        return s;
    });
    for (int32_t depth : {8, 24})
        for (bool smooth : {false, true})
            runs.emplace_back(
                "DrawRotated " + std::to_string(depth) + (smooth ? " smooth" : ""), [&, depth, smooth] {
                    TDIBSurface& src = depth == 8 ? *source8 : *source24;
                    auto s = MakeSurface(360, 330, depth, [](int32_t, int32_t) { return 3u; });
                    s->DrawRotated(s->GetBounds(), 301, 203, src, nullptr, -1, 33.0, 255, smooth);
                    return s;
                });
    runs.emplace_back("DrawRotatedAlpha", [&] {
        auto s = copyOf(*source24);
        s->DrawRotatedAlpha(Rect(20, 10, 200, 150), 180, 140, *alphaSource, nullptr, 21.0, true, nullptr,
                            false);
        return s;
    });
    for (auto [w, h] : {std::pair{97, 61}, {640, 410}})
        runs.emplace_back("Resize " + std::to_string(w), [&, w = w, h = h] {
            auto s = copyOf(*source24);
            s->Resize(w, h, false, true, 0x102030);
            return s;
        });

    for (auto& [name, run] : runs) {
        SCOPED_TRACE(name);
        std::unique_ptr<TDIBSurface> one, many;
        {
            TThreadSetting setting(1, 0);
            one = run();
        }
        {
            TThreadSetting setting(8, 0);
            many = run();
        }
        EXPECT_TRUE(SamePixels(*one, *many));
    }
}

TEST(RowSplitting, CoversEveryRowOnceAndReportsFailures) {
    TThreadSetting setting(6, 100);
    for (int32_t rows : {1, 7, 1000}) {
        std::vector<std::atomic<int32_t>> seen(static_cast<size_t>(rows));
        std::vector<int32_t> progress;
        SplitRows(
            rows, int64_t(rows) * 100,
            [&](int32_t first, int32_t last) {
                for (int32_t y = first; y < last; ++y)
                    ++seen[static_cast<size_t>(y)];
            },
            [&](int32_t done) { progress.push_back(done); });
        for (auto& n : seen)
            ASSERT_EQ(n.load(), 1);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), rows);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    }
    // Work below the threshold stays on the calling thread.
    std::set<std::thread::id> ids;
    SplitRows(50, 99, [&](int32_t, int32_t) { ids.insert(std::this_thread::get_id()); });
    EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
    // A band's exception reaches the caller once every thread has stopped.
    EXPECT_THROW(SplitRows(500, 50000,
                           [](int32_t first, int32_t last) {
                               if (first <= 250 && 250 < last) throw std::runtime_error("band");
                           }),
                 std::runtime_error);
}

// Work that a quit signal stops (long work of the interface thread) gives up between two bands of rows once
// the signal has come, on one thread and on several, and its routine puts the image back as for any failure;
// other work (a pool's, a script's) goes on to its end.
TEST(RowSplitting, AQuitSignalStopsOnlyWorkThatItMayStop) {
    for (const int32_t threads : {1, 6}) {
        SCOPED_TRACE(threads);
        TThreadSetting setting(threads, 100);
        for (const bool stoppable : {false, true}) {
            InstallQuitSignalHandlers();
            std::optional<TStopOnQuitSignal> scope;
            if (stoppable) scope.emplace();
            std::atomic<int32_t> seen{0};
            auto rows = [&] {
                SplitRows(1000, 100000, [&](int32_t first, int32_t last) {
                    // The signal comes while the first band runs; the other threads' bands wait for it, so
                    // they cannot all be done before it comes.
                    if (first == 0)
                        std::raise(SIGTERM);
                    else
                        while (QuitSignalNumber() == 0)
                            std::this_thread::yield();
                    seen += last - first;
                });
            };
            if (stoppable) {
                EXPECT_THROW(rows(), EQuitSignal);
                EXPECT_LT(seen.load(), 1000);
            } else {
                rows();
                EXPECT_EQ(seen.load(), 1000);
            }
            EXPECT_EQ(QuitSignalNumber(), SIGTERM);
            // A smooth resize stopped part-way leaves the image as it was.
            if (stoppable) {
                auto image = Random24(300, 200, 3);
                auto before = Random24(300, 200, 3);
                EXPECT_THROW(image->Resize(600, 400, false, true, -1), EQuitSignal);
                EXPECT_TRUE(test::SamePixels(*image, *before));
            }
            scope.reset();
            RemoveQuitSignalHandlers();
        }
    }
    // The next test starts with no signal received.
    InstallQuitSignalHandlers();
    RemoveQuitSignalHandlers();
}

// With no count set, whole-image work starts one thread per processor the process may use: a process
// held to two processors starts two, however many the machine has.
TEST(RowSplitting, StartsOneThreadPerProcessorAllowed) {
    TThreadSetting setting(0, 100);
    for (int32_t allowed : {1, 2}) {
        test::TAffinityScope scope(allowed);
        EXPECT_EQ(RasterThreadsFor(1000, 100000), scope.Count());
        std::mutex lock;
        std::set<std::thread::id> ids;
        SplitRows(1000, 100000, [&](int32_t, int32_t) {
            std::lock_guard<std::mutex> guard(lock);
            ids.insert(std::this_thread::get_id());
        });
        EXPECT_LE(int32_t(ids.size()), scope.Count()) << allowed;
    }
}
