// The Edit menu on a real main window: undo and redo with their refresh, the selection commands,
// Delete, the keyboard moves, the colour pick under the mouse, and the mover tool.
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/UndoStepsFrames.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormExpandSelection.h"
#include "editor/docks/FrameStrip.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "formats/UndoRecords.h"
#include "services/Folders.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTest>

namespace vell {
namespace {

// Drives editor commands against a live window holding a red 32 by 24 image and checks pixels,
// history, selection, messages and pointer afterwards. Tests paint pixels directly, select a
// rectangle and run an action by its id. A move lifts the selected pixels into a temporary layer,
// the float, as one history step, and ending the selection writes them back at their new place.
// Undo is refused while a selection is active, so tests end the selection before they undo. The
// derived mover fixture reaches the same float through mouse events on the canvas.
constexpr uint32_t EditWhite = 0xFFFFFF;
constexpr uint32_t EditBlue = 0x0000FF;

// Base for these tests: a window with an image comes from the parent fixture, and message boxes
// are recorded so that a refusal can be checked by its text.
class EditCommand : public test::EditorWithImage {
protected:
    void SetUp() override {
        EditorWithImage::SetUp();
        // Drops whatever was recorded during the parent's set-up, so a test can count boxes from
        // zero.
        Messages.Messages.clear();
    }

    // A key pressed on the canvas, as the window system delivers it.
    void Key(int key) {
        // Qt offers a key as a ShortcutOverride before the press, so a widget can claim it ahead
        // of any shortcut. Sending all three events keeps that order, and sendEvent returns only
        // after each one is handled.
        QKeyEvent override(QEvent::ShortcutOverride, key, Qt::NoModifier);
        QApplication::sendEvent(Window->View().Canvas(), &override);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(Window->View().Canvas(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(Window->View().Canvas(), &release);
        // Brings the action states up to date with whatever the key changed, before the test runs
        // its next command.
        Form->ActionListUpdate();
    }
    uint32_t Pixel(int32_t x, int32_t y) { return Pixels().GetPixel(x, y); }
    // Replaces the current selection and makes it active; loops rely on this to start each round
    // from the same rectangle.
    void Select(const TRect& r) { Stack().Selection->SelectRect(r); }
    // The pointer on image pixel (x, y), plus offset screen pixels from the pixel's top left.
    void PointAt(int32_t x, int32_t y, QPoint offset) {
        // Canvas coordinates must become global ones for the cursor. Some platforms ignore setPos,
        // so tests that need the pointer read its position back and skip if it did not move.
        QCursor::setPos(
            Window->View().Canvas()->mapToGlobal(Window->View().ImageToClient(TPoint{x, y}) + offset));
    }

    test::RecordingMessages Messages;
};

// ---- undo and redo ---------------------------------------------------------------------------

TEST_F(EditCommand, GroupedUndoWalksEveryStepOfOneCaptionAndRedoComesBack) {
    for (int32_t i = 0; i < 3; ++i) {
        // The step must be recorded before the pixel is set, since it has to hold the state to
        // return to. Three steps share the caption Pen, which is what lets the bulk undo take them
        // together.
        Window->Document()->AddDrawUndo(Bounds(0, 0, 32, 24), &Layer(), "Pen");
        Pixels().SetPixel(i, 0, EditBlue);
    }
    Stack().Refresh();
    ASSERT_TRUE(Run(TActionId::actEditUndoBulk));
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(Pixel(i, 0), Red) << i;
    // All three steps went in one command, so nothing is left to undo.
    EXPECT_FALSE(Window->Document()->CanUndo());
    ASSERT_TRUE(Run(TActionId::actEditRedoBulk));
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(Pixel(i, 0), EditBlue) << i;
    // A single undo takes one step back.
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    // Only the third step, the one that painted x = 2, is reverted; x = 1 belongs to the second
    // step and stays blue.
    EXPECT_EQ(Pixel(2, 0), Red);
    EXPECT_EQ(Pixel(1, 0), EditBlue);
    // While a selection is active the history stays where it is.
    Select(Bounds(0, 0, 4, 4));
    EXPECT_FALSE(Run(TActionId::actEditUndo));
    EXPECT_FALSE(Run(TActionId::actEditRedo));
}

TEST_F(EditCommand, UndoOfAFrameDeletionRebuildsTheStripAndShowsTheRestoredFrame) {
    // Deleted frames are kept in an undo file of the work folder.
    RegisterUndoRecordIO();
    const std::string savedWorkFolder = WorkFolder;
    WorkFolder = test::FreshScratchFolder("edit_undo") + "/";
    // The work folder is global, so a local destructor puts it back even when a failing ASSERT
    // leaves the test early.
    struct Restore {
        std::string Folder;
        ~Restore() { WorkFolder = Folder; }
    } restore{savedWorkFolder};
    TFrameList& doc = *Window->Document();
    // Two additions to the single starting frame give indices 0 to 2.
    doc.AddFrame(true);
    doc.AddFrame(true);
    Window->SetFrameIndex(2);
    // Blue marks the third frame so it can be recognised after the round trip. The reference is
    // for use before the deletion only; later checks look the frame up again.
    TDIBSurface& third = *doc.GetFrameRaw(2)->Layers->GetRealLayer(0)->GetSurface();
    third.FillRect(third.GetBounds(), EditBlue);
    // The undo record is built while frame 2 still exists, because it has to capture the frame
    // before DeleteFrame removes it.
    doc.AddUndo(std::make_unique<TFrameDelUndo>(&doc, std::vector<int32_t>{2}));
    doc.DeleteFrame(2);
    // Showing frame 0 makes sure that a view on frame 2 after the undo comes from the undo itself.
    Window->SetFrameIndex(0);
    TQrFrameListBox& strip = *Form->FrameListBox();
    ASSERT_EQ(strip.GetCount(), 2);

    ASSERT_TRUE(Run(TActionId::actEditUndo));
    ASSERT_EQ(strip.GetCount(), 3);
    // Each button has to point at the frame with the same index, so a button left over from before
    // the undo would be caught.
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(strip.GetButton(i)->Frame, doc.GetFrameRaw(i)) << i;
    EXPECT_EQ(strip.IndexOfButton(strip.GetActive()), 2);
    // The window must edit the layers of the restored frame, not merely mark its button as active.
    EXPECT_EQ(Window->CurrentLayers(), doc.GetFrameRaw(2)->Layers.get());
    EXPECT_EQ(Window->CurrentLayers()->GetRealLayer(0)->GetSurface()->GetPixel(0, 0), EditBlue);
}

// ---- selections ------------------------------------------------------------------------------

TEST_F(EditCommand, SelectAllCommitsAFloatFirstAndSelectsTheFrame) {
    // Starting from the pen makes the switch to the rectangle selection tool at the end visible.
    Form->Tools().SetTool(dtPen);
    Pixels().SetPixel(2, 2, EditBlue);
    Select(Bounds(2, 2, 3, 3));
    Form->ActionListUpdate();
    ASSERT_TRUE(Run(TActionId::actEditRight)); // lifts and moves it one pixel
    ASSERT_TRUE(Run(TActionId::actEditSelAll));
    // The blue pixel was lifted from (2, 2) and moved one to the right, so it has to be written
    // down at (3, 2) before the new selection replaces the old one.
    EXPECT_EQ(Pixel(3, 2), EditBlue);
    EXPECT_FALSE(Stack().HasTemporaryLayer());
    EXPECT_TRUE(Stack().SelectionActive);
    EXPECT_EQ(Stack().Selection->Bounds, Bounds(0, 0, 32, 24));
    EXPECT_EQ(Form->Tools().Tool(), dtSelRect);
}

// Covers both outcomes of an inversion: a remaining rectangle, and nothing left at all.
TEST_F(EditCommand, InvertGivesTheRestAndAnEmptyResultEndsTheSelection) {
    Select(Bounds(0, 0, 10, 24));
    ASSERT_TRUE(Run(TActionId::actEditInvert));
    ASSERT_TRUE(Stack().SelectionActive);
    // Columns 0 to 9 were selected in a 32 wide image, so the rest starts at x = 10 and is 32 - 10
    // = 22 wide.
    EXPECT_EQ(Stack().Selection->Bounds, Bounds(10, 0, 22, 24));
    // With the whole frame selected the inverse is empty, and an empty selection must count as
    // none.
    Select(Bounds(0, 0, 32, 24));
    ASSERT_TRUE(Run(TActionId::actEditInvert));
    EXPECT_FALSE(Stack().SelectionActive);
}

TEST_F(EditCommand, ExpandAndContractByTheDialogsDistance) {
    struct Case {
        TActionId id;
        int32_t pixels;
        bool accept;
        TRect expected; // empty: the selection is off
    };
    // Each side moves by the distance. Expanding 4 by 4 at (10, 10) by 2 gives 8 by 8 at (8, 8);
    // contracting by 1 leaves 2 by 2 at (11, 11); contracting by 2 leaves 4 - 2 * 2 = 0, so the
    // selection ends. The rejected case keeps its rectangle.
    for (const Case& c : {Case{TActionId::actEditSelExpand, 2, true, Bounds(8, 8, 8, 8)},
                          Case{TActionId::actEditSelExpand, 2, false, Bounds(10, 10, 4, 4)},
                          Case{TActionId::actEditSelContract, 1, true, Bounds(11, 11, 2, 2)},
                          Case{TActionId::actEditSelContract, 2, true, TRect{}}}) {
        Select(Bounds(10, 10, 4, 4));
        // The answer has to be set up before the command runs, because the command does not return
        // until its modal dialog is closed.
        test::WhenModal<TFormExpandSelection>([&](TFormExpandSelection& form) {
            form.findChild<QSpinBox*>("SpinPixel")->setValue(c.pixels);
            c.accept ? form.accept() : form.reject();
        });
        // The command counts as run even when the dialog is cancelled, so the result is judged by
        // the selection alone.
        ASSERT_TRUE(Run(c.id));
        EXPECT_EQ(Stack().SelectionActive, !c.expected.IsEmpty()) << c.pixels;
        if (Stack().SelectionActive) {
            EXPECT_EQ(Stack().Selection->Bounds, c.expected) << c.pixels;
        }
    }
}

TEST_F(EditCommand, EscapeAndDeselectEndTheSelectionAndKeepAMovedFloat) {
    for (TActionId id : {TActionId::actEditEsc, TActionId::actEditDeselect}) {
        // Repaints the layer, since the first round leaves its blue pixel at (4, 5), where the
        // second one looks for its own.
        Fill(Red);
        Pixels().SetPixel(4, 4, EditBlue);
        Select(Bounds(4, 4, 2, 2));
        ASSERT_TRUE(Run(TActionId::actEditDown));
        // Escape travels through the canvas key events while Deselect is run as a command; both
        // must end in the same state.
        if (id == TActionId::actEditEsc)
            Key(Qt::Key_Escape);
        else
            ASSERT_TRUE(Run(id));
        EXPECT_FALSE(Stack().SelectionActive);
        EXPECT_FALSE(Stack().HasTemporaryLayer());
        // Moving down one takes the blue pixel from (4, 4) to (4, 5), and ending the selection
        // keeps it there.
        EXPECT_EQ(Pixel(4, 5), EditBlue);
    }
    // Nothing selected: nothing to do.
    EXPECT_FALSE(Run(TActionId::actEditEsc));
    EXPECT_FALSE(Run(TActionId::actEditDeselect));
}

// ---- Delete ----------------------------------------------------------------------------------

TEST_F(EditCommand, DeleteClearsTheSelectedPixelsAsOneStepWhateverTheCopySetting) {
    for (bool dupli : {false, true}) {
        AppSettings.DupliSelection = dupli;
        Fill(Red);
        // Empties the history so that the count below covers this round's deletion alone.
        Window->Document()->ClearUndo();
        Select(Bounds(4, 4, 3, 3));
        Form->ActionListUpdate();
        Key(Qt::Key_Delete);
        // Only a change from red is required here, not a particular colour; (3, 5) lies just left
        // of the selection and must stay red.
        EXPECT_NE(Pixel(5, 5), Red) << dupli;
        EXPECT_EQ(Pixel(3, 5), Red) << dupli;
        // The selection stays for the next command, and the paste position is its corner.
        EXPECT_TRUE(Stack().SelectionActive);
        EXPECT_EQ(Stack().Selection->Bounds, Bounds(4, 4, 3, 3));
        EXPECT_EQ(Window->GetPastePos(), (TPoint{4, 4}));
        EXPECT_EQ(History(), 1);
        // Undo is refused while a selection is active, so it is ended first.
        Stack().SetSelectionActive(false);
        ASSERT_TRUE(Run(TActionId::actEditUndo));
        EXPECT_EQ(Pixel(5, 5), Red) << dupli;
    }
}

TEST_F(EditCommand, DeleteOnALockedLayerIsRefusedAndChangesNothing) {
    Layer().Lock = lkLocked;
    Select(Bounds(4, 4, 3, 3));
    // The refusal shows in the recorded message and the untouched layer, so the return value is
    // not checked.
    Run(TActionId::actEditDel);
    ASSERT_EQ(Messages.Messages.size(), 1u);
    EXPECT_EQ(Messages.Messages[0].Text, LangString("Message", "LayerLocked"));
    EXPECT_EQ(Pixel(5, 5), Red);
    EXPECT_EQ(History(), 0);
    EXPECT_FALSE(Stack().HasTemporaryLayer());
    // The keyboard move is refused the same way, before anything is lifted.
    Run(TActionId::actEditRight);
    EXPECT_EQ(History(), 0);
    EXPECT_EQ(Pixel(4, 4), Red);
}

// ---- select all layers -----------------------------------------------------------------------

TEST_F(EditCommand, SelectAllLayersKeepsAPastedOrMovedFloat) {
    TDIBSurface image;
    image.SetSize(4, 4, 24);
    image.FillRect(image.GetBounds(), EditBlue);
    // Both rounds reach the same float, 4 by 4 at (5, 5): one pasted there, the other lifted at
    // (4, 5) and moved right by one.
    for (bool pasted : {true, false}) {
        Fill(Red);
        if (pasted) {
            Stack().PasteAsFloat(Stack().RealToIndex(0), 5, 5, -1, nullptr, image);
        } else {
            Pixels().FillRect(Bounds(4, 5, 4, 4), EditBlue);
            Stack().Refresh();
            Select(Bounds(4, 5, 4, 4));
            ASSERT_TRUE(Run(TActionId::actEditRight));
        }
        Form->ActionListUpdate();
        ASSERT_TRUE(Run(TActionId::actEditSelAllLayer)) << pasted;
        EXPECT_TRUE(Stack().HasTemporaryLayer());
        // The existing float keeps its place and size; a fresh lift of the whole frame would
        // report a different rectangle.
        EXPECT_EQ(Stack().GetFloatRect(), Bounds(5, 5, 4, 4)) << pasted;
        ASSERT_TRUE(Run(TActionId::actEditDeselect));
        // Ending the selection writes the float down, so columns and rows 5 to 8 are blue and x =
        // 9 is the first red column.
        for (int32_t y = 5; y < 9; ++y)
            for (int32_t x = 5; x < 9; ++x)
                ASSERT_EQ(Pixel(x, y), EditBlue) << pasted << " " << x << "," << y;
        EXPECT_EQ(Pixel(9, 5), Red) << pasted;
    }
}

TEST_F(EditCommand, SelectAllLayersAgainReplacesAnUnmovedLiftInsteadOfStackingSteps) {
    Select(Bounds(2, 2, 5, 5));
    ASSERT_TRUE(Run(TActionId::actEditSelAllLayer));
    ASSERT_TRUE(Stack().HasTemporaryLayer());
    // The first run has already lifted the pixels, so this count includes its step and the second
    // run must not add another.
    const int32_t steps = History();
    ASSERT_TRUE(Run(TActionId::actEditSelAllLayer));
    EXPECT_EQ(History(), steps);
    EXPECT_EQ(Stack().GetFloatRect(), Bounds(2, 2, 5, 5));
    ASSERT_TRUE(Run(TActionId::actEditDeselect));
    // The replaced lift must not leave a hole: the pixels are back where they came from.
    EXPECT_EQ(Pixel(3, 3), Red);
}

// ---- keyboard moves --------------------------------------------------------------------------

TEST_F(EditCommand, KeysMoveAndAlignTheFloatOnTheFrame) {
    struct Case {
        TActionId id;
        TPoint topLeft;
    };
    Select(Bounds(3, 4, 10, 6));
    // The cases build on each other, each starting where the last one ended. In a 32 by 24 frame a
    // 10 by 6 float aligns right at 32 - 10 = 22, centres at 22 / 2 = 11, aligns at the bottom at
    // 24 - 6 = 18 and centres vertically at 9.
    for (const Case& c :
         {Case{TActionId::actEditRight, {4, 4}}, Case{TActionId::actEditDown, {4, 5}},
          Case{TActionId::actEditLeft, {3, 5}}, Case{TActionId::actEditUp, {3, 4}},
          Case{TActionId::actEditSelMoveRight, {22, 4}}, Case{TActionId::actEditSelMoveHCenter, {11, 4}},
          Case{TActionId::actEditSelMoveLeft, {0, 4}}, Case{TActionId::actEditSelMoveBottom, {0, 18}},
          Case{TActionId::actEditSelMoveVCenter, {0, 9}}, Case{TActionId::actEditSelMoveTop, {0, 0}}}) {
        ASSERT_TRUE(Run(c.id));
        EXPECT_EQ(Stack().GetFloatRect(), Bounds(c.topLeft.X, c.topLeft.Y, 10, 6)) << ActionDef(c.id).Name;
    }
    // One lift for all of them.
    EXPECT_EQ(History(), 1);
}

TEST_F(EditCommand, ArrowsWithoutASelectionMoveThePointerOntoTheNextPixelsMiddle) {
    // At 400 percent an image pixel covers 4 by 4 screen pixels, so its middle is at offset (2, 2)
    // and one image pixel is a pointer step of 4.
    Window->View().SetZoom(400);
    PointAt(5, 5, QPoint(2, 2));
    const QPoint start = QCursor::pos();
    if (start !=
        Window->View().Canvas()->mapToGlobal(Window->View().ImageToClient(TPoint{5, 5}) + QPoint(2, 2)))
        GTEST_SKIP() << "the platform does not move the pointer";
    ASSERT_TRUE(Run(TActionId::actEditRight));
    EXPECT_EQ(QCursor::pos(), start + QPoint(4, 0));
    ASSERT_TRUE(Run(TActionId::actEditUp));
    EXPECT_EQ(QCursor::pos(), start + QPoint(4, -4));
    // From the edge of a pixel: the moved coordinate lands on the middle, the other one stays.
    PointAt(5, 5, QPoint(0, 3));
    ASSERT_TRUE(Run(TActionId::actEditLeft));
    EXPECT_EQ(QCursor::pos(), Window->View().Canvas()->mapToGlobal(
                                  Window->View().ImageToClient(TPoint{4, 5}) + QPoint(2, 3)));
    // Align moves nothing without a selection.
    const QPoint before = QCursor::pos();
    ASSERT_TRUE(Run(TActionId::actEditSelMoveRight));
    EXPECT_EQ(QCursor::pos(), before);
}

// ---- colour pick -----------------------------------------------------------------------------

TEST_F(EditCommand, PickTakesTheColourUnderTheMouseIntoEitherSwatch) {
    Window->View().SetZoom(400);
    // Two neighbouring pixels with different colours show that the pick reads exactly the pixel
    // under the pointer.
    Pixels().SetPixel(7, 3, 0x123456);
    Pixels().SetPixel(8, 3, 0x654321);
    Stack().Refresh();
    PointAt(7, 3, QPoint(1, 1));
    if (QCursor::pos() !=
        Window->View().Canvas()->mapToGlobal(Window->View().ImageToClient(TPoint{7, 3}) + QPoint(1, 1)))
        GTEST_SKIP() << "the platform does not move the pointer";
    ASSERT_TRUE(Run(TActionId::actEditPickColor));
    EXPECT_EQ(Form->Colors().FirstColor(), 0x123456);
    PointAt(8, 3, QPoint(1, 1));
    ASSERT_TRUE(Run(TActionId::actEditPickSecondColorLayer));
    EXPECT_EQ(Form->Colors().SecondColor(), 0x654321);
    // Picking into the second swatch must leave the first one alone.
    EXPECT_EQ(Form->Colors().FirstColor(), 0x123456);
    // Beside the image nothing changes.
    QCursor::setPos(Window->View().Canvas()->mapToGlobal(QPoint(-20, -20)));
    // The command still reports that it ran; only the swatch shows that there was nothing to pick.
    ASSERT_TRUE(Run(TActionId::actEditPickColor));
    EXPECT_EQ(Form->Colors().FirstColor(), 0x123456);
}

// ---- the mover -------------------------------------------------------------------------------

class MoverTool : public EditCommand {
protected:
    // Canvas position of the middle of an image pixel; the offset of 2 fits the 400 percent zoom
    // chosen in SetUp.
    QPoint At(int32_t x, int32_t y) const {
        return Window->View().ImageToClient(TPoint{x, y}) + QPoint(2, 2);
    }
    void Move(QPoint p, Qt::KeyboardModifiers m = {}) {
        // The move carries no pressed button, so a drag is recognised by the press that came
        // before it.
        QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(Window->View().Canvas()->mapToGlobal(p)),
                      Qt::NoButton, Qt::NoButton, m);
        QApplication::sendEvent(Window->View().Canvas(), &e);
    }
    // Goes through a halfway point so the tool sees more than one move, with the modifiers held
    // from press to release.
    void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers m = {}) {
        QTest::mousePress(Window->View().Canvas(), Qt::LeftButton, m, from);
        Move((from + to) / 2, m);
        Move(to, m);
        QTest::mouseRelease(Window->View().Canvas(), Qt::LeftButton, m, to);
    }
    void SetUp() override {
        EditCommand::SetUp();
        // The zoom has to be set before At is used, because the mapping follows the view's current
        // scale.
        Window->View().SetZoom(400);
        Form->Tools().SetTool(dtMove);
    }
};

TEST_F(MoverTool, DragsTheSelectionOrElseTheWholeLayer) {
    Pixels().SetPixel(2, 2, EditBlue);
    Stack().Refresh();
    Select(Bounds(2, 2, 2, 2));
    Drag(At(2, 2), At(6, 3));
    // The drag covers (+4, +1), which takes the selection from (2, 2) to (6, 3).
    EXPECT_EQ(Stack().GetFloatRect(), Bounds(6, 3, 2, 2));
    Stack().SetSelectionActive(false);
    EXPECT_EQ(Pixel(6, 3), EditBlue);
    EXPECT_NE(Pixel(2, 2), EditBlue);

    // No selection: the layer moves as a whole, and a plain click changes nothing.
    const int32_t steps = History();
    QTest::mouseClick(Window->View().Canvas(), Qt::LeftButton, {}, At(10, 10));
    EXPECT_EQ(History(), steps);
    EXPECT_FALSE(Stack().SelectionActive);
    Drag(At(10, 10), At(8, 11));
    // Dragging by (-2, +1) shifts the full 32 by 24 layer, and the float may reach past the
    // frame's edge.
    EXPECT_EQ(Stack().GetFloatRect(), Bounds(-2, 1, 32, 24));
    Stack().SetSelectionActive(false);
    // The blue pixel left at (6, 3) by the first drag moves along by (-2, +1) to (4, 4).
    EXPECT_EQ(Pixel(4, 4), EditBlue);
    EXPECT_EQ(History(), steps + 1);
}

TEST_F(MoverTool, ALockedLayerIsNotMoved) {
    Layer().Lock = lkLocked;
    Drag(At(10, 10), At(8, 11));
    // The lock has to stop the drag before anything is lifted, so there is neither a float nor a
    // history step.
    EXPECT_FALSE(Stack().HasTemporaryLayer());
    EXPECT_EQ(History(), 0);
    EXPECT_FALSE(Messages.Messages.empty());
}

} // namespace
} // namespace vell
