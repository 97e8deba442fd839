/*
 * Checks the drawing operations of TDIB surfaces: keyed and masked copies, opacity, source alpha,
 * stamping, patterns, raster operations and the alpha-plane tools. The noise tests work out the
 * wanted pixels with Expected, draw, and compare the whole surface; the order matters, since
 * Expected reads the live destination. Other tests use flat colours and results worked out by
 * hand. Rounding is part of what is tested: some paths divide by 255, others shift right by 8, and
 * opacity at 8 bits and below picks pixels instead of blending them.
 */
#include <gtest/gtest.h>

#include "raster/Blit.h"
#include "raster/DIBSurface.h"
#include "tests/raster/BlitTestSupport.h"

using namespace vell;
using namespace vell::rastertest;

namespace {

// Keyed source pixels at 24 and 32 bits compare on the colour bytes only.
bool KeyMatches(int32_t depth, uint32_t pixel, int32_t key) {
    // Must come first: masked to three bytes, -1 would become $FFFFFF and count white as the key.
    if (key < 0) return false;
    if (depth >= 24) return (pixel & 0xFFFFFF) == (uint32_t(key) & 0xFFFFFF);
    return pixel == uint32_t(key);
}

// What a blit of the whole source at (x, y) onto dest leaves: f(old, source pixel, dx, dy).
template <typename F> std::vector<uint32_t> Expected(TDIB& dest, TDIB& source, int32_t x, int32_t y, F&& f) {
    // Goes row by row like Pixels, so both vectors compare directly. Destination pixels the source
    // does not reach keep their old value; f gets destination coordinates, from which callers work
    // out dither or mask positions.
    std::vector<uint32_t> out;
    for (int32_t dy = 0; dy < dest.Height; ++dy)
        for (int32_t dx = 0; dx < dest.Width; ++dx) {
            uint32_t old = dest.GetPixel(dx, dy);
            int32_t sx = dx - x, sy = dy - y;
            bool inside = sx >= 0 && sy >= 0 && sx < source.Width && sy < source.Height;
            out.push_back(inside ? f(old, source.GetPixel(sx, sy), dx, dy) : old);
        }
    return out;
}

} // namespace

// A keyed blit skips exactly the key pixels at every depth, partly off the surface, and at 32 bits a
// key made from a colour (top byte 0) still meets pixels whose top byte is $FF.
TEST(BlitTest, DrawTransSkipsExactlyTheKey) {
    for (int32_t depth : AllDepths) {
        SCOPED_TRACE(depth);
        uint32_t m = DepthMask(depth);
        std::vector<uint32_t> values = {0u & m, 5u & m, 0x1234u & m, m};
        // Holds pairs with the same colour and different top bytes: key $123456 must skip both of
        // its forms, while key -1 must draw both whites.
        if (depth == 32) values = {0xFF000000, 0xFF123456, 0x00123456, 0xFFFFFFFF, 0x00FFFFFF};
        auto source = MakeNoise(13, 9, depth, 7, values);
        for (int32_t key : {-1, int32_t(5u & m), int32_t(m == 0xFFFFFFFF ? 0x123456 : m)}) {
            SCOPED_TRACE(key);
            auto dest = MakeNoise(16, 12, depth, 99);
            auto want = Expected(*dest, *source, -3, 5, [&](uint32_t old, uint32_t s, int32_t, int32_t) {
                return KeyMatches(depth, s, key) ? old : s;
            });
            // At (-3, 5) source columns 3 to 12 and rows 0 to 6 reach the 16 x 12 destination, so
            // clipping at the left and at the bottom are both in play.
            dest->DrawTrans(-3, 5, *source, source->GetBounds(), key);
            EXPECT_EQ(Pixels(*dest), want);
        }
    }
}

TEST(BlitTest, OneBitKeyChoosesTheBitsWritten) {
    auto source = MakeNoise(11, 3, 1, 3);
    struct Case {
        int32_t key;
        uint32_t background;
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}};
    for (auto c : cases) {
        auto dest = MakeFilled(11, 3, 1, c.background);
        dest->DrawTrans(0, 0, *source, source->GetBounds(), c.key);
        // Key -1 writes every bit; otherwise the unwritten bits keep the background, which equals the key.
        EXPECT_EQ(Pixels(*dest), Pixels(*source)) << c.key;
    }
    auto dest = MakeFilled(11, 3, 1, 0);
    dest->DrawTrans(0, 0, *source, source->GetBounds(), 1);
    for (uint32_t p : Pixels(*dest))
        EXPECT_EQ(p, 0u);
}

TEST(BlitTest, OpacityHalfOfWhiteOverBlack) {
    struct Case {
        int32_t depth;
        uint32_t white, black, want;
    } cases[] = {
        {24, 0xFFFFFF, 0, 0x808080},            // 32640 div 255 = 128
        {32, 0xFFFFFFFF, 0xFF000000, 0x7F7F7F}, // shr 8 gives 127, top byte 0
        {16, 0xFFFF, 0, 0x7BEF},                // each 5-6-5 channel blended in place, truncated
        {15, 0x7FFF, 0, 0x3DEF},
    };
    for (auto c : cases) {
        auto source = MakeFilled(4, 4, c.depth, c.white);
        auto dest = MakeFilled(4, 4, c.depth, c.black);
        // The same half opacity gives 128 or 127 depending on the divisor. In 5-6-5 the channels
        // of white, 31, 63 and 31, become 15, 31 and 15, which is $7BEF.
        dest->DrawOpacity(0, 0, *source, source->GetBounds(), -1, 128);
        for (uint32_t p : Pixels(*dest))
            EXPECT_EQ(p, c.want) << c.depth;
    }
}

TEST(BlitTest, OpacityStipplesAtLowDepths) {
    // Dots of the ordered-dither matrix at most the level (opacity div 16), fixed to the destination.
    constexpr int32_t matrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int32_t depth : {1, 4, 8}) {
        // Divided by 16 these give levels 0, 8, 12 and 15, thus 1, 9, 13 and 16 dots in each 4 x 4
        // block.
        for (int32_t opacity : {15, 128, 200, 240}) {
            auto source = MakeFilled(9, 7, depth, 1);
            auto dest = MakeFilled(12, 12, depth, 0);
            dest->DrawOpacity(1, 2, *source, source->GetBounds(), -1, opacity);
            int32_t level = opacity / 16;
            auto want = Expected(*dest, *source, 1, 2, [&](uint32_t old, uint32_t s, int32_t x, int32_t y) {
                return level >= 15 || matrix[y % 4][x % 4] <= level ? s : old;
            });
            EXPECT_EQ(Pixels(*dest), want) << depth << " " << opacity;
        }
    }
    // Opacity 128 leaves nine dots in each 4 x 4 block.
    auto source = MakeFilled(4, 4, 8, 1);
    auto dest = MakeFilled(4, 4, 8, 0);
    dest->DrawOpacity(0, 0, *source, source->GetBounds(), -1, 128);
    int dots = 0;
    for (uint32_t p : Pixels(*dest))
        dots += p;
    EXPECT_EQ(dots, 9);
}

TEST(BlitTest, NegativeOpacityIsAKeyedCopyAndZeroDrawsNothing) {
    for (int32_t depth : AllDepths) {
        auto source = MakeNoise(8, 8, depth, 1, {1, 2, 3});
        auto a = MakeNoise(8, 8, depth, 2);
        auto b = MakeNoise(8, 8, depth, 2);
        auto before = Pixels(*a);
        a->DrawOpacity(0, 0, *source, source->GetBounds(), 2, 0);
        EXPECT_EQ(Pixels(*a), before) << depth;
        // A negative opacity bypasses blending altogether. The call with opacity 0 has just left a
        // unchanged, so a and b still hold the same noise here.
        a->DrawOpacity(0, 0, *source, source->GetBounds(), 2, -1);
        b->DrawTrans(0, 0, *source, source->GetBounds(), 2);
        EXPECT_EQ(Pixels(*a), Pixels(*b)) << depth;
    }
}

TEST(BlitTest, DrawAlphaWeighsBySourceAlpha) {
    // One source row with alphas 0, 64, 128, 255.
    auto withAlphas = [](int32_t depth, uint32_t value) {
        auto s = MakeFilled(4, 1, depth, value);
        s->CreateAlpha();
        uint8_t alphas[] = {0, 64, 128, 255};
        for (int x = 0; x < 4; ++x)
            s->AlphaPlane->SetPixel(x, 0, alphas[x]);
        return s;
    };
    // 24 bits over a dest of 100 in every byte.
    auto source = withAlphas(24, 0xC8C8C8);
    struct Case {
        int32_t opacity;
        uint32_t want[4];
    } cases[] = {
        // (200 a + 100 (255 - a)) shr 8
        {255, {0x646464, 0x7C7C7C, 0x959595, 0xC8C8C8}},
        // w = 128 a shr 8: 0 draws nothing, then (100 (255 - w) + 200 w) shr 8
        {128, {0x646464, 0x707070, 0x7C7C7C, 0x959595}},
        // 1 x 255 < 256: nothing at all
        {1, {0x646464, 0x646464, 0x646464, 0x646464}},
    };
    for (auto& c : cases) {
        auto dest = MakeFilled(4, 1, 24, 0x646464);
        dest->DrawAlpha(0, 0, *source, source->GetBounds(), c.opacity);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(dest->GetPixel(x, 0), c.want[x]) << c.opacity << " " << x;
    }

    // 32 bits: the opacity does not count; partial alphas blend in pairs, the top byte becomes 0.
    auto s32 = withAlphas(32, 0xFFC8C8C8);
    auto d32 = MakeFilled(4, 1, 32, 0xFF646464);
    // Opacity 1 drew nothing at 24 bits but is ignored here. Only blended pixels lose their top
    // byte; the skipped first and the copied last keep $FF.
    d32->DrawAlpha(0, 0, *s32, s32->GetBounds(), 1);
    uint32_t want32[] = {0xFF646464, 0x7C7C7C, 0x959595, 0xFFC8C8C8};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(d32->GetPixel(x, 0), want32[x]) << x;

    // 8 bits: copied where the alpha is at least 128.
    auto s8 = withAlphas(8, 9);
    auto d8 = MakeFilled(4, 1, 8, 1);
    d8->DrawAlpha(0, 0, *s8, s8->GetBounds(), 10);
    EXPECT_EQ(Pixels(*d8), (std::vector<uint32_t>{1, 1, 9, 9}));
}

TEST(BlitTest, DrawAlphaWithoutPlaneIsOpacityWithoutKey) {
    for (int32_t depth : AllDepths) {
        auto source = MakeNoise(10, 6, depth, 4);
        auto a = MakeNoise(12, 8, depth, 5);
        auto b = MakeNoise(12, 8, depth, 5);
        // Without a plane there is no weight per pixel, so opacity 100 applies to the whole
        // source, as a blend or as dots according to depth. Both destinations start from the same
        // noise.
        a->DrawAlpha(-4, 1, *source, source->GetBounds(), 100);
        b->DrawOpacity(-4, 1, *source, source->GetBounds(), -1, 100);
        EXPECT_EQ(Pixels(*a), Pixels(*b)) << depth;
    }
}

TEST(BlitTest, DrawMaskedCopiesSelectedPixelsAndTheMaskFollowsTheClip) {
    for (int32_t depth : AllDepths) {
        auto source = MakeNoise(9, 7, depth, 11);
        auto mask = MakeNoise(12, 10, 1, 12);
        auto dest = MakeNoise(10, 10, depth, 13);
        // The mask pixel of source (0, 0) is (2, 1); clipping at the left moves it along.
        auto want = Expected(*dest, *source, -3, 4, [&](uint32_t old, uint32_t s, int32_t x, int32_t y) {
            // The destination's left column is source column 3 and so mask column 5. Reading the
            // mask from column 2 after clipping would shift the selection by three.
            int32_t sx = x + 3, sy = y - 4;
            return mask->GetPixel(2 + sx, 1 + sy) ? s : old;
        });
        dest->DrawMasked(-3, 4, *source, source->GetBounds(), *mask, 2, 1);
        EXPECT_EQ(Pixels(*dest), want) << depth;
    }
}

TEST(BlitTest, MaskSmallerThanTheAreaDrawsOnlyWhereItReaches) {
    auto source = MakeFilled(8, 8, 8, 7);
    auto mask = MakeFilled(3, 2, 1, 1);
    auto dest = MakeFilled(8, 8, 8, 0);
    // Past its own edge the mask counts as 0, however much source is left: from column 1 only 2 x
    // 2 of its pixels can select.
    dest->DrawMasked(0, 0, *source, source->GetBounds(), *mask, 1, 0);
    int painted = 0;
    for (uint32_t p : Pixels(*dest))
        painted += p == 7;
    EXPECT_EQ(painted, 4); // mask columns 1..2, rows 0..1
}

TEST(BlitTest, StampPaintsEachPixelOncePerStroke) {
    for (int32_t depth : {8, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        uint32_t colour = depth == 8 ? 200 : depth == 16 ? 0xF800 : 0xFF0000;
        auto brush = MakeFilled(4, 4, depth, colour);
        auto mask = MakeFilled(4, 4, 1, 1);
        // Records which pixels the stroke has already painted, in the destination's coordinates.
        // It has to start out clear and be handed to all stamps of one stroke.
        auto done = MakeFilled(10, 10, 1, 0);
        auto dest = MakeFilled(10, 10, depth, 0);
        FillAlpha(*dest, 0);
        dest->StampMaskedAlpha(2, 2, *brush, nullptr, brush->GetBounds(), *mask, done.get(), 0, 0, 128,
                               false);
        // Over alpha 0 the colour comes unblended and the alpha becomes 128.
        EXPECT_EQ(dest->GetPixel(3, 3), colour);
        EXPECT_EQ(dest->AlphaPlane->GetPixel(3, 3), 128u);
        EXPECT_EQ(dest->AlphaPlane->GetPixel(1, 1), 0u);
        EXPECT_EQ(done->GetPixel(5, 5), 1u);
        auto pixels = Pixels(*dest);
        auto alpha = Pixels(*dest->AlphaPlane);
        dest->StampMaskedAlpha(3, 3, *brush, nullptr, brush->GetBounds(), *mask, done.get(), 0, 0, 128,
                               false);
        // Only the part the first stamp missed is new.
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 10; ++x) {
                // The second stamp covers columns and rows 3 to 6, the first 2 to 5. They share 3
                // x 3 pixels, so 16 - 9 = 7 are fresh and get 128; the shared ones must not gain
                // alpha a second time.
                bool fresh = x >= 3 && y >= 3 && x < 7 && y < 7 && !(x < 6 && y < 6);
                if (!fresh) {
                    EXPECT_EQ(dest->GetPixel(x, y), pixels[y * 10 + x]);
                    EXPECT_EQ(dest->AlphaPlane->GetPixel(x, y), alpha[y * 10 + x]);
                } else {
                    EXPECT_EQ(dest->AlphaPlane->GetPixel(x, y), 128u);
                }
            }
    }
}

TEST(BlitTest, StampWithSourceAlphaCopiesAt16AndBlendsAt24) {
    struct Case {
        int32_t depth;
        uint32_t source, dest, want;
    } cases[] = {
        {16, 0xFFFF, 0, 0xFFFF},
        {24, 0xFFFFFF, 0, 0x808080}, // D = 255 x 128 div 255 = 128: (127 x 0 + 128 x 255) div 255
        {32, 0xFFFFFF, 0xFF000000, 0xFF808080},
    };
    for (auto c : cases) {
        auto brush = MakeFilled(2, 2, c.depth, c.source);
        auto brushAlpha = MakeFilled(2, 2, 8, 128);
        auto mask = MakeFilled(2, 2, 1, 1);
        auto dest = MakeFilled(2, 2, c.depth, c.dest);
        FillAlpha(*dest, 255);
        // A brush alpha of 128 weighs the colour at 24 and 32 bits, but at 16 bits the brush pixel
        // is taken whole. Unlike DrawOpacity, the stamp leaves $FF in the top byte at 32 bits.
        dest->StampMaskedAlpha(0, 0, *brush, brushAlpha.get(), brush->GetBounds(), *mask, nullptr, 0, 0, 255,
                               false);
        EXPECT_EQ(dest->GetPixel(1, 1), c.want) << c.depth;
        EXPECT_EQ(dest->AlphaPlane->GetPixel(1, 1), 255u);
    }
}

TEST(BlitTest, StampAboveFullOpacityKeepsAlphaInRange) {
    auto brush = MakeFilled(2, 2, 24, 0xFFFFFF);
    auto mask = MakeFilled(2, 2, 1, 1);
    auto dest = MakeFilled(2, 2, 24, 0);
    FillAlpha(*dest, 100);
    // An opacity of 1000 is beyond what a byte holds: the alpha must stop at 255 instead of
    // wrapping, and the colour at plain white.
    dest->StampMaskedAlpha(0, 0, *brush, nullptr, brush->GetBounds(), *mask, nullptr, 0, 0, 1000, false);
    EXPECT_EQ(dest->AlphaPlane->GetPixel(0, 0), 255u);
    EXPECT_EQ(dest->GetPixel(0, 0), 0xFFFFFFu);
}

TEST(BlitTest, PatternsTileFromTheMaskOrigin) {
    auto pattern = MakeSurface(2, 2, 8);
    pattern->SetPixel(0, 0, 1);
    pattern->SetPixel(1, 0, 2);
    pattern->SetPixel(0, 1, 3);
    pattern->SetPixel(1, 1, 4);
    auto mask = MakeNoise(5, 5, 1, 21);
    auto dest = MakeFilled(8, 8, 8, 0);
    // Destination (3, 2) gets pattern (0, 0); a tiling fixed to the surface would put pattern (1,
    // 0) there.
    dest->FillMaskWithPattern(3, 2, *mask, *pattern);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            int32_t mx = x - 3, my = y - 2;
            bool in = mx >= 0 && my >= 0 && mx < 5 && my < 5 && mask->GetPixel(mx, my);
            EXPECT_EQ(dest->GetPixel(x, y), in ? pattern->GetPixel(mx % 2, my % 2) : 0u) << x << "," << y;
        }

    // The stamp form builds up the alpha from the tiled pattern alpha.
    auto patternAlpha = MakeFilled(2, 2, 8, 255);
    // The plane is set to 0 so that the stamp replaces the colours left by the fill above: (3, 3)
    // becomes pattern (1, 1), which is 4.
    FillAlpha(*dest, 0);
    auto full = MakeFilled(5, 5, 1, 1);
    dest->StampPattern(0, 0, *full, *pattern, patternAlpha.get(), nullptr, 255, false);
    EXPECT_EQ(dest->GetPixel(3, 3), 4u);
    EXPECT_EQ(dest->AlphaPlane->GetPixel(4, 4), 255u);
    EXPECT_EQ(dest->AlphaPlane->GetPixel(5, 5), 0u);
}

TEST(BlitTest, AlphaAreaOperations) {
    auto s = MakeFilled(6, 6, 24, 0);
    FillAlpha(*s, 255);
    auto mask = MakeSurface(3, 3, 1);
    // A checkerboard with 0 in the corner, so shifting the mask by one pixel against the surface
    // swaps the bits and shows at once.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            mask->SetPixel(x, y, (x + y) % 2);
    auto done = MakeFilled(6, 6, 1, 0);

    s->EraseAlphaMasked(1, 1, 3, 3, mask.get(), done.get(), 0, 0, 128);
    EXPECT_EQ(s->AlphaPlane->GetPixel(2, 1), 126u); // 255 x 127 shr 8
    EXPECT_EQ(s->AlphaPlane->GetPixel(1, 1), 255u); // mask bit 0
    // Again with the same done-mask: nothing more.
    s->EraseAlphaMasked(1, 1, 3, 3, mask.get(), done.get(), 0, 0, 128);
    EXPECT_EQ(s->AlphaPlane->GetPixel(2, 1), 126u);
    // With neither mask nor done-mask the whole area is reached, and opacity 255 multiplies each
    // alpha by 0, also where the done-mask had barred a second pass.
    s->EraseAlphaMasked(0, 0, 6, 6, nullptr, nullptr, 0, 0, 255);
    for (uint32_t a : Pixels(*s->AlphaPlane))
        EXPECT_EQ(a, 0u);

    // Clipped at the left: the mask is read from where the clipped area starts.
    s->SetAlphaMasked(-1, 0, 3, 3, mask.get(), 0, 0, 200);
    EXPECT_EQ(s->AlphaPlane->GetPixel(0, 0), 200u); // mask (1, 0)
    EXPECT_EQ(s->AlphaPlane->GetPixel(1, 0), 0u);   // mask (2, 0)
    // Adds the given share of what is still missing to 255, so the sum cannot pass it: 200 + 100 x
    // 55 div 255 = 221, and from 0 it is 100.
    s->AddAlphaMasked(0, 0, 6, 6, nullptr, 0, 0, 100);
    EXPECT_EQ(s->AlphaPlane->GetPixel(0, 0), 200u + 100 * 55 / 255);
    EXPECT_EQ(s->AlphaPlane->GetPixel(1, 0), 100u);
}

TEST(BlitTest, SinglePixelAlphaTools) {
    auto plain = MakeFilled(3, 3, 24, 0x102030);
    // Without an alpha plane BlendPixel does nothing at all, not even to the colour.
    plain->BlendPixel(1, 1, 0xFFFFFF, 200);
    EXPECT_EQ(plain->GetPixel(1, 1), 0x102030u);

    auto s = MakeFilled(3, 3, 24, 0);
    FillAlpha(*s, 0);
    s->BlendPixel(1, 1, 0xFFFFFF, 100); // over alpha 0 the weight is 255: plain value
    EXPECT_EQ(s->GetPixel(1, 1), 0xFFFFFFu);
    EXPECT_EQ(s->AlphaPlane->GetPixel(1, 1), 100u);
    // Black goes over the white just drawn, so this step needs the alpha of 100 from the one
    // before. The weight is the new paint's share of the combined alpha, 159 of 255, which leaves
    // 96 of the white.
    s->BlendPixel(1, 1, 0, 100); // A' = 100 x 155 div 255 + 100 = 160, w = 100 x 255 div 160 = 159
    EXPECT_EQ(s->AlphaPlane->GetPixel(1, 1), 160u);
    EXPECT_EQ(s->GetPixel(1, 1), 0x606060u); // 96 x 255 div 255
    s->ErasePixelAlpha(1, 1, 128);
    EXPECT_EQ(s->AlphaPlane->GetPixel(1, 1), 160u * 127 >> 8);
    s->SetPixelAlpha(2, 2, 77);
    EXPECT_EQ(s->AlphaPlane->GetPixel(2, 2), 77u);
    s->SetPixelAlpha(5, 5, 77); // outside: nothing
}

TEST(BlitTest, SourcesOfAnotherDepthAreNotDrawn) {
    auto source = MakeFilled(4, 4, 24, 0xFFFFFF);
    auto dest = MakeFilled(4, 4, 8, 3);
    // Neither call converts depths: a 24-bit source on an 8-bit surface is ignored and every pixel
    // stays 3.
    dest->DrawTrans(0, 0, *source, source->GetBounds(), -1);
    dest->DrawOpacity(0, 0, *source, source->GetBounds(), -1, 100);
    for (uint32_t p : Pixels(*dest))
        EXPECT_EQ(p, 3u);
}

TEST(BlitTest, RasterOperationsOnTheSurfacePixels) {
    auto source = MakeFilled(2, 2, 24, 0x00FF00);
    auto dest = MakeFilled(4, 4, 24, 0x0000FF);
    BitBltDIB(*dest, 1, 1, 2, 2, *source, 0, 0, RopSrcInvert);
    EXPECT_EQ(dest->GetPixel(1, 1), 0x00FFFFu);
    EXPECT_EQ(dest->GetPixel(0, 0), 0x0000FFu);
    BitBltDIB(*dest, 1, 1, 2, 2, *source, 0, 0, RopSrcInvert);
    EXPECT_EQ(dest->GetPixel(1, 1), 0x0000FFu);
    // Another depth: through the colours.
    auto grey = MakeFilled(2, 2, 8, 0x80);
    // Unlike DrawTrans and DrawOpacity, BitBltDIB accepts a source of another depth, and without
    // an operation code it copies: grey $80 becomes $808080.
    BitBltDIB(*dest, 0, 0, 2, 2, *grey, 0, 0);
    EXPECT_EQ(dest->GetPixel(0, 0), 0x808080u);
}
