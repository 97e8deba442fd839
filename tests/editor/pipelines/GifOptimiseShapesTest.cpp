// The shapes of animation that made the optimised GIF save lose colours, opened and saved again as the
// window saves them, plain and optimised, and played as browsers play them (the screen starts transparent,
// a disposal-2 rectangle clears to transparent): full tables shared by every frame, opaque rectangles with
// full tables of their own drawn where the screen is transparent, and small changes beside frames of more
// colours than a table holds. Every picture whose change fits a table comes out exact, transparent pixels
// included, and no frame names a transparent index outside its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../formats/GifTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/GifImage.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

namespace vell {
namespace {

using test::AddControl;
using test::AddRawFrame;
using test::DistinctColors;
using test::TempDir;

// Every index of a table of 256 once, then again from the start, over count pixels.
std::vector<uint8_t> EveryEntryOfShape(int32_t count, int32_t seed = 0) {
    std::vector<uint8_t> p(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        p[size_t(i)] = uint8_t((i + seed) % 256);
    return p;
}

// A screen of w x h with a global table of 256 different colours.
void FullGlobal(TGIFImage& gif, int32_t w, int32_t h) {
    gif.Header.Width = uint16_t(w);
    gif.Header.Height = uint16_t(h);
    for (int32_t c : DistinctColors(256, 9))
        gif.Header.ColorMap.AppendColor(c);
}

// Pixels 0, 1, ... colors - 1, again and again, over count pixels.
std::vector<uint8_t> Cycle(int32_t count, int32_t colors) {
    std::vector<uint8_t> p(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        p[size_t(i)] = uint8_t(i % colors);
    return p;
}

// A 48 x 16 screen drawn a third at a time (150 colours each); the right third restored to nothing after
// it is shown. A frame of cornerDelay then changes the top left corner and is restored to what was
// before: the next picture shows the two left thirds alone, with the changed corner when cornerStays.
void ThirdsThenClearTheRight(TGIFImage& gif, uint16_t cornerDelay, bool cornerStays = false) {
    gif.Header.Width = 48;
    gif.Header.Height = 16;
    AddControl(AddRawFrame(gif, 0, 0, 16, 16, Cycle(256, 150), DistinctColors(150, 1)), 1, -1, 10);
    AddControl(AddRawFrame(gif, 16, 0, 16, 16, Cycle(256, 150), DistinctColors(150, 2)), 1, -1, 10);
    AddControl(AddRawFrame(gif, 32, 0, 16, 16, Cycle(256, 150), DistinctColors(150, 3)), 3, -1, 10);
    // The right third drawn again with the corner: shown, then restored to the two thirds.
    std::vector<uint8_t> pixels(48 * 16, 150);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 32; x < 48; ++x)
            pixels[size_t(y * 48 + x)] = uint8_t((y * 16 + x - 32) % 150);
    pixels[0] = pixels[1] = pixels[48] = pixels[49] = 151;
    std::vector<int32_t> colors = DistinctColors(150, 3);
    colors.push_back(0);
    colors.push_back(0x123456);
    AddControl(AddRawFrame(gif, 0, 0, 48, 16, pixels, colors), 3, 150, cornerDelay);
    // The two thirds alone, with the corner or without.
    if (cornerStays)
        AddControl(AddRawFrame(gif, 0, 0, 2, 2, {1, 1, 1, 1}, {0, 0x123456}), 1, 0, 10);
    else
        AddControl(AddRawFrame(gif, 20, 4, 1, 1, {0}, {0, 0x111111}), 1, 0, 10);
}

struct TGifShape {
    const char* Name;
    std::function<void(TGIFImage& gif)> Make;
};

std::vector<TGifShape> GifShapes() {
    return {
        {"a shared full table: a 3-colour frame restored to the background before one of all 256",
         [](TGIFImage& gif) {
             FullGlobal(gif, 41, 77);
             AddControl(AddRawFrame(gif, 0, 0, 41, 77, test::Ramp(41 * 77, 3)), 2, -1, 10);
             AddControl(AddRawFrame(gif, 0, 0, 41, 77, EveryEntryOfShape(41 * 77, 5)), 1, -1, 10);
         }},
        {"an opaque first frame using every entry of a full global table, then small changes",
         [](TGIFImage& gif) {
             FullGlobal(gif, 24, 20);
             AddControl(AddRawFrame(gif, 0, 0, 24, 20, EveryEntryOfShape(24 * 20)), 1, -1, 10);
             for (int32_t f = 1; f < 5; ++f)
                 AddControl(AddRawFrame(gif, f * 3, f * 2, 5, 4, EveryEntryOfShape(20, f * 40)), 1, -1, 10);
         }},
        {"an opaque full local table as a first frame smaller than the screen",
         [](TGIFImage& gif) {
             gif.Header.Width = 20;
             gif.Header.Height = 18;
             AddControl(AddRawFrame(gif, 2, 1, 16, 16, EveryEntryOfShape(256), DistinctColors(256, 1)), 1, -1,
                        10);
             AddControl(AddRawFrame(gif, 0, 0, 3, 3, test::Ramp(9, 4), DistinctColors(4, 7)), 1, -1, 10);
         }},
        {"an opaque full local table drawn after a frame restored to the background",
         [](TGIFImage& gif) {
             gif.Header.Width = 20;
             gif.Header.Height = 20;
             AddControl(AddRawFrame(gif, 0, 0, 20, 20, test::Ramp(400, 5), DistinctColors(5, 3)), 2, -1, 10);
             AddControl(AddRawFrame(gif, 3, 2, 16, 16, EveryEntryOfShape(256, 3), DistinctColors(256, 2)), 1,
                        -1, 10);
             AddControl(AddRawFrame(gif, 0, 0, 2, 2, {0, 1, 1, 0}, DistinctColors(2, 8)), 1, -1, 10);
         }},
        {"an opaque full local table drawn after a frame restored to what was before",
         [](TGIFImage& gif) {
             gif.Header.Width = 20;
             gif.Header.Height = 20;
             AddControl(AddRawFrame(gif, 4, 4, 6, 6, test::Ramp(36, 5), DistinctColors(5, 3)), 3, -1, 10);
             AddControl(AddRawFrame(gif, 2, 3, 16, 16, EveryEntryOfShape(256, 7), DistinctColors(256, 4)), 1,
                        -1, 10);
         }},
        {"a change of 3 colours in 7 x 4 after a full table whose pixels a disposal clears",
         [](TGIFImage& gif) {
             gif.Header.Width = 32;
             gif.Header.Height = 16;
             AddControl(AddRawFrame(gif, 0, 0, 16, 16, test::Ramp(256, 6), DistinctColors(6, 5)), 1, -1, 10);
             AddControl(AddRawFrame(gif, 16, 0, 16, 16, EveryEntryOfShape(256, 9), DistinctColors(256, 6)), 1,
                        -1, 10);
             // Shows nothing new, then clears the screen.
             AddControl(AddRawFrame(gif, 0, 0, 32, 16, std::vector<uint8_t>(512, 1), DistinctColors(2, 4)), 2,
                        1, 10);
             AddControl(AddRawFrame(gif, 10, 5, 7, 4, test::Ramp(28, 3), DistinctColors(3, 11)), 1, -1, 10);
         }},
        {"an opaque full local table whose rectangle repeats some pixels the screen shows there",
         [](TGIFImage& gif) {
             gif.Header.Width = 20;
             gif.Header.Height = 20;
             const std::vector<uint8_t> below = test::Ramp(400, 6);
             AddControl(AddRawFrame(gif, 0, 0, 20, 20, below, DistinctColors(6, 3)), 1, -1, 10);
             // Its first entries are five of the colours below it (the screen then shows 257), and its
             // corners show what lies there.
             std::vector<int32_t> colors = DistinctColors(256, 4);
             std::copy_n(DistinctColors(5, 3).begin(), 5, colors.begin());
             std::vector<uint8_t> pixels = EveryEntryOfShape(18 * 17);
             for (const auto& [x, y] :
                  {std::pair{0, 0}, std::pair{17, 0}, std::pair{0, 16}, std::pair{17, 16}})
                 pixels[size_t(y * 18 + x)] = below[size_t((y + 2) * 20 + x + 1)];
             AddControl(AddRawFrame(gif, 1, 2, 18, 17, pixels, colors), 1, -1, 10);
         }},
        {"a picture repeated for a delay of 0 between two of 5 hundredths",
         [](TGIFImage& gif) {
             gif.Header.Width = 6;
             gif.Header.Height = 4;
             for (int32_t c : DistinctColors(4, 2))
                 gif.Header.ColorMap.AppendColor(c);
             AddControl(AddRawFrame(gif, 0, 0, 6, 4, test::Ramp(24, 4)), 1, -1, 5);
             AddControl(AddRawFrame(gif, 0, 0, 6, 4, test::Ramp(24, 4)), 1, -1, 0);
             AddControl(AddRawFrame(gif, 2, 1, 2, 2, {3, 3, 3, 3}), 1, -1, 5);
         }},
        {"a full table of 2 hundredths over part of the screen, then that part shows nothing",
         [](TGIFImage& gif) {
             gif.Header.Width = 32;
             gif.Header.Height = 16;
             // 255 colours (two entries alike) beside what shows nothing: that picture fits a table.
             std::vector<int32_t> left = DistinctColors(256, 5);
             left[255] = left[254];
             AddControl(AddRawFrame(gif, 0, 0, 16, 16, EveryEntryOfShape(256), left), 1, -1, 10);
             AddControl(AddRawFrame(gif, 16, 0, 16, 16, EveryEntryOfShape(256, 9), DistinctColors(256, 6)), 2,
                        -1, 2);
             AddControl(AddRawFrame(gif, 4, 4, 3, 3, test::Ramp(9, 3), DistinctColors(3, 11)), 1, -1, 10);
         }},
        // Three thirds of 150 colours each, a corner changed over them, then the right third cleared and
        // the corner restored: the frame of the corner, far from the right third, cannot be grown over it
        // without the two left thirds (300 colours) being drawn again.
        {"a small change far from what the next picture clears, over 300 colours that stay",
         [](TGIFImage& gif) { ThirdsThenClearTheRight(gif, 10); }},
        {"the same after a corner shown for a tenth (delay 0)",
         [](TGIFImage& gif) { ThirdsThenClearTheRight(gif, 0); }},
        {"the same after a corner shown for 2 hundredths, a time too short to share",
         [](TGIFImage& gif) { ThirdsThenClearTheRight(gif, 2); }},
        {"the same, the corner staying", [](TGIFImage& gif) { ThirdsThenClearTheRight(gif, 2, true); }},
        {"an opaque 256-entry table of 255 colours as a first frame smaller than the screen",
         [](TGIFImage& gif) {
             gif.Header.Width = 20;
             gif.Header.Height = 18;
             std::vector<int32_t> colors = DistinctColors(256, 1);
             colors[255] = colors[254];
             AddControl(AddRawFrame(gif, 2, 1, 16, 16, EveryEntryOfShape(256), colors), 1, -1, 10);
             AddControl(AddRawFrame(gif, 0, 0, 3, 3, test::Ramp(9, 4), DistinctColors(4, 7)), 1, -1, 10);
         }},
    };
}

// What a player shows, frame by frame, and the frames' transparent indexes outside their tables.
struct TShapeShown {
    test::TPlayed Played;
    std::vector<std::string> KeysOutside;
};

TShapeShown ShapeShown(const std::string& file) {
    TGIFImage gif;
    gif.LoadFromFile(file);
    TShapeShown shown{test::Play(gif), {}};
    for (int32_t i = 0; i < gif.Images.Count(); ++i) {
        TGIFSubImage& frame = *gif.Images.Items(i);
        if (frame.GraphicControlExtension != nullptr && frame.GraphicControlExtension->HasTransparency() &&
            frame.GraphicControlExtension->TransparentIndex >= frame.ActiveColorMap().Count)
            shown.KeysOutside.push_back(file + " frame " + std::to_string(i));
    }
    return shown;
}

// Writes gif to file.
void WriteGif(TGIFImage& gif, const std::string& file) {
    TMemoryStream out;
    gif.SaveToStream(out);
    test::WriteFileBytes(file, std::string(out.Data().begin(), out.Data().end()));
}

TEST(GifOptimiseShapes, EveryPictureWhoseChangeFitsATablePlaysExactlyAsTheSource) {
    for (const TGifShape& shape : GifShapes()) {
        SCOPED_TRACE(shape.Name);
        TempDir dir;
        const std::string in = dir.File("in.gif");
        {
            TGIFImage gif;
            shape.Make(gif);
            WriteGif(gif, in);
        }
        const TShapeShown source = ShapeShown(in);
        TFrameList doc;
        TSaveOption options;
        doc.LoadFromFile(in, options, {}, true);
        options.Known = true;
        for (const bool optimised : {false, true}) {
            SCOPED_TRACE(optimised ? "optimised" : "plain");
            const std::string out = dir.File(optimised ? "opt.gif" : "plain.gif");
            options.GifOptimized = optimised;
            ASSERT_TRUE(SaveDocument(doc, out, "gif", options, TSaveDocumentParams{}));
            const TShapeShown saved = ShapeShown(out);
            EXPECT_TRUE(saved.KeysOutside.empty()) << saved.KeysOutside.front();
            // Frames that repeat the picture before may fold into it: compared picture by picture, with
            // how long each stays.
            const test::TTimeline a = test::Timeline(source.Played), b = test::Timeline(saved.Played);
            ASSERT_EQ(a.Screens.size(), b.Screens.size());
            for (size_t i = 0; i < a.Screens.size(); ++i) {
                // The plain file writes whole pictures: exact where one fits a table.
                if (!optimised && !test::FitsTable(a.Screens[i])) continue;
                EXPECT_EQ(test::PixelsApart(a.Screens[i], b.Screens[i]), 0u) << "picture " << i;
                EXPECT_EQ(a.Delays[i], b.Delays[i]) << "picture " << i;
            }
        }
    }
}

// As PIL writes an animation with disposal=2: whole frames of 16 colours, each restored to the background
// and covered whole by the next. The optimised file keeps only what changes, and plays as the source.
TEST(GifOptimiseShapes, WholeFramesRestoredToTheBackgroundShrinkToTheirChanges) {
    TempDir dir;
    const std::string in = dir.File("in.gif");
    {
        TGIFImage gif;
        gif.Header.Width = 80;
        gif.Header.Height = 60;
        for (int32_t c : DistinctColors(16, 3))
            gif.Header.ColorMap.AppendColor(c);
        for (int32_t f = 0; f < 12; ++f) {
            std::vector<uint8_t> pixels(80 * 60);
            for (int32_t y = 0; y < 60; ++y)
                for (int32_t x = 0; x < 80; ++x) {
                    const bool sprite = x >= f * 5 && x < f * 5 + 8 && y >= 20 && y < 28;
                    pixels[size_t(y * 80 + x)] =
                        uint8_t(sprite ? 12 + (x + y + f) % 4 : (x / 10 + y / 6) % 12);
                }
            AddControl(AddRawFrame(gif, 0, 0, 80, 60, pixels), 2, -1, 5);
        }
        WriteGif(gif, in);
    }
    const TShapeShown source = ShapeShown(in);
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(in, options, {}, true);
    options.Known = true;
    options.GifOptimized = true;
    ASSERT_TRUE(SaveDocument(doc, dir.File("opt.gif"), "gif", options, TSaveDocumentParams{}));
    EXPECT_TRUE(test::Timeline(ShapeShown(dir.File("opt.gif")).Played) == test::Timeline(source.Played));
    // Each frame after the first changes 2 x 8 + 8 x 8 pixels of 4 800.
    EXPECT_LT(std::filesystem::file_size(dir.File("opt.gif")) * 4, std::filesystem::file_size(in));
}

// Tiles of 200 colours each over two thirds of the screen, the last third transparent; then one frame at a
// time draws a sprite over the transparent third and a marker of a new colour over the tiles, and restores
// what was before when done (disposal 3), some shown for 2 hundredths. Every picture's change fits a
// table: the optimised file plays exactly as the source, and is no larger than it by more than a tenth
// (frames that restore, not frames that clear the tiles between the two and draw them again).
TEST(GifOptimiseShapes, ASpriteThatLeavesNothingBesideAMarkerOverManyColoursKeepsToItsChanges) {
    constexpr int32_t W = 96, H = 48, Field = 64, Size = 8;
    TempDir dir;
    const std::string in = dir.File("in.gif");
    {
        TGIFImage gif;
        gif.Header.Width = W;
        gif.Header.Height = H;
        for (int32_t t = 0; t < 4; ++t)
            AddControl(AddRawFrame(gif, t % 2 * 32, t / 2 * 24, 32, 24, Cycle(32 * 24, 200),
                                   DistinctColors(200, t + 1)),
                       1, -1, 5);
        std::vector<int32_t> colors = DistinctColors(12, 9);
        colors.push_back(0);
        for (int32_t f = 0; f < 12; ++f) {
            const int32_t sx = Field + 2 + f * 2, sy = 4 + f * 3, fw = sx + Size, fh = sy + Size;
            std::vector<uint8_t> pixels(size_t(fw * fh), 12);
            for (int32_t y = 2; y < 4; ++y)
                for (int32_t x = 2; x < 4; ++x)
                    pixels[size_t(y * fw + x)] = uint8_t(8 + f % 4);
            for (int32_t y = 0; y < Size; ++y)
                for (int32_t x = 0; x < Size; ++x)
                    pixels[size_t((sy + y) * fw + sx + x)] = uint8_t((x + y + f) % 8);
            AddControl(AddRawFrame(gif, 0, 0, fw, fh, pixels, colors), 3, 12, f % 3 == 0 ? 2 : 5);
        }
        WriteGif(gif, in);
    }
    const TShapeShown source = ShapeShown(in);
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(in, options, {}, true);
    options.Known = true;
    options.GifOptimized = true;
    ASSERT_TRUE(SaveDocument(doc, dir.File("opt.gif"), "gif", options, TSaveDocumentParams{}));
    EXPECT_TRUE(test::Timeline(ShapeShown(dir.File("opt.gif")).Played) == test::Timeline(source.Played));
    EXPECT_LE(std::filesystem::file_size(dir.File("opt.gif")) * 10, std::filesystem::file_size(in) * 11);
}

// Saved where transparency cannot be kept (a BMP), what the GIF shows transparent takes its background
// colour: the screen no frame covered, a frame's own transparent pixels, what a disposal cleared.
TEST(GifOptimiseShapes, WhatShowsTransparentBecomesTheBackgroundColourInABitmap) {
    TempDir dir;
    const std::string in = dir.File("in.gif");
    {
        TGIFImage gif;
        gif.Header.Width = 6;
        gif.Header.Height = 4;
        for (int32_t c : {test::Red, test::Green, test::Blue, 0x563412})
            gif.Header.ColorMap.AppendColor(c);
        gif.Header.BackgroundIndex = 3;
        AddControl(AddRawFrame(gif, 1, 1, 3, 2, {0, 1, 2, 1, 0, 2}), 2, 0, 10);
        AddControl(AddRawFrame(gif, 4, 0, 2, 2, {1, 2, 2, 1}), 1, -1, 10);
        WriteGif(gif, in);
    }
    const TShapeShown source = ShapeShown(in);
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(in, options, {}, true);
    ASSERT_EQ(doc.Count(), 2);
    for (int32_t f = 0; f < 2; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const std::string bmp = dir.File("frame" + std::to_string(f) + ".bmp");
        TSaveDocumentParams params;
        params.FrameIndex = f;
        ASSERT_TRUE(SaveDocument(doc, bmp, "bmp", options, params));
        TFrameList back;
        TSaveOption backOptions;
        back.LoadFromFile(bmp, backOptions, {}, true);
        ASSERT_EQ(back.Count(), 1);
        TDIBSurface& s = *back.GetFrameRaw(0)->Layers->Composite->Surface;
        const std::vector<uint8_t>& shown = source.Played.Screens[size_t(f)];
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                uint8_t rgb[3];
                s.PixelToRGB(s.GetPixel(x, y), rgb[0], rgb[1], rgb[2]);
                const uint8_t* want = &shown[size_t(y * 6 + x) * 4];
                const bool clear = want[3] == 0;
                const uint8_t background[3] = {0x12, 0x34, 0x56};
                EXPECT_TRUE(std::equal(rgb, rgb + 3, clear ? background : want))
                    << x << "," << y << (clear ? " shows nothing" : " shows a colour");
            }
    }
}

// A sprite whose transparent entry (15, white) is not its background colour (entry 0, black): loading keeps
// every entry of the file's table, and so does every save that holds a palette, in a document opened again
// from it; the pixels stay transparent.
TEST(GifOptimiseShapes, LoadAndSaveKeepTheFilesPaletteTheTransparentEntryToo) {
    std::vector<int32_t> table = DistinctColors(16, 5);
    table[0] = 0x000000;
    table[15] = 0xFFFFFF;
    for (const int32_t frames : {1, 2}) {
        SCOPED_TRACE(std::to_string(frames) + " frame(s)");
        TempDir dir;
        const std::string in = dir.File("in.gif");
        {
            TGIFImage gif;
            gif.Header.Width = 8;
            gif.Header.Height = 8;
            for (int32_t c : table)
                gif.Header.ColorMap.AppendColor(c);
            gif.Header.BackgroundIndex = 0;
            for (int32_t f = 0; f < frames; ++f)
                AddControl(AddRawFrame(gif, 0, 0, 8, 8, test::Ramp(64, 16, 3 + f)), 2, 15, 10);
            WriteGif(gif, in);
        }
        // Every frame's table, its transparent entry, and which pixels show nothing, as the file has them.
        const auto expectSprite = [&](const std::string& file, const std::string& what, int32_t count) {
            SCOPED_TRACE(what);
            TFrameList doc;
            TSaveOption options;
            doc.LoadFromFile(file, options, {}, true);
            ASSERT_EQ(doc.Count(), count);
            for (int32_t f = 0; f < count; ++f) {
                TFrame& frame = *doc.GetFrameRaw(f);
                TDIBSurface& s = *frame.Layers->Composite->Surface;
                ASSERT_LE(s.BitCount, 8);
                ASSERT_EQ(frame.TransColor, 15);
                for (int32_t k = 0; k < 16; ++k) {
                    const TRGBQuad& q = s.ColorTable[size_t(k)];
                    EXPECT_EQ(q.rgbRed | q.rgbGreen << 8 | q.rgbBlue << 16, table[size_t(k)])
                        << "entry " << k;
                }
                const std::vector<uint8_t> want = test::Ramp(64, 16, 3 + f);
                for (int32_t i = 0; i < 64; ++i)
                    EXPECT_EQ(s.GetPixel(i % 8, i / 8) == 15, want[size_t(i)] == 15) << "pixel " << i;
            }
        };
        expectSprite(in, "loaded", frames);
        TFrameList doc;
        TSaveOption options;
        doc.LoadFromFile(in, options, {}, true);
        options.Known = true;
        options.GifOptimized = false;
        ASSERT_TRUE(SaveDocument(doc, dir.File("again.gif"), "gif", options, TSaveDocumentParams{}));
        expectSprite(dir.File("again.gif"), "saved as GIF and opened again", frames);
        ASSERT_TRUE(SaveDocument(doc, dir.File("frame.png"), "png", options, TSaveDocumentParams{}));
        expectSprite(dir.File("frame.png"), "its first frame saved as PNG and opened again", 1);
        // Opened from the saved file and saved again: the palette still is the file's.
        TFrameList again;
        TSaveOption againOptions;
        again.LoadFromFile(dir.File("again.gif"), againOptions, {}, true);
        againOptions.Known = true;
        againOptions.GifOptimized = false;
        ASSERT_TRUE(SaveDocument(again, dir.File("twice.gif"), "gif", againOptions, TSaveDocumentParams{}));
        expectSprite(dir.File("twice.gif"), "saved twice", frames);
    }
}

} // namespace
} // namespace vell
