// The fill engine on small layers: colour, clear, tiles, bricks, scatters and 9-slicing.
#include <gtest/gtest.h>

#include "GuiAppSupport.h"
#include "LayerTestSupport.h"
#include "document/FillEngine.h"
#include "document/LayerClipboard.h"
#include "document/LayerOwnKey.h"
#include "platform/Clipboard.h"
#include "services/ShellHooks.h"

using namespace vell;
using namespace vell::test;

namespace {

// A test usually puts an image on the clipboard with PutImage, builds the target with MakeLayer,
// adjusts Params and calls FillSelection. Layer points into Doc, and Params points to Area and
// Done, so all of these must live as long as the fill runs.
class FillEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run. Clearing the clipboard
        // keeps an image of an earlier test from becoming the pattern.
        if (!EnsureGuiApp()) GTEST_SKIP() << "another test made a non-GUI application";
        ClipboardClear();
    }

    // A 24-bit layer of w x h filled with 0, an area mask of all ones and a done mask.
    void MakeLayer(int32_t w, int32_t h) {
        // Replacing Doc destroys the previous document, so Layer has to be fetched again right
        // after it.
        Doc = MakeLayerDoc(w, h, 24);
        Layer = &PixelLayer(StackOf(*Doc), 0);
        Layer->Surface->FillRect(Layer->Surface->GetBounds(), 0);
        Area.SetSize(w, h, 1);
        Area.FillRect(Area.GetBounds(), 1);
        Done.SetSize(w, h, 1);
        Done.FillRect(Done.GetBounds(), 0);
        // Starts from the defaults, which means settings made before MakeLayer are lost and must
        // be made after it.
        Params = TFillParams{};
        Params.AreaMask = &Area;
        Params.DoneMask = &Done;
        Params.Content = fcClipboard;
    }

    // A 24-bit image on the clipboard whose pixel (x, y) is value(x, y).
    template <typename F> static void PutImage(int32_t w, int32_t h, F value) {
        TDIB dib;
        dib.SetSize(w, h, 24);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                dib.SetPixel(x, y, value(x, y));
        std::vector<TClipboardItem> items(1);
        items[0].Format = ClipFormatDIB;
        uint16_t format = 0;
        dib.SaveToClipboardFormat(format, items[0].Data);
        ClipboardSetData(items);
    }

    std::vector<uint32_t> Row(int32_t y = 0) { return RowOf(*Layer->Surface, y); }
    // Counts painted pixels, given that the layer starts as all zeros and the pattern has no zero
    // pixel.
    int32_t CountNonZero() {
        int32_t n = 0;
        for (int32_t y = 0; y < Layer->Surface->Height; ++y)
            for (int32_t x = 0; x < Layer->Surface->Width; ++x)
                n += Layer->Surface->GetPixel(x, y) != 0;
        return n;
    }

    std::unique_ptr<TFrameList> Doc;
    TFastLayer* Layer = nullptr;
    TDIBSurface Area, Done;
    TFillParams Params;
};

TEST_F(FillEngine, ColourThroughPatternMaskAndPreservedTransparency) {
    MakeLayer(6, 1);
    SetRow(*Layer->Surface, {0, 0, 0xFF00FF, 0, 0, 0});
    TLayerOwnKey::Set(*Layer, 0xFF00FF);
    SetRow(Area, {1, 1, 1, 1, 1, 0});
    TTileDIB pattern;
    pattern.SetSize(2, 1, 24);
    pattern.FillRect(pattern.GetBounds(), 0x123456);
    // The mask has to be created before a row can be written into TileMask.
    pattern.CreateMask();
    SetRow(*pattern.TileMask, {1, 0});
    Params.Content = fcColor;
    Params.ColorPattern = &pattern;
    Params.PreserveTransparency = true;
    // The 2-pixel mask repeats and leaves columns 0, 2 and 4. Column 2 holds the transparent
    // colour and is preserved, so only 0 and 4 are painted; column 5 is outside the area as well
    // as masked.
    Layer->FillSelection(Params);
    // Every second pixel (pattern mask), not the transparent one, not outside the area.
    EXPECT_EQ(Row(), (std::vector<uint32_t>{0x123456, 0, 0xFF00FF, 0, 0x123456, 0}));
}

TEST_F(FillEngine, ClearOnlyWithAlpha) {
    MakeLayer(3, 1);
    SetRow(Area, {1, 0, 1});
    Params.Content = fcClear;
    SetRow(*Layer->Surface, {5, 5, 5});
    Layer->FillSelection(Params);
    EXPECT_EQ(Row(), (std::vector<uint32_t>{5, 5, 5})) << "no alpha in effect: nothing";
    // The plane must exist and start at 255, so that the cleared pixels stand out as 0 and the one
    // outside the area keeps 255.
    Layer->Surface->CreateAlpha();
    Layer->Surface->FillAlphaOpaque();
    Layer->SetAlphaOn(true);
    Layer->FillSelection(Params);
    EXPECT_EQ(RowOf(*Layer->Surface->AlphaPlane), (std::vector<uint32_t>{0, 255, 0}));
}

TEST_F(FillEngine, TileOffsetAndClipping) {
    PutImage(4, 1, [](int32_t x, int32_t) { return 10u + x; });
    MakeLayer(12, 1);
    Params.Arrangement = faTile;
    Params.OffsetX = 5; // 5 mod 4 = 1, lowered to -3
    Layer->FillSelection(Params);
    // With the first tile at -3, column 0 shows its last pixel, 13, and the next tile begins at
    // column 1.
    EXPECT_EQ(Row(), (std::vector<uint32_t>{13, 10, 11, 12, 13, 10, 11, 12, 13, 10, 11, 12}));

    MakeLayer(12, 1);
    // MakeLayer has reset Params, so the offset is set again, while the arrangement is now the
    // TFillParams default.
    Params.OffsetX = 5;
    Params.Clipping = false;
    Layer->FillSelection(Params);
    // Whole tiles fit at columns 1 and 5 only. The one at -3 crosses the left edge, and the one at
    // 9 would need column 12 of a layer that ends at 11.
    EXPECT_EQ(Row(), (std::vector<uint32_t>{0, 10, 11, 12, 13, 10, 11, 12, 13, 0, 0, 0}))
        << "no image crossing the area's edge";
}

TEST_F(FillEngine, BricksShiftEveryOtherRow) {
    PutImage(5, 1, [](int32_t x, int32_t) { return 20u + x; });
    MakeLayer(10, 2);
    Params.Arrangement = faBrick;
    // The gap makes the horizontal step 5 + 2 = 7, so row 0 has images at columns 0 and 7. The
    // image is one pixel high, so each layer row is a brick row of its own.
    Params.ColumnSpacing = 2;
    Layer->FillSelection(Params);
    EXPECT_EQ(Row(0), (std::vector<uint32_t>{20, 21, 22, 23, 24, 0, 0, 20, 21, 22}));
    // Shifted by -(2 + 5) div 2 = -3.
    EXPECT_EQ(Row(1), (std::vector<uint32_t>{23, 24, 0, 0, 20, 21, 22, 23, 24, 0}));
}

TEST_F(FillEngine, FreeScatterStaysInTheAreaAndKeepsItsSpacing) {
    PutImage(1, 1, [](int32_t, int32_t) { return 7u; });
    MakeLayer(20, 20);
    Area.FillRect(Area.GetBounds(), 0);
    // The right and bottom sides are exclusive: the area is columns and rows 5 to 14, 100 pixels
    // in all.
    Area.FillRect(TRect{5, 5, 15, 15}, 1);
    Params.Arrangement = faRandom;
    Params.Clipping = false;
    // A fixed seed makes the scatter repeatable.
    Params.RandomSeed = 42;
    std::vector<int32_t> progress;
    OnProgress = [&](void*, int32_t percent) { progress.push_back(percent); };
    Layer->FillSelection(Params);
    // The hook is global and captures the local vector by reference, so it must be removed before
    // the test ends.
    OnProgress = nullptr;
    const int32_t painted = CountNonZero();
    // The lower bound is loose so that it does not depend on the exact random sequence. The upper
    // one follows from a 1 x 1 image in an area of 100 pixels.
    EXPECT_GT(painted, 30) << "aims at 100 placements of a 10 x 10 area";
    EXPECT_LE(painted, 100);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            if (x < 5 || x >= 15 || y < 5 || y >= 15) {
                ASSERT_EQ(Layer->Surface->GetPixel(x, y), 0u) << x << "," << y;
            }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 0) << "the bar is removed at the end";
}

TEST_F(FillEngine, GridScatterAlignsInCellsAndHonoursEmptyCells) {
    PutImage(2, 2, [](int32_t, int32_t) { return 9u; });
    MakeLayer(8, 8);
    Params.Arrangement = faRandom;
    Params.Alignment = 5; // centred
    Params.CellWidth = Params.CellHeight = 4;
    Params.RandomSeed = 1;
    Layer->FillSelection(Params);
    // Four cells of 4 x 4 each take one 2 x 2 image, giving 4 * 4 = 16 pixels. Centring leaves a
    // margin of (4 - 2) / 2 = 1, so the images start at 1 and 5.
    EXPECT_EQ(CountNonZero(), 16);
    for (int32_t cy : {1, 5})
        for (int32_t cx : {1, 5})
            EXPECT_EQ(Layer->Surface->GetPixel(cx + 1, cy + 1), 9u);
    EXPECT_EQ(Layer->Surface->GetPixel(0, 0), 0u);

    // A layer whose cells are all painted offers no candidates.
    MakeLayer(8, 8);
    Layer->Surface->FillRect(Layer->Surface->GetBounds(), 3);
    // With 0 as the transparent colour and every pixel set to 3, no cell counts as empty, so the
    // 9s still on the clipboard must not appear.
    TLayerOwnKey::Set(*Layer, 0);
    Params.Arrangement = faRandom;
    Params.CellWidth = Params.CellHeight = 4;
    Params.EmptyCellsOnly = true;
    Params.Alignment = 1;
    Layer->FillSelection(Params);
    EXPECT_EQ(Layer->Surface->GetPixel(0, 0), 3u);
    EXPECT_EQ(Layer->Surface->GetPixel(5, 5), 3u);
}

TEST_F(FillEngine, NineSliceTiledStretchedAndSmall) {
    // 6 x 6: corners 1..4, edges 5..8, centre 9; borders of 2.
    PutImage(6, 6, [](int32_t x, int32_t y) -> uint32_t {
        // Maps each coordinate to one of three bands, 0..1, 2..3 and 4..5, which pick the slice's
        // value from the table.
        const int cx = x < 2 ? 0 : x < 4 ? 1 : 2, cy = y < 2 ? 0 : y < 4 ? 1 : 2;
        const uint32_t table[3][3] = {{1, 7, 2}, {5, 9, 6}, {3, 8, 4}};
        return table[cy][cx];
    });
    for (uint8_t mode : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(mode == 0 ? "stretch" : "tiled");
        MakeLayer(10, 10);
        Params.Arrangement = faNineSlice;
        Params.BorderLeft = Params.BorderRight = Params.BorderTop = Params.BorderBottom = 2;
        Params.SliceMode = mode;
        Layer->FillSelection(Params);
        // The middle band grows from 2 to 10 - 2 - 2 = 6 pixels. Each slice has a single colour,
        // so stretching and tiling give the same rows.
        EXPECT_EQ(Row(0), (std::vector<uint32_t>{1, 1, 7, 7, 7, 7, 7, 7, 2, 2}));
        EXPECT_EQ(Row(5), (std::vector<uint32_t>{5, 5, 9, 9, 9, 9, 9, 9, 6, 6}));
        EXPECT_EQ(Row(9), (std::vector<uint32_t>{3, 3, 8, 8, 8, 8, 8, 8, 4, 4}));
    }
    // An area narrower than both borders keeps the outer parts of the corners.
    PutImage(6, 6, [](int32_t x, int32_t) { return 30u + x; });
    // Three columns cannot hold borders of 2 + 2. Column 0 still comes from the image's first
    // column, 30, and column 2 from its last, 35.
    MakeLayer(3, 6);
    Params.Arrangement = faNineSlice;
    Params.BorderLeft = Params.BorderRight = Params.BorderTop = Params.BorderBottom = 2;
    Layer->FillSelection(Params);
    EXPECT_EQ(Layer->Surface->GetPixel(0, 0), 30u);
    EXPECT_EQ(Layer->Surface->GetPixel(2, 0), 35u);
}

TEST_F(FillEngine, NothingToFillAndUnreadableClipboard) {
    MakeLayer(4, 1);
    Params.Content = fcFile;
    Params.FileName = "/nonexistent/pattern.png";
    // A pattern file that cannot be loaded ends the fill quietly, without an exception.
    Layer->FillSelection(Params);
    EXPECT_EQ(CountNonZero(), 0);

    Params.Content = fcClipboard;
    Layer->FillSelection(Params);
    EXPECT_EQ(CountNonZero(), 0) << "an empty clipboard gives no image";

    // Unlike a missing image, layer data that cannot be read raises an error, and the layer must
    // still be unpainted afterwards.
    ClipboardSetData({{ClipFormatLayer, {1, 2, 3}}});
    EXPECT_THROW(Layer->FillSelection(Params), EVellError);
    EXPECT_EQ(CountNonZero(), 0);
}

} // namespace
