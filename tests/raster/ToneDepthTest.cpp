/*
 * Checks the tone routines, converted drawing and colour depth changes of TDIBSurface, and the
 * shared greying palette, against results worked out pixel by pixel. A typical test builds a small
 * surface from a fixed seed or colour list, takes its raw pixels and its colours before the call,
 * runs one routine in place and compares. Raw pixels show whether indices or packed channels are
 * right, while colours read back through the palette allow comparison between depths. Where a test
 * edits a ColorTable it calls UpdatePalette before it uses the surface. The last test also changes
 * the thread count and split threshold, which belong to no surface and are set again at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "BlitTestSupport.h"
#include "raster/DIBSurface.h"
#include "raster/GreyLevel.h"
#include "raster/RowSplit.h"
#include "raster/SharedPalette.h"
#include "raster/StaticErrDef.h"
#include "raster/ToneTables.h"

using namespace vell;
using namespace vell::rastertest;

namespace {

// $RRGGBB of a pixel.
uint32_t ToneDepthColourAt(TDIBSurface& s, int32_t x, int32_t y) {
    // PixelToRGB fills all three channels from the raw value, so surfaces of different depths can
    // be compared as plain $RRGGBB. The result has no top byte, so a difference in the spare byte
    // of a 32-bit pixel does not show here; tests that care about it read raw pixels.
    uint8_t r, g, b;
    s.PixelToRGB(s.GetPixel(x, y), r, g, b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

std::vector<uint32_t> Colours(TDIBSurface& s) {
    // Row-major from the top, so pixel (x, y) is entry y * Width + x; the masked and greying tests
    // index the list that way.
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            out.push_back(ToneDepthColourAt(s, x, y));
    return out;
}

// The inverse of Rgb: 0x102030 gives red $10, green $20, blue $30, and the casts drop the higher
// bits.
TRGBQuad Quad(uint32_t rgb) {
    return MakeRGBQuad(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                       static_cast<uint8_t>(rgb));
}

// The reserved byte of the entry is left out, so two tables compare by colour alone.
uint32_t Rgb(const TRGBQuad& q) {
    return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
}

// Noise pixels; indexed depths get a random palette.
std::unique_ptr<TDIBSurface> Noisy(int32_t depth, uint32_t seed) {
    // Nine pixels leave the last byte of a row partly used at 1 and 4 bits, and at 24 bits give 27
    // bytes in a DIB row of 28, so a routine that mishandles row ends is likely to show.
    auto s = MakeNoise(9, 5, depth, seed);
    if (depth <= 8) {
        std::mt19937 rng(seed + 1);
        // Every entry of the table is filled, also those past the last index of a 1- or 4-bit
        // image; the widening test relies on this to see them blackened.
        for (auto& q : s->ColorTable)
            q = Quad(rng() & 0xFFFFFF);
        s->UpdatePalette();
    }
    return s;
}

// A 24-bit surface whose pixel i (row-major) has colours[i % n].
std::unique_ptr<TDIBSurface> Cycle24(int32_t w, int32_t h, const std::vector<uint32_t>& colours) {
    // SetPixel takes the raw value, which at 24 bits is the $RRGGBB colour itself. The list must
    // not be empty because of the modulo, and w * h must be at least its length for every colour
    // to appear.
    auto s = MakeSurface(w, h, 24);
    for (int32_t i = 0; i < w * h; ++i)
        s->SetPixel(i % w, i / w, colours[static_cast<size_t>(i) % colours.size()]);
    return s;
}

std::vector<uint32_t> DistinctColours(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::set<uint32_t> seen;
    std::vector<uint32_t> out;
    // A colour drawn twice is drawn again, so the loop ends only while n is no more than the 2^24
    // possible colours. The set serves only to find duplicates; the vector keeps the order of
    // drawing, which the palette tests compare with the order of the table.
    while (static_cast<int>(out.size()) < n) {
        uint32_t c = rng() & 0xFFFFFF;
        if (seen.insert(c).second) out.push_back(c);
    }
    return out;
}

TToneTable RandomTable(uint32_t seed) {
    std::mt19937 rng(seed);
    TToneTable t;
    // Only the low byte of each number is kept. Such a table neither rises steadily nor is free of
    // repeats, so a routine cannot pass by assuming a smooth curve.
    for (auto& v : t)
        v = static_cast<uint8_t>(rng());
    return t;
}

} // namespace

// Every tone routine at every depth against the rule: colour table at 8 bits and below (indices
// kept), pixels above through PixelToRGB and RGBToPixel; 32-bit top bytes cleared
// except by saturation alone.
TEST(ToneAdjust, TablesAndSaturationAtEveryDepth) {
    // The dialog's tables, one kind per channel (gamma after brightness for red), then arbitrary ones.
    TToneTable steps[2], red, green, blue;
    MakeBrightnessTable(40, steps[0]);
    MakeGammaTable(steps[1], 1.8L);
    ComposeTables(steps, 1, red);
    MakeContrastTable(50, green);
    MakeShiftTable(-30, blue);
    TSaturationTable sat;
    MakeSaturationTable(100, sat);
    enum Op { Tones, SatTones, SatOnly };
    for (int set = 0; set < 2; ++set) {
        // The second round swaps in tables without any order and a saturation of 400. With 256 as
        // the neutral value, 100 in the first round weakens colours and 400 strengthens them.
        if (set == 1) {
            red = RandomTable(1);
            green = RandomTable(2);
            blue = RandomTable(3);
            MakeSaturationTable(400, sat);
        }
        for (int32_t depth : AllDepths)
            for (Op op : {Tones, SatTones, SatOnly}) {
                SCOPED_TRACE(::testing::Message() << "set " << set << " depth " << depth << " op " << op);
                auto s = Noisy(depth, 7 + depth);
                // The first row gets a known non-zero top byte, so both clearing it (with tone
                // tables) and keeping it (saturation alone) can be seen in the raw pixels.
                if (depth == 32)
                    for (int32_t x = 0; x < s->Width; ++x)
                        s->SetPixel(x, 0, s->GetPixel(x, 0) | 0xAB000000u);
                // All three are copies taken before the call, since the tone routines change the
                // surface in place.
                std::vector<uint32_t> raw = Pixels(*s), colour = Colours(*s);
                TColorTable table = s->ColorTable;
                // The expected colour for one input colour. The sum is taken from the untouched
                // channels and serves all three, so changing red first does not shift green or
                // blue. Saturation comes before the tone tables; the other order would give
                // different results, as the tables are not linear.
                auto map = [&](uint32_t c) {
                    int32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255, sum = r + g + b;
                    if (op != Tones) {
                        r = ApplySaturation(sat, sum, static_cast<uint8_t>(r));
                        g = ApplySaturation(sat, sum, static_cast<uint8_t>(g));
                        b = ApplySaturation(sat, sum, static_cast<uint8_t>(b));
                    }
                    if (op != SatOnly) {
                        r = red[r];
                        g = green[g];
                        b = blue[b];
                    }
                    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
                };
                if (op == Tones) s->ApplyTones(red, green, blue);
                if (op == SatTones) s->ApplySaturationTones(sat, red, green, blue);
                if (op == SatOnly) s->ApplySaturation(sat);
                // An indexed image is changed through its palette alone, so its pixels must stay
                // as they were, and only the 1 << depth entries a pixel can reach are compared.
                if (depth <= 8) {
                    EXPECT_EQ(Pixels(*s), raw);
                    for (int i = 0; i < (1 << depth); ++i)
                        ASSERT_EQ(Rgb(s->ImageColorTable()[i]), map(Rgb(table[i]))) << i;
                    continue;
                }
                std::vector<uint32_t> now = Pixels(*s);
                for (size_t i = 0; i < raw.size(); ++i) {
                    // The expected value starts from the colour read before the call, so 5- and
                    // 6-bit channels are widened first, mapped as 8-bit values and only then
                    // packed again for this depth.
                    uint32_t m = map(colour[i]);
                    uint32_t expected = s->RGBToPixel(m >> 16, (m >> 8) & 255, m & 255);
                    if (depth == 32 && op == SatOnly) expected |= raw[i] & 0xFF000000u;
                    ASSERT_EQ(now[i], expected) << i;
                }
            }
    }
}

TEST(ToneAdjust, IdentityTablesChangeNothingAndRedRoutesToRed) {
    TToneTable id, full;
    for (int i = 0; i < 256; ++i) {
        id[i] = static_cast<uint8_t>(i);
        full[i] = 255;
    }
    // At 15 and 16 bits an identity table still sends each pixel through unpacking and packing, so
    // equal raw values show that this round trip loses nothing.
    for (int32_t depth : {15, 16, 24}) {
        auto s = Noisy(depth, 40);
        std::vector<uint32_t> before = Pixels(*s);
        s->ApplyTones(id, id, id);
        EXPECT_EQ(Pixels(*s), before) << depth;
    }
    // A table of all 255 for red only turns 0x102030 into 0xFF2030. Were red and blue swapped, the
    // result would be 0x1020FF instead.
    auto s = MakeFilled(3, 2, 24, 0x102030);
    TSaturationTable neutral;
    MakeSaturationTable(256, neutral);
    s->ApplySaturationTones(neutral, full, id, id);
    EXPECT_EQ(Pixels(*s), std::vector<uint32_t>(6, 0xFF2030));
}

TEST(ToneAdjust, MaskedOnlyInsideRectAndMask) {
    TToneTable invert;
    for (int i = 0; i < 256; ++i)
        invert[i] = static_cast<uint8_t>(255 - i);
    auto mask = MakeSurface(6, 4, 1);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
            mask->SetPixel(x, y, (x + y) & 1);
    const TRect rect = Rect(1, 1, 5, 3);
    for (int32_t depth : {8, 24}) {
        auto s = MakeNoise(6, 4, depth, 5);
        // With a full grey palette every inverted level already has an entry. The table must stay
        // as it is, because pixels outside the mask use it too, so the routine has to change
        // indices here rather than colours.
        if (depth == 8) {
            s->ColorTable = MakeGreyColorTable();
            s->UpdatePalette();
        }
        std::vector<uint32_t> before = Colours(*s);
        s->ApplyTonesMasked(rect, invert, invert, invert, *mask);
        if (depth == 8) {
            EXPECT_EQ(s->ImageColorTable(), MakeGreyColorTable());
        }
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                uint32_t was = before[static_cast<size_t>(y * 6 + x)];
                // Flipping all bits of a channel equals 255 minus it, for example $10 becomes $EF,
                // so the exclusive-or gives the inverted colour in one step. A pixel counts only
                // when it is both inside the rectangle and set in the mask.
                bool on = PointInRect(x, y, rect) && ((x + y) & 1);
                EXPECT_EQ(ToneDepthColourAt(*s, x, y), on ? was ^ 0xFFFFFF : was) << depth << " " << x << "," << y;
            }
    }
}

// Black and white sources at every depth onto every depth, with and without the key (black),
// placed half outside: each drawn pixel keeps its colour, keyed and outside pixels are untouched.
TEST(DrawConverted, EveryDepthPairWithAndWithoutKey) {
    for (int32_t from : AllDepths)
        for (int32_t to : AllDepths)
            for (bool keyed : {false, true}) {
                SCOPED_TRACE(::testing::Message() << from << " -> " << to << (keyed ? " keyed" : ""));
                auto source = MakeSurface(4, 3, from);
                uint32_t black = 0, white = source->RGBToPixel(255, 255, 255);
                if (from <= 8) {
                    // The cleared table leaves many black entries besides index 5. The key is a
                    // raw index for these sources, so the black pixels are given exactly the index
                    // passed as key.
                    source->ColorTable = TColorTable{};
                    // Black and white away from the first entries.
                    source->ColorTable[from == 1 ? 0 : 5] = Quad(0);
                    source->ColorTable[from == 1 ? 1 : 2] = Quad(0xFFFFFF);
                    source->UpdatePalette();
                    black = from == 1 ? 0 : 5;
                    white = from == 1 ? 1 : 2;
                }
                for (int32_t y = 0; y < 3; ++y)
                    for (int32_t x = 0; x < 4; ++x) {
                        uint32_t v = (x + y) % 3 == 0 ? black : white;
                        // The key compares colour bytes only.
                        if (from == 32) v |= 0x80000000u;
                        source->SetPixel(x, y, v);
                    }
                auto dest = MakeSurface(5, 4, to);
                uint32_t grey = 0x808080, marker;
                if (to <= 8) {
                    dest->ColorTable = TColorTable{};
                    dest->ColorTable[to == 1 ? 0 : 3] = Quad(0);
                    dest->ColorTable[to == 1 ? 1 : 7] = Quad(0xFFFFFF);
                    // One bit has no third entry for grey, so the marker there is white. Black
                    // pixels drawn without the key still stand out against it.
                    if (to > 1) dest->ColorTable[9] = Quad(grey);
                    dest->UpdatePalette();
                    marker = to == 1 ? 1 : 9;
                } else {
                    marker = dest->RGBToPixel(0x80, 0x80, 0x80);
                }
                for (int32_t y = 0; y < 4; ++y)
                    for (int32_t x = 0; x < 5; ++x)
                        dest->SetPixel(x, y, marker);
                // Read back rather than taken as 0x808080, because the destination may not hold
                // that grey exactly: 5-bit channels cannot, and a 1-bit destination uses white.
                uint32_t markerColour = ToneDepthColourAt(*dest, 0, 0);
                // The unkeyed copy between deep depths is the device blit's, which leaves 5- and 6-bit
                // channels unfilled.
                uint32_t fill = !keyed && to > 8 && (from == 15 || from == 16) ? 0x070707 : 0;
                // At (-1, 2) the source's first column and last row fall outside. Source pixel (1,
                // 0) lands on (0, 2), and only destination columns 0 to 2 of rows 2 and 3 are
                // covered.
                dest->DrawConverted(-1, 2, *source, keyed ? static_cast<int32_t>(black) : -1);
                for (int32_t y = 0; y < 4; ++y)
                    for (int32_t x = 0; x < 5; ++x) {
                        // Undoes the placement: destination (0, 2) is source (1, 0). Only sx < 4
                        // and sy >= 0 need testing below, since sx starts at 1 and sy reaches at
                        // most 1.
                        int32_t sx = x + 1, sy = y - 2;
                        uint32_t expected = markerColour;
                        if (sx < 4 && sy >= 0) {
                            bool isBlack = (sx + sy) % 3 == 0;
                            if (!(keyed && isBlack)) expected = isBlack ? 0 : 0xFFFFFF;
                        }
                        // Where fill is 0x070707, both sides get their low three bits set, so a
                        // 5-bit white that came out as $F8 equals $FF. With fill 0 the comparison
                        // is exact.
                        EXPECT_EQ(ToneDepthColourAt(*dest, x, y) | fill, expected | fill) << x << "," << y;
                    }
            }
}

TEST(DrawConverted, EqualTableCopiesIndicesOtherTableTakesNearest) {
    auto source = MakeNoise(5, 5, 8, 3, {0, 1, 2});
    source->ColorTable[0] = Quad(0x000000);
    source->ColorTable[1] = Quad(0x000000); // a duplicate: only a raw copy keeps index 1
    source->ColorTable[2] = Quad(0xF0F0F0);
    source->UpdatePalette();
    auto same = MakeSurface(5, 5, 8);
    same->ColorTable = source->ColorTable;
    same->UpdatePalette();
    same->DrawConverted(0, 0, *source, -1);
    EXPECT_EQ(Pixels(*same), Pixels(*source));

    // Black at source indices 0 and 1 must go to entry 0, the first exact match, and not to the
    // close 0x101010 at 4. 0xF0F0F0 is 15 per channel away from white at 6, far nearer than any
    // other entry.
    auto other = MakeSurface(5, 5, 8);
    other->ColorTable = TColorTable{};
    other->ColorTable[4] = Quad(0x101010);
    other->ColorTable[6] = Quad(0xFFFFFF);
    other->UpdatePalette();
    other->DrawConverted(0, 0, *source, -1);
    for (size_t i = 0; i < 25; ++i)
        EXPECT_EQ(Pixels(*other)[i], Pixels(*source)[i] == 2 ? 6u : 0u);
}

// The exact-palette step, whatever the method and dithering.
TEST(ChangeColorDepth, FewColoursGiveAnExactPaletteInFirstOccurrenceOrder) {
    struct Case {
        int colours;
        int32_t depth, highest;
    };
    for (Case c : {Case{3, 8, 255}, Case{100, 8, 255}, Case{16, 4, 15}, Case{2, 1, 1}})
        for (int32_t method = 0; method <= 3; ++method)
            for (bool dither : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << c.colours << " colours, method " << method << " " << dither);
                // The 143 pixels cover even the 100-colour case, and Cycle24 lays the colours out
                // in list order. First occurrence order is therefore the list order, and pixel i
                // must get index i % n; unused entries must be black.
                std::vector<uint32_t> colours = DistinctColours(c.colours, 11);
                auto s = Cycle24(13, 11, colours);
                s->ChangeColorDepth(method, c.depth, c.highest, dither);
                ASSERT_EQ(s->BitCount, c.depth);
                for (int i = 0; i < (1 << c.depth); ++i)
                    EXPECT_EQ(Rgb(s->ImageColorTable()[i]), i < c.colours ? colours[i] : 0u) << i;
                for (int32_t i = 0; i < 13 * 11; ++i)
                    ASSERT_EQ(s->GetPixel(i % 13, i / 13), uint32_t(i % c.colours)) << i;
            }
}

TEST(ChangeColorDepth, SixteenColourEightBitImageToFourBitsKeepsItsColours) {
    // Exactly sixteen indices are used, most of them above 15, so they cannot be kept in 4 bits
    // and must be renumbered. Only colours are compared, which leaves the new order of the palette
    // open.
    auto s = MakeNoise(10, 7, 8, 21, {3, 40, 41, 42, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 255});
    std::mt19937 rng(5);
    for (auto& q : s->ColorTable)
        q = Quad(rng() & 0xFFFFFF);
    s->UpdatePalette();
    std::vector<uint32_t> before = Colours(*s);
    for (int32_t method = 0; method <= 3; ++method) {
        // ChangeColorDepth works in place, so each method starts from a fresh copy; the 1 x 1
        // surface is only something to copy into.
        auto t = MakeSurface(1, 1, 8);
        t->CopyFrom(*s);
        t->ChangeColorDepth(method, 4, 15, true);
        EXPECT_EQ(t->BitCount, 4);
        EXPECT_EQ(Colours(*t), before) << method;
    }
}

TEST(ChangeColorDepth, WideningIndexedKeepsIndicesAndBlackensTheRest) {
    auto s = Noisy(4, 9);
    std::vector<uint32_t> raw = Pixels(*s);
    TColorTable table = s->ColorTable;
    s->ChangeColorDepth(0, 8, 255, false);
    ASSERT_EQ(s->BitCount, 8);
    EXPECT_EQ(Pixels(*s), raw);
    // Entries 16 to 255 held random colours in the source's table but meant nothing at 4 bits.
    // Once the image has 8 bits they are real entries, so they must come out black.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(s->ImageColorTable()[i], i < 16 ? table[i] : TRGBQuad{}) << i;
}

// 32-bit pixels differing only in the top byte are one colour: 200 colours in 400 words still fit.
TEST(ChangeColorDepth, TopByteOnlyDifferencesDoNotOverflowTheTable) {
    std::vector<uint32_t> colours = DistinctColours(200, 4);
    for (int32_t method = 0; method <= 3; ++method) {
        auto s = MakeSurface(40, 20, 32);
        for (int32_t i = 0; i < 800; ++i)
            s->SetPixel(i % 40, i / 40, colours[i % 200] | (i % 400 < 200 ? 0x11000000u : 0xEE000000u));
        // The alpha plane is separate from the top byte of the pixels. A marked value in it shows
        // that the plane survives the change of depth, though the top bytes do not.
        s->CreateAlpha();
        s->AlphaPlane->SetPixel(3, 2, 77);
        s->ChangeColorDepth(method, 8, 255, false);
        ASSERT_EQ(s->BitCount, 8);
        // Pixels 0 and 200 hold the same colour under top bytes $11 and $EE, so both must get
        // index 0.
        for (int32_t i = 0; i < 800; ++i)
            ASSERT_EQ(s->GetPixel(i % 40, i / 40), uint32_t(i % 200)) << method << " " << i;
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(Rgb(s->ImageColorTable()[i]), colours[i]);
        ASSERT_TRUE(s->AlphaPlane);
        EXPECT_EQ(s->AlphaPlane->GetPixel(3, 2), 77u);
    }
}

// An 8-bit image with more colours than wanted reaches the palette quantisers (widened to 24 bits).
TEST(ChangeColorDepth, EightBitImageReducedByEveryQuantiser) {
    auto source = MakeSurface(32, 16, 8);
    for (int i = 0; i < 256; ++i)
        source->ColorTable[i] = MakeRGBQuad(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                            static_cast<uint8_t>((i * 7) & 255));
    source->UpdatePalette();
    // Each of the 256 entries is used by two neighbouring pixels. As red equals the index, all 256
    // colours differ, well above the 16 asked for below, even when the target depth is 8 as well.
    for (int32_t i = 0; i < 512; ++i)
        source->SetPixel(i % 32, i / 32, static_cast<uint32_t>(i / 2));
    std::vector<uint32_t> before = Colours(*source);
    for (int32_t depth : {8, 4})
        for (int32_t method = 0; method <= 3; ++method)
            for (bool dither : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "depth " << depth << " method " << method << " " << dither);
                auto s = MakeSurface(1, 1, 8);
                s->CopyFrom(*source);
                ASSERT_NO_THROW(s->ChangeColorDepth(method, depth, 15, dither));
                ASSERT_EQ(s->BitCount, depth);
                std::vector<uint32_t> after = Colours(*s);
                std::set<uint32_t> used(after.begin(), after.end());
                // Every method keeps to the count asked.
                EXPECT_LE(used.size(), 16u);
                double error = 0;
                for (size_t i = 0; i < after.size(); ++i)
                    for (int shift : {0, 8, 16})
                        error += std::abs(int((after[i] >> shift) & 255) - int((before[i] >> shift) & 255));
                // The mean error per channel over 512 pixels and three channels. Without this
                // bound, a result that keeps to 16 colours but maps them badly would still pass.
                EXPECT_LT(error / (after.size() * 3), 48.0);
            }
}

TEST(ChangeColorDepth, DitheredOctreeChoiceTakesTheFixedPaletteOnlyWhereTheCountAllowsIt) {
    // The multiplier gives 512 different colours: products up to i = 510 stay below 2^24, and i =
    // 511 wraps round to 8623, which is no multiple of 0x8051. That is too many for an exact
    // palette, so a quantiser must run.
    auto source = MakeSurface(32, 16, 24);
    for (int32_t i = 0; i < 512; ++i)
        source->SetPixel(i % 32, i / 32, static_cast<uint32_t>(i * 0x8051u) & 0xFFFFFFu);
    for (int32_t highest : {255, 15}) {
        SCOPED_TRACE(highest);
        auto s = MakeSurface(1, 1, 24);
        s->CopyFrom(*source);
        s->ChangeColorDepth(1, 8, highest, true);
        ASSERT_EQ(s->BitCount, 8);
        std::set<uint32_t> fixed;
        for (int k = 0; k < StaticPaletteCount; ++k)
            fixed.insert(Rgb(StaticPalette()[k]));
        const std::vector<uint32_t> after = Colours(*s);
        const std::set<uint32_t> used(after.begin(), after.end());
        EXPECT_LE(used.size(), size_t(highest + 1));
        // With 256 entries allowed, each colour used must come from the fixed palette. With 16
        // allowed, only the number of colours is checked.
        if (highest == 255) {
            for (uint32_t c : used)
                EXPECT_TRUE(fixed.count(c)) << std::hex << c;
        }
    }
}

TEST(ChangeColorDepth, IndexedToOneBitKeepsTheTwoIndicesUsed) {
    auto s = MakeNoise(9, 4, 4, 2, {3, 7});
    s->ColorTable[3] = Quad(0xFF0000);
    s->ColorTable[7] = Quad(0x0000FF);
    s->UpdatePalette();
    std::vector<uint32_t> before = Colours(*s);
    // A highest index of 0 asks for a single colour, yet the image must still keep both, since a
    // 1-bit table has two entries anyway.
    for (int32_t highest : {0, 1}) {
        auto t = MakeSurface(1, 1, 4);
        t->CopyFrom(*s);
        t->ChangeColorDepth(0, 1, highest, false);
        EXPECT_EQ(t->BitCount, 1);
        EXPECT_EQ(Colours(*t), before) << highest;
    }
}

TEST(ChangeColorDepth, DeepTargetsPackChannels) {
    struct Case {
        int32_t depth;
        uint32_t raw;
    };
    // (255, 128, 8): 5 bits 31, 16, 1; 6-bit green 32; 32 bits with the top byte $FF.
    for (Case c : {Case{15, (31u << 10) | (16u << 5) | 1}, Case{16, (31u << 11) | (32u << 5) | 1},
                   Case{24, 0xFF8008}, Case{32, 0xFFFF8008}})
        for (int32_t from : {24, 8}) {
            // The same colour comes either straight from 24-bit pixels or through palette entry 4,
            // and both ways must pack to the same raw value, for example 0x7E01 at 15 bits and
            // 0xFC01 at 16.
            auto s = MakeFilled(3, 2, from, from == 8 ? 4 : 0xFF8008);
            if (from == 8) {
                s->ColorTable[4] = Quad(0xFF8008);
                s->UpdatePalette();
            }
            s->ChangeColorDepth(0, c.depth, 255, false);
            EXPECT_EQ(GetDIBColorDepth(*s), c.depth);
            EXPECT_EQ(Pixels(*s), std::vector<uint32_t>(6, c.raw)) << c.depth << " from " << from;
        }
}

TEST(ChangeColorDepth, ManyColoursQuantisedByTheFastConversion) {
    auto s = MakeNoise(40, 30, 24, 12);
    for (bool dither : {false, true}) {
        auto t = MakeSurface(1, 1, 24);
        t->CopyFrom(*s);
        t->ChangeColorDepth(0, 8, 63, dither);
        ASSERT_EQ(t->BitCount, 8);
        // The raw indices are compared, not the colours: a highest index of 63 means that no pixel
        // may point past entry 63.
        std::vector<uint32_t> used = Pixels(*t);
        EXPECT_LE(*std::max_element(used.begin(), used.end()), 63u);
    }
    // More colours wanted than 8 bits hold: held to 256, not written past the table.
    std::vector<uint32_t> colours = DistinctColours(300, 8);
    // 600 pixels hold each of the 300 colours twice. If 299 were cut to a byte it would become 43,
    // leaving at most 44 entries, so the demand for more than 200 used indices also catches that.
    auto many = Cycle24(30, 20, colours);
    many->ChangeColorDepth(0, 8, 299, false);
    ASSERT_EQ(many->BitCount, 8);
    std::vector<uint32_t> used = Pixels(*many);
    EXPECT_GT(std::set<uint32_t>(used.begin(), used.end()).size(), 200u);
    // Depths the surface cannot have change nothing.
    std::vector<uint32_t> before = Pixels(*s);
    s->ChangeColorDepth(0, 12, 255, false);
    EXPECT_EQ(s->BitCount, 24);
    EXPECT_EQ(Pixels(*s), before);
}

// Greying 24-bit pixels to 8 bits on one shared palette: pixels nothing else holds turn grey in their own
// memory (in bands side by side), pixels another surface shares are greyed into a new image; both give
// every pixel its level and the levels in the order a scan from the top meets them, whatever the width
// (rows padded or not) and however many threads split the rows, and the sharer keeps its colours.
TEST(SharedPaletteDepth, GreyFirstGivesTheSameLevelsInPlaceAsFromSharedPixels) {
    const int64_t threshold = RasterSplitThreshold();
    // Both this threshold and the thread count outlast the surfaces, so the old threshold is kept
    // to be set again at the end.
    SetRasterSplitThreshold(1);
    struct TSize {
        int32_t w, h;
    };
    // Each past the size from which pixels live in swappable memory.
    for (const TSize size : {TSize{2, 40000}, TSize{3, 30000}, TSize{17, 6000}, TSize{301, 300}})
        for (const int32_t threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h) + ", " +
                         std::to_string(threads) + " threads");
            SetRasterThreads(threads);
            TDIBSurface source;
            source.SetSize(size.w, size.h, 24);
            std::mt19937 rng(uint32_t(size.w * 7 + threads));
            // Rows are filled through the scan line and only up to width * 3, so the padding is
            // not written: at width 17 that is 51 bytes of a 52-byte DIB row.
            for (int32_t y = 0; y < size.h; ++y) {
                uint8_t* row = source.GetScanLine(y);
                for (int32_t x = 0; x < size.w * 3; ++x)
                    row[x] = uint8_t(rng());
            }
            const std::vector<uint32_t> colours = Colours(source);
            // The steps depend on each other: counting gathers what Build makes the palette from,
            // and Convert needs that palette. SetGreyFirst precedes Count so that levels are
            // counted, not colours; at most 256 levels exist, which fit the table exactly, while
            // random 24-bit colours would not.
            auto grey = [](TDIBSurface& s) {
                TSharedPaletteDepth depth(2, 8, 255, false);
                depth.SetGreyFirst();
                depth.Count(s);
                depth.Build();
                depth.Convert(s);
            };
            TDIBSurface own, shared, sharer;
            own.CopyFrom(source);
            shared.CopyFrom(source);
            // Sharing has to happen before the greying, and sharer has to stay alive through it;
            // otherwise shared would be the only holder of its pixels and both runs would test the
            // same case.
            sharer.ShareFrom(shared);
            grey(own);
            grey(shared);
            ASSERT_EQ(own.BitCount, 8);
            ASSERT_EQ(shared.BitCount, 8);
            // The memory behind the greyed image must have exactly the size of the 8-bit image,
            // not that of the 24-bit one it started from. Without a swap stream the value is -1,
            // which fails as well.
            EXPECT_EQ(own.Image().SwapStream ? own.Image().SwapStream->GetSize() : -1, own.Size);
            // Had the greying written into the shared memory, these colours would have changed.
            EXPECT_EQ(Colours(sharer), colours);
            EXPECT_TRUE(std::equal(own.ColorTable.begin(), own.ColorTable.end(), shared.ColorTable.begin()));
            EXPECT_EQ(Pixels(own), Pixels(shared));
            // The first level met from the top comes first, and every pixel has its level.
            EXPECT_EQ(own.GetPixel(0, 0), 0u);
            // Counts every pixel that is off, but only the first three are reported one by one; a
            // total failure would otherwise print up to 102000 messages.
            int64_t wrong = 0;
            for (int32_t y = 0; y < size.h; ++y)
                for (int32_t x = 0; x < size.w; ++x) {
                    const uint32_t c = colours[size_t(y) * size_t(size.w) + size_t(x)];
                    // The expected level comes from the colour saved before greying. Multiplying
                    // by 0x010101 puts it in all three channels: level $40 gives 0x404040.
                    const uint8_t level = GreyLevel(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
                    if (ToneDepthColourAt(own, x, y) != uint32_t(level) * 0x010101u && wrong++ < 3)
                        ADD_FAILURE() << "pixel " << x << ", " << y;
                }
            EXPECT_EQ(wrong, 0);
        }
    SetRasterThreads(0);
    SetRasterSplitThreshold(threshold);
}
