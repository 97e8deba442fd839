// The composite rule at every depth: transparent colour, background fill, hidden layers, opacity and
// alpha planes.
#include <gtest/gtest.h>

#include "LayerTestSupport.h"
#include "document/LayerOwnKey.h"

using namespace vell;
using namespace vell::test;

namespace {

class CompositeDepth : public ::testing::TestWithParam<int32_t> {};

INSTANTIATE_TEST_SUITE_P(Depths, CompositeDepth, ::testing::Values(1, 4, 8, 15, 16, 24, 32));

TEST_P(CompositeDepth, TransparentColourBackgroundAndHiddenLayers) {
    int32_t depth = GetParam();
    auto doc = MakeLayerDoc(2, 1, depth);
    TFastLayerList& stack = StackOf(*doc);
    // At 1 bit the background is black, so it differs from the white transparent colour.
    doc->SetBGColor(depth == 1 ? 0x000000 : 0x0000FF);
    uint32_t a = RawOf(stack, 0x000000), t = RawOf(stack, 0xFFFFFF), g = RawOf(stack, doc->BGColor);
    ASSERT_NE(g, t);
    TFastLayer& layer = PixelLayer(stack, 0);
    SetRow(*layer.Surface, {a, t});
    TDIBSurface& c = *stack.Composite->Surface;

    stack.Refresh();
    EXPECT_EQ(RowOf(c), (std::vector<uint32_t>{a, t})) << "an opaque layer shows as it is";

    TLayerOwnKey::Set(layer, static_cast<int32_t>(t));
    doc->SetNotFillBG(false);
    stack.Refresh();
    EXPECT_EQ(RowOf(c), (std::vector<uint32_t>{a, g})) << "background under transparent pixels";

    doc->SetNotFillBG(true);
    stack.Refresh();
    EXPECT_EQ(RowOf(c), (std::vector<uint32_t>{a, t})) << "bottom layer copied with its transparent pixels";

    layer.SetVisible(false);
    stack.Refresh();
    EXPECT_EQ(RowOf(c), (std::vector<uint32_t>{g, g})) << "all hidden: background";

    // A stand-alone stack never fills a background: the composite keeps what it had.
    TFastLayerList loose(nullptr);
    loose.SetSize(2, 1, depth);
    loose.AddLayer(true, false);
    loose.Composite->Surface->FillRect(loose.Composite->Surface->GetBounds(), a);
    loose.GetLayer(0)->SetVisible(false);
    loose.Refresh();
    EXPECT_EQ(RowOf(*loose.Composite->Surface), (std::vector<uint32_t>{a, a}));
}

// A composite that is the bottom layer's pixels as they are holds no copy of them: it shares the
// layer's image until either side changes, and shows what a copy would show.
TEST_P(CompositeDepth, AnOpaqueWholeBottomLayerIsSharedNotCopied) {
    const int32_t depth = GetParam();
    auto doc = MakeLayerDoc(2, 1, depth);
    TFastLayerList& stack = StackOf(*doc);
    const uint32_t a = RawOf(stack, 0x000000), b = RawOf(stack, 0xFFFFFF);
    TFastLayer& layer = PixelLayer(stack, 0);
    TDIBSurface& c = *stack.Composite->Surface;
    SetRow(*layer.Surface, {a, b});
    stack.Refresh();
    EXPECT_EQ(&c.Image(), &layer.Surface->Image());
    EXPECT_EQ(RowOf(c), (std::vector<uint32_t>{a, b}));

    // Either side written: the other keeps its pixels.
    layer.Surface->SetPixel(0, 0, b);
    EXPECT_EQ(RowOf(c), (std::vector<uint32_t>{a, b}));
    stack.Refresh();
    c.SetPixel(1, 0, a);
    EXPECT_EQ(RowOf(*layer.Surface), (std::vector<uint32_t>{b, b}));

    // Where the composite is not the bottom layer's pixels as they are, it is drawn as before.
    doc->SetBGColor(depth == 1 ? 0x000000 : 0x0000FF);
    doc->SetNotFillBG(false);
    const uint32_t g = RawOf(stack, doc->BGColor);
    SetRow(*layer.Surface, {a, b});
    TLayerOwnKey::Set(layer, static_cast<int32_t>(b));
    stack.Refresh();
    EXPECT_NE(&c.Image(), &layer.Surface->Image());
    EXPECT_EQ(RowOf(c), (std::vector<uint32_t>{a, g})) << "keyed over the background";

    TLayerOwnKey::Set(layer, -1);
    stack.AddLayer(true, false);
    TFastLayer& top = PixelLayer(stack, 1);
    SetRow(*top.Surface, {b, a});
    TLayerOwnKey::Set(top, static_cast<int32_t>(a));
    stack.Refresh();
    EXPECT_NE(&c.Image(), &layer.Surface->Image());
    EXPECT_EQ(RowOf(c), (std::vector<uint32_t>{b, b})) << "a keyed layer over it";
    EXPECT_EQ(RowOf(*layer.Surface), (std::vector<uint32_t>{a, b}));
}

TEST_P(CompositeDepth, AlphaPlaneBlendsAtFullOpacity) {
    int32_t depth = GetParam();
    auto doc = MakeLayerDoc(3, 1, depth);
    TFastLayerList& stack = StackOf(*doc);
    uint32_t k = RawOf(stack, 0x000000), w = RawOf(stack, 0xFFFFFF);
    TFastLayer& layer = PixelLayer(stack, 0);
    SetRow(*layer.Surface, {k, k, k});
    layer.Surface->CreateAlpha();
    SetRow(*layer.Surface->AlphaPlane, {0, 128, 255});
    layer.SetAlphaOn(true);
    layer.SetAlpha(100); // not applied to an alpha layer
    stack.Refresh();
    // Black at alpha 128 over white, as each depth's blend gives it.
    uint32_t mid;
    switch (depth) {
    case 15:
        mid = 0x3DEF;
        break;
    case 16:
        mid = 0x7BEF;
        break;
    case 24:
    case 32:
        mid = 0x7E7E7E;
        break;
    default:
        mid = k;
        break; // paletted: 128 and above take the layer's pixel
    }
    EXPECT_EQ(RowOf(*stack.Composite->Surface), (std::vector<uint32_t>{w, mid, k}));
}

TEST_P(CompositeDepth, OpacityBlendsOverBackgroundThenOverLayersBelow) {
    int32_t depth = GetParam();
    auto doc = MakeLayerDoc(4, 4, depth);
    TFastLayerList& stack = StackOf(*doc);
    uint32_t k = RawOf(stack, 0x000000), w = RawOf(stack, 0xFFFFFF);
    TFastLayer& bottom = PixelLayer(stack, 0);
    bottom.Surface->FillRect(bottom.Surface->GetBounds(), k);
    bottom.SetAlpha(128);
    // A hidden layer in between changes nothing.
    TFastLayer& hidden = PixelLayer(stack, stack.AddLayer(true, false));
    hidden.Surface->FillRect(hidden.Surface->GetBounds(), w);
    hidden.SetVisible(false);
    stack.Refresh();
    TDIBSurface& c = *stack.Composite->Surface;
    if (depth <= 8) {
        // Paletted depths stipple: every pixel is the layer's or the background's, both occur.
        int32_t layerPixels = 0;
        for (int32_t y = 0; y < 4; ++y)
            for (uint32_t v : RowOf(c, y)) {
                EXPECT_TRUE(v == k || v == w);
                layerPixels += v == k;
            }
        EXPECT_GT(layerPixels, 0);
        EXPECT_LT(layerPixels, 16);
        return;
    }
    struct TExpect {
        uint32_t One, Two;
    };
    TExpect e = depth == 15   ? TExpect{0x3DEF, 0x5EF7}
                : depth == 16 ? TExpect{0x7BEF, 0xBDF7}
                : depth == 24 ? TExpect{0x7F7F7F, 0xBFBFBF}
                              : TExpect{0x7E7E7E, 0xBEBEBE};
    EXPECT_EQ(c.GetPixel(2, 1), e.One);
    TFastLayer& top = PixelLayer(stack, stack.AddLayer(true, false));
    top.Surface->FillRect(top.Surface->GetBounds(), w);
    top.SetAlpha(128);
    stack.Refresh();
    EXPECT_EQ(c.GetPixel(2, 1), e.Two);
}

TEST(Composite, RebuildOfARectangleTouchesOnlyItAndMarksItDirty) {
    auto doc = MakeLayerDoc(4, 4, 24);
    TFastLayerList& stack = StackOf(*doc);
    TFastLayer& layer = PixelLayer(stack, 0);
    layer.Surface->FillRect(layer.Surface->GetBounds(), 0x112233);
    stack.Refresh();
    layer.Surface->FillRect(layer.Surface->GetBounds(), 0x445566);
    stack.RebuildComposite(Rect(1, 1, 3, 2), -1);
    EXPECT_EQ(stack.Composite->Surface->GetPixel(1, 1), 0x445566u);
    EXPECT_EQ(stack.Composite->Surface->GetPixel(2, 1), 0x445566u);
    EXPECT_EQ(stack.Composite->Surface->GetPixel(3, 1), 0x112233u);
    EXPECT_EQ(stack.Composite->Surface->GetPixel(1, 2), 0x112233u);
    EXPECT_EQ(doc->DirtyRect, Rect(1, 1, 3, 2));
}

TEST(Composite, RefreshUpToShowsTheStateBelowALayer) {
    auto doc = MakeLayerDoc(1, 1, 24);
    TFastLayerList& stack = StackOf(*doc);
    PixelLayer(stack, 0).Surface->SetPixel(0, 0, 0x010101);
    PixelLayer(stack, stack.AddLayer(true, false)).Surface->SetPixel(0, 0, 0x020202);
    stack.RefreshUpTo(0);
    EXPECT_EQ(stack.Composite->Surface->GetPixel(0, 0), 0x010101u);
    stack.RefreshUpTo(-1); // below the bottom layer: the background only
    EXPECT_EQ(stack.Composite->Surface->GetPixel(0, 0), 0xFFFFFFu);
    stack.Refresh();
    EXPECT_EQ(stack.Composite->Surface->GetPixel(0, 0), 0x020202u);
}

TEST(Composite, FlattenDrawsVisibleLayersWithAlphaOverTheBackgroundAt24Bits) {
    auto doc = MakeLayerDoc(3, 1, 8);
    TFastLayerList& stack = StackOf(*doc);
    doc->SetBGColor(0x0000FF);
    TFastLayer& layer = PixelLayer(stack, 0);
    SetRow(*layer.Surface, {0, 1, 3}); // black, white (transparent), blue
    TLayerOwnKey::Set(layer, 1);
    TDIBSurface flat;
    stack.FlattenTo(flat);
    ASSERT_EQ(flat.BitCount, 24);
    EXPECT_EQ(RowOf(flat), (std::vector<uint32_t>{0x000000, 0xFF0000, 0x0000FF}));
    ASSERT_TRUE(flat.AlphaPlane);
    EXPECT_EQ(RowOf(*flat.AlphaPlane), (std::vector<uint32_t>{255, 0, 255}));
}

} // namespace
