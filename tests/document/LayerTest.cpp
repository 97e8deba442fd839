// The layer classes: defaults, alpha switches, drawing into a target, sizing and palette remapping.
#include <gtest/gtest.h>

#include "LayerTestSupport.h"
#include "document/TileDIB.h"
#include "document/LayerOwnKey.h"

using namespace vell;
using namespace vell::test;

namespace {

TEST(Layer, NewPixelLayerAndAlphaSwitch) {
    TFastLayer layer(nullptr);
    EXPECT_EQ(TLayerOwnKey::Get(layer), -1);
    EXPECT_EQ(layer.GetAlpha(), 255);
    EXPECT_TRUE(layer.Visible);
    EXPECT_EQ(layer.Lock, lkNone);
    EXPECT_TRUE(layer.Surface->GetEmpty());
    // Switching alpha on resets the opacity to 255. It still reads 255 after switching off again,
    // so the 100 is really gone and not just hidden while alpha is on.
    layer.SetAlpha(100);
    layer.SetAlphaOn(true);
    EXPECT_EQ(layer.GetAlpha(), 255);
    layer.SetAlphaOn(false);
    EXPECT_EQ(layer.GetAlpha(), 255);
    EXPECT_FALSE(layer.HasAlpha()) << "no alpha plane";

    // A bare layer stands for the owner's composite.
    TFastLayerList stack(nullptr);
    // The bare layer has no surface of its own: surface and width come from its owner's composite,
    // so the stack must be sized before they mean anything. It reports white as its key.
    stack.SetSize(3, 2, 24);
    TCustomLayer bare(&stack);
    EXPECT_EQ(bare.GetSurface(), stack.Composite->Surface.get());
    EXPECT_EQ(TLayerOwnKey::Get(bare), 0xFFFFFF);
    EXPECT_EQ(bare.GetWidth(), 3);
}

TEST(Layer, FloatHasAlphaOnlyOverAnAlphaLayerWithItsOwnPlane) {
    auto doc = MakeLayerDoc(2, 2, 24);
    TFastLayerList& stack = StackOf(*doc);
    auto fl = stack.NewLayer(true, 2, 2, false);
    fl->Temporary = true;
    fl->GetSurface()->CreateAlpha();
    // The reference is taken before the move, because fl is empty afterwards. The layer object
    // itself stays where it is when its ownership passes to the stack.
    TCustomLayer& floating = *fl;
    stack.Add(std::move(fl));
    EXPECT_FALSE(floating.HasAlpha()) << "layer below has no alpha";
    TFastLayer& below = PixelLayer(stack, 0);
    // The float had its own plane all along; giving the layer below one is what turns its answer
    // to true. Freeing the float's plane turns it back, so both conditions are needed.
    below.AddClearAlpha();
    EXPECT_TRUE(below.HasAlpha());
    EXPECT_TRUE(floating.HasAlpha());
    floating.GetSurface()->FreeAlpha();
    EXPECT_FALSE(floating.HasAlpha());
    EXPECT_FALSE(stack.FloatHasAlpha());
}

TEST(Layer, AssignTakesAlphaInEffectNotTheSwitch) {
    TFastLayer source(nullptr);
    source.Surface->SetSize(2, 1, 24);
    // The switch is set directly, without a plane. Assign copies what HasAlpha would answer, so
    // the copy ends up with AlphaOn false. Temporary is not taken over either, while name, lock,
    // key and opacity are.
    source.AlphaOn = true; // but no plane
    source.Name = "S";
    source.Lock = lkTransLocked;
    TLayerOwnKey::Set(source, 5);
    source.Alpha = 9;
    source.Temporary = true;
    TFastLayer copy(nullptr);
    copy.Assign(source);
    EXPECT_FALSE(copy.AlphaOn);
    EXPECT_EQ(copy.Name, "S");
    EXPECT_EQ(copy.Lock, lkTransLocked);
    EXPECT_EQ(TLayerOwnKey::Get(copy), 5);
    EXPECT_EQ(copy.Alpha, 9);
    EXPECT_FALSE(copy.Temporary);
    EXPECT_EQ(copy.Surface->Width, 2);
}

TEST(Layer, DrawToHonoursVisibilityPlainCopiesAndTheColourKey) {
    TFastLayer layer(nullptr);
    layer.Surface->SetSize(3, 1, 24);
    SetRow(*layer.Surface, {0x111111, 0x00FF00, 0x333333});
    TLayerOwnKey::Set(layer, 0x00FF00);
    TDIBSurface target;
    target.SetSize(3, 1, 24);
    // The target is refilled with a colour the layer lacks, so any 0xAAAAAA left after a draw
    // marks a pixel that was not written.
    auto reset = [&] { SetRow(target, {0xAAAAAA, 0xAAAAAA, 0xAAAAAA}); };

    reset();
    layer.DrawTo(Rect(0, 0, 3, 1), false, &target);
    EXPECT_EQ(RowOf(target), (std::vector<uint32_t>{0x111111, 0xAAAAAA, 0x333333}))
        << "skips exactly the key";

    reset();
    // Opacity 0 would make a normal draw leave no trace, so seeing the pixels proves that a plain
    // draw skips it. It stays 0 for the cases below, which therefore have to be plain too.
    layer.Alpha = 0;
    layer.DrawTo(Rect(0, 0, 3, 1), true, &target);
    EXPECT_EQ(RowOf(target), (std::vector<uint32_t>{0x111111, 0x00FF00, 0x333333}))
        << "plain ignores key and opacity";

    reset();
    layer.DrawTo(Rect(1, 0, 2, 1), true, &target);
    EXPECT_EQ(RowOf(target), (std::vector<uint32_t>{0xAAAAAA, 0x00FF00, 0xAAAAAA}))
        << "only inside the rectangle";

    reset();
    // Visibility is the one setting that a plain draw still obeys: nothing is written.
    layer.Visible = false;
    layer.DrawTo(Rect(0, 0, 3, 1), true, &target);
    EXPECT_EQ(RowOf(target), (std::vector<uint32_t>{0xAAAAAA, 0xAAAAAA, 0xAAAAAA}));

    // Moved layers draw at their position.
    layer.Visible = true;
    // Pixel 0 lands in column 2, and the other two fall outside the target and are dropped.
    layer.Left = 2;
    reset();
    layer.DrawTo(Rect(0, 0, 3, 1), true, &target);
    EXPECT_EQ(RowOf(target), (std::vector<uint32_t>{0xAAAAAA, 0xAAAAAA, 0x111111}));
}

TEST(Layer, SetSizeKeepsTheCornerAndFillsWithTheTransparentColour) {
    struct TCase {
        int32_t depth;
        int32_t trans;
        uint32_t fill;
    };
    // Without transparent colour: white above 8 bits, the highest index when paletted.
    for (TCase c : {TCase{8, -1, 255}, TCase{4, 2, 2}, TCase{24, -1, 0xFFFFFF}, TCase{15, 0x1F, 0x1F}}) {
        TFastLayer layer(nullptr);
        layer.Surface->SetSize(1, 1, c.depth);
        layer.Surface->SetPixel(0, 0, 1);
        TLayerOwnKey::Set(layer, c.trans);
        layer.SetSize(2, 2, c.depth);
        EXPECT_EQ(layer.Surface->GetPixel(0, 0), 1u) << c.depth;
        EXPECT_EQ(layer.Surface->GetPixel(1, 1), c.fill) << c.depth;
    }
    TFastLayer layer(nullptr);
    layer.Surface->SetSize(1, 1, 24);
    layer.Surface->SetPixel(0, 0, 1);
    layer.Surface->CreateAlpha();
    layer.Surface->AlphaPlane->SetPixel(0, 0, 200);
    layer.SetSize(2, 1, 24);
    EXPECT_EQ(RowOf(*layer.Surface->AlphaPlane), (std::vector<uint32_t>{200, 0}))
        << "new alpha is transparent";
    // The size is unchanged here, yet the old pixels are not converted: at 8 bits without a key
    // both become 255, the highest index.
    layer.SetSize(2, 1, 8);
    EXPECT_EQ(RowOf(*layer.Surface), (std::vector<uint32_t>{255, 255})) << "a depth change clears";
}

TEST(Layer, PaletteRemapMovesTheTransparentColourWithItsPixels) {
    auto doc = MakeLayerDoc(2, 1, 8);
    TFastLayer& layer = PixelLayer(StackOf(*doc), 0);
    // The file's palette: 7 blue, 9 red; the layer's own table has red at 2 and blue at 3.
    TColorTable file{};
    // The quads list blue first, then green and red, so {255, 0, 0, 0} is blue.
    file[7] = TRGBQuad{255, 0, 0, 0};
    file[9] = TRGBQuad{0, 0, 255, 0};
    SetRow(*layer.Surface, {7, 9});
    TLayerOwnKey::Set(layer, 9);
    // Each pixel is matched by colour: 7 is blue in the file's table and becomes 3, 9 is red and
    // becomes 2. The key is an index too and has to move along; left at 9 it would no longer match
    // any pixel.
    layer.RemapFromPalette(file);
    EXPECT_EQ(RowOf(*layer.Surface), (std::vector<uint32_t>{3, 2}));
    EXPECT_EQ(TLayerOwnKey::Get(layer), 2) << "transparency stays on the same pixels";
}

TEST(Layer, NegateInvertsAndKeepsTransparentPixelsWhenAsked) {
    struct TCase {
        const char* name;
        int32_t depth;
        bool keep, useAlpha;
        int32_t trans;
        std::vector<uint32_t> pixels, alpha, expected;
    };
    const uint32_t mg = 0xFF00FF; // magenta
    // With index 2 as the key, cyan at 4 inverts to pure red, which is taken. In squared distance
    // the near yellow at 5 is 25 + 62500 + 100 = 62625 away and black 65025, hence 5. With alpha
    // in use just the pixel of alpha 0 is kept; alpha 128 is negated like an opaque one. If the
    // plane is missing, the colour key decides instead.
    const TCase cases[] = {
        // Table: 0 black, 1 white, 2 red, 3 blue, 4 cyan, 5 nearly yellow; the rest black.
        {"8 bits, nearest inverse", 8, false, false, -1, {0, 1, 2, 3, 4, 5}, {}, {1, 0, 4, 5, 2, 3}},
        // Cyan's inverse is the key's red: it takes the nearest other entry and stays opaque.
        {"8 bits, index kept", 8, true, false, 2, {0, 1, 2, 3, 4, 5}, {}, {1, 0, 2, 5, 5, 3}},
        {"24 bits", 24, false, false, -1, {0xFFFFFF, 0x123456, mg}, {}, {0, 0xEDCBA9, 0x00FF00}},
        // Green negates onto the key: it is moved one step off it and stays opaque.
        {"24 bits, colour kept", 24, true, false, 0xFF00FF, {0xFFFFFF, mg, 0x00FF00}, {}, {0, mg, 0xFF00FE}},
        {"24 bits, alpha 0 kept", 24, true, true, -1, {0xFFFFFF, 1, 0}, {255, 0, 128}, {0, 1, 0xFFFFFF}},
        {"24 bits, alpha asked without a plane", 24, true, true, 0xFF00FF, {mg, 0}, {}, {mg, 0xFFFFFF}},
        {"24 bits, nothing to keep", 24, true, false, -1, {0xFFFFFF}, {}, {0}},
        // The unused top bit stays clear, so a negated pixel still equals its colour key.
        {"15 bits", 15, false, false, -1, {0x0000, 0x7C00}, {}, {0x7FFF, 0x03FF}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFastLayer layer(nullptr);
        TDIBSurface& s = *layer.Surface;
        s.SetSize(static_cast<int32_t>(c.pixels.size()), 1, c.depth);
        if (c.depth <= 8) {
            s.ColorTable = TColorTable{};
            s.ColorTable[1] = TRGBQuad{255, 255, 255, 0};
            s.ColorTable[2] = TRGBQuad{0, 0, 255, 0};
            s.ColorTable[3] = TRGBQuad{255, 0, 0, 0};
            s.ColorTable[4] = TRGBQuad{255, 255, 0, 0};
            s.ColorTable[5] = TRGBQuad{10, 250, 250, 0};
            s.UpdatePalette();
        }
        // Negate has to change pixel indices and leave the palette alone, both in ColorTable and
        // in the image, so the table is copied here for comparison.
        const TColorTable table = s.ColorTable;
        SetRow(s, c.pixels);
        // An empty list means no alpha plane at all, which the case that asks for alpha without
        // one depends on.
        if (!c.alpha.empty()) {
            s.CreateAlpha();
            SetRow(*s.AlphaPlane, c.alpha);
        }
        // The key to keep is passed as an argument; the layer's own key is not set in this test.
        layer.Negate(c.keep, c.useAlpha, c.trans);
        EXPECT_EQ(RowOf(s), c.expected);
        EXPECT_TRUE(s.ColorTable == table && s.ImageColorTable() == table);
        if (!c.alpha.empty()) {
            EXPECT_EQ(RowOf(*s.AlphaPlane), c.alpha);
        }
    }
}

TEST(Layer, InitLayerBackgroundPerDepth) {
    TSettingsGuard guard;
    AppSettings.LayerCol4 = 6;
    AppSettings.LayerTrans4 = false;
    AppSettings.LayerCol24 = 0x0000FF;
    AppSettings.LayerTrans24 = true;
    struct TCase {
        int32_t depth;
        uint32_t value;
        int32_t trans;
    };
    // The 24-bit setting holds red in its low byte, so 0x0000FF becomes 0xFF0000 at 24 bits and
    // 0xF800 at 16. The key is that same raw value if the depth's transparency setting is on, and
    // -1 if it is off, as for 4 bits.
    for (TCase c :
         {TCase{1, 1, -1}, TCase{4, 6, -1}, TCase{16, 0xF800, 0xF800}, TCase{24, 0xFF0000, 0xFF0000}}) {
        TFastLayer layer(nullptr);
        layer.Surface->SetSize(2, 2, c.depth);
        InitLayerBackground(layer);
        EXPECT_EQ(layer.Surface->GetPixel(1, 1), c.value) << c.depth;
        EXPECT_EQ(TLayerOwnKey::Get(layer), c.trans) << c.depth;
    }
    TFastLayer empty(nullptr);
    // A surface without a size gets no background, and the key stays at -1.
    InitLayerBackground(empty);
    EXPECT_EQ(TLayerOwnKey::Get(empty), -1);
}

TEST(Layer, FillEllipseAndFlipsIncludeTheMask) {
    TFastLayer layer(nullptr);
    layer.Surface->SetSize(5, 5, 1);
    // Makes value 1 white, so that the colour 0xFFFFFF given to FillEllipse corresponds to the
    // pixel value 1 expected below.
    layer.Surface->ColorTable[1] = TRGBQuad{255, 255, 255, 0};
    layer.Surface->UpdatePalette();
    layer.Surface->FillRect(layer.Surface->GetBounds(), 0);
    layer.FillEllipse(0, 0, 5, 5, 0xFFFFFF);
    const char* expected[] = {".###.", "#####", "#####", "#####", ".###."};
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(layer.Surface->GetPixel(x, y), expected[y][x] == '#' ? 1u : 0u) << x << "," << y;

    TFastLayer flip(nullptr);
    flip.Surface->SetSize(2, 1, 24);
    SetRow(*flip.Surface, {1, 2});
    flip.CreateMask(false);
    // Marks the left pixel, the one holding 1. After the flip both the pixel and its mark are in
    // column 1, so the mask still covers the same pixel.
    flip.Mask->SetPixel(0, 0, 1);
    flip.FlipH(false);
    EXPECT_EQ(RowOf(*flip.Surface), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(RowOf(*flip.Mask), (std::vector<uint32_t>{0, 1}));
}

TEST(Layer, Rotate180KeepsTheSizeAndTurnsThePixels) {
    TFastLayer layer(nullptr);
    layer.Surface->SetSize(2, 1, 24);
    SetRow(*layer.Surface, {0x010101, 0x020202});
    layer.Rotate(180, false, 0, 0, false, 0);
    EXPECT_EQ(RowOf(*layer.Surface), (std::vector<uint32_t>{0x020202, 0x010101}));
    // The caller supplies the new size: for a quarter turn of a 2 x 1 layer that is 1 x 2, width
    // and height swapped.
    layer.RotateResize(90, false, 1, 2, false, 0, nullptr);
    EXPECT_EQ(layer.Surface->Width, 1);
    EXPECT_EQ(layer.Surface->Height, 2);
}

TEST(Layer, TileMaskFollowsTheTileSize) {
    TTileDIB tile;
    tile.SetSize(3, 2, 24);
    tile.CreateMask();
    ASSERT_TRUE(tile.TileMask);
    EXPECT_EQ(tile.TileMask->Width, 3);
    EXPECT_EQ(tile.TileMask->BitCount, 1);
    tile.FreeMask();
    EXPECT_FALSE(tile.TileMask);
}

} // namespace

namespace {

TEST(Layer, FloatRendersAtTheSelectionRectangleWithItsKey) {
    auto doc = MakeLayerDoc(4, 1, 24);
    TFastLayerList& stack = StackOf(*doc);
    PixelLayer(stack, 0).Surface->FillRect(Rect(0, 0, 4, 1), 0x000000);
    auto fl = stack.NewLayer(true, 2, 1, false);
    fl->Temporary = true;
    SetRow(*fl->GetSurface(), {0xFFFFFF, 0x00FF00});
    TLayerOwnKey::Set(*fl, 0x00FF00);
    stack.Add(std::move(fl));
    // The selection's bounds place the float: its two pixels go to columns 1 and 2 of the
    // composite. The second one has the key colour, so the black layer below shows there.
    stack.Selection->Bounds = Rect(1, 0, 3, 1);
    stack.Refresh();
    EXPECT_EQ(RowOf(*stack.Composite->Surface), (std::vector<uint32_t>{0, 0xFFFFFF, 0, 0}));
    // With TransparentFloat off the float's key is ignored and its green pixel appears. The
    // composite holds the old result until Refresh draws it again.
    doc->TransparentFloat = false;
    stack.Refresh();
    EXPECT_EQ(RowOf(*stack.Composite->Surface), (std::vector<uint32_t>{0, 0xFFFFFF, 0x00FF00, 0}));
}

} // namespace
