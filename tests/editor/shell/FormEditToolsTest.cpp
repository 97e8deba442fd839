// The drawing tools driven through the canvas with mouse and key events.
#include "editor/shell/FormEdit.h"

#include "../EditorTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/StrokeUndo.h"
#include "document/TextLayer.h"
#include "document/LayerOwnKey.h"
#include "editor/docks/LayerPanel.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolDriver.h"
#include "formats/NativeFormat.h"
#include "services/Folders.h"
#include "services/Settings.h"
#include "widgets/ColorSliders.h"
#include "editor/docks/LayerPanel.h"
#include "widgets/ThumbCombo.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

namespace vell {
namespace {

namespace fs = std::filesystem;
constexpr uint32_t FormEditToolsWhite = 0xFFFFFF;
constexpr uint32_t FormEditToolsRed = 0xFF0000;
constexpr uint32_t FormEditToolsBlue = 0x0000FF;

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EditorApplication();
        test::ClearSettings();
        AppSettings = TAppSettings();
        test::StartLanguage();
        Form = std::make_unique<TFormMain>();
        Form->show();
        Window = TFormEdit::Of(Form->NewEditWindow());
        Window->NewImage(40, 30, 24);
        Fill(FormEditToolsWhite);
        Window->View().SetZoom(400);
        Form->ActionListUpdate();
        Form->Colors().SetFirstColor(FormEditToolsRed);
        Form->Colors().SetSecondColor(FormEditToolsBlue);
        Messages.Messages.clear(); // the first start's note about the backup folder
    }
    void TearDown() override {
        Form.reset();
        LangManager.reset();
    }

    TFastLayerList& Stack() { return *Window->CurrentLayers(); }
    TCustomLayer& Layer() { return *Window->Tools().ToolLayer(); }
    TDIBSurface& Pixels() { return *Layer().GetSurface(); }
    uint32_t Pixel(int32_t x, int32_t y) { return Pixels().GetPixel(x, y); }
    void Fill(uint32_t value) {
        Pixels().FillRect(Pixels().GetBounds(), value);
        Stack().Refresh();
    }
    // The tool chosen as the tool bar chooses it.
    void Tool(uint8_t tool) {
        static const char* const actions[] = {
            "actToolZoom",      "actToolMove",       "actToolSelRect", "actToolSelCircle", "actToolSelPoly",
            "actToolMagicWand", "actToolPen",        "actToolLine",    "actToolRect",      "actToolFillRect",
            "actToolCircle",    "actToolFillCircle", "actToolFill",    "actToolReplace",   "actToolText",
            "actToolColorWand", "actToolSpline"};
        Form->Action(actions[tool])->trigger();
        ASSERT_EQ(Form->Tools().Tool(), tool);
    }
    // The middle of image pixel (x, y) on the canvas; corner: its top-left corner.
    QPoint At(int32_t x, int32_t y, bool corner = false) const {
        return Window->View().ImageToClient(TPoint{x, y}) + (corner ? QPoint(0, 0) : QPoint(2, 2));
    }
    QWidget* Canvas() const { return Window->View().Canvas(); }
    // The canvas points where the screen shows something over the composed picture: the tools' feedback.
    std::vector<QPoint> Overlay() const {
        const QImage shown = Canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage picture = Window->View().Canvas()->Picture().convertToFormat(QImage::Format_RGB32);
        std::vector<QPoint> points;
        for (int32_t y = 0; y < shown.height(); ++y)
            for (int32_t x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) != picture.pixel(x, y)) points.emplace_back(x, y);
        return points;
    }
    // The canvas shows a pending line's red band over pixel (x, y), which the layer does not hold.
    bool BandAt(int32_t x, int32_t y) const {
        const QImage picture = Window->View().Canvas()->Picture();
        return (picture.pixel(At(x, y)) & 0xFFFFFF) == FormEditToolsRed &&
               Window->Tools().ToolLayer()->GetSurface()->GetPixel(x, y) != FormEditToolsRed;
    }
    // The canvas shows the colour picker's cursor.
    bool PickCursor() const {
        return Canvas()->cursor().pixmap().toImage() == ScreenCursor(crPick).pixmap().toImage();
    }
    void Press(QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {}) {
        QTest::mousePress(Canvas(), b, m, p);
    }
    void Release(QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {}) {
        QTest::mouseRelease(Canvas(), b, m, p);
    }
    // A real move event, with modifiers (QTest's own move carries none).
    void Move(QPoint p, Qt::KeyboardModifiers m = {}) {
        QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(Canvas()->mapToGlobal(p)), Qt::NoButton,
                      Qt::NoButton, m);
        QApplication::sendEvent(Canvas(), &e);
    }
    void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers m = {}) {
        Press(from, Qt::LeftButton, m);
        Move((from + to) / 2, m);
        Move(to, m);
        Release(to, Qt::LeftButton, m);
    }
    void Click(QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {}) {
        Press(p, b, m);
        Release(p, b, m);
    }
    bool Selected(int32_t x, int32_t y) { return Stack().Selection->Surface->GetPixel(x, y) != 0; }
    int32_t CountPixels(uint32_t value) {
        int32_t n = 0;
        for (int32_t y = 0; y < Pixels().Height; ++y)
            for (int32_t x = 0; x < Pixels().Width; ++x)
                n += Pixel(x, y) == value ? 1 : 0;
        return n;
    }
    void Undo() { Form->ExecuteAction(TActionId::actEditUndo); }

    test::RecordingMessages Messages;
    std::unique_ptr<TFormMain> Form;
    TFormEdit* Window = nullptr;
};

// ---- view tools ------------------------------------------------------------------------------

TEST_F(ToolsTest, MagnifierZoomsInAndOutAndMoverAndMiddleButtonScroll) {
    Tool(dtZoom);
    const int32_t before = Window->View().Zoom();
    Click(At(5, 5));
    EXPECT_GT(Window->View().Zoom(), before);
    Click(At(5, 5), Qt::RightButton);
    EXPECT_EQ(Window->View().Zoom(), before);

    Window->View().SetZoom(1600);
    ASSERT_TRUE(Window->View().ScrollBox()->HorzBarVisible());
    const TPoint start = Window->View().ScrollBox()->ScrollPos();
    // Ctrl drags scroll with the mover too (a plain drag moves the layer).
    Tool(dtMove);
    Press(QPoint(100, 100), Qt::LeftButton, Qt::ControlModifier);
    Move(QPoint(60, 70), Qt::ControlModifier);
    Release(QPoint(60, 70), Qt::LeftButton, Qt::ControlModifier);
    const TPoint moved = Window->View().ScrollBox()->ScrollPos();
    EXPECT_EQ(moved.X - start.X, 40);
    EXPECT_EQ(moved.Y - start.Y, 30);
    // The middle button scrolls with any tool, and draws nothing.
    Tool(dtPen);
    Press(QPoint(60, 70), Qt::MiddleButton);
    Move(QPoint(80, 80));
    Release(QPoint(80, 80), Qt::MiddleButton);
    EXPECT_EQ(Window->View().ScrollBox()->ScrollPos().X, moved.X - 20);
    EXPECT_EQ(Window->Document()->UndoCount(), 0);
}

// ---- selections ------------------------------------------------------------------------------

// A stroke records its step when it starts and paints while the mouse moves: the autosave copy waits
// for the end of the stroke and then holds all of it.
TEST_F(ToolsTest, TheAutosaveCopyOfAStrokeHoldsTheWholeStroke) {
    const std::string folder = test::FreshScratchFolder("stroke_autosave");
    AppSettings.AutoSaveUntil = 1;
    AppSettings.AutoSaveFolder = folder;
    const auto copies = [&folder] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path().string());
        return found;
    };
    Tool(6);
    Press(At(2, 2));
    Move(At(6, 2));
    QCoreApplication::processEvents();
    EXPECT_TRUE(copies().empty());
    Move(At(10, 2));
    Release(At(10, 2));
    QCoreApplication::processEvents();
    ASSERT_EQ(copies().size(), 1u);
    TFrameList doc;
    TSaveOption options;
    LoadNativeFromFile(doc, copies()[0], options, nullptr, false);
    TDIBSurface& saved = *doc.GetFrameRaw(0)->Layers->GetLayer(0)->GetSurface();
    for (int32_t x : {2, 6, 10})
        EXPECT_EQ(saved.GetPixel(x, 2) & 0xFFFFFF, FormEditToolsRed) << x;
    EXPECT_EQ(saved.GetPixel(10, 10) & 0xFFFFFF, FormEditToolsWhite);
}

TEST_F(ToolsTest, RectangleAndOvalSelectionsWithSquareAddAndSubtract) {
    Tool(dtSelRect);
    Drag(At(2, 2, true), At(10, 8, true));
    ASSERT_TRUE(Stack().SelectionActive);
    EXPECT_EQ(Stack().Selection->Bounds, (TRect{2, 2, 10, 8}));
    EXPECT_TRUE(Selected(9, 7));
    EXPECT_FALSE(Selected(10, 7));

    // A plain click outside does nothing; Shift adds, Alt subtracts, Alt also keeps it square.
    Click(At(30, 20, true));
    EXPECT_EQ(Stack().Selection->Bounds, (TRect{2, 2, 10, 8}));
    Drag(At(20, 2, true), At(24, 4, true), Qt::ShiftModifier);
    EXPECT_TRUE(Selected(22, 3));
    EXPECT_TRUE(Selected(5, 5));
    Drag(At(4, 4, true), At(12, 6, true), Qt::AltModifier);
    EXPECT_FALSE(Selected(5, 5));
    EXPECT_TRUE(Selected(7, 5)); // the square stopped at 6
    EXPECT_TRUE(Selected(3, 3));

    // The right button ends the selection; the oval tool then makes a new one.
    Click(At(1, 1), Qt::RightButton);
    EXPECT_FALSE(Stack().SelectionActive);
    Tool(dtSelCircle);
    Drag(At(10, 10, true), At(20, 20, true));
    ASSERT_TRUE(Stack().SelectionActive);
    EXPECT_TRUE(Selected(15, 15));
    EXPECT_FALSE(Selected(10, 10));
    EXPECT_FALSE(Selected(19, 19));
}

TEST_F(ToolsTest, WithThePopupSettingSpaceIsTheModifierKey) {
    AppSettings.Popup = 1;
    Tool(dtRect);
    QTest::keyPress(Window->View().ScrollBox(), Qt::Key_Space);
    Drag(At(2, 2, true), At(12, 6, true));
    QTest::keyRelease(Window->View().ScrollBox(), Qt::Key_Space);
    EXPECT_EQ(Pixel(5, 5), FormEditToolsRed); // the square's right edge
    EXPECT_EQ(Pixel(9, 2), FormEditToolsWhite);
    // Alt is no modifier then.
    Drag(At(20, 2, true), At(30, 6, true), Qt::AltModifier);
    EXPECT_EQ(Pixel(29, 2), FormEditToolsRed);
}

TEST_F(ToolsTest, PressesBesideTheImageStartAtItsEdgeOrAreIgnored) {
    Window->View().SetZoom(100); // the image sits in the middle of the window with room around it
    QWidget* box = Window->View().ScrollBox();
    const QPoint topLeft = Canvas()->mapTo(box, QPoint(0, 0));
    ASSERT_GT(topLeft.x(), 10);
    ASSERT_GT(topLeft.y(), 10);
    const QPoint beside = topLeft - QPoint(8, 8);
    Tool(dtSelRect);
    QTest::mousePress(box, Qt::LeftButton, {}, beside);
    QMouseEvent move(QEvent::MouseMove, QPointF(Canvas()->mapTo(box, QPoint(10, 6))), QPointF(), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &move);
    QTest::mouseRelease(box, Qt::LeftButton, {}, Canvas()->mapTo(box, QPoint(10, 6)));
    ASSERT_TRUE(Stack().SelectionActive);
    EXPECT_EQ(Stack().Selection->Bounds, (TRect{0, 0, 10, 6}));

    Click(At(30, 25), Qt::RightButton);
    Pixels().FillRect(Pixels().GetBounds(), FormEditToolsBlue);
    Stack().Refresh();
    Tool(dtFill);
    QTest::mouseClick(box, Qt::LeftButton, {}, beside);
    EXPECT_EQ(CountPixels(FormEditToolsBlue), 40 * 30);
    EXPECT_EQ(Window->Document()->UndoCount(), 0);
}

// The first canvas point whose hit test gives hit.
QPoint FindHit(TFormEdit& w, int32_t hit) {
    const QRect r = w.View().Canvas()->rect();
    const TRect v = w.View().ScrollBox()->VisibleRect();
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
            if (w.CurrentLayers()->Selection->HitTest(x + v.Left, y + v.Top, w.View().Zoom()) == hit)
                return QPoint(x, y);
    return QPoint(-1, -1);
}

TEST_F(ToolsTest, SelectionMovesWithAnAxisLockAndHandlesKeepOnePixel) {
    for (int32_t y = 4; y < 8; ++y)
        Pixels().FillRect(TRect{4, y, 8, y + 1}, FormEditToolsRed);
    Stack().Refresh();
    Tool(dtSelRect);
    Drag(At(4, 4, true), At(8, 8, true));
    ASSERT_EQ(Stack().Selection->Bounds, (TRect{4, 4, 8, 8}));

    // Inside: the float follows the dominant axis only while Shift is held.
    const QPoint inside = At(5, 5);
    Press(inside);
    Move(At(12, 7), Qt::ShiftModifier);
    Release(At(12, 7), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(Stack().GetFloatRect(), (TRect{11, 4, 15, 8}));
    EXPECT_EQ(Window->Document()->UndoCount(), 1);

    // The top-left handle dragged past the right edge leaves one pixel of width.
    const QPoint handle = FindHit(*Window, shTopLeft);
    ASSERT_GE(handle.x(), 0);
    Press(handle);
    Move(At(30, 5, true));
    Release(At(30, 5, true));
    const TRect r = Stack().GetFloatRect();
    EXPECT_EQ(r.Width(), 1);
    EXPECT_EQ(r.Right, 15);
}

TEST_F(ToolsTest, WithSnappingHandlesPullRightAndBottomEdgesUpToTheGrid) {
    Tool(dtSelRect);
    Drag(At(4, 4, true), At(12, 12, true));
    TGridDataSet grid;
    grid.Clear();
    grid.Grid.GridX = 8;
    grid.Grid.GridY = 8;
    Window->View().SetCustomGrid(grid);
    Form->ExecuteAction(TActionId::actViewSnap);
    ASSERT_TRUE(Window->View().SnapEnabled());
    // Each handle pulled to the middle of pixel To: the left and top edges go to the cell's start, the
    // right and bottom edges past the cell's end, so the pixel under the pointer stays inside.
    const struct {
        int32_t Hit;
        TPoint To;
        TRect Expected;
    } pulls[] = {{shBottomRight, {18, 19}, {4, 4, 24, 24}}, {shTopLeft, {3, 5}, {0, 0, 24, 24}},
                 {shTopRight, {29, 10}, {0, 8, 32, 24}},    {shBottomLeft, {9, 20}, {8, 8, 32, 24}},
                 {shRightMiddle, {16, 20}, {8, 8, 24, 24}}, {shBottomMiddle, {12, 15}, {8, 8, 24, 16}}};
    for (const auto& pull : pulls) {
        const QPoint handle = FindHit(*Window, pull.Hit);
        ASSERT_GE(handle.x(), 0) << pull.Hit;
        Press(handle);
        Move(At(pull.To.X, pull.To.Y));
        Release(At(pull.To.X, pull.To.Y));
        EXPECT_EQ(Stack().GetFloatRect(), pull.Expected) << pull.Hit;
    }
}

TEST_F(ToolsTest, CornerHandlesKeepTheAspectWithShiftAndRotationStepsBy45Degrees) {
    Pixels().FillRect(TRect{4, 4, 12, 8}, FormEditToolsRed);
    Stack().Refresh();
    Tool(dtSelRect);
    Drag(At(4, 4, true), At(12, 8, true));
    ASSERT_EQ(Stack().Selection->Bounds, (TRect{4, 4, 12, 8}));
    const QPoint corner = FindHit(*Window, shBottomRight);
    ASSERT_GE(corner.x(), 0);
    Press(corner);
    Move(At(20, 28, true), Qt::ShiftModifier);
    Release(At(20, 28, true), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(Stack().GetFloatRect(), (TRect{4, 4, 20, 12}));

    const QPoint handle = FindHit(*Window, shRotation);
    ASSERT_GE(handle.x(), 0);
    Press(handle);
    Move(At(30, 25), Qt::ShiftModifier);
    Release(At(30, 25), Qt::LeftButton, Qt::ShiftModifier);
    const double angle = Stack().GetFloatAngle();
    EXPECT_NE(angle, 0);
    EXPECT_EQ(std::fmod(angle, 45.0), 0.0) << angle;
}

TEST(ToolsAspect, ShiftResizeKeepsTheAspectOfWideFloatsWithoutOverflow) {
    // Bottom-right corner of an 8 x 4 float dragged to 16 x 26: the width decides.
    EXPECT_EQ(KeepAspect(7, TRect{4, 4, 20, 30}, 8, 4), (TRect{4, 4, 20, 12}));
    // Top-left corner: the bottom-right stays.
    EXPECT_EQ(KeepAspect(4, TRect{0, 0, 20, 30}, 8, 4), (TRect{0, 20, 20, 30}));
    // Square floats stay square.
    EXPECT_EQ(KeepAspect(7, TRect{0, 0, 9, 5}, 3, 3), (TRect{0, 0, 5, 5}));
    // A 40000 x 2 float: 60000 x 65536 and 40000 x 65536 need more than 32 bits.
    EXPECT_EQ(KeepAspect(7, TRect{0, 0, 60000, 2}, 40000, 2), (TRect{0, 0, 40000, 2}));
    EXPECT_EQ(KeepAspect(7, TRect{0, 0, 60000, 30}, 40000, 2), (TRect{0, 0, 60000, 3}));
}

TEST_F(ToolsTest, RightDragSelectsARectangleAndARightClickPicks) {
    Tool(dtPen);
    Press(At(4, 4, true), Qt::RightButton);
    Move(At(8, 6, true));
    Move(At(14, 12, true));
    Release(At(14, 12, true), Qt::RightButton);
    ASSERT_TRUE(Stack().SelectionActive);
    EXPECT_EQ(Stack().Selection->Bounds, (TRect{4, 4, 14, 12}));
    EXPECT_EQ(Form->Tools().Tool(), dtSelRect);
    EXPECT_EQ(Pixel(5, 5), FormEditToolsWhite);
    // The right button ends the selection and brings the pen back.
    Click(At(30, 20), Qt::RightButton);
    EXPECT_FALSE(Stack().SelectionActive);
    EXPECT_EQ(Form->Tools().Tool(), dtPen);
}

TEST_F(ToolsTest, AWindowWithASelectionOrATextComesBackWithItsTool) {
    Tool(dtSelRect);
    Drag(At(4, 4, true), At(8, 8, true));
    ASSERT_TRUE(Stack().SelectionActive);
    TFormEdit* texts = TFormEdit::Of(Form->NewEditWindow());
    texts->NewImage(20, 20, 24);
    TTextLayer* text = texts->CurrentLayers()->InsertTextLayer(0);
    ASSERT_NE(text, nullptr);
    text->Text = "Hi";
    texts->CurrentLayers()->Refresh();
    TFormEdit* plain = TFormEdit::Of(Form->NewEditWindow());
    plain->NewImage(20, 20, 24);
    // Each row: the tool chosen on the tool bar, then the window activated and the tool it leaves.
    const struct {
        const char* Choose;
        TFormEdit* Activate;
        uint8_t Tool;
    } steps[] = {{"actToolPen", Window, dtSelRect},
                 {nullptr, texts, dtText},
                 {nullptr, plain, dtText},
                 {nullptr, Window, dtSelRect},
                 {"actToolMagicWand", plain, dtMagicWand},
                 {nullptr, Window, dtMagicWand},
                 {"actToolZoom", texts, dtText}};
    for (const auto& step : steps) {
        if (step.Choose != nullptr) Form->Action(step.Choose)->trigger();
        Form->MdiArea()->setActiveSubWindow(step.Activate->SubWindow());
        QApplication::processEvents();
        ASSERT_EQ(Form->ActiveImageWindow(), step.Activate);
        EXPECT_EQ(Form->Tools().Tool(), step.Tool) << step.Activate->windowTitle().toStdString();
    }
    // The tool bar shows the tool the last window took.
    Form->ActionListUpdate();
    EXPECT_TRUE(Form->Action("actToolText")->isChecked());
    EXPECT_TRUE(Stack().SelectionActive);
}

TEST_F(ToolsTest, ChoosingAPenCommitsAFloatingSelection) {
    Pixels().FillRect(TRect{4, 4, 8, 8}, FormEditToolsRed);
    Stack().Refresh();
    Tool(dtSelRect);
    Drag(At(4, 4, true), At(8, 8, true));
    Drag(At(5, 5), At(15, 5));
    ASSERT_TRUE(Stack().HasTemporaryLayer());
    Form->Action("actToolPen")->trigger();
    EXPECT_FALSE(Stack().HasTemporaryLayer());
    EXPECT_FALSE(Stack().SelectionActive);
    EXPECT_EQ(Pixel(15, 5), FormEditToolsRed);
    EXPECT_EQ(Pixel(5, 5), FormEditToolsWhite);
}

TEST_F(ToolsTest, TextToolMovesAnExistingTextLayer) {
    TTextLayer* text = Stack().InsertTextLayer(0);
    ASSERT_NE(text, nullptr);
    text->Text = "Hi";
    text->SetLeft(4);
    text->SetTop(4);
    Stack().Refresh();
    ASSERT_GT(text->TextWidth, 2);
    Tool(dtText);
    Press(At(5, 6));
    Move(At(10, 9));
    Release(At(10, 9));
    EXPECT_EQ(text->Left, 9);
    EXPECT_EQ(text->Top, 7);
    // Outside the text nothing happens until the text dialog exists.
    Click(At(35, 25));
    EXPECT_EQ(text->Left, 9);
    EXPECT_EQ(Window->Document()->UndoCount(), 0);
}

TEST_F(ToolsTest, LassoByHandAndByClicksClosedWithTheRightButton) {
    Tool(dtSelPoly);
    Press(At(2, 2));
    for (QPoint p : {At(20, 2), At(20, 20)})
        Move(p);
    Release(At(20, 20));
    ASSERT_TRUE(Stack().SelectionActive);
    EXPECT_TRUE(Selected(15, 8));
    EXPECT_FALSE(Selected(5, 18));
    Click(At(35, 25), Qt::RightButton);
    EXPECT_FALSE(Stack().SelectionActive);

    // Two clicks give two points and a right click selects nothing; three select their triangle.
    Click(At(25, 2));
    Move(At(35, 2));
    Click(At(25, 2), Qt::RightButton);
    EXPECT_FALSE(Stack().SelectionActive);
    EXPECT_EQ(Window->Tools().Polyline().GetCount(), 0);
    Click(At(25, 2));
    Move(At(38, 2));
    Click(At(38, 2));
    Move(At(38, 20));
    Click(At(38, 20), Qt::RightButton);
    ASSERT_TRUE(Stack().SelectionActive);
    EXPECT_TRUE(Selected(36, 6));
    EXPECT_FALSE(Selected(26, 18));
}

TEST_F(ToolsTest, WandsSelectContiguousOrAllSimilarPixels) {
    Pixels().FillRect(TRect{0, 0, 10, 30}, FormEditToolsRed);
    Pixels().FillRect(TRect{30, 0, 40, 30}, FormEditToolsRed);
    Pixels().FillRect(TRect{10, 0, 30, 30}, 0xFE0000);
    Stack().Refresh();
    AppSettings.MagicVal = 0;
    Tool(dtMagicWand);
    Click(At(2, 2));
    ASSERT_TRUE(Stack().SelectionActive);
    EXPECT_TRUE(Selected(9, 29));
    EXPECT_FALSE(Selected(12, 2));
    EXPECT_FALSE(Selected(35, 2));
    // A tolerance takes in the nearly equal colour, and Shift adds to the selection.
    Click(At(1, 1), Qt::RightButton);
    AppSettings.MagicVal = 20;
    Click(At(2, 2));
    EXPECT_TRUE(Selected(12, 2));
    Click(At(1, 1), Qt::RightButton);

    AppSettings.SelColVal = 0;
    Tool(dtColorWand);
    Click(At(2, 2));
    EXPECT_TRUE(Selected(35, 2));
    EXPECT_FALSE(Selected(12, 2));
}

// ---- painting --------------------------------------------------------------------------------

TEST_F(ToolsTest, PenDotAndStrokeAreOneCroppedStepEach) {
    Tool(dtPen);
    Click(At(5, 5));
    EXPECT_EQ(Pixel(5, 5), FormEditToolsRed);
    EXPECT_EQ(CountPixels(FormEditToolsRed), 1);
    ASSERT_EQ(Window->Document()->UndoCount(), 1);
    auto* dot = dynamic_cast<TStrokeUndo*>(Window->Document()->LastUndo());
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->TileCount(), 1);

    Press(At(10, 10));
    for (int32_t x = 12; x <= 30; x += 3)
        Move(At(x, 10));
    Release(At(30, 10));
    EXPECT_EQ(Window->Document()->UndoCount(), 2);
    for (int32_t x = 10; x <= 30; ++x)
        ASSERT_EQ(Pixel(x, 10), FormEditToolsRed) << x;
    EXPECT_EQ(Stack().Composite->Surface->GetPixel(20, 10), FormEditToolsRed);
    Undo();
    EXPECT_EQ(Pixel(20, 10), FormEditToolsWhite);
    EXPECT_EQ(Stack().Composite->Surface->GetPixel(20, 10), FormEditToolsWhite);
    EXPECT_EQ(Pixel(5, 5), FormEditToolsRed);
    Undo();
    EXPECT_EQ(CountPixels(FormEditToolsWhite), 40 * 30);

    // Shift at the press: a temporary connected line by clicks, drawn by a right click.
    Click(At(2, 20), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(Form->Tools().Tool(), dtLine);
    Move(At(12, 20));
    Click(At(12, 20));
    Move(At(12, 25));
    Click(At(12, 25), Qt::RightButton);
    EXPECT_EQ(Form->Tools().Tool(), dtPen);
    EXPECT_EQ(Pixel(7, 20), FormEditToolsRed);
    EXPECT_EQ(Pixel(12, 23), FormEditToolsRed);
}

TEST_F(ToolsTest, StrokeMaskIsSizedAtThePressAndALostReleaseEndsTheStroke) {
    Layer().AddClearAlpha();
    Pixels().AlphaPlane->FillRect(Pixels().GetBounds(), 255);
    Stack().Refresh();
    Tool(dtPen);
    Press(At(3, 3));
    Move(At(8, 3));
    ASSERT_TRUE(Window->Tools().Drag().StrokeMask);
    EXPECT_EQ(Window->Tools().Drag().StrokeMask->Width, 40);
    EXPECT_EQ(Window->Tools().Drag().StrokeMask->Height, 30);
    // No release: the next press ends the first stroke, and the second paints over the same pixels.
    Fill(FormEditToolsWhite);
    Press(At(3, 3));
    Move(At(8, 3));
    Release(At(8, 3));
    EXPECT_EQ(Window->Document()->UndoCount(), 2);
    for (int32_t x = 3; x <= 8; ++x)
        EXPECT_EQ(Pixel(x, 3), FormEditToolsRed) << x;
    // Losing the focus mid-stroke ends it too.
    Press(At(3, 12));
    Move(At(6, 12));
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(Window->View().ScrollBox(), &out);
    EXPECT_EQ(Window->Tools().Drag().State, TToolHost::dsNone);
    EXPECT_EQ(Window->Tools().Drag().StrokeStep, nullptr);
}

TEST_F(ToolsTest, PaintModesClearAndSetTheAlphaOfLayersWithAlpha) {
    Layer().AddClearAlpha();
    Pixels().AlphaPlane->FillRect(Pixels().GetBounds(), 255);
    Stack().Refresh();
    Tool(dtPen);
    Form->ActionListUpdate();
    Form->Action("actToolModeClear")->trigger();
    ASSERT_EQ(Form->PaintMode(), 1);
    Press(At(2, 2));
    Move(At(6, 2));
    Release(At(6, 2));
    EXPECT_EQ(Pixels().AlphaPlane->GetPixel(4, 2), 0u);
    EXPECT_EQ(Pixel(4, 2), FormEditToolsWhite); // only the alpha changes
    EXPECT_EQ(Pixels().AlphaPlane->GetPixel(4, 3), 255u);
    Form->ActionListUpdate();
    Form->Action("actToolModeNext")->trigger(); // Opacity
    ASSERT_EQ(Form->PaintMode(), 2);
    Click(At(4, 2));
    EXPECT_EQ(Pixels().AlphaPlane->GetPixel(4, 2), 255u);
    Undo();
    Undo();
    EXPECT_EQ(Pixels().AlphaPlane->GetPixel(4, 2), 255u);
    EXPECT_EQ(Window->Document()->HistoryCursor, 0);
}

TEST_F(ToolsTest, PenAtHalfOpacityOverItselfStaysEvenWithinAStroke) {
    // Opacity blends on layers with alpha.
    Layer().AddClearAlpha();
    Pixels().AlphaPlane->FillRect(Pixels().GetBounds(), 255);
    Stack().Refresh();
    Tool(dtPen);
    Form->findChild<TQrBar*>(QStringLiteral("BarOpa"))->Edit()->setText(QStringLiteral("128"));
    ASSERT_EQ(Form->Colors().Opacity(), 128);
    // Back and forth over the same row: the stroke mask lets each pixel take the colour once.
    Press(At(5, 5));
    for (int32_t x : {10, 20, 8, 20, 5})
        Move(At(x, 5));
    Release(At(5, 5));
    const uint32_t once = Pixel(5, 5);
    EXPECT_NE(once, FormEditToolsWhite);
    EXPECT_NE(once, FormEditToolsRed);
    for (int32_t x = 5; x <= 20; ++x)
        ASSERT_EQ(Pixel(x, 5), once) << x;
    EXPECT_EQ(Window->Document()->UndoCount(), 1);
    // A new stroke is new paint: it blends again.
    Click(At(12, 5));
    EXPECT_NE(Pixel(12, 5), once);
    EXPECT_EQ(Pixel(13, 5), once);
}

TEST_F(ToolsTest, EachPaintModeKeepsItsOpacityOnTheBar) {
    Layer().AddClearAlpha();
    Stack().Refresh();
    // Typed into the bar as a user would.
    Form->Tools().SetPaintMode(0);
    Form->findChild<TQrBar*>(QStringLiteral("BarOpa"))->Edit()->setText(QStringLiteral("200"));
    Form->Tools().SetPaintMode(1);
    EXPECT_EQ(Form->Colors().Opacity(), 255);
    Form->findChild<TQrBar*>(QStringLiteral("BarOpa"))->Edit()->setText(QStringLiteral("60"));
    Form->Tools().SetPaintMode(2);
    EXPECT_EQ(Form->Colors().Opacity(), 255);
    Form->Tools().SetPaintMode(0);
    EXPECT_EQ(Form->Colors().Opacity(), 200);
    Form->Tools().SetPaintMode(1);
    EXPECT_EQ(Form->Colors().Opacity(), 60);
    EXPECT_EQ(Form->Colors().ModeOpacity(0), 200);
    EXPECT_EQ(Form->Colors().ModeOpacity(1), 60);
}

TEST_F(ToolsTest, ARightClickPickOnALayerWithAlphaTakesItsOpacity) {
    Layer().AddClearAlpha();
    Pixels().AlphaPlane->FillRect(Pixels().GetBounds(), 255);
    Pixels().AlphaPlane->SetPixel(6, 6, 100);
    Stack().Refresh();
    Tool(dtPen);
    Click(At(6, 6), Qt::RightButton);
    EXPECT_EQ(Form->Colors().Opacity(), 100);
    EXPECT_EQ(Form->Colors().ModeOpacity(0), 100);
    // Ctrl picks the second colour and leaves the opacity alone.
    Click(At(7, 7), Qt::RightButton, Qt::ControlModifier);
    EXPECT_EQ(Form->Colors().Opacity(), 100);
}

TEST_F(ToolsTest, ShapesAndLinesUseTheWindowsFeedback) {
    // Rectangles and ovals: the window's drag rectangle, the oval only for the oval tools.
    for (const uint8_t tool : {dtRect, dtCircle, dtSelCircle}) {
        Tool(tool);
        Press(At(2, 2));
        Move(At(6, 6));
        Move(At(10, 8));
        EXPECT_EQ(Window->View().DragRect(), (TRect{2, 2, 10, 8})) << int(tool);
        // The lines of the rectangle, and inside it (away from the lines) the oval of the oval tools.
        const QRect inside(At(2, 2, true) + QPoint(3, 3), At(10, 8, true) - QPoint(3, 3));
        const std::vector<QPoint> overlay = Overlay();
        EXPECT_GT(overlay.size(), size_t(inside.width())) << int(tool);
        EXPECT_EQ(std::any_of(overlay.begin(), overlay.end(), [&](QPoint p) { return inside.contains(p); }),
                  tool != dtRect)
            << int(tool);
        Release(At(10, 8));
        EXPECT_EQ(Window->View().DragRect(), TToolHost::NoDragRect);
        EXPECT_TRUE(Overlay().empty()) << int(tool);
    }
    // Hovering with a shape tool: a cross-hair at the pixel, gone when the mouse leaves.
    Tool(dtFillRect);
    Move(At(7, 4));
    EXPECT_EQ(Window->View().DragRect(), (TRect{7, 4, -1, -1}));
    // A cross-hair: one line across and one down through the pixel's corner.
    const QPoint corner = At(7, 4, true);
    for (QPoint p : Overlay())
        EXPECT_TRUE(p.x() == corner.x() || p.y() == corner.y()) << p.x() << "," << p.y();
    EXPECT_FALSE(Overlay().empty());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Canvas(), &leave);
    EXPECT_EQ(Window->View().DragRect(), TToolHost::NoDragRect);

    // The free-hand lasso shows its trail while dragging, and nothing after the release.
    Tool(dtSelPoly);
    Press(At(20, 5));
    for (const int32_t x : {24, 28, 32})
        Move(At(x, 5 + (x - 20) / 2));
    EXPECT_FALSE(Overlay().empty());
    Release(At(32, 11));
    EXPECT_TRUE(Overlay().empty());
}

TEST_F(ToolsTest, ConnectedLineKeepsHorizontalWithShiftAndEscRemovesAVertex) {
    Tool(dtLine);
    Click(At(2, 2));
    Move(At(20, 3));
    Click(At(20, 3));
    Move(At(21, 15), Qt::ShiftModifier); // vertical from (20, 3)
    Click(At(21, 15), Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(Window->Tools().Polyline().GetCount(), 4);
    TPoint p;
    Window->Tools().Polyline().GetPoint(2, p);
    EXPECT_EQ(p, (TPoint{20, 15}));
    QTest::keyClick(Window->View().ScrollBox(), Qt::Key_Escape);
    EXPECT_EQ(Window->Tools().Polyline().GetCount(), 3);
    Move(At(20, 25));
    Click(At(20, 25), Qt::RightButton);
    EXPECT_EQ(Window->Tools().Polyline().GetCount(), 0);
    EXPECT_EQ(Pixel(10, 2), FormEditToolsRed);
    EXPECT_EQ(Pixel(20, 20), FormEditToolsRed);
    EXPECT_EQ(Window->Document()->UndoCount(), 1);
    EXPECT_EQ(CountPixels(FormEditToolsWhite), 40 * 30 - CountPixels(FormEditToolsRed));

    // The spline tool: points by clicks, one step for the curve.
    Tool(dtSpline);
    Click(At(2, 28));
    Move(At(15, 22));
    Click(At(15, 22));
    Move(At(30, 28));
    Click(At(30, 28), Qt::RightButton);
    EXPECT_EQ(Window->Document()->UndoCount(), 2);
    EXPECT_EQ(Pixel(2, 28), FormEditToolsRed);
    EXPECT_EQ(Pixel(30, 28), FormEditToolsRed);
    EXPECT_EQ(Pixel(15, 22), FormEditToolsRed);
}

// ---- previews --------------------------------------------------------------------------------

TEST_F(ToolsTest, LinesAndCurvesShowAsThePenDrawsThemWhileTheirPointsArePlaced) {
    std::map<uint8_t, QImage> previews;
    for (const uint8_t tool : {dtLine, dtSpline}) {
        Fill(FormEditToolsWhite);
        Tool(tool);
        Click(At(2, 28));
        Move(At(15, 4));
        Click(At(15, 4));
        Move(At(30, 26));
        // On the view only: the layer and what a save reads stay as they were.
        const QImage shown = Canvas()->grab().toImage();
        previews[tool] = shown;
        EXPECT_EQ(CountPixels(FormEditToolsWhite), 40 * 30) << int(tool);
        EXPECT_EQ(Stack().Composite->Surface->GetPixel(15, 4), FormEditToolsWhite) << int(tool);
        Click(At(30, 26), Qt::RightButton);
        // What the right click drew is what was shown, pixel for pixel; the view stays as it was.
        EXPECT_EQ(Canvas()->grab().toImage(), shown) << int(tool);
        QStringList differing;
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x)
                if (((shown.pixel(At(x, y)) & 0xFFFFFF) == FormEditToolsRed) != (Pixel(x, y) == FormEditToolsRed))
                    differing << QStringLiteral("(%1,%2)").arg(x).arg(y);
        EXPECT_TRUE(differing.isEmpty()) << int(tool) << " " << differing.join(' ').toStdString();
        EXPECT_EQ(Pixel(15, 4), FormEditToolsRed) << int(tool);
        // The line is done: the pointer moving on draws no band from its end.
        Move(At(6, 26));
        EXPECT_FALSE(BandAt(18, 26)) << int(tool);
    }
    // The curve is no pair of straight pieces.
    EXPECT_NE(previews[dtLine], previews[dtSpline]);

    // A dragged line shows the same way until the release draws it.
    Fill(FormEditToolsWhite);
    Tool(dtLine);
    Press(At(2, 2));
    Move(At(8, 2));
    Move(At(20, 2));
    EXPECT_EQ(Canvas()->grab().toImage().pixel(At(11, 2)) & 0xFFFFFF, FormEditToolsRed);
    EXPECT_EQ(Pixel(11, 2), FormEditToolsWhite);
    Release(At(20, 2));
    EXPECT_EQ(Pixel(11, 2), FormEditToolsRed);
    Move(At(20, 20));
    EXPECT_FALSE(BandAt(20, 10));
    // The view's overlay goes with the pointer.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Canvas(), &leave);
    EXPECT_EQ(Stack().PeekOverlay(), nullptr);
}

TEST_F(ToolsTest, ThePenPreviewsItsBrushInTheCurrentColourOnTheViewOnly) {
    auto shown = [&](int32_t x, int32_t y) { return Canvas()->grab().toImage().pixel(At(x, y)) & 0xFFFFFF; };
    Tool(dtPen);
    Move(At(10, 10));
    EXPECT_EQ(shown(10, 10), FormEditToolsRed);
    EXPECT_EQ(Pixel(10, 10), FormEditToolsWhite);
    Form->Colors().SetFirstColor(FormEditToolsBlue);
    Move(At(20, 15));
    EXPECT_EQ(shown(20, 15), FormEditToolsBlue);
    EXPECT_EQ(shown(10, 10), FormEditToolsWhite);
    EXPECT_EQ(Stack().Composite->Surface->GetPixel(20, 15), FormEditToolsWhite);
    // A change of the pixels under it (an undo from the keyboard) is shown as it is.
    Click(At(30, 5));
    ASSERT_EQ(Pixel(30, 5), FormEditToolsBlue);
    Move(At(30, 20));
    Undo();
    QApplication::processEvents();
    EXPECT_EQ(shown(30, 5), FormEditToolsWhite);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Canvas(), &leave);
    EXPECT_EQ(shown(30, 20), FormEditToolsWhite);
    EXPECT_EQ(Stack().PeekOverlay(), nullptr);
}

// The tools change the layer and the document announces it: the canvas shows each piece of a stroke as
// it is painted, and a stroke, a fill, their undo and redo show on the canvas, in the composite and in
// the layer row's thumbnail once the event loop has run, with nothing left stale.
TEST_F(ToolsTest, StrokesFillsAndTheirUndoShowThroughTheDocumentsAnnouncements) {
    auto shown = [&](int32_t x, int32_t y) { return Canvas()->grab().toImage().pixel(At(x, y)) & 0xFFFFFF; };
    auto thumbnail = [&] {
        const QImage& picture = Form->LayerListBox()->GetButton(0)->GetThumbnail();
        return picture.pixel(picture.width() / 2, picture.height() / 2) & 0xFFFFFF;
    };
    auto settled = [&](int32_t x, int32_t y, uint32_t value, const char* what) {
        QApplication::processEvents();
        EXPECT_FALSE(Stack().Changed) << what;
        EXPECT_EQ(Stack().Composite->Surface->GetPixel(x, y), value) << what;
        EXPECT_EQ(shown(x, y), value) << what;
    };
    ASSERT_NE(Form->LayerListBox(), nullptr);
    Tool(dtPen);
    Press(At(2, 2));
    Move(At(6, 2));
    EXPECT_EQ(shown(4, 2), FormEditToolsRed) << "the piece painted shows before the event loop runs";
    Move(At(12, 2));
    Release(At(12, 2));
    settled(10, 2, FormEditToolsRed, "stroke");
    Undo();
    settled(10, 2, FormEditToolsWhite, "stroke undone");
    Form->ExecuteAction(TActionId::actEditRedo);
    settled(10, 2, FormEditToolsRed, "stroke redone");

    // The fill takes every white pixel: the thumbnail's middle turns from white to red.
    EXPECT_EQ(thumbnail(), FormEditToolsWhite);
    Tool(dtFill);
    Click(At(30, 20));
    settled(30, 20, FormEditToolsRed, "fill");
    EXPECT_EQ(thumbnail(), FormEditToolsRed);
    Undo();
    settled(30, 20, FormEditToolsWhite, "fill undone");
    EXPECT_EQ(thumbnail(), FormEditToolsWhite);
}

TEST_F(ToolsTest, StatusLineShowsTheDragRectangleAndTheLineBeingDrawn) {
    auto status = [&] { return Form->Status().StatusPanel()->text(); };
    Tool(dtRect);
    Press(At(2, 2, true));
    Move(At(10, 8, true));
    EXPECT_TRUE(status().startsWith("( 10,8 )")) << status().toStdString();
    EXPECT_TRUE(status().contains("(2,2) 8x6")) << status().toStdString();
    Release(At(10, 8, true));

    // Dragged line: offsets, length of the pixel run and no stair step on a flat line.
    Tool(dtLine);
    Press(At(2, 2));
    Move(At(12, 2));
    EXPECT_TRUE(status().contains("x:10 y:0  Length:11")) << status().toStdString();
    EXPECT_FALSE(status().contains("Stair-step")) << status().toStdString();
    Release(At(12, 2));
    Undo();

    // A pending connected line shows its last segment, with an even stair step.
    Click(At(2, 2));
    Move(At(7, 4));
    EXPECT_TRUE(status().contains("x:5 y:2  Length:7  Stair-step:2")) << status().toStdString();
    Click(At(7, 4), Qt::RightButton);

    // Hovering shows the pixel of the current layer; a pen stroke shows no colour while it draws.
    Tool(dtPen);
    Move(At(30, 20));
    EXPECT_TRUE(status().contains("R:255 G:255 B:255")) << status().toStdString();
    Press(At(30, 20));
    Move(At(32, 21));
    EXPECT_TRUE(status().startsWith("( 32,21 )  ")) << status().toStdString();
    EXPECT_FALSE(status().contains("R:")) << status().toStdString();
    Release(At(32, 21));
}

TEST_F(ToolsTest, AnotherWindowTakingThePanelsCancelsAPendingLine) {
    Tool(dtLine);
    Click(At(2, 2));
    Move(At(20, 3));
    Click(At(20, 3));
    Move(At(20, 12));
    ASSERT_EQ(Window->Tools().Polyline().GetCount(), 3);
    ASSERT_TRUE(BandAt(20, 8));
    TFormEdit* other = TFormEdit::Of(Form->NewEditWindow());
    other->NewImage(10, 10, 24);
    ASSERT_EQ(Form->ActiveImageWindow(), other);
    EXPECT_EQ(Window->Tools().Polyline().GetCount(), 0);
    EXPECT_FALSE(BandAt(20, 8));
    EXPECT_EQ(Stack().PeekOverlay(), nullptr);
    // Back in the first window the next click starts a new line: nothing was drawn.
    Form->MdiArea()->setActiveSubWindow(Window->SubWindow());
    ASSERT_EQ(Form->ActiveImageWindow(), Window);
    Click(At(5, 20));
    EXPECT_EQ(Window->Tools().Polyline().GetCount(), 2);
    EXPECT_EQ(Window->Document()->UndoCount(), 0);
    EXPECT_EQ(CountPixels(FormEditToolsWhite), 40 * 30);
}

TEST_F(ToolsTest, StairStepsWithAltAndADesensitizedPenIgnoresPixelEdges) {
    Tool(dtLine);
    Click(At(2, 2));
    Move(At(12, 5), Qt::AltModifier); // 11 x 4 cut to 8 x 4: equal steps of two
    TPoint end;
    Window->Tools().Polyline().GetPoint(1, end);
    EXPECT_EQ(end, (TPoint{9, 5}));
    EXPECT_EQ(TToolHost::StairStep(2, 2, 9, 5), 2);
    EXPECT_EQ(TToolHost::StairStep(2, 2, 10, 5), 0);
    QTest::keyClick(Window->View().ScrollBox(), Qt::Key_Escape);
    EXPECT_EQ(Window->Tools().Polyline().GetCount(), 0);

    AppSettings.PenSensitivity = 0.5;
    Tool(dtPen);
    Form->findChild<TThumbCombo*>(QStringLiteral("ComboPen"))->setCurrentIndex(2); // 3 pixels across
    Press(At(5, 5));
    Move(At(6, 5, true)); // the very edge of the next pixel: ignored
    EXPECT_EQ(Pixel(7, 5), FormEditToolsWhite);
    Move(At(6, 5)); // its middle
    EXPECT_EQ(Pixel(7, 5), FormEditToolsRed);
    Release(At(6, 5));
}

TEST_F(ToolsTest, ShapesOutlinesAndFillsWithTheTilePattern) {
    Tool(dtRect);
    Drag(At(2, 2, true), At(10, 8, true));
    EXPECT_EQ(Pixel(2, 2), FormEditToolsRed);
    EXPECT_EQ(Pixel(9, 7), FormEditToolsRed);
    EXPECT_EQ(Pixel(5, 5), FormEditToolsWhite);
    EXPECT_EQ(Pixel(10, 8), FormEditToolsWhite);

    Tool(dtCircle);
    Drag(At(20, 2, true), At(30, 12, true));
    EXPECT_EQ(Pixel(25, 7), FormEditToolsWhite);
    EXPECT_GT(CountPixels(FormEditToolsRed), 26 + 10);

    // The checker tile with no second colour paints only the first colour's half.
    Form->findChild<TThumbCombo*>(QStringLiteral("ComboTile"))->setCurrentIndex(1);
    Form->Colors().SetSecondColor(-1);
    Tool(dtFillRect);
    Drag(At(2, 14, true), At(12, 24, true));
    for (int32_t y = 14; y < 24; ++y)
        for (int32_t x = 2; x < 12; ++x)
            ASSERT_EQ(Pixel(x, y), (x + y) % 2 == 0 ? FormEditToolsRed : FormEditToolsWhite) << x << "," << y;
    Form->Colors().SetSecondColor(FormEditToolsBlue);
    Form->findChild<TThumbCombo*>(QStringLiteral("ComboTile"))->setCurrentIndex(0);
    Tool(dtFillCircle);
    Drag(At(20, 16, true), At(30, 26, true));
    EXPECT_EQ(Pixel(25, 21), FormEditToolsRed);
    EXPECT_EQ(Pixel(20, 16), FormEditToolsWhite);
    EXPECT_EQ(Window->Document()->UndoCount(), 4);
}

TEST_F(ToolsTest, FloodFillReplacerAndColourPicks) {
    Pixels().FillRect(TRect{0, 0, 20, 30}, FormEditToolsBlue);
    Stack().Refresh();
    Pixels().FillRect(TRect{8, 8, 12, 12}, FormEditToolsWhite); // a hole the fill goes around
    Stack().Refresh();
    const int32_t blue = CountPixels(FormEditToolsBlue);
    Tool(dtFill);
    Click(At(5, 5));
    EXPECT_EQ(Pixel(19, 29), FormEditToolsRed);
    EXPECT_EQ(Pixel(20, 0), FormEditToolsWhite);
    EXPECT_EQ(Pixel(10, 10), FormEditToolsWhite);
    EXPECT_EQ(CountPixels(FormEditToolsRed), blue);
    ASSERT_EQ(Window->Document()->UndoCount(), 1);
    // The step keeps the tiles of the filled area only, and gives every pixel back.
    auto* step = dynamic_cast<TStrokeUndo*>(Window->Document()->LastUndo());
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->Bounds(), (TRect{0, 0, 40, 30}));
    Undo();
    EXPECT_EQ(CountPixels(FormEditToolsBlue), blue);
    EXPECT_EQ(Pixel(10, 10), FormEditToolsWhite);

    // A transparent pixel of a transparency-locked layer: nothing, no step.
    TLayerOwnKey::Set(Layer(), int32_t(FormEditToolsBlue));
    Layer().Lock = lkTransLocked;
    Click(At(5, 5));
    EXPECT_EQ(Pixel(5, 5), FormEditToolsBlue);
    EXPECT_EQ(Window->Document()->HistoryCursor, 0);
    Layer().Lock = lkNone;
    TLayerOwnKey::Set(Layer(), -1);

    // The replacer turns second-colour pixels into the first colour under the brush only.
    Tool(dtReplace);
    Press(At(18, 3));
    Move(At(24, 3));
    Release(At(24, 3));
    EXPECT_EQ(Pixel(18, 3), FormEditToolsRed);
    EXPECT_EQ(Pixel(19, 3), FormEditToolsRed);
    EXPECT_EQ(Pixel(21, 3), FormEditToolsWhite);

    // Both colours equal: nothing visible changes, but the stroke is a step all the same.
    Form->Colors().SetFirstColor(int32_t(FormEditToolsBlue));
    const int32_t steps = Window->Document()->UndoCount();
    Press(At(5, 20));
    Move(At(9, 20));
    Release(At(9, 20));
    EXPECT_EQ(Pixel(7, 20), FormEditToolsBlue);
    EXPECT_EQ(Window->Document()->UndoCount(), steps + 1);

    // A right click picks the first colour, with Ctrl the second.
    Tool(dtPen);
    Click(At(30, 20), Qt::RightButton);
    EXPECT_EQ(Form->Colors().FirstColor(), int32_t(FormEditToolsWhite));
    Click(At(2, 2), Qt::RightButton, Qt::ControlModifier);
    EXPECT_EQ(Form->Colors().SecondColor(), int32_t(FormEditToolsBlue));
}

TEST_F(ToolsTest, FloodFillToleranceSpansColourAndAlphaDifferences) {
    // Two halves that differ by 10 grey levels, or by alpha 255 against 200; the click is on the left.
    struct Case {
        bool Alpha;
        int32_t FillVal;
        bool Both;
    };
    for (const Case& c : {Case{false, 0, false}, Case{false, 30, false}, Case{false, 40, true},
                          Case{false, 100, true}, Case{true, 0, false}, Case{true, 20, false},
                          Case{true, 30, true}}) {
        if (c.Alpha && !Layer().HasAlpha()) Layer().AddClearAlpha();
        if (c.Alpha) {
            Pixels().FillRect(Pixels().GetBounds(), FormEditToolsWhite);
            Pixels().AlphaPlane->FillRect(TRect{0, 0, 20, 30}, 255);
            Pixels().AlphaPlane->FillRect(TRect{20, 0, 40, 30}, 200);
        } else {
            Pixels().FillRect(TRect{0, 0, 20, 30}, 0x646464);
            Pixels().FillRect(TRect{20, 0, 40, 30}, 0x6E6E6E);
        }
        Stack().Refresh();
        AppSettings.FillVal = c.FillVal;
        Tool(dtFill);
        Click(At(5, 5));
        EXPECT_EQ(Pixel(19, 29), FormEditToolsRed) << c.Alpha << " " << c.FillVal;
        EXPECT_EQ(Pixel(20, 0) == FormEditToolsRed, c.Both) << c.Alpha << " " << c.FillVal;
    }
}

TEST_F(ToolsTest, HeldAltPicksColoursWithTheLeftButtonWhenSetSo) {
    Pixels().FillRect(TRect{0, 0, 5, 5}, FormEditToolsBlue);
    Stack().Refresh();
    AppSettings.PickColorAltClick = true;
    Tool(dtPen);
    QTest::keyPress(Window->View().ScrollBox(), Qt::Key_Alt);
    EXPECT_TRUE(PickCursor());
    Click(At(2, 2), Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(Form->Colors().FirstColor(), int32_t(FormEditToolsBlue));
    Click(At(20, 20), Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier);
    EXPECT_EQ(Form->Colors().SecondColor(), int32_t(FormEditToolsWhite));
    QTest::keyRelease(Window->View().ScrollBox(), Qt::Key_Alt);
    EXPECT_FALSE(PickCursor());
    EXPECT_EQ(Window->Document()->UndoCount(), 0);
    // Without the setting Alt leaves the pen alone.
    AppSettings.PickColorAltClick = false;
    QTest::keyPress(Window->View().ScrollBox(), Qt::Key_Alt);
    EXPECT_FALSE(PickCursor());
    QTest::keyRelease(Window->View().ScrollBox(), Qt::Key_Alt);
}

TEST_F(ToolsTest, GuardsRefuseLockedAndHiddenLayersWithTheirMessages) {
    Layer().Lock = lkLocked;
    Tool(dtPen);
    Click(At(5, 5));
    EXPECT_EQ(Pixel(5, 5), FormEditToolsWhite);
    ASSERT_EQ(Messages.Messages.size(), 1u);
    EXPECT_EQ(Messages.Messages[0].Text, "The layer is locked.");
    Layer().Lock = lkNone;
    Layer().SetVisible(false);
    Tool(dtFillRect);
    Drag(At(2, 2, true), At(8, 8, true));
    EXPECT_EQ(Pixel(4, 4), FormEditToolsWhite);
    ASSERT_EQ(Messages.Messages.size(), 2u);
    EXPECT_EQ(Messages.Messages[1].Text, "The layer is hidden.");
    EXPECT_EQ(Window->Document()->UndoCount(), 0);
    EXPECT_EQ(Window->Tools().Drag().State, TToolHost::dsNone);
}

// ---- tool state of the main window -----------------------------------------------------------

TEST_F(ToolsTest, BrushesCropToTheirPixelsAndAnEmptyBrushStampsNothing) {
    Form->findChild<TThumbCombo*>(QStringLiteral("ComboPen"))->setCurrentIndex(0);
    TDIBSurface& one = Form->Tools().PenBrush();
    EXPECT_EQ(one.Width, 1);
    EXPECT_EQ(TToolSettings::BrushOffset, (TPoint{0, 0}));
    Form->findChild<TThumbCombo*>(QStringLiteral("ComboPen"))->setCurrentIndex(4); // 5 pixels across
    EXPECT_EQ(Form->Tools().PenBrush().Width, 5);
    EXPECT_EQ(TToolSettings::BrushOffset, (TPoint{-2, -2}));

    QImage blank(32, 32, QImage::Format_RGB32);
    blank.fill(Qt::black);
    std::vector<QImage> pens = Form->Colors().PenImages();
    pens.push_back(blank);
    Form->Colors().SetPenTileImages(pens, Form->Colors().TileImages());
    Form->findChild<TThumbCombo*>(QStringLiteral("ComboPen"))
        ->setCurrentIndex(int(pens.size()) - 1);
    EXPECT_TRUE(Form->Tools().PenBrush().GetEmpty());
    Tool(dtPen);
    Click(At(5, 5));
    EXPECT_EQ(CountPixels(FormEditToolsWhite), 40 * 30);
    EXPECT_EQ(Window->Document()->UndoCount(), 0);
}

TEST_F(ToolsTest, PenFolderReloadSortsBySizeAndSkipsBrokenFiles) {
    const fs::path folder = fs::path(UserDataFolder) / "pen";
    fs::create_directories(folder);
    auto bmp = [&](const char* name, int32_t side) {
        TDIBSurface s;
        s.SetSize(side, side, 24);
        s.FillRect(s.GetBounds(), 0xFFFFFF);
        s.SaveToFile((folder / name).string());
    };
    bmp("tile.BMP", 16);
    bmp("pen.bmp", 32);
    bmp("odd.bmp", 24);
    std::ofstream(folder / "broken.bmp", std::ios::binary) << "BM nothing";
    Form->Tools().ReloadPenTiles();
    EXPECT_EQ(Form->Colors().PenImages().size(), 9u);
    EXPECT_EQ(Form->Colors().TileImages().size(), 9u);
    EXPECT_EQ(Form->findChild<TThumbCombo*>(QStringLiteral("ComboPen"))->count(), 9);
    fs::remove_all(folder);
}

TEST_F(ToolsTest, ToolActionsCheckTheirToolAndModesNeedAlpha) {
    Form->Action("actToolFillRect")->trigger();
    EXPECT_EQ(Form->Tools().Tool(), dtFillRect);
    Form->ActionListUpdate();
    EXPECT_TRUE(Form->Action("actToolFillRect")->isChecked());
    EXPECT_FALSE(Form->Action("actToolPen")->isChecked());
    EXPECT_TRUE(Form->Action("actToolReplace")->isEnabled());
    // Without alpha only Normal can act.
    // The tool bar's mode button offers the three modes and shows the one in effect.
    QToolButton* button = Form->ToolBarTool()->findChild<QToolButton*>("ToolBtnMode");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->menu(), nullptr);
    EXPECT_EQ(button->menu()->actions().size(), 3);
    auto shows = [&](const char* mode) {
        return button->icon().cacheKey() == Form->Action(mode)->icon().cacheKey();
    };
    EXPECT_NE(Form->Action("actToolModeNormal")->icon().cacheKey(),
              Form->Action("actToolModeClear")->icon().cacheKey());
    Form->Tools().SetPaintMode(1);
    Form->ActionListUpdate();
    EXPECT_EQ(Form->PaintMode(), 0);
    EXPECT_FALSE(Form->Action("actToolModeClear")->isEnabled());
    EXPECT_TRUE(shows("actToolModeNormal"));
    Layer().AddClearAlpha();
    Form->ActionListUpdate();
    EXPECT_EQ(Form->PaintMode(), 1);
    EXPECT_TRUE(Form->Action("actToolModeClear")->isEnabled());
    EXPECT_TRUE(shows("actToolModeClear"));
    button->menu()->actions()[2]->trigger();
    Form->ActionListUpdate();
    EXPECT_EQ(Form->PaintMode(), 2);
    EXPECT_TRUE(shows("actToolModeOpacity"));

    TFormEdit* mono = TFormEdit::Of(Form->NewEditWindow());
    mono->NewImage(8, 8, 1);
    Form->ActionListUpdate();
    EXPECT_FALSE(Form->Action("actToolReplace")->isEnabled());
}

} // namespace
} // namespace vell

namespace vell {
namespace {

// A pen event of the tablet's pen or eraser end on the canvas.
void SendTablet(QWidget* canvas, QEvent::Type type, const QPointingDevice* device, QPoint p) {
    QTabletEvent e(type, device, QPointF(p), QPointF(canvas->mapToGlobal(p)), 0.5, 0, 0, 0, 0, 0, Qt::NoModifier,
                   type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton,
                   type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton);
    QApplication::sendEvent(canvas, &e);
}

TEST_F(ToolsTest, TheEraserEndErasesUntilThePenLeavesAndAMouseNeverErases) {
    const QPointingDevice eraser(QStringLiteral("eraser"), 7, QInputDevice::DeviceType::Stylus,
                                 QPointingDevice::PointerType::Eraser, QInputDevice::Capability::Position, 1, 3);
    const QPointingDevice pen(QStringLiteral("pen"), 8, QInputDevice::DeviceType::Stylus,
                              QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position, 1, 3);
    Tool(dtPen);
    // The key of the layer's own, or of its frame only (as a loaded file's layer has it).
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "layer's key" : "frame's key");
        TLayerOwnKey::Set(Layer(), own ? 0x123456 : -1);
        Window->Document()->GetFrameRaw(0)->TransColor = own ? -1 : 0x123456;
        // The eraser end over the canvas; Qt then sends the mouse events of the tablet's device.
        SendTablet(Canvas(), QEvent::TabletPress, &eraser, At(5, 5));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(At(5, 5)), QPointF(Canvas()->mapToGlobal(At(5, 5))),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, &eraser);
        QApplication::sendEvent(Canvas(), &press);
        Release(At(5, 5));
        EXPECT_EQ(Pixel(5, 5), 0x123456u);
        Layer().GetSurface()->SetPixel(5, 5, 0);
    }
    // The pen leaves: the mouse draws in the first colour again.
    QTabletEvent leave(QEvent::TabletLeaveProximity, &eraser, QPointF(), QPointF(), 0, 0, 0, 0, 0, 0, Qt::NoModifier,
                       Qt::NoButton, Qt::NoButton);
    QApplication::sendEvent(QApplication::instance(), &leave);
    Click(At(8, 8));
    EXPECT_EQ(Pixel(8, 8), FormEditToolsRed);
    // The eraser flag from a packet is cleared by a press of a plain mouse, too.
    SendTablet(Canvas(), QEvent::TabletMove, &eraser, At(10, 10));
    Click(At(10, 10));
    EXPECT_EQ(Pixel(10, 10), FormEditToolsRed);
    // The pen's own end paints.
    SendTablet(Canvas(), QEvent::TabletPress, &pen, At(12, 12));
    QMouseEvent penPress(QEvent::MouseButtonPress, QPointF(At(12, 12)), QPointF(Canvas()->mapToGlobal(At(12, 12))),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, &pen);
    QApplication::sendEvent(Canvas(), &penPress);
    Release(At(12, 12));
    EXPECT_EQ(Pixel(12, 12), FormEditToolsRed);
}

} // namespace
} // namespace vell
