// The text tool in a document window: the text window it opens, the live text and how the input ends.
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/TextSession.h"
#include "editor/shell/ToolDriver.h"

#include "../EditorTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/TextLayer.h"
#include "editor/dialogs/FormFont.h"
#include "editor/docks/FrameStrip.h"
#include "editor/shell/ColorState.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolHost.h"
#include "services/Folders.h"
#include "services/Settings.h"
#include "services/SettingsStore.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace vell {
namespace {

// Drives the text tool through a real main window: canvas clicks open the text window, key events
// fill it, and the tests then compare three places. These are the live text in the current layer
// stack, the pixels of the tool's layer and the document's undo count. SetUp gives each test a
// white 60 x 30 image with red as first and blue as second colour, so a changed pixel or colour
// stands out. StartTyping has to come before a test touches the text window, because its click is
// what opens it.
constexpr uint32_t White = 0xFFFFFF;
constexpr uint32_t Red = 0xFF0000;
constexpr uint32_t Blue = 0x0000FF;

class TextToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EditorApplication();
        test::ClearSettings();
        // AppSettings, LangManager and UserDataFolder are globals that outlive a test, so they are
        // set before the form is built.
        AppSettings = TAppSettings();
        AppSettings.FrameNoDialog = true;
        test::StartLanguage();
        // Kept before the next line overwrites it, for TearDown to put back. The new value ends in
        // a slash because file names are appended to it directly.
        SavedDataFolder = UserDataFolder;
        UserDataFolder = test::FreshScratchFolder("text_tool") + "/";
        Form = std::make_unique<TFormMain>();
        Form->show();
        Window = Form->NewEditWindow();
        Window->NewImage(60, 30, 24);
        // The fill writes straight into the surface, so the stack needs the Refresh below to take
        // up the change.
        TDIBSurface& pixels = *Window->Tools().ToolLayer()->GetSurface();
        pixels.FillRect(pixels.GetBounds(), White);
        Stack().Refresh();
        Window->View().SetZoom(200);
        Form->ActionListUpdate();
        Form->Colors().SetFirstColor(Red);
        Form->Colors().SetSecondColor(Blue);
        Form->Tools().SetTool(dtText);
        Messages.Messages.clear();
    }
    // The form goes first, while the language and the scratch folder are still in place. After
    // that Window dangles.
    void TearDown() override {
        Form.reset();
        LangManager.reset();
        UserDataFolder = SavedDataFolder;
    }

    // Looked up on each call, because changing the frame changes the list it returns. Keep a
    // reference to compare the lists of two frames.
    TFastLayerList& Stack() { return *Window->CurrentLayers(); }
    // Gives nullptr when there is no text layer, so tests assert on it before they read a field.
    TTextLayer* Text() { return dynamic_cast<TTextLayer*>(Stack().GetTextLayer()); }
    void ClickAt(int32_t x, int32_t y) {
        // At 200% an image pixel covers 2 x 2 canvas points; adding (1, 1) stays within the same
        // pixel.
        const QPoint p = Window->View().ImageToClient(TPoint{x, y}) + QPoint(1, 1);
        QTest::mouseClick(Window->View().Canvas(), Qt::LeftButton, {}, p);
    }
    // Opens the text window with a click at x, y and types text in a font every test machine has.
    TFormFont& StartTyping(int32_t x, int32_t y, const char* text) {
        ClickAt(x, y);
        EXPECT_NE(TextWindow(), nullptr);
        TFormFont& dialog = *TextWindow();
        auto* fonts = dialog.findChild<QComboBox*>("ComboFont");
        // Font and size are fixed so that the text is large enough for the pixel counts the tests
        // expect.
        fonts->setCurrentIndex(fonts->findText(QStringLiteral("DejaVu Sans")));
        dialog.findChild<QSpinBox*>("EditSize")->setValue(16);
        QTest::keyClicks(dialog.findChild<QPlainTextEdit*>("Memo"), QString::fromUtf8(text));
        return dialog;
    }
    // With equal true it counts the pixels that have the value, with false those that differ.
    // Count(s, White, false) == 0 therefore means that the whole surface is white.
    static int32_t Count(TDIBSurface& s, uint32_t value, bool equal) {
        int32_t n = 0;
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x)
                n += (s.GetPixel(x, y) == value) == equal ? 1 : 0;
        return n;
    }
    TDIBSurface& LayerPixels() { return *Window->Tools().ToolLayer()->GetSurface(); }
    // The text window on the screen; nullptr when none shows.
    TFormFont* TextWindow() const {
        // A hidden window is still a child of the form, so finding one is not enough: it must also
        // be visible.
        for (TFormFont* dialog : Form->findChildren<TFormFont*>())
            if (dialog->isVisible()) return dialog;
        return nullptr;
    }

    test::RecordingMessages Messages;
    std::unique_ptr<TFormMain> Form;
    // Comes from NewEditWindow; the fixture never deletes it.
    TDocumentWindow* Window = nullptr;
    std::string SavedDataFolder;
};

TEST_F(TextToolTest, AClickOpensTheWindowTypingShowsAtOnceAndOkDrawsItAsOneStep) {
    TFormFont& dialog = StartTyping(4, 4, "Hi");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowType(), Qt::Tool);
    EXPECT_EQ(dialog.parentWidget(), Form.get());
    ASSERT_NE(Text(), nullptr);
    EXPECT_EQ(Text()->Text, "Hi");
    EXPECT_EQ(Text()->Left, 4);
    EXPECT_EQ(Text()->Top, 4);
    // On the canvas, not yet in the layer.
    EXPECT_GT(Count(Window->View().Canvas()->ViewBuffer, Red, true), 10);
    EXPECT_EQ(Count(LayerPixels(), White, false), 0);
    // Taken after the typing, so the one step expected below can only come from the OK button.
    const int32_t steps = Window->Document()->UndoCount();

    dialog.findChild<QPushButton*>("BtnOk")->click();
    EXPECT_EQ(Window->Document()->UndoCount(), steps + 1);
    EXPECT_FALSE(Stack().HasTextLayer());
    EXPECT_FALSE(Stack().SelectionActive);
    EXPECT_EQ(TextWindow(), nullptr);
    EXPECT_GT(Count(LayerPixels(), Red, true), 10);
    Form->ActionListUpdate();
    Form->ExecuteAction(TActionId::actEditUndo);
    // One undo leaves no pixel that is not white, so the whole text was a single step.
    EXPECT_EQ(Count(LayerPixels(), White, false), 0);
}

TEST_F(TextToolTest, EachWayOutOfTheWindowKeepsOrDropsTheText) {
    enum How { OkButton, CancelButton, EscapeKey, CloseButton };
    // A row's drawn decides both the undo count (1 or 0) and whether the layer changed; inHistory
    // decides whether the text is stored as Text0. The close button differs from OK only in the
    // history.
    const struct {
        How how;
        bool drawn;
        bool inHistory;
    } cases[] = {{OkButton, true, true},
                 {CancelButton, false, false},
                 {EscapeKey, false, false},
                 {CloseButton, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.how));
        TDIBSurface& pixels = LayerPixels();
        pixels.FillRect(pixels.GetBounds(), White);
        Stack().Refresh();
        // With the undo list emptied, the count below is 1 or 0 in each row. The Font section is
        // erased too, or the Text0 stored by the OK row would still be there for the rows that
        // expect none.
        Window->Document()->ClearUndo();
        { TSettingsStore().EraseSection("Font"); }
        TFormFont& dialog = StartTyping(2, 2, "Text");
        switch (c.how) {
        case OkButton:
            dialog.findChild<QPushButton*>("BtnOk")->click();
            break;
        case CancelButton:
            dialog.findChild<QPushButton*>("btnCancel")->click();
            break;
        case EscapeKey:
            QTest::keyClick(&dialog, Qt::Key_Escape);
            break;
        case CloseButton:
            dialog.close();
            break;
        }
        EXPECT_EQ(TextWindow(), nullptr);
        EXPECT_FALSE(Stack().HasTextLayer());
        EXPECT_EQ(Window->Document()->UndoCount(), c.drawn ? 1 : 0);
        EXPECT_EQ(Count(pixels, White, false) > 0, c.drawn);
        EXPECT_EQ(TSettingsStore().ReadString("Font", "Text0", ""), c.inHistory ? "Text" : "");
    }
}

TEST_F(TextToolTest, APresetsColoursArePixelsOfTheImageWithRedAndBlueInPlace) {
    TFontTemps presets;
    TFontTemp& preset = presets.Add("Blue on red");
    preset.Font = "DejaVu Sans";
    preset.Size = 16;
    preset.FirstColor = 0xFF0000;  // blue as a colour value
    preset.SecondColor = 0x0000FF; // red
    // Saved before StartTyping opens the window, so the preset is on disk by then.
    presets.SaveToFile(UserDataFolder + "fonts.ini");
    TFormFont& dialog = StartTyping(2, 2, "Text");
    auto* combo = dialog.findChild<QComboBox*>("ComboPreset");
    combo->setCurrentIndex(0);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it itself.
    emit combo->activated(0);
    // The colours started as red and blue. A preset taken over without swapping its bytes would
    // leave 0xFF0000, which is red as a pixel, and fail here.
    EXPECT_EQ(Form->Colors().FirstColor(), int32_t(Blue));
    EXPECT_EQ(Form->Colors().SecondColor(), int32_t(Red));
    ASSERT_NE(Text(), nullptr);
    EXPECT_EQ(Text()->Font.Color, int32_t(Blue));
    dialog.findChild<QPushButton*>("BtnOk")->click();
    EXPECT_GT(Count(LayerPixels(), Blue, true), 10);
    EXPECT_EQ(Count(LayerPixels(), Red, true), 0);
}

TEST_F(TextToolTest, AClickBesideTheTextPicksItsColourUntilTheTextIsDown) {
    // The block covers x 40 to 59 and y 20 to 29, so the clicks at (50, 25) land on blue.
    LayerPixels().FillRect(Rect(40, 20, 60, 30), Blue);
    Stack().Refresh();
    // The pointer tells what a click does there: start a text, move it, pick a colour.
    auto cursorAt = [&](int32_t x, int32_t y) {
        const QPoint p = Window->View().ImageToClient(TPoint{x, y}) + QPoint(1, 1);
        QMouseEvent move(QEvent::MouseMove, p, Window->View().Canvas()->mapToGlobal(p), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // sendEvent returns after the event is handled, so the cursor can be read at once.
        QApplication::sendEvent(Window->View().Canvas(), &move);
        return Window->View().Canvas()->cursor();
    };
    const QCursor pick = ScreenCursor(crPick);
    EXPECT_EQ(cursorAt(50, 25).shape(), Qt::IBeamCursor);
    StartTyping(2, 2, "Hi");
    EXPECT_EQ(cursorAt(3, 4).shape(), Qt::SizeAllCursor);
    const QCursor beside = cursorAt(50, 25);
    EXPECT_EQ(beside.shape(), pick.shape());
    // Qt reports the same shape for all pixmap cursors, so the images are compared as well.
    EXPECT_EQ(beside.pixmap().toImage(), pick.pixmap().toImage());
    ClickAt(50, 25);
    EXPECT_EQ(Form->Colors().FirstColor(), int32_t(Blue));
    ASSERT_NE(Text(), nullptr);
    EXPECT_EQ(Text()->Font.Color, int32_t(Blue));
    EXPECT_EQ(Text()->Left, 2);
    // Saving puts the text down and leaves the window open: the next click starts a new text.
    Stack().SetSelectionActive(false);
    EXPECT_EQ(cursorAt(30, 10).shape(), Qt::IBeamCursor);
    ClickAt(30, 10);
    ASSERT_NE(Text(), nullptr);
    EXPECT_EQ(Text()->Left, 30);
    // Nothing was typed after the second click: the new text takes what the window still holds.
    EXPECT_EQ(Text()->Text, "Hi");
}

TEST_F(TextToolTest, KeysTypedInTheWindowStayInTheWindow) {
    TFormFont& dialog = StartTyping(2, 2, "abc");
    auto* memo = dialog.findChild<QPlainTextEdit*>("Memo");
    // Select All of the image is on Ctrl+A: here it selects the text.
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(memo->textCursor().hasSelection());
    EXPECT_TRUE(Stack().HasTextLayer());
    // Typing replaces the selected "abc". Without the selection the old letters would remain in
    // the text.
    QTest::keyClicks(memo, QStringLiteral("xyz"));
    EXPECT_EQ(Text()->Text, "xyz");
}

TEST_F(TextToolTest, AFrameChangeTakesTheTextAlongUnwritten) {
    Form->ActionListUpdate();
    Form->ExecuteAction(TActionId::actFrameAdd);
    TQrFrameListBox& strip = *Form->FrameListBox();
    ASSERT_EQ(Window->Document()->Count(), 2);
    // Back to the first frame, so that the text starts there and has to move to the second.
    strip.SetActive(strip.GetButton(0));
    TFastLayerList& first = Stack();
    TFormFont& dialog = StartTyping(7, 5, "Hi");
    const int32_t steps = Window->Document()->UndoCount();

    strip.SetActive(strip.GetButton(1));
    TFastLayerList& second = Stack();
    ASSERT_NE(&first, &second);
    EXPECT_FALSE(first.HasTextLayer());
    // An unchanged count shows that leaving the frame did not draw the text into it as a step.
    EXPECT_EQ(Window->Document()->UndoCount(), steps);
    ASSERT_NE(Text(), nullptr);
    EXPECT_EQ(Text()->Left, 7);
    EXPECT_EQ(Text()->Top, 5);
    EXPECT_EQ(Text()->Text, "Hi");
    EXPECT_EQ(TextWindow(), &dialog);
    EXPECT_FALSE(Window->Text().RestartPending());
}

} // namespace
} // namespace vell
