// The action table, the shortcut slots and the registered commands agree.
#include "CommandTestSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/docks/LayerPanel.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/Tool.h"
#include "editor/shell/ToolDriver.h"
#include "formats/UndoRecords.h"
#include "platform/Exceptions.h"
#include "services/ActionKeys.h"
#include "services/Folders.h"
#include "widgets/PanelCommon.h"

#include <QTest>

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <set>
#include <string>

namespace vell {
namespace {

using CommandTable = test::EditorWithCommands;

// EXPECT_NE on the two flags works as an exclusive or: an action that is both registered and
// pending fails, and so does one that is neither.
TEST_F(CommandTable, EveryActionIsRegisteredOrPendingAndNeverBoth) {
    for (int i = 0; i < MainActionCount; ++i) {
        const auto id = static_cast<TActionId>(i);
        const bool registered = Form->Commands().IsRegistered(id);
        EXPECT_NE(registered, IsPendingAction(id)) << MainActionDefs[static_cast<size_t>(i)].Name;
        // An action without a command stays disabled whatever the update pass finds.
        if (!registered) {
            // The pass runs before the check, so what is tested is the state the update leaves
            // behind, not the one the window was built with.
            Form->ActionListUpdate();
            EXPECT_FALSE(Form->Action(id)->isEnabled()) << MainActionDefs[static_cast<size_t>(i)].Name;
        }
    }
}

// Find hands out references, so tools are told apart by address. Asking for Count, one past the
// last valid number, yields the inert tool that the others are compared with.
TEST_F(CommandTable, EveryToolNumberHasItsToolAndOthersAnswerWithTheInertOne) {
    // An unregistered number would leave its tool button doing nothing at all.
    const TTool& inert = Tools().Find(TToolRegistry::Count);
    // The number is cast for the failure text because a uint8_t would be streamed as a character.
    for (uint8_t number = 0; number < TToolRegistry::Count; ++number)
        EXPECT_NE(&Tools().Find(number), &inert) << int(number);
    EXPECT_EQ(&Tools().Find(255), &inert);
}

// The first loop proves a one-to-one match between slots and actions; the second then looks up a
// name and a hint for each key in each language. An action without a slot has a negative Slot and
// must have a null Key, which is what the second loop skips by.
TEST_F(CommandTable, EverySlotIsBoundToOneActionAndNamesItsKeyInBothLanguages) {
    std::set<int> bound;
    for (const TMainActionDef& def : MainActionDefs) {
        if (def.Slot < 0) {
            EXPECT_EQ(def.Key, nullptr) << def.Name;
            continue;
        }
        ASSERT_LT(def.Slot, ActionKeyCount) << def.Name;
        // This has to stop the test rather than just record a failure, as the lines below stream
        // the key and look it up.
        ASSERT_NE(def.Key, nullptr) << def.Name;
        EXPECT_TRUE(bound.insert(def.Slot).second) << "slot " << def.Slot << " bound twice";
        // The slot's texts, the preferences' key list and the stored assignment all find this action.
        EXPECT_EQ(IndexOfActionKey(def.Key), def.Slot) << def.Name << " " << def.Key;
    }
    // Negative slots were skipped, the rest are below ActionKeyCount and duplicates were reported,
    // so an equal count means no slot is left without an action.
    EXPECT_EQ(bound.size(), static_cast<size_t>(ActionKeyCount));
    for (const int32_t language : {LangEnglish, LangJapanese}) {
        test::StartLanguage(language);
        for (const TMainActionDef& def : MainActionDefs) {
            if (def.Key == nullptr) continue;
            EXPECT_FALSE(LangManager->GetText("ActionName", def.Key).empty())
                << "language " << language << " slot " << def.Slot << " " << def.Key;
            EXPECT_FALSE(LangManager->GetText("ActionHint", def.Key).empty())
                << "language " << language << " slot " << def.Slot << " " << def.Key;
        }
    }
}

TEST_F(CommandTable, NoMenuItemShowsARawIdentifierInEitherLanguage) {
    for (const int32_t language : {LangEnglish, LangJapanese}) {
        // The old window goes before the language changes and the new one is built after it, so
        // the captions read below come from a window made entirely under that language. Without
        // the reset, the assignment would build the second window while the first still existed.
        Form.reset();
        test::StartLanguage(language);
        Form = std::make_unique<TFormMain>();
        for (QAction* action : Form->Actions()) {
            const QString text = action->text();
            // Text starting with the dots or with a tab has no caption in front of them: an empty
            // caption followed by a shortcut would read "\tCtrl+K".
            EXPECT_FALSE(text.startsWith(QStringLiteral("act")) || text.startsWith(QStringLiteral("...")) ||
                         text.startsWith(QLatin1Char('\t')))
                << "language " << language << ": " << action->objectName().toStdString() << " "
                << text.toStdString();
        }
    }
}

// Enabled states are read only after ActionListUpdate, so it is called again after each change to
// the points. A single point is enough to disable the three commands.
TEST_F(CommandTable, PendingSplinePointsDisableTheFileCommandsUntilTheCurveEnds) {
    Form->show();
    TDocumentWindow* window = Form->NewEditWindow();
    window->NewImage(16, 16, 24);
    Form->ActionListUpdate();
    for (const TActionId id : {TActionId::actFileNew, TActionId::actFileOpen, TActionId::actFileSave})
        EXPECT_TRUE(Form->Action(id)->isEnabled()) << ActionDef(id).Name;
    window->Tools().Polyline().AddPoint(TPoint{2, 2});
    Form->ActionListUpdate();
    for (const TActionId id : {TActionId::actFileNew, TActionId::actFileOpen, TActionId::actFileSave})
        EXPECT_FALSE(Form->Action(id)->isEnabled()) << ActionDef(id).Name;
    // The command must also be refused when it is run directly, not merely shown disabled: the
    // count stays at the one window opened above.
    EXPECT_FALSE(Form->ExecuteAction(TActionId::actFileNew));
    EXPECT_EQ(Form->EditWindows().size(), 1u);
    window->Tools().Polyline().Clear();
    Form->ActionListUpdate();
    EXPECT_TRUE(Form->Action(TActionId::actFileNew)->isEnabled());
}

// A local registry is used, so the deliberately failing command never touches those of the main
// window.
TEST_F(CommandTable, AnExceptionOfACommandBecomesAMessageBoxAndTheRegistryRefusesDoubles) {
    test::RecordingMessages messages;
    TCommandRegistry registry;
    registry.Add(TActionId::actHelpAbout, cnNone, [](const TCommandContext&) { throw EVellError("broken"); });
    // The refused second command leaves the first in place: running the action below still reports
    // "broken", which the empty one would not.
    EXPECT_THROW(registry.Add(TActionId::actHelpAbout, cnNone, [](const TCommandContext&) {}), EVellError);
    // The result says that the command was run, not that it succeeded, so it is true even though
    // the command threw.
    EXPECT_TRUE(registry.Execute(TActionId::actHelpAbout, TCommandContext{}));
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].Text, "broken");
    EXPECT_EQ(messages.Messages[0].Caption, "Vellumar");
    // Needs not met: the command does not run.
    registry.Add(TActionId::actHelpCont, cnWindow, [](const TCommandContext&) { FAIL(); });
    // A default context satisfies cnNone but not cnWindow. Should the command run all the same,
    // its FAIL reports it.
    EXPECT_FALSE(registry.Execute(TActionId::actHelpCont, TCommandContext{}));
}

} // namespace
} // namespace vell

namespace vell {
namespace {

// The window count goes 1, 2, 3, 4 over three drops on the background and stays at 4 for the drop
// on a document. The source's layer count tells a copy from a move.
TEST_F(CommandTable, ALayerRowDroppedOnTheBackgroundOpensAsANewImageAndShiftMovesIt) {
    // A move deletes the row's layer through the delete command, which asks nothing here.
    AppSettings.NotAskDelLayer = true;
    RegisterUndoRecordIO();
    // WorkFolder is a global, so its value is kept here and put back at the end for the tests that
    // follow.
    const std::string savedWorkFolder = WorkFolder;
    WorkFolder = test::FreshScratchFolder("table_work") + "/";
    // The fixture built its window before WorkFolder changed; this one is created with the scratch
    // folder already set.
    Form = std::make_unique<TFormMain>();
    Form->resize(900, 600);
    Form->show();
    TDocumentWindow* source = Form->NewEditWindow();
    source->NewImage(8, 8, 24);
    // A small window in the top left corner leaves the opposite corner of the background free for
    // the drop point.
    source->SubWindow()->setGeometry(0, 0, 200, 150);
    Form->ActionListUpdate();
    QWidget* background = Form->MdiArea()->viewport();
    const QPoint empty = background->mapToGlobal(QPoint(background->width() - 20, background->height() - 20));
    // If a child lay under the point, the drops would not land on the background and the counts
    // below would mean nothing.
    ASSERT_EQ(background->childAt(background->mapFromGlobal(empty)), nullptr);
    auto dropRow = [&](Qt::KeyboardModifiers held) {
        // Each drop on the background opens another window, so the source is made active again and
        // the list updated before row 0 is fetched.
        Form->MdiArea()->setActiveSubWindow(source->SubWindow());
        Form->ActionListUpdate();
        // The keys are down on the keyboard while the row travels, as a user holds them.
        if (held & Qt::ShiftModifier) QTest::keyPress(Form->LayerListBox(), Qt::Key_Shift, Qt::ShiftModifier);
        TQrLayerBtn* row = Form->LayerListBox()->GetButton(0);
        TControlDrag::Instance().Begin(row, Form->LayerListBox(), row->mapToGlobal(QPoint(2, 2)), nullptr);
        TControlDrag::Instance().MoveTo(empty);
        TControlDrag::Instance().DropAt(empty);
        // Shift is let go again so that it does not carry over into the next drop.
        if (held & Qt::ShiftModifier) QTest::keyRelease(Form->LayerListBox(), Qt::Key_Shift, Qt::NoModifier);
        // Events queued by the drop are handled here, before the caller counts windows and layers.
        QCoreApplication::processEvents();
    };
    // Shift with a single layer copies.
    dropRow(Qt::ShiftModifier);
    ASSERT_EQ(Form->EditWindows().size(), 2u);
    auto layers = [&] { return source->Document()->GetFrameRaw(0)->Layers->Count(); };
    EXPECT_EQ(layers(), 1);
    // Two layers: without Shift a copy, with Shift a move.
    source->Document()->GetFrameRaw(0)->Layers->Add(std::make_unique<TFastLayer>(nullptr));
    dropRow(Qt::NoModifier);
    EXPECT_EQ(Form->EditWindows().size(), 3u);
    EXPECT_EQ(layers(), 2);
    dropRow(Qt::ShiftModifier);
    EXPECT_EQ(Form->EditWindows().size(), 4u);
    // The move took the row's layer out of the source, from 2 to 1, while still opening a window
    // like a copy.
    EXPECT_EQ(layers(), 1);
    // Dropped on a document window, nothing opens.
    TControlDrag::Instance().Begin(Form->LayerListBox()->GetButton(0), Form->LayerListBox(), QPoint(),
                                   nullptr);
    const QPoint onWindow = source->View().Canvas()->mapToGlobal(QPoint(2, 2));
    TControlDrag::Instance().MoveTo(onWindow);
    TControlDrag::Instance().DropAt(onWindow);
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->EditWindows().size(), 4u);
    // The window is destroyed while WorkFolder still names the scratch folder; TearDown then
    // resets an empty pointer, which does nothing.
    Form.reset();
    WorkFolder = savedWorkFolder;
}

} // namespace
} // namespace vell

namespace vell {
namespace {

TEST_F(CommandTable, CategoriesAreNamedInBothLanguagesAndActionsFoundByIndex) {
    EXPECT_EQ(ActionCategoryIndex("File"), 0);
    EXPECT_EQ(ActionCategoryIndex("All Frames"), 4);
    EXPECT_EQ(ActionCategoryIndex("Preview"), 11);
    // Names must match exactly: "All Frames" with its space is 4, without it there is no match and
    // the answer is -1.
    EXPECT_EQ(ActionCategoryIndex("AllFrames"), -1);
    EXPECT_EQ(ActionCategoryIndex("Help"), -1);
    EXPECT_EQ(TranslateActionCategory("All Frames"), "All Frames");
    test::StartLanguage(LangJapanese);
    for (const char* name : ActionCategoryNames)
        EXPECT_FALSE(TranslateActionCategory(name).empty()) << name;
    EXPECT_EQ(Form->ActionIndex(Form->Action(TActionId::actFileSave)), ActionIndex(TActionId::actFileSave));
    // An action the window does not own gives -1 instead of an index.
    QAction stranger;
    EXPECT_EQ(Form->ActionIndex(&stranger), -1);
}

} // namespace
} // namespace vell
