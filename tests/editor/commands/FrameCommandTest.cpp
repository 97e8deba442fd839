// The Frame commands from the menu, the frame strip and the keys: frames are added where asked, deleted
// and reversed as one undo step each, and the strip and the layer panel follow the current frame.
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/SelectLayer.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormFrameProp.h"
#include "editor/dialogs/FormNewImg.h"
#include "editor/docks/FrameStrip.h"
#include "editor/docks/LayerPanel.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/MainStatusBar.h"
#include "editor/shell/ShortcutDispatch.h"
#include "formats/UndoRecords.h"
#include "raster/DIBSurface.h"
#include "services/Folders.h"
#include "widgets/PanelCommon.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTest>
#include <QToolButton>

namespace vell {
namespace {

// Runs frame commands on a real main window and compares three views of the result: the document's
// frame list, the cells of the strip and the frames the window holds as chosen. A test starts from
// one 8x8 image in a new window, builds its frames with MakeFrames, chooses cells with Select and
// runs a command with Run. Names then gives the frame order as a short string such as ABC, and
// undo is checked by reading that string again. The settings and the work folder are globals that
// outlive a test, so SetUp resets them and TearDown puts the folder back.
struct FrameCommands : ::testing::Test {
    // The order matters: Qt needs its application object before a widget is made, and the
    // settings, language, undo records and commands are in place before the form is built on them.
    void SetUp() override {
        test::EditorApplication();
        test::ClearSettings();
        AppSettings = TAppSettings();
        // With these three set, adding a frame, deleting one and adding a layer run without
        // stopping in a modal dialog. A test that wants the dialog clears the flag itself.
        AppSettings.FrameNoDialog = true;
        AppSettings.NotAskDelFrame = true;
        AppSettings.LayerNoDialog = true;
        test::StartLanguage();
        // Deleted frames are kept in undo files there.
        RegisterUndoRecordIO();
        // The folder is a global, so its old value is kept for TearDown. The scratch folder keeps
        // the undo files of deleted frames away from it.
        SavedWorkFolder = WorkFolder;
        WorkFolder = test::FreshScratchFolder("frame_work") + "/";
        InstallEditorCommands();
        Form = std::make_unique<TFormMain>();
        Form->show();
        Window = Form->NewEditWindow();
        // The new image already has one frame, so frame counts in the tests start from 1.
        Window->NewImage(8, 8, 24);
        Form->ActionListUpdate();
    }
    // The form is destroyed first, while the language manager and the scratch work folder are
    // still in place for anything its closing uses.
    void TearDown() override {
        Form.reset();
        LangManager.reset();
        WorkFolder = SavedWorkFolder;
    }

    TFrameList& Doc() { return *Window->Document(); }
    TQrFrameListBox& Strip() { return *Form->FrameListBox(); }
    // Read from the strip and not from the window, so that comparing it with the window's
    // FrameIndex is a real check of the two against each other.
    int32_t Active() { return Strip().IndexOfButton(Strip().GetActive()); }
    // The actions are refreshed before the command, so it meets the present document and
    // selection, and afterwards, so the test reads what follows from it. True means that the
    // command ran, not that it changed anything: adding a frame and cancelling its dialog also
    // gives true.
    bool Run(TActionId id) {
        Form->ActionListUpdate();
        const bool ran = Form->ExecuteAction(id);
        Form->ActionListUpdate();
        return ran;
    }
    bool Enabled(TActionId id) {
        Form->ActionListUpdate();
        return Form->Action(id)->isEnabled();
    }
    // Frames named A, B, C ... with the cell of current active.
    void MakeFrames(int32_t count, int32_t current) {
        // Adding must be enabled here, so nothing may be selected in the image; otherwise the
        // count would not grow and the loop would not end. Frames beyond count are not removed.
        while (Doc().Count() < count)
            Run(TActionId::actFrameAdd);
        // Index 0 becomes A, index 4 becomes E. The names are written straight into the frames,
        // which makes no undo step and tells no panel, so a test that looks at captions binds the
        // panels again.
        for (int32_t i = 0; i < count; ++i)
            Doc().GetFrameRaw(i)->Name = std::string(1, char('A' + i));
        Select({}, current);
    }
    // The cell of active clicked, then the cells chosen with it (the window keeps them).
    void Select(std::vector<int32_t> cells, int32_t active) {
        // The cell is activated before the choice is set, because showing another frame can reduce
        // the choice to that frame alone. In the other order the given cells could be lost.
        Strip().SetActive(Strip().GetButton(active));
        Window->SetSelectedFrames(std::move(cells));
        Form->ActionListUpdate();
    }
    // There is no separator, so a letter's position is its frame's index only while the names are
    // one letter long.
    std::string Names() {
        std::string names;
        for (int32_t i = 0; i < Doc().Count(); ++i)
            names += Doc().GetFrameRaw(i)->Name;
        return names;
    }
    // Gives an empty string when no row is active or the active row has no layer, so a comparison
    // fails instead of crashing.
    std::string ActiveLayerName() {
        TQrLayerBtn* row = Form->LayerListBox()->GetActive();
        return row != nullptr && row->Layer != nullptr ? row->Layer->Name : std::string();
    }
    // For a real key Qt sends the focused widget a ShortcutOverride and then the KeyPress.
    // sendEvent delivers just the event it is given, so both are sent here in that order.
    void Key(Qt::Key key) {
        QKeyEvent over(QEvent::ShortcutOverride, key, Qt::NoModifier);
        QApplication::sendEvent(Window->View().Canvas(), &over);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(Window->View().Canvas(), &press);
        Form->ActionListUpdate();
    }

    // The cells are the document's frames, captioned, the window's frame active and its chosen
    // frames selected.
    void ExpectCellsShowTheFrames(const std::string& when) {
        SCOPED_TRACE(when);
        // The loop below uses one index for both lists, so differing counts must stop the helper.
        // An ASSERT returns from this helper alone; the calling test goes on.
        ASSERT_EQ(Strip().GetCount(), Doc().Count());
        for (int32_t i = 0; i < Doc().Count(); ++i) {
            // Compares the pointers, so a cell still holding a frame that undo or redo has
            // replaced is caught even if both have the same name.
            ASSERT_EQ(Strip().GetButton(i)->Frame, Doc().GetFrameRaw(i)) << i;
            EXPECT_EQ(Strip().GetButton(i)->GetCaption().toStdString(), Doc().GetFrameRaw(i)->GetDisplayName());
        }
        EXPECT_EQ(Active(), Window->FrameIndex());
        // Collected in rising order, so the window's list must be sorted too for the two to be
        // equal.
        std::vector<int32_t> selected;
        for (int32_t i = 0; i < Strip().GetCount(); ++i)
            if (Strip().GetButton(i)->GetSelected()) selected.push_back(i);
        EXPECT_EQ(selected, Window->SelectedFrames());
    }

    // Owns the main window. Window below is a plain pointer obtained from it and must not be used
    // once this is reset.
    std::unique_ptr<TFormMain> Form;
    TDocumentWindow* Window = nullptr;
    std::string SavedWorkFolder;
};

TEST_F(FrameCommands, AddInsertAndDuplicatePlaceTheNewFrameAndMakeItCurrent) {
    struct Case {
        TActionId Id;
        std::string Names;
        int32_t Active;
    };
    // B is current; "%" stands for a frame with the default name.
    const Case cases[] = {
        {TActionId::actFrameAdd, "ABC%", 3},    {TActionId::actFrameAddL, "A%BC", 1},
        {TActionId::actFrameAddR, "AB%C", 2},   {TActionId::actFrameDupli, "ABCc", 3},
        {TActionId::actFrameDupliL, "AcBC", 1}, {TActionId::actFrameDupliR, "ABcC", 2},
    };
    MakeFrames(3, 1);
    // The cases are independent: the undo at the end of a round brings back ABC, and the next
    // round makes B current again before its command.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Id));
        Select({}, 1);
        ASSERT_TRUE(Run(c.Id));
        std::string names;
        for (int32_t i = 0; i < Doc().Count(); ++i) {
            const std::string& name = Doc().GetFrameRaw(i)->Name;
            // Shortens long names to one sign so that the order can be read. Duplicating B to its
            // left gives A, Copy_B, B, C, which becomes AcBC with the copy at index 1.
            names += name == AppSettings.DefFrameName ? "%" : name == "Copy_B" ? "c" : name;
        }
        EXPECT_EQ(names, c.Names);
        EXPECT_EQ(Active(), c.Active);
        EXPECT_EQ(Strip().GetCount(), 4);
        const TFrame& added = *Doc().GetFrameRaw(c.Active);
        // This holds for the duplicates as well, because B was itself added with the default
        // delay.
        EXPECT_EQ(added.Delay, AppSettings.DefDelay);
        // The cell shows the frame's number, not the placeholder.
        EXPECT_EQ(Strip().GetButton(c.Active)->GetCaption().toStdString(), added.GetDisplayName());
        EXPECT_EQ(Strip().GetButton(c.Active)->GetCaption().contains('%'), false);
        ASSERT_TRUE(Run(TActionId::actEditUndo));
        EXPECT_EQ(Names(), "ABC");
        EXPECT_EQ(Strip().GetCount(), 3);
    }
}

TEST_F(FrameCommands, DeleteLeavesTheCellAtTheOldIndexOrTheLast) {
    MakeFrames(5, 3);
    Select({2, 3}, 3);
    ASSERT_TRUE(Run(TActionId::actFrameDel));
    EXPECT_EQ(Names(), "ABE");
    EXPECT_EQ(Strip().GetCount(), 3);
    // C and D are gone and three cells remain. The old active index 3 no longer exists, so the
    // last cell, 2, is active.
    EXPECT_EQ(Active(), 2);
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    EXPECT_EQ(Names(), "ABCDE");
    // Every frame selected, or only one frame left: nothing to delete.
    Select({0, 1, 2, 3, 4}, 0);
    EXPECT_FALSE(Enabled(TActionId::actFrameDel));
}

TEST_F(FrameCommands, TheFrameBarOffersTheCommandsAndItsTrashDeletesTheSelectedCells) {
    MakeFrames(4, 1);
    auto* edit = Form->findChild<QToolButton*>(QStringLiteral("BtnFrameEdit"));
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(edit->menu(), nullptr);
    // The menu must hold the form's own action object, so that its enabled state and its handler
    // are the same as elsewhere.
    EXPECT_TRUE(edit->menu()->actions().contains(Form->Action(TActionId::actFrameDupliR)));
    auto* dust = Form->findChild<QLabel*>(QStringLiteral("FrameDust"));
    ASSERT_NE(dust, nullptr);
    Select({1, 2}, 1);
    const QPoint onDust = dust->mapToGlobal(dust->rect().center());
    // The drag is driven through the shared drag object, without mouse events: it begins inside
    // the strip, moves over the trash label and is dropped there.
    TControlDrag::Instance().Begin(Strip().Panel(), Strip().Panel(), Strip().mapToGlobal(QPoint(2, 2)), {});
    TControlDrag::Instance().MoveTo(onDust);
    TControlDrag::Instance().DropAt(onDust);
    // Lets anything the drop has posted run before the frames are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(Names(), "AD");
    // B and C are deleted, and index 1, which was B, is now D.
    EXPECT_EQ(Active(), 1);
}

TEST_F(FrameCommands, ARightClickOnTheStripShowsTheBarsMenuForTheClickedCells) {
    MakeFrames(4, 1);
    auto* edit = Form->findChild<QToolButton*>(QStringLiteral("BtnFrameEdit"));
    ASSERT_NE(edit, nullptr);
    QMenu* menu = Strip().RClickMenu;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu, edit->menu());
    // A right click on the selected block keeps it for the menu's delete.
    Select({1, 2}, 1);
    const QRect cell = Strip().GetButton(2)->GetRect();
    // The press returns with the menu open, so the test can look at it, refresh the actions as
    // they would be while it is shown, and hide it before the release.
    QTest::mousePress(Strip().Panel(), Qt::RightButton, {}, cell.center());
    ASSERT_TRUE(menu->isVisible());
    Form->ActionListUpdate();
    menu->hide();
    QTest::mouseRelease(Strip().Panel(), Qt::RightButton, {}, cell.center());
    ASSERT_TRUE(menu->actions().contains(Form->Action(TActionId::actFrameDel)));
    Form->Action(TActionId::actFrameDel)->trigger();
    EXPECT_EQ(Names(), "AD");
    // Outside the selection the clicked frame alone is what the menu acts on.
    QTest::mousePress(Strip().Panel(), Qt::RightButton, {}, Strip().GetButton(0)->GetRect().center());
    menu->hide();
    EXPECT_EQ(Active(), 0);
    // Two frames, A and D, are left by now, and clicking A must leave it as the single chosen
    // cell.
    EXPECT_EQ(Strip().GetSelectedCount(), 1);
}

TEST_F(FrameCommands, ReverseTurnsTheSelectedBlockAround) {
    MakeFrames(5, 2);
    Select({2, 3, 4}, 2);
    ASSERT_TRUE(Run(TActionId::actFrameReverse));
    // C, D, E at indexes 2 to 4 become E, D, C. C was active at 2 and is now at 4, so the active
    // index has to move with it.
    EXPECT_EQ(Names(), "ABEDC");
    // The active cell stays with its frame.
    EXPECT_EQ(Doc().GetFrameRaw(Active())->Name, "C");
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    EXPECT_EQ(Names(), "ABCDE");
    // Indexes 0 and 2 leave a gap at 1. Reversing needs neighbouring frames, so the command is
    // disabled.
    Select({0, 2}, 0);
    EXPECT_FALSE(Enabled(TActionId::actFrameReverse));
}

TEST_F(FrameCommands, NextAndPreviousWrapOnlyWithFrameLoop) {
    MakeFrames(3, 2);
    AppSettings.Keys[0] = 'S';
    AppSettings.Keys[1] = 'Q';
    // The keys were changed after the form was built, so the table has to be built again before S
    // means next and Q means previous.
    Form->Shortcuts().BuildShortcutTable();
    QApplication::setActiveWindow(Form.get());
    Window->View().Canvas()->setFocus();
    // From the last frame, 2, next wraps to 0, and previous then wraps back to 2. Wrapping is on
    // in the default settings; it is turned off further down.
    Key(Qt::Key_S);
    EXPECT_EQ(Active(), 0);
    Key(Qt::Key_Q);
    EXPECT_EQ(Active(), 2);
    ASSERT_TRUE(Run(TActionId::actFramePrev));
    EXPECT_EQ(Active(), 1);
    EXPECT_EQ(Doc().CurrentFrame, 1);
    // The status line counts from 1, so index 1 of three frames reads 2/3.
    EXPECT_TRUE(Form->Status().StatusPanel()->text().endsWith(":2/3"));
    AppSettings.FrameLoop = false;
    Select({}, 2);
    EXPECT_FALSE(Enabled(TActionId::actFrameNext));
    EXPECT_TRUE(Enabled(TActionId::actFramePrev));
}

TEST_F(FrameCommands, TheStatusLineCountsTheFramesWithoutThePointerOverACanvas) {
    // The shown frame and the frame count at the end of the status line.
    auto counted = [&](const char* tail) {
        const QString text = Form->Status().StatusPanel()->text();
        EXPECT_TRUE(text.endsWith(QLatin1String(tail))) << text.toStdString() << " for " << tail;
    };
    ASSERT_TRUE(Run(TActionId::actFrameAdd));
    counted(":2/2");
    ASSERT_TRUE(Run(TActionId::actFrameAdd));
    ASSERT_TRUE(Run(TActionId::actFrameAdd));
    counted(":4/4");
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    // Checks just the count, leaving open which frame is shown after the undo.
    counted("/3");
    // A new one-frame image in a window of its own, then back to the first window.
    test::WhenModal<TFormNewImg>([](TFormNewImg& form) { form.accept(); });
    ASSERT_TRUE(Run(TActionId::actFileNew));
    // Lets the window area finish activating the new window before the test asks which one is
    // active.
    QApplication::processEvents();
    ASSERT_NE(Form->ActiveImageWindow(), Window);
    counted(":1/1");
    Form->MdiArea()->setActiveSubWindow(Window->SubWindow());
    QApplication::processEvents();
    counted("/3");
}

TEST_F(FrameCommands, SwitchingFramesKeepsTheLayerOfTheSameName) {
    MakeFrames(3, 0);
    // Frame 0: Back, Ink; frame 1: Ink, Mid, Back; frame 2: X, Y.
    auto name = [&](int32_t frame, std::vector<std::string> names) {
        // Layers are added to the shown frame, so the frame is made current before the loop. The
        // loop only adds, so a frame must not start with more layers than names.
        Select({}, frame);
        while (Doc().GetFrameRaw(frame)->Layers->Count() < static_cast<int32_t>(names.size()))
            Run(TActionId::actLayerAdd);
        for (size_t i = 0; i < names.size(); ++i)
            Doc().GetFrameRaw(frame)->Layers->GetRealLayer(static_cast<int32_t>(i))->Name = names[i];
    };
    name(0, {"Back", "Ink"});
    name(1, {"Ink", "Mid", "Back"});
    name(2, {"X", "Y"});
    Select({}, 0);
    // The layer names were written directly into the frames, so the layer panel is bound again
    // before its rows are searched.
    TFormEdit::Of(Window)->BindPanels();
    auto activate = [&](const std::string& layer) {
        for (int32_t i = 0; i < Form->LayerListBox()->GetCount(); ++i)
            if (Form->LayerListBox()->GetButton(i)->Layer->Name == layer)
                Form->LayerListBox()->SetActive(Form->LayerListBox()->GetButton(i));
        // Fails when the shown frame has no layer of that name. The ASSERT leaves the lambda, not
        // the test.
        ASSERT_EQ(ActiveLayerName(), layer);
    };
    activate("Ink");
    ASSERT_TRUE(Run(TActionId::actFrameNext));
    // Ink is at index 1 in frame 0 and at index 0 in frame 1. Following the index instead of the
    // name would give Mid.
    EXPECT_EQ(ActiveLayerName(), "Ink");
    // No such layer: the old index (2, Back), kept within the layers.
    activate("Back");
    ASSERT_TRUE(Run(TActionId::actFrameNext));
    EXPECT_EQ(ActiveLayerName(), "Y");
}

TEST_F(FrameCommands, ASelectionTravelsToTheNewFrame) {
    MakeFrames(2, 0);
    // Select All makes the selection active through the normal command. The next line then narrows
    // it to a rectangle that can be recognised after the frame change.
    ASSERT_TRUE(Run(TActionId::actEditSelAll));
    Doc().GetFrameRaw(0)->Layers->Selection->SelectRect(Rect(2, 3, 5, 6));
    ASSERT_TRUE(Doc().GetFrameRaw(0)->Layers->SelectionActive);
    ASSERT_TRUE(Run(TActionId::actFrameNext));
    EXPECT_EQ(Active(), 1);
    // The selection is moved, not copied: the frame that was left no longer has an active one.
    EXPECT_FALSE(Doc().GetFrameRaw(0)->Layers->SelectionActive);
    ASSERT_TRUE(Doc().GetFrameRaw(1)->Layers->SelectionActive);
    // In the same place.
    EXPECT_EQ(Doc().GetFrameRaw(1)->Layers->Selection->Bounds, Rect(2, 3, 5, 6));
    // Frames are not deleted, moved or added while something is selected.
    EXPECT_FALSE(Enabled(TActionId::actFrameDel));
    EXPECT_FALSE(Enabled(TActionId::actFrameAdd));
}

TEST_F(FrameCommands, ASynchronisedPaletteSpreadsWhenTheFrameChanges) {
    // The round without synchronising is the control. It shows that entry 5 of the second frame
    // does not have this colour anyway.
    for (bool sync : {false, true}) {
        SCOPED_TRACE(sync);
        // An 8-bit image is needed for its colour table. It replaces the window's document, so the
        // panels are bound to it and the frames are made again.
        Window->NewImage(8, 8, 8);
        TFormEdit::Of(Window)->BindPanels();
        MakeFrames(2, 0);
        Doc().SyncPal = sync;
        const TRGBQuad entry{1, 2, 3, 0};
        // Written after both frames exist and directly into the first frame's table, so the change
        // of frame is what can carry it to the second.
        Doc().GetFrameRaw(0)->Layers->Composite->Surface->ColorTable[5] = entry;
        ASSERT_TRUE(Run(TActionId::actFrameNext));
        EXPECT_EQ(Doc().GetFrameRaw(1)->Layers->Composite->Surface->ColorTable[5] == entry, sync);
    }
}

TEST_F(FrameCommands, TheDialogNamesTheNewFrameAndCancelAddsNone) {
    AppSettings.FrameNoDialog = false;
    // The answer has to be set up before the command runs, because Run does not return until the
    // modal dialog has been closed.
    test::WhenModal<TFormFrameProp>([](TFormFrameProp& form) { form.reject(); });
    ASSERT_TRUE(Run(TActionId::actFrameAdd));
    EXPECT_EQ(Doc().Count(), 1);
    test::WhenModal<TFormFrameProp>([](TFormFrameProp& form) {
        form.SetFrameName("Walk");
        form.SetDelay(500);
        form.accept();
    });
    ASSERT_TRUE(Run(TActionId::actFrameAdd));
    ASSERT_EQ(Doc().Count(), 2);
    EXPECT_EQ(Doc().GetFrameRaw(1)->Name, "Walk");
    EXPECT_EQ(Doc().GetFrameRaw(1)->Delay, 500);
    EXPECT_EQ(Active(), 1);
}

TEST_F(FrameCommands, DraggingCellsMovesTheirFramesExceptIntoTheirOwnBlock) {
    MakeFrames(5, 1);
    Select({1, 3}, 1);
    // The flag is set to the opposite of the expected answer before the calls, so a handler that
    // leaves it untouched fails the test.
    bool accept = true;
    // OnOrderChange just asks whether the drop is allowed; OnOrderChanged, called further down,
    // does the move. Index 2 lies between the chosen cells 1 and 3, so this drop is refused.
    Strip().OnOrderChange(&Strip(), 1, 2, accept);
    EXPECT_FALSE(accept);
    // Beyond the last cell.
    Select({}, 1);
    accept = true;
    Strip().OnOrderChange(&Strip(), 1, -1, accept);
    EXPECT_FALSE(accept);
    Select({1, 2}, 1);
    accept = false;
    Strip().OnOrderChange(&Strip(), 1, 4, accept);
    ASSERT_TRUE(accept);
    Strip().OnOrderChanged(&Strip(), 1, 4);
    // B and C go behind E, the frame at index 4, which gives A, D, E, B, C. B stays active, now at
    // index 3, and the moved cells 3 and 4 stay selected.
    EXPECT_EQ(Names(), "ADEBC");
    EXPECT_EQ(Doc().GetFrameRaw(Active())->Name, "B");
    EXPECT_TRUE(Strip().GetButton(3)->GetSelected());
    EXPECT_TRUE(Strip().GetButton(4)->GetSelected());
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    EXPECT_EQ(Names(), "ABCDE");
}

TEST_F(FrameCommands, PropertiesEditTheShownFrameAsOneStep) {
    MakeFrames(2, 1);
    // Making the frames has left undo steps of its own, so the test counts from here.
    const int32_t steps = Doc().UndoCount();
    test::WhenModal<TFormFrameProp>([](TFormFrameProp& form) {
        form.SetDelay(250);
        form.accept();
    });
    ASSERT_TRUE(Run(TActionId::actFrameProp));
    EXPECT_EQ(Doc().GetFrameRaw(1)->Delay, 250);
    EXPECT_EQ(Doc().UndoCount(), steps + 1);
    // Unchanged, for the shown frame or for all frames: no step.
    for (int32_t scope : {0, 2}) {
        test::WhenModal<TFormFrameProp>([scope](TFormFrameProp& form) {
            form.SetScope(scope);
            form.accept();
        });
        ASSERT_TRUE(Run(TActionId::actFrameProp));
        EXPECT_EQ(Doc().UndoCount(), steps + 1) << scope;
    }
}

TEST_F(FrameCommands, PropertiesApplyShowsTheOnionSkinsAndCaptionsAtOnce) {
    // Raw pixel values of the surface, in the form that FillRect, GetPixel and TransColor share in
    // this test.
    constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF;
    MakeFrames(2, 1);
    auto fill = [&](int32_t f, uint32_t left, uint32_t right) {
        TFastLayerList& stack = *Doc().GetFrameRaw(f)->Layers;
        TDIBSurface& pixels = *stack.GetRealLayer(0)->GetSurface();
        pixels.FillRect(TRect{0, 0, 4, 8}, left);
        pixels.FillRect(TRect{4, 0, 8, 8}, right);
        // The pixels were drawn past the document's commands, so the stack is marked as changed
        // for its composite to follow.
        stack.Changed = true;
    };
    fill(0, Blue, Blue);
    fill(1, Red, Green);
    // Frame B's red is transparent: the previous frame's blue shows through its left half.
    Doc().GetFrameRaw(1)->TransColor = static_cast<int32_t>(Red);
    Window->View().SetZoom(100);
    ASSERT_TRUE(Run(TActionId::actViewOnionBack));
    QApplication::processEvents();
    // Held by reference, so each later read sees what the canvas has painted since.
    TDIBSurface& view = Window->View().Canvas()->ViewBuffer;
    // The colours meet at column 4, so column 1 lies in the left half and column 6 in the right.
    const QPoint left = Window->View().ImageToClient(TPoint{1, 1}),
                 right = Window->View().ImageToClient(TPoint{6, 1});
    // Asks for "not red" instead of blue, so the test does not depend on how strongly the onion
    // skin is drawn.
    ASSERT_NE(view.GetPixel(left.x(), left.y()), Red);
    ASSERT_EQ(view.GetPixel(right.x(), right.y()), Green);
    bool applied = false;
    test::WhenModal<TFormFrameProp>([&](TFormFrameProp& form) {
        // Making green transparent in place of red swaps the halves: the left shows its own red
        // again, and the right lets the previous frame through.
        form.SetTransparentColor(static_cast<int32_t>(Green));
        form.SetFrameName("Moved");
        form.findChild<QAbstractButton*>("btnApply")->click();
        // The dialog's own event loop runs the window's update.
        QApplication::processEvents();
        // Still in the dialog: the onion skins follow the new transparent colour, the cell its name.
        EXPECT_EQ(view.GetPixel(left.x(), left.y()), Red);
        EXPECT_NE(view.GetPixel(right.x(), right.y()), Green);
        EXPECT_EQ(Strip().GetButton(1)->GetCaption().toStdString(), Doc().GetFrameRaw(1)->GetDisplayName());
        applied = true;
        // Closing with Cancel after Apply does not take back what was applied, as the check of
        // TransColor after the command shows.
        form.reject();
    });
    ASSERT_TRUE(Run(TActionId::actFrameProp));
    EXPECT_TRUE(applied);
    EXPECT_EQ(Doc().GetFrameRaw(1)->TransColor, static_cast<int32_t>(Green));
    // The step's undo and redo move the onion skins with the transparent colour.
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    // No events are processed between the undo and this read, so the view must be up to date when
    // Run returns.
    EXPECT_NE(view.GetPixel(left.x(), left.y()), Red);
    EXPECT_EQ(view.GetPixel(right.x(), right.y()), Green);
    ASSERT_TRUE(Run(TActionId::actEditRedo));
    EXPECT_EQ(view.GetPixel(left.x(), left.y()), Red);
    EXPECT_NE(view.GetPixel(right.x(), right.y()), Green);
}

TEST_F(FrameCommands, TheCellsFollowEveryFrameStepItsUndoAndItsRedo) {
    MakeFrames(4, 1);
    // The names were written behind the document's back: the window takes the panels again.
    TFormEdit::Of(Window)->BindPanels();
    ExpectCellsShowTheFrames("four frames");
    const struct {
        const char* Name;
        std::vector<int32_t> Chosen;
        int32_t Active;
        TActionId Id;
    } steps[] = {
        {"add", {}, 1, TActionId::actFrameAdd},
        {"insert left", {}, 2, TActionId::actFrameAddL},
        {"duplicate right", {}, 0, TActionId::actFrameDupliR},
        {"delete two", {1, 2}, 1, TActionId::actFrameDel},
        {"reverse", {0, 1, 2}, 2, TActionId::actFrameReverse},
    };
    // A step is run, undone, redone and undone again, so the next one starts from the same four
    // frames and its indexes stay valid.
    for (const auto& step : steps) {
        Select(step.Chosen, step.Active);
        // Checked before the command too, so a wrong choice of cells is not mistaken for a fault
        // of the step.
        ExpectCellsShowTheFrames(std::string("chosen for ") + step.Name);
        ASSERT_TRUE(Run(step.Id)) << step.Name;
        ExpectCellsShowTheFrames(step.Name);
        ASSERT_TRUE(Run(TActionId::actEditUndo));
        ExpectCellsShowTheFrames(std::string("undo of ") + step.Name);
        ASSERT_TRUE(Run(TActionId::actEditRedo));
        ExpectCellsShowTheFrames(std::string("redo of ") + step.Name);
        ASSERT_TRUE(Run(TActionId::actEditUndo));
    }
}

TEST_F(FrameCommands, CellsChosenWithCtrlAndShiftAreTheWindowsAndDeleteTakesThem) {
    MakeFrames(5, 0);
    // The cells need a laid-out, visible strip before their rectangles can be clicked, hence the
    // size, the shown dock and the processed events.
    Form->resize(1000, 700);
    Form->FrameDock()->show();
    QApplication::processEvents();
    QWidget* panel = Strip().Panel();
    // Asks for the cell's rectangle at the moment of the click, so a layout that has changed in
    // between does no harm.
    auto at = [&](int32_t cell) { return Strip().GetButton(cell)->GetRect().center(); };
    QTest::mouseClick(panel, Qt::LeftButton, {}, at(1));
    QTest::mouseClick(panel, Qt::LeftButton, Qt::ControlModifier, at(3));
    EXPECT_EQ(Window->FrameIndex(), 1);
    EXPECT_EQ(Window->SelectedFrames(), (std::vector<int32_t>{1, 3}));
    // Shift chooses the run from the active cell 1 to the clicked cell 2 and replaces the earlier
    // choice, so cell 3 drops out.
    QTest::mouseClick(panel, Qt::LeftButton, Qt::ShiftModifier, at(2));
    EXPECT_EQ(Window->SelectedFrames(), (std::vector<int32_t>{1, 2}));
    // Reverse wants a block of two or more: the one chosen.
    EXPECT_TRUE(Enabled(TActionId::actFrameReverse));
    // Ctrl adds cell 4 to 1 and 2. The gap at 3 disables reversing, but deleting still takes the
    // three cells B, C and E and leaves AD.
    QTest::mouseClick(panel, Qt::LeftButton, Qt::ControlModifier, at(4));
    EXPECT_FALSE(Enabled(TActionId::actFrameReverse));
    ASSERT_TRUE(Run(TActionId::actFrameDel));
    EXPECT_EQ(Names(), "AD");
    ExpectCellsShowTheFrames("after the delete");
    // A frame shown another way (Forward Frame) is the one chosen.
    ASSERT_TRUE(Run(TActionId::actFrameNext));
    EXPECT_EQ(Window->SelectedFrames(), (std::vector<int32_t>{Window->FrameIndex()}));
    ExpectCellsShowTheFrames("after Forward Frame");
}

} // namespace
} // namespace vell
