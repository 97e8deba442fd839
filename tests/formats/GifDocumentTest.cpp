// Documents saved as animated GIF files and read back: frame timing, loop and comment, the colour
// retry, damaged files, the optimiser's promise that an animation plays the same, and the palette
// reader of the type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../document/FrameTestSupport.h"
#include "GifTestSupport.h"
#include "TestSupport.h"
#include "formats/GifCompose.h"
#include "formats/GifDocument.h"
#include "formats/GifImage.h"
#include "formats/OpenDispatcher.h"
#include "formats/PaletteMan.h"
#include "raster/CodecUtil.h"
#include "raster/SaveOption.h"
#include "services/MessageSeam.h"

using namespace vell;
using namespace vell::test;

namespace {

// The colour value of the pixel at x, y.
int32_t GifDocumentColorAt(TDIBSurface& s, int32_t x, int32_t y) {
    uint8_t r, g, b;
    s.PixelToRGB(s.GetPixel(x, y), r, g, b);
    return r | (g << 8) | (b << 16);
}

// A table shared by every frame: index i is a distinct colour.
TColorTable SmallTable() {
    TColorTable t{};
    for (int32_t i = 0; i < 256; ++i)
        t[size_t(i)] = {uint8_t(i * 13 + 7), uint8_t(i * 37 + 3), uint8_t(255 - i * 11), 0};
    return t;
}

void SetTable(TFrame& frame, const TColorTable& table) {
    TDIBSurface& s = *LayerOf(frame).Surface;
    s.ColorTable = table;
    s.UpdatePalette();
    CompositeOf(frame).ColorTable = table;
    CompositeOf(frame).UpdatePalette();
}

// An 8-bit document of w x h whose frames draw a moving block over a still background, so merging
// and cropping find work.
std::unique_ptr<TFrameList> MovingBlock(int32_t frames, int32_t w, int32_t h) {
    auto doc = MakeDocument(frames, w, h, 8);
    for (int32_t i = 0; i < frames; ++i) {
        TFrame& f = *doc->GetFrameRaw(i);
        SetTable(f, SmallTable());
        TDIBSurface& s = *LayerOf(f).Surface;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                s.SetPixel(x, y, uint32_t((x / 4 + y / 3) % 5));
        for (int32_t y = 2; y < 6; ++y)
            for (int32_t x = i * 2; x < i * 2 + 5 && x < w; ++x)
                s.SetPixel(x, y, uint32_t(9 + i % 3));
        f.Layers->Refresh();
        f.Delay = 100 * (i + 1);
        f.Disposal = 1;
        f.Name = "Frame" + std::to_string(i + 1);
    }
    return doc;
}

// What a viewer sees over time: shown screens with their durations, equal neighbours joined.
std::vector<std::pair<std::vector<uint8_t>, int32_t>> Timeline(TGIFImage& gif) {
    const TPlayed p = Play(gif);
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> line;
    for (size_t i = 0; i < p.Screens.size(); ++i) {
        if (!line.empty() && line.back().first == p.Screens[i])
            line.back().second += p.Delays[i];
        else
            line.emplace_back(p.Screens[i], p.Delays[i]);
    }
    return line;
}

// Where the blocks of a GIF lie: for each frame the end of its descriptor (and local table), and the
// end of its pixel data (after the block terminator).
struct TGifLayout {
    std::vector<size_t> DescriptorEnd;
    std::vector<size_t> DataStart;
    std::vector<size_t> DataEnd;
    // Where each extension starts (its "!"), by the frame (from 0) it stands before.
    std::vector<std::vector<size_t>> Extensions;
};

TGifLayout GifLayoutOf(const std::string& b) {
    TGifLayout layout;
    auto u8 = [&](size_t at) { return size_t(uint8_t(b.at(at))); };
    auto skipBlocks = [&](size_t p) {
        while (u8(p) != 0)
            p += u8(p) + 1;
        return p + 1;
    };
    size_t p = 13;
    if (u8(10) & 0x80) p += 3 * (size_t(2) << (u8(10) & 7));
    while (p < b.size() && b[p] != ';') {
        if (b[p] == '!') {
            layout.Extensions.resize(layout.DataEnd.size() + 1);
            layout.Extensions.back().push_back(p);
            p = skipBlocks(p + 2);
        } else {
            const size_t packed = u8(p + 9);
            p += 10;
            if (packed & 0x80) p += 3 * (size_t(2) << (packed & 7));
            layout.DescriptorEnd.push_back(p);
            layout.DataStart.push_back(p);
            p = skipBlocks(p + 1);
            layout.DataEnd.push_back(p);
        }
    }
    return layout;
}

// LZW data that gives one pixel and then its end code: a frame whose data ends before its pixels do.
std::string OnePixelThenEnd(uint8_t minCodeSize) {
    const uint32_t clear = 1u << minCodeSize, end = clear + 1, bits = minCodeSize + 1u;
    const uint32_t codes = clear | (0u << bits) | (end << (2 * bits));
    std::string data(1, char(minCodeSize));
    std::string packed;
    for (uint32_t total = 3 * bits, at = 0; at < total; at += 8)
        packed += char((codes >> at) & 0xFF);
    data += char(packed.size()) + packed + std::string(1, '\0');
    return data;
}

class GifDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterFileReaders();
        MessageBoxHandler = [this](const std::string& text, const std::string&, TMessageIcon,
                                   TMessageButtons) {
            Messages.push_back(text);
            return int32_t(mrOk);
        };
    }
    void TearDown() override {
        MessageBoxHandler = {};
        UnregisterFileReaders();
    }
    TempDir Dir;
    std::vector<std::string> Messages;
};

} // namespace

TEST_F(GifDocumentTest, SavesAndReadsTimingLoopAndComment) {
    for (const bool optimize : {false, true}) {
        SCOPED_TRACE(optimize ? "optimised" : "plain");
        auto doc = MovingBlock(3, 24, 10);
        const std::string file = Dir.File(optimize ? "o.gif" : "p.gif");
        SaveToGif(*doc, file, optimize, false, true, 3, "made here\r\nline two");

        TFrameList back;
        TSaveOption options;
        back.LoadFromFile(file, options, {}, false);
        ASSERT_EQ(back.Count(), 3);
        EXPECT_TRUE(options.GifLoop);
        EXPECT_EQ(options.GifLoopCount, 3);
        EXPECT_EQ(options.GifComment, "made here\r\nline two\r\n");
        EXPECT_TRUE(back.SyncPal);
        for (int32_t i = 0; i < 3; ++i) {
            TFrame& a = *doc->GetFrameRaw(i);
            TFrame& b = *back.GetFrameRaw(i);
            EXPECT_EQ(b.Delay, 100 * (i + 1));
            EXPECT_EQ(b.Name, "Frame" + std::to_string(i + 1));
            for (int32_t y = 0; y < 10; ++y)
                for (int32_t x = 0; x < 24; ++x)
                    ASSERT_EQ(GifDocumentColorAt(CompositeOf(b), x, y), GifDocumentColorAt(CompositeOf(a), x, y))
                        << "frame " << i << " at " << x << "," << y;
        }
        EXPECT_TRUE(Messages.empty());
    }
}

TEST_F(GifDocumentTest, DelaysAreClampedAndOneFrameCarriesOnlyItsTransparency) {
    auto doc = MovingBlock(2, 8, 8);
    doc->GetFrameRaw(0)->Delay = 1005;
    doc->GetFrameRaw(1)->Delay = 900000;
    const std::string file = Dir.File("d.gif");
    SaveToGif(*doc, file, false, false, false, 0, "");
    TGIFImage gif;
    gif.LoadFromFile(file);
    ASSERT_EQ(gif.Images.Count(), 2);
    EXPECT_EQ(gif.Images.Items(0)->GraphicControlExtension->GetDelayTime(), 100);
    EXPECT_EQ(gif.Images.Items(1)->GraphicControlExtension->GetDelayTime(), 65535);
    EXPECT_EQ(gif.Images.Items(0)->Extensions.Find<TGIFAppExtNSLoop>(), nullptr);

    auto one = MovingBlock(1, 8, 8);
    one->GetFrameRaw(0)->TransColor = 9;
    SaveToGif(*one, file, false, false, true, 0, "");
    gif.LoadFromFile(file);
    TGIFSubImage& f = *gif.Images.Items(0);
    EXPECT_EQ(f.Extensions.Find<TGIFAppExtNSLoop>(), nullptr);
    ASSERT_NE(f.GraphicControlExtension, nullptr);
    EXPECT_EQ(f.GraphicControlExtension->GetDelayTime(), 0);
    EXPECT_EQ(f.TransparentIndex(), 9);
}

TEST_F(GifDocumentTest, PythonImagingReadsDurationsLoopAndComment) {
    int status = -1;
    RunCommand("/usr/bin/python3 -c 'import PIL.Image' 2>/dev/null", &status);
    if (status != 0) GTEST_SKIP() << "python3-pil is not installed";
    for (const bool optimize : {false, true}) {
        auto doc = MovingBlock(3, 24, 10);
        const std::string file = Dir.File("pil.gif");
        SaveToGif(*doc, file, optimize, false, true, 0, "hello");
        const std::string out = RunCommand(
            "/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
            "print(im.info.get(\"loop\"), im.info.get(\"comment\", b\"\").decode()); "
            "[print(im.seek(i) or im.info.get(\"duration\")) for i in range(im.n_frames)]' " +
            file + " 2>&1");
        EXPECT_EQ(out, "0 hello\n100\n200\n300\n") << (optimize ? "optimised" : "plain");
    }
}

TEST_F(GifDocumentTest, OptimisedAnimationPlaysLikeThePlainOne) {
    // Small frames, and frames large enough that both saves write them a group at a time.
    const struct { int32_t Frames, Width, Height; } sizes[] = {{8, 24, 10}, {20, 360, 300}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message()
                     << size.Frames << " frames of " << size.Width << " x " << size.Height);
        TempDir dir;
        // Disposals of every kind, a repeated frame, a frame that changes nothing, transparency.
        auto doc = MovingBlock(size.Frames, size.Width, size.Height);
        const uint8_t disposals[] = {1, 1, 3, 2, 1, 0, 1, 2};
        for (int32_t i = 0; i < size.Frames; ++i)
            doc->GetFrameRaw(i)->Disposal = disposals[i % 8];
        // Frames 4 and 5 repeat frame 3, frame 6 repeats frame 5.
        for (int32_t i : {4, 5, 6})
            LayerOf(*doc->GetFrameRaw(i)).Surface->CopyFrom(*LayerOf(*doc->GetFrameRaw(3)).Surface);
        doc->GetFrameRaw(7)->TransColor = 0;
        for (int32_t i = 0; i < size.Frames; ++i)
            doc->GetFrameRaw(i)->Layers->Refresh();

        const std::string plainFile = dir.File("plain.gif"), optimisedFile = dir.File("opt.gif");
        SaveToGif(*doc, plainFile, false, false, true, 0, "note");
        SaveToGif(*doc, optimisedFile, true, false, true, 0, "note");
        // The way of optimizing not kept leaves nothing behind.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"opt.gif", "plain.gif"}));
        TGIFImage plain, optimised;
        plain.LoadFromFile(plainFile);
        optimised.LoadFromFile(optimisedFile);
        EXPECT_LT(ReadFileBytes(optimisedFile).size(), ReadFileBytes(plainFile).size());
        EXPECT_NE(optimised.Images.Items(0)->Extensions.Find<TGIFCommentExtension>(), nullptr);
        const auto a = Timeline(plain), b = Timeline(optimised);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_TRUE(a[i].first == b[i].first) << "screen " << i;
            EXPECT_EQ(a[i].second, b[i].second) << "screen " << i;
        }
    }
}

// Frames with tables of their own whose colours together do not fit one table (as other programs and
// the reduction of deep pictures make them): the optimised file keeps each frame's table and still plays
// exactly as the plain one, screen for screen and time for time.
TEST_F(GifDocumentTest, OptimisedFramesWithTooManyColoursForOneTablePlayLikeThePlainOne) {
    // Entry i of frame f's table: 256 colours distinct within a table and from the other frames'.
    auto colourTable = [](int32_t f) {
        TColorTable t{};
        for (int32_t i = 0; i < 256; ++i)
            t[size_t(i)] = {uint8_t(f == 0 ? i / 2 : 255 - i), uint8_t((i * 7 + f * 90) & 0xFF), uint8_t(i), 0};
        return t;
    };
    struct TCase {
        const char* Name;
        int32_t Frames, Width, Height;
        // The index of a pixel of frame f.
        uint32_t (*Pixel)(int32_t f, int32_t x, int32_t y);
        int32_t TransparentFrame;
        // Frame 1's table is frame 0's in reverse order (else colours of its own).
        bool Reversed;
        bool Smaller;
    } cases[] = {
        // Two frames of 16 x 16 showing every colour of their tables.
        {"two frames of 256 colours", 2, 16, 16, [](int32_t, int32_t x, int32_t y) { return uint32_t(y * 16 + x); },
         -1, false, false},
        // Frame 1's top rows show what frame 0 showed there, through its own table (the same colours at
        // other indexes); frame 2 shows frame 1 through its transparent index 5.
        {"repeated rows and transparency", 3, 20, 10,
         [](int32_t f, int32_t x, int32_t y) {
             if (f == 1 && y < 5) return uint32_t(255 - (x * 7 + y * 13) % 200);
             if (f == 2 && (x + y) % 3 == 0) return 5u;
             return uint32_t((x * 7 + y * 13 + f * 31) % 200);
         },
         2, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        auto doc = MakeDocument(c.Frames, c.Width, c.Height, 8);
        doc->SetSyncPal(false);
        for (int32_t f = 0; f < c.Frames; ++f) {
            TFrame& frame = *doc->GetFrameRaw(f);
            TColorTable table = colourTable(f == 1 && c.Reversed ? 0 : f);
            if (f == 1 && c.Reversed) std::reverse(table.begin(), table.end());
            SetTable(frame, table);
            TDIBSurface& s = *LayerOf(frame).Surface;
            for (int32_t y = 0; y < c.Height; ++y)
                for (int32_t x = 0; x < c.Width; ++x)
                    s.SetPixel(x, y, c.Pixel(f, x, y));
            frame.Layers->Refresh();
            frame.Delay = 100 * (f + 1);
            frame.Disposal = 1;
            if (f == c.TransparentFrame) frame.TransColor = 5;
        }
        const std::string plainFile = dir.File("plain.gif"), optimisedFile = dir.File("opt.gif");
        SaveToGif(*doc, plainFile, false, false, true, 0, "");
        SaveToGif(*doc, optimisedFile, true, false, true, 0, "");
        TGIFImage plain, optimised;
        plain.LoadFromFile(plainFile);
        optimised.LoadFromFile(optimisedFile);
        if (c.Smaller) {
            EXPECT_LT(ReadFileBytes(optimisedFile).size(), ReadFileBytes(plainFile).size());
        }
        const auto a = Timeline(plain), b = Timeline(optimised);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_TRUE(a[i].first == b[i].first) << "screen " << i;
            EXPECT_EQ(a[i].second, b[i].second) << "screen " << i;
        }
        // The plain file shows the document's own colours.
        const TColorTable first = colourTable(0);
        const TPlayed played = Play(plain);
        const std::vector<uint8_t>& screen = played.Screens[0];
        for (int32_t y = 0; y < c.Height; ++y)
            for (int32_t x = 0; x < c.Width; ++x) {
                const TRGBQuad& q = first[c.Pixel(0, x, y)];
                const uint8_t* shown = &screen[(size_t(y) * c.Width + x) * 4];
                ASSERT_EQ(std::vector<uint8_t>(shown, shown + 3), (std::vector<uint8_t>{q.rgbRed, q.rgbGreen, q.rgbBlue}))
                    << x << ", " << y;
            }
    }
}

TEST_F(GifDocumentTest, OpenedFramesShowWhatAPlayerShows) {
    // Every disposal, frames the optimiser cut to rectangles over earlier ones, transparency.
    auto doc = MovingBlock(8, 24, 10);
    const uint8_t disposals[] = {1, 2, 3, 2, 1, 0, 3, 2};
    for (int32_t i = 0; i < 8; ++i)
        doc->GetFrameRaw(i)->Disposal = disposals[i];
    doc->GetFrameRaw(3)->TransColor = 1;
    doc->GetFrameRaw(7)->TransColor = 0;
    for (int32_t i = 0; i < 8; ++i)
        doc->GetFrameRaw(i)->Layers->Refresh();
    for (bool optimize : {false, true}) {
        const std::string file = Dir.File("played.gif");
        SaveToGif(*doc, file, optimize, false, true, 0, "");
        TGIFImage gif;
        gif.LoadFromFile(file);
        const TPlayed played = Play(gif);
        TFrameList back;
        TSaveOption options;
        ASSERT_TRUE(LoadFromGif(back, file, options, {}));
        ASSERT_EQ(back.Count(), int32_t(played.Screens.size()));
        for (int32_t i = 0; i < back.Count(); ++i) {
            TFrame& frame = *back.GetFrameRaw(i);
            TDIBSurface& c = CompositeOf(frame);
            for (int32_t y = 0; y < 10; ++y)
                for (int32_t x = 0; x < 24; ++x) {
                    const uint8_t* p = &played.Screens[size_t(i)][(size_t(y) * 24 + size_t(x)) * 4];
                    if (p[3] == 0) {
                        ASSERT_EQ(int32_t(c.GetPixel(x, y)), frame.TransColor)
                            << (optimize ? "optimised" : "plain") << " frame " << i << " at " << x << "," << y;
                    } else {
                        ASSERT_EQ(GifDocumentColorAt(c, x, y), p[0] | p[1] << 8 | p[2] << 16)
                            << (optimize ? "optimised" : "plain") << " frame " << i << " at " << x << "," << y;
                    }
                }
        }
    }
}

TEST_F(GifDocumentTest, WhatTheSourceShowsTransparentOpensTransparent) {
    // Each frame of the document is the screen a player shows: its transparent colour exactly where the
    // screen shows nothing (never covered, or cleared by a disposal), whether or not the frame has a
    // transparent colour of its own, and the source's colours everywhere else.
    for (const TProducerCase& c : ProducerCases()) {
        SCOPED_TRACE(c.Name);
        const std::string file = Dir.File("producer.gif");
        {
            TGIFImage gif;
            c.Make(gif);
            const std::vector<uint8_t> bytes = SaveBytes(gif);
            WriteFileBytes(file, std::string(bytes.begin(), bytes.end()));
        }
        TGIFImage source;
        source.LoadFromFile(file);
        const TPlayed played = Play(source);
        const int32_t w = source.Header.Width, h = source.Header.Height;
        TFrameList doc;
        TSaveOption options;
        doc.LoadFromFile(file, options, {}, true);
        ASSERT_EQ(doc.Count(), int32_t(played.Screens.size()));
        for (int32_t i = 0; i < doc.Count(); ++i) {
            TFrame& frame = *doc.GetFrameRaw(i);
            TDIBSurface& shown = CompositeOf(frame);
            size_t wrong = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* p = &played.Screens[size_t(i)][(size_t(y) * size_t(w) + size_t(x)) * 4];
                    const bool clear =
                        frame.TransColor >= 0 && int32_t(shown.GetPixel(x, y)) == frame.TransColor;
                    if (p[3] == 0
                            ? !clear
                            : clear || GifDocumentColorAt(shown, x, y) != (p[0] | p[1] << 8 | p[2] << 16))
                        ++wrong;
                }
            EXPECT_EQ(wrong, 0u) << "frame " << i;
        }
    }
}

TEST_F(GifDocumentTest, FilesBeyondTheLimitsAreRefusedWithTheirReason) {
    // Twenty one-pixel frames on an 8000 x 8000 screen.
    std::vector<uint8_t> body;
    for (int32_t i = 0; i < 20; ++i) {
        const std::vector<uint8_t> frame = ImageBlock(1, 1, 2, PackCodes({{4, 3}, {0, 3}, {5, 3}}));
        body.insert(body.end(), frame.begin(), frame.end());
    }
    const std::vector<uint8_t> bytes = GifFile(8000, 8000, 1, body);
    const std::string file = Dir.File("huge.gif");
    WriteFileBytes(file, std::string(bytes.begin(), bytes.end()));
    TFrameList doc;
    TSaveOption options;
    try {
        doc.LoadFromFile(file, options, {}, false, true);
        ADD_FAILURE() << "the file was read";
    } catch (const std::exception& e) {
        // Refused once every frame is read: twenty pictures of the screen are more than the file's few
        // bytes can answer for.
        EXPECT_EQ(std::string(e.what()).rfind("The animation declares 20 frames of 8000 x 8000 pixels", 0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(doc.Count(), 0);
    EXPECT_TRUE(Messages.empty());
}

TEST(GifOptimize, EmptyFramesFoldIntoTheFrameBeforeOnlyWhereThatPlaysTheSame) {
    // Frame 1 repeats frame 0: merging empties it, and it goes with its time carried to frame 0.
    TGIFImage gif;
    gif.Header.Width = 4;
    gif.Header.Height = 3;
    for (int32_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t> pixels = i < 2 ? Ramp(12, 4) : std::vector<uint8_t>(12, 3);
        TGIFSubImage* f = AddRawFrame(gif, 0, 0, 4, 3, pixels, {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF});
        auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
        gce->SetDelayTime(uint16_t(10 * (i + 1)));
        gce->SetDisposalMethod(1);
        f->GraphicControlExtension = gce.get();
        f->Extensions.AddItem(std::move(gce));
    }
    const auto before = Timeline(gif);
    gif.OptimizeFrames(0x17, 0, 0, 8);
    ASSERT_EQ(gif.Images.Count(), 2);
    ASSERT_NE(gif.Images.Items(0)->GraphicControlExtension, nullptr);
    EXPECT_EQ(gif.Images.Items(0)->GraphicControlExtension->GetDelayTime(), 30);
    EXPECT_TRUE(Timeline(gif) == before);

    // After a frame restored to the previous screen an empty frame stays, as one transparent pixel.
    TGIFImage kept;
    kept.Header.Width = 4;
    kept.Header.Height = 3;
    for (int32_t i = 0; i < 2; ++i) {
        TGIFSubImage* f = AddRawFrame(kept, 0, 0, 4, 3, std::vector<uint8_t>(12, uint8_t(i == 0 ? 1 : 3)),
                                      {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF});
        auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
        gce->SetDelayTime(10);
        gce->SetDisposalMethod(i == 0 ? 3 : 1);
        if (i == 1) gce->SetHasTransparency(true), gce->SetTransparentIndex(3);
        f->GraphicControlExtension = gce.get();
        f->Extensions.AddItem(std::move(gce));
    }
    const auto keptBefore = Timeline(kept);
    kept.OptimizeFrames(0x15, 0, 0, 8);
    ASSERT_EQ(kept.Images.Count(), 2);
    EXPECT_EQ(kept.Images.Items(1)->Width, 1);
    EXPECT_TRUE(Timeline(kept) == keptBefore);
}

// Whole-screen frames of four colours, with control blocks as given (disposal, delay, transparent index
// or -1) and a loop block on frame 0.
struct TControlled {
    int32_t Disposal;
    int32_t Delay;
    int32_t Transparent;
    int32_t Seed;
};

void MakeControlled(TGIFImage& gif, const std::vector<TControlled>& frames) {
    gif.Header.Width = 5;
    gif.Header.Height = 4;
    for (const TControlled& c : frames) {
        std::vector<uint8_t> pixels = Ramp(20, 4, c.Seed);
        TGIFSubImage* f = AddRawFrame(gif, 0, 0, 5, 4, pixels, {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF});
        if (gif.Images.Count() == 1) f->Extensions.AddItem(std::make_unique<TGIFAppExtNSLoop>(f));
        auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
        gce->SetDelayTime(uint16_t(c.Delay));
        gce->SetDisposalMethod(uint8_t(c.Disposal));
        if (c.Transparent >= 0) gce->SetHasTransparency(true), gce->TransparentIndex = uint8_t(c.Transparent);
        f->GraphicControlExtension = gce.get();
        f->Extensions.AddItem(std::move(gce));
    }
}

TEST(GifOptimize, DisposalsLongTimesAndRepeatsPlayAsBefore) {
    const std::vector<std::vector<TControlled>> cases = {
        // Restored to the background, then a frame restored to what was before it: the first disposal is
        // needed, the transparent pixels of the last frame show the cleared screen.
        {{2, 10, -1, 0}, {3, 10, -1, 1}, {1, 10, 3, 2}},
        // Repeats whose times together pass what one frame holds stay apart.
        {{1, 40000, -1, 0}, {1, 30000, -1, 0}, {1, 65535, -1, 0}},
        // Every frame the same: one picture with the whole time and the loop.
        {{1, 50, -1, 4}, {1, 50, -1, 4}, {1, 50, -1, 4}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        for (const uint8_t options : {uint8_t(0x15), uint8_t(0x17), uint8_t(0x1F)}) {
            TGIFImage gif;
            MakeControlled(gif, cases[n]);
            const auto before = Timeline(gif);
            gif.OptimizeFrames(options, 0, 0, 8);
            EXPECT_TRUE(Timeline(gif) == before) << int(options);
            EXPECT_NE(gif.Images.Items(0)->Extensions.Find<TGIFAppExtNSLoop>(), nullptr) << int(options);
        }
    }
}

TEST(GifOptimize, CleanupDropsWhatDoesNothingAndKeepsFrameZerosLoopAndComment) {
    TGIFImage gif;
    gif.Header.Width = 2;
    gif.Header.Height = 2;
    TGIFSubImage* only = AddRawFrame(gif, 0, 0, 2, 2, {0, 1, 1, 0}, {0, 0xFFFFFF});
    auto gce = std::make_unique<TGIFGraphicControlExtension>(only);
    gce->SetDelayTime(50);
    only->GraphicControlExtension = gce.get();
    only->Extensions.AddItem(std::move(gce));
    only->Extensions.AddItem(std::make_unique<TGIFAppExtNSLoop>(only));
    auto comment = std::make_unique<TGIFCommentExtension>(only);
    comment->Lines = {"kept"};
    only->Extensions.AddItem(std::move(comment));
    gif.OptimizeFrames(0x04, 0, 0, 8);
    // One frame: the delay-only control and the loop go, the comment stays.
    EXPECT_EQ(only->GraphicControlExtension, nullptr);
    EXPECT_EQ(only->Extensions.Find<TGIFAppExtNSLoop>(), nullptr);
    ASSERT_NE(only->Extensions.Find<TGIFCommentExtension>(), nullptr);

    TGIFSubImage* second = AddRawFrame(gif, 0, 0, 2, 2, {1, 1, 1, 1});
    second->Extensions.AddItem(std::make_unique<TGIFAppExtNSLoop>(second));
    gif.Images.Items(0)->Extensions.AddItem(std::make_unique<TGIFAppExtNSLoop>(gif.Images.Items(0)));
    gif.OptimizeFrames(0x04, 0, 0, 8);
    EXPECT_NE(gif.Images.Items(0)->Extensions.Find<TGIFAppExtNSLoop>(), nullptr);
    EXPECT_EQ(gif.Images.Items(1)->Extensions.Find<TGIFAppExtNSLoop>(), nullptr);
}

// A sprite over a still picture for 3,000 frames: 200 x 150 with a full table, a few hundred kilobytes.
// It opens with the default allowance, since what the document holds is counted (each frame at 8 bits
// with its mask, about 100 MB) rather than a true-colour picture with alpha per frame (360 MB), which
// the file's bytes could not answer for.
TEST_F(GifDocumentTest, ALongAnimationOpensWithTheDefaultAllowance) {
    ASSERT_EQ(GetDecodeAllowance(), int64_t(256) << 20);
    TGIFImage gif;
    gif.Header.Width = 200;
    gif.Header.Height = 150;
    for (int32_t c = 0; c < 256; ++c)
        gif.Header.ColorMap.AppendColor(c * 0x010101);
    AddControl(AddRawFrame(gif, 0, 0, 200, 150, Ramp(200 * 150, 256)), 1, -1, 4);
    for (int32_t i = 0; i < 3000; ++i)
        AddControl(
            AddRawFrame(gif, (i * 3) % 192, (i * 5) % 142, 8, 8, std::vector<uint8_t>(64, uint8_t(i % 256))),
            1, -1, 4);
    const std::vector<uint8_t> bytes = SaveBytes(gif);
    ASSERT_LT(bytes.size(), size_t(360000000 / MaxExpansionRatio)) << "the old count refused it";
    const std::string file = Dir.File("long.gif");
    WriteFileBytes(file, std::string(bytes.begin(), bytes.end()));
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(file, options, {}, false, true);
    ASSERT_EQ(doc.Count(), 3001);
    EXPECT_EQ(doc.ReadLoss, "");
    EXPECT_EQ(doc.GetBpp(), 8);
    // The last sprite where the last frame put it; the first frame's picture where no sprite came.
    TDIBSurface& last = *doc.GetFrameRaw(3000)->Layers->Composite->Surface;
    const int32_t x = (2999 * 3) % 192, y = (2999 * 5) % 142;
    auto grey = [&last](int32_t px, int32_t py) {
        return int32_t(last.ColorTable[last.GetPixel(px, py)].rgbRed);
    };
    EXPECT_EQ(grey(x + 7, y + 7), 2999 % 256);
    EXPECT_EQ(grey(199, 149), int32_t(Ramp(200 * 150, 256).back()));
}

// Refused, a file is told the setting that opens it, counting every frame the document will hold at
// once; or, where no setting can, told so at the first refusal. Tiny frames on large screens, with no
// allowance free beyond what the data can answer for.
TEST_F(GifDocumentTest, TheAdvisedAllowanceOpensTheFileOrNoneCan) {
    const int64_t saved = GetDecodeAllowance();
    struct TRestore {
        int64_t Saved;
        ~TRestore() { SetDecodeAllowance(Saved); }
    } restore{saved};
    const struct {
        const char* Name;
        int32_t Width, Height, Frames, Side;
        bool Opens;
    } cases[] = {
        {"a hundred frames of 4 x 4 on a 1000 x 1000 screen", 1000, 1000, 100, 4, true},
        {"five frames of 1 x 1 on a 2000 x 2000 screen", 2000, 2000, 5, 1, true},
        {"one frame of 1 x 1 on a 12000 x 12000 screen", 12000, 12000, 1, 1, true},
        {"two frames of 1 x 1 on a 65535 x 65535 screen", 65535, 65535, 2, 1, false},
    };
    const std::string setting = "raise [Common] DecodeLimitMB in the settings to ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TGIFImage gif;
        gif.Header.Width = uint16_t(c.Width);
        gif.Header.Height = uint16_t(c.Height);
        gif.Header.ColorMap.AppendColor(Red);
        gif.Header.ColorMap.AppendColor(Blue);
        for (int32_t i = 0; i < c.Frames; ++i)
            AddRawFrame(gif, (i * 37) % (c.Width - c.Side), (i * 53) % (c.Height - c.Side), c.Side, c.Side,
                        std::vector<uint8_t>(size_t(c.Side * c.Side), uint8_t(i % 2)));
        const std::vector<uint8_t> bytes = SaveBytes(gif);
        const std::string file = Dir.File("screen.gif");
        WriteFileBytes(file, std::string(bytes.begin(), bytes.end()));
        auto load = [&] {
            TFrameList doc;
            TSaveOption options;
            try {
                doc.LoadFromFile(file, options, {}, false, true);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            EXPECT_EQ(doc.Count(), c.Frames);
            return std::string();
        };
        SetDecodeAllowance(0);
        const std::string refusal = load();
        ASSERT_NE(refusal, "");
        const size_t at = refusal.find(setting);
        if (!c.Opens) {
            EXPECT_EQ(at, std::string::npos) << refusal;
            SetDecodeAllowance(MaxDecodeAllowance);
            EXPECT_NE(load(), "") << "no setting opens it";
            continue;
        }
        ASSERT_NE(at, std::string::npos) << refusal;
        // What is counted is named: the frames on the screen.
        const std::string counted = c.Frames > 1
                                        ? "The animation declares " + std::to_string(c.Frames) + " frames of "
                                        : "The image declares ";
        EXPECT_EQ(refusal.rfind(
                      counted + std::to_string(c.Width) + " x " + std::to_string(c.Height) + " pixels", 0),
                  0u)
            << refusal;
        const int64_t advised = std::stoll(refusal.substr(at + setting.size()));
        SetDecodeAllowance(advised << 20);
        EXPECT_EQ(load(), "") << "at the advised " << advised << " MiB";
    }
}

// Frames whose tables ask for one bit each, but whose colours together need four once composed (each small
// frame's two colours over the first frame's): the refusal advises what the frames hold at the depth they
// come at, and no more than that.
TEST_F(GifDocumentTest, TheAdvisedAllowanceCountsTheDepthComposingTakes) {
    struct TRestore {
        int64_t Saved;
        ~TRestore() { SetDecodeAllowance(Saved); }
    } restore{GetDecodeAllowance()};
    constexpr int32_t Side = 1000, Frames = 20;
    TGIFImage gif;
    gif.Header.Width = Side;
    gif.Header.Height = Side;
    gif.Header.ColorMap.AppendColor(Red);
    gif.Header.ColorMap.AppendColor(Blue);
    AddRawFrame(gif, 0, 0, Side, Side, std::vector<uint8_t>(size_t(Side) * Side, 0));
    for (int32_t i = 1; i < Frames; ++i)
        AddControl(AddRawFrame(gif, i * 40, i * 30, 4, 4, {0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0},
                               {Green, 0xFFFFFF}),
                   1, -1, 4);
    const std::vector<uint8_t> bytes = SaveBytes(gif);
    const std::string file = Dir.File("deeper.gif");
    WriteFileBytes(file, std::string(bytes.begin(), bytes.end()));
    TFrameList doc;
    auto load = [&](int64_t mib) {
        SetDecodeAllowance(mib << 20);
        doc.Clear();
        TSaveOption options;
        try {
            doc.LoadFromFile(file, options, {}, false, true);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const std::string refusal = load(0);
    const std::string setting = "raise [Common] DecodeLimitMB in the settings to ";
    const size_t at = refusal.find(setting);
    ASSERT_NE(at, std::string::npos) << refusal;
    const int64_t advised = std::stoll(refusal.substr(at + setting.size()));
    EXPECT_NE(load(advised - 1), "") << "one less than the advised " << advised << " MiB";
    ASSERT_EQ(load(advised), "") << "at the advised " << advised << " MiB";
    ASSERT_EQ(doc.Count(), Frames);
    EXPECT_EQ(doc.GetBpp(), 4);
    int64_t pixels = 0;
    for (int32_t i = 0; i < doc.Count(); ++i) {
        const TDIBSurface& s = *doc.GetFrameRaw(i)->Layers->Composite->Surface;
        pixels += DIBWidthBytes(s.Width, s.BitCount) * s.Height;
    }
    EXPECT_GE(advised << 20, pixels) << "the frames alone hold more than was advised";
}

TEST_F(GifDocumentTest, MoreColoursThanTheDepthHoldsReadsAgainDeeper) {
    // Frame 0 shows 256 colours; frame 1 has 256 other colours and a transparent half that lets
    // frame 0 show through: no 8-bit table holds both.
    auto doc = MakeDocument(2, 32, 16, 8);
    doc->SyncPal = false;
    for (int32_t i = 0; i < 2; ++i) {
        TFrame& f = *doc->GetFrameRaw(i);
        TColorTable table{};
        for (int32_t k = 0; k < 256; ++k)
            table[size_t(k)] = {uint8_t(k), uint8_t(i * 100 + k / 2), uint8_t(i == 0 ? 0 : 255 - k), 0};
        SetTable(f, table);
        TDIBSurface& s = *LayerOf(f).Surface;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 32; ++x)
                s.SetPixel(x, y, uint32_t(i == 1 && x < 16 ? 0 : (y * 32 + x) % 256));
        f.Layers->Refresh();
        f.Disposal = 1;
        f.Delay = 100;
    }
    doc->GetFrameRaw(1)->TransColor = 0;
    const std::string file = Dir.File("deep.gif");
    SaveToGif(*doc, file, false, false, false, 0, "");
    TFrameList back;
    TSaveOption options;
    ASSERT_TRUE(LoadFromGif(back, file, options, {}));
    ASSERT_EQ(back.Count(), 2);
    EXPECT_GT(back.GetBpp(), 8);
    TDIBSurface& c1 = CompositeOf(*back.GetFrameRaw(1));
    TDIBSurface& f0 = CompositeOf(*doc->GetFrameRaw(0));
    TDIBSurface& f1 = CompositeOf(*doc->GetFrameRaw(1));
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            TDIBSurface& source = x < 16 ? f0 : f1;
            ASSERT_EQ(GifDocumentColorAt(c1, x, y), GifDocumentColorAt(source, x, y)) << x << "," << y;
        }
}

TEST_F(GifDocumentTest, DamagedFileKeepsItsFramesAndTellsTheUser) {
    auto doc = MovingBlock(4, 24, 10);
    const std::string file = Dir.File("cut.gif");
    SaveToGif(*doc, file, false, false, true, 0, "");
    std::string bytes = ReadFileBytes(file);
    // Cut inside the last frame's pixel data.
    WriteFileBytes(file, bytes.substr(0, bytes.size() - 30));
    TFrameList back;
    TSaveOption options;
    EXPECT_FALSE(LoadFromGif(back, file, options, {}));
    // The last frame keeps what was read of it; the loss goes with the document.
    EXPECT_EQ(back.Count(), 4);
    EXPECT_EQ(back.ReadLoss, "the file is cut or damaged in or after frame 4; the rest could not be read");
    EXPECT_TRUE(Messages.empty());
    // Cut before the last frame's descriptor ends: the frames before it stay. Opened as every caller
    // opens a file, one box names the file and the loss.
    const size_t last = bytes.rfind(std::string(",\0\0\0\0", 5));
    ASSERT_NE(last, std::string::npos);
    WriteFileBytes(file, bytes.substr(0, last + 4));
    back.LoadFromFile(file, options, {}, false, true);
    EXPECT_EQ(back.Count(), 3);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].rfind(
                  file + " could not be read whole: the file is cut or damaged in or after frame 3", 0),
              0u)
        << Messages[0];

    // Not a GIF at all: an empty document, no frames to speak of.
    WriteFileBytes(file, "not a picture");
    Messages.clear();
    EXPECT_FALSE(LoadFromGif(back, file, options, {}));
    EXPECT_EQ(back.Count(), 0);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(GifDocumentTest, PaletteComesWithTheFilesTableSize) {
    TGIFImage gif;
    gif.Header.Width = 2;
    gif.Header.Height = 1;
    for (int32_t c : {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF})
        gif.Header.ColorMap.AppendColor(c);
    AddRawFrame(gif, 0, 0, 2, 1, {0, 4});
    const std::string file = Dir.File("pal.gif");
    gif.SaveToFile(file);
    TPaletteMan pal;
    ASSERT_TRUE(pal.LoadFromFile(file));
    // The file stores 8 entries (padded); the table holds the 5 it announces as colours... or 8.
    EXPECT_GE(pal.Count, 5);
    EXPECT_LE(pal.Count, 8);
    EXPECT_EQ(pal.Colors[4].rgbRed, 0xFF);
    EXPECT_EQ(pal.Colors[4].rgbBlue, 0xDD);
}

// GIF files of other programs cut at block boundaries or with pixel data that ends early, opened as the
// program opens a file: the frames read are there, the loss goes with the document and one box names the
// file. The intact files open silently.
TEST_F(GifDocumentTest, OtherProgramsFilesCutOrShortOfPixelsSaySo) {
    const std::string file = Dir.File("damaged.gif");
    const std::string cutAfter = "the file is cut or damaged in or after frame ";
    for (const char* fixture : {"gif_gifsicle.gif", "gif_pil.gif"}) {
        SCOPED_TRACE(fixture);
        const std::string intact = ReadFileBytes(FixturePath(VELL_FIXTURES, fixture));
        const TGifLayout layout = GifLayoutOf(intact);
        ASSERT_EQ(layout.DataEnd.size(), 3u);
        std::string shortFrame = intact.substr(0, layout.DataStart[1]) +
                                 OnePixelThenEnd(uint8_t(intact[layout.DataStart[1]])) +
                                 intact.substr(layout.DataEnd[1]);
        // One byte of the file set to another value, or taken out.
        auto with = [&](size_t at, uint8_t value) {
            std::string b = intact;
            b[at] = char(value);
            return b;
        };
        auto without = [&](size_t at) { return intact.substr(0, at) + intact.substr(at + 1); };
        // The extensions before frame 1 are the loop, then the frame's graphic control.
        ASSERT_EQ(layout.Extensions.size(), 3u);
        const size_t loop = layout.Extensions[0][0];
        ASSERT_EQ(intact.substr(loop, 3), std::string("!\xFF\x0B", 3));
        auto control = [&](int32_t frame) {
            const size_t at = layout.Extensions[size_t(frame)].back();
            EXPECT_EQ(intact.substr(at, 3), std::string("!\xF9\x04", 3));
            return at;
        };
        // The global table cut to 2 entries: the frames that use it show indexes past it.
        std::string shortTable = intact;
        ASSERT_EQ(uint8_t(intact[10]) & 0x87, 0x82);
        shortTable[10] = char(uint8_t(intact[10]) & ~0x07);
        shortTable.erase(13 + 6, 6 * 3);
        const std::string paletteShort = "pixels use colours the file's palette lacks";
        struct TCase {
            const char* Name;
            std::string Bytes;
            // 0: refused, Loss then names the reason.
            int32_t Frames;
            std::string Loss;
        } cases[] = {
            {"intact", intact, 3, ""},
            // Data that ends cleanly after a whole image lacks only the trailer, as other readers take it.
            {"without its trailer", intact.substr(0, intact.size() - 1), 3, ""},
            {"ends after frame 1's data", intact.substr(0, layout.DataEnd[0]), 1, ""},
            // Ends inside an image: the loss is told.
            {"cut before frame 2's block terminator", intact.substr(0, layout.DataEnd[1] - 1), 2,
             cutAfter + "2"},
            // A descriptor without data is no frame.
            {"cut after frame 2's descriptor", intact.substr(0, layout.DescriptorEnd[1]), 1, cutAfter + "1"},
            {"cut after frame 3's code size", intact.substr(0, layout.DataStart[2] + 1), 2, cutAfter + "2"},
            {"cut inside frame 3's data", intact.substr(0, layout.DataStart[2] + 6), 3, cutAfter + "3"},
            {"frame 2's data ends after one pixel", shortFrame, 3,
             "the image data of frame 2 ends before all its pixels are given"},
            {"frame 2's data ends after one pixel, no trailer", shortFrame.substr(0, shortFrame.size() - 1),
             3, "the image data of frame 2 ends before all its pixels are given"},
            // A length byte that the format fixes, damaged: walking on by it would take frames for
            // sub-blocks. Before frame 1 nothing is left to show.
            {"loop block of length 255", with(loop + 2, 0xFF), 0, "Damaged GIF data: a block's length byte takes in"},
            {"loop sub-block of length 255", with(loop + 14, 0xFF), 0, "Damaged GIF data: a block's length byte takes in"},
            {"frame 2's control block of length 255", with(control(1) + 2, 0xFF), 1, cutAfter + "1"},
            {"frame 3's control block of length 255", with(control(2) + 2, 0xFF), 2, cutAfter + "2"},
            {"frame 3's control block of length 5", with(control(2) + 2, 5), 2, cutAfter + "2"},
            {"frame 2's control block without its terminator", without(control(1) + 7), 1, cutAfter + "1"},
            // Image data whose terminator is missing runs on over the frames after it.
            {"frame 1's data without its terminator", without(layout.DataEnd[0] - 1), 1, cutAfter + "1"},
            {"frame 2's data without its terminator", without(layout.DataEnd[1] - 1), 2, cutAfter + "2"},
            {"frame 3's data without its terminator", without(layout.DataEnd[2] - 1), 3, cutAfter + "3"},
            // The picture shows, the colours it lacks named.
            {"global table cut to 2 colours", shortTable, 3, paletteShort},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            WriteFileBytes(file, c.Bytes);
            Messages.clear();
            TFrameList doc;
            TSaveOption options;
            if (c.Frames == 0) {
                try {
                    doc.LoadFromFile(file, options, {}, false, true);
                    ADD_FAILURE() << "the file was read";
                } catch (const std::exception& e) {
                    EXPECT_EQ(std::string(e.what()).rfind(c.Loss, 0), 0u) << e.what();
                }
                EXPECT_EQ(doc.Count(), 0);
                EXPECT_TRUE(Messages.empty());
                continue;
            }
            doc.LoadFromFile(file, options, {}, false, true);
            EXPECT_EQ(doc.Count(), c.Frames);
            EXPECT_EQ(doc.ReadLoss.rfind(c.Loss, 0), 0u) << doc.ReadLoss;
            if (c.Loss.empty()) {
                EXPECT_EQ(doc.ReadLoss, "");
                EXPECT_TRUE(Messages.empty());
            } else {
                ASSERT_EQ(Messages.size(), 1u);
                EXPECT_EQ(Messages[0].rfind(file + " could not be read whole: " + c.Loss, 0), 0u)
                    << Messages[0];
            }
        }
    }
}

// Frames without any colour table, and frames wholly off the logical screen, through every door that
// reads GIF frames: the document loader (the window and scripts), the single-image reader (layer
// imports) and the composer of batch conversion. A frame without any table shows black without a word, as
// other readers show it; data that ends before the frame's last pixel is named on the screen or off it.
TEST_F(GifDocumentTest, FramesWithoutTablesOrOffTheScreenOpenOrNameTheirLoss) {
    const std::string pixelsMissing = "the image data of frame 2 ends before all its pixels are given";
    std::vector<uint8_t> offScreen = FrameBytes(0, 0, 4, 4, std::vector<uint8_t>(16, 1));
    const std::vector<uint8_t> away = FrameBytes(10, 10, 3, 3, std::vector<uint8_t>(9, 2));
    offScreen.insert(offScreen.end(), away.begin(), away.end());
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        std::string Loss;
    } cases[] = {
        {"no colour table at all", NoTableGif(), ""},
        {"a whole frame off the screen", GifFile(4, 4, 2, offScreen), ""},
        {"a short frame partly on the screen", ShortSecondFrameGif(2, 2), pixelsMissing},
        {"a short frame right of the screen", ShortSecondFrameGif(20, 0), pixelsMissing},
        {"a short frame below the screen", ShortSecondFrameGif(0, 4), pixelsMissing},
    };
    const std::string file = Dir.File("frames.gif");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(file, std::string(c.Bytes.begin(), c.Bytes.end()));
        Messages.clear();
        TFrameList doc;
        TSaveOption options;
        doc.LoadFromFile(file, options, {}, true, true);
        EXPECT_EQ(doc.Count(), 2);
        EXPECT_EQ(doc.ReadLoss, c.Loss);
        EXPECT_EQ(Messages.size(), c.Loss.empty() ? 0u : 1u);
        doc.RefreshAll();
        // The first frame as it shows, in the single-image reader too.
        TSaveOption imageOptions;
        const TLayerImage image = ReadImageFile(".gif", file, imageOptions, false);
        ASSERT_TRUE(image.Surface);
        EXPECT_EQ(image.Surface->Width, 4);
        std::string loss;
        EXPECT_EQ(ComposeGifFile(file, &loss).size(), 2u);
        EXPECT_EQ(loss, c.Loss);
    }
    // Without a table every pixel of the first frame is black; the second lets it show where it is
    // transparent, and is black elsewhere too.
    const std::vector<uint8_t> noTable = NoTableGif();
    WriteFileBytes(file, std::string(noTable.begin(), noTable.end()));
    std::string loss;
    std::vector<TGIFComposedFrame> frames = ComposeGifFile(file, &loss);
    ASSERT_EQ(frames.size(), 2u);
    for (TGIFComposedFrame& frame : frames)
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                const uint32_t raw = frame.Surface->GetPixel(x, y);
                ASSERT_NE(int64_t(raw), int64_t(frame.TransparentPixel)) << x << ", " << y;
                uint8_t r, g, b;
                frame.Surface->PixelToRGB(raw, r, g, b);
                EXPECT_EQ(r | g | b, 0) << x << ", " << y;
            }
}

// GIF files as other programs write them (frames cut to what changed, transparency, every disposal,
// interlacing, tables of 2 to 256 colours, comments and loops) open whole and without a word: the checks
// for damage find none in them. Each program's files are made when it is installed.
TEST_F(GifDocumentTest, OtherProgramsFilesOpenWithoutAWord) {
    int status = -1;
    RunCommand("/usr/bin/python3 -c 'import PIL.Image' 2>/dev/null", &status);
    if (status != 0) GTEST_SKIP() << "python3-pil is not installed";
    const std::string script = R"(
# One block, so that no line of it stands at the start of a line of this file.
if True:
    from PIL import Image, ImageDraw
    frames = []
    for i in range(4):
        im = Image.new('RGBA', (40, 30), (0, 0, 0, 0))
        d = ImageDraw.Draw(im)
        d.rectangle([i * 5, i * 3, i * 5 + 15, i * 3 + 12], fill=(255, i * 60, 0, 255))
        d.ellipse([20, 5, 38, 25], fill=(0, 0, 255, 255) if i % 2 else (0, 200, 0, 255))
        frames.append(im)
        im.save('f%d.png' % i)
    frames[0].save('pil_rgba.gif', save_all=True, append_images=frames[1:], duration=[100, 50, 70, 120], loop=0,
                   disposal=2, comment=b'hello')
    frames[0].save('pil_opt.gif', save_all=True, append_images=frames[1:], duration=80, loop=0, optimize=True,
                   disposal=1)
    Image.new('1', (17, 9), 1).save('pil_bilevel.gif')
    Image.linear_gradient('L').resize((64, 48)).save('pil_grey.gif', interlace=True)
    frames[1].convert('RGB').convert('P', palette=Image.ADAPTIVE, colors=3).save('pil_three.gif')
)";
    WriteFileBytes(Dir.File("make.py"), script);
    const std::string in = "cd '" + Dir.Path() + "' && ";
    RunCommand(in + "/usr/bin/python3 make.py");
    RunCommand(in + "if command -v gifsicle >/dev/null; then "
                    "gifsicle -O3 --loopcount=2 --comment made pil_rgba.gif > gs_o3.gif; "
                    "gifsicle --colors 4 -i pil_rgba.gif > gs_colors.gif; "
                    "gifsicle --disposal background --transparent 0 -d 5 pil_opt.gif > gs_disposal.gif; fi 2>/dev/null");
    RunCommand(in + "if command -v convert >/dev/null; then "
                    "convert -delay 10 -loop 0 f0.png f1.png f2.png f3.png im_plain.gif; "
                    "convert -delay 10 -loop 0 -dispose previous f0.png f1.png f2.png f3.png -layers Optimize "
                    "im_optimized.gif; "
                    "convert -size 50x20 gradient:red-blue -colors 2 +dither -interlace GIF im_two.gif; "
                    "convert -size 33x21 pattern:checkerboard im_checkerboard.gif; fi 2>/dev/null");
    // The frames each file has, as the imaging library counts them.
    const std::string counts = RunCommand(
        in + "/usr/bin/python3 -c 'import glob; from PIL import Image; "
             "[print(f, Image.open(f).n_frames) for f in sorted(glob.glob(\"*.gif\"))]'");
    std::istringstream lines(counts);
    std::string name;
    int32_t frames = 0, files = 0;
    while (lines >> name >> frames) {
        SCOPED_TRACE(name);
        ++files;
        Messages.clear();
        TFrameList doc;
        TSaveOption options;
        doc.LoadFromFile(Dir.File(name), options, {}, false, true);
        EXPECT_EQ(doc.Count(), frames);
        EXPECT_EQ(doc.ReadLoss, "");
        EXPECT_TRUE(Messages.empty()) << Messages.front();
    }
    EXPECT_GE(files, 5);
}

// Six-frame files of three programs, changed as damage or other writers change them. What the format
// lets a writer choose (application blocks of 10 or more than 11 bytes, longer loop sub-blocks, a graphic
// control block of another length whose sub-blocks still end where the next block starts, zero bytes
// between frames) opens whole and without a word. Damage the other readers name opens with its loss
// told, or is refused with its reason; none opens silently with another frame count.
TEST_F(GifDocumentTest, SixFrameFilesOpenWholeOrTellWhatIsDamaged) {
    const std::string file = Dir.File("six.gif");
    for (const char* fixture : {"six_gifsicle.gif", "six_convert.gif", "six_pil.gif"}) {
        SCOPED_TRACE(fixture);
        const std::string intact = ReadFileBytes(FixturePath(VELL_FIXTURES, fixture));
        const TGifLayout layout = GifLayoutOf(intact);
        TFrameList intactDoc;
        TSaveOption intactOptions;
        intactDoc.LoadFromFile(FixturePath(VELL_FIXTURES, fixture), intactOptions, {}, false, true);
        ASSERT_EQ(layout.DataEnd.size(), 6u);
        auto u8 = [&](size_t at) { return uint8_t(intact.at(at)); };
        auto insert = [&](size_t at, const std::string& bytes) {
            return intact.substr(0, at) + bytes + intact.substr(at);
        };
        auto replace = [&](size_t at, size_t count, const std::string& bytes) {
            return intact.substr(0, at) + bytes + intact.substr(at + count);
        };
        // Each frame's graphic control block and the loop block, wherever the program put them.
        size_t loop = 0;
        std::vector<size_t> control;
        for (size_t f = 0; f < 6; ++f)
            for (size_t at : layout.Extensions.at(f)) {
                if (u8(at + 1) == 0xF9) control.push_back(at);
                if (u8(at + 1) == 0xFF) loop = at;
            }
        ASSERT_EQ(control.size(), 6u);
        ASSERT_EQ(intact.substr(loop, 14), std::string("!\xFF\x0BNETSCAPE2.0", 14));
        ASSERT_EQ(intact.substr(loop + 14, 2), std::string("\x03\x01", 2));
        // The length bytes of frame 2's data sub-blocks (from 0: frame 1 of the file's six).
        std::vector<size_t> subBlocks;
        for (size_t at = layout.DataStart[1] + 1; u8(at) != 0; at += u8(at) + 1)
            subBlocks.push_back(at);
        ASSERT_GE(subBlocks.size(), 2u);
        const size_t lastBlock = subBlocks.back();
        // Frame 3's descriptor (and table) up to its code size, as one sub-block.
        ASSERT_EQ(u8(control[2] + 8), ',');
        const size_t descriptorBytes = layout.DataStart[2] - (control[2] + 8) + 1;
        // Frame 2 a row shorter than its data.
        std::string shorter = intact;
        {
            const size_t d = control[1] + 8;
            ASSERT_EQ(u8(d), ',');
            shorter[d + 7] = char(u8(d + 7) - 1);
        }
        const std::string app10 = std::string("!\xFF\x0A", 3) + "XYZWRITE10" + std::string("\x03\x01\x02\x03\x00", 5);
        const std::string cutAfter = "the file is cut or damaged in or after frame ";
        // The blocks before frame 1 without an image after them: the trailer follows frame 1's control block.
        const std::string noImage = intact.substr(0, control[0] + 8) + ";";
        // A logical screen of 0 x 0.
        const std::string noScreen = replace(6, 4, std::string(4, '\0'));
        struct TCase {
            const char* Name;
            std::string Bytes;
            // 0: refused, Loss then names the reason; -n: n or n - 1 frames, the loss told after the last.
            int32_t Frames;
            std::string Loss;
            // Every frame shows what the intact file's does.
            bool AsIntact = false;
        } cases[] = {
            {"intact", intact, 6, "", true},
            {"an application block of 10 bytes before frame 1", insert(loop, app10), 6, ""},
            // What other readers read without a word: an extension of a label no reader knows, its
            // sub-blocks intact; a logical screen of 0 x 0, which takes its size from the frames; a wrong
            // trailer byte after the last image, after which nothing is lost.
            {"an unknown extension before frame 3", insert(control[2], std::string("!\x33\x02hi\x01j\x00", 8)), 6, "",
             true},
            {"a screen of 0 x 0", noScreen, 6, "", true},
            {"a wrong trailer byte", replace(intact.size() - 1, 1, "X"), 6, "", true},
            // The loop sub-block's length byte 0 leaves its bytes outside any block: they are skipped, told.
            {"the loop sub-block of length 0", replace(loop + 14, 1, std::string(1, '\0')), 6,
             "bytes that belong to no block stand before frame 1", true},
            // No image at all opens nothing.
            {"no image", noImage, 0, "Image is empty"},
            {"the trailer before every image", noImage + intact.substr(control[0] + 8), 0, "Image is empty"},
            {"the loop block of 14 bytes", replace(loop + 2, 12, "\x0E" "NETSCAPE2.0" "abc"), 6, ""},
            {"a loop sub-block of 7 bytes", replace(loop + 14, 4, std::string("\x07\x01\x00\x00\x10\x20\x30\x40", 8)),
             6, ""},
            {"frame 3's graphic control block of 5 bytes",
             replace(control[2] + 2, 6, std::string("\x05", 1) + intact.substr(control[2] + 3, 4) + std::string(2, '\0')),
             6, ""},
            {"frame 3's graphic control block of 3 bytes",
             replace(control[2] + 2, 6, std::string("\x03", 1) + intact.substr(control[2] + 3, 3) + std::string(1, '\0')),
             6, ""},
            {"a zero byte between frames 2 and 3", insert(layout.DataEnd[1], std::string(1, '\0')), 6, ""},
            // (a) The graphic control block's terminator taken for the length of a second sub-block that
            // holds frame 3's descriptor; a second sub-block of its own.
            {"frame 3's graphic control block takes in its descriptor",
             replace(control[2] + 7, 1, std::string(1, char(descriptorBytes))), 6,
             "the graphic control block of frame 3 holds more than its fields"},
            {"frame 3's graphic control block with a second sub-block",
             insert(control[2] + 7, std::string("\x02\xAA\xBB", 3)), 6,
             "the graphic control block of frame 3 holds more than its fields"},
            // (b) A data sub-block's length off by one: the frames up to the damage (the frame itself, when
            // its pixels decode) and the loss after the last one read.
            {"frame 2's last sub-block a byte longer", replace(lastBlock, 1, std::string(1, char(u8(lastBlock) + 1))),
             -2, cutAfter},
            {"frame 2's last sub-block a byte shorter", replace(lastBlock, 1, std::string(1, char(u8(lastBlock) - 1))),
             -2, cutAfter},
            {"frame 2's first sub-block a byte shorter",
             replace(subBlocks[0], 1, std::string(1, char(u8(subBlocks[0]) - 1))), -2, cutAfter},
            // (c) A stray zero byte after a graphic control block.
            {"a zero byte after frame 3's graphic control block", insert(control[2] + 8, std::string(1, '\0')), 6,
             "stray zero bytes stand between the blocks of frame 3"},
            // (d) Data with more pixels than its frame.
            {"frame 2 a row shorter than its data", shorter, 6,
             "the image data of frame 2 holds more pixels than the frame"},
            // A length byte that takes in the next block.
            {"the loop block's length 255", replace(loop + 2, 1, "\xFF"), 0,
             "Damaged GIF data: a block's length byte takes in the blocks after it"},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            WriteFileBytes(file, c.Bytes);
            Messages.clear();
            TFrameList doc;
            TSaveOption options;
            if (c.Frames == 0) {
                try {
                    doc.LoadFromFile(file, options, {}, false, true);
                    ADD_FAILURE() << "the file was read";
                } catch (const std::exception& e) {
                    EXPECT_EQ(std::string(e.what()).rfind(c.Loss, 0), 0u) << e.what();
                }
                EXPECT_EQ(doc.Count(), 0);
                continue;
            }
            try {
                doc.LoadFromFile(file, options, {}, false, true);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "refused: " << e.what();
                continue;
            }
            const std::string loss = c.Frames < 0 ? c.Loss + std::to_string(doc.Count()) : c.Loss;
            if (c.Frames < 0) {
                EXPECT_TRUE(doc.Count() == -c.Frames || doc.Count() == -c.Frames - 1) << doc.Count();
            } else {
                EXPECT_EQ(doc.Count(), c.Frames);
            }
            EXPECT_EQ(doc.ReadLoss.rfind(loss, 0), 0u) << doc.ReadLoss;
            if (c.Loss.empty()) {
                EXPECT_EQ(doc.ReadLoss, "");
                EXPECT_TRUE(Messages.empty()) << Messages.front();
                EXPECT_TRUE(options.GifLoop);
            } else {
                ASSERT_EQ(Messages.size(), 1u);
                EXPECT_EQ(Messages[0].rfind(file + " could not be read whole: " + loss, 0), 0u) << Messages[0];
            }
            if (c.AsIntact) {
                EXPECT_EQ(doc.Count(), intactDoc.Count());
                std::string difference;
                for (int32_t i = 0; i < std::min(doc.Count(), intactDoc.Count()) && difference.empty(); ++i) {
                    TDIBSurface& got = CompositeOf(*doc.GetFrameRaw(i));
                    TDIBSurface& want = CompositeOf(*intactDoc.GetFrameRaw(i));
                    if (got.Width != want.Width || got.Height != want.Height)
                        difference = "frame " + std::to_string(i) + " has another size";
                    for (int32_t y = 0; y < want.Height && difference.empty(); ++y)
                        for (int32_t x = 0; x < want.Width && difference.empty(); ++x)
                            if (GifDocumentColorAt(got, x, y) != GifDocumentColorAt(want, x, y))
                                difference = "frame " + std::to_string(i) + " differs at " + std::to_string(x) +
                                             ", " + std::to_string(y);
                }
                EXPECT_EQ(difference, "");
            }
        }
    }
}

// A document of one palette whose frame 1 holds a table of its own nonetheless (as a native file saved so
// keeps it): the plain file gives that frame its own table, so that it shows its own colours, and the
// frames that share the palette use the global table.
TEST_F(GifDocumentTest, AFrameWhoseTableDiffersFromTheSharedOneKeepsItsOwn) {
    auto doc = MovingBlock(3, 24, 10);
    doc->SyncPal = true;
    TColorTable own = SmallTable();
    std::reverse(own.begin(), own.end());
    SetTable(*doc->GetFrameRaw(1), own);
    doc->GetFrameRaw(1)->Layers->Refresh();
    const std::string file = Dir.File("own.gif");
    SaveToGif(*doc, file, false, false, true, 0, "");
    TGIFImage gif;
    gif.LoadFromFile(file);
    ASSERT_EQ(gif.Images.Count(), 3);
    EXPECT_EQ(gif.Images.Items(0)->ColorMap.Count, 0);
    EXPECT_GT(gif.Images.Items(1)->ColorMap.Count, 0);
    EXPECT_EQ(gif.Images.Items(2)->ColorMap.Count, 0);
    TFrameList back;
    TSaveOption options;
    back.LoadFromFile(file, options, {}, false);
    ASSERT_EQ(back.Count(), 3);
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 24; ++x)
                ASSERT_EQ(GifDocumentColorAt(CompositeOf(*back.GetFrameRaw(i)), x, y),
                          GifDocumentColorAt(CompositeOf(*doc->GetFrameRaw(i)), x, y))
                    << "frame " << i << " at " << x << "," << y;
}
