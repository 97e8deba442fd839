/*
 * Quantizes generated 24-bit bitmaps with an octree, median cut or a fixed palette, and checks the
 * results against hand-worked values, a repeated run or a plain rendering of the same rule. A
 * colour function fills a bitmap, a quantizer turns it into a new one, and small helpers read
 * palette indices and colours back out of that result. Error diffusion and the sliding window
 * filter are also called directly, with their own quantizer or callback. Images with random
 * content use fixed seeds. The two tests of threaded work change the raster thread count and split
 * threshold, which other code shares, and put both back before they compare anything.
 */
#include "raster/ErrDef.h"
#include "raster/MedianCut.h"
#include "raster/Octree.h"
#include "raster/StaticErrDef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "platform/Exceptions.h"
#include "raster/RowSplit.h"

using namespace vell;

namespace {

// A 24-bit bitmap whose pixel x, y is colour(x, y) ($RRGGBB).
std::unique_ptr<TDIB> Bitmap24(int32_t w, int32_t h,
                               const std::function<uint32_t(int32_t, int32_t)>& colour) {
    auto dib = std::make_unique<TDIB>();
    dib->SetSize(w, h, 24);
    // The colour function is called once per pixel, row by row from the left. Photo depends on
    // this, because its function draws from a random generator with each call.
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = dib->GetScanLine(y);
        for (int32_t x = 0; x < w; ++x, p += 3) {
            uint32_t c = colour(x, y);
            // Pixels lie in memory as blue, green, red, so the low byte of $RRGGBB goes first.
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
        }
    }
    return dib;
}

// A smooth ramp with noise: many colours, some repeated.
std::unique_ptr<TDIB> Photo(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    return Bitmap24(w, h, [&](int32_t x, int32_t y) {
        // The noise runs from -20 to 20, as rng() % 41 gives 0 to 40. The clamp keeps a channel
        // near 0 or 255 from wrapping into its neighbour when the three are shifted together.
        auto ch = [&](int v) {
            return static_cast<uint32_t>(std::clamp(v + static_cast<int>(rng() % 41) - 20, 0, 255));
        };
        return ch(x * 255 / w) << 16 | ch(y * 255 / h) << 8 | ch((x + y) * 127 / (w + h) + 64);
    });
}

// Gives the $RRGGBB colour an 8-bit result shows at x, y, by looking its index byte up in the
// colour table. This lets tests compare colours without fixing the order of the palette entries.
uint32_t ColourOf(TDIB& dib, int32_t x, int32_t y) {
    const TRGBQuad& q = dib.ColorTable[dib.GetScanLineReadOnly(y)[x]];
    return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
}

// Only for bitmaps with one byte per pixel. The set is ordered, so its last element is the highest
// index in use, and it is empty only for a bitmap without pixels.
std::set<int> UsedIndices(TDIB& dib) {
    std::set<int> used;
    for (int32_t y = 0; y < dib.Height; ++y)
        for (int32_t x = 0; x < dib.Width; ++x)
            used.insert(dib.GetScanLineReadOnly(y)[x]);
    return used;
}

// Compares two 8-bit results. Sizes and depths are checked first so that the row comparison stays
// inside both bitmaps, and only Width bytes of each row count, which leaves any padding at the
// row's end out of it.
bool SamePixelsAndTable(TDIB& a, TDIB& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.BitCount != b.BitCount ||
        a.ColorTable != b.ColorTable)
        return false;
    for (int32_t y = 0; y < a.Height; ++y)
        if (std::memcmp(a.GetScanLineReadOnly(y), b.GetScanLineReadOnly(y), static_cast<size_t>(a.Width)) !=
            0)
            return false;
    return true;
}

using TQuantizer = std::function<std::unique_ptr<TDIB>(TDIB&)>;

// Limit serves twice: as the largest number of different indices a result may use, and as the
// bound every index must stay below.
struct TNamedQuantizer {
    const char* Name;
    int Limit;
    TQuantizer Run;
};

// The octree takes a number of colours, the median cut a depth in bits, so depth 4 has Limit 16.
// The "held to" entries pass a smaller cap beside depth 8, and that cap is their Limit. The static
// palette has 6 red, 7 green and 5 blue levels, 210 entries in all.
std::vector<TNamedQuantizer> Quantizers() {
    return {
        {"octree 2", 2, [](TDIB& b) { return OctreeQuantize(b, 2); }},
        {"octree 16", 16, [](TDIB& b) { return OctreeQuantize(b, 16); }},
        {"octree 256", 256, [](TDIB& b) { return OctreeQuantize(b, 256); }},
        {"median cut 1", 2, [](TDIB& b) { return MedianCutQuantize(b, 1); }},
        {"median cut 4", 16, [](TDIB& b) { return MedianCutQuantize(b, 4); }},
        {"median cut 8", 256, [](TDIB& b) { return MedianCutQuantize(b, 8); }},
        {"variance 4", 16, [](TDIB& b) { return MedianCutQuantizeByVariance(b, 4); }},
        {"dither 4", 16, [](TDIB& b) { return MedianCutDither(b, 4); }},
        {"variance dither 8", 256, [](TDIB& b) { return MedianCutDitherByVariance(b, 8); }},
        {"median cut 8 held to 10", 10, [](TDIB& b) { return MedianCutColors(b, 8, 10, false, false); }},
        {"variance dither 8 held to 5", 5, [](TDIB& b) { return MedianCutColors(b, 8, 5, true, true); }},
        {"static", 210, [](TDIB& b) { return StaticPaletteDither(b); }},
    };
}

} // namespace

// Enough distinct colours that the octree trims itself while colours are added.
TEST(Quantizers, StayWithinTheirColourCountAndAreDeterministic) {
    auto photo = Photo(320, 240, 5);
    for (const TNamedQuantizer& q : Quantizers()) {
        // Both runs get the same source bitmap, so state left over from the first run, or a change
        // it made to the source, would show as a difference in the second.
        auto a = q.Run(*photo);
        auto b = q.Run(*photo);
        ASSERT_EQ(a->BitCount, 8) << q.Name;
        EXPECT_EQ(a->Width, 320);
        EXPECT_LE(UsedIndices(*a).size(), size_t(q.Limit)) << q.Name;
        // A count within the limit is not enough: two indices such as 0 and 200 would pass it for
        // a limit of 2, but fail here.
        EXPECT_LT(*UsedIndices(*a).rbegin(), q.Limit) << q.Name;
        EXPECT_TRUE(SamePixelsAndTable(*a, *b)) << q.Name;
    }
}

TEST(Quantizers, RefuseWrongBitmapsAndArguments) {
    auto photo = Photo(4, 4, 1);
    TDIB eight;
    eight.SetSize(4, 4, 8);
    // 1 and 257 lie just outside the range, as 2 and 256 are both accepted in the list of
    // quantizers above.
    EXPECT_THROW(OctreeQuantize(*photo, 1), EInvalidGraphicOperation);
    EXPECT_THROW(OctreeQuantize(*photo, 257), EInvalidGraphicOperation);
    EXPECT_THROW(OctreeQuantize(eight, 16), EInvalidGraphicOperation);
    EXPECT_THROW(MedianCutQuantize(*photo, 9), EInvalidGraphicOperation);
    EXPECT_THROW(MedianCutQuantize(eight, 4), EInvalidGraphicOperation);
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and could not share one braced list.
    for (auto run : {+[](TDIB& b) { StaticPaletteDither(b); }, +[](TDIB& b) { MedianCutDither(b, 4); }}) {
        try {
            run(eight);
            // Reached only when nothing was thrown. An exception not derived from EVellError
            // passes the handler and fails the test too.
            ADD_FAILURE();
        } catch (const EVellError& e) {
            EXPECT_STREQ(e.what(), "BitmapFiletr accepts only 24Bit DIB");
        }
    }
}

TEST(Octree, KeepsColoursThatDifferInTheirTopSixBits) {
    const uint32_t colours[3] = {0x102030, 0xF0E0D0, 0x10FF20};
    auto bitmap = Bitmap24(6, 2, [&](int32_t x, int32_t y) { return colours[(x + y) % 3]; });
    auto result = OctreeQuantize(*bitmap, 256);
    EXPECT_EQ(UsedIndices(*result).size(), 3u);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(ColourOf(*result, x, y), colours[(x + y) % 3]);

    // 100 colours apart in their top 6 bits come back exactly.
    auto colour = [](int32_t x, int32_t) {
        // Steps of 16 change the top six bits of red or green, so each colour has a leaf to itself
        // and its average is the colour unchanged. Pixel 37, for example, has red 7 * 16 + 3 = 115
        // and green 3 * 16 + 5 = 53.
        return uint32_t(x % 10 * 16 + 3) << 16 | uint32_t(x / 10 * 16 + 5) << 8 | 7u;
    };
    auto hundred = Bitmap24(100, 1, colour);
    result = OctreeQuantize(*hundred, 256);
    EXPECT_EQ(UsedIndices(*result).size(), 100u);
    for (int32_t x = 0; x < 100; ++x)
        EXPECT_EQ(ColourOf(*result, x, 0), colour(x, 0));
}

TEST(Octree, TrimsWhileColoursAreAddedThenReduces) {
    TOctree tree;
    std::mt19937 rng(2);
    int32_t most = 0, trims = 0;
    for (int i = 0; i < 300000; ++i) {
        // Adding a colour can only lower the node count if the tree trimmed itself within that
        // call, so a count below this one marks a trim.
        const int32_t before = tree.NodeCount;
        tree.AddColor(rng() & 0xFFFFFF);
        most = std::max(most, tree.NodeCount);
        if (tree.NodeCount < before) {
            ++trims;
            EXPECT_LE(tree.NodeCount, 99000);
        }
    }
    EXPECT_LE(most, 100000); // trimmed as soon as it reached 100,001
    EXPECT_GT(trims, 0);
    // Reduce has to come before BuildPalette, since the palette gets one entry for each leaf that
    // remains.
    tree.Reduce(64);
    EXPECT_LE(tree.LeafCount, 64);
    tree.BuildPalette();
    EXPECT_EQ(tree.PaletteCount, tree.LeafCount);
    // Trims and merges fold pixel counts into parent nodes, so the root still accounts for every
    // colour added.
    EXPECT_EQ(tree.Root->PixelCount, 300000);
}

// Merging the root's leaves at once would leave a single colour of any image.
TEST(Octree, FewColoursOfAGradientAreAsManyAsAsked) {
    std::unique_ptr<TDIB> gradients[] = {
        Bitmap24(64, 8, [](int32_t x, int32_t) { return uint32_t(x * 4) << 16 | uint32_t(255 - x * 4); }),
        Photo(160, 120, 7)};
    for (const auto& bitmap : gradients)
        for (const int32_t colors : {2, 3, 5}) {
            const size_t used = UsedIndices(*OctreeQuantize(*bitmap, colors)).size();
            EXPECT_LE(used, size_t(colors));
            // An upper bound alone would accept an image collapsed to a single colour, so at least
            // two must survive, even when only two were asked for.
            EXPECT_GE(used, 2u) << colors;
        }
}

TEST(Octree, AveragesColoursThatShareTheirTopSixBits) {
    // Three pixels of (100, 100, 100) and one of (103, 101, 102): one leaf, its average.
    auto bitmap = Bitmap24(4, 1, [](int32_t x, int32_t) { return x == 3 ? 0x676566u : 0x646464u; });
    auto result = OctreeQuantize(*bitmap, 256);
    // 100 to 103 all give 25 once the two low bits are dropped, which is why the four pixels meet
    // in one leaf.
    EXPECT_EQ(UsedIndices(*result).size(), 1u);
    EXPECT_EQ(ColourOf(*result, 3, 0), 0x646464u); // 403 / 4, 401 / 4, 402 / 4, fractions dropped
}

TEST(MedianCut, OneColourGivesOneEntryWhateverTheDepth) {
    auto bitmap = Bitmap24(5, 3, [](int32_t, int32_t) { return 0x4080C1u; });
    for (int depth = 0; depth <= 8; ++depth)
        for (auto run : {MedianCutQuantize, MedianCutQuantizeByVariance}) {
            auto result = run(*bitmap, depth);
            // A single colour leaves nothing to split, so even depth 8 fills only entry 0, and
            // entry 1 keeps its zero value.
            EXPECT_EQ(UsedIndices(*result), std::set<int>{0}) << depth;
            EXPECT_EQ(ColourOf(*result, 0, 0), 0x4080C1u);
            EXPECT_EQ(result->ColorTable[1], TRGBQuad{}) << depth;
        }
}

TEST(MedianCut, SplitsAtTheWeightedMeanOfTheWidestAxis) {
    // Red spans 0..200 (weighted 240), green 0..160 (224): the cut is on red, upper part first.
    const uint32_t colours[4] = {0x000000, 0x00A000, 0xC80000, 0xC8A000};
    auto bitmap = Bitmap24(4, 1, [&](int32_t x, int32_t) { return colours[x]; });
    auto result = MedianCutQuantize(*bitmap, 1);
    // The mean red is 100, so the lower part holds the two pixels with red 0. Their greens 0 and
    // 160 average 80, which is 0x50.
    EXPECT_EQ(ColourOf(*result, 0, 0), 0x005000u);
    EXPECT_EQ(ColourOf(*result, 2, 0), 0xC85000u);
    EXPECT_EQ(result->GetScanLineReadOnly(0)[2], 0); // the upper part made entry 0

    // By variance green wins here: weights 3 and 4 on equal variances.
    const uint32_t squares[4] = {0x000000, 0x00A000, 0xA00000, 0xA0A000};
    bitmap = Bitmap24(4, 1, [&](int32_t x, int32_t) { return squares[x]; });
    result = MedianCutQuantizeByVariance(*bitmap, 1);
    // The cut on green puts reds 0 and 160 together in each part, so both entries have red 80. A
    // cut on red would give 0x005000 and 0xA05000 instead.
    EXPECT_EQ(ColourOf(*result, 0, 0), 0x500000u);
    EXPECT_EQ(ColourOf(*result, 1, 0), 0x50A000u);
}

TEST(StaticPalette, MapsEachChannelToItsLevel) {
    // The index is red level * 35 + green level * 5 + blue level. Here red 10 and blue 30 fall to
    // level 0 and green 200 goes to level 5, giving 25.
    EXPECT_EQ(StaticPaletteIndex(10, 200, 30), 25);
    EXPECT_EQ(StaticPalette()[25], MakeRGBQuad(0, 214, 0));
    EXPECT_EQ(StaticPalette()[209], MakeRGBQuad(255, 255, 255));
    // The largest values that still round down to level 0, and on the next line the smallest that
    // reach level 1 in each channel. Finer channels switch earlier: green at 22, blue at 32.
    EXPECT_EQ(StaticPaletteIndex(25, 21, 31), 0);
    EXPECT_EQ(StaticPaletteIndex(26, 22, 32), 35 + 5 + 1);

    // The red error 25 of the first grey lowers the next red to 128 - 25 * 7 div 16 = 118.
    auto grey = Bitmap24(2, 1, [](int32_t, int32_t) { return 0x808080u; });
    auto result = StaticPaletteDither(*grey);
    EXPECT_EQ(ColourOf(*result, 0, 0), 0x998080u);
    // 118 is nearer to the red level 102 (0x66) than to 153. Green and blue have a level at
    // exactly 128, so they pass on no error.
    EXPECT_EQ(ColourOf(*result, 1, 0), 0x668080u);
    EXPECT_EQ(result->GetScanLineReadOnly(0)[0], 3 * 35 + 3 * 5 + 2);
}

// ErrorDiffuse against a direct rendering of its rule on the whole image.
TEST(ErrorDiffuse, MatchesTheRuleAppliedRowByRow) {
    const int32_t w = 8, h = 5;
    std::mt19937 rng(9);
    std::vector<int> px(static_cast<size_t>(w * h * 3));
    for (int& v : px)
        v = static_cast<int>(rng() % 256);
    // The bitmap takes its copy of px here, so the reference loop below can later spread errors
    // through px without changing the input of ErrorDiffuse.
    auto bitmap = Bitmap24(w, h, [&](int32_t x, int32_t y) {
        const int* p = &px[static_cast<size_t>(3 * (y * w + x))];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
    });
    TQuantizeToStaticColor quantizer;
    auto result = ErrorDiffuse(*bitmap, quantizer);

    // Null stands for a neighbour outside the image, whose share of the error is dropped. No check
    // for y below 0 is needed, as errors move only right and down.
    auto at = [&](int32_t x, int32_t y, int c) -> int* {
        return x >= 0 && x < w && y < h ? &px[static_cast<size_t>(3 * (y * w + x) + c)] : nullptr;
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const TRGBQuad& q = StaticPalette()[static_cast<size_t>(
                StaticPaletteIndex(static_cast<uint8_t>(*at(x, y, 0)), static_cast<uint8_t>(*at(x, y, 1)),
                                   static_cast<uint8_t>(*at(x, y, 2))))];
            const int quantised[3] = {q.rgbRed, q.rgbGreen, q.rgbBlue};
            const uint8_t* out = result->GetScanLineReadOnly(y) + 3 * x;
            for (int c = 0; c < 3; ++c) {
                // px holds red first while the bitmap holds blue first, hence 2 - c. ASSERT stops
                // at the first wrong pixel, because its error would spread to all that follow.
                ASSERT_EQ(out[2 - c], quantised[c]) << x << "," << y;
                // Positive when the chosen level is too bright, so the neighbours are darkened.
                // For 128 shown as 153, d is 25 and the pixel to the right drops by 25 * 7 / 16 =
                // 10, the one below by 7. The division drops fractions toward zero for both signs,
                // and each share is clamped as it is added, so the order of the pixels affects the
                // result.
                const int d = quantised[c] - *at(x, y, c);
                const struct {
                    int32_t Dx, Dy, Weight;
                } spread[4] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
                for (const auto& s : spread)
                    if (int* v = at(x + s.Dx, y + s.Dy, c)) *v = std::clamp(*v - d * s.Weight / 16, 0, 255);
            }
        }
}

TEST(BitmapFilter24, WindowHoldsElevenRowsWithZerosOutside) {
    auto bitmap = Bitmap24(3, 7, [](int32_t x, int32_t y) { return uint32_t(y * 16 + x + 1) * 0x010101u; });
    struct TSeen {
        std::map<std::pair<int, int>, std::vector<int>> Values;
    } seen;
    // Each row pointer starts five pixels left of x, so pixel x is at byte 15 and rows[5] is row y
    // itself. The callback captures nothing and reaches seen through the data pointer. Values are
    // keyed by position, so the order of calls is free, but a second call for one pixel would
    // lengthen its list and fail the comparison.
    auto result = BitmapFilter24(
        *bitmap,
        [](int32_t x, int32_t y, uint8_t* const* rows, uint8_t* out, void* data) {
            // Pixel x of rows 0, 4, 5 (and left of it), 6 and 10.
            auto& v = static_cast<TSeen*>(data)->Values[{x, y}];
            for (const uint8_t* p :
                 {rows[0] + 15, rows[4] + 15, rows[5] + 12, rows[5] + 15, rows[6] + 15, rows[10] + 15})
                v.push_back(*p);
            std::memcpy(out, rows[5] + 15, 3);
        },
        &seen);
    // Values inside the image run from 1 to 99, so a zero can only come from outside it.
    auto value = [](int32_t x, int32_t y) { return y < 0 || y >= 7 || x < 0 ? 0 : (y * 16 + x + 1); };
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            const std::vector<int> expected = {value(x, y - 5), value(x, y - 1), value(x - 1, y),
                                               value(x, y),     value(x, y + 1), value(x, y + 5)};
            EXPECT_EQ(seen.Values[std::make_pair(x, y)], expected) << x << "," << y;
            EXPECT_EQ(result->GetScanLineReadOnly(y)[3 * x], value(x, y));
        }
}

TEST(ErrorDiffusion, RowsOnSeveralThreadsGiveTheOneThreadResult) {
    // Strong errors (few colours), saturated corners (the clamping makes the order of the errors
    // matter), and widths around the threads' block of pixels.
    for (const auto& size : {std::pair{300, 97}, std::pair{64, 50}, std::pair{65, 7}, std::pair{3, 40}}) {
        const int32_t w = size.first, h = size.second;
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        auto photo = Bitmap24(w, h, [&](int32_t x, int32_t y) {
            const uint32_t r = x < w / 3 ? 255 : uint32_t(x * 255 / w);
            const uint32_t g = y < h / 4 ? 0 : uint32_t((x * 7 + y * 13) & 255);
            return r << 16 | g << 8 | uint32_t((x * y) & 255);
        });
        TMedianCut cut;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* p = photo->GetScanLineReadOnly(y);
            for (int32_t x = 0; x < w; ++x, p += 3)
                cut.AddColor(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        }
        // Every pixel has to be counted before Build, and the quantizer is made from the finished
        // cut. Both runs below then use the same palette, so only the diffusion can make them
        // differ.
        cut.Build(2, true, true);
        TMedianCutQuantizeColor quantizer(cut);
        const int32_t oldThreads = RasterThreads();
        const int64_t oldThreshold = RasterSplitThreshold();
        SetRasterThreads(1);
        auto one = ErrorDiffuse(*photo, quantizer, false);
        SetRasterThreads(7);
        // The lowered threshold lets images as small as 3 x 40 be split among threads.
        SetRasterSplitThreshold(1);
        auto many = ErrorDiffuse(*photo, quantizer, false);
        // Restored before the ASSERTs, which leave the test when they fail and would otherwise
        // hand seven threads on to later tests.
        SetRasterThreads(oldThreads);
        SetRasterSplitThreshold(oldThreshold);
        ASSERT_EQ(many->Width, w);
        ASSERT_EQ(many->Height, h);
        bool same = true;
        // Compares three bytes per pixel, as this result is 24-bit, and gathers the rows into one
        // flag so that a mismatch is reported once per size.
        for (int32_t y = 0; y < h; ++y)
            same = same &&
                   std::memcmp(one->GetScanLineReadOnly(y), many->GetScanLineReadOnly(y), size_t(3) * w) == 0;
        EXPECT_TRUE(same);
    }
}

TEST(MedianCut, CountingAndLookupOnSeveralThreadsGiveTheOneThreadResult) {
    // Heights below, at and above the counting chunks, and a one-pixel-wide image.
    for (auto [w, h] : {std::pair{97, 301}, std::pair{40, 16}, std::pair{5, 3}, std::pair{1, 77}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        auto photo = Photo(w, h, 11);
        for (auto run : {MedianCutQuantize, MedianCutQuantizeByVariance, MedianCutDither}) {
            const int32_t oldThreads = RasterThreads();
            const int64_t oldThreshold = RasterSplitThreshold();
            // The single-threaded run comes first as the reference. The settings are saved and
            // restored for each quantizer, so every pass starts from the same state.
            SetRasterThreads(1);
            auto one = run(*photo, 8);
            SetRasterThreads(7);
            SetRasterSplitThreshold(1);
            auto many = run(*photo, 8);
            SetRasterThreads(oldThreads);
            SetRasterSplitThreshold(oldThreshold);
            // The colour tables are compared as well as the pixels, so a miscount that shifts a
            // palette entry shows even where the indices agree.
            EXPECT_TRUE(SamePixelsAndTable(*one, *many));
        }
    }
}
