/*
 * Runs the operations that change a whole list of frames at once, colour depth conversion,
 * cropping and automatic cropping, and checks the result in each frame's layers and composite. A
 * test paints straight into layer surfaces and refreshes, so that the composites are current
 * before the operation reads them. It then compares the outcome with known colours or with a
 * reference surface built beforehand. Depth conversion takes one of two paths, a palette shared by
 * all frames or one for each, chosen by the document's SyncPal.
 */
#include "document/FrameListEngines.h"
#include "document/LayerOwnKey.h"

#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vell {
namespace {

using namespace test;

// Frame f's layer 0 gets the colour value of column x at 24 bits.
void Paint(TFrame& frame, int32_t x0, int32_t x1, int32_t color) {
    // Colours in these tests have red in the lowest byte, so 0x0000FF is red. They go through
    // ColorToPixel because FillRect expects the surface's own pixel value.
    TDIBSurface& surface = *LayerOf(frame).Surface;
    surface.FillRect(Rect(x0, 0, x1, surface.Height), surface.ColorToPixel(color));
    frame.Layers->Refresh();
}

TEST(FrameListEngines, SharedPaletteDepthConversionUsesEveryFrameAndKeepsTransparentColours) {
    auto doc = MakeDocument(2, 8, 4, 24);
    Paint(*doc->GetFrameRaw(0), 0, 8, 0x0000FF);
    Paint(*doc->GetFrameRaw(1), 0, 4, 0x00FF00);
    Paint(*doc->GetFrameRaw(1), 4, 8, 0xFF0000);
    // A transparent colour is stored as a pixel value. At 24 bits that is a colour, but after the
    // conversion it has to be a palette index, so the engine must translate it along with the
    // pixels.
    doc->GetFrameRaw(1)->TransColor =
        static_cast<int32_t>(CompositeOf(*doc->GetFrameRaw(1)).ColorToPixel(0xFF0000));
    TLayerOwnKey::Set(LayerOf(*doc->GetFrameRaw(0)), static_cast<int32_t>(LayerOf(*doc->GetFrameRaw(0)).Surface->ColorToPixel(0x0000FF)));
    std::vector<int32_t> progress;
    ConvertFrameListColorDepth(*doc, 3, 8, 255, false, [&](int32_t p) { progress.push_back(p); });

    ASSERT_EQ(doc->GetBpp(), 8);
    TDIBSurface& a = *LayerOf(*doc->GetFrameRaw(0)).Surface;
    TDIBSurface& b = *LayerOf(*doc->GetFrameRaw(1)).Surface;
    EXPECT_EQ(GetDIBColorDepth(a), 8);
    // One palette from both frames: the three colours are all in frame 0's table.
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_EQ(a.ColorTable[i].rgbRed, b.ColorTable[i].rgbRed);
    // Looks the pixel up in the colour table and rebuilds the colour with red lowest, so the
    // checks do not depend on which index a colour was given.
    auto color = [](TDIBSurface& s, int x) {
        const TRGBQuad& q = s.ColorTable[s.GetPixel(x, 0)];
        return q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16);
    };
    EXPECT_EQ(color(a, 0), 0x0000FF);
    EXPECT_EQ(color(b, 0), 0x00FF00);
    EXPECT_EQ(color(b, 7), 0xFF0000);
    // The transparent colours point at the same colours as before.
    EXPECT_EQ(doc->GetFrameRaw(1)->TransColor, static_cast<int32_t>(b.GetPixel(7, 0)));
    EXPECT_EQ(TLayerOwnKey::Get(LayerOf(*doc->GetFrameRaw(0))), static_cast<int32_t>(a.GetPixel(0, 0)));
    ASSERT_FALSE(progress.empty());
    // The last reported value must be 100, whatever steps come before it.
    EXPECT_EQ(progress.back(), 100);
}

// More colours than the palette holds: the frames are counted one by one and converted in place, with
// the palette the median cut makes of all of them together, as if they were one image.
TEST(FrameListEngines, SharedPaletteOfManyColoursIsThePaletteOfAllFramesTogether) {
    // One frame alone has 24 x 16 = 384 different colours, more than the 256 entries of an 8-bit
    // palette, so the colours have to be reduced.
    constexpr int32_t W = 24, H = 16, Frames = 3;
    for (const bool dither : {false, true}) {
        auto doc = MakeDocument(Frames, W, H, 24);
        TDIBSurface all;
        all.SetSwappable(false);
        // The reference is one tall image with the frames stacked: row y of frame f lies at row f
        // * H + y.
        all.SetSize(W, H * Frames, 24);
        for (int32_t f = 0; f < Frames; ++f) {
            TDIBSurface& s = *LayerOf(*doc->GetFrameRaw(f)).Surface;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x)
                    s.SetPixel(x, y, uint32_t(x * 10 + f * 40) << 16 | uint32_t(y * 15) << 8 | uint32_t(x * y + f));
            doc->GetFrameRaw(f)->Layers->Refresh();
            all.Draw(0, f * H, s, s.GetBounds());
        }
        ConvertFrameListColorDepth(*doc, 3, 8, 255, dither);
        // Converts the reference with the same settings, so its table is what the shared palette
        // has to equal entry for entry.
        all.ChangeColorDepth(3, 8, 255, dither);
        for (int32_t f = 0; f < Frames; ++f) {
            TDIBSurface& s = *LayerOf(*doc->GetFrameRaw(f)).Surface;
            ASSERT_EQ(GetDIBColorDepth(s), 8);
            for (int32_t i = 0; i < 256; ++i)
                ASSERT_EQ(s.ColorTable[i].rgbRed | s.ColorTable[i].rgbGreen << 8 | s.ColorTable[i].rgbBlue << 16,
                          all.ColorTable[i].rgbRed | all.ColorTable[i].rgbGreen << 8 | all.ColorTable[i].rgbBlue << 16)
                    << dither << " " << i;
            // Each frame is diffused on its own, so only the plain mapping is the same pixel for pixel.
            if (dither) continue;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x)
                    ASSERT_EQ(s.GetPixel(x, y), all.GetPixel(x, f * H + y)) << f << " " << x << "," << y;
        }
    }
}

TEST(FrameListEngines, SeparatePalettesConvertEachFrameOnItsOwn) {
    auto doc = MakeDocument(2, 4, 4, 24);
    // Switches to one palette per frame. Each frame holds a single colour, so each must find it
    // exactly in its own table even at 4 bits.
    doc->SyncPal = false;
    Paint(*doc->GetFrameRaw(0), 0, 4, 0x123456);
    Paint(*doc->GetFrameRaw(1), 0, 4, 0x654321);
    ConvertFrameListColorDepth(*doc, 3, 4, 15, false);
    for (int f = 0; f < 2; ++f) {
        TDIBSurface& s = *LayerOf(*doc->GetFrameRaw(f)).Surface;
        EXPECT_EQ(GetDIBColorDepth(s), 4);
        const TRGBQuad& q = s.ColorTable[s.GetPixel(1, 1)];
        EXPECT_EQ(q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16), f == 0 ? 0x123456 : 0x654321);
    }
}

// Both palette modes keep each layer's alpha plane through the conversion.
TEST(FrameListEngines, DepthConversionKeepsLayerAlpha) {
    for (bool shared : {true, false}) {
        auto doc = MakeDocument(2, 4, 4, 24);
        doc->SyncPal = shared;
        for (int32_t f = 0; f < 2; ++f) {
            Paint(*doc->GetFrameRaw(f), 0, 4, 0x336699);
            TFastLayer& layer = LayerOf(*doc->GetFrameRaw(f));
            layer.Surface->CreateAlpha();
            // The frames get different values, 77 and 78, so an alpha plane lost, reset or taken
            // from the other frame would show.
            layer.Surface->AlphaPlane->FillRect(Rect(0, 0, 4, 4), 77 + f);
            layer.AlphaOn = true;
        }
        ConvertFrameListColorDepth(*doc, 3, 16, 255, false);
        for (int32_t f = 0; f < 2; ++f) {
            TFastLayer& layer = LayerOf(*doc->GetFrameRaw(f));
            ASSERT_TRUE(layer.Surface->AlphaPlane) << shared;
            EXPECT_EQ(layer.Surface->AlphaPlane->GetPixel(2, 3), static_cast<uint32_t>(77 + f)) << shared;
        }
    }
}

// After a crop every composite shows what cropping the old composite shows: with one layer, with a second
// layer whose transparent colour lets the first show, and with a bottom layer hidden; at 8 and 24 bits.
TEST(FrameListEngines, CroppedCompositesShowTheCroppedPicture) {
    for (const int32_t depth : {8, 24}) {
        SCOPED_TRACE(depth);
        auto doc = MakeDocument(3, 13, 9, depth);
        for (int32_t f = 0; f < 3; ++f) {
            TFastLayerList& stack = *doc->GetFrameRaw(f)->Layers;
            // Frame 0 keeps one layer, while frames 1 and 2 get a second; frame 2 also has its
            // bottom layer hidden. The three frames thus cover the three cases in one document.
            if (f > 0) stack.AddLayer(true, false);
            for (int32_t k = 0; k < stack.Count(); ++k) {
                TDIBSurface& s = *stack.GetLayer(k)->GetSurface();
                for (int32_t y = 0; y < s.Height; ++y)
                    for (int32_t x = 0; x < s.Width; ++x)
                        s.SetPixel(x, y, uint32_t((x * 3 + y * 5 + k * 7 + f) % 11 + 1));
                if (k == 1) s.FillRect(Rect(2, 2, 9, 6), 0);
            }
            if (f > 0) TLayerOwnKey::Set(*static_cast<TFastLayer*>(stack.GetLayer(1)), 0);
            if (f == 2) stack.GetLayer(0)->Visible = false;
            // Pixels, key and visibility were set directly, so the stack is marked as changed
            // before it is asked to compose again.
            stack.Changed = true;
            stack.Refresh();
        }
        // Cuts something off every side of the 13 x 9 frame: 12 - 1 = 11 columns and 8 - 2 = 6
        // rows remain.
        const TRect rect = Rect(1, 2, 12, 8);
        std::vector<std::unique_ptr<TDIBSurface>> expected;
        for (int32_t f = 0; f < 3; ++f) {
            expected.push_back(std::make_unique<TDIBSurface>());
            // The expected pictures have to be copied before the crop, because it replaces what
            // the composites show.
            expected.back()->CopyRectFrom(CompositeOf(*doc->GetFrameRaw(f)), rect, false);
        }
        CropFrameList(*doc, rect);
        for (int32_t f = 0; f < 3; ++f) {
            SCOPED_TRACE(f);
            TDIBSurface& c = CompositeOf(*doc->GetFrameRaw(f));
            ASSERT_EQ(c.Width, 11);
            ASSERT_EQ(c.Height, 6);
            for (int32_t y = 0; y < c.Height; ++y)
                for (int32_t x = 0; x < c.Width; ++x)
                    ASSERT_EQ(c.GetPixel(x, y), expected[size_t(f)]->GetPixel(x, y)) << x << "," << y;
        }
    }
}

TEST(FrameListEngines, CropAndAutoCrop) {
    auto doc = MakeDocument(2, 10, 10, 24);
    Paint(*doc->GetFrameRaw(0), 0, 10, 0xFFFFFF);
    Paint(*doc->GetFrameRaw(1), 0, 10, 0xFFFFFF);
    TDIBSurface& s0 = *LayerOf(*doc->GetFrameRaw(0)).Surface;
    TDIBSurface& s1 = *LayerOf(*doc->GetFrameRaw(1)).Surface;
    // The frames have their marks in different places. The crop must keep both, so it is the union
    // of (2, 2, 4, 4) and (5, 6, 7, 8), which is (2, 2, 7, 8): 5 wide and 6 high in both frames.
    s0.FillRect(Rect(2, 2, 4, 4), 0);
    s1.FillRect(Rect(5, 6, 7, 8), 0);
    doc->RefreshAll();
    const TRect cropped = AutoCropFrameList(*doc, true, {}, false);
    EXPECT_EQ(cropped, Rect(2, 2, 7, 8));
    EXPECT_EQ(doc->GetFrameRaw(1)->Layers->GetWidth(), 5);
    EXPECT_EQ(LayerOf(*doc->GetFrameRaw(1)).Surface->Height, 6);
    // Pixel (3, 4) was (5, 6) before the crop, the first pixel of frame 1's mark, so this checks
    // the shift by (2, 2).
    EXPECT_EQ(LayerOf(*doc->GetFrameRaw(1)).Surface->GetPixel(3, 4), 0u);
    // Already tight: nothing more, and no history step.
    EXPECT_TRUE(AutoCropFrameList(*doc, true, "Fit", false).IsEmpty());
    EXPECT_EQ(doc->UndoCount(), 0);
    // The document is 5 wide by now, so a right edge of 6 lies outside it. Such a rectangle is
    // refused with an exception and not trimmed to fit.
    EXPECT_THROW(CropFrameList(*doc, Rect(0, 0, 6, 1)), EVellError);
}

} // namespace
} // namespace vell
