/*
 * Checks the fill window both through its modal call and on its own, for the range it keeps and
 * for what reaches the caller.
 */
#include "editor/dialogs/FormFill.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSpinBox>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

class FormFillTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormFillTest, ToleranceStaysWithinZeroToHundredAndComesBackOnOkOnly) {
    for (bool accept : {true, false}) {
        TToleranceParams params{"Magic Wand", 20};
        test::WhenModal<TFormFill>([accept](TFormFill& form) {
            EXPECT_EQ(form.windowTitle(), "Magic Wand");
            EXPECT_EQ(form.findChild<QLabel*>("LabelTr")->text(), "&Tolerance:");
            auto* edit = form.findChild<QSpinBox*>("Edit1");
            EXPECT_EQ(edit->value(), 20);
            // 250 is past the top of the range, so OK hands back 100, while Cancel leaves the
            // caller's 20.
            edit->setValue(250);
            accept ? form.accept() : form.reject();
        });
        EXPECT_EQ(ExecuteFormFill(nullptr, params), accept);
        EXPECT_EQ(params.Tolerance, accept ? 100 : 20);
    }
    TFormFill form;
    // No modal run here: -3 is raised to 0 between SetParams and GetParams.
    form.SetParams({"Flood Fill", -3});
    EXPECT_EQ(form.GetParams().Tolerance, 0);
}

} // namespace
} // namespace vell
