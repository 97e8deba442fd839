// The effects dialog: every effect on images of every depth class, the OK rules of the first entry and
// the mosaic, and a light drag held outside the preview that pans it and ends cleanly when the dialog
// closes mid-drag.
#include "editor/dialogs/FormEffect.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <memory>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "raster/DIBSurface.h"

namespace vell {
namespace {

class FormEffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        TFormEffect::Remembered() = {};
    }
    static std::unique_ptr<TDIBSurface> Image(int32_t w, int32_t h, int32_t depth) {
        auto s = std::make_unique<TDIBSurface>();
        s->SetSwappable(false);
        s->SetSize(w, h, depth);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                s->SetPixel(x, y, s->ColorToPixel(int32_t((uint32_t(x * 37 + y * 91) * 0x010307u) & 0xFFFFFF)));
        return s;
    }
    static bool OkEnabled(TFormEffect& form) {
        return form.Buttons->button(QDialogButtonBox::Ok)->isEnabled();
    }
};

TEST_F(FormEffectTest, EveryEffectRunsOnEveryDepth) {
    for (int32_t depth : {1, 4, 8, 16, 24, 32}) {
        // 1 x 1 as well: the parameter ranges and the kernels' edges meet there.
        for (int32_t side : {1, 13}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, " << side);
            auto image = Image(side, side + 2, depth);
            TFormEffect form;
            form.SetSource(*image);
            for (int32_t effect = 0; effect < efCount; ++effect) {
                form.SelectEffect(effect);
                TDIBSurface* result = form.GetResult();
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(result->BitCount, 24);
                EXPECT_EQ(result->Width, side);
                EXPECT_EQ(result->Height, side + 2);
            }
        }
    }
}

TEST_F(FormEffectTest, OkNeedsAnEffectAndAMosaicLargerThanOnePixel) {
    auto image = Image(40, 30, 24);
    TFormEffect form;
    form.SetSource(*image);
    EXPECT_EQ(form.SelectedEffect(), efOriginal);
    EXPECT_FALSE(OkEnabled(form));
    form.SelectEffect(efMosaic);
    EXPECT_TRUE(OkEnabled(form));
    // Synchronised: Y sets X too.
    form.SpinMosaicY->setValue(7);
    EXPECT_EQ(form.SpinMosaicX->value(), 7);
    form.SpinMosaicX->setValue(1);
    EXPECT_EQ(form.SpinMosaicY->value(), 1);
    EXPECT_FALSE(OkEnabled(form));
    form.SelectEffect(efEmboss);
    EXPECT_TRUE(OkEnabled(form));
    // A flat area embosses to 128 in every channel.
    TDIBSurface flat;
    flat.SetSwappable(false);
    flat.SetSize(8, 8, 24);
    flat.FillRect(flat.GetBounds(), 0x336699);
    form.SetSource(flat);
    form.SelectEffect(efEmboss);
    EXPECT_EQ(form.GetResult()->GetPixel(4, 4), 0x808080u);
}

TEST_F(FormEffectTest, ALightDragOutsideThePreviewPansAndClosingMidDragEndsIt) {
    auto image = Image(600, 500, 24);
    TFormEffect::Remembered().Effect = efLight;
    TFormEffect::Remembered().LightX[0] = 100;
    TFormEffect::Remembered().LightY[0] = 100;
    TFormEffect form;
    form.SetSource(*image);
    form.show();
    ASSERT_EQ(form.SelectedEffect(), efLight);
    const QPoint centre(100, 100);
    ASSERT_EQ(form.HitTest(centre), TFormEffect::dmLight);
    // The right handle, and a point far away in 64-bit distance terms.
    EXPECT_EQ(form.HitTest(QPoint(100 + 20, 100)), TFormEffect::dmRight);
    EXPECT_EQ(form.HitTest(QPoint(-2000000000, 100)), TFormEffect::dmPan);

    QTest::mousePress(form.PaintBox, Qt::LeftButton, {}, centre);
    EXPECT_TRUE(form.ScrollTimerActive());
    QCursor::setPos(form.PaintBox->mapToGlobal(QPoint(form.PaintBox->width() + 30, 100)));
    form.ScrollTick();
    // Platforms without a movable cursor leave it where it was.
    if (QCursor::pos() == form.PaintBox->mapToGlobal(QPoint(form.PaintBox->width() + 30, 100))) {
        EXPECT_EQ(form.ScrollOffset().x(), 8);
    }
    // Closed while the button is still down: the timer stops and nothing waits for anything.
    form.reject();
    EXPECT_FALSE(form.ScrollTimerActive());
    EXPECT_FALSE(form.Dragging());
    QTest::mouseRelease(form.PaintBox, Qt::LeftButton, {}, centre);
}

} // namespace
} // namespace vell
