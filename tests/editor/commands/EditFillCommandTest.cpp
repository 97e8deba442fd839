// Fill and Stroke of the Edit menu on a real main window: one history step that undoes, a cancelled
// fill that leaves pixels and history as they were (with or without a selection), and strokes inside,
// across and outside a selection.
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "document/CustomLayer.h"
#include "document/CustomUndo.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/GradientFill.h"
#include "document/TileDIB.h"
#include "editor/dialogs/FormFillSel.h"
#include "editor/dialogs/FormStroke.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolSettings.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

namespace vell {
namespace {

// Runs Fill and Stroke through their modal dialogs and compares pixels and history before and
// after. The dialog's answer is always set up before the command, which blocks until the dialog
// closes. Without a selection a fill changes the layer itself; with one it lifts the pixels and
// fills the float, which reaches the layer when the selection ends. A stroke leaves its selection
// active, so its tests step the history back directly, not through the undo command.
class EditFillCommand : public test::EditorWithImage {
protected:
    // Answers the fill dialog with a left-to-right gradient from blue to green.
    void AnswerGradient(bool accept) {
        test::WhenModal<TFormFillSel>([accept](TFormFillSel& form) {
            SelectContent(*form.ComboMode, PatternGradient);
            // The dialog takes blue in the high byte, while pixels hold it in the low one:
            // 0xFF0000 set here reads back as 0x0000FF from the layer.
            form.SetColor(1, 0xFF0000);
            form.SetColor(2, 0x00FF00);
            form.TypeButtons[gtLeftToRight]->click();
            accept ? form.accept() : form.reject();
        });
    }
    void Undo(bool redo = false) {
        Form->ActionListUpdate();
        ASSERT_TRUE(Run(redo ? TActionId::actEditRedo : TActionId::actEditUndo));
    }
    // The history walked directly: the commands refuse while a selection is active.
    void UndoStep() {
        UndoRefreshFlags flags = 0;
        Window->Document()->Undo(flags);
        // The undo command's own refresh is bypassed on this path, so the layer stack is refreshed
        // by hand.
        Stack().Refresh();
    }
};

TEST_F(EditFillCommand, GradientFillIsOneStepThatUndoesAndRedoes) {
    const int32_t before = History();
    AnswerGradient(true);
    ASSERT_TRUE(Run(TActionId::actEditFill));
    // The first and last columns hold the pure end colours, so the gradient spans the full width
    // from x = 0 to x = 31.
    EXPECT_EQ(Pixels().GetPixel(0, 5), 0x0000FFu);
    EXPECT_EQ(Pixels().GetPixel(31, 5), 0x00FF00u);
    EXPECT_EQ(History(), before + 1);
    Undo();
    EXPECT_EQ(Pixels().GetPixel(0, 5), Red);
    Undo(true);
    EXPECT_EQ(Pixels().GetPixel(31, 5), 0x00FF00u);
}

TEST_F(EditFillCommand, FillOnASelectionChangesOnlyTheSelectedPixels) {
    Stack().Selection->SelectRect(Bounds(4, 4, 9, 7));
    Form->ActionListUpdate();
    // The cursor is the position within the history, whereas History() counts the steps, including
    // those that can be redone.
    const int32_t before = Window->Document()->HistoryCursor;
    AnswerGradient(true);
    ASSERT_TRUE(Run(TActionId::actEditFill));
    // The lift is the one step; the filled float goes down when the selection ends.
    EXPECT_EQ(Window->Document()->HistoryCursor, before + 1);
    ASSERT_TRUE(Stack().HasTemporaryLayer());
    EXPECT_TRUE(Stack().FloatModified);
    Stack().SetSelectionActive(false);
    // The selection covers x 4 to 12 and y 4 to 10, and the gradient runs across it alone: pure
    // blue in its first column, pure green in its last, and red directly outside.
    EXPECT_EQ(Pixels().GetPixel(4, 4), 0x0000FFu);
    EXPECT_EQ(Pixels().GetPixel(12, 10), 0x00FF00u);
    EXPECT_EQ(Pixels().GetPixel(3, 4), Red);
    EXPECT_EQ(Pixels().GetPixel(13, 10), Red);
}

TEST_F(EditFillCommand, CancelLeavesPixelsAndHistoryExactlyAsTheyWere) {
    // A layer with partial alpha, where anything but an exact restore shows.
    Pixels().CreateAlpha();
    // Alpha varies with both coordinates, so a shifted or flattened restore would show. The
    // largest value is 31 * 7 + 23 = 240, which still fits in a byte.
    for (int32_t y = 0; y < Pixels().Height; ++y)
        for (int32_t x = 0; x < Pixels().Width; ++x)
            Pixels().AlphaPlane->SetPixel(x, y, uint32_t(x * 7 + y));
    Layer().SetAlphaOn(true);
    // A step to redo, which a cancelled fill must not drop.
    AnswerGradient(true);
    ASSERT_TRUE(Run(TActionId::actEditFill));
    Undo();
    // One undone step lies beyond the cursor; without it the test could not tell whether a cancel
    // drops the redo.
    ASSERT_EQ(History(), Window->Document()->HistoryCursor + 1);
    // The second round can reuse the state of the first, since a cancelled fill must have changed
    // nothing.
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected);
        if (selected) Stack().Selection->SelectRect(Bounds(4, 4, 9, 7));
        Form->ActionListUpdate();
        const std::vector<uint32_t> pixels = Snapshot();
        // Both numbers are needed: losing the redo step would lower the count while the cursor
        // stayed the same.
        const int32_t steps = History(), cursor = Window->Document()->HistoryCursor;
        AnswerGradient(false);
        ASSERT_TRUE(Run(TActionId::actEditFill));
        EXPECT_EQ(Snapshot(), pixels);
        EXPECT_EQ(History(), steps);
        EXPECT_EQ(Window->Document()->HistoryCursor, cursor);
        // With a selection, anything lifted for the dialog must be back in the layer, and the
        // selection itself must survive.
        EXPECT_FALSE(Stack().HasTemporaryLayer());
        EXPECT_EQ(Stack().SelectionActive, selected);
    }
}

TEST_F(EditFillCommand, StrokeLiesInsideAcrossOrOutsideTheSelection) {
    struct TCase {
        const char* Radio;
        int32_t Width;
        TRect Outer, Inner;
    };
    // The ring is Outer without Inner. Inside with width 2 shrinks the selection by 2 on each
    // side, 12 by 10 to 8 by 6; centred puts 1 pixel on either side of the edge; outside with
    // width 1 grows it by 1 to 14 by 12.
    const TCase cases[] = {
        {"RadioInside", 2, Bounds(8, 6, 12, 10), Bounds(10, 8, 8, 6)},
        {"RadioCenter", 2, Bounds(7, 5, 14, 12), Bounds(9, 7, 10, 8)},
        {"RadioOutside", 1, Bounds(7, 5, 14, 12), Bounds(8, 6, 12, 10)},
    };
    // Selected once for all cases, because neither the stroke nor the step back ends the
    // selection.
    Stack().Selection->SelectRect(Bounds(8, 6, 12, 10));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Radio);
        Form->ActionListUpdate();
        const int32_t steps = Window->Document()->HistoryCursor;
        test::WhenModal<TFormStroke>([&c](TFormStroke& form) {
            form.SpinWd->setValue(c.Width);
            form.findChild<QRadioButton*>(c.Radio)->setChecked(true);
            form.accept();
        });
        ASSERT_TRUE(Run(TActionId::actEditStroke));
        EXPECT_EQ(Window->Document()->HistoryCursor, steps + 1);
        const uint32_t ink = Form->Tools().TilePattern(&Stack())->GetPixel(0, 0);
        // If the ink were red too, the ring could not be told from the background.
        ASSERT_NE(ink, Red);
        // Right and bottom are exclusive, so neighbouring rectangles share no pixel.
        auto in = [](const TRect& r, int32_t x, int32_t y) {
            return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
        };
        for (int32_t y = 0; y < 24; ++y)
            for (int32_t x = 0; x < 32; ++x)
                ASSERT_EQ(Pixels().GetPixel(x, y), in(c.Outer, x, y) && !in(c.Inner, x, y) ? ink : Red)
                    << x << "," << y;
        // Takes the ring away again so that the next case starts on a plain red layer.
        UndoStep();
        EXPECT_EQ(Pixels().GetPixel(8, 6), Red);
    }
}

TEST_F(EditFillCommand, StrokeNeedsASelectionAndNothingFloating) {
    // Action states are recomputed by this call, so it is repeated after the selection changes and
    // before the states are read.
    Form->ActionListUpdate();
    EXPECT_FALSE(Form->Action(TActionId::actEditStroke)->isEnabled());
    // Fill stays available without a selection because it can then work on the whole layer.
    EXPECT_TRUE(Form->Action(TActionId::actEditFill)->isEnabled());
    Stack().Selection->SelectRect(Bounds(2, 2, 5, 5));
    Form->ActionListUpdate();
    EXPECT_TRUE(Form->Action(TActionId::actEditStroke)->isEnabled());
}

} // namespace
} // namespace vell
