// Building a layer from one GIF frame over the previous frame.
#include <gtest/gtest.h>

#include "LayerTestSupport.h"

using namespace vell;
using namespace vell::test;

namespace {

constexpr TRGBQuad Black{0, 0, 0, 0}, White{255, 255, 255, 0}, Red{0, 0, 255, 0}, Blue{255, 0, 0, 0},
    Yellow{0, 255, 255, 0}, Green{0, 255, 0, 0};

// A 2 x 1 frame with pixel values a, b and a 4-entry colour map.
struct TSub {
    TDIBSurface Bitmap;
    TGIFFrameImage Image;
    TSub(uint32_t a, uint32_t b, int32_t mapBits) {
        Bitmap.SetSize(2, 1, 8);
        Bitmap.ColorTable[0] = Black;
        Bitmap.ColorTable[1] = White;
        Bitmap.ColorTable[2] = Red;
        Bitmap.ColorTable[3] = Blue;
        Bitmap.UpdatePalette();
        SetRow(Bitmap, {a, b});
        Image = TGIFFrameImage{&Bitmap, mapBits, 1, 0};
    }
};

// Two 4 x 1 frames at 8 bits; frame 0 shows black, green, green, yellow.
std::unique_ptr<TFrameList> TwoFrames(uint8_t disposal) {
    auto doc = MakeLayerDoc(4, 1, 8, 2);
    TFastLayerList& first = StackOf(*doc, 0);
    first.Composite->Surface->ColorTable[5] = Green;
    first.Composite->Surface->ColorTable[6] = Yellow;
    first.Composite->Surface->UpdatePalette();
    first.SpreadPalette();
    SetRow(*PixelLayer(first, 0).Surface, {0, 5, 5, 6});
    first.Refresh();
    doc->GetFrameRaw(0)->Disposal = disposal;
    return doc;
}

TEST(GifFrameImport, PreviousColoursGoIntoFreeEntries) {
    auto doc = TwoFrames(1);
    TFastLayerList& stack = StackOf(*doc, 1);
    TSub sub(1, 2, 2);
    int32_t trans = -1;
    stack.LoadGIFSubImage(sub.Image, 4, 1, 0, trans, -1, 0);
    ASSERT_EQ(stack.Count(), 1);
    EXPECT_EQ(stack.GetBpp(), 4);
    EXPECT_EQ(stack.GetLayer(0)->Name, "Layer1");
    // Black lands on free entry 0, yellow on 3 (entries 1 and 2 are the frame's).
    EXPECT_EQ(RowOf(*stack.Composite->Surface), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(stack.Composite->Surface->ImageColorTable()[3], Yellow);
    EXPECT_EQ(PixelLayer(stack, 0).Surface->ImageColorTable()[3], Yellow);
    EXPECT_EQ(trans, -1);
}

TEST(GifFrameImport, DisposedPredecessorLeavesTheFillIndex) {
    auto doc = TwoFrames(2);
    TFastLayerList& stack = StackOf(*doc, 1);
    TSub sub(1, 2, 2);
    int32_t trans = -1;
    stack.LoadGIFSubImage(sub.Image, 4, 1, 0, trans, 3, 2);
    EXPECT_EQ(RowOf(*stack.Composite->Surface), (std::vector<uint32_t>{2, 1, 2, 2}));
    EXPECT_EQ(trans, 3) << "a smaller frame takes over the unused previous transparent index";
}

TEST(GifFrameImport, TooFewFreeEntriesAskForADeeperRead) {
    for (auto [mapBits, retry] : {std::pair{1, 4}, std::pair{8, 24}}) {
        auto doc = TwoFrames(0);
        TFastLayerList& stack = StackOf(*doc, 1);
        // Frame 0 shows green and yellow beside the frame, which every entry of a 1-bit map uses.
        TSub sub(0, 1, mapBits);
        if (mapBits == 8) {
            // An 8-bit map whose 256 entries are all in use leaves no room either.
            sub.Bitmap.SetSize(256, 1, 8);
            for (int32_t x = 0; x < 256; ++x)
                sub.Bitmap.ColorTable[size_t(x)] = TRGBQuad{uint8_t(x), 0, 0, 0};
            sub.Bitmap.UpdatePalette();
            for (int32_t x = 0; x < 256; ++x)
                sub.Bitmap.SetPixel(x, 0, uint32_t(x));
            sub.Image.Left = 4;
        }
        int32_t trans = -1;
        try {
            stack.LoadGIFSubImage(sub.Image, mapBits == 8 ? 260 : 4, 1, 0, trans, -1, 0);
            ADD_FAILURE() << "no exception at " << mapBits;
        } catch (const GIFNeedMoreColorException& e) {
            EXPECT_STREQ(e.what(), "not enough color table");
            EXPECT_EQ(e.RetryDepth, retry);
        }
    }
}

TEST(GifFrameImport, ForcedTrueColourDepth) {
    auto doc = TwoFrames(2);
    TFastLayerList& stack = StackOf(*doc, 1);
    TSub sub(3, 2, 2);
    int32_t trans = 2;
    stack.LoadGIFSubImage(sub.Image, 4, 1, 24, trans, -1, 1);
    EXPECT_EQ(stack.GetBpp(), 24);
    EXPECT_EQ(RowOf(*stack.Composite->Surface),
              (std::vector<uint32_t>{0xFFFFFF, 0x0000FF, 0xFFFFFF, 0xFFFFFF}));
}

} // namespace
