/*
 * These tests check the colour conversions first, then the single slider bar, then the panels
 * built from three such bars. Colours are integers with red in the low byte, so 0x0000FF is red
 * and 0xFF0000 is blue. Values go in through SetPanelColor, SetValue, typed text or mouse events,
 * and are read back as numbers, box text, gradient pixels and OnChanged calls. Pixel positions are
 * worked out from the bar's own gradient width and metrics, with the resolution set to 96 before
 * each test.
 */
#include "widgets/ColorSliders.h"
#include "widgets/PanelCommon.h"
#include "raster/ToneTables.h"

#include "WidgetTestApp.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace vell {
namespace {

class ColorSlidersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A QApplication must exist before the first widget is made.
        test::WidgetTestApp();
        // Sizes in pixels depend on this, such as the panel height of 56 expected below.
        SetPanelPixelsPerInch(96);
    }
};

TEST_F(ColorSlidersTest, ConversionsRoundAsThePanelsNeed) {
    double h, s, l;
    RGBToHSL(0x0000FF, h, s, l);
    EXPECT_DOUBLE_EQ(h, 0);
    EXPECT_DOUBLE_EQ(s, 1);
    EXPECT_DOUBLE_EQ(l, 0.5);
    RGBToHSL(0xFF0000, h, s, l); // blue
    // Hue is a share of the full circle here: blue lies at 240 of 360 degrees, which is 4/6.
    EXPECT_DOUBLE_EQ(h, 4.0 / 6);
    RGBToHSL(0x808080, h, s, l);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);

    // The rows pin down the rounding. Lightness 0.002 gives 0.002 * 255 = 0.51, which must round
    // up to 1 rather than be cut to 0. In the row with lightness 0.25, green and blue are both
    // 127.5 on paper, yet 0x7F and 0x80 are expected.
    struct Case {
        double h, s, l;
        int32_t color;
    } hsl[] = {{0, 1, 0.5, 0x0000FF},    {1.0 / 3, 1, 0.5, 0x00FF00}, {2.0 / 3, 1, 0.5, 0xFF0000},
               {0, 0, 0.5, 0x808080},    {0.5, 1, 0.25, 0x807F00},    {1.0 / 6, 1, 0.75, 0x80FFFF},
               {0.1, 0, 0.002, 0x010101}};
    for (const Case& c : hsl)
        EXPECT_EQ(HSLToRGB(c.h, c.s, c.l), c.color) << c.h << " " << c.s << " " << c.l;

    // The hue is passed in as well as out: 123 stands for the hue shown before the grey arrives.
    int32_t hue = 123, sat = 0, val = 0;
    BarRGBToHSV(0x404040, hue, sat, val); // a grey keeps the hue it came with
    EXPECT_EQ(hue, 123);
    EXPECT_EQ(sat, 0);
    EXPECT_EQ(val, 0x40);
    BarRGBToHSV(0x0080FF, hue, sat, val); // orange
    // Red 255, green 128, blue 0: 60 * 128 / 255 is 30.1, kept as 30.
    EXPECT_EQ(hue, 30);
    EXPECT_EQ(sat, 255);
    EXPECT_EQ(val, 255);
    BarRGBToHSV(0xFF00FF, hue, sat, val); // magenta: negative hue wraps
    // Green minus blue is -255, which gives -60 degrees, and adding 360 makes 300.
    EXPECT_EQ(hue, 300);
    EXPECT_EQ(BarHSVToRGB(30, 255, 255), 0x0080FF);
    EXPECT_EQ(BarHSVToRGB(300, 255, 255), 0xFF00FF);
    // With saturation 0 the hue of 77 has no effect, and the value 200 is 0xC8 in each channel.
    EXPECT_EQ(BarHSVToRGB(77, 0, 200), 0xC8C8C8);
    EXPECT_EQ(BarHSVToRGB(360, 255, 255), 0); // past the wheel: black
    // Every hue step of the wheel comes back where it started.
    for (int32_t degrees = 0; degrees < 360; degrees += 15) {
        int32_t back = 0, s2 = 0, v2 = 0;
        BarRGBToHSV(BarHSVToRGB(degrees, 255, 255), back, s2, v2);
        EXPECT_EQ(back, degrees);
    }
}

TEST_F(ColorSlidersTest, PanelsShowAColourAndGiveItBack) {
    TQrHslPanel hslPanel;
    hslPanel.resize(200, hslPanel.height());
    hslPanel.SetPanelColor(0x0000FF);
    EXPECT_EQ(hslPanel.Hue(), 0);
    EXPECT_EQ(hslPanel.Satu(), 100);
    EXPECT_EQ(hslPanel.Light(), 50);
    EXPECT_EQ(hslPanel.GetPanelColor(), 0x0000FF);
    // Moves the hue away from 0, so the 0 expected next can only come from setting the grey.
    hslPanel.HueBar->SetValue(120);
    hslPanel.SetPanelColor(0x808080); // HSL greys have hue 0
    EXPECT_EQ(hslPanel.Hue(), 0);
    EXPECT_EQ(hslPanel.height(), 56);

    TQrHsvPanel hsvPanel;
    hsvPanel.SetPanelColor(0x0080FF);
    EXPECT_EQ(hsvPanel.Hue(), 30);
    EXPECT_EQ(hsvPanel.Satu(), 100);
    EXPECT_EQ(hsvPanel.Value(), 100);
    EXPECT_EQ(hsvPanel.GetPanelColor(), 0x0080FF);
    hsvPanel.SetPanelColor(0x333333); // HSV greys keep the hue shown
    EXPECT_EQ(hsvPanel.Hue(), 30);
    EXPECT_EQ(hsvPanel.Satu(), 0);
    // 0x33 is 51, and 51 of 255 is 20 percent.
    EXPECT_EQ(hsvPanel.Value(), 20);

    TQrRGBPanel rgbPanel;
    for (int32_t color : {0x000000, 0xFFFFFF, 0x123456, 0x80FF01}) {
        rgbPanel.SetPanelColor(color);
        EXPECT_EQ(rgbPanel.GetPanelColor(), color);
    }
    // The panel still holds the loop's last colour, 0x80FF01.
    EXPECT_EQ(rgbPanel.Red(), 0x01);
    EXPECT_EQ(rgbPanel.Blue(), 0x80);
    // Hues kept in whole steps of a 359 scale: red, black and white come back exactly on both panels.
    for (int32_t color : {0x0000FF, 0x000000, 0xFFFFFF}) {
        hslPanel.SetPanelColor(color);
        EXPECT_EQ(hslPanel.GetPanelColor(), color);
        hsvPanel.SetPanelColor(color);
        EXPECT_EQ(hsvPanel.GetPanelColor(), color);
    }
}

TEST_F(ColorSlidersTest, TypedValuesAreClampedAndTheBoxShowsTheWholeNumberOnLeaving) {
    QWidget host;
    host.resize(300, 40);
    auto* bar = new TQrBar(&host);
    bar->MaxVal = 255;
    bar->setGeometry(0, 0, 200, bar->height());
    int changes = 0;
    QWidget* sender = nullptr;
    bar->OnChanged = [&](QWidget* s) {
        ++changes;
        sender = s;
    };
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    bar->Edit()->setFocus();
    bar->Edit()->selectAll();
    // The keys arrive one by one, so the value passes 3 and 30 before 300 is clamped to MaxVal.
    // The text stays as typed while the box has the focus, since rewriting it would disturb the
    // typing.
    QTest::keyClicks(bar->Edit(), "300");
    EXPECT_EQ(bar->GetValue(), 255);
    EXPECT_EQ(sender, bar);
    EXPECT_EQ(bar->Edit()->text(), QStringLiteral("300"));
    bar->Edit()->clearFocus();
    EXPECT_EQ(bar->Edit()->text(), QStringLiteral("255"));

    bar->Edit()->setFocus();
    bar->Edit()->selectAll();
    QTest::keyClicks(bar->Edit(), "12.7");
    EXPECT_DOUBLE_EQ(bar->GetValue(), 12.7);
    // The value's share of the last pixel index, cut to a whole pixel, plus 4 for the gradient's
    // left edge in the paint box, minus 3. With a gradient 101 wide, 12.7 / 255 * 100 is 4.98, so
    // 4, and the marker's left is 5.
    EXPECT_EQ(bar->MarkerLeft(), int(12.7 / 255 * (bar->GradientImage().width() - 1)) + 4 - 3);
    bar->Edit()->clearFocus();
    // The box cuts 12.7 to 12 without rounding up. The value itself stays 12.7, as the next checks
    // show.
    EXPECT_EQ(bar->Edit()->text(), QStringLiteral("12"));

    // Text that is no number sets nothing.
    changes = 0;
    bar->Edit()->setText(QStringLiteral("x"));
    EXPECT_DOUBLE_EQ(bar->GetValue(), 12.7);
    EXPECT_EQ(changes, 0);

    // The arrows step by one; at the bottom the left arrow changes nothing and says nothing.
    bar->SetValue(0);
    QTest::mouseClick(bar->LeftButton(), Qt::LeftButton);
    EXPECT_EQ(bar->GetValue(), 0);
    // The count was last cleared before SetValue(0), so this also shows that setting a value from
    // code does not call OnChanged.
    EXPECT_EQ(changes, 0);
    QTest::mouseClick(bar->RightButton(), Qt::LeftButton);
    EXPECT_EQ(bar->GetValue(), 1);
    EXPECT_EQ(changes, 1);
    // Keys in the box: up and down step, page keys and Enter go to the owner.
    int pageUp = 0, killFocus = 0;
    bar->OnPageUp = [&](QWidget*) { ++pageUp; };
    bar->OnKillFocus = [&](QWidget*) { ++killFocus; };
    QTest::keyClick(bar->Edit(), Qt::Key_Up);
    EXPECT_EQ(bar->GetValue(), 2);
    QTest::keyClick(bar->Edit(), Qt::Key_PageUp);
    QTest::keyClick(bar->Edit(), Qt::Key_Return);
    EXPECT_EQ(pageUp, 1);
    EXPECT_EQ(killFocus, 1);
}

TEST_F(ColorSlidersTest, DraggingOnTheGradientSetsTheValue) {
    TQrBar bar;
    bar.MaxVal = 255;
    bar.resize(200, bar.height());
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    const int32_t w = bar.GradientImage().width();
    const TQrBarMetrics m = TQrBarMetrics::Current();
    // The gradient gets what two buttons, the edit box and three margins leave. The click
    // positions below are built on w, so a wrong width ends the test here.
    ASSERT_EQ(w, 200 - 2 * m.ButtonSize - m.EditWidth - 3 * m.Margin);
    int changes = 0;
    bar.OnChanged = [&](QWidget*) { ++changes; };
    // The gradient starts 4 pixels into the paint box, so this is its last pixel, which must give
    // the full 255.
    QTest::mousePress(bar.PaintBox(), Qt::LeftButton, {}, QPoint(4 + (w - 1), 5));
    EXPECT_EQ(bar.GetValue(), 255);
    QTest::mouseRelease(bar.PaintBox(), Qt::LeftButton, {}, QPoint(4 + (w - 1), 5));
    QTest::mousePress(bar.PaintBox(), Qt::LeftButton, {}, QPoint(4 + (w - 1) / 2, 5));
    // With a width of 101 the click falls on pixel 50: 50 / 100 * 255 is 127.5, cut to 127.
    EXPECT_EQ(bar.GetValue(), std::trunc(double((w - 1) / 2) / (w - 1) * 255));
    // One change for each press. The releases at the same spots add none.
    EXPECT_EQ(changes, 2);

    // Too narrow for a gradient: nothing to draw, tracking ignored, no crash.
    bar.resize(2 * m.ButtonSize + m.EditWidth + 3 * m.Margin + 1, bar.height());
    // At width 1 the divisor w - 1 would be 0, so the press must leave the earlier value alone.
    EXPECT_EQ(bar.GradientImage().width(), 1);
    QTest::mousePress(bar.PaintBox(), Qt::LeftButton, {}, QPoint(4, 5));
    EXPECT_EQ(bar.GetValue(), std::trunc(double((w - 1) / 2) / (w - 1) * 255));
    // Runs the painting code at this width too.
    bar.grab();
}

TEST_F(ColorSlidersTest, GradientsFollowTheirColoursAndThePanel) {
    TQrBar bar;
    bar.SetLeftColor(0xC0C0C0);
    bar.SetRightColor(0x000000);
    bar.resize(200, bar.height());
    const QImage& g = bar.GradientImage();
    EXPECT_EQ(g.pixel(0, 0), qRgb(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(g.pixel(g.width() - 1, 0), qRgb(0, 0, 0));

    TQrRGBPanel panel;
    panel.resize(200, panel.height());
    panel.SetPanelColor(0x80FF00); // green 255, blue 128
    // Held by reference, so the pixels read after SetChameleon are those of the redrawn gradient.
    const QImage& red = panel.RedBar->GradientImage();
    const int32_t last = red.width() - 1;
    EXPECT_EQ(red.pixel(last, 0), qRgb(255, 255, 128)); // the other channels shown
    panel.SetChameleon(false);
    EXPECT_EQ(red.pixel(0, 0), qRgb(0, 0, 0)); // pure channel: black to red
    EXPECT_EQ(red.pixel(last, 0), qRgb(255, 0, 0));

    // Changes by the user reach the panel's handler with the panel as sender.
    QWidget* sender = nullptr;
    panel.OnChanged = [&](QWidget* s) { sender = s; };
    QTest::mouseClick(panel.GreenBar->LeftButton(), Qt::LeftButton);
    EXPECT_EQ(sender, &panel);
    EXPECT_EQ(panel.Green(), 254);

    TQrHslPanel hsl;
    hsl.resize(200, hsl.height());
    hsl.SetPanelColor(0x0000FF);
    const QImage& light = hsl.LightBar->GradientImage();
    EXPECT_EQ(light.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(light.pixel(light.width() - 1, 0), qRgb(255, 255, 255));
    // An even width has no pixel exactly halfway, hence the tolerance. At width 100, pixel 49 of
    // 99 has lightness 0.495, which makes red about 252.
    const QRgb middle = light.pixel((light.width() - 1) / 2, 0); // about pure red
    EXPECT_GE(qRed(middle), 250);
    EXPECT_LE(qBlue(middle), 5);
}

} // namespace
} // namespace vell
