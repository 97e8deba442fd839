// Whole-document jobs of the script over frames large enough to live in swap storage: Trim gives every
// frame and layer the pixels of its rectangle, whatever the depth, a layer's own size or an alpha plane,
// from a native file and from an AVI whose frames the composite shares.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/NativeFormat.h"
#include "raster/DIBSurface.h"
#include "raster/GreyLevel.h"
#include "raster/SaveOption.h"

namespace vell {
namespace {

using test::TempDir;
using test::TScriptRun;

// Above the size from which pixels go to swap storage at every depth.
constexpr int32_t Width = 640, Height = 420;

void Scribble(TDIBSurface& s, std::mt19937& rng) {
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            s.SetPixel(x, y, rng());
}

// Frames of one depth; with layers, the second frame has a second layer with an alpha plane, and where
// odd is given a layer larger than the frame and one smaller than the crop (a native file keeps layers
// of the frame's size only).
std::unique_ptr<TFrameList> ScriptFramesMakeFrames(int32_t depth, int32_t frames, bool layers, bool odd = false,
                                                   int32_t width = Width) {
    auto doc = std::make_unique<TFrameList>();
    std::mt19937 rng{static_cast<uint32_t>(depth)};
    for (int32_t f = 0; f < frames; ++f) {
        TFastLayerList& stack = *doc->AddFrame(false)->Layers;
        if (f == 0) stack.SetSize(width, Height, depth);
        if (f == 1 && layers)
            for (int32_t k = 0; k < (odd ? 3 : 1); ++k)
                stack.AddLayer(true, false);
        for (int32_t k = 0; k < stack.Count(); ++k) {
            TDIBSurface& s = *stack.GetLayer(k)->GetSurface();
            if (k == 2) s.SetSize(Width + 13, Height + 7, depth);
            if (k == 3) s.SetSize(50, 40, depth);
            if (depth <= 8) {
                for (int32_t i = 0; i < 256; ++i)
                    s.ColorTable[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0};
                s.UpdatePalette();
            }
            Scribble(s, rng);
            if (k == 1) {
                s.CreateAlpha();
                Scribble(*s.AlphaPlane, rng);
            }
        }
        stack.Changed = true;
        stack.Refresh();
    }
    return doc;
}

// Every pixel of want's rect inside want is the pixel of got at the same place in the rectangle.
void ExpectRectOf(TDIBSurface& got, TDIBSurface& want, const TRect& rect) {
    ASSERT_EQ(got.Width, rect.Width());
    ASSERT_EQ(got.Height, rect.Height());
    ASSERT_EQ(GetDIBColorDepth(got), GetDIBColorDepth(want));
    for (int32_t y = 0; y < got.Height && rect.Top + y < want.Height; ++y)
        for (int32_t x = 0; x < got.Width && rect.Left + x < want.Width; ++x)
            ASSERT_EQ(got.GetPixel(x, y), want.GetPixel(rect.Left + x, rect.Top + y)) << x << "," << y;
    ASSERT_EQ(got.AlphaPlane != nullptr, want.AlphaPlane != nullptr);
    if (got.AlphaPlane) ExpectRectOf(*got.AlphaPlane, *want.AlphaPlane, rect);
}

// Layer by layer, the pixels of rect in want's frames (those a layer smaller than rect has).
void ExpectFramesCropped(TFrameList& got, TFrameList& want, const TRect& rect) {
    ASSERT_EQ(got.Count(), want.Count());
    for (int32_t f = 0; f < got.Count(); ++f) {
        TFastLayerList& a = *got.GetFrameRaw(f)->Layers;
        TFastLayerList& b = *want.GetFrameRaw(f)->Layers;
        ASSERT_EQ(a.Count(), b.Count());
        for (int32_t k = 0; k < a.Count(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(f) + " layer " + std::to_string(k));
            ExpectRectOf(*a.GetLayer(k)->GetSurface(), *b.GetLayer(k)->GetSurface(), rect);
        }
        EXPECT_EQ(a.Composite->Surface->Width, rect.Width());
        EXPECT_EQ(a.Composite->Surface->Height, rect.Height());
    }
}

TEST(ScriptFrames, TrimKeepsTheRectangleOfEveryFrameAndLayer) {
    const TRect rect = Rect(37, 21, 37 + 517, 21 + 333);
    for (const int32_t depth : {8, 15, 16, 24, 32}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        TempDir dir;
        SaveNativeToFile(*ScriptFramesMakeFrames(depth, 3, true), dir.File("frames.vel"), 0, 0, 0);
        TScriptRun run("Load,a," + dir.File("frames.vel") + "\nTrim,a,37,21,517,333\nSave,a," +
                       dir.File("out.vel") + "\n");
        ASSERT_EQ(run.Code, 0) << run.Log;
        TFrameList source, saved;
        TSaveOption options;
        source.LoadFromFile(dir.File("frames.vel"), options, {}, false);
        saved.LoadFromFile(dir.File("out.vel"), options, {}, false);
        ExpectFramesCropped(saved, source, rect);
        // The engine the script and the menu crop with, on layers of other sizes too.
        std::unique_ptr<TFrameList> odd = ScriptFramesMakeFrames(depth, 3, true, true),
                                    whole = ScriptFramesMakeFrames(depth, 3, true, true);
        CropFrameList(*odd, rect);
        ExpectFramesCropped(*odd, *whole, rect);
    }
}

// A native file's planes are inflated several frames at a time into their rows, in buffers that later
// planes take again: read through the script, every frame and layer (alpha planes among them, rows
// padded in the file where the width asks) holds the pixels it was saved with.
TEST(ScriptFrames, NativeFileReadsBackEveryFrameAndLayer) {
    for (const int32_t depth : {8, 24, 32})
        for (const int32_t width : {Width, Width + 1}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + " width " + std::to_string(width));
            TempDir dir;
            SaveNativeToFile(*ScriptFramesMakeFrames(depth, 7, true, false, width), dir.File("frames.vel"), 0, 0, 0);
            TScriptRun run("Load,a," + dir.File("frames.vel") + "\nSave,a," + dir.File("out.vel") + "\n");
            ASSERT_EQ(run.Code, 0) << run.Log;
            const std::unique_ptr<TFrameList> made = ScriptFramesMakeFrames(depth, 7, true, false, width);
            ExpectFramesCropped(*run.Parser.Images.Find("a")->Document, *made, Rect(0, 0, width, Height));
            // The planes are written several at a time from buffers later planes take again.
            TFrameList saved;
            TSaveOption options;
            saved.LoadFromFile(dir.File("out.vel"), options, {}, false);
            ExpectFramesCropped(saved, *made, Rect(0, 0, width, Height));
        }
}

// Greyscale to 8 bits over all frames: a composite whose bottom layer covers it shares that layer's grey
// pixels, the others are made anew; either way each frame shows what a composite rebuilt from nothing
// shows (frame 1 has a second layer with an alpha plane over the first, frame 2's bottom layer is hidden).
TEST(ScriptFrames, GreyscaleOfFramesShowsWhatTheLayersMake) {
    TempDir dir;
    std::unique_ptr<TFrameList> doc = ScriptFramesMakeFrames(24, 3, true);
    TFastLayerList& third = *doc->GetFrameRaw(2)->Layers;
    third.AddLayer(true, false);
    std::mt19937 rng{5};
    Scribble(*third.GetLayer(1)->GetSurface(), rng);
    third.GetLayer(0)->Visible = false;
    third.Changed = true;
    third.Refresh();
    SaveNativeToFile(*doc, dir.File("frames.vel"), 0, 0, 0);
    TScriptRun run("Load,a," + dir.File("frames.vel") + "\nGreyscale,a,8\nSave,a," + dir.File("grey.vel") + "\n");
    ASSERT_EQ(run.Code, 0) << run.Log;
    TFrameList& grey = *run.Parser.Images.Find("a")->Document;
    ASSERT_EQ(grey.Count(), 3);
    // The grey frames come back from the file as they were saved, palette and all.
    TFrameList saved;
    TSaveOption options;
    saved.LoadFromFile(dir.File("grey.vel"), options, {}, false);
    ExpectFramesCropped(saved, grey, Rect(0, 0, Width, Height));
    for (int32_t f = 0; f < 3; ++f)
        for (int32_t i = 0; i < 256; ++i)
            ASSERT_EQ(saved.GetFrameRaw(f)->Layers->GetPaletteEntry(i), grey.GetFrameRaw(f)->Layers->GetPaletteEntry(i))
                << "frame " << f << " entry " << i;
    for (int32_t f = 0; f < 3; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        TFastLayerList& stack = *grey.GetFrameRaw(f)->Layers;
        TDIBSurface& shown = *stack.Composite->Surface;
        ASSERT_EQ(GetDIBColorDepth(shown), 8);
        TDIBSurface kept;
        kept.SetSwappable(false);
        kept.CopyFrom(shown);
        const TColorTable table = shown.ColorTable;
        shown.SetSize(0, 0, 8);
        stack.Composite->SetSize(Width, Height, 8);
        shown.ColorTable = table;
        shown.UpdatePalette();
        stack.Changed = true;
        stack.Invalidate();
        stack.Refresh();
        ExpectRectOf(kept, shown, Rect(0, 0, Width, Height));
    }
}

// Greyscale to 8 bits of a 24-bit frame greys 16 pixels at a time where the processor allows: every one of
// the 2^24 colours (and rows whose width is no multiple of 16) gets exactly the level of the one-pixel rule.
TEST(ScriptFrames, GreyscaleTo8BitsGivesEveryColourItsLevel) {
    constexpr int32_t width = 4099, height = 4093; // past 2^24 pixels
    TempDir dir;
    {
        TFrameList doc;
        TFastLayerList& stack = *doc.AddFrame(false)->Layers;
        stack.SetSize(width, height, 24);
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t colour = static_cast<uint32_t>(int64_t(y) * width + x) & 0xFFFFFFu;
                row[x * 3] = static_cast<uint8_t>(colour);
                row[x * 3 + 1] = static_cast<uint8_t>(colour >> 8);
                row[x * 3 + 2] = static_cast<uint8_t>(colour >> 16);
            }
        }
        stack.Changed = true;
        stack.Refresh();
        SaveNativeToFile(doc, dir.File("colours.vel"), 0, 0, 0);
    }
    TScriptRun run("Load,a," + dir.File("colours.vel") + "\nGreyscale,a,8\n");
    ASSERT_EQ(run.Code, 0) << run.Log;
    TFastLayerList& stack = *run.Parser.Images.Find("a")->Document->GetFrameRaw(0)->Layers;
    TDIBSurface& grey = *stack.GetLayer(0)->GetSurface();
    ASSERT_EQ(GetDIBColorDepth(grey), 8);
    int64_t wrong = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = grey.GetScanLineReadOnly(y);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t colour = static_cast<uint32_t>(int64_t(y) * width + x) & 0xFFFFFFu;
            const uint8_t want = GreyLevel(uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour));
            const TRGBQuad got = grey.ColorTable[row[x]];
            if (got.rgbRed != want || got.rgbGreen != want || got.rgbBlue != want) {
                if (wrong++ < 5) ADD_FAILURE() << "colour " << std::hex << colour << " gave " << int(got.rgbRed);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// An AVI's frames are read straight into their layers (more of them than are made ready ahead of the
// reader), whose pixels the composite shares; the crop and the AVI written from it give the frames'
// rectangles, and the composite shows the cropped layer.
TEST(ScriptFrames, TrimOfAnAviGivesTheFramesRectangles) {
    const TRect rect = Rect(64, 10, 64 + 500, 10 + 401);
    constexpr int32_t frames = 5;
    for (const int32_t depth : {8, 24}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        TempDir dir;
        std::unique_ptr<TFrameList> doc = ScriptFramesMakeFrames(depth, frames, false);
        TSaveOption options;
        ASSERT_TRUE(SaveDocument(*doc, dir.File("frames.avi"), {}, options));
        TScriptRun run("Load,a," + dir.File("frames.avi") + "\nTrim,a,64,10,500,401\nSave,a," +
                       dir.File("out.avi") + "\n");
        ASSERT_EQ(run.Code, 0) << run.Log;
        TFrameList source, saved;
        source.LoadFromFile(dir.File("frames.avi"), options, {}, false);
        saved.LoadFromFile(dir.File("out.avi"), options, {}, false);
        TFrameList& cropped = *run.Parser.Images.Find("a")->Document;
        ASSERT_EQ(source.Count(), frames);
        ASSERT_EQ(saved.Count(), frames);
        ASSERT_EQ(cropped.Count(), frames);
        for (int32_t f = 0; f < frames; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            TDIBSurface& want = *source.GetFrameRaw(f)->Layers->GetLayer(0)->GetSurface();
            ExpectRectOf(*saved.GetFrameRaw(f)->Layers->GetLayer(0)->GetSurface(), want, rect);
            ExpectRectOf(*cropped.GetFrameRaw(f)->Layers->Composite->Surface, want, rect);
        }
    }
}

} // namespace
} // namespace vell
