/*
 * Checks the properties of a single frame: name placeholders, defaults, copying, rendering with a
 * transparent colour, and converting that colour between palette index, raw pixel and colour
 * value. Most tests take their frames from MakeDocument and reach them through GetFrameRaw, so the
 * document must outlive the references. Tests that need no document build a TFrame with a null
 * owner. Where a test writes pixels and then renders, it calls Refresh in between, because
 * rendering works from the stack as it was last composed.
 */
#include "document/Frame.h"

#include "FrameTestSupport.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

using namespace test;

// The index counts from 0 and the number from 1, so index 4 of 5 gives "4" and "5", and repeating
// the index placeholder yields "4-54". Placeholders match in lower case, and a pattern without one
// comes back unchanged.
TEST(FrameNames, PlaceholdersArePaddedToTheDigitsOfTheCount) {
    struct Case {
        const char* Pattern;
        int32_t Index;
        int32_t Count;
        const char* Name;
    } cases[] = {
        {"F%frameindex_zero%-%framenumber_zero%", 0, 12, "F00-01"},
        {"F%frameindex_zero%-%framenumber_zero%", 11, 12, "F11-12"},
        // 10 frames: the last index (9) has one digit, the count two.
        {"%frameindex_zero%/%framenumber_zero%", 0, 10, "0/01"},
        {"%frameindex%-%framenumber%%frameindex%", 4, 5, "4-54"},
        {"Walk", 3, 5, "Walk"},
        {"%FRAMENUMBER%", 0, 1, "%FRAMENUMBER%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFrameName(c.Pattern, c.Index, c.Count), c.Name) << c.Pattern << " " << c.Index;
}

TEST(FrameNames, DisplayNameUsesThePositionInTheOwner) {
    auto doc = MakeDocument(12, 2, 2, 24);
    for (int32_t i = 0; i < doc->Count(); ++i)
        doc->GetFrameRaw(i)->Name = "F%frameindex_zero%-%framenumber_zero%";
    // The name is expanded into the result; the stored pattern stays as it was, which the check on
    // Name below confirms.
    EXPECT_EQ(doc->GetFrameRaw(0)->GetDisplayName(), "F00-01");
    EXPECT_EQ(doc->GetFrameRaw(11)->GetDisplayName(), "F11-12");
    EXPECT_EQ(doc->GetFrameRaw(11)->Name, "F%frameindex_zero%-%framenumber_zero%");

    // Not in its owner's list: index -1, number 0.
    TFrame loose(doc.get(), false);
    loose.Name = "%frameindex%|%framenumber%";
    EXPECT_EQ(loose.GetDisplayName(), "-1|0");
}

TEST(Frame, NewFrameTakesTheDefaults) {
    TFrame frame(nullptr, false);
    EXPECT_EQ(frame.Name, "%framenumber%");
    EXPECT_EQ(frame.Delay, 1000);
    EXPECT_EQ(frame.Disposal, 2);
    // -1 stands for no transparent colour. 0 could not, as it is both a valid palette index and
    // the colour black.
    EXPECT_EQ(frame.TransColor, -1);
    ASSERT_EQ(frame.Layers->Count(), 1);
    EXPECT_TRUE(frame.Layers->GetLayer(0)->IsPixelLayer());
}

TEST(Frame, AssignCopiesPropertiesAndLayers) {
    auto doc = MakeDocument(1, 4, 3, 24);
    TFrame& source = *doc->GetFrameRaw(0);
    source.Name = "Run";
    source.TransColor = 0x00FF00;
    source.Delay = 40;
    source.Disposal = 3;
    source.Layers->AddLayer(true, false);
    LayerOf(source, 1).Surface->SetPixel(1, 1, 0x123456);

    // The target already has one default layer, so a count of 2 after Assign shows that the stack
    // is replaced; appending would give 3.
    TFrame copy(nullptr, false);
    copy.Assign(source);
    EXPECT_EQ(copy.Name, "Run");
    EXPECT_EQ(copy.TransColor, 0x00FF00);
    EXPECT_EQ(copy.Delay, 40);
    EXPECT_EQ(copy.Disposal, 3);
    ASSERT_EQ(copy.Layers->Count(), 2);
    EXPECT_EQ(copy.Layers->GetWidth(), 4);
    EXPECT_EQ(LayerOf(copy, 1).Surface->GetPixel(1, 1), 0x123456u);
}

TEST(Frame, RenderToMakesAlphaFromTheTransparentColour) {
    auto doc = MakeDocument(1, 3, 2, 8);
    TFrame& frame = *doc->GetFrameRaw(0);
    frame.Layers->SetPaletteEntry(1, 0x0000FF);
    frame.Layers->SetPaletteEntry(2, 0x00FF00);
    // Five of the six pixels hold index 1, the later transparent index, and only (2, 1) holds 2,
    // so exactly one pixel may come out opaque.
    FillFrame(frame, 1);
    LayerOf(frame).Surface->SetPixel(2, 1, 2);
    // FillFrame refreshed before this last pixel was set, so the composite has to be rebuilt once
    // more.
    frame.Layers->Refresh();

    frame.TransColor = 1;
    TDIBSurface withKey;
    frame.RenderTo(withKey);
    EXPECT_EQ(withKey.BitCount, 8);
    ASSERT_TRUE(withKey.AlphaPlane);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(withKey.AlphaPlane->GetPixel(x, y), (x == 2 && y == 1) ? 255u : 0u) << x << "," << y;

    // Without a transparent colour the layers are flattened, at 24 bits, fully opaque.
    frame.TransColor = -1;
    TDIBSurface flat;
    frame.RenderTo(flat);
    EXPECT_EQ(flat.BitCount, 24);
    ASSERT_TRUE(flat.AlphaPlane);
    EXPECT_EQ(flat.AlphaPlane->GetPixel(0, 0), 255u);
    EXPECT_EQ(flat.GetPixel(0, 0), 0xFF0000u); // colour value $0000FF is red, $00RRGGBB raw
    EXPECT_EQ(flat.GetPixel(2, 1), 0x00FF00u);
}

TEST(Frame, ConvertTransColorRoundTrips) {
    auto paletted = MakeDocument(1, 2, 2, 8);
    TFrame& p = *paletted->GetFrameRaw(0);
    p.Layers->SetPaletteEntry(3, 0x336699);
    p.TransColor = 3;
    // With true the stored index becomes the colour of its palette entry; with false a colour
    // value is turned back into the index.
    p.ConvertTransColor(true, false);
    EXPECT_EQ(p.TransColor, 0x336699);
    p.ConvertTransColor(false, false);
    EXPECT_EQ(p.TransColor, 3);

    // To grey: the level the 8-bit greyscale conversion gives the colour; white stays white.
    p.TransColor = 0xFFFFFF;
    p.ConvertTransColor(false, true);
    EXPECT_EQ(p.TransColor, 255);

    auto deep = MakeDocument(1, 2, 2, 24);
    TFrame& d = *deep->GetFrameRaw(0);
    d.TransColor = 0x112233; // raw $00RRGGBB
    d.ConvertTransColor(true, false);
    EXPECT_EQ(d.TransColor, 0x332211);
    d.ConvertTransColor(false, true); // grey only applies to paletted frames
    EXPECT_EQ(d.TransColor, 0x112233);

    d.TransColor = -1;
    // -1 must pass through untouched: reordering its bytes like those of a colour would turn
    // "none" into a real key.
    d.ConvertTransColor(true, false);
    EXPECT_EQ(d.TransColor, -1);
}

} // namespace
} // namespace vell
