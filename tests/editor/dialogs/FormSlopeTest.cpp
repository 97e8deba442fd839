/*
 * Checks the slope dialog, which shears its target surfaces as a live preview. The step's limits
 * follow the image side that the slope type selects, and each change shears anew from the saved
 * original, so steps do not add up. Cancelling restores the pixels; accepting returns the step and
 * keeps the sheared pixels only if the params ask for it. The expected pictures come from calling
 * Skew directly on a fresh copy of the same pattern.
 */
#include "editor/dialogs/FormSlope.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QMenu>
#include <QToolButton>

#include <memory>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "raster/DIBSurface.h"

namespace vell {
namespace {

// At the 8 x 6 size used here, each pixel has its own value in both the colours and the alpha
// plane, so a shifted row or column shows up in a comparison. The highest alpha value is 5 * 20 +
// 7 = 107, which fits in 8 bits.
std::unique_ptr<TDIBSurface> FormSlopePicture(int32_t w, int32_t h, bool alpha) {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    s->SetSize(w, h, 24);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s->SetPixel(x, y, uint32_t(x * 16 + y));
    if (alpha) {
        s->CreateAlpha();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                s->AlphaPlane->SetPixel(x, y, uint32_t(y * 20 + x));
    }
    return s;
}

// The loops follow the size of a, so b must be at least as large. Alpha is not looked at; the
// tests pass the planes as surfaces of their own.
bool SamePixels(TDIBSurface& a, TDIBSurface& b) {
    for (int32_t y = 0; y < a.Height; ++y)
        for (int32_t x = 0; x < a.Width; ++x)
            if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
    return true;
}

class FormSlopeTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormSlopeTest, StepIsLimitedByHalfTheSizeAlongTheType) {
    TFormSlope form;
    auto* step = form.findChild<QDoubleSpinBox*>("SpinStep");
    // Type 0 is limited by the width: 3 / 2 rounds down to 1, so the given step of 5 is cut to 1.
    // Type 1 goes by the height, 40 / 2 = 20.
    form.SetParams({3, 40, 0, 5.0, {}, true});
    EXPECT_EQ(step->minimum(), -1);
    EXPECT_EQ(step->maximum(), 1);
    EXPECT_EQ(form.GetParams().Step, 1);
    form.findChild<QToolButton*>("btnType2")->click();
    EXPECT_EQ(form.GetParams().SlopeType, 1);
    EXPECT_EQ(step->maximum(), 20);
    // The menu's steps, tenths of their tags.
    QMenu* menu = form.findChild<QToolButton*>("btnSteps")->menu();
    ASSERT_EQ(menu->actions().size(), 6);
    menu->actions()[0]->trigger();
    EXPECT_EQ(form.GetParams().Step, -2);
    menu->actions()[3]->trigger();
    EXPECT_EQ(form.GetParams().Step, 0.5);
    // The box keeps two decimals, so 1.234 comes back as 1.23.
    step->setValue(1.234);
    EXPECT_DOUBLE_EQ(form.GetParams().Step, 1.23);
    // Back to a 3-pixel width: the step is clamped again.
    form.findChild<QToolButton*>("btnType1")->click();
    EXPECT_EQ(form.GetParams().Step, 1);
}

TEST_F(FormSlopeTest, PreviewShearsFromTheOriginalEveryTime) {
    auto image = FormSlopePicture(8, 6, true);
    // Taken before the dialog works on the image, so the test can tell whether the preview
    // replaced the plane instead of changing its pixels.
    TDIBSurface* plane = image->AlphaPlane.get();
    auto original = FormSlopePicture(8, 6, true);
    TFormSlope form;
    int changes = 0;
    // Connected before SetParams, to show that loading the params does not count as a change.
    form.OnChange = [&changes] { ++changes; };
    form.SetParams({8, 6, 0, 0, {image.get(), plane}, true});
    EXPECT_EQ(changes, 0);

    auto* step = form.findChild<QDoubleSpinBox*>("SpinStep");
    step->setValue(1.5);
    step->setValue(2);
    EXPECT_EQ(changes, 2);
    // Sheared once by 2, not by 1.5 and then 2; the plane registered beside its image is the same one.
    auto expected = FormSlopePicture(8, 6, true);
    expected->Skew(false, 2);
    expected->AlphaPlane->Skew(false, 2);
    ASSERT_EQ(image->AlphaPlane.get(), plane);
    EXPECT_TRUE(SamePixels(*image, *expected));
    EXPECT_TRUE(SamePixels(*plane, *expected->AlphaPlane));
    EXPECT_FALSE(SamePixels(*image, *original));

    form.findChild<QToolButton*>("btnType2")->click();
    EXPECT_EQ(changes, 3);
    // Skew changes a surface in place, so the expected picture is built afresh. The step of 2
    // survives the change of type because half the height, 3, still allows it.
    expected = FormSlopePicture(8, 6, true);
    expected->Skew(true, 2);
    EXPECT_TRUE(SamePixels(*image, *expected));

    form.RestoreTargets();
    EXPECT_TRUE(SamePixels(*image, *original));
    EXPECT_TRUE(SamePixels(*plane, *original->AlphaPlane));
}

TEST_F(FormSlopeTest, CancelRestoresAndOkKeepsThePreviewUnlessAskedNot) {
    struct Case {
        bool accept;
        bool keepPreview;
        bool sheared;
    };
    // In the last case OK puts the original pixels back, yet the step of -1 is still returned, so
    // the caller can apply the shear itself.
    for (const Case& c : {Case{false, true, false}, Case{true, true, true}, Case{true, false, false}}) {
        auto image = FormSlopePicture(8, 6, false);
        auto original = FormSlopePicture(8, 6, false);
        TSlopeParams params{8, 6, 0, 0, {image.get()}, c.keepPreview};
        test::WhenModal<TFormSlope>([&c](TFormSlope& form) {
            form.findChild<QDoubleSpinBox*>("SpinStep")->setValue(-1);
            c.accept ? form.accept() : form.reject();
        });
        EXPECT_EQ(ExecuteFormSlope(nullptr, params, {}), c.accept);
        EXPECT_EQ(!SamePixels(*image, *original), c.sheared) << c.accept << c.keepPreview;
        EXPECT_EQ(params.Step, c.accept ? -1 : 0);
    }
}

} // namespace
} // namespace vell
