// Keys, the middle button and the wheel reach the configured commands, and only where they should.
#include "editor/shell/ShortcutDispatch.h"
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormNewImg.h"
#include "editor/docks/LayerPanel.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolDriver.h"
#include "raster/DIBSurface.h"
#include "widgets/ColorSliders.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>

namespace vell {
namespace {

// Indexes into AppSettings.Keys that the tests rebind. Zoom in has the lower index, which the
// lowest-slot check further down depends on.
constexpr int32_t SlotZoomIn = 10, SlotZoomOut = 11;

// Gives each test a fresh main window with one 16x16 image at 100 % and the keyboard focus on its
// canvas. Key() and Stroke() drive that window, and Pixel() reads back the one image point that
// Stroke() paints.
struct ShortcutDispatch : ::testing::Test {
    void SetUp() override {
        test::EditorApplication();
        test::ClearSettings();
        // AppSettings outlives a single test, so key bindings and options changed by one test are
        // put back to their defaults before the next.
        AppSettings = TAppSettings();
        test::StartLanguage();
        InstallEditorCommands();
        Form = std::make_unique<TFormMain>();
        Form->show();
        Window = Form->NewEditWindow();
        Window->NewImage(16, 16, 24);
        // A fixed start makes the later zoom values exact: one step in from 100 gives 200, the
        // next 300.
        Window->View().SetZoom(100);
        QApplication::setActiveWindow(Form.get());
        Window->View().Canvas()->setFocus();
        Form->ActionListUpdate();
    }
    void TearDown() override {
        // The form goes before LangManager, so the language data still exists while the form and
        // its children are destroyed.
        Form.reset();
        LangManager.reset();
    }
    // A key as the window system gives it (scan code as X11's).
    void Key(QWidget* to, int key, Qt::KeyboardModifiers modifiers, quint32 scanCode = 0) {
        // Qt offers a key as ShortcutOverride before the KeyPress, so both are sent in that order.
        // sendEvent() delivers synchronously, which is why the events can live on the stack and
        // their effects can be checked as soon as Key() returns.
        QKeyEvent override(QEvent::ShortcutOverride, key, modifiers, scanCode, 0, 0);
        QApplication::sendEvent(to, &override);
        QKeyEvent press(QEvent::KeyPress, key, modifiers, scanCode, 0, 0);
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, scanCode, 0, 0);
        QApplication::sendEvent(to, &release);
        // Brings the actions up to date after the key, so the next key or check meets their
        // current state.
        Form->ActionListUpdate();
    }
    // Reads the same image point, (3, 3), that Stroke() clicks.
    uint32_t Pixel() { return Window->Tools().ToolLayer()->GetSurface()->GetPixel(3, 3); }
    void Stroke() {
        Form->Tools().SetTool(dtPen);
        Form->Colors().SetFirstColor(0xFF0000);
        // The click needs canvas coordinates, so the image point is converted through the current
        // zoom and scroll position.
        const QPoint p = Window->View().ImageToClient(TPoint{3, 3});
        QTest::mouseClick(Window->View().Canvas(), Qt::LeftButton, {}, p);
        Form->ActionListUpdate();
    }
    std::unique_ptr<TFormMain> Form;
    TDocumentWindow* Window = nullptr;
};

TEST_F(ShortcutDispatch, CtrlZUndoesAndCtrlNMakesANewImageAndTheMenusShowTheKeys) {
    // The colour before the stroke is remembered instead of assumed; undo must bring back exactly
    // this value.
    const uint32_t before = Pixel();
    Stroke();
    ASSERT_EQ(Pixel(), 0xFF0000u);
    Key(Window->View().Canvas(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Pixel(), before);
    Key(Window->View().Canvas(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Pixel(), 0xFF0000u);
    const size_t windows = Form->EditWindows().size();
    // Set up before Ctrl+N is sent, because the modal dialog runs inside Key() and has to be
    // accepted there for the call to return.
    test::WhenModal<TFormNewImg>([](TFormNewImg& form) { form.accept(); });
    Key(Window->View().Canvas(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(Form->EditWindows().size(), windows + 1);
    // Qt shows the part of a menu text after the tab as the shortcut column, so checking the end
    // of the text checks what the menu displays.
    EXPECT_TRUE(Form->Action(TActionId::actEditUndo)->text().endsWith(QStringLiteral("\tCtrl+Z")));
    EXPECT_TRUE(Form->Action(TActionId::actFileNew)->text().endsWith(QStringLiteral("\tCtrl+N")));
}

TEST_F(ShortcutDispatch, KeysTypedIntoAFieldStayThere) {
    Stroke();
    // The opacity bar's number field.
    auto* bar = Form->findChild<TQrBar*>(QStringLiteral("BarOpa"));
    QLineEdit* box = bar != nullptr ? bar->Edit() : nullptr;
    ASSERT_NE(box, nullptr);
    box->setFocus();
    // Were the key to reach the undo command, the red pixel would return to its colour before the
    // stroke.
    Key(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Pixel(), 0xFF0000u);
    // A modal dialog takes every key too.
    QDialog dialog(Form.get());
    // Modality has to be set before show() to take effect. show() returns at once, unlike exec(),
    // so the test can go on sending keys while the dialog is open.
    dialog.setModal(true);
    dialog.show();
    Key(&dialog, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Pixel(), 0xFF0000u);
}

TEST_F(ShortcutDispatch, AShiftedDigitFiresByItsPlaceAndTheLowestSlotWins) {
    // Shift+1 arrives under X11 as '!' with the scan code of the 1 key.
    AppSettings.Keys[SlotZoomIn] = 0x2031;
    // The table is rebuilt after each change to Keys and before any input is sent; here the menu
    // text is expected to follow as well.
    Form->Shortcuts().BuildShortcutTable();
    EXPECT_TRUE(Form->Action(TActionId::actViewZoomin)->text().endsWith(QStringLiteral("\tShift+1")));
    // The key code is that of '!', not '1', so the match has to come from the scan code. The zoom
    // then goes from 100 to 200.
    Key(Window->View().Canvas(), Qt::Key_Exclam, Qt::ShiftModifier, 10);
    EXPECT_EQ(Window->View().Zoom(), 200);

    // The wheel turned down, bound to zoom in and to zoom out: only the lower slot runs.
    AppSettings.Keys[SlotZoomIn] = ActionCodeWheelDown;
    AppSettings.Keys[SlotZoomOut] = ActionCodeWheelDown;
    Form->Shortcuts().BuildShortcutTable();
    QWheelEvent wheel(QPointF(5, 5), Window->Widget()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Window->Widget(), &wheel);
    EXPECT_EQ(Window->View().Zoom(), 300);
    // The middle button likewise, instead of scrolling.
    AppSettings.Keys[SlotZoomOut] = ActionCodeMiddleButton;
    Form->Shortcuts().BuildShortcutTable();
    QTest::mousePress(Window->View().Canvas(), Qt::MiddleButton, {}, QPoint(4, 4));
    QTest::mouseRelease(Window->View().Canvas(), Qt::MiddleButton, {}, QPoint(4, 4));
    EXPECT_EQ(Window->View().Zoom(), 200);
}

} // namespace
} // namespace vell

namespace vell {
namespace {

TEST_F(ShortcutDispatch, TheWheelOverTheLayerPanelStepsWholeRows) {
    TFastLayerList& stack = *Window->CurrentLayers();
    for (int i = 0; i < 30; ++i)
        stack.Add(std::make_unique<TFastLayer>(nullptr));
    // A small box against more than 30 rows forces a long scroll range. The check that follows
    // makes sure the steps below aren't cut short by the end of the bar.
    Form->LayerListBox()->resize(120, 100);
    QScrollBar* bar = Form->LayerListBox()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    // Starts between two row edges. The expected positions are multiples of 36, so a notch down
    // from 50 must land on 72, not on 86 as a plain step of 36 would.
    bar->setValue(50);
    // The wheel is sent to a row inside the list, as happens with the pointer over it, and must
    // still scroll the list.
    QWidget* row = Form->LayerListBox()->GetButton(3);
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(2, 2), row->mapToGlobal(QPointF(2, 2)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(row, &e);
    };
    wheel(-120);
    EXPECT_EQ(bar->value(), 72);
    wheel(120);
    EXPECT_EQ(bar->value(), 36);
    // Half notches add up.
    wheel(60);
    EXPECT_EQ(bar->value(), 36);
    wheel(60);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(ShortcutDispatch, ComingBackToTheProgramEndsPickModeAndDragFeedback) {
    // Alt held for the colour picker when the program lost the keyboard.
    AppSettings.PickColorAltClick = true;
    // A press without a release leaves Alt held as far as the editor knows, as when another
    // program receives the release.
    QTest::keyPress(Window->View().ScrollBox(), Qt::Key_Alt);
    Window->Tools().SetDragRect(TRect{1, 1, 4, 4});
    Form->ApplicationActivate();
    EXPECT_EQ(Window->View().DragRect(), TToolHost::NoDragRect);
    // The pen draws again instead of picking.
    Stroke();
    EXPECT_EQ(Pixel(), 0xFF0000u);
}

} // namespace
} // namespace vell
