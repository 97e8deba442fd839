/*
 * Drives the paint box without a visible window: a test fills the box's surface, sets the sizing
 * flags, then reads GetDrawRect or the pixels that grab renders. The rectangle follows from the
 * image size, the box size, the flags and the view size, so it is checked apart from painting. The
 * painting tests then cover palette lookup, hard pixel edges, the area outside the image and
 * agreement with the surface's own Draw at several depths.
 */
#include "raster/ui/DXPaintBox.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "WidgetTestApp.h"
#include "platform/Canvas.h"

namespace vell {
namespace {

class DXPaintBoxTest : public ::testing::Test {
protected:
    // Runs before each test body, because Qt needs its application object before a widget such as
    // the paint box is constructed.
    void SetUp() override { test::WidgetTestApp(); }
};

// An 8-bit surface whose pixel (x, y) takes palette entry colorOf(x, y).
void FillIndexed(TDIB& dib, int32_t w, int32_t h, const std::vector<QRgb>& colors,
                 int32_t (*colorOf)(int32_t, int32_t)) {
    // The size and depth come first, then the colours, then UpdatePalette, because the table is
    // changed on a surface that already exists. The pixels written last are palette indices, not
    // colours.
    dib.SetSize(w, h, 8);
    for (size_t i = 0; i < colors.size(); ++i)
        dib.ColorTable[i] =
            MakeRGBQuad(uint8_t(qRed(colors[i])), uint8_t(qGreen(colors[i])), uint8_t(qBlue(colors[i])));
    dib.UpdatePalette();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            dib.SetPixel(x, y, uint32_t(colorOf(x, y)));
}

TEST_F(DXPaintBoxTest, NewBoxIs105SquareWithEmptySurfaceAndClampsViewSize) {
    TDXPaintBox box;
    EXPECT_EQ(box.width(), 105);
    EXPECT_EQ(box.height(), 105);
    EXPECT_TRUE(box.GetDIB().GetEmpty());
    EXPECT_TRUE(box.GetDrawRect().IsEmpty());
    // Negative view sizes are stored as 0, which for drawing means that the image's own width or
    // height is used.
    box.SetViewWidth(-5);
    box.SetViewHeight(-1);
    EXPECT_EQ(box.GetViewWidth(), 0);
    EXPECT_EQ(box.GetViewHeight(), 0);
    box.SetViewWidth(40);
    EXPECT_EQ(box.GetViewWidth(), 40);
    // Painting an empty surface draws nothing and does not fail.
    box.grab();
}

// One row of the sizing table. A ViewW or ViewH of 0 leaves that side at the image's own size, and
// Expected is left, top, right, bottom, with the last two exclusive.
struct GeometryCase {
    const char* Name;
    int32_t ImageW, ImageH, BoxW, BoxH;
    bool AutoStretch, Stretch, KeepAspect, Center;
    int32_t ViewW, ViewH;
    TRect Expected;
};

TEST_F(DXPaintBoxTest, DrawRectFollowsTheSizingRules) {
    // Autostretch only shrinks, and keeps the proportions even with KeepAspect off: 300x100 in a
    // box of 100 becomes 100x33. Stretch also enlarges: 10x5 scales by 10.5, and 52.5 rounds to
    // the even 52. A view size replaces the image size and wins over Stretch, so 200 by 0 gives
    // 200x50; autostretch then makes that 105 by 50 * 105 / 200 = 26. Centring halves the spare
    // room toward zero: 55 / 2 = 27, and -201 / 2 = -100.
    const GeometryCase cases[] = {
        {"autostretch shrinks with aspect",
         300,
         100,
         100,
         100,
         true,
         false,
         false,
         false,
         0,
         0,
         {0, 0, 100, 33}},
        {"autostretch leaves a fitting image",
         50,
         40,
         100,
         100,
         true,
         false,
         false,
         false,
         0,
         0,
         {0, 0, 50, 40}},
        {"stretch fills", 300, 100, 100, 100, false, true, false, false, 0, 0, {0, 0, 100, 100}},
        {"stretch keeping aspect", 300, 100, 100, 100, false, true, true, false, 0, 0, {0, 0, 100, 33}},
        {"stretch keeping aspect enlarges, halves to even",
         10,
         5,
         105,
         105,
         false,
         true,
         true,
         false,
         0,
         0,
         {0, 0, 105, 52}},
        {"own size, clipped", 300, 100, 100, 100, false, false, false, false, 0, 0, {0, 0, 300, 100}},
        {"centred", 50, 50, 105, 105, false, false, false, true, 0, 0, {27, 27, 77, 77}},
        {"centred larger image truncates toward zero",
         301,
         100,
         100,
         100,
         false,
         false,
         false,
         true,
         0,
         0,
         {-100, 0, 201, 100}},
        {"view size", 50, 50, 105, 105, false, true, false, false, 200, 0, {0, 0, 200, 50}},
        {"view size shrunk by autostretch",
         50,
         50,
         105,
         105,
         true,
         false,
         false,
         false,
         200,
         0,
         {0, 0, 105, 26}},
        {"view size that fits is kept", 50, 50, 105, 105, true, false, false, true, 0, 80, {27, 12, 77, 92}},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a new box, so no flag or view size carries over from the case before.
        TDXPaintBox box;
        box.resize(c.BoxW, c.BoxH);
        // Only the size matters here, so the pixels are never filled in.
        box.GetDIB().SetSize(c.ImageW, c.ImageH, 24);
        box.SetAutoStretch(c.AutoStretch);
        box.SetStretch(c.Stretch);
        box.SetKeepAspect(c.KeepAspect);
        box.SetCenter(c.Center);
        box.SetViewWidth(c.ViewW);
        box.SetViewHeight(c.ViewH);
        EXPECT_EQ(box.GetDrawRect(), c.Expected);
    }
}

TEST_F(DXPaintBoxTest, PaintsThroughThePaletteWithoutSmoothing) {
    TDXPaintBox box;
    box.resize(100, 100);
    // Two pixels stretched over 100 columns give columns 0 to 49 to the first and 50 to 99 to the
    // second. Smoothing would mix red and blue around that border, which is why columns 49 and 50
    // are read.
    FillIndexed(box.GetDIB(), 2, 1, {qRgb(255, 0, 0), qRgb(0, 0, 255)}, [](int32_t x, int32_t) { return x; });
    box.SetStretch(true);
    const QImage shot = box.grab().toImage();
    EXPECT_EQ(shot.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(49, 99), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(50, 0), qRgb(0, 0, 255));
    EXPECT_EQ(shot.pixel(99, 99), qRgb(0, 0, 255));
}

TEST_F(DXPaintBoxTest, CentredImageLeavesTheRestUnpainted) {
    TDXPaintBox box;
    FillIndexed(box.GetDIB(), 50, 50, {qRgb(0, 255, 0)}, [](int32_t, int32_t) { return 0; });
    box.SetCenter(true);
    const QImage shot = box.grab().toImage();
    // The image covers 27 up to but not including 77 on both axes. The four reads take the pixels
    // just inside and just outside two opposite corners.
    EXPECT_EQ(shot.pixel(27, 27), qRgb(0, 255, 0));
    EXPECT_EQ(shot.pixel(76, 76), qRgb(0, 255, 0));
    EXPECT_NE(shot.pixel(26, 26), qRgb(0, 255, 0));
    EXPECT_NE(shot.pixel(77, 77), qRgb(0, 255, 0));
}

TEST_F(DXPaintBoxTest, SetDIBSharesTheImageAndIgnoresItself) {
    TDIB source;
    FillIndexed(source, 4, 3, {qRgb(1, 2, 3)}, [](int32_t, int32_t) { return 0; });
    TDXPaintBox box;
    box.SetDIB(source);
    EXPECT_EQ(box.GetDIB().Width, 4);
    EXPECT_EQ(box.GetDIB().Height, 3);
    // Equal addresses show that both surfaces refer to one image and that no pixels were copied.
    EXPECT_EQ(&box.GetDIB().Image(), &source.Image());
    // The argument is the box's own surface. An assignment that let go of the old image before
    // taking the new one would lose it here.
    box.SetDIB(box.GetDIB());
    EXPECT_EQ(&box.GetDIB().Image(), &source.Image());
}

// Every depth and channel layout shows the colours the surface's own drawing gives, the fourth bytes of
// 32-bit pixels ignored.
TEST_F(DXPaintBoxTest, EveryDepthShowsTheSurfacesOwnColours) {
    struct Layout {
        int32_t Bits;
        TDIBChannelFormat Format;
    } const layouts[] = {{1, {}},
                         {4, {}},
                         {8, {}},
                         {16, PixelFormat555()},
                         {16, PixelFormat565()},
                         {24, {}},
                         {32, PixelFormat888()}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(std::to_string(layout.Bits) + " bits, red mask " +
                     std::to_string(layout.Format.RedMask));
        TDXPaintBox box;
        // The box is as large as the surface, so pixels map one to one and no scaling hides a
        // wrong colour. Nine pixels also end partway through a byte at 1 and 4 bits, which tests
        // the row's tail.
        box.resize(9, 5);
        TDIB& dib = box.GetDIB();
        // The products wrap at 256 in the cast, for example 7 * 37 = 259 becomes 3, which spreads
        // the entries over different colours.
        for (int32_t i = 0; i < 256; ++i)
            dib.ColorTable[size_t(i)] = MakeRGBQuad(uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5));
        // A red mask of 0 marks a layout that keeps the surface's default channels. Colours and
        // format are both set before SetSize here, so there is no UpdatePalette call as in
        // FillIndexed.
        if (layout.Format.RedMask != 0) dib.PixelFormat = layout.Format;
        dib.SetSize(9, 5, layout.Bits);
        // The multipliers scatter the values over the surface. The last term puts 0xA5 into the
        // top byte at x = 0, so a painter that used the fourth byte would show it.
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 9; ++x)
                dib.SetPixel(x, y, uint32_t(x * 2654435761u ^ y * 40503u ^ 0xA5000000u));
        TCanvasShadow expected;
        // The first callback sizes the shadow and the second copies the drawn result out. It
        // captures expected by reference, so expected must be declared before the canvas, and it
        // is read only after Flush.
        TCanvas canvas([](TCanvasShadow& shadow) { shadow.SetSize(9, 5); },
                       [&](const TCanvasShadow& shadow) { expected = shadow; });
        dib.Draw(canvas, Rect(0, 0, 9, 5));
        canvas.Flush();
        // Format_RGB32 reads back with alpha 255 whatever format the grab had, so whole 32-bit
        // values can be compared.
        const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 9; ++x)
                ASSERT_EQ(shot.pixel(x, y), expected.Row(y)[x]) << x << "," << y;
    }
}

} // namespace
} // namespace vell
