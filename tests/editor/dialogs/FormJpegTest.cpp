/*
 * Checks the JPEG quality dialog against direct calls of EncodeJpeg and DecodeJpeg on the same
 * picture. The dialog encodes in the background, so the tests change a control, wait with
 * Eventually until PreviewPending is false, and only then compare size, label or preview. The form
 * gets the picture as a bare pointer, so each test creates the picture before the form and keeps
 * it until the form is gone.
 */
#include "editor/dialogs/FormJpeg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>

#include "../EditorTestSupport.h"
#include "Eventually.h"
#include "raster/DIBSurface.h"
#include "raster/JpegCodec.h"
#include "services/SysUtils.h"

namespace vell {
namespace {

// A picture with detail, so the quality changes the size by a lot.
std::unique_ptr<TDIBSurface> Picture(int32_t w, int32_t h) {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    s->SetSize(w, h, 24);
    // Red climbs from left to right, green is a fine pattern from x and y, and blue stays at $30.
    // At width 400 the last column has red 399 * 255 / 400 = 254. A width of 0 never reaches the
    // division, as the inner loop does not run.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s->SetPixel(x, y,
                        uint32_t(((x * 7) ^ (y * 13)) & 0xFF) << 8 | uint32_t(x * 255 / w) << 16 | 0x30);
    return s;
}

class FormJpegTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormJpegTest, LabelShowsTheEncodedSizeWithThousandsSeparators) {
    auto source = Picture(400, 300);
    TFormJpegDialog form;
    auto* label = form.findChild<QLabel*>("LabelQ");
    ASSERT_NE(label, nullptr);
    // Without a picture there is nothing to encode: the label shows the default quality alone and
    // the size is -1.
    EXPECT_EQ(label->text(), "70");
    EXPECT_EQ(form.EncodedSize(), -1);
    EXPECT_FALSE(form.PreviewPending());

    form.SetSourceImage(source.get());
    // Both passes use the same form, so the second also shows that the size of the first is
    // dropped from the label as soon as the quality changes.
    for (int32_t quality : {1, 100}) {
        form.SetParams({quality, false});
        // The encoding is not done in the call: the label shows the quality alone until it is back.
        EXPECT_TRUE(form.PreviewPending());
        EXPECT_EQ(label->text(), QString::number(quality));
        ASSERT_TRUE(test::Eventually([&form] { return !form.PreviewPending(); }, 10000));
        // The expected size comes from the codec itself rather than a fixed number, so it holds
        // for whichever JPEG library is built in.
        const int64_t expected = static_cast<int64_t>(EncodeJpeg(*source, quality, false).size());
        EXPECT_EQ(form.EncodedSize(), expected) << quality;
        EXPECT_EQ(label->text().toStdString(),
                  std::to_string(quality) + " (Size: " + FormatThousands(expected) + " bytes)");
    }
    // The size is that of the mode ticked as well.
    form.findChild<QCheckBox*>("CheckProg")->setChecked(true);
    // The quality is still 100 from the last pass; ticking the box alone has to start a new
    // encoding.
    ASSERT_TRUE(test::Eventually([&form] { return !form.PreviewPending(); }, 10000));
    EXPECT_EQ(form.EncodedSize(), static_cast<int64_t>(EncodeJpeg(*source, 100, true).size()));
}

TEST_F(FormJpegTest, PreviewEndsOnTheLastChoiceOfAQuickRun) {
    auto source = Picture(800, 600);
    TFormJpegDialog form;
    form.show();
    form.SetSourceImage(source.get());
    auto* scroll = form.findChild<QScrollBar*>("ScrollQ");
    // A drag: many steps while earlier encodings are still running.
    for (int32_t quality = 70; quality >= 5; quality -= 5) {
        // The first value, 70, is where the bar already stands, so it changes nothing; the steps
        // from 65 down to 5 do.
        scroll->setValue(quality);
        // The wait runs the event loop, so results of earlier steps can arrive in the middle of
        // the run. A late result for an older quality must not replace the last one.
        QTest::qWait(3);
    }
    ASSERT_TRUE(test::Eventually([&form] { return !form.PreviewPending(); }, 10000));
    // The progressive box was not touched and starts ticked, hence true.
    EXPECT_EQ(form.EncodedSize(), static_cast<int64_t>(EncodeJpeg(*source, 5, true).size()));
    // The preview is the picture as that quality decodes it.
    TDIB expected;
    const std::vector<uint8_t> encoded = EncodeJpeg(*source, 5, true);
    DecodeJpeg(encoded.data(), static_cast<int64_t>(encoded.size()), expected);
    const QImage shown = form.PreviewImage();
    ASSERT_EQ(shown.width(), expected.Width);
    for (int32_t y : {0, 299, 599}) {
        // Bytes in a 24-bit row lie blue, green, red, so offset 2 is red. QImage gives $AARRGGBB,
        // and the mask takes the alpha off before the compare.
        const uint8_t* row = expected.GetScanLineReadOnly(y);
        for (int32_t x : {0, 401, 799})
            EXPECT_EQ(shown.pixel(x, y) & 0xFFFFFF,
                      uint32_t(row[x * 3 + 2]) << 16 | row[x * 3 + 1] << 8 | row[x * 3])
                << x << "," << y;
    }
}

TEST_F(FormJpegTest, ClosingDuringAnEncodeLeavesNothingBehind) {
    // Large enough that an encoding may well still be running when the form is destroyed.
    auto source = Picture(2048, 2048);
    for (int round = 0; round < 3; ++round) {
        auto form = std::make_unique<TFormJpegDialog>();
        form->show();
        form->SetSourceImage(source.get());
        form->SetParams({90 - round, true});
        // Waits of 0, 20 and 40 ms let the form go at different stages of the work.
        QTest::qWait(round * 20);
        form.reset();
    }
    // The threads finish their images; what they would have posted goes nowhere.
    QThreadPool::globalInstance()->waitForDone();
    // Delivery comes after waitForDone, when the workers have posted what they will post. A result
    // still aimed at a destroyed form would show up here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    // The hidden progressive box stays out of the answer's way.
    TFormJpegDialog form;
    form.SetParams({40, false, false});
    // isHidden is asked because this form is never shown: isVisible would be false for its
    // children in either case.
    EXPECT_TRUE(form.findChild<QCheckBox*>("CheckProg")->isHidden());
    EXPECT_FALSE(form.GetParams().ShowProgressive);
    EXPECT_EQ(form.GetParams().Quality, 40);
}

TEST_F(FormJpegTest, ParametersComeOutAsTheControlsWereLeft) {
    TFormJpegDialog form;
    EXPECT_EQ(form.GetParams().Quality, 70);
    EXPECT_TRUE(form.GetParams().Progressive);
    // Quality 250 is cut to 100.
    form.SetParams({250, false});
    EXPECT_EQ(form.GetParams().Quality, 100);
    auto* scroll = form.findChild<QScrollBar*>("ScrollQ");
    scroll->triggerAction(QAbstractSlider::SliderPageStepSub);
    QTest::mouseClick(form.findChild<QCheckBox*>("CheckProg"), Qt::LeftButton);
    // One page step is 10, so 100 becomes 90. The click turns the box on again after SetParams had
    // cleared it.
    EXPECT_EQ(form.GetParams().Quality, 90);
    EXPECT_TRUE(form.GetParams().Progressive);
}

TEST_F(FormJpegTest, DraggingThePreviewNeverLeavesAGap) {
    auto large = Picture(1000, 100);
    TFormJpegDialog form;
    form.show();
    form.SetSourceImage(large.get());
    ASSERT_TRUE(test::Eventually([&form] { return !form.PreviewPending(); }, 10000));
    auto* image = form.findChild<QWidget*>("Image");
    auto* panel = form.findChild<QFrame*>("Panel");
    // The image is shown at one widget pixel per picture pixel; the positions below are worked out
    // from that.
    ASSERT_EQ(image->width(), 1000);
    // Wider than the panel: it moves left as far as its right edge; not taller: it stays at the top.
    QTest::mousePress(image, Qt::LeftButton, {}, QPoint(500, 50));
    // Positions are relative to the image. From x 500 to x 100 is 400 to the left; the 40 upwards
    // are ignored, as the height fits.
    QTest::mouseMove(image, QPoint(100, 10));
    EXPECT_EQ(image->pos(), QPoint(-400, 0));
    QTest::mouseMove(image, QPoint(-900, 90));
    // At the far left the right edges meet: a panel 300 wide would give 300 - 1000 = -700.
    EXPECT_EQ(image->pos(), QPoint(panel->width() - 1000, 0));
    QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(0, 0));
    const QPoint left = image->pos();
    // The button is up, so this move must not drag.
    QTest::mouseMove(image, QPoint(600, 50));
    EXPECT_EQ(image->pos(), left);
}

} // namespace
} // namespace vell
