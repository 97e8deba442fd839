#include "document/FrameList.h"

#include "FrameTestSupport.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

using namespace test;

// What the fake writer saw of the sheet frame.
struct TWritten {
    int Calls = 0;
    std::string FileName;
    std::string Ext;
    TFrameSaveParams Params;
    int32_t TransColor = -2;
    TDIBSurface Image;
    TDIBSurface Alpha;
    bool HasAlpha = false;
};

class FrameSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearFileRegistry();
        RegisterFrameWriter("png", [this](TFrame& frame, const std::string& fileName, const std::string& ext,
                                          TFrameSaveParams& params) {
            ++Out.Calls;
            Out.FileName = fileName;
            Out.Ext = ext;
            Out.Params = params;
            Out.TransColor = frame.TransColor;
            Out.Image.CopyFrom(CompositeOf(frame));
            TDIBSurface& layer = *LayerOf(frame).Surface;
            Out.HasAlpha = layer.AlphaPlane != nullptr && LayerOf(frame).AlphaOn;
            if (layer.AlphaPlane) Out.Alpha.CopyFrom(*layer.AlphaPlane);
            return true;
        });
    }
    void TearDown() override { ClearFileRegistry(); }

    // Five 4 x 3 frames, frame i filled with colour Colours[i].
    std::unique_ptr<TFrameList> FiveFrames(int32_t depth) {
        auto doc = MakeDocument(5, 4, 3, depth);
        doc->BGColor = 0x00FFFF; // yellow
        return doc;
    }

    TWritten Out;
};

constexpr uint32_t Colours[5] = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x000000};

TEST_F(FrameSheetTest, FiveFramesInThreeColumns) {
    auto doc = FiveFrames(24);
    for (int32_t i = 0; i < 5; ++i)
        FillFrame(*doc->GetFrameRaw(i), Colours[i]);
    doc->GetFrameRaw(0)->TransColor = 0x00FF00;

    TFrameSaveParams options;
    options.JpegQuality = 85;
    options.GifComment = "sheet";
    options.Alpha = true;
    options.HotSpot = {3, 4};
    ASSERT_TRUE(doc->ExportSheet("/out/sheet.png", "png", 3, 1, options, false));
    ASSERT_EQ(Out.Calls, 1);
    EXPECT_EQ(Out.FileName, "/out/sheet.png");
    EXPECT_EQ(Out.Ext, "png");
    // The caller's options pass through; alpha, hot spot and background are the sheet's own.
    EXPECT_EQ(Out.Params.JpegQuality, 85);
    EXPECT_EQ(Out.Params.GifComment, "sheet");
    EXPECT_FALSE(Out.Params.Alpha);
    EXPECT_EQ(Out.Params.HotSpot, (TPoint{0, 0}));
    EXPECT_EQ(Out.Params.BGColor, 0x00FFFF);
    EXPECT_EQ(Out.TransColor, 0x00FF00); // frame 0's

    // Cells of 6 x 5: three across, two rows.
    ASSERT_EQ(Out.Image.Width, 18);
    ASSERT_EQ(Out.Image.Height, 10);
    EXPECT_EQ(Out.Image.BitCount, 24);
    const uint32_t background = 0xFFFF00; // yellow as raw $00RRGGBB
    for (int32_t i = 0; i < 5; ++i) {
        const int32_t x = (i % 3) * 6 + 1, y = (i / 3) * 5 + 1;
        EXPECT_EQ(Out.Image.GetPixel(x, y), Colours[i]) << i;
        EXPECT_EQ(Out.Image.GetPixel(x + 3, y + 2), Colours[i]) << i;
        EXPECT_EQ(Out.Image.GetPixel(x - 1, y - 1), background) << "margin of " << i;
        EXPECT_EQ(Out.Image.GetPixel(x + 4, y + 3), background) << "margin of " << i;
    }
    EXPECT_EQ(Out.Image.GetPixel(13, 6), background); // the sixth cell
}

TEST_F(FrameSheetTest, TransparentSheetCarriesAlpha) {
    auto doc = FiveFrames(24);
    for (int32_t i = 0; i < 5; ++i)
        FillFrame(*doc->GetFrameRaw(i), Colours[i]);
    // Frame 1 keys out its top-left pixel.
    LayerOf(*doc->GetFrameRaw(1)).Surface->SetPixel(0, 0, 0x123456);
    doc->GetFrameRaw(1)->Layers->Refresh();
    doc->GetFrameRaw(1)->TransColor = 0x123456;

    ASSERT_TRUE(doc->ExportSheet("/out/sheet.png", "PNG", 3, 1, TFrameSaveParams{}, true));
    EXPECT_TRUE(Out.Params.Alpha);
    ASSERT_TRUE(Out.HasAlpha);
    EXPECT_EQ(Out.TransColor, -1);
    EXPECT_EQ(Out.Alpha.GetPixel(1, 1), 255u);      // frame 0
    EXPECT_EQ(Out.Alpha.GetPixel(0, 0), 0u);        // margin
    EXPECT_EQ(Out.Alpha.GetPixel(7, 1), 0u);        // frame 1's keyed pixel
    EXPECT_EQ(Out.Alpha.GetPixel(8, 1), 255u);      // frame 1 elsewhere
    EXPECT_EQ(Out.Image.GetPixel(8, 1), 0x00FF00u); // pixels copied by value
    EXPECT_EQ(Out.Alpha.GetPixel(14, 7), 0u);       // the sixth cell
}

TEST_F(FrameSheetTest, PalettedFramesFollowFrameZerosPalette) {
    auto doc = FiveFrames(8);
    doc->SyncPal = false;
    for (int32_t i = 0; i < 5; ++i) {
        TFrame& frame = *doc->GetFrameRaw(i);
        for (int32_t entry = 0; entry < 256; ++entry)
            frame.Layers->SetPaletteEntry(entry, entry * 0x010101);
        frame.Layers->SetPaletteEntry(9, 0x0000FF); // red at index 9
        frame.Layers->SetPaletteEntry(10, 0x00FF00);
        FillFrame(frame, 9);
    }
    // Frame 2 has its own palette: its index 9 is blue, yet its pixels are copied by value.
    doc->GetFrameRaw(2)->Layers->SetPaletteEntry(9, 0xFF0000);
    doc->GetFrameRaw(2)->Layers->Refresh();

    ASSERT_TRUE(doc->ExportSheet("/s.png", "png", 3, 0, TFrameSaveParams{}, false));
    EXPECT_EQ(Out.Image.BitCount, 8);
    EXPECT_EQ(Out.Image.ColorTable[9], (TRGBQuad{0x00, 0x00, 0xFF, 0}));
    EXPECT_EQ(Out.Image.GetPixel(8, 0), 9u);

    // Transparent without a transparent colour: the flattened 24-bit frame is brought back to the
    // sheet's palette by nearest colour, not dropped.
    ASSERT_TRUE(doc->ExportSheet("/s.png", "png", 3, 0, TFrameSaveParams{}, true));
    EXPECT_EQ(Out.Image.BitCount, 8);
    EXPECT_EQ(Out.Image.GetPixel(0, 0), 9u);
    EXPECT_EQ(Out.Alpha.GetPixel(0, 0), 255u);
    EXPECT_EQ(Out.Image.GetPixel(8, 0), 0u); // frame 2's blue: black is nearest in frame 0's table
}

TEST_F(FrameSheetTest, RefusedAndEmptyCases) {
    auto doc = FiveFrames(24);
    EXPECT_FALSE(doc->ExportSheet("/s.png", "png", 0, 0, TFrameSaveParams{}, false));
    EXPECT_FALSE(doc->ExportSheet("/s.png", "png", 2, -1, TFrameSaveParams{}, false));
    TFrameList empty;
    EXPECT_FALSE(empty.ExportSheet("/s.png", "png", 2, 0, TFrameSaveParams{}, false));
    EXPECT_EQ(Out.Calls, 0);

    // A single-frame format whose writer has not been registered.
    try {
        doc->ExportSheet("/s.bmp", "bmp", 2, 0, TFrameSaveParams{}, false);
        ADD_FAILURE() << "no exception";
    } catch (const EUnknownFormat& e) {
        EXPECT_STREQ(e.what(), "Unknown format");
    }
    // An extension no single-frame format owns writes nothing.
    EXPECT_FALSE(doc->ExportSheet("/s.webp", "webp", 2, 0, TFrameSaveParams{}, false));

    // A sheet past the raster's size limit is refused by the surface, not overflowed.
    auto wide = MakeDocument(3, 30000, 1, 8);
    EXPECT_THROW(wide->ExportSheet("/s.png", "png", 3, 0, TFrameSaveParams{}, false), EVellError);
}

} // namespace
} // namespace vell
