/*
 * Opens the paste dialog with ExecuteFormPasteColor and checks the mode each button leaves in the
 * parameters, and that rejecting reports failure. The WhenModal handler must be registered before
 * the call, because it is what reads and closes the dialog while the call is running.
 */
#include "editor/dialogs/FormPasteColor.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

class FormPasteColorTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormPasteColorTest, EachButtonIsAModeAndTheCountIsShown) {
    const char* buttons[] = {"BtnPasteFirst", "BtnPasteSecond", "BtnPasteMulti"};
    for (int32_t mode = 0; mode < 3; ++mode) {
        // -1 is none of the three modes, so the check of PasteMode passes only if the click wrote
        // it.
        TPasteColorParams params{3, -1};
        QString info;
        test::WhenModal<TFormPasteColor>([&](TFormPasteColor& form) {
            info = form.findChild<QLabel*>("LabelInfo")->text();
            form.findChild<QPushButton*>(buttons[mode])->click();
        });
        ASSERT_TRUE(ExecuteFormPasteColor(nullptr, params)) << mode;
        EXPECT_EQ(params.PasteMode, mode);
        EXPECT_TRUE(info.contains(QStringLiteral("3"))) << info.toStdString();
    }
    TPasteColorParams params{2, 0};
    test::WhenModal<TFormPasteColor>([](TFormPasteColor& form) { form.reject(); });
    EXPECT_FALSE(ExecuteFormPasteColor(nullptr, params));
}

} // namespace
} // namespace vell
