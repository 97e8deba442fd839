/*
 * Runs the confirmation dialog modally and checks that the button decides the returned answer,
 * while the state of the check box is written back to the parameters after OK and Cancel alike.
 */
#include "editor/dialogs/FormConfirm.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

class FormConfirmTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormConfirmTest, TheBoxComesBackWhateverTheAnswer) {
    struct Case {
        bool checkedBefore;
        bool clickBox;
        const char* button;
        bool answer;
        bool checkedAfter;
    };
    // In the last case the box starts ticked and is clicked once, so Cancel returns false and
    // Checked still comes back changed to false.
    for (const Case& c :
         {Case{false, true, "btnCancel", false, true}, Case{false, true, "BtnOk", true, true},
          Case{true, false, "BtnOk", true, true}, Case{true, true, "btnCancel", false, false}}) {
        TConfirmParams params{"Go on?", "Don't ask again", c.checkedBefore};
        bool seen = false;
        // ShowConfirmDialog blocks until the dialog closes, so the handler must be registered
        // first. Without the seen flag, checks inside a handler that never ran would go unnoticed.
        test::WhenModal<TFormConfirm>(
            [&c](TFormConfirm& form) {
                EXPECT_EQ(form.findChild<QLabel*>("LabelMes")->text(), "Go on?");
                EXPECT_EQ(form.findChild<QCheckBox*>("CheckBox")->text(), "Don't ask again");
                if (c.clickBox) form.findChild<QCheckBox*>("CheckBox")->click();
                form.findChild<QPushButton*>(c.button)->click();
            },
            &seen);
        EXPECT_EQ(ShowConfirmDialog(nullptr, params), c.answer) << c.button;
        EXPECT_TRUE(seen);
        EXPECT_EQ(params.Checked, c.checkedAfter) << c.button << c.clickBox;
    }
}

} // namespace
} // namespace vell
