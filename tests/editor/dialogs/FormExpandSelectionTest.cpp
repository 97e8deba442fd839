/*
 * Runs the modal dialog in both modes and checks its texts, the distance it offers and the one it
 * hands back. Run arms a callback, then opens the dialog; the callback copies the texts into the
 * fixture and the offered value into the caller's variable. The test's runs depend on their order,
 * since each offer comes from an earlier confirmed run.
 */
#include "editor/dialogs/FormExpandSelection.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSpinBox>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

class FormExpandSelectionTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }

    // Opens the dialog in mode, notes the distance offered and the texts, enters pixels and answers.
    bool Run(int32_t mode, int32_t pixels, bool accept, int32_t& offered, TExpandSelectionParams& params) {
        params.Mode = mode;
        // Armed before the call below, which blocks until the callback has closed the dialog.
        test::WhenModal<TFormExpandSelection>([&, pixels, accept](TFormExpandSelection& form) {
            auto* spin = form.findChild<QSpinBox*>("SpinPixel");
            // Read before setValue overwrites it, so this is the remembered distance and not the
            // one entered.
            offered = spin->value();
            Title = form.windowTitle();
            Label = form.findChild<QLabel*>("LabelCap")->text();
            spin->setValue(pixels);
            accept ? form.accept() : form.reject();
        });
        return ExecuteFormExpandSelection(nullptr, params);
    }

    QString Title, Label;
};

TEST_F(FormExpandSelectionTest, EachModeOffersItsOwnLastDistance) {
    TExpandSelectionParams params;
    int32_t offered = 0;
    ASSERT_TRUE(Run(0, 5, true, offered, params));
    EXPECT_EQ(params.Pixels, 5);
    EXPECT_EQ(Title, "Expand Selection");
    EXPECT_EQ(Label, "Expand by:");
    ASSERT_TRUE(Run(1, 7, true, offered, params));
    EXPECT_EQ(Title, "Contract Selection");
    EXPECT_EQ(Label, "Contract by:");
    EXPECT_EQ(params.Pixels, 7);

    Run(0, 9, true, offered, params);
    EXPECT_EQ(offered, 5);
    // Cancel keeps the last distance confirmed.
    EXPECT_FALSE(Run(1, 300, false, offered, params));
    EXPECT_EQ(offered, 7);
    // The spin box clamps 2000 to its maximum, so 1000 comes back.
    Run(1, 2000, true, offered, params);
    EXPECT_EQ(offered, 7);
    EXPECT_EQ(params.Pixels, 1000);
    // Mode 0 offers its own 9, untouched by the 1000 just confirmed in mode 1.
    Run(0, 1, false, offered, params);
    EXPECT_EQ(offered, 9);
}

} // namespace
} // namespace vell
