/*
 * Runs the whole-document size and depth operations on small documents and reads back the pixels,
 * sizes and colour keys they leave. Each test sets up layers first, calls one operation on the
 * frame list, then checks layers, composites and selection masks, which must agree in size because
 * they describe the same canvas.
 */
#include "document/FrameListResize.h"
#include "document/LayerOwnKey.h"

#include "FrameTestSupport.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

using namespace test;

TEST(FrameListResize, EnlargedCanvasKeepsThePixelsAtEachAnchor) {
    for (uint8_t anchor = 0; anchor < 9; ++anchor) {
        SCOPED_TRACE(int(anchor));
        auto doc = MakeDocument(2, 2, 2, 24);
        for (int32_t f = 0; f < 2; ++f) {
            TFastLayer& layer = LayerOf(*doc->GetFrameRaw(f));
            layer.Surface->FillRect(layer.Surface->GetBounds(), 0x112233);
            // Frame 1's layer has no transparent colour: its new area takes the background.
            TLayerOwnKey::Set(layer, f == 0 ? 0x445566 : -1);
        }
        // Traced for anchor 5: x = (5 % 3) * 2 = 4 and y = (5 / 3) * 3 / 2 = 1, as integer
        // division drops the half row.
        ExpandFrameList(*doc, 6, 5, anchor, false, 0);
        // The old image sits at 0, half or all of the size difference along each side.
        const int32_t x = (anchor % 3) * 2, y = (anchor / 3) * 3 / 2;
        for (int32_t f = 0; f < 2; ++f) {
            TFrame& frame = *doc->GetFrameRaw(f);
            TDIBSurface& s = *LayerOf(frame).Surface;
            ASSERT_EQ(s.Width, 6);
            ASSERT_EQ(s.Height, 5);
            EXPECT_EQ(CompositeOf(frame).Width, 6);
            EXPECT_EQ(frame.Layers->Selection->Surface->Height, 5);
            EXPECT_EQ(s.GetPixel(x, y), 0x112233u);
            EXPECT_EQ(s.GetPixel(x + 1, y + 1), 0x112233u);
            // The wrapped offset lands outside the 2 x 2 image for every anchor: x of 0, 2, 4
            // probes columns 3, 5, 1, and y of 0, 1, 3 probes rows 2, 3, 0.
            EXPECT_EQ(s.GetPixel((x + 3) % 6, (y + 2) % 5), f == 0 ? 0x445566u : 0xFFFFFFu);
        }
    }
}

TEST(FrameListResize, SizesBeyondTheLimitsAreRefusedBeforeAnyFrameChanges) {
    auto doc = MakeDocument(2, 4, 3, 24);
    // One side of 65536, a zero height, and two sides of 65535, whose product 4294836225 does not
    // fit a signed 32-bit integer.
    for (auto [w, h] : {std::pair{65536, 3}, std::pair{4, 0}, std::pair{65535, 65535}}) {
        EXPECT_THROW(ResampleFrameList(*doc, w, h, true), EVellError) << w << " x " << h;
        EXPECT_THROW(ExpandFrameList(*doc, w, h, 4, false, 0), EVellError);
    }
    // Both frames must still be 4 wide: a refusal halfway through the list would leave frames of
    // different sizes.
    for (int32_t f = 0; f < 2; ++f) {
        EXPECT_EQ(LayerOf(*doc->GetFrameRaw(f)).Surface->Width, 4);
        EXPECT_EQ(CompositeOf(*doc->GetFrameRaw(f)).Width, 4);
    }
    ResampleFrameList(*doc, 8, 6, false);
    EXPECT_EQ(LayerOf(*doc->GetFrameRaw(1)).Surface->Height, 6);
    EXPECT_EQ(doc->GetFrameRaw(1)->Layers->Selection->Surface->Width, 8);
}

TEST(FrameListResize, GreyTo8BitsKeepsAlphaAndTransparentColours) {
    auto doc = MakeDocument(1, 4, 1, 24);
    TFrame& frame = *doc->GetFrameRaw(0);
    TFastLayer& layer = LayerOf(frame);
    for (int32_t x = 0; x < 4; ++x)
        layer.Surface->SetPixel(x, 0, uint32_t(0x202020 * (x + 1)));
    layer.Surface->CreateAlpha();
    layer.Surface->AlphaPlane->FillRect(layer.Surface->GetBounds(), 77);
    // Both keys equal a drawn grey, 0x202020 * 2 at x = 1 and 0x202020 * 4 at x = 3, so the checks
    // below can compare each converted key with the index of that pixel.
    TLayerOwnKey::Set(layer, 0x404040);
    frame.TransColor = 0x808080;
    GreyscaleFrameList(*doc, true, true);
    ASSERT_EQ(doc->GetBpp(), 8);
    TDIBSurface& s = *layer.Surface;
    ASSERT_TRUE(s.AlphaPlane);
    EXPECT_EQ(s.AlphaPlane->GetPixel(3, 0), 77u);
    // Index = grey level; the transparent colours point at their grey.
    for (int32_t i : {0, 100, 255})
        EXPECT_EQ(s.ColorTable[size_t(i)].rgbRed, i);
    EXPECT_EQ(TLayerOwnKey::Get(layer), int32_t(s.GetPixel(1, 0)));
    EXPECT_EQ(frame.TransColor, int32_t(s.GetPixel(3, 0)));
    EXPECT_EQ(CompositeOf(frame).ColorTable[200].rgbBlue, 200);
}

} // namespace
} // namespace vell
