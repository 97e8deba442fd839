/*
 * Checks the operations that build, fill, copy, convert and search one-bit masks and the 8-bit
 * alpha planes of TDIB surfaces. The tests make small surfaces, run operations on them and read
 * the results back pixel by pixel, so a later step in a test often starts from what the earlier
 * ones left. Growing and shrinking are held against two slow walks, which must run before the
 * calls they check because those calls may overwrite their own input. A key of -1 means no key,
 * and 24- and 32-bit pixels meet a key on their low three bytes.
 */
#include <gtest/gtest.h>

#include <random>

#include "raster/DIBSurface.h"
#include "raster/Mask.h"
#include "tests/raster/BlitTestSupport.h"

using namespace vell;
using namespace vell::rastertest;

namespace {

// The square walks written out plainly, to hold the mask growth and shrinking against.
std::vector<uint32_t> NaiveGrow(TDIB& mask, TDIB& target, int32_t n) {
    // Starts from what the target already holds, so growing only adds ones. With n 1 a set pixel
    // at (0, 0) sets (0, 0), (1, 0), (0, 1) and (1, 1); the rest of its square falls off the
    // target.
    std::vector<uint32_t> out = Pixels(target);
    int32_t w = std::min(mask.Width, target.Width), h = std::min(mask.Height, target.Height);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (mask.GetPixel(x, y) == 1)
                for (int32_t j = y - n; j <= y + n; ++j)
                    for (int32_t i = x - n; i <= x + n; ++i)
                        if (i >= 0 && j >= 0 && i < target.Width && j < target.Height)
                            out[j * target.Width + i] = 1;
    return out;
}

// Each position that counts as clear zeroes the square of reach n around it in the target, minus
// the four corners. For n 1 that leaves a plus of five pixels; for n 0 the single pixel is its own
// corner, so nothing is cleared.
std::vector<uint32_t> NaiveShrink(TDIB& mask, TDIB& target, int32_t n) {
    std::vector<uint32_t> out = Pixels(target);
    int32_t w = std::min(mask.Width, target.Width), h = std::min(mask.Height, target.Height);
    // Runs one position past each side, because everything outside the mask counts as clear. That
    // ring is what eats the outer rows and columns of a fully set mask.
    for (int32_t y = -1; y <= h; ++y)
        for (int32_t x = -1; x <= w; ++x) {
            // A mask wider than the target gets no help from its extra columns: at 20 onto 14, x =
            // 14 is outside the target and clears its neighbours whatever the mask holds there.
            bool inside = x >= 0 && y >= 0 && x < target.Width && y < target.Height;
            if (inside && mask.GetPixel(x, y) == 1 && x < mask.Width && y < mask.Height) continue;
            for (int32_t j = y - n; j <= y + n; ++j)
                for (int32_t i = x - n; i <= x + n; ++i) {
                    bool corner = (i == x - n || i == x + n) && (j == y - n || j == y + n);
                    if (!corner && i >= 0 && j >= 0 && i < target.Width && j < target.Height)
                        out[j * target.Width + i] = 0;
                }
        }
    return out;
}

} // namespace

TEST(AlphaTest, GrowAndShrinkFollowTheSquareWalk) {
    struct Case {
        int32_t w, h, tw, th, n;
    } cases[] = {
        {17, 11, 17, 11, 0},    {17, 11, 17, 11, 1}, {17, 11, 17, 11, 3}, // onto itself
        {20, 9, 14, 12, 2},                                               // target narrower and taller
        {9, 7, 15, 13, 2},                                                // target larger: the ring counts
        {150, 20, 130, 25, 10}, {70, 9, 70, 9, 5},                        // rows across several words
    };
    for (auto c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th << " n " << c.n);
        // Sparse for growing, dense for shrinking.
        auto sparse = MakeNoise(c.w, c.h, 1, 31, {0, 0, 0, 0, 0, 1});
        auto dense = MakeNoise(c.w, c.h, 1, 32, {1, 1, 1, 1, 1, 0});
        bool self = c.w == c.tw && c.h == c.th;
        auto growTarget = self ? nullptr : MakeNoise(c.tw, c.th, 1, 33, {0, 0, 0, 1});
        auto shrinkTarget = self ? nullptr : MakeNoise(c.tw, c.th, 1, 34, {1, 1, 1, 0});
        auto wantGrow = NaiveGrow(*sparse, self ? *sparse : *growTarget, c.n);
        auto wantShrink = NaiveShrink(*dense, self ? *dense : *shrinkTarget, c.n);
        sparse->GrowMask(c.n, growTarget.get());
        dense->ShrinkMask(c.n, shrinkTarget.get());
        EXPECT_EQ(Pixels(self ? *sparse : *growTarget), wantGrow);
        EXPECT_EQ(Pixels(self ? *dense : *shrinkTarget), wantShrink);
    }
}

TEST(AlphaTest, ShrinkOfAFullMaskClearsTheBorder) {
    auto m = MakeFilled(6, 5, 1, 1);
    m->ShrinkMask(1);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            bool border = x == 0 || y == 0 || x == 5 || y == 4;
            EXPECT_EQ(m->GetPixel(x, y), border ? 0u : 1u) << x << "," << y;
        }
}

TEST(AlphaTest, PlaneFillsCopiesAndInversions) {
    auto s = MakeFilled(5, 3, 24, 0);
    s->ClearAlpha(); // no plane: nothing
    EXPECT_FALSE(s->AlphaPlane);
    auto grey = MakeSurface(1, 1, 8);
    s->GetAlphaCopy(*grey); // no plane: sized and opaque
    EXPECT_EQ(Pixels(*grey), std::vector<uint32_t>(15, 255));

    s->CreateAlpha();
    s->FillAlphaOpaque();
    s->FillAlphaRect(Rect(1, 1, 3, 9), 7); // held to the plane
    auto image = MakeNoise(5, 3, 8, 3);
    s->GetAlphaCopy(*image);
    EXPECT_EQ(image->GetPixel(0, 0), 255u);
    EXPECT_EQ(image->GetPixel(2, 2), 7u);
    image->InvertBytes8();
    EXPECT_EQ(image->GetPixel(2, 2), 248u);
    s->SetAlphaFrom(*image);
    EXPECT_EQ(s->AlphaPlane->GetPixel(0, 0), 0u);
    auto source = MakeNoise(4, 4, 8, 9);
    s->ClearAlpha();
    // The 2 x 3 area lands at the plane's top left, not at its place in the source: (2, 1) goes to
    // (0, 0), (3, 3) to (1, 2), and column 2 keeps the 0 from ClearAlpha.
    s->SetAlphaRectFrom(*source, Rect(2, 1, 4, 4));
    EXPECT_EQ(s->AlphaPlane->GetPixel(0, 0), source->GetPixel(2, 1));
    EXPECT_EQ(s->AlphaPlane->GetPixel(1, 2), source->GetPixel(3, 3));
    EXPECT_EQ(s->AlphaPlane->GetPixel(2, 0), 0u);

    auto bits = MakeNoise(13, 3, 1, 5);
    auto before = Pixels(*bits);
    // Thirteen pixels fill two bytes of a row padded to four, so byte 3 holds no pixel.
    // InvertBits1 flips whole rows, padding included.
    uint8_t padding = bits->GetScanLine(2)[3];
    bits->InvertBits1();
    auto after = Pixels(*bits);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i], 1 - before[i]);
    EXPECT_EQ(bits->GetScanLine(2)[3], static_cast<uint8_t>(~padding));
}

TEST(AlphaTest, ThirtyTwoBitAlphaBytes) {
    auto colour = MakeNoise(6, 4, 24, 8);
    auto alpha = MakeNoise(6, 4, 8, 9);
    auto s = MakeSurface(1, 1, 8);
    // Turns the 1 x 1 8-bit surface into a 6 x 4 one at 32 bits, colour in the low three bytes and
    // alpha in the top one.
    s->ComposeFrom(*colour, *alpha);
    ASSERT_EQ(s->BitCount, 32);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(s->GetPixel(x, y), colour->GetPixel(x, y) | (alpha->GetPixel(x, y) << 24));
    auto back = MakeNoise(6, 4, 24, 1);
    back->SetAlphaFrom32(*s);
    EXPECT_EQ(Pixels(*back->AlphaPlane), Pixels(*alpha));

    // The surface's own plane into its top bytes.
    colour->SetAlphaFrom(*alpha);
    colour->MergeAlphaTo32();
    EXPECT_EQ(Pixels(*colour), Pixels(*s));

    auto clear = MakeFilled(3, 3, 32, 0x123456);
    clear->SetOpaqueAlphaBytes();
    EXPECT_EQ(clear->GetPixel(2, 2), 0xFF123456u);
}

TEST(AlphaTest, ColorKeyAlphaMatchesOnColourBytes) {
    // White with a $FF top byte stays opaque under key -1, and a key made from a colour still meets it.
    auto s = MakeSurface(3, 1, 32);
    s->SetPixel(0, 0, 0xFFFFFFFF);
    s->SetPixel(1, 0, 0xFF00FF00);
    s->SetPixel(2, 0, 0x0000FF00);
    // Key -1 has to be caught as negative before any masking: its low three bytes are $FFFFFF and
    // would match the white pixel.
    s->SetAlphaFromColorKey(-1);
    EXPECT_EQ(Pixels(*s->AlphaPlane), (std::vector<uint32_t>{255, 255, 255}));
    s->SetAlphaFromColorKey(static_cast<int32_t>(s->ColorToPixel(0x00FF00)));
    EXPECT_EQ(Pixels(*s->AlphaPlane), (std::vector<uint32_t>{255, 0, 0}));
}

TEST(AlphaTest, KeyMasksAtEveryDepth) {
    for (int32_t depth : AllDepths) {
        SCOPED_TRACE(depth);
        uint32_t m = DepthMask(depth);
        std::vector<uint32_t> values = {1, m};
        if (depth == 32) values = {0xFF000001, 0x00000001, 0xFFFFFFFF};
        auto source = MakeNoise(11, 5, depth, 17, values);
        auto mask = MakeFilled(11, 5, 1, 1);
        // Only columns 2 to 10 of rows 0 to 3 are written after clipping; elsewhere the mask keeps
        // its initial 1.
        MakeKeyMask(*source, *mask, Rect(2, -3, 30, 4), 1, true);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 11; ++x) {
                bool in = x >= 2 && y < 4;
                uint32_t want = in ? ((source->GetPixel(x, y) & (depth >= 24 ? 0xFFFFFF : m)) == 1) : 1;
                EXPECT_EQ(mask->GetPixel(x, y), want) << x << "," << y;
            }
        MakeKeyMask(*source, *mask, source->GetBounds(), -1, true);
        EXPECT_EQ(Pixels(*mask), std::vector<uint32_t>(55, 0));

        auto opaque = MakeSurface(1, 1, 8);
        // Works the other way round from MakeKeyMask: pixels equal to key 1 become 0 and the
        // others 1. The 8-bit surface passed in is turned into a one-bit mask of the source's
        // size.
        MakeOpaqueMask(*source, *opaque, 1);
        ASSERT_EQ(opaque->BitCount, 1);
        EXPECT_EQ(opaque->ImageColorTable()[1], MakeRGBQuad(255, 255, 255));
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 11; ++x)
                EXPECT_EQ(opaque->GetPixel(x, y),
                          (source->GetPixel(x, y) & (depth >= 24 ? 0xFFFFFF : m)) == 1 ? 0u : 1u);
    }
}

TEST(AlphaTest, BoundsSearches) {
    auto s = MakeFilled(9, 7, 24, 0x112233);
    EXPECT_EQ(s->GetContentBounds(-1), Rect(0, 0, 9, 7));
    EXPECT_EQ(s->GetContentBounds(0x112233), TRect{});
    s->SetPixel(2, 5, 0);
    s->SetPixel(6, 1, 0);
    EXPECT_EQ(s->GetContentBounds(0x112233), Rect(2, 1, 7, 6));
    EXPECT_EQ(s->GetContentBoundsIn(0x112233, Rect(3, 0, 9, 4)), Rect(6, 1, 7, 2));
    // An area wholly off the surface yields the full bounds, not an empty rectangle.
    EXPECT_EQ(s->GetContentBoundsIn(0x112233, Rect(20, 20, 30, 30)), Rect(0, 0, 9, 7));

    EXPECT_EQ(s->GetAlphaBounds(0), TRect{});
    FillAlpha(*s, 0);
    EXPECT_EQ(s->GetAlphaBounds(0), TRect{});
    s->AlphaPlane->SetPixel(4, 3, 9);
    EXPECT_EQ(s->GetAlphaBounds(0), Rect(4, 3, 5, 4));
    EXPECT_EQ(s->GetAlphaBoundsIn(0, Rect(0, 0, 4, 7)), TRect{});

    auto other = MakeFilled(9, 7, 24, 0);
    FillAlpha(*other, 0);
    EXPECT_EQ(s->GetAlphaDifferenceBounds(*other), Rect(4, 3, 5, 4));

    // Transparent pixels of different keys are equal.
    auto a = MakeFilled(5, 5, 8, 1);
    auto b = MakeFilled(5, 5, 8, 2);
    EXPECT_EQ(GetDifferenceBounds(*a, *b, 1, 2), TRect{});
    // Without a key for a, its pixels are opaque and meet transparent ones in b, so the whole area
    // differs.
    EXPECT_EQ(GetDifferenceBounds(*a, *b, -1, 2), Rect(0, 0, 5, 5));
    b->SetPixel(3, 1, 4);
    EXPECT_EQ(GetDifferenceBounds(*a, *b, 1, 2), Rect(3, 1, 4, 2));
}

TEST(AlphaTest, BlendMaskedIntoAndRectCopies) {
    auto onion = MakeFilled(4, 4, 24, 0xC8C8C8);
    auto mask = MakeNoise(4, 4, 1, 41);
    auto buffer = MakeFilled(4, 4, 24, 0x646464);
    // Pixels with mask bit 0 must be skipped, not blended with weight 0: the weights add up to 255
    // but the shift divides by 256, so 100 would become 99.
    onion->BlendMaskedInto(1, 1, *buffer, *mask, Rect(1, 1, 4, 4), 64);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            bool in = x >= 1 && y >= 1 && mask->GetPixel(x, y);
            EXPECT_EQ(buffer->GetPixel(x, y), in ? 0x7C7C7Cu : 0x646464u); // (64 x 200 + 191 x 100) shr 8
        }

    auto s = MakeNoise(8, 6, 15, 51);
    FillAlpha(*s, 9);
    s->AlphaPlane->SetPixel(3, 2, 200);
    // The copy's origin is (2, 1), so its (1, 1) is (3, 2) here; the lone alpha of 200 among nines
    // would expose a wrong offset.
    auto copy = s->CreateRectCopy(Rect(2, 1, 6, 4));
    ASSERT_TRUE(copy->AlphaPlane);
    EXPECT_EQ(GetDIBColorDepth(*copy), 15);
    EXPECT_EQ(copy->GetPixel(1, 1), s->GetPixel(3, 2));
    EXPECT_EQ(copy->AlphaPlane->GetPixel(1, 1), 200u);
}
