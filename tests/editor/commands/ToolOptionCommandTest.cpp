// Tool > options: the pen and replacer options and the tolerances, read from and stored in the settings.
#include "CommandTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormFill.h"
#include "editor/dialogs/FormPenOpt.h"
#include "editor/shell/FormMain.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSpinBox>

namespace vell {
namespace {

using ToolOptionCommand = test::EditorWithCommands;

TEST_F(ToolOptionCommand, PenOptionsGoToTheirToolsSettingsOnOkOnly) {
    // The reference members are bound to the fields of AppSettings, so the checks see what the
    // command stored, not a copy taken when the table was built.
    struct Case {
        TActionId id;
        double& factor;
        bool& except;
        const char* caption;
    };
    for (const Case& c :
         {Case{TActionId::actToolPenOption, AppSettings.PenSensitivity, AppSettings.PenExceptReleased, "Pen"},
          Case{TActionId::actToolReplaceOption, AppSettings.ColorReplacerSensitivity,
               AppSettings.ColorReplacerExceptReleased, "Color Replacer"}}) {
        for (bool accept : {false, true}) {
            // Both values are reset for each run, so the clicks below start from the same state
            // whether the previous run was accepted or rejected.
            c.factor = 1.0;
            c.except = true;
            QString title;
            // Starts as the opposite of the expected value, so the check after the command also
            // fails if the dialog never opened.
            bool shownDesensitized = true;
            // Runs while ExecuteAction() is showing the dialog, so the locals captured by
            // reference are still alive.
            test::WhenModal<TFormPenOpt>([&](TFormPenOpt& form) {
                title = form.windowTitle();
                auto* desense = form.findChild<QCheckBox*>("CheckDesense");
                shownDesensitized = desense->isChecked();
                // Each click flips a box: desensitizing goes on and the release exception goes
                // off. Accepting must turn 1.0 into 0.5 and true into false, while rejecting must
                // leave 1.0 and true.
                desense->click();
                form.findChild<QCheckBox*>("CheckRelease")->click();
                accept ? form.accept() : form.reject();
            });
            Form->ExecuteAction(c.id);
            EXPECT_EQ(title, c.caption);
            EXPECT_FALSE(shownDesensitized);
            EXPECT_EQ(c.factor, accept ? 0.5 : 1.0) << c.caption;
            EXPECT_EQ(c.except, !accept) << c.caption;
        }
    }
    // The replacer's runs left the pen's options alone.
    EXPECT_EQ(AppSettings.PenSensitivity, 0.5);
    EXPECT_FALSE(AppSettings.PenExceptReleased);
}

TEST_F(ToolOptionCommand, EachToleranceIsItsToolsSetting) {
    struct Case {
        TActionId id;
        int32_t& value;
        const char* caption;
    };
    for (const Case& c :
         {Case{TActionId::actToolFloodFillOption, AppSettings.FillVal, "Flood Fill"},
          Case{TActionId::actToolMagicWandOption, AppSettings.MagicVal, "Magic Wand"},
          Case{TActionId::actToolColorWandOption, AppSettings.SelColVal, "Select by Color"}}) {
        // Taken once for both runs. The rejected run comes first and must change nothing, so the
        // accepted run has to show this same value again.
        const int32_t before = c.value;
        for (bool accept : {false, true}) {
            // The sentinel differs from the tolerances expected here, so a dialog that never
            // opened shows up as a mismatch.
            int shown = -1;
            test::WhenModal<TFormFill>([&](TFormFill& form) {
                EXPECT_EQ(form.windowTitle(), c.caption);
                auto* edit = form.findChild<QSpinBox*>("Edit1");
                shown = edit->value();
                edit->setValue(before + 7);
                accept ? form.accept() : form.reject();
            });
            Form->ExecuteAction(c.id);
            EXPECT_EQ(shown, before);
            EXPECT_EQ(c.value, accept ? before + 7 : before) << c.caption;
        }
    }
    // Each setting must have moved by 7 exactly once, from 0, 20 and 0. A command storing into
    // another tool's setting would upset one of these totals.
    EXPECT_EQ(AppSettings.FillVal, 7);
    EXPECT_EQ(AppSettings.MagicVal, 27);
    EXPECT_EQ(AppSettings.SelColVal, 7);
}

} // namespace
} // namespace vell
