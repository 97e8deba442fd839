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
    // Frame 0's transparent colour, moved off the green that frame 1 draws: no opaque pixel has the key.
    ASSERT_GE(Out.TransColor, 0);
    for (const uint32_t colour : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0x808080u, 0x000000u, 0xFFFF00u})
        EXPECT_NE(static_cast<uint32_t>(Out.TransColor), colour);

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

// Frames whose palettes differ keep their own colours in the sheet, opaque or with alpha; frames that
// share one palette keep their indices and that palette.
TEST_F(FrameSheetTest, FramesWithOwnPalettesKeepTheirColours) {
    static constexpr uint32_t Own[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF8000}; // $00RRGGBB
    const auto make = [](int32_t depth, bool ownPalettes) {
        auto doc = MakeDocument(4, 4, 3, depth);
        doc->SyncPal = false;
        doc->BGColor = 0x00FFFF; // yellow
        for (int32_t i = 0; i < 4; ++i) {
            TFrame& frame = *doc->GetFrameRaw(i);
            const int32_t entries = 1 << depth;
            for (int32_t entry = 0; entry < entries; ++entry)
                frame.Layers->SetPaletteEntry(entry, entry * (0xFFFFFF / (entries - 1)));
            // Index 1 is red in every frame, or each frame's own colour.
            const uint32_t rgb = ownPalettes ? Own[i] : Own[0];
            frame.Layers->SetPaletteEntry(1, int32_t(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16)));
            FillFrame(frame, 1);
        }
        return doc;
    };
    const auto cell = [](int32_t i) { return std::pair{(i % 3) * 4 + 1, (i / 3) * 3 + 1}; };
    const auto colourAt = [](TDIBSurface& image, int32_t x, int32_t y) {
        uint8_t r, g, b;
        image.PixelToRGB(image.GetPixel(x, y), r, g, b);
        return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    };

    struct TCase {
        int32_t Depth;
        bool OwnPalettes;
        bool Transparent;
        int32_t SheetDepth;
    };
    for (const TCase& c : {TCase{8, true, false, 8}, TCase{8, true, true, 8}, TCase{1, true, false, 8},
                           TCase{4, true, false, 4}, TCase{8, false, false, 8}}) {
        SCOPED_TRACE(::testing::Message() << "depth " << c.Depth << (c.OwnPalettes ? " own" : " shared")
                                          << (c.Transparent ? " alpha" : ""));
        auto doc = make(c.Depth, c.OwnPalettes);
        ASSERT_TRUE(doc->ExportSheet("/s.png", "png", 3, 0, TFrameSaveParams{}, c.Transparent));
        EXPECT_EQ(Out.Image.BitCount, c.SheetDepth);
        for (int32_t i = 0; i < 4; ++i) {
            const auto [x, y] = cell(i);
            EXPECT_EQ(colourAt(Out.Image, x, y), c.OwnPalettes ? Own[i] : Own[0]) << "frame " << i;
        }
        if (c.OwnPalettes) {
            EXPECT_EQ(colourAt(Out.Image, 10, 5), 0xFFFF00u); // the empty cell: the background, kept too
        } else {
            // One shared palette: the indices and the table are the frames' own.
            EXPECT_EQ(Out.Image.GetPixel(1, 1), 1u);
            EXPECT_TRUE(Out.Image.ColorTable == CompositeOf(*doc->GetFrameRaw(0)).ColorTable);
        }
    }

    // Frame 0's transparent colour is found again in the sheet's table.
    auto keyed = make(8, true);
    keyed->GetFrameRaw(0)->TransColor = 1;
    ASSERT_TRUE(keyed->ExportSheet("/s.png", "png", 3, 0, TFrameSaveParams{}, false));
    ASSERT_GE(Out.TransColor, 0);
    EXPECT_EQ(Out.Image.ColorTable[static_cast<size_t>(Out.TransColor)], (TRGBQuad{0x00, 0x00, 0xFF, 0}));

    // More colours than one palette holds: the sheet is full colour and every pixel keeps its colour.
    auto many = MakeDocument(2, 16, 16, 8);
    many->SyncPal = false;
    for (int32_t i = 0; i < 2; ++i) {
        TFrame& frame = *many->GetFrameRaw(i);
        for (int32_t entry = 0; entry < 256; ++entry)
            frame.Layers->SetPaletteEntry(entry, (entry << 8) | (i == 0 ? 0x10 : 0xE0));
        TDIBSurface& surface = *LayerOf(frame).Surface;
        for (int32_t p = 0; p < 256; ++p)
            surface.SetPixel(p % 16, p / 16, uint32_t(p));
        frame.Layers->Refresh();
    }
    ASSERT_TRUE(many->ExportSheet("/s.png", "png", 2, 0, TFrameSaveParams{}, false));
    EXPECT_EQ(Out.Image.BitCount, 24);
    EXPECT_EQ(Out.Image.GetPixel(5, 0), (0x10u << 16) | (5u << 8));
    EXPECT_EQ(Out.Image.GetPixel(16 + 5, 0), (0xE0u << 16) | (5u << 8));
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
