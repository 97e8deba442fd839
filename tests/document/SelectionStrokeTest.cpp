// The Stroke command's engine on a square selection: the band inside, across and outside the edge,
// a pattern laid from the image's origin, kept transparent pixels, and clearing on a layer with alpha.
#include <gtest/gtest.h>

#include "GuiAppSupport.h"
#include "LayerTestSupport.h"
#include "document/SelectionStroke.h"
#include "document/TileDIB.h"
#include "document/LayerOwnKey.h"
#include "platform/Clipboard.h"

using namespace vell;
using namespace vell::test;

namespace {

constexpr uint32_t Red = 0xFF0000;

// Each test starts from a black 16 x 16 layer, a selection covering pixels 4 to 11 both ways, and
// a solid red pattern, so a pixel that reads Red was stroked and one that reads 0 was left alone.
class SelectionStroke : public ::testing::Test {
protected:
    void SetUp() override {
        Doc = MakeLayerDoc(16, 16, 24);
        Layer = &PixelLayer(StackOf(*Doc), 0);
        Layer->Surface->FillRect(Layer->Surface->GetBounds(), 0);
        StackOf(*Doc).Selection->SelectRect(Rect(4, 4, 12, 12));
        Pattern.SetSize(2, 2, 24);
        Pattern.FillRect(Pattern.GetBounds(), Red);
        // Params holds only the address, so the pattern is a fixture member and lives as long as
        // the strokes that read it.
        Params.ColorPattern = &Pattern;
    }
    void Stroke() { StrokeSelection(*Layer, *StackOf(*Doc).Selection->Surface, Params); }
    // Whether the pixel lies in outer and not in inner.
    static bool InRing(int32_t x, int32_t y, const TRect& outer, const TRect& inner) {
        // Right and Bottom are excluded: Rect(4, 4, 12, 12) holds 11 but not 12.
        auto in = [&](const TRect& r) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; };
        return in(outer) && !in(inner);
    }

    std::unique_ptr<TFrameList> Doc;
    TFastLayer* Layer = nullptr;
    TTileDIB Pattern;
    TStrokeParams Params;
};

TEST_F(SelectionStroke, BandLiesInsideAcrossOrOutsideTheEdge) {
    struct TCase {
        uint8_t Location;
        int32_t Width;
        TRect Outer, Inner;
    };
    // The band is Outer less Inner. Width 3 across the edge moves the left side out by one (4 to
    // 3) and in by two (4 to 6).
    const TCase cases[] = {
        {slInside, 2, Rect(4, 4, 12, 12), Rect(6, 6, 10, 10)},
        {slOutside, 2, Rect(2, 2, 14, 14), Rect(4, 4, 12, 12)},
        // The larger half of an odd width goes inside.
        {slCenter, 3, Rect(3, 3, 13, 13), Rect(6, 6, 10, 10)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Location));
        // The previous case's band would otherwise still be red inside this case's Inner.
        Layer->Surface->FillRect(Layer->Surface->GetBounds(), 0);
        Params.Location = c.Location;
        Params.Width = c.Width;
        Stroke();
        // The whole image is compared, so paint that spills out of the band fails as well as a gap
        // in it.
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                ASSERT_EQ(Layer->Surface->GetPixel(x, y), InRing(x, y, c.Outer, c.Inner) ? Red : 0u)
                    << x << "," << y;
    }
}

TEST_F(SelectionStroke, ClipboardPatternIsLaidFromTheOrigin) {
    if (!EnsureGuiApp()) GTEST_SKIP() << "another test made a non-GUI application";
    TDIB pattern;
    pattern.SetSize(2, 1, 24);
    pattern.SetPixel(0, 0, 0x0000FF);
    pattern.SetPixel(1, 0, 0x00FF00);
    std::vector<TClipboardItem> items(1);
    items[0].Format = ClipFormatDIB;
    uint16_t format = 0;
    pattern.SaveToClipboardFormat(format, items[0].Data);
    // The pattern reaches the stroke only through the clipboard; the red ColorPattern stays set
    // but must not show once Content is fcClipboard.
    ClipboardSetData(items);
    Params.Content = fcClipboard;
    Stroke();
    // The pattern is two wide and one high, so only the column's parity decides the colour: 4 is
    // even and gives the first pixel, 5 and 11 are odd and give the second in whatever row. (5, 5)
    // lies inside the band at the default width and stays 0.
    EXPECT_EQ(Layer->Surface->GetPixel(4, 4), 0x0000FFu);
    EXPECT_EQ(Layer->Surface->GetPixel(5, 4), 0x00FF00u);
    EXPECT_EQ(Layer->Surface->GetPixel(11, 9), 0x00FF00u);
    EXPECT_EQ(Layer->Surface->GetPixel(5, 5), 0u);
    ClipboardClear();
}

TEST_F(SelectionStroke, PreserveTransparencyKeepsTransparentColourPixels) {
    // With 0 as the layer's own key, the green rows 0 to 7 are opaque and rows 8 to 15
    // transparent. The outer band crosses both: (4, 3) is above the selection and painted, (4, 12)
    // is below it and kept.
    TLayerOwnKey::Set(*Layer, 0);
    Layer->Surface->FillRect(Rect(0, 0, 16, 8), 0x00FF00);
    Params.PreserveTransparency = true;
    Params.Location = slOutside;
    Stroke();
    EXPECT_EQ(Layer->Surface->GetPixel(4, 3), Red);
    EXPECT_EQ(Layer->Surface->GetPixel(4, 12), 0u);
    // A transparency lock does the same without the option.
    Params.PreserveTransparency = false;
    Layer->Lock = lkTransLocked;
    Params.Location = slInside;
    Stroke();
    // Rows 7 and 8 of the left side straddle the change from green to the key colour, so only the
    // first takes the stroke.
    EXPECT_EQ(Layer->Surface->GetPixel(4, 7), Red);
    EXPECT_EQ(Layer->Surface->GetPixel(4, 8), 0u);
}

TEST_F(SelectionStroke, ClearLowersAlphaOnlyInTheBand) {
    Layer->Surface->CreateAlpha();
    // Starting fully opaque makes any lowered alpha the stroke's work.
    Layer->Surface->AlphaPlane->FillRect(Layer->Surface->GetBounds(), 255);
    Layer->SetAlphaOn(true);
    Params.Content = fcClear;
    Params.Width = 1;
    Stroke();
    TDIBSurface& alpha = *Layer->Surface->AlphaPlane;
    // (4, 4) and (11, 8) are the selection's outermost pixels; (5, 5) is one step further in and
    // (3, 4) one step outside, so both keep 255.
    EXPECT_EQ(alpha.GetPixel(4, 4), 0u);
    EXPECT_EQ(alpha.GetPixel(11, 8), 0u);
    EXPECT_EQ(alpha.GetPixel(5, 5), 255u);
    EXPECT_EQ(alpha.GetPixel(3, 4), 255u);
}

} // namespace
