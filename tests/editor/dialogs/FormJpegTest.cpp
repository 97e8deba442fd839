#include "editor/dialogs/FormJpeg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include "../EditorTestSupport.h"
#include "raster/DIBSurface.h"
#include "raster/JpegCodec.h"
#include "raster/ui/DXPaintBox.h"
#include "services/SysUtils.h"

namespace vell {
namespace {

// A picture with detail, so the quality changes the size by a lot.
std::unique_ptr<TDIBSurface> Picture(int32_t w, int32_t h) {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    s->SetSize(w, h, 24);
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
    EXPECT_EQ(label->text(), "70");
    EXPECT_EQ(form.EncodedSize(), -1);

    form.SetSourceImage(source.get());
    for (int32_t quality : {1, 100}) {
        form.SetParams({quality, false});
        const int64_t expected = static_cast<int64_t>(EncodeJpeg(*source, quality, false).size());
        EXPECT_EQ(form.EncodedSize(), expected) << quality;
        EXPECT_EQ(label->text().toStdString(),
                  std::to_string(quality) + " (Size: " + FormatThousands(expected) + " bytes)");
    }
    // The size is that of the mode ticked as well.
    form.findChild<QCheckBox*>("CheckProg")->setChecked(true);
    EXPECT_EQ(form.EncodedSize(), static_cast<int64_t>(EncodeJpeg(*source, 100, true).size()));
}

TEST_F(FormJpegTest, ParametersComeOutAsTheControlsWereLeft) {
    TFormJpegDialog form;
    EXPECT_EQ(form.GetParams().Quality, 70);
    EXPECT_TRUE(form.GetParams().Progressive);
    form.SetParams({250, false});
    EXPECT_EQ(form.GetParams().Quality, 100);
    auto* scroll = form.findChild<QScrollBar*>("ScrollQ");
    scroll->triggerAction(QAbstractSlider::SliderPageStepSub);
    QTest::mouseClick(form.findChild<QCheckBox*>("CheckProg"), Qt::LeftButton);
    EXPECT_EQ(form.GetParams().Quality, 90);
    EXPECT_TRUE(form.GetParams().Progressive);
}

TEST_F(FormJpegTest, DraggingThePreviewNeverLeavesAGap) {
    auto large = Picture(1000, 100);
    TFormJpegDialog form;
    form.show();
    form.SetSourceImage(large.get());
    auto* image = form.findChild<TDXPaintBox*>("Image");
    auto* panel = form.findChild<QFrame*>("Panel");
    ASSERT_EQ(image->width(), 1000);
    // Wider than the panel: it moves left as far as its right edge; not taller: it stays at the top.
    QTest::mousePress(image, Qt::LeftButton, {}, QPoint(500, 50));
    QTest::mouseMove(image, QPoint(100, 10));
    EXPECT_EQ(image->pos(), QPoint(-400, 0));
    QTest::mouseMove(image, QPoint(-900, 90));
    EXPECT_EQ(image->pos(), QPoint(panel->width() - 1000, 0));
    QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(0, 0));
    const QPoint left = image->pos();
    QTest::mouseMove(image, QPoint(600, 50));
    EXPECT_EQ(image->pos(), left);
}

} // namespace
} // namespace vell
