#include "editor/dialogs/FormPenOpt.h"

#include <gtest/gtest.h>

#include <QCheckBox>

#include "../EditorTestSupport.h"

namespace vell {
namespace {

class FormPenOptTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormPenOptTest, FactorBelowOneIsDesensitizeAndComesBackAsHalfOrOne) {
    TFormPenOpt form;
    auto* desense = form.findChild<QCheckBox*>("CheckDesense");
    auto* release = form.findChild<QCheckBox*>("CheckRelease");
    // Exactly 1.0 is not desensitised: the release box is greyed.
    form.SetParams({"Pen", 1.0, true});
    EXPECT_EQ(form.windowTitle(), "Pen");
    EXPECT_FALSE(desense->isChecked());
    EXPECT_FALSE(release->isEnabled());
    EXPECT_EQ(form.GetParams().Sensitivity, 1.0);

    form.SetParams({"Pen", 0.75, false});
    EXPECT_TRUE(desense->isChecked());
    EXPECT_TRUE(release->isEnabled());
    EXPECT_EQ(form.GetParams().Sensitivity, 0.5);
    EXPECT_FALSE(form.GetParams().ExceptReleased);

    release->click();
    desense->click();
    EXPECT_FALSE(release->isEnabled());
    EXPECT_EQ(form.GetParams().Sensitivity, 1.0);
    // The choice made for the release point outlives switching desensitising off.
    EXPECT_TRUE(form.GetParams().ExceptReleased);
    // Greyed, it cannot be changed.
    release->click();
    desense->click();
    EXPECT_TRUE(release->isEnabled());
    EXPECT_TRUE(release->isChecked());
}

} // namespace
} // namespace vell
