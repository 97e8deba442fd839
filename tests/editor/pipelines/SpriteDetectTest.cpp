// Sprite detection: hand-drawn sheets with known answers, and random sheets of every depth compared
// with a plain union-find labelling written apart from the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "editor/pipelines/SpriteDetect.h"

namespace vell {
namespace {

// Runs DetectSprites on small sheets and checks the rectangles, pixels, order, progress and
// stopping it reports. Detect gathers what the sprite callback receives into a list of TFound, and
// Reference builds the same kind of list by a slower, independent method, so the two can be
// compared entry by entry. Fixed sheets from Draw pin down the distance and size rules, while the
// random test covers the depths and background modes. Rectangles are half-open throughout: Right
// and Bottom lie one past the last pixel.
struct TFound {
    TRect Rect;
    std::vector<uint32_t> Pixels; // the output, row by row; empty without an output surface
};

std::string Show(const TRect& r) {
    return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom) + ")";
}

// Row by row from the top left, the same layout Reference uses for its pixels, so the vectors
// compare directly.
std::vector<uint32_t> ReadAll(TDIBSurface& s) {
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            pixels.push_back(s.GetPixel(x, y));
    return pixels;
}

// Collects the sprites in the order they are reported, and checks on the way that the indices
// count up from 0 without gaps.
std::vector<TFound> Detect(TDIBSurface& sheet, const TSpriteDetectParams& params, bool withOutput = true) {
    TDIBSurface output;
    // The size and depth set here seldom fit a sprite, so the checks in the callback hold only if
    // the detector resizes the surface and gives it the sheet's depth.
    SetDIBSize(output, 8, 8, 24);
    std::vector<TFound> found;
    DetectSprites(
        sheet, params, withOutput ? &output : nullptr,
        [&](int32_t index, const TRect& rect, TDIBSurface* out) {
            EXPECT_EQ(index, static_cast<int32_t>(found.size()));
            TFound f{rect, {}};
            if (out) {
                EXPECT_EQ(out->Width, rect.Width());
                EXPECT_EQ(out->Height, rect.Height());
                EXPECT_EQ(GetDIBColorDepth(*out), GetDIBColorDepth(sheet));
                // One output surface serves all sprites, so its pixels are copied out before the
                // callback returns.
                f.Pixels = ReadAll(*out);
            }
            found.push_back(std::move(f));
        },
        nullptr);
    return found;
}

// An 8-bit sheet from text: '.' is background 0, any other character its own value.
void Draw(TDIBSurface& sheet, const std::vector<std::string>& rows) {
    // The first row sets the width; the other rows must be at least as long, since they are
    // indexed without a check.
    SetDIBSize(sheet, static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), 8);
    for (int32_t y = 0; y < sheet.Height; ++y)
        for (int32_t x = 0; x < sheet.Width; ++x) {
            char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            sheet.SetPixel(x, y, c == '.' ? 0 : static_cast<uint8_t>(c));
        }
}

// One sheet with its settings and the rectangles expected, listed in the order they must be
// reported.
struct TSheetCase {
    const char* Name;
    std::vector<std::string> Rows;
    int32_t Distance, MinWidth, MinHeight;
    std::vector<TRect> Expected;
};

TEST(SpriteDetect, HandDrawnSheetsGiveTheirSpritesInScanOrder) {
    const std::vector<std::string> twoBlocks = {"aaaa..bbbb", "aaaa..bbbb", "aaaa..bbbb", "aaaa..bbbb"};
    // Distance is the largest step between pixel positions on either axis, not the number of empty
    // pixels: blocks ending at x = 3 and starting at x = 6 have two empty columns between them but
    // need distance 3. For the minimum sizes of 8, the 10 x 2 and 1 x 8 groups stay because one
    // side is long enough, while the 5 x 5 group fails on both and is dropped.
    const std::vector<TSheetCase> cases = {
        {"gap of two joins at distance 3", twoBlocks, 3, 1, 1, {{0, 0, 10, 4}}},
        {"gap of two splits at distance 2", twoBlocks, 2, 1, 1, {{0, 0, 4, 4}, {6, 0, 10, 4}}},
        {"gap of two splits at distance 1", twoBlocks, 1, 1, 1, {{0, 0, 4, 4}, {6, 0, 10, 4}}},
        {"diagonal joins at distance 1",
         {"a....", ".a...", "..a..", "...a.", "....a"},
         1,
         1,
         1,
         {{0, 0, 5, 5}}},
        {"either minimum keeps",
         {"aaaaaaaaaa.", "aaaaaaaaaa.", "...........", "bbbbb......", "bbbbb......", "bbbbb......",
          "bbbbb......", "bbbbb......", "...........", "c..........", "c..........", "c..........",
          "c..........", "c..........", "c..........", "c..........", "c.........."},
         1,
         8,
         8,
         {{0, 0, 10, 2}, {0, 9, 1, 17}}},
        {"no background is one sprite", {"abc", "def"}, 1, 1, 1, {{0, 0, 3, 2}}},
        {"the group met first comes first",
         {"....b", "a...b", "a...."},
         1,
         1,
         1,
         {{4, 0, 5, 2}, {0, 1, 1, 3}}},
        {"distance reaches past a row", {"a..", "...", "..b"}, 2, 1, 1, {{0, 0, 3, 3}}},
        {"distance is per axis", {"a..", "...", "...", "..b"}, 2, 1, 1, {{0, 0, 1, 1}, {2, 3, 3, 4}}},
        {"only background", {"...", "..."}, 1, 1, 1, {}},
    };
    for (const TSheetCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDIBSurface sheet;
        Draw(sheet, c.Rows);
        TSpriteDetectParams params;
        params.MergeDistance = c.Distance;
        params.MinWidth = c.MinWidth;
        params.MinHeight = c.MinHeight;
        std::vector<TFound> found = Detect(sheet, params, false);
        // Joined into one text each, so a single comparison covers the count, the order and the
        // coordinates.
        std::string got, want;
        for (const TFound& f : found)
            got += Show(f.Rect);
        for (const TRect& r : c.Expected)
            want += Show(r);
        EXPECT_EQ(got, want);
    }
}

TEST(SpriteDetect, OverlappingRectanglesCopyOnlyTheirOwnPixels) {
    // b lies inside a's rectangle without touching a.
    TDIBSurface sheet;
    Draw(sheet, {"aaaaaa", "a.....", "a...bb", "a...b."});
    // With the default settings 0 is the background and the merge distance must stay below 2,
    // because b's top row lies two rows under a's bar.
    std::vector<TFound> found = Detect(sheet, {});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(Show(found[0].Rect), Show({0, 0, 6, 4}));
    EXPECT_EQ(Show(found[1].Rect), Show({4, 2, 6, 4}));
    const uint32_t a = 'a', b = 'b';
    // Six columns by four rows: where b's three pixels fall inside a's rectangle, the output holds
    // background 0.
    EXPECT_EQ(found[0].Pixels, (std::vector<uint32_t>{a, a, a, a, a, a, a, 0, 0, 0, 0, 0,
                                                      a, 0, 0, 0, 0, 0, a, 0, 0, 0, 0, 0}));
    EXPECT_EQ(found[1].Pixels, (std::vector<uint32_t>{b, b, b, 0}));
}

// A sheet 100 rows high with a dot every 10 rows.
void DottedSheet(TDIBSurface& sheet) {
    // With 100 rows, one row is one percent, which lets the progress test tie percentages to row
    // numbers. The dots are too far apart to join at the default distance.
    SetDIBSize(sheet, 8, 100, 8);
    sheet.FillRect(sheet.GetBounds(), 0);
    for (int32_t y = 0; y < 100; y += 10)
        sheet.SetPixel(3, y, 1);
}

TEST(SpriteDetect, ProgressCountsUpAndAnAbortEndsAtOnce) {
    TDIBSurface sheet;
    DottedSheet(sheet);
    // -1 matches no percentage, so that run goes to the end; 40 aborts in the middle.
    for (int32_t abortAt : {-1, 40}) {
        SCOPED_TRACE(abortAt);
        std::vector<int32_t> percents;
        std::vector<int32_t> spriteRows;
        bool done = DetectSprites(
            sheet, {}, nullptr, [&](int32_t, const TRect& r, TDIBSurface*) { spriteRows.push_back(r.Top); },
            [&](int32_t percent, bool& abort) {
                percents.push_back(percent);
                abort = percent == abortAt;
            });
        EXPECT_EQ(done, abortAt < 0);
        // A full run reports 0 to 100, which is 101 calls; the aborted one reports 0 to 40, which
        // is 41, and nothing after it.
        std::vector<int32_t> want(abortAt < 0 ? 101 : abortAt + 1);
        std::iota(want.begin(), want.end(), 0);
        EXPECT_EQ(percents, want);
        std::vector<int32_t> wantRows;
        // The abort at 40 percent comes before row 40 is searched, so its dot is not reported and
        // the sprites end with the one at row 30.
        for (int32_t y = 0; y < (abortAt < 0 ? 100 : abortAt); y += 10)
            wantRows.push_back(y);
        EXPECT_EQ(spriteRows, wantRows);
    }
}

// All nine million pixels form one group, so a call per pixel nested in the last would exhaust the
// stack.
TEST(SpriteDetect, HugeGroupGrowsWithoutRecursionAndStopsOnTheAbortFlag) {
    TDIBSurface sheet;
    SetDIBSize(sheet, 3000, 3000, 8);
    sheet.FillRect(sheet.GetBounds(), 7);
    std::atomic<bool> stop{false};
    TSpriteDetectParams params;
    // The detector reads the flag through this pointer, so stop has to outlive both calls.
    params.Abort = &stop;
    int32_t sprites = 0;
    TRect rect{};
    auto onSprite = [&](int32_t, const TRect& r, TDIBSurface*) {
        ++sprites;
        rect = r;
    };
    EXPECT_TRUE(DetectSprites(sheet, params, nullptr, onSprite, nullptr));
    EXPECT_EQ(sprites, 1);
    EXPECT_EQ(Show(rect), Show({0, 0, 3000, 3000}));

    // The flag raised before the first row's one group grows stops inside that group.
    sprites = 0;
    // The callback leaves its own abort argument alone, so only the shared flag can end this run.
    // The unfinished group must not be reported as a sprite.
    EXPECT_FALSE(DetectSprites(sheet, params, nullptr, onSprite, [&](int32_t, bool&) { stop = true; }));
    EXPECT_EQ(sprites, 0);
}

TEST(SpriteDetect, NothingWithoutASpriteCallbackOrOnAnEmptySheet) {
    TDIBSurface sheet;
    int32_t calls = 0;
    auto progress = [&](int32_t, bool&) { ++calls; };
    // The sheet has no size yet, so neither callback may run, not even for progress.
    DetectSprites(
        sheet, {}, nullptr, [&](int32_t, const TRect&, TDIBSurface*) { ++calls; }, progress);
    DottedSheet(sheet);
    // Here there are sprites to find but nobody to receive them, and the search must not even
    // report progress.
    DetectSprites(sheet, {}, nullptr, nullptr, progress);
    EXPECT_EQ(calls, 0);
}

// Reference: every pair of non-background pixels within the distance is joined in a union-find; groups
// are ordered by their first pixel in row order.
std::vector<TFound> Reference(TDIBSurface& sheet, const TSpriteDetectParams& p) {
    const int32_t w = sheet.Width, h = sheet.Height, d = p.MergeDistance;
    std::vector<int32_t> parent(static_cast<size_t>(w * h));
    std::iota(parent.begin(), parent.end(), 0);
    // Follows the parents to the root and points each visited entry at its grandparent, which
    // shortens later walks.
    auto find = [&](int32_t i) {
        while (parent[static_cast<size_t>(i)] != i)
            i = parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
        return i;
    };
    auto solid = [&](int32_t x, int32_t y) {
        // Only the masked bits decide. With a mask of 0xFF000000 and value 0, a pixel counts as
        // background whatever its colour, as long as its top byte is 0.
        return (sheet.GetPixel(x, y) & p.BackgroundMask) != p.BackgroundValue;
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (!solid(x, y)) continue;
            // Looks only at pixels later in row order: the rest of this row and the d rows below,
            // to both sides. Pairs with earlier pixels were already joined when those were
            // visited.
            for (int32_t y2 = y; y2 <= std::min(h - 1, y + d); ++y2)
                for (int32_t x2 = std::max(0, x - d); x2 <= std::min(w - 1, x + d); ++x2)
                    if ((y2 > y || x2 > x) && solid(x2, y2)) {
                        int32_t a = find(y * w + x), b = find(y2 * w + x2);
                        // Linking the larger root under the smaller keeps each root the lowest
                        // index of its group, which the ordering of the groups below relies on.
                        parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b); // root: first pixel
                    }
        }
    // The map walks its keys in ascending order, so groups come out by first pixel, the order in
    // which the detector must report them.
    std::map<int32_t, std::vector<int32_t>> groups; // by root, which is the group's first pixel
    for (int32_t i = 0; i < w * h; ++i)
        if (solid(i % w, i / w)) groups[find(i)].push_back(i);
    std::vector<TFound> result;
    for (const auto& [root, members] : groups) {
        // Starts inside out, so the first member sets all four sides.
        TRect r{w, h, 0, 0};
        for (int32_t i : members) {
            r.Left = std::min(r.Left, i % w);
            r.Top = std::min(r.Top, i / w);
            r.Right = std::max(r.Right, i % w + 1);
            r.Bottom = std::max(r.Bottom, i / w + 1);
        }
        // A group is dropped only when both sides are too small; one long enough side keeps it.
        if (r.Width() < p.MinWidth && r.Height() < p.MinHeight) continue;
        // Whatever is not a member stays at the background value, including pixels of other groups
        // inside the rectangle and, in alpha mode, the colours under zero alpha.
        std::vector<uint32_t> pixels(static_cast<size_t>(r.Width() * r.Height()), p.BackgroundValue);
        for (int32_t i : members)
            pixels[static_cast<size_t>((i / w - r.Top) * r.Width() + i % w - r.Left)] =
                sheet.GetPixel(i % w, i / w);
        result.push_back({r, pixels});
    }
    return result;
}

TEST(SpriteDetect, RandomSheetsOfEveryDepthMatchTheReference) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        // The seed fixes the sequence of raw numbers, but the standard leaves the distribution's
        // method to the library, so a seed may give another sheet on another platform.
        std::mt19937 rng(seed);
        auto pick = [&](int32_t lo, int32_t hi) {
            return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
        };
        const int32_t depths[] = {1, 4, 8, 15, 16, 24, 32};
        const int32_t depth = depths[pick(0, 6)];
        // The largest pixel value of the depth, for example 1 for 1 bit and 0xFFFFFF for 24. Depth
        // 32 is handled apart because shifting a 32-bit value by 32 is undefined.
        const uint32_t range = depth == 32   ? 0xFFFFFFFFu
                               : depth == 15 ? 0x7FFFu
                                             : (1u << (depth == 16 ? 16 : depth)) - 1;
        const bool alphaMode = depth == 32 && pick(0, 1) == 1;
        TSpriteDetectParams params;
        // About one sheet in ten gets a distance of 5 to 20, which can reach across much of a
        // sheet or past its edges; the others get 1 to 4.
        params.MergeDistance = pick(0, 9) == 0 ? pick(5, 20) : pick(1, 4);
        params.MinWidth = pick(1, 6);
        params.MinHeight = pick(1, 6);
        params.BackgroundMask = alphaMode ? 0xFF000000u : 0xFFFFFFFFu;
        params.BackgroundValue = alphaMode ? 0 : static_cast<uint32_t>(rng()) & range;
        // Gives a random pixel that is certain to count as solid or as background. In alpha mode
        // the top byte is 1 to 255 or 0 and the colour is random either way. Otherwise a solid
        // value that hits the background moves on by one and wraps: at 1 bit with background 1, it
        // becomes 0.
        auto value = [&](bool solid) -> uint32_t {
            uint32_t v = static_cast<uint32_t>(rng()) & range;
            if (alphaMode) return solid ? v | (static_cast<uint32_t>(pick(1, 255)) << 24) : v & 0xFFFFFF;
            if (solid) return v == params.BackgroundValue ? (v + 1) & range : v;
            return params.BackgroundValue;
        };
        TDIBSurface sheet;
        SetDIBSize(sheet, pick(1, 40), pick(1, 40), depth);
        // The percentage of solid pixels, kept to 30 at most so that separate groups remain
        // likely.
        const int32_t density = pick(1, 30);
        for (int32_t y = 0; y < sheet.Height; ++y)
            for (int32_t x = 0; x < sheet.Width; ++x)
                sheet.SetPixel(x, y, value(pick(0, 99) < density));
        for (int32_t blobs = pick(0, 4); blobs > 0; --blobs) {
            const int32_t x0 = pick(0, sheet.Width - 1), y0 = pick(0, sheet.Height - 1);
            // The limits are drawn anew at every step, so the blobs get ragged edges; each sets at
            // least its first pixel.
            for (int32_t y = y0; y < std::min(sheet.Height, y0 + pick(1, 12)); ++y)
                for (int32_t x = x0; x < std::min(sheet.Width, x0 + pick(1, 12)); ++x)
                    sheet.SetPixel(x, y, value(true));
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + " depth " + std::to_string(depth));
        std::vector<TFound> want = Reference(sheet, params);
        std::vector<TFound> got = Detect(sheet, params);
        // Stops here on a different count, since the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(Show(got[i].Rect), Show(want[i].Rect)) << "sprite " << i;
            // Background filled with the value itself: compare only the bits the depth keeps.
            for (uint32_t& v : want[i].Pixels)
                v &= range;
            EXPECT_EQ(got[i].Pixels, want[i].Pixels) << "sprite " << i;
        }
    }
}

} // namespace
} // namespace vell
