// GIF colour reduction, table packing and merging.
#include <gtest/gtest.h>

#include <set>

#include "GifTestSupport.h"
#include "formats/GifColor.h"

using namespace vell;
using namespace vell::test;

namespace {

// Expands (value, count) runs in order into a flat pixel row: {{0, 10}, {2, 5}} gives ten 0 bytes
// followed by five 2 bytes. A frame built from it needs width times height equal to the sum of the
// counts.
std::vector<uint8_t> Repeat(std::initializer_list<std::pair<uint8_t, int32_t>> runs) {
    std::vector<uint8_t> p;
    for (auto [value, count] : runs)
        p.insert(p.end(), size_t(count), value);
    return p;
}

} // namespace

TEST(GifColor, WebLookupAndReduction) {
    TNetscapeColorLookup lookup;
    uint8_t r, g, b;
    // Each channel snaps to a multiple of 51, and the index is 36 * red + 6 * green + blue in
    // level numbers. 48 and 47 straddle the step from level 0 to level 1, so the result is 36 * 1
    // + 6 * 0 + 5 = 41.
    EXPECT_EQ(lookup.Lookup(48, 47, 255, r, g, b), 41);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{51, 0, 255}));
    // A 24-bit bitmap of black and white gives indexes 0 and 215 in a 256-entry table.
    TDIB source;
    source.SetSwappable(false);
    source.SetSize(2, 1, 24);
    uint8_t* row = source.GetScanLine(0);
    std::fill_n(row, 3, 0);
    std::fill_n(row + 3, 3, 255);
    auto reduced = ReduceToPalette(source);
    // Asserted, not just expected, because the pixel and table checks below only make sense for an
    // 8-bit result.
    ASSERT_EQ(reduced->BitCount, 8);
    EXPECT_EQ(reduced->GetPixel(0, 0), 0u);
    EXPECT_EQ(reduced->GetPixel(1, 0), 215u);
    EXPECT_EQ(reduced->ImageColorTable()[215], (TRGBQuad{255, 255, 255, 0}));
    // Six levels per channel fill 6 * 6 * 6 = 216 entries, 0 to 215, so 216 is the first one left
    // zero.
    EXPECT_EQ(reduced->ImageColorTable()[216], (TRGBQuad{0, 0, 0, 0}));
    // TRGBQuad lists blue first, so this is red 51, green 0, blue 255, the same colour that the
    // lookup gives for index 41.
    EXPECT_EQ(reduced->ImageColorTable()[41], (TRGBQuad{255, 0, 51, 0}));
}

TEST(GifColor, FloydSteinbergCarriesTheError) {
    // A flat grey between two web levels dithers into both, and on average keeps its value.
    TNetscapeColorLookup lookup;
    const int32_t w = 16;
    TFloydSteinbergDitherer ditherer(w, lookup);
    int64_t sum = 0;
    std::set<int32_t> seen;
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t n = 0; n < w; ++n) {
            uint8_t r, g, b;
            seen.insert(ditherer.Map(77, 77, 77, r, g, b));
            sum += r;
        }
        // Must follow exactly w calls of Map, since the ditherer is told the row width only once,
        // in its constructor.
        ditherer.NextRow();
    }
    // A grey of level n has index 43 * n, so these are the greys 51 and 102.
    EXPECT_EQ(seen, (std::set<int32_t>{43, 86}));
    // Without carried error every pixel would take the same level, and the mean would miss 77 by
    // at least 25. About half the pixels must become 102 to reach it.
    EXPECT_NEAR(double(sum) / (16 * 16), 77.0, 2.0);
}

TEST(GifColor, PackingByUsage) {
    TGIFImage gif;
    // Entries used 10, 0, 5 and 1 times.
    TGIFSubImage* f =
        AddRawFrame(gif, 0, 0, 16, 1, Repeat({{0, 10}, {2, 5}, {3, 1}}), {Red, Green, Blue, 0x808080});
    auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
    gce->TransparentIndex = 3;
    f->Extensions.AddItem(std::move(gce));
    // Entry 1 is unused and drops out, so old indexes 2 and 3 become 1 and 2. The pixels and the
    // transparent index have to move together with the table, or they would point at the wrong
    // colours.
    EXPECT_TRUE(f->ColorMap.PackByUsage());
    EXPECT_EQ(f->ColorMap.Count, 3);
    EXPECT_TRUE(f->ColorMap.Optimized);
    EXPECT_EQ(f->ColorMap.GetColorAt(1), Blue);
    EXPECT_EQ(f->ColorMap.GetColorAt(2), 0x808080);
    EXPECT_EQ(f->Data, Repeat({{0, 10}, {1, 5}, {2, 1}}));
    EXPECT_EQ(f->GraphicControlExtension->TransparentIndex, 2);
    // In order already: only marked.
    f->ColorMap.Optimized = false;
    EXPECT_TRUE(f->ColorMap.PackByUsage());
    EXPECT_TRUE(f->ColorMap.Optimized);
    EXPECT_EQ(f->Data, Repeat({{0, 10}, {1, 5}, {2, 1}}));
    // The global table counts every frame without a table of its own; without frames it does nothing.
    TGIFImage empty;
    empty.Header.ColorMap.AppendColor(Red);
    empty.Header.ColorMap.AppendColor(Green);
    EXPECT_FALSE(empty.Header.ColorMap.PackByUsage());
    TGIFImage two;
    two.Header.ColorMap.AppendColor(Red);
    two.Header.ColorMap.AppendColor(Green);
    AddRawFrame(two, 0, 0, 3, 1, {1, 1, 0});
    AddRawFrame(two, 0, 0, 3, 1, {0, 1, 1});
    // This frame has its own table, so its three zeros must not count. The first two frames use
    // Red twice and Green four times; counting these as well would give Red five and keep it
    // first.
    AddRawFrame(two, 0, 0, 3, 1, {0, 0, 0}, {Blue});
    EXPECT_TRUE(two.Header.ColorMap.PackByUsage());
    EXPECT_EQ(two.Header.ColorMap.GetColorAt(0), Green);
    EXPECT_EQ(two.Images.Items(0)->Data, (std::vector<uint8_t>{0, 0, 1}));
    // Still 0, because the swap of global indexes must not reach a frame with a local table.
    EXPECT_EQ(two.Images.Items(2)->Data, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(GifColor, MergingIntoOneGlobalTable) {
    TGIFImage gif;
    AddRawFrame(gif, 0, 0, 4, 1, {0, 1, 1, 1}, {Red, Green});
    AddRawFrame(gif, 0, 0, 4, 1, {0, 0, 1, 1}, {Green, Blue});
    gif.MergeColorTables();
    TGIFColorMap& global = gif.Header.ColorMap;
    // Green occurs in both local tables but gets one shared entry. Its 3 + 2 uses put it ahead of
    // Blue with 2 and Red with 1.
    ASSERT_EQ(global.Count, 3);
    EXPECT_TRUE(global.Optimized);
    EXPECT_EQ(global.GetColorAt(0), Green);
    EXPECT_EQ(gif.Images.Items(0)->ColorMap.Count, 0);
    EXPECT_EQ(gif.Images.Items(1)->ColorMap.Count, 0);
    // Every pixel shows the colour it showed before.
    EXPECT_EQ(global.GetColorAt(gif.Images.Items(0)->Data[0]), Red);
    EXPECT_EQ(global.GetColorAt(gif.Images.Items(0)->Data[1]), Green);
    EXPECT_EQ(global.GetColorAt(gif.Images.Items(1)->Data[0]), Green);
    EXPECT_EQ(global.GetColorAt(gif.Images.Items(1)->Data[3]), Blue);
}

TEST(GifColor, MergingMoreColoursThanFit) {
    for (bool transparent : {false, true}) {
        TGIFImage gif;
        // 300 greys over two frames of 150 colours each; lighter ones used more.
        for (int32_t f = 0; f < 2; ++f) {
            std::vector<int32_t> colors;
            std::vector<uint8_t> pixels;
            for (int32_t i = 0; i < 150; ++i) {
                const int32_t v = f * 150 + i;
                // v % 256 and v / 256 sit in separate bytes, which keeps all 300 colours distinct.
                colors.push_back(0x010000 * (v % 256) + 0x000100 * (v / 256) + 0x000001 * (v % 7));
                // Colour v gets v + 1 pixels, so no two colours tie in usage. The second frame has
                // 151 + ... + 300 = 33825 of them in a single row, still within the 16-bit width
                // of a GIF frame.
                pixels.insert(pixels.end(), size_t(1 + v), uint8_t(i));
            }
            if (transparent) {
                colors.push_back(0x123456);
                // One transparent pixel goes at the very end, so Data.back() can be checked after
                // the merge.
                pixels.push_back(150);
            }
            TGIFSubImage* frame = AddRawFrame(gif, 0, 0, int32_t(pixels.size()), 1, pixels, colors);
            if (transparent) {
                auto gce = std::make_unique<TGIFGraphicControlExtension>(frame);
                gce->SetHasTransparency(true);
                gce->SetTransparentIndex(150);
                frame->Extensions.AddItem(std::move(gce));
            }
        }
        gif.MergeColorTables();
        TGIFColorMap& global = gif.Header.ColorMap;
        EXPECT_EQ(global.Count, 256);
        if (transparent) {
            // Colour v = 0 is black too, but with a single pixel it is the least used.
            EXPECT_EQ(global.GetColorAt(255), 0) << "black appended as the transparent entry";
            for (int32_t f = 0; f < 2; ++f) {
                TGIFSubImage* frame = gif.Images.Items(f);
                EXPECT_EQ(frame->TransparentIndex(), 255);
                EXPECT_EQ(frame->Data.back(), 255);
            }
        }
        // The most used colour comes first.
        EXPECT_EQ(global.GetColorAt(0), 0x010000 * (299 % 256) + 0x000100 * (299 / 256) + 299 % 7);
    }
}

TEST(GifColor, NearestKeptColourUsesAbsoluteDifferences) {
    // 257 colours: 256 kept, and (100, 0, 0) left over. (90, 10, 0) is the most used kept colour and
    // its signed differences cancel out (+10 - 10 = 0); (98, 0, 0) is really nearest.
    TGIFImage gif;
    std::vector<int32_t> a, b;
    std::vector<uint8_t> pa, pb;
    a.push_back(90 | (10 << 8));
    // Every entry of this table is used at least 10 times, and the table fills all 256 places. The
    // colours of the second frame, used once and twice, cannot displace any of them.
    pa.insert(pa.end(), 1000, 0);
    a.push_back(98);
    pa.insert(pa.end(), 900, 1);
    for (int32_t i = 2; i < 256; ++i) {
        a.push_back(0xFF0000 | (i << 8));
        pa.insert(pa.end(), 10, uint8_t(i));
    }
    b = {100, 0xFFFFFF};
    pb = {0, 1, 1};
    AddRawFrame(gif, 0, 0, int32_t(pa.size()), 1, pa, a);
    TGIFSubImage* second = AddRawFrame(gif, 0, 0, 3, 1, pb, b);
    gif.MergeColorTables();
    EXPECT_EQ(gif.Header.ColorMap.Count, 256);
    // By absolute differences 98 is 2 away from 100, while (90, 10, 0) is 10 + 10 = 20 away.
    EXPECT_EQ(gif.Header.ColorMap.GetColorAt(second->Data[0]), 98);
}

TEST(GifColor, MergingDropsUnusedTransparency) {
    TGIFImage gif;
    // Blue, index 2, is declared transparent below, but no pixel uses it.
    TGIFSubImage* f = AddRawFrame(gif, 0, 0, 2, 1, {0, 1}, {Red, Green, Blue});
    auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
    gce->SetHasTransparency(true);
    gce->SetTransparentIndex(2);
    f->Extensions.AddItem(std::move(gce));
    gif.MergeColorTables();
    EXPECT_FALSE(f->Transparent);
    EXPECT_FALSE(f->GraphicControlExtension->HasTransparency());
    // Only Red and Green remain; a reserved transparent entry would have made it 3.
    EXPECT_EQ(gif.Header.ColorMap.Count, 2);
}
