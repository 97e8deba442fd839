// The Layer commands from the menu, the layer panel's buttons and the keys: each change is one undo
// step, hidden and locked layers refuse what they must, and the rows follow the document.
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/SelectLayer.h"
#include "document/LayerOwnKey.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormConfirm.h"
#include "editor/dialogs/FormLayerProp.h"
#include "editor/docks/FrameStrip.h"
#include "editor/docks/LayerPanel.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/BigScrollBox.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ShortcutDispatch.h"
#include "editor/shell/Tool.h"
#include "formats/UndoRecords.h"
#include "raster/DIBSurface.h"
#include "services/Folders.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace vell {
namespace {

// Exercises layer editing through a live main window and compares four views of the result: the
// document's layer stack, the panel's rows, the composite and the painted canvas. A fixture builds
// the window with one small red image, and the tests then act through menu actions, row buttons,
// drags, mouse clicks or keys. Undo behaviour is measured as a difference in the history count or
// cursor, read after the test has prepared its layers and frames. Where a modal dialog is
// expected, its answer is registered before the action that opens it.
constexpr uint32_t Red = 0xFF0000;

// Stack index 0 is the bottom layer, and row i stands for layer i as long as the stack holds no
// temporary layer. The accessors look the object up again on each call, so they stay usable after
// a command has added, removed or reordered layers; a reference kept across such a command may
// not.
struct LayerCommands : ::testing::Test {
    void SetUp() override {
        test::EditorApplication();
        test::ClearSettings();
        // The settings are global, and some tests change keys or dialog options, so they start
        // from defaults here rather than from what the previous test left.
        AppSettings = TAppSettings();
        // With this set, adding a layer does not open the properties dialog, which would wait for
        // an answer. The question asked when several frames are selected still appears.
        AppSettings.LayerNoDialog = true;
        AppSettings.NotAskDelLayer = true;
        AppSettings.NotAskCombineLayer = true;
        test::StartLanguage();
        // Deleted layers are kept in undo files there.
        RegisterUndoRecordIO();
        SavedWorkFolder = WorkFolder;
        // A fresh folder keeps one test's undo files apart from another's. The old path is saved
        // first because WorkFolder is global and TearDown has to put it back.
        WorkFolder = test::FreshScratchFolder("layer_work") + "/";
        InstallEditorCommands();
        Form = std::make_unique<TFormMain>();
        Form->show();
        Window = Form->NewEditWindow();
        Window->NewImage(8, 8, 24);
        Window->View().SetZoom(400);
        // The fill goes straight to the surface instead of through a command, so the stack is
        // refreshed afterwards to bring the composite up to date.
        Pixels(0).FillRect(Pixels(0).GetBounds(), Red);
        Stack().Refresh();
        Form->ActionListUpdate();
        // Drops whatever was reported during setup, so that Told answers for the test body alone.
        Messages.Messages.clear();
    }
    void TearDown() override {
        // The form goes first, while the language and the work folder it was running with are
        // still in place.
        Form.reset();
        LangManager.reset();
        WorkFolder = SavedWorkFolder;
    }

    TFrameList& Doc() { return *Window->Document(); }
    // A negative frame means the one the window shows now, so Stack() follows a change of frame
    // while Stack(2) stays with the third.
    TFastLayerList& Stack(int32_t frame = -1) {
        return *Doc().GetFrameRaw(frame < 0 ? Window->FrameIndex() : frame)->Layers;
    }
    // Looks in the shown frame only, as does Pixels; layers of another frame are reached through
    // Stack(f).
    TCustomLayer& Layer(int32_t i) { return *Stack().GetRealLayer(i); }
    TDIBSurface& Pixels(int32_t i) { return *Layer(i).GetSurface(); }
    TQrLayerListBox& Box() { return *Form->LayerListBox(); }
    TQrLayerBtn& Row(int32_t i) { return *Box().GetButton(i); }
    int32_t ActiveRow() { return Box().IndexOfButton(Box().GetActive()); }
    // Lists from the bottom up: {base, "Layer2"} has Layer2 lying on top.
    std::vector<std::string> Names(int32_t frame = -1) {
        std::vector<std::string> names;
        for (int32_t i = 0; i < Stack(frame).Count(); ++i)
            names.push_back(Stack(frame).GetLayer(i)->Name);
        return names;
    }
    // Updates the actions before running, since a test may have changed the document directly, and
    // again afterwards so that checks of enabled states see the result. Tests that expect a
    // refusal or a cancel ignore the returned value.
    bool Run(TActionId id) {
        Form->ActionListUpdate();
        const bool ran = Form->ExecuteAction(id);
        Form->ActionListUpdate();
        return ran;
    }
    // Reads the composite of the shown frame, without involving the window. Together with OnCanvas
    // it separates a wrong blend from a canvas that was not repainted.
    uint32_t Shown(int32_t x, int32_t y) { return Stack().Composite->Surface->GetPixel(x, y); }
    // What the canvas shows at image pixel (x, y), once the window has followed what it heard.
    uint32_t OnCanvas(int32_t x, int32_t y) {
        QApplication::processEvents();
        // The mapped point is the corner of an enlarged image pixel; one step inwards keeps
        // rounding at the edge from reading a neighbour.
        const QPoint p = Window->View().ImageToClient(TPoint{x, y}) + QPoint(1, 1);
        return Window->View().Canvas()->ViewBuffer.GetPixel(p.x(), p.y());
    }
    // A pen dot at (3, 3) in blue on the current layer.
    void PenDot() {
        Form->Tools().SetTool(dtPen);
        Form->Colors().SetFirstColor(0x0000FF);
        // The click enters through the canvas widget like a user's, so the checks for hidden and
        // locked layers apply. Writing to the surface directly would pass them by.
        QTest::mouseClick(Window->View().Canvas(), Qt::LeftButton, {},
                          Window->View().ImageToClient(TPoint{3, 3}) + QPoint(1, 1));
        Form->ActionListUpdate();
    }
    // Compares with the text the loaded language gives for the key, so the wording may change
    // freely. It matches any message since the last clear; clear the list first when the same
    // message may already have been recorded.
    bool Told(const char* key) {
        for (const test::TRecordedMessage& m : Messages.Messages)
            if (m.Text == LangString("Message", key)) return true;
        return false;
    }

    // The rows show the shown frame's layers as they are (bound to each, captioned, marked) and the
    // window's current layer is the active row.
    void ExpectRowsShowTheLayers(const std::string& when) {
        SCOPED_TRACE(when);
        std::vector<TCustomLayer*> layers;
        // Temporary layers have no row. With A, a temporary layer and B in the stack, the expected
        // rows are A and B, so row 1 pairs with stack index 2.
        for (int32_t i = 0; i < Stack().Count(); ++i)
            if (!Stack().GetLayer(i)->Temporary) layers.push_back(Stack().GetLayer(i));
        // The counts must agree before the loop, because the row number indexes the layer list. A
        // failed ASSERT leaves this helper only; the calling test carries on.
        ASSERT_EQ(Box().GetCount(), static_cast<int32_t>(layers.size()));
        for (int32_t i = 0; i < Box().GetCount(); ++i) {
            // Compares addresses, so a row still bound to a deleted layer is caught even when its
            // caption looks right, and its pointer is never followed.
            ASSERT_EQ(Row(i).Layer, layers[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(Row(i).GetCaption().toStdString(), layers[static_cast<size_t>(i)]->Name) << i;
            EXPECT_EQ(Row(i).GetLayerVisible(), layers[static_cast<size_t>(i)]->Visible) << i;
            EXPECT_EQ(Row(i).GetLock(), layers[static_cast<size_t>(i)]->Lock) << i;
        }
        EXPECT_EQ(ActiveRow(), Window->LayerIndex());
    }

    test::RecordingMessages Messages;
    std::string SavedWorkFolder;
    std::unique_ptr<TFormMain> Form;
    // Not owned here: it comes from the form and must not be used once TearDown has reset Form.
    TDocumentWindow* Window = nullptr;
};

TEST_F(LayerCommands, AddDuplicateMoveDeleteAndCombineReshapeTheStackOneStepEach) {
    // The first layer's name is read, not spelled out, so the test does not depend on what a new
    // image calls it.
    const std::string base = Layer(0).Name;
    const int32_t steps = Doc().UndoCount();
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    EXPECT_EQ(Names(), (std::vector<std::string>{base, "Layer2"}));
    EXPECT_EQ(ActiveRow(), 1);
    ASSERT_TRUE(Run(TActionId::actLayerDupli));
    EXPECT_EQ(Names(), (std::vector<std::string>{base, "Layer2", "Copy_Layer2"}));
    EXPECT_EQ(Box().GetCount(), 3);
    EXPECT_EQ(Row(2).GetCaption(), QStringLiteral("Copy_Layer2"));

    // Up is closed at the top; down moves the layer and its row stays the current one.
    EXPECT_FALSE(Form->Action(TActionId::actLayerMoveUp)->isEnabled());
    ASSERT_TRUE(Run(TActionId::actLayerMoveDown));
    EXPECT_EQ(Names(), (std::vector<std::string>{base, "Copy_Layer2", "Layer2"}));
    EXPECT_EQ(ActiveRow(), 1);
    EXPECT_EQ(Row(1).GetCaption(), QStringLiteral("Copy_Layer2"));

    // Delete takes the current layer, which is the copy at index 1 after the move, so base and
    // Layer2 remain.
    ASSERT_TRUE(Run(TActionId::actLayerDel));
    EXPECT_EQ(Names(), (std::vector<std::string>{base, "Layer2"}));
    EXPECT_EQ(Box().GetCount(), 2);
    // Add, duplicate, move and delete make the four steps.
    EXPECT_EQ(Doc().UndoCount(), steps + 4);

    // The next-layer key walks the rows round.
    AppSettings.Keys[2] = 'Z';
    // The table is built from the key settings, so a changed key has no effect until it is
    // rebuilt.
    Form->Shortcuts().BuildShortcutTable();
    QApplication::setActiveWindow(Form.get());
    Window->View().Canvas()->setFocus();
    const int32_t from = ActiveRow();
    // Qt offers a key as a ShortcutOverride before delivering the press; both are sent by hand in
    // that order to imitate a real key stroke.
    QKeyEvent over(QEvent::ShortcutOverride, Qt::Key_Z, Qt::NoModifier);
    QApplication::sendEvent(Window->View().Canvas(), &over);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier);
    QApplication::sendEvent(Window->View().Canvas(), &press);
    // With two rows this is the other one: from 0 to 1, or from 1 round to 0. The check therefore
    // holds whichever row the delete left current.
    EXPECT_EQ(ActiveRow(), (from + 1) % 2);

    // Combining the two visible layers leaves one showing what both showed.
    const uint32_t shown = Shown(2, 2);
    ASSERT_TRUE(Run(TActionId::actLayerCombine));
    EXPECT_EQ(Stack().Count(), 1);
    EXPECT_EQ(Box().GetCount(), 1);
    EXPECT_EQ(Shown(2, 2), shown);
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    EXPECT_EQ(Names(), (std::vector<std::string>{base, "Layer2"}));
    EXPECT_EQ(Box().GetCount(), 2);
}

TEST_F(LayerCommands, AddOverThreeSelectedFramesAsksOnceAndOneUndoRemovesAll) {
    Doc().AddFrame(true);
    Doc().AddFrame(true);
    Window->SetSelectedFrames({0, 1, 2});
    // Read after the frames were added, so their own history does not count.
    const int32_t steps = Doc().UndoCount();

    // Declining must leave all three frames alone, not just the shown one, so each still has its
    // single layer.
    test::WhenModal<TFormConfirm>([](TFormConfirm& form) { form.reject(); });
    Run(TActionId::actLayerAdd);
    for (int32_t f = 0; f < 3; ++f)
        EXPECT_EQ(Stack(f).Count(), 1) << f;

    test::WhenModal<TFormConfirm>([](TFormConfirm& form) { form.accept(); });
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    for (int32_t f = 0; f < 3; ++f)
        EXPECT_EQ(Stack(f).Count(), 2) << f;
    // Three stacks changed, yet the history grew by one, which is why the single undo below
    // empties all of them of the new layer.
    EXPECT_EQ(Doc().UndoCount(), steps + 1);
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    for (int32_t f = 0; f < 3; ++f)
        EXPECT_EQ(Stack(f).Count(), 1) << f;

    // Delete over the same frames leaves a frame whose only layer is the one named.
    ASSERT_TRUE(Run(TActionId::actEditRedo));
    // Taken out on the stack itself, not by the command, so frame 2 is left with Layer2 alone
    // while frames 0 and 1 have two layers.
    Stack(2).DeleteLayer(0);
    test::WhenModal<TFormConfirm>([](TFormConfirm& form) { form.accept(); });
    // Frames 0 and 1 go from two layers to one. Frame 2 also ends at one because its last layer is
    // kept, although it bears the name being deleted.
    ASSERT_TRUE(Run(TActionId::actLayerDel));
    for (int32_t f = 0; f < 3; ++f)
        EXPECT_EQ(Stack(f).Count(), 1) << f;
    EXPECT_EQ(Names(2), (std::vector<std::string>{"Layer2"}));
}

TEST_F(LayerCommands, TheEyeHidesTheLayerFromViewAndPenAndTwoClicksAreOneStep) {
    const int32_t steps = Doc().UndoCount();
    ASSERT_EQ(Shown(3, 3), Red);
    Row(0).ShowButton()->click();
    EXPECT_FALSE(Layer(0).Visible);
    EXPECT_FALSE(Row(0).GetLayerVisible());
    EXPECT_NE(Shown(3, 3), Red);
    EXPECT_NE(OnCanvas(3, 3), Red);

    PenDot();
    // The dot would have been blue, so a red pixel proves the pen wrote nothing to the hidden
    // layer.
    EXPECT_EQ(Pixels(0).GetPixel(3, 3), Red);
    EXPECT_TRUE(Told("LayerInvisible"));

    Row(0).ShowButton()->click();
    EXPECT_TRUE(Layer(0).Visible);
    EXPECT_TRUE(Row(0).GetLayerVisible());
    EXPECT_EQ(Shown(3, 3), Red);
    // The second click joined the first's step, which no history notice announces: the layer does.
    EXPECT_EQ(OnCanvas(3, 3), Red);
    EXPECT_EQ(Doc().UndoCount(), steps + 1);
    // The joined step runs from visible to visible, so undoing it leaves the eye on; the cursor is
    // what shows that the step was taken back.
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    EXPECT_TRUE(Layer(0).Visible);
    EXPECT_EQ(Doc().HistoryCursor, steps);
}

TEST_F(LayerCommands, ALockedLayerRefusesPenAndDeleteAndTheTrash) {
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    // Gives the new layer a known colour, so that a blue dot from the pen would stand out.
    Pixels(1).FillRect(Pixels(1).GetBounds(), Red);
    Row(1).LockButton()->click();
    ASSERT_EQ(Layer(1).Lock, lkLocked);
    EXPECT_EQ(Row(1).GetLock(), lkLocked);

    PenDot();
    EXPECT_EQ(Pixels(1).GetPixel(3, 3), Red);
    EXPECT_TRUE(Told("LayerLocked"));

    // The refused pen left the same message, which would let the check after the delete pass
    // without a new one.
    Messages.Messages.clear();
    Run(TActionId::actLayerDel);
    EXPECT_EQ(Stack().Count(), 2);
    EXPECT_TRUE(Told("LayerLocked"));

    // The trash takes the unlocked row only, and deletes it through the delete command.
    auto* dust = Form->findChild<QLabel*>(QStringLiteral("LayerDust"));
    ASSERT_NE(dust, nullptr);
    const QPoint onDust = dust->mapToGlobal(dust->rect().center());
    // The locked row goes first: its refusal keeps the indices, so row 0 is still the unlocked one
    // on the second pass. When that is gone, the locked layer has moved down to index 0.
    for (int32_t row : {1, 0}) {
        TControlDrag::Instance().Begin(&Row(row), &Box(), Row(row).mapToGlobal(QPoint(2, 2)), {});
        TControlDrag::Instance().MoveTo(onDust);
        TControlDrag::Instance().DropAt(onDust);
        // Lets events posted by the drop run before the next drag or the final count.
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(Stack().Count(), 1);
    EXPECT_EQ(Layer(0).Lock, lkLocked);
}

TEST_F(LayerCommands, PropertiesForAllGoToEveryLayerOfTheSameNameAsOneStep) {
    Doc().AddFrame(true);
    // The command finds its targets by name, so the second frame's layer is given the same one.
    Stack(1).GetLayer(0)->Name = Layer(0).Name;
    const int32_t steps = Doc().UndoCount();
    test::WhenModal<TFormLayerProp>([](TFormLayerProp& form) {
        form.SetLayerName("Sky");
        form.accept();
    });
    ASSERT_TRUE(Run(TActionId::actLayerPropAll));
    EXPECT_EQ(Layer(0).Name, "Sky");
    EXPECT_EQ(Stack(1).GetLayer(0)->Name, "Sky");
    EXPECT_EQ(Doc().UndoCount(), steps + 1);
}

TEST_F(LayerCommands, ARowDroppedOnAnotherReordersTheStackAsOneStep) {
    const std::string base = Layer(0).Name;
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    const int32_t steps = Doc().UndoCount();
    // What the panel raises when row 1 is dropped on row 0.
    bool accept = true;
    // Calls the handler directly with from 1 and to 0, leaving the mouse drag out. {base,
    // "Layer2"} becomes {"Layer2", base}, and the moved layer stays current, now in row 0.
    Box().OnOrderChange(&Box(), 1, 0, accept);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Layer2", base}));
    EXPECT_EQ(Row(0).GetCaption(), QStringLiteral("Layer2"));
    EXPECT_EQ(ActiveRow(), 0);
    EXPECT_EQ(Doc().UndoCount(), steps + 1);
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    EXPECT_EQ(Names(), (std::vector<std::string>{base, "Layer2"}));
    EXPECT_EQ(Row(1).GetCaption(), QStringLiteral("Layer2"));
}

TEST_F(LayerCommands, AFloatingSelectionIsDrawnBackWhenAnotherLayerBecomesCurrent) {
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    // Adding made the new layer current; the selection has to be lifted from the red layer below
    // it.
    Box().SetActive(&Row(0));
    Stack().Selection->SelectRect(TRect{1, 1, 4, 4});
    Stack().SetSelectionActive(true);
    // Lifting turns the selected pixels into a floating layer over layer 0. The assertion after it
    // makes sure there is one, or the later check for -1 would prove nothing.
    Stack().LiftSelection(0, false, true, false, 0);
    ASSERT_NE(Stack().FloatIndex(0), -1);
    Box().SetActive(&Row(1));
    EXPECT_EQ(Stack().FloatIndex(0), -1);
    // Pixel (2, 2) lies inside the selected rectangle, so red here means the lifted pixels were
    // returned and not merely discarded.
    EXPECT_EQ(Pixels(0).GetPixel(2, 2), Red);
    EXPECT_EQ(Window->LayerIndex(), 1);
}

TEST_F(LayerCommands, LockAllLeavesHiddenLayersAndOtherFramesAsTheCommandSays) {
    Doc().AddFrame(true);
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    Row(0).ShowButton()->click();
    // Reaches both frames but passes over hidden layers: layer 1 here and the other frame's layer
    // are locked, while layer 0, hidden just above, stays free.
    ASSERT_TRUE(Run(TActionId::actLayerAllLayerLockAll));
    EXPECT_EQ(Layer(0).Lock, lkNone);
    EXPECT_EQ(Layer(1).Lock, lkLocked);
    EXPECT_EQ(Row(1).GetLock(), lkLocked);
    EXPECT_EQ(Stack(1).GetLayer(0)->Lock, lkLocked);
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    EXPECT_EQ(Layer(1).Lock, lkNone);
    EXPECT_EQ(Row(1).GetLock(), lkNone);
    // Those of the current frame only.
    ASSERT_TRUE(Run(TActionId::actLayerAllFrameLockTrans));
    EXPECT_EQ(Layer(1).Lock, lkTransLocked);
    EXPECT_EQ(Stack(1).GetLayer(0)->Lock, lkNone);
}

TEST_F(LayerCommands, TheAlphaButtonSwitchesAHalfOpacityOffAndBack) {
    Layer(0).SetAlpha(128);
    // The opacity was set on the layer directly, so the panels are bound again for the row to pick
    // it up.
    TFormEdit::Of(Window)->BindPanels();
    ASSERT_TRUE(Row(0).GetAlpha());
    const int32_t steps = Doc().UndoCount();
    Row(0).AlphaButton()->click();
    // Switched off, the opacity is kept as its negative: 128 becomes -128, and the next click
    // turns it back to 128. The chosen strength is not lost.
    EXPECT_EQ(Layer(0).GetAlpha(), -128);
    EXPECT_FALSE(Row(0).GetAlpha());
    Row(0).AlphaButton()->click();
    EXPECT_EQ(Layer(0).GetAlpha(), 128);
    EXPECT_TRUE(Row(0).GetAlpha());
    // The two clicks joined into one step; the count goes to steps + 2 only with the click after
    // the save.
    EXPECT_EQ(Doc().UndoCount(), steps + 1);

    // A click after saving starts a step of its own, so the change counts as unsaved.
    Doc().MarkSaved();
    Row(0).AlphaButton()->click();
    EXPECT_EQ(Doc().UndoCount(), steps + 2);
    EXPECT_TRUE(Doc().Modified);
}

TEST_F(LayerCommands, PropertiesChangeOnlyWhatTheDialogChanged) {
    // Clears the modified state first, so the check below can tell whether a dialog without effect
    // set it.
    Doc().MarkSaved();
    const int32_t steps = Doc().UndoCount();
    const std::string name = Layer(0).Name;
    // OK with nothing changed, and Cancel after a change: no step, nothing modified.
    test::WhenModal<TFormLayerProp>([](TFormLayerProp& form) { form.accept(); });
    // The command reports that it ran even though OK changed nothing; the unchanged undo count is
    // what shows that no step was made.
    ASSERT_TRUE(Run(TActionId::actLayerProp));
    test::WhenModal<TFormLayerProp>([](TFormLayerProp& form) {
        form.SetLayerName("Sky");
        form.reject();
    });
    Row(0).ConfigButton()->click();
    EXPECT_EQ(Doc().UndoCount(), steps);
    EXPECT_FALSE(Doc().Modified);
    EXPECT_EQ(Layer(0).Name, name);

    test::WhenModal<TFormLayerProp>([](TFormLayerProp& form) {
        form.SetLayerName("Sky");
        form.accept();
    });
    Row(0).ConfigButton()->click();
    EXPECT_EQ(Layer(0).Name, "Sky");
    EXPECT_EQ(Row(0).GetCaption(), QStringLiteral("Sky"));
    EXPECT_EQ(Doc().UndoCount(), steps + 1);
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    EXPECT_EQ(Layer(0).Name, name);

    // A new layer through the dialog takes the name given there; Cancel adds nothing.
    AppSettings.LayerNoDialog = false;
    test::WhenModal<TFormLayerProp>([](TFormLayerProp& form) { form.reject(); });
    Run(TActionId::actLayerAdd);
    EXPECT_EQ(Stack().Count(), 1);
    test::WhenModal<TFormLayerProp>([](TFormLayerProp& form) {
        form.SetLayerName("Ground");
        form.accept();
    });
    Run(TActionId::actLayerAdd);
    EXPECT_EQ(Names().back(), "Ground");
}

TEST_F(LayerCommands, TheRowsFollowEveryLayerStepItsUndoAndItsRedo) {
    // Each step as the menu or the panel runs it; after it, its undo and its redo, the rows are the
    // shown frame's layers (never one that is gone) with the current one active.
    AppSettings.HideAffectSelFrames = true;
    // Two adds give three layers, enough for moving down, deleting and combining to have a
    // neighbour to work with.
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    ExpectRowsShowTheLayers("three layers");
    // The steps look up their rows when they are called, not when the table is built. Each one
    // starts from the same three layers, because the loop ends with an undo.
    const struct {
        const char* Name;
        std::function<void()> Step;
    } steps[] = {
        {"add", [&] { ASSERT_TRUE(Run(TActionId::actLayerAdd)); }},
        {"delete", [&] { ASSERT_TRUE(Run(TActionId::actLayerDel)); }},
        {"move down", [&] { ASSERT_TRUE(Run(TActionId::actLayerMoveDown)); }},
        {"duplicate", [&] { ASSERT_TRUE(Run(TActionId::actLayerDupli)); }},
        {"combine", [&] { ASSERT_TRUE(Run(TActionId::actLayerCombine)); }},
        {"eye", [&] { Row(0).ShowButton()->click(); }},
        {"lock", [&] { ASSERT_TRUE(Run(TActionId::actLayerAllFrameLockAll)); }},
        {"reverse visibility", [&] { ASSERT_TRUE(Run(TActionId::actLayerReverseVisible)); }},
    };
    for (const auto& step : steps) {
        const int32_t before = Doc().HistoryCursor;
        step.Step();
        // An ASSERT that fails inside a step leaves only its lambda, so this check also stops the
        // test when a command did not run. The cursor is compared because undo moves it back,
        // giving every round the same starting point.
        ASSERT_GT(Doc().HistoryCursor, before) << step.Name;
        ExpectRowsShowTheLayers(std::string(step.Name));
        ASSERT_TRUE(Run(TActionId::actEditUndo));
        ExpectRowsShowTheLayers(std::string("undo of ") + step.Name);
        ASSERT_TRUE(Run(TActionId::actEditRedo));
        ExpectRowsShowTheLayers(std::string("redo of ") + step.Name);
        ASSERT_TRUE(Run(TActionId::actEditUndo));
    }
}

TEST_F(LayerCommands, TheCanvasShowsEveryLayerChangeItsUndoAndItsRedo) {
    // An opaque blue layer over the red one; each change below leaves the red one showing, as the
    // panel, the menu or a dialog makes it, and without anyone but the document telling the canvas.
    constexpr uint32_t Blue = 0x0000FF;
    AppSettings.HideAffectSelFrames = true;
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    TLayerOwnKey::Set(Layer(1), -1);
    Pixels(1).FillRect(Pixels(1).GetBounds(), Blue);
    // The pixels were written directly, so the layer has to announce the change before the canvas
    // can show blue.
    Layer(1).SetChanged();
    ASSERT_EQ(OnCanvas(3, 3), Blue);
    const struct {
        const char* Name;
        std::function<void()> Change;
    } changes[] = {
        {"eye", [&] { Row(1).ShowButton()->click(); }},
        {"row dropped below",
         [&] {
             bool accept = true;
             Box().OnOrderChange(&Box(), 1, 0, accept);
         }},
        {"move down", [&] { ASSERT_TRUE(Run(TActionId::actLayerMoveDown)); }},
        {"delete", [&] { ASSERT_TRUE(Run(TActionId::actLayerDel)); }},
        {"properties",
         [&] {
             // Filled in while the dialog is open and checked after it closes. It starts false, so
             // the test also fails if the dialog never appeared.
             bool previewed = false;
             test::WhenModal<TFormLayerProp>([&](TFormLayerProp& form) {
                 // An opacity of 0 makes the blue layer fully transparent, so the red one below
                 // must show through.
                 form.SetAlphaBlend(0);
                 // The dialog previews the opacity on the canvas while it stays open.
                 previewed = OnCanvas(3, 3) == Red;
                 form.accept();
             });
             ASSERT_TRUE(Run(TActionId::actLayerProp));
             EXPECT_TRUE(previewed);
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.Name);
        // The blue layer current, as a click on its row makes it.
        QTest::mouseClick(Row(1).NameLabel(), Qt::LeftButton);
        // The earlier undo need not leave the blue layer current, so the click is confirmed before
        // a change that acts on the current layer.
        ASSERT_EQ(Window->LayerIndex(), 1);
        change.Change();
        // Nothing here refreshes the stack or the view by hand; OnCanvas only lets pending events
        // run. A change that fails to notify the window leaves the old colour on show.
        EXPECT_EQ(OnCanvas(3, 3), Red);
        ASSERT_TRUE(Run(TActionId::actEditUndo));
        EXPECT_EQ(OnCanvas(3, 3), Blue);
        ASSERT_TRUE(Run(TActionId::actEditRedo));
        EXPECT_EQ(OnCanvas(3, 3), Red);
        // Puts the blue layer back on top, visible and opaque, for the next change.
        ASSERT_TRUE(Run(TActionId::actEditUndo));
    }
}

TEST_F(LayerCommands, NextAndPreviousLayerChooseThroughTheWindowAndTheRowFollows) {
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    ASSERT_EQ(Window->LayerIndex(), 2);
    ASSERT_TRUE(Run(TActionId::actLayerPrev));
    EXPECT_EQ(Window->LayerIndex(), 1);
    EXPECT_EQ(ActiveRow(), 1);
    ASSERT_TRUE(Run(TActionId::actLayerPrev));
    // The window goes from 2 to 1, then to 0, and next brings it back to 1, so both directions are
    // seen to move by one layer.
    ASSERT_TRUE(Run(TActionId::actLayerNext));
    EXPECT_EQ(Window->LayerIndex(), 1);
    EXPECT_EQ(ActiveRow(), 1);
    // A click on a row is the user's choice: the window takes it.
    QTest::mouseClick(Row(2).NameLabel(), Qt::LeftButton);
    EXPECT_EQ(Window->LayerIndex(), 2);
    EXPECT_EQ(ActiveRow(), 2);
}

} // namespace
} // namespace vell
