// Greyscale keeping transparency and the conversions of a layer's transparent colour.
#include <gtest/gtest.h>

#include "LayerTestSupport.h"
#include "document/LayerOwnKey.h"

using namespace vell;
using namespace vell::test;

namespace {

// Resets the table and sets four entries; the others stay zero, so index 0 and index 255 are both
// black. The quads are ordered blue, green, red, which is why {0, 0, 255, 0} is red.
void PaletteOf(TDIBSurface& s) {
    s.ColorTable = TColorTable{};
    s.ColorTable[1] = TRGBQuad{255, 255, 255, 0};
    s.ColorTable[2] = TRGBQuad{0, 0, 255, 0}; // red
    s.ColorTable[3] = TRGBQuad{128, 128, 128, 0};
    s.ColorTable[4] = TRGBQuad{150, 150, 150, 0};
    // The table was edited directly, so the surface has to be told before colours are matched
    // against it.
    s.UpdatePalette();
}

TEST(LayerColorOps, GreyLevelMatchesTheEightBitConversion) {
    EXPECT_EQ(GreyLevelOf(0x000000), 0);
    EXPECT_EQ(GreyLevelOf(0xFFFFFF), 255); // the weights add up to one
    // Green alone gives 102.51, so red and blue together hold the other 152.49 of 255. Rounding
    // the sum once keeps the two results, 152 and 103, adding up to 255.
    EXPECT_EQ(GreyLevelOf(0xFF00FF), 152); // 152.49: red and blue parts, rounded once
    EXPECT_EQ(GreyLevelOf(0x00FF00), 103); // 102.51
    EXPECT_EQ(GreyLevelOf(0x808080), 128);
}

TEST(LayerColorOps, GreyscaleKeepsTransparencyAtEveryDepth) {
    const uint32_t mg = 0xFF00FF;
    // An empty alpha list means the layer gets no alpha plane, and a trans of -1 means no
    // transparent colour is passed.
    struct TCase {
        const char* name;
        int32_t depth;
        bool keep, useAlpha;
        int32_t trans;
        std::vector<uint32_t> pixels, alpha, expected;
    };
    // The expected greys are the levels checked above: green's 103 is 0x67 and magenta's 152 is
    // 0x98. Index 2 with keeping on stays 2, though without it the same red moves to entry 3.
    const TCase cases[] = {
        {"24 bits, colour kept",
         24,
         true,
         false,
         int32_t(mg),
         {0xFFFFFF, mg, 0x00FF00},
         {},
         {0xFFFFFF, mg, 0x676767}},
        // A layer's transparent colour stays transparent even where keeping was not asked.
        {"24 bits, key kept unasked", 24, false, false, int32_t(mg), {mg}, {}, {mg}},
        {"24 bits, alpha 0 kept", 24, true, true, -1, {mg, mg}, {0, 255}, {mg, 0x989898}},
        // Grey 152 is nearest to entry 4 (150); red (index 2) gives 91, nearest to 3 (128).
        {"8 bits, nearest grey entry", 8, false, false, -1, {2, 1, 0}, {}, {3, 1, 0}},
        {"8 bits, index kept", 8, true, false, 2, {2, 1}, {}, {2, 1}},
        // 15 bits goes through 24 and back: 5-5-5 grey words with the top bit clear.
        {"15 bits", 15, false, false, -1, {0x7FFF, 0x0000}, {}, {0x7FFF, 0x0000}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFastLayer layer(nullptr);
        // This reference is read again after Greyscale, so the conversion has to work within the
        // same surface object, even where it passes through another depth.
        TDIBSurface& s = *layer.Surface;
        s.SetSize(static_cast<int32_t>(c.pixels.size()), 1, c.depth);
        if (c.depth <= 8) PaletteOf(s);
        // Saved before the conversion: a paletted layer must turn grey by choosing other entries,
        // with the table itself unchanged.
        const TColorTable table = s.ColorTable;
        SetRow(s, c.pixels);
        if (!c.alpha.empty()) {
            s.CreateAlpha();
            SetRow(*s.AlphaPlane, c.alpha);
        }
        layer.Greyscale(c.keep, c.useAlpha, c.trans);
        EXPECT_EQ(RowOf(s), c.expected);
        // Compares the colour depth and not the storage size, because 15-bit and 16-bit pixels
        // both occupy 16-bit words.
        EXPECT_EQ(GetDIBColorDepth(s), c.depth);
        if (c.depth <= 8) {
            EXPECT_TRUE(s.ColorTable == table);
        }
        if (!c.alpha.empty()) {
            EXPECT_EQ(RowOf(*s.AlphaPlane), c.alpha);
        }
    }
}

// ConvertTransColor returns the converted key, and RemapTransColor stores it in the layer. The
// first argument selects the direction, true towards a colour value; the second asks for the grey
// level and is used here when converting to an index.
TEST(LayerColorOps, ConvertTransColor) {
    TFastLayer paletted(nullptr);
    paletted.Surface->SetSize(1, 1, 8);
    PaletteOf(*paletted.Surface);
    TLayerOwnKey::Set(paletted, 2);
    EXPECT_EQ(paletted.ConvertTransColor(true, false), 0x0000FF) << "entry 2 (red) as $00BBGGRR";
    TLayerOwnKey::Set(paletted, 300);
    // Entry 255 was left black by PaletteOf, so the clamped index gives colour 0.
    EXPECT_EQ(paletted.ConvertTransColor(true, false), 0) << "index clamped to 255";
    TLayerOwnKey::Set(paletted, 0xFFFFFF);
    EXPECT_EQ(paletted.ConvertTransColor(false, true), 255) << "grey level of white";
    TLayerOwnKey::Set(paletted, 0x909090);
    // 0x90 is 144, which is 6 away from entry 4 (150) and 16 away from entry 3 (128).
    EXPECT_EQ(paletted.ConvertTransColor(false, false), 4) << "nearest entry";
    TLayerOwnKey::Set(paletted, 0x0000FF);
    paletted.RemapTransColor(false, false);
    EXPECT_EQ(TLayerOwnKey::Get(paletted), 2);
    TLayerOwnKey::Set(paletted, -1);
    paletted.RemapTransColor(true, false);
    EXPECT_EQ(TLayerOwnKey::Get(paletted), -1);
    EXPECT_EQ(paletted.ConvertTransColor(true, false), -1);

    TFastLayer deep(nullptr);
    deep.Surface->SetSize(1, 1, 24);
    TLayerOwnKey::Set(deep, 0x112233); // colour value: red $33, green $22, blue $11
    EXPECT_EQ(deep.ConvertTransColor(false, false), 0x332211) << "raw $00RRGGBB";
    TLayerOwnKey::Set(deep, 0x332211);
    EXPECT_EQ(deep.ConvertTransColor(true, false), 0x112233);

    TFastLayer word(nullptr);
    word.Surface->SetSize(1, 1, 16);
    TLayerOwnKey::Set(word, 0xF800); // 5-6-5 red, widened as the layer's pixels are
    // 0xF800 has all five red bits set. Widened to eight bits they become 255, which is the low
    // byte of a colour value.
    EXPECT_EQ(word.ConvertTransColor(true, false), 0x0000FF);
}

TEST(LayerColorOps, StackGreyscaleTurnsCompositeAndLayers) {
    auto doc = MakeLayerDoc(2, 1, 24);
    TFastLayerList& stack = StackOf(*doc);
    stack.AddLayer(true, false);
    PixelLayer(stack, 0).Surface->SetPixel(0, 0, 0xFF00FF);
    PixelLayer(stack, 1).Surface->SetPixel(0, 0, 0x00FF00);
    PixelLayer(stack, 1).Surface->SetPixel(1, 0, 0x676767);
    // A transparent pixel stays transparent and an opaque one opaque, though its grey is the key's.
    TLayerOwnKey::Set(PixelLayer(stack, 1), 0x00FF00);
    stack.Composite->Surface->SetPixel(0, 0, 0xFFFFFF);
    // Cleared after the set-up, so that the flag checked at the end comes from Greyscale.
    stack.Changed = false;
    stack.Greyscale();
    EXPECT_EQ(PixelLayer(stack, 0).Surface->GetPixel(0, 0), 0x989898u);
    // Green's grey is 0x676767, which the opaque pixel (1, 0) already has. A key of that value
    // would make this pixel transparent, so the test does not fix the new key: it requires the
    // transparent pixel to equal it and, below, that it is not 0x676767.
    EXPECT_EQ(PixelLayer(stack, 1).Surface->GetPixel(0, 0), uint32_t(TLayerOwnKey::Get(PixelLayer(stack, 1))));
    EXPECT_EQ(PixelLayer(stack, 1).Surface->GetPixel(1, 0), 0x676767u);
    EXPECT_NE(TLayerOwnKey::Get(PixelLayer(stack, 1)), 0x676767);
    // White is left as white, so the composite is converted from its own pixels; rebuilding it
    // from the two layers could not give white here.
    EXPECT_EQ(stack.Composite->Surface->GetPixel(0, 0), 0xFFFFFFu);
    EXPECT_TRUE(stack.Changed);
}

} // namespace
