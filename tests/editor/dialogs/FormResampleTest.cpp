// The resample dialog: pixel and percent fields follow each other as the aspect ratio says, OK waits
// for a new size, and an image wider than the usual field limit keeps its size.
#include "editor/dialogs/FormResample.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "services/Settings.h"

namespace vell {
namespace {

class FormResampleTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormResampleTest, FieldsFollowEachOtherWithTheAspectKept) {
    TFormResample form;
    form.SetParams({100, 50});
    EXPECT_EQ(form.LabelInfo->text(), "Current size: 100 x 50");
    ASSERT_TRUE(form.CheckAspect->isChecked());
    EXPECT_FALSE(form.BtnOk->isEnabled());
    EXPECT_FALSE(form.EditPercWd->isEnabled());

    // 30 of 100 is 30 percent, so the height becomes 50 * 0.3 = 15 and both percent fields show
    // 30.
    form.EditWd->setValue(30);
    EXPECT_EQ(form.GetNewHeight(), 15);
    EXPECT_EQ(form.EditPercWd->value(), 30);
    EXPECT_EQ(form.EditPercHt->value(), 30);
    EXPECT_TRUE(form.BtnOk->isEnabled());

    form.RadioPerc->setChecked(true);
    EXPECT_TRUE(form.EditPercWd->isEnabled());
    EXPECT_FALSE(form.EditWd->isEnabled());
    // Percentages refer to the original 100 x 50, not to the 30 x 15 reached above, so 200 percent
    // gives 200 x 100.
    form.EditPercWd->setValue(200);
    EXPECT_EQ(form.EditPercHt->value(), 200);
    EXPECT_EQ(form.GetNewWidth(), 200);
    EXPECT_EQ(form.GetNewHeight(), 100);
}

TEST_F(FormResampleTest, WithoutTheAspectOnlyTheChangedSideMoves) {
    TFormResample form;
    form.SetParams({100, 50});
    form.CheckAspect->setChecked(false);
    // The width alone goes to 75; the height keeps its 50 pixels and therefore its 100 percent.
    form.EditWd->setValue(75);
    EXPECT_EQ(form.GetNewHeight(), 50);
    EXPECT_EQ(form.EditPercHt->value(), 100);
    // Checking it again brings the height in line; halves go to even (62.5 gives 62).
    form.EditWd->setValue(125);
    form.CheckAspect->setChecked(true);
    EXPECT_EQ(form.GetNewHeight(), 62);
    // With the aspect kept again, a height of 50 brings the width back to 100. That is the current
    // size, so OK is disabled once more.
    form.EditHt->setValue(50);
    EXPECT_EQ(form.GetNewWidth(), 100);
    EXPECT_FALSE(form.BtnOk->isEnabled());
}

TEST_F(FormResampleTest, AnImageWiderThanTheFieldLimitKeepsItsSize) {
    TFormResample form;
    form.SetParams({25000, 100});
    EXPECT_EQ(form.GetNewWidth(), 25000);
    EXPECT_EQ(form.GetNewHeight(), 100);
    EXPECT_FALSE(form.BtnOk->isEnabled());
    // The width follows from the full 25000: 50 / 100 * 25000 = 12500. A width cut to the field
    // limit would give a smaller result here.
    form.EditHt->setValue(50);
    EXPECT_EQ(form.GetNewWidth(), 12500);
}

TEST_F(FormResampleTest, OkHandsBackTheSizeAndStoresTheChecks) {
    // Both settings start on, so finding them off at the end shows that the dialog stored its
    // cleared boxes.
    AppSettings.ResampleKeepAspectRatio = true;
    AppSettings.ResampleAntialiasing = true;
    TResampleParams params{40, 20};
    test::WhenModal<TFormResample>([](TFormResample& form) {
        form.CheckFilter->setChecked(false);
        // Has to come before the width changes. With the aspect kept, a width of 10 out of 40
        // would pull the height from 20 down to 5.
        form.CheckAspect->setChecked(false);
        form.EditWd->setValue(10);
        form.BtnOk->click();
    });
    ASSERT_TRUE(ExecuteFormResample(nullptr, params));
    EXPECT_EQ(params.NewWidth, 10);
    EXPECT_EQ(params.NewHeight, 20);
    // CheckFilter decides both this result and the stored ResampleAntialiasing setting.
    EXPECT_FALSE(params.Smooth);
    EXPECT_FALSE(AppSettings.ResampleKeepAspectRatio);
    EXPECT_FALSE(AppSettings.ResampleAntialiasing);
}

} // namespace
} // namespace vell
