/*
 * Checks the rotation dialog on plain pictures built in memory: the size of its preview, the angle
 * shared by buttons, spin box and scroll bar, and the offset. Each test calls SetSource before
 * anything else. The offset is worked out from the rotated box while CheckCenter is on, and comes
 * from the two scroll bars once it is off.
 */
#include "editor/dialogs/FormRotate.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <utility>

#include "../EditorTestSupport.h"
#include "raster/DIBSurface.h"
#include "raster/ui/DXPaintBox.h"

namespace vell {
namespace {

class FormRotateTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }

    static std::unique_ptr<TDIBSurface> Picture(int32_t w, int32_t h) {
        auto s = std::make_unique<TDIBSurface>();
        s->SetSwappable(false);
        s->SetSize(w, h, 24);
        s->FillRect(s->GetBounds(), 0x336699);
        return s;
    }
};

TEST_F(FormRotateTest, PreviewOfTinyAndHugeImagesIsAtLeastOnePixel) {
    // Shrinking a 4000 x 3 or 2 x 9000 picture to a preview would take its short side below one
    // pixel; the 1 x 1 picture covers the small end.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{4000, 3}, std::pair{2, 9000}}) {
        SCOPED_TRACE(w);
        auto source = Picture(w, h);
        TFormRotate form;
        form.SetSource(*source);
        EXPECT_GE(form.PaintBox->GetDIB().Width, 1);
        EXPECT_GE(form.PaintBox->GetDIB().Height, 1);
        EXPECT_GE(form.PreviewFactor(), 1);
    }
}

TEST_F(FormRotateTest, AngleButtonsSpinAndScrollAgree) {
    auto source = Picture(10, 6);
    TFormRotate form;
    form.SetSource(*source);
    for (int degrees : {90, 270, 180}) {
        form.findChild<QToolButton*>(QStringLiteral("btnAngle%1").arg(degrees))->click();
        EXPECT_EQ(form.GetAngle(), double(degrees));
    }
    form.SpinAngle->setValue(12.34);
    // The scroll bar counts whole tenths of a degree, so 12.34 becomes 123 and the last digit is
    // lost.
    EXPECT_EQ(form.ScrollAngle->value(), 123);
    // The spin edit wraps past its end.
    form.SpinAngle->setValue(359.99);
    form.SpinAngle->stepUp();
    EXPECT_EQ(form.GetAngle(), 0.0);
}

TEST_F(FormRotateTest, OffsetCentresTheRotatedBoxOrFollowsThePosition) {
    auto source = Picture(10, 6);
    TFormRotate form;
    form.SetSource(*source);
    form.SetAngle(90);
    int32_t x = 0, y = 0;
    form.GetOffset(x, y);
    // Turned by 90 degrees, the 10 x 6 picture fills a 6 x 10 box. Centring it gives (10 - 6) / 2
    // = 2 across and (6 - 10) / 2 = -2 down.
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, -2);
    // Dragging moves nothing while centred.
    form.show();
    QTest::mousePress(form.PaintBox, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(form.PaintBox, QPoint(90, 70));
    QTest::mouseRelease(form.PaintBox, Qt::LeftButton, {}, QPoint(90, 70));
    EXPECT_EQ(form.ScrollX->value(), 0);
    // Clearing the box enables the scroll bars, and the offsets in GetParams are then the values
    // set on them.
    form.CheckCenter->setChecked(false);
    EXPECT_TRUE(form.ScrollX->isEnabled());
    form.ScrollX->setValue(-3);
    form.ScrollY->setValue(4);
    const TRotateParams params = form.GetParams();
    EXPECT_EQ(params.OffsetX, -3);
    EXPECT_EQ(params.OffsetY, 4);
    EXPECT_FALSE(params.Center);
}

} // namespace
} // namespace vell
