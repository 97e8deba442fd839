// The Fill command's gradients: exact end colours of every direction, the radial centre and corners,
// paletted layers that must never take their transparent index, single lines and pixels, and the same
// pixels whatever the number of threads.
#include <gtest/gtest.h>

#include "LayerTestSupport.h"
#include "document/GradientFill.h"
#include "document/LayerOwnKey.h"
#include "platform/MathUtil.h"
#include "raster/RowSplit.h"

using namespace vell;
using namespace vell::test;

namespace {

constexpr int32_t Color1 = 0x102030; // $00BBGGRR
constexpr int32_t Color2 = 0xF0C0A0;

// The opacities default to 255, so the end pixels can be compared with the two colours exactly,
// without blending.
TGradientParams Params(uint8_t type, int32_t opacity1 = 255, int32_t opacity2 = 255) {
    TGradientParams p;
    p.Type = type;
    p.Color1 = Color1;
    p.Color2 = Color2;
    p.Opacity1 = opacity1;
    p.Opacity2 = opacity2;
    return p;
}

// A 24-bit layer of one colour (black) and its stack.
struct TLayerFixture {
    // Doc has to be declared before Layer: members are initialised in declaration order and
    // Layer's initialiser dereferences Doc. Layer points into that document and is not owned here.
    std::unique_ptr<TFrameList> Doc;
    TFastLayer* Layer;
    TLayerFixture(int32_t w, int32_t h, int32_t depth = 24)
        : Doc(MakeLayerDoc(w, h, depth)), Layer(&PixelLayer(StackOf(*Doc), 0)) {
        // At 24 bits raw 0 is black; at 8 bits it is palette index 0, whatever colour that entry
        // holds.
        Layer->Surface->FillRect(Layer->Surface->GetBounds(), 0);
    }
    uint32_t At(int32_t x, int32_t y) { return Layer->Surface->GetPixel(x, y); }
    // Turns a $00BBGGRR value into the surface's own pixel form, so it can be compared with At. At
    // 24 bits 0x102030 becomes 0x302010, with red in the top byte.
    uint32_t Raw(int32_t color) { return Layer->Surface->ColorToPixel(color); }
};

TEST(GradientFill, EveryLinearDirectionRunsExactlyFromColourOneToColourTwo) {
    struct TCase {
        uint8_t Type;
        int32_t W, H;
        TPoint First, Last;
    };
    // Each gradient runs over 16 pixels, which makes 15 steps, so the last pixel lands on colour 2
    // itself and not one step short of it.
    const TCase cases[] = {
        {gtLeftToRight, 16, 1, {0, 0}, {15, 0}},
        {gtRightToLeft, 16, 1, {15, 0}, {0, 0}},
        {gtTopToBottom, 3, 16, {1, 0}, {1, 15}},
        {gtBottomToTop, 3, 16, {1, 15}, {1, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Type));
        TLayerFixture f(c.W, c.H);
        FillGradient(*f.Layer, Params(c.Type));
        EXPECT_EQ(f.At(c.First.X, c.First.Y), f.Raw(Color1));
        EXPECT_EQ(f.At(c.Last.X, c.Last.Y), f.Raw(Color2));
        // Each step in between: colour 1 plus the rounded share of the difference, red channel shown.
        for (int32_t i = 0; i < 16; ++i) {
            // The distance is 15, 0 or -15, so the division is exact: right to left at i = 4 gives
            // 15 - 60 / 15 = 11.
            const int32_t x = c.First.X + (c.Last.X - c.First.X) * i / 15;
            const int32_t y = c.First.Y + (c.Last.Y - c.First.Y) * i / 15;
            // Red runs from 48 to 160, a difference of 112. At i = 1 the share is 7.47, rounded to
            // 7, so the pixel must hold 55; at i = 5 it is 37.33, giving 85.
            EXPECT_EQ(int32_t(f.At(x, y) >> 16), 0x30 + Round(i / 15.0 * (0xA0 - 0x30))) << i;
        }
    }
}

TEST(GradientFill, RadialHasColourOneAtTheCentreAndColourTwoAtEveryCorner) {
    for (uint8_t type : {gtInsideOut, gtOutsideIn}) {
        // Odd sides put one pixel exactly in the middle, (7, 5) for 15 by 11, so the centre colour
        // can be checked without rounding.
        TLayerFixture f(15, 11);
        FillGradient(*f.Layer, Params(type));
        const int32_t centre = type == gtInsideOut ? Color1 : Color2;
        const int32_t corner = type == gtInsideOut ? Color2 : Color1;
        EXPECT_EQ(f.At(7, 5), f.Raw(centre));
        for (TPoint p : {TPoint{0, 0}, TPoint{14, 0}, TPoint{0, 10}, TPoint{14, 10}})
            EXPECT_EQ(f.At(p.X, p.Y), f.Raw(corner)) << p.X << "," << p.Y;
    }
}

// Runs through the types by number, so it relies on gtTopToBottom and gtOutsideIn being the first
// and last of them. The lower opacity of 100 also sends blended colours through the palette
// search.
TEST(GradientFill, PalettedLayerNeverTakesItsTransparentIndex) {
    // Index 0, the transparent index, is exactly colour 1.
    for (uint8_t type = gtTopToBottom; type <= gtOutsideIn; ++type)
        for (int32_t opacity1 : {255, 100}) {
            SCOPED_TRACE(testing::Message() << int(type) << " " << opacity1);
            TLayerFixture f(20, 12, 8);
            // Color1 is red 0x30, green 0x20, blue 0x10, so a nearest-colour search that did not
            // leave out the transparent index would choose entry 0 at the start of the gradient.
            f.Layer->Surface->ColorTable[0] = MakeRGBQuad(0x30, 0x20, 0x10);
            f.Layer->Surface->UpdatePalette();
            TLayerOwnKey::Set(*f.Layer, 0);
            FillGradient(*f.Layer, Params(type, opacity1, 255));
            // The fixture filled the layer with index 0, so a pixel the gradient skipped would
            // fail here as well.
            for (int32_t y = 0; y < 12; ++y)
                for (int32_t x = 0; x < 20; ++x)
                    ASSERT_NE(f.At(x, y), 0u) << x << "," << y;
        }
}

TEST(GradientFill, SingleLineOrPixelTakesColourOneAtOpacityOne) {
    // A line alone has no length to divide: it takes the start values, not NaN.
    struct TCase {
        uint8_t Type;
        int32_t W, H;
    };
    const TCase cases[] = {{gtTopToBottom, 5, 1}, {gtRightToLeft, 1, 4}, {gtInsideOut, 1, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Type));
        TLayerFixture f(c.W, c.H);
        f.Layer->Surface->CreateAlpha();
        // Starting from alpha 0 makes the value read back the fill's own contribution.
        f.Layer->Surface->AlphaPlane->FillRect(f.Layer->Surface->GetBounds(), 0);
        f.Layer->SetAlphaOn(true);
        // The two opacities differ widely, so taking the end value by mistake would show: 200
        // gives red 48 * 200 / 255 = 37, while 40 would give 7.
        FillGradient(*f.Layer, Params(c.Type, 200, 40));
        // Dividing position 0 by length - 1 would be 0 / 0 here, so a length of 1 needs its own
        // answer.
        EXPECT_EQ(LinearGradientPosition(0, 1), 0.0);
        for (int32_t y = 0; y < c.H; ++y)
            for (int32_t x = 0; x < c.W; ++x) {
                // Colour 1 at 200 over black, and alpha 0 raised by 200.
                EXPECT_EQ(f.At(x, y),
                          f.Raw((0x10 * 200 / 255) << 16 | (0x20 * 200 / 255) << 8 | 0x30 * 200 / 255));
                EXPECT_EQ(f.Layer->Surface->AlphaPlane->GetPixel(x, y), 200u);
            }
    }
}

TEST(GradientFill, SamePixelsOnOneThreadAndOnMany) {
    // The threshold and the thread count are shared by the whole process, so the old threshold is
    // kept and put back after the loop.
    const int64_t threshold = RasterSplitThreshold();
    // A threshold this low lets even the small 97 by 61 layer be split. Its 61 rows do not divide
    // evenly by 4, so the bands cannot all be equal.
    SetRasterSplitThreshold(1);
    for (uint8_t type : {gtLeftToRight, gtOutsideIn}) {
        TLayerFixture one(97, 61, 8), many(97, 61, 8);
        SetRasterThreads(1);
        FillGradient(*one.Layer, Params(type, 60, 220));
        SetRasterThreads(4);
        FillGradient(*many.Layer, Params(type, 60, 220));
        for (int32_t y = 0; y < 61; ++y)
            ASSERT_EQ(RowOf(*one.Layer->Surface, y), RowOf(*many.Layer->Surface, y)) << int(type) << " " << y;
    }
    SetRasterThreads(0);
    SetRasterSplitThreshold(threshold);
}

} // namespace
