// The action table, the shortcut slots and the registered commands agree.
#include "../EditorTestSupport.h"
#include "editor/commands/CommandGroups.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "platform/Exceptions.h"
#include "services/ActionKeys.h"

#include <gtest/gtest.h>

#include <QAction>

#include <set>
#include <string>

namespace vell {
namespace {

struct CommandTable : ::testing::Test {
    void SetUp() override {
        test::EditorApplication();
        test::StartLanguage();
        InstallEditorCommands();
        Form = std::make_unique<TFormMain>();
    }
    void TearDown() override {
        Form.reset();
        LangManager.reset();
    }
    std::unique_ptr<TFormMain> Form;
};

TEST_F(CommandTable, EveryActionIsRegisteredOrPendingAndNeverBoth) {
    for (int i = 0; i < MainActionCount; ++i) {
        const auto id = static_cast<TActionId>(i);
        const bool registered = Form->Commands().IsRegistered(id);
        EXPECT_NE(registered, IsPendingAction(id)) << MainActionDefs[static_cast<size_t>(i)].Name;
        // An action without a command stays disabled whatever the update pass finds.
        if (!registered) {
            Form->ActionListUpdate();
            EXPECT_FALSE(Form->Action(id)->isEnabled()) << MainActionDefs[static_cast<size_t>(i)].Name;
        }
    }
}

TEST_F(CommandTable, EverySlotIsBoundToOneActionAndNamesItsKeyInBothLanguages) {
    std::set<int> bound;
    for (const TMainActionDef& def : MainActionDefs) {
        if (def.Slot < 0) continue;
        ASSERT_LT(def.Slot, ActionKeyCount) << def.Name;
        EXPECT_TRUE(bound.insert(def.Slot).second) << "slot " << def.Slot << " bound twice";
    }
    EXPECT_EQ(bound.size(), static_cast<size_t>(ActionKeyCount));
    for (const int32_t language : {LangEnglish, LangJapanese}) {
        test::StartLanguage(language);
        for (int slot = 0; slot < ActionKeyCount; ++slot) {
            const char* key = ActionKeys[static_cast<size_t>(slot)];
            ASSERT_NE(key, nullptr);
            EXPECT_FALSE(LangManager->GetText("ActionName", key).empty())
                << "language " << language << " slot " << slot << " " << key;
        }
    }
}

TEST_F(CommandTable, NoMenuItemShowsARawIdentifierInEitherLanguage) {
    for (const int32_t language : {LangEnglish, LangJapanese}) {
        Form.reset();
        test::StartLanguage(language);
        Form = std::make_unique<TFormMain>();
        for (QAction* action : Form->Actions()) {
            const QString text = action->text();
            EXPECT_FALSE(text.startsWith(QStringLiteral("act")) || text.startsWith(QStringLiteral("...")) ||
                         text.startsWith(QLatin1Char('\t')))
                << "language " << language << ": " << action->objectName().toStdString() << " "
                << text.toStdString();
        }
    }
}

TEST_F(CommandTable, PendingSplinePointsDisableTheFileCommandsUntilTheCurveEnds) {
    Form->show();
    TFormEdit* window = Form->NewEditWindow();
    window->NewImage(16, 16, 24);
    Form->ActionListUpdate();
    for (const TActionId id : {TActionId::actFileNew, TActionId::actFileOpen, TActionId::actFileSave})
        EXPECT_TRUE(Form->Action(id)->isEnabled()) << ActionDef(id).Name;
    window->Polyline.AddPoint(TPoint{2, 2});
    Form->ActionListUpdate();
    for (const TActionId id : {TActionId::actFileNew, TActionId::actFileOpen, TActionId::actFileSave})
        EXPECT_FALSE(Form->Action(id)->isEnabled()) << ActionDef(id).Name;
    EXPECT_FALSE(Form->ExecuteAction(TActionId::actFileNew));
    EXPECT_EQ(Form->EditWindows().size(), 1u);
    window->Polyline.Clear();
    Form->ActionListUpdate();
    EXPECT_TRUE(Form->Action(TActionId::actFileNew)->isEnabled());
}

TEST_F(CommandTable, AnExceptionOfACommandBecomesAMessageBoxAndTheRegistryRefusesDoubles) {
    test::RecordingMessages messages;
    TCommandRegistry registry;
    registry.Add(TActionId::actHelpAbout, cnNone, [](const TCommandContext&) { throw EVellError("broken"); });
    EXPECT_THROW(registry.Add(TActionId::actHelpAbout, cnNone, [](const TCommandContext&) {}), EVellError);
    EXPECT_TRUE(registry.Execute(TActionId::actHelpAbout, TCommandContext{}));
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].Text, "broken");
    EXPECT_EQ(messages.Messages[0].Caption, "Vellumar");
    // Needs not met: the command does not run.
    registry.Add(TActionId::actHelpCont, cnWindow, [](const TCommandContext&) { FAIL(); });
    EXPECT_FALSE(registry.Execute(TActionId::actHelpCont, TCommandContext{}));
}

} // namespace
} // namespace vell
