/*
 * Checks the undo step of a brush stroke, which saves the tiles of a layer before they are painted
 * and exchanges them with the layer on undo and redo. TStrokeDoc builds a document with a known
 * pattern, and its Dab paints the way a tool does: Touch has to run before the pixels change, or
 * the step would save the new state as the old one. Snapshots of colour and alpha taken around the
 * strokes are then compared with the layer after Undo and Redo. Further tests crop a step, leave
 * one empty and resize the layer beneath one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/StrokeUndo.h"
#include "document/UndoHistory.h"
#include "services/Settings.h"

namespace vell::test {
namespace {

// Layer points into the first frame's stack and is owned by Doc, so it is valid only while that
// stack keeps the layer.
struct TStrokeDoc {
    std::unique_ptr<TFrameList> Doc = std::make_unique<TFrameList>();
    TFastLayer* Layer = nullptr;

    TStrokeDoc(int32_t width, int32_t height, int32_t depth, bool alpha) {
        TFastLayerList& stack = *Doc->AddFrame(false)->Layers;
        stack.SetSize(width, height, depth);
        Layer = static_cast<TFastLayer*>(stack.GetLayer(0));
        TDIBSurface& s = *Layer->Surface;
        // The values vary with x and y so that a tile restored to the wrong place shows up. At
        // depth 8 only the low byte is kept: (60, 60) gives 1200, stored as 176.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                s.SetPixel(x, y, uint32_t(x * 7 + y * 13) & (depth == 8 ? 0xFF : 0xFFFFFF));
        if (alpha) {
            Layer->AddClearAlpha();
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    s.AlphaPlane->SetPixel(x, y, uint32_t(x + y) & 0xFF);
        }
        // The pixels were written straight to the surface, so the composite has to be rebuilt to
        // match them.
        stack.Refresh();
    }

    std::vector<uint32_t> Snapshot() const {
        TDIBSurface& s = *Layer->Surface;
        std::vector<uint32_t> v;
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x) {
                // Colour and alpha go into one list, pixel by pixel, so a single comparison covers
                // both planes.
                v.push_back(s.GetPixel(x, y));
                if (s.AlphaPlane) v.push_back(s.AlphaPlane->GetPixel(x, y));
            }
        return v;
    }

    // A "dab": the caller's Touch first, then the write.
    void Dab(TStrokeUndo& step, const TRect& r, uint32_t value) {
        step.Touch(r);
        Layer->Surface->FillRect(r, value);
        if (Layer->Surface->AlphaPlane) Layer->Surface->AlphaPlane->FillRect(r, 255);
    }
};

class StrokeUndoTest : public ::testing::TestWithParam<std::pair<int32_t, bool>> {};

TEST_P(StrokeUndoTest, UndoAndRedoExchangeExactlyTheTouchedTiles) {
    AppSettings.UndoMax = 10;
    const auto [depth, alpha] = GetParam();
    TStrokeDoc d(300, 200, depth, alpha);
    const std::vector<uint32_t> before = d.Snapshot();

    TStrokeUndo* step = AddStrokeUndo(*d.Doc, d.Layer, "pen");
    ASSERT_NE(step, nullptr);
    // Crosses tile edges, touches the partial last column and row, and paints one area twice: the
    // second Touch must not take the already painted pixels as the old state.
    d.Dab(*step, TRect{60, 60, 70, 70}, 1);
    d.Dab(*step, TRect{62, 62, 80, 75}, 2);
    d.Dab(*step, TRect{190, 140, 230, 170}, 3);
    d.Dab(*step, TRect{-10, -10, 4, 4}, 4);
    const std::vector<uint32_t> after = d.Snapshot();

    // Tiles are 64 pixels square. The first dab spans columns 0 and 1 and rows 0 and 1, four
    // tiles; the second stays within them; the third adds columns 2 and 3 of row 2; the last, cut
    // at the image's corner, falls in the first tile again.
    EXPECT_EQ(step->TileCount(), 6);
    const int64_t whole =
        d.Layer->Surface->Size + (d.Layer->Surface->AlphaPlane ? d.Layer->Surface->AlphaPlane->Size : 0);
    // Six full tiles hold 24576 of the 60000 pixels, about 41 percent.
    EXPECT_LT(step->SavedBytes(), whole / 2);

    UndoRefreshFlags flags = 0;
    d.Doc->Undo(flags);
    EXPECT_EQ(d.Snapshot(), before);
    // The composite follows in the touched area.
    TFastLayerList& stack = *d.Doc->GetFrameRaw(0)->Layers;
    // Read before Refresh, so this is what Undo itself left in the composite; the full rebuild
    // afterwards must give the same pixel.
    const uint32_t shown = stack.Composite->Surface->GetPixel(65, 65);
    stack.Refresh();
    EXPECT_EQ(shown, stack.Composite->Surface->GetPixel(65, 65));
    d.Doc->Redo(flags);
    EXPECT_EQ(d.Snapshot(), after);
    // A second undo shows that the redo put the old pixels back into the step.
    d.Doc->Undo(flags);
    EXPECT_EQ(d.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Depths, StrokeUndoTest,
                         ::testing::Values(std::make_pair(24, false), std::make_pair(24, true),
                                           std::make_pair(8, false)));

TEST(StrokeUndo, CropForgetsTilesOutsideAndNothingTouchedKeepsNothing) {
    TStrokeDoc d(300, 100, 24, false);
    TStrokeUndo* step = AddStrokeUndo(*d.Doc, d.Layer, "pen");
    d.Dab(*step, TRect{10, 10, 20, 20}, 1);
    d.Dab(*step, TRect{230, 10, 240, 20}, 2);
    // Columns 230 to 239 lie in the tile that starts at 192, which the crop to 100 drops entirely.
    EXPECT_EQ(step->TileCount(), 2);
    step->CropTo(TRect{0, 0, 100, 100});
    EXPECT_EQ(step->TileCount(), 1);
    // Bounds are those of the whole tile, not of the dab at 10 to 20.
    EXPECT_EQ(step->Bounds(), (TRect{0, 0, 64, 64}));
    // A tile forgotten by the crop is taken again when touched later.
    d.Dab(*step, TRect{230, 10, 240, 20}, 5);
    EXPECT_EQ(step->TileCount(), 2);

    TStrokeUndo* empty = AddStrokeUndo(*d.Doc, d.Layer, "pen");
    // The rectangle lies wholly outside the 300 x 100 layer, so no tile is taken.
    empty->Touch(TRect{400, 400, 500, 500});
    EXPECT_TRUE(empty->IsEmpty());
    UndoRefreshFlags flags = 0;
    d.Doc->Undo(flags); // nothing to exchange: no error
}

TEST(StrokeUndo, LayerOfAnotherSizeRefusesTheExchange) {
    TStrokeDoc d(100, 100, 24, false);
    TStrokeUndo* step = AddStrokeUndo(*d.Doc, d.Layer, "pen");
    d.Dab(*step, TRect{10, 10, 20, 20}, 1);
    // The saved tile comes from a 100 x 100 layer and no longer fits one of 50 x 50, so Undo has
    // to throw instead of exchanging.
    d.Doc->GetFrameRaw(0)->Layers->SetSize(50, 50, 24);
    UndoRefreshFlags flags = 0;
    EXPECT_THROW(d.Doc->Undo(flags), EVellError);
}

} // namespace
} // namespace vell::test
