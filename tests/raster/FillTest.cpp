/*
 * Checks filling, colour replacement, tiling, stretching, alpha drawing and colour-range masks on
 * small in-memory surfaces. Expected pixels are worked out by hand or by a slow pixel-by-pixel
 * model, then compared with what the surface holds after the call. For stretches the model is a
 * pair of helpers: one maps a destination index to a source index, the other walks the visible
 * destination and hands old and source pixels to a rule given by the test. Since the operations
 * draw in place, expectations that depend on old pixels must be taken before the draw.
 */
#include <gtest/gtest.h>

#include "raster/Blit.h"
#include "raster/DIBSurface.h"
#include "tests/raster/BlitTestSupport.h"

using namespace vell;
using namespace vell::rastertest;

namespace {

// Nearest-neighbour source position of destination index k: 16.16 steps, mirrored from the far edge.
int32_t Nearest(int64_t k, int32_t srcLo, int32_t srcExtent, int32_t destExtent, bool flip) {
    // The step is truncated once and then multiplied, so its rounding error grows with k;
    // computing k * srcExtent / destExtent directly could pick other pixels. For 7 source pixels
    // on 13, step is 458752 / 13 = 35288, and k = 12 gives 423456 >> 16 = 6, the last source
    // pixel. destExtent must not be 0.
    int64_t step = (int64_t(srcExtent) << 16) / destExtent;
    int64_t offset = (k * step) >> 16;
    // Mirroring reverses the finished offset instead of k, so the truncation still runs from the
    // destination's near edge. With srcLo 1, extent 7 and offset 6, flip gives 1 + 7 - 1 - 6 = 1.
    return static_cast<int32_t>(flip ? srcLo + srcExtent - 1 - offset : srcLo + offset);
}

// What a stretch of source rect s onto dest rect d leaves: f(old, source pixel, sx, sy).
template <typename F>
std::vector<uint32_t> ExpectedStretch(TDIB& dest, TDIB& source, const TRect& d, const TRect& s, bool flipH,
                                      bool flipV, F&& f) {
    // Starts from the present pixels of dest, so call this before the draw under test; whatever
    // lies outside d keeps its old value.
    std::vector<uint32_t> out = Pixels(dest);
    for (int32_t y = std::max(d.Top, 0); y < std::min(d.Bottom, dest.Height); ++y)
        for (int32_t x = std::max(d.Left, 0); x < std::min(d.Right, dest.Width); ++x) {
            // The index counts from the uncut edge of d, so clipping does not shift the mapping.
            // With d.Left = -4, the first visible column x = 0 is k = 4; for 13 pixels on 13,
            // mirrored, it reads source column 13 - 1 - 4 = 8.
            int32_t sx = Nearest(x - d.Left, s.Left, s.Width(), d.Width(), flipH);
            int32_t sy = Nearest(y - d.Top, s.Top, s.Height(), d.Height(), flipV);
            uint32_t& o = out[size_t(y) * dest.Width + x];
            o = f(o, source.GetPixel(sx, sy), sx, sy);
        }
    return out;
}

} // namespace

// The rectangles start and end inside bytes at the low depths, and several hang over the surface's
// edges. The value has bit 2 clear, so at 4 bits its low bits are 1011, or 11, which differs from
// a fill with all ones.
TEST(FillTest, FillRectCutsToTheSurfaceAndMasksTheValue) {
    struct Case {
        int32_t depth;
        TRect rect;
    } cases[] = {{1, Rect(-5, -5, 3, 3)}, {1, Rect(3, 1, 29, 4)},   {4, Rect(1, 0, 4, 2)},
                 {4, Rect(0, 0, 10, 10)}, {8, Rect(-5, -5, 3, 3)},  {15, Rect(2, 3, 9, 20)},
                 {16, Rect(2, 3, 9, 9)},  {24, Rect(-5, -5, 3, 3)}, {32, Rect(4, 4, 5, 5)}};
    for (auto c : cases) {
        SCOPED_TRACE(c.depth);
        auto s = MakeNoise(29, 10, c.depth, 3);
        s->ClipRect = Rect(5, 5, 6, 6); // fills ignore it
        auto want = Pixels(*s);
        // The model cuts to the 29 x 10 surface alone; cutting to the one-pixel ClipRect as well
        // would leave just pixel (5, 5) to change.
        for (int32_t y = std::max(c.rect.Top, 0); y < std::min(c.rect.Bottom, 10); ++y)
            for (int32_t x = std::max(c.rect.Left, 0); x < std::min(c.rect.Right, 29); ++x)
                want[y * 29 + x] = 0xFFFFFFFB & DepthMask(c.depth);
        s->FillRect(c.rect, 0xFFFFFFFB);
        EXPECT_EQ(Pixels(*s), want);
    }
}

TEST(FillTest, FillRectBlend) {
    struct Case {
        int32_t depth;
        uint32_t pixel, value, want;
    } cases[] = {
        {8, 4, 9, 9},                           // low depths fill plainly
        {24, 0x000000, 0xFFFFFF, 0x0A0A0A},     // 10 x 255 div 255
        {32, 0xFF000000, 0xFFFFFF, 0xFF0A0A0A}, // the colour bytes as at 24, top byte kept
        {16, 0x0000, 0xFFFF, 0x0841},           // channels in place: 10 x $F800 div 255 and $F800, ...
    };
    for (auto c : cases) {
        auto s = MakeFilled(3, 3, c.depth, c.pixel);
        // Opacity is 10 of 255 over a zero colour, so the value's share alone remains. At 16 bits,
        // red gives 63488 * 10 / 255 = 2489, masked to $0800; green 2016 * 10 / 255 = 79, masked
        // to $0040; blue 31 * 10 / 255 = 1. Together they make $0841.
        s->FillRectBlend(Rect(0, 0, 3, 3), c.value, 10);
        EXPECT_EQ(s->GetPixel(2, 2), c.want) << c.depth;
    }
}

TEST(FillTest, ReplaceColorThroughAMask) {
    for (int32_t depth : {4, 8, 15, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        std::vector<uint32_t> values = {1, 2, 3};
        // Two pixels that differ in the top byte alone must both match key 1, while the
        // replacement 7 is stored whole, clearing that byte.
        if (depth == 32) values = {0xFF000001, 0x00000001, 2};
        auto s = MakeNoise(9, 9, depth, 61, values);
        auto all = MakeSurface(9, 9, depth);
        all->CopyFrom(*s);
        // Without a mask the whole surface is searched. The copy was made beforehand, so the two
        // replacements do not affect each other.
        all->ReplaceColor(0, 0, nullptr, 1, 7);
        auto mask = MakeFilled(2, 2, 1, 0);
        mask->SetPixel(0, 0, 1);
        mask->SetPixel(1, 1, 1);
        auto want = Pixels(*s);
        s->ReplaceColor(4, 4, mask.get(), 1, 7);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 9; ++x) {
                uint32_t old = want[y * 9 + x];
                bool isKey = (old & 0xFFFFFF) == 1;
                EXPECT_EQ(all->GetPixel(x, y), isKey ? 7 : old);
                // The mask's origin is placed at (4, 4), so its two set pixels select (4, 4) and
                // (5, 5). Pixels (5, 4) and (4, 5) are covered by the mask but unset, and must
                // stay even if they hold the key.
                bool selected = (x == 4 && y == 4) || (x == 5 && y == 5);
                EXPECT_EQ(s->GetPixel(x, y), selected && isKey ? 7 : old) << x << "," << y;
            }
    }
}

TEST(FillTest, TilesLandByPhase) {
    auto tile = MakeSurface(4, 3, 8);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            tile->SetPixel(x, y, y * 4 + x);
    auto s = MakeFilled(12, 10, 8, 99);
    s->ClipRect = Rect(1, 0, 12, 10); // tiled fills honour it
    // The phase counts from the rectangle's corner, not from the clipped one: column 0 is cut away
    // by ClipRect, and x = 1 shows tile column (1 + 3) % 4 = 0.
    s->FillTiled(Rect(0, 1, 11, 9), *tile, -1, 4);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            bool in = x >= 1 && x < 11 && y >= 1 && y < 9;
            // Phase (-1, 4): tile column 3 and row 1 land on the rectangle's corner.
            uint32_t want = in ? tile->GetPixel((x + 3) % 4, (y - 1 + 1) % 3) : 99;
            EXPECT_EQ(s->GetPixel(x, y), want) << x << "," << y;
        }

    // The pattern of TileCopyRect is fixed to the destination's origin; it converts depths.
    auto dest = MakeFilled(10, 10, 24, 0);
    // Were the pattern anchored to the rectangle, its corner (3, 2) would show tile pixel (0, 0),
    // which is 0, instead of 11. The right edge 40 also runs past the surface, and the bottom edge
    // 5 is exclusive.
    TileCopyRect(*tile, *dest, Rect(3, 2, 40, 5));
    EXPECT_EQ(dest->GetPixel(3, 2), 0x0B0B0Bu); // tile (3, 2) = 11; grey table: index i is (i, i, i)
    EXPECT_EQ(dest->GetPixel(9, 4), 0x010101u * tile->GetPixel(1, 1));
    EXPECT_EQ(dest->GetPixel(3, 5), 0u);

    // Tiling onto a device with exclusive or twice leaves it as it was.
    auto device = MakeNoise(10, 10, 8, 71);
    auto before = Pixels(*device);
    tile->TileToDC(*device, 7, 100, Rect(-2, 1, 12, 9), RopSrcInvert, 5, 0);
    // Column 0 lies two pixels right of the rectangle's edge at -2, so with phase 5 it takes tile
    // column 7 % 4 = 3; row 1 is the rectangle's top and takes tile row 0.
    EXPECT_EQ(device->GetPixel(0, 1), before[10] ^ tile->GetPixel((5 + 2) % 4, 0));
    EXPECT_EQ(device->GetPixel(7, 1), before[17]); // beyond the maximum x
    tile->TileToDC(*device, 7, 100, Rect(-2, 1, 12, 9), RopSrcInvert, 5, 0);
    EXPECT_EQ(Pixels(*device), before);

    auto dc = MakeFilled(6, 6, 8, 0);
    // The rectangle is first cut to 3 x 3 and then moved by (1, 2), so it covers columns 1 to 3
    // and rows 2 to 4. Without the cut, (4, 2) would receive tile pixel (3, 0), which is 3.
    TileDIBToDC(*tile, *dc, 1, 2, 3, 3, Rect(0, 0, 10, 10));
    EXPECT_EQ(dc->GetPixel(1, 2), tile->GetPixel(0, 0));
    EXPECT_EQ(dc->GetPixel(3, 4), tile->GetPixel(2, 2));
    EXPECT_EQ(dc->GetPixel(4, 2), 0u); // cut at maximum x 3 before the offset
}

TEST(FillTest, StretchedBlitsFollowTheNearestNeighbourFormula) {
    struct Case {
        int32_t depth;
        TRect dest, source;
        bool flipH, flipV;
        int32_t opacity;
    } cases[] = {
        {24, Rect(3, -2, 16, 9), Rect(1, 2, 8, 7), false, false, 255}, // enlarge, partly off the top
        {24, Rect(-4, 1, 9, 6), Rect(0, 0, 13, 9), true, false, 255},  // shrink, mirrored, off the left
        {24, Rect(0, 0, 13, 9), Rect(0, 0, 13, 9), false, true, 255},  // 1:1 vertical mirror is exact
        {24, Rect(2, 1, 19, 14), Rect(3, 1, 10, 8), true, true, 100},  // blended
        {8, Rect(3, -2, 16, 9), Rect(1, 2, 8, 7), true, true, 100},    // other depths copy, opacity ignored
        {1, Rect(-3, 0, 14, 12), Rect(0, 1, 13, 9), false, true, 255},
        {32, Rect(1, 1, 30, 3), Rect(0, 0, 13, 9), true, false, 50},
    };
    for (auto c : cases) {
        SCOPED_TRACE(::testing::Message() << c.depth << " " << c.flipH << c.flipV << " " << c.opacity);
        auto source = MakeNoise(13, 9, c.depth, 81);
        auto dest = MakeNoise(17, 12, c.depth, 82);
        auto want = ExpectedStretch(
            *dest, *source, c.dest, c.source, c.flipH, c.flipV,
            [&](uint32_t old, uint32_t s, int32_t, int32_t) {
                // Full opacity needs its own path: the blend shifts by 8, so 255 * 255 >> 8 would
                // give 254 and darken a white source.
                if (c.depth != 24 || c.opacity >= 255) return s;
                uint32_t r = 0;
                // The weights add up to 255 and the sum is divided by 256, so a channel stays at
                // 254 or below and cannot carry into the next one. Opacity 100 with source 255
                // over 0 gives 25500 >> 8 = 99.
                for (int sh = 0; sh < 24; sh += 8)
                    r |= (((c.opacity * ((s >> sh) & 255) + (255 - c.opacity) * ((old >> sh) & 255)) >> 8)
                          << sh);
                return r;
            });
        dest->StretchDrawOpacity(c.dest, *source, c.source, c.flipH, c.flipV, c.opacity);
        EXPECT_EQ(Pixels(*dest), want);
    }
    // The 1:1 vertical mirror shows every row once.
    auto rows = MakeSurface(1, 4, 8);
    for (int32_t y = 0; y < 4; ++y)
        rows->SetPixel(0, y, y);
    auto mirrored = MakeSurface(1, 4, 8);
    // Equal extents make the step exactly 65536, so the offset is k and row k reads source row 3 -
    // k.
    mirrored->StretchDrawOpacity(Rect(0, 0, 1, 4), *rows, rows->GetBounds(), false, true, 255);
    EXPECT_EQ(Pixels(*mirrored), (std::vector<uint32_t>{3, 2, 1, 0}));
}

TEST(FillTest, StretchDrawTransKeysAndMasks) {
    for (int32_t depth : AllDepths) {
        SCOPED_TRACE(depth);
        auto source = MakeNoise(2, 2, depth, 5, {1, 2});
        // Fixed corners guarantee that the keyed draw meets a pixel holding key 1, whatever the
        // noise chose.
        source->SetPixel(0, 0, 1);
        source->SetPixel(1, 1, 2);
        auto dest = MakeFilled(4, 4, depth, 0);
        dest->StretchDrawTrans(Rect(0, 0, 4, 4), *source, source->GetBounds(), nullptr, 0, 0, -1);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
                EXPECT_EQ(dest->GetPixel(x, y), source->GetPixel(x / 2, y / 2));
        auto keyed = MakeFilled(4, 4, depth, 0);
        keyed->StretchDrawTrans(Rect(0, 0, 4, 4), *source, source->GetBounds(), nullptr, 0, 0, 1);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                uint32_t s = source->GetPixel(x / 2, y / 2);
                EXPECT_EQ(keyed->GetPixel(x, y), s == 1 ? 0 : s);
            }
    }
    // The mask is read in source coordinates from its origin.
    auto source = MakeNoise(7, 5, 8, 6);
    auto mask = MakeNoise(9, 9, 1, 7);
    auto dest = MakeFilled(15, 11, 8, 0);
    TRect d = Rect(-2, 0, 15, 11), s = Rect(1, 1, 7, 5);
    auto want = ExpectedStretch(*dest, *source, d, s, false, false,
                                [&](uint32_t old, uint32_t v, int32_t sx, int32_t sy) {
                                    // Mask position (2, 3) belongs to the source rectangle's
                                    // corner (1, 1), hence the subtraction of 1. A pixel is drawn
                                    // if its mask bit is set and it is not the key 4.
                                    return mask->GetPixel(2 + sx - 1, 3 + sy - 1) && v != 4 ? v : old;
                                });
    dest->StretchDrawTrans(d, *source, s, mask.get(), 2, 3, 4);
    EXPECT_EQ(Pixels(*dest), want);
}

TEST(FillTest, StretchDrawAlpha) {
    auto source = MakeNoise(6, 5, 24, 91);
    source->CreateAlpha();
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x)
            source->AlphaPlane->SetPixel(x, y, (x * 60 + y * 7) & 255);
    // Same size, no flip: DrawAlpha.
    auto a = MakeNoise(8, 8, 24, 92);
    auto b = MakeNoise(8, 8, 24, 92);
    // The destination is 6 x 5, the source's own size. Both surfaces come from the same seed, so
    // differences can arise from the two drawing calls alone.
    a->StretchDrawAlpha(Rect(1, 2, 7, 7), *source, source->GetBounds(), false, false, 200);
    b->DrawAlpha(1, 2, *source, source->GetBounds(), 200);
    EXPECT_EQ(Pixels(*a), Pixels(*b));

    for (int32_t opacity : {255, 128}) {
        auto dest = MakeNoise(16, 12, 24, 93);
        TRect d = Rect(-1, 1, 14, 12);
        auto want = ExpectedStretch(
            *dest, *source, d, source->GetBounds(), true, false,
            [&](uint32_t old, uint32_t s, int32_t sx, int32_t sy) {
                int32_t c = source->AlphaPlane->GetPixel(sx, sy);
                // A separate case because weight 0 in the blend would still change the pixel: 255
                // * 255 >> 8 is 254.
                if (c == 0) return old;
                if (opacity >= 255 && c == 255) return s;
                // Below full opacity the two factors are combined and truncated first: opacity 128
                // with alpha 200 gives weight 25600 / 256 = 100. At full opacity the alpha is the
                // weight undivided.
                int32_t w = opacity >= 255 ? c : opacity * c / 256;
                uint32_t r = 0;
                for (int sh = 0; sh < 24; sh += 8)
                    r |= (((w * ((s >> sh) & 255) + (255 - w) * ((old >> sh) & 255)) >> 8) << sh);
                return r;
            });
        dest->StretchDrawAlpha(d, *source, source->GetBounds(), true, false, opacity);
        EXPECT_EQ(Pixels(*dest), want) << opacity;
    }
}

TEST(FillTest, StretchToAnotherDepth) {
    auto s = MakeSurface(2, 1, 8);
    s->SetPixel(0, 0, 10);
    s->SetPixel(1, 0, 200);
    auto dest = MakeFilled(4, 2, 24, 0);
    s->StretchToDIB(*dest, Rect(0, 0, 4, 2), s->GetBounds());
    EXPECT_EQ(Pixels(*dest), (std::vector<uint32_t>{0x0A0A0A, 0x0A0A0A, 0xC8C8C8, 0xC8C8C8, 0x0A0A0A,
                                                    0x0A0A0A, 0xC8C8C8, 0xC8C8C8}));
    // Mirrored by a negative extent.
    s->StretchToDC(*dest, 3, 0, -4, 1, 0, 0, 2, 1);
    EXPECT_EQ(dest->GetPixel(0, 0), 0xC8C8C8u);
    EXPECT_EQ(dest->GetPixel(3, 0), 0x0A0A0Au);
}

TEST(FillTest, ColorRangeMask) {
    auto s = MakeSurface(4, 1, 24);
    s->SetPixel(0, 0, 0x808080);
    s->SetPixel(1, 0, 0x818181);
    s->SetPixel(2, 0, 0x00FF00);
    s->SetPixel(3, 0, 0x808080);
    auto m = MakeSurface(1, 1, 8);
    // The mask surface starts as 1 x 1 at 8 bits and takes on the source's size and a depth of 1,
    // with index 1 marking a match.
    m->MakeColorRangeMask(*s, false, 0x808080, 0, 0, 0);
    ASSERT_EQ(m->BitCount, 1);
    EXPECT_EQ(m->ImageColorTable()[0], MakeRGBQuad(0, 0, 0));
    EXPECT_EQ(m->ImageColorTable()[1], MakeRGBQuad(255, 255, 255));
    EXPECT_EQ(Pixels(*m), (std::vector<uint32_t>{1, 0, 0, 1}));
    // A tolerance: grey 129 is sqrt(1) away in Y.
    m->MakeColorRangeMask(*s, false, 0x808080, 0, 1.5, 0);
    EXPECT_EQ(Pixels(*m), (std::vector<uint32_t>{1, 1, 0, 1}));

    s->CreateAlpha();
    uint8_t alphas[] = {255, 255, 0, 254};
    for (int32_t x = 0; x < 4; ++x)
        s->AlphaPlane->SetPixel(x, 0, alphas[x]);
    m->MakeColorRangeMask(*s, true, 0x808080, 255, 0, 0);
    EXPECT_EQ(Pixels(*m), (std::vector<uint32_t>{1, 0, 0, 0}));
    // Pixel 3 has alpha 254, one step from the reference, and passes with 0.01, so this tolerance
    // is not counted in alpha steps. Pixel 1 has the right alpha but still fails on colour.
    m->MakeColorRangeMask(*s, true, 0x808080, 255, 0, 0.01);
    EXPECT_EQ(Pixels(*m), (std::vector<uint32_t>{1, 0, 0, 1}));
    // Reference alpha 0 meets every fully transparent pixel, whatever its colour.
    m->MakeColorRangeMask(*s, true, 0x123456, 0, 0, 0);
    EXPECT_EQ(Pixels(*m), (std::vector<uint32_t>{0, 0, 1, 0}));

    // At 32 bits the exact test looks at the colour bytes.
    auto s32 = MakeSurface(2, 1, 32);
    s32->SetPixel(0, 0, 0xFF808080);
    s32->SetPixel(1, 0, 0x00808081);
    m->MakeColorRangeMask(*s32, false, s32->ColorToPixel(0x808080), 0, 0, 0);
    EXPECT_EQ(Pixels(*m), (std::vector<uint32_t>{1, 0}));
}

TEST(FillTest, HugeRectanglesCostOnlyWhatLandsOnTheSurface) {
    auto tile = MakeFilled(1, 1, 24, 0x010203);
    auto s = MakeFilled(10, 10, 24, 0);
    // Each extent is 2000000000, which still fits in 32 signed bits; walking the whole rectangle
    // would take 4 * 10^18 pixels. With a 1 x 1 tile the phase has no effect.
    s->FillTiled(Rect(-1000000000, -1000000000, 1000000000, 1000000000), *tile, 7, -3);
    EXPECT_EQ(Pixels(*s), std::vector<uint32_t>(100, 0x010203));
    // A zoom far beyond the surface: each destination pixel still maps by the formula.
    auto source = MakeNoise(3, 3, 24, 5);
    TRect d = Rect(-1000000000, -1000000000, 1000000000, 1000000000);
    s->StretchDrawTrans(d, *source, source->GetBounds(), nullptr, 0, 0, -1);
    // Surface pixel 0 is index 1000000000 of the zoom. The step is 196608 / 2000000000, truncated
    // to 0, so the formula yields source 0, although the exact ratio would give 1.
    int32_t at = Nearest(1000000000, 0, 3, d.Width(), false);
    EXPECT_EQ(s->GetPixel(0, 0), source->GetPixel(at, at));
    // Source rectangles reaching beyond the source draw only what the source has.
    auto dest = MakeFilled(10, 10, 24, 0);
    // Source position (-2, -2) belongs at (0, 0), so the real 3 x 3 pixels land on columns and
    // rows 2 to 4; cutting the source must shift the destination by the same amount.
    dest->DrawTrans(0, 0, *source, Rect(-2, -2, 50, 50), -1);
    EXPECT_EQ(dest->GetPixel(2, 2), source->GetPixel(0, 0));
    EXPECT_EQ(dest->GetPixel(5, 5), 0u);
    EXPECT_EQ(dest->GetPixel(1, 1), 0u);
}
