// The loupe and the history windows on a real main window: the loupe follows the canvas pointer, a
// click on a history row walks the document to that step and back, and a walk that cannot go on stops.
#include "../../support/Eventually.h"
#include "CommandTestSupport.h"
#include "document/CustomUndo.h"
#include "document/FrameList.h"
#include "editor/commands/PopupCommands.h"
#include "editor/docks/FrameStrip.h"
#include "editor/docks/HistoryDock.h"
#include "editor/docks/LoupeDock.h"
#include "editor/docks/PaletteDock.h"
#include "editor/dialogs/FormNewImg.h"
#include "editor/shell/MainStatusBar.h"
#include "editor/shell/ToolDriver.h"
#include "widgets/PaletBox.h"
#include "../dialogs/DialogTestSupport.h"
#include "editor/shell/DockManager.h"
#include "editor/shell/FormEditSupport.h"
#include "widgets/ColorSliders.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>

#include <stdexcept>

namespace vell {
namespace {

constexpr uint32_t PanelGreen = 0x00FF00;
constexpr uint32_t PanelBlue = 0x0000FF;
constexpr uint32_t PanelWhite = 0xFFFFFF;

// A step whose undo cannot be done (its undo file went missing, say).
class TBrokenUndo : public TCustomUndo {
public:
    using TCustomUndo::TCustomUndo;
    std::string GetCaption() const override { return "Broken"; }
    void Undo() override { throw std::runtime_error("the step's file is gone"); }
};

class PanelCommand : public test::EditorWithImage {
protected:
    void SetUp() override {
        EditorWithImage::SetUp();
        Form->resize(1000, 700);
        // The first start's notice about the backup folder is no concern here.
        QApplication::processEvents();
        Messages.Messages.clear();
    }
    // The error boxes shown.
    std::vector<std::string> Errors() {
        std::vector<std::string> out;
        for (const test::TRecordedMessage& m : Messages.Messages)
            if (m.Icon == miError) out.push_back(m.Text);
        return out;
    }
    void Paint(uint32_t colour, const std::string& caption) {
        Window->Document()->AddDrawUndo(Pixels().GetBounds(), &Layer(), caption);
        Fill(colour);
    }
    QListWidget& Rows() {
        if (!THistoryDock::Of(*Form)->isVisible()) Run(TActionId::actViewHist);
        return *THistoryDock::Of(*Form)->ListHist();
    }
    void Click(int row) {
        QListWidget& list = Rows();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(row)).center());
    }
    int32_t Cursor() { return Window->Document()->HistoryCursor; }
    // The pointer moved onto image pixel p of the canvas (shown at 100 %).
    void PointAt(TPoint p) {
        const QPoint at = Window->View().ImageToClient(p);
        QMouseEvent move(QEvent::MouseMove, at, Window->View().Canvas()->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(Window->View().Canvas(), &move);
    }

    // A key as the window system gives it, on the canvas.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        for (QEvent::Type type : {QEvent::ShortcutOverride, QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, modifiers);
            QApplication::sendEvent(Window->View().Canvas(), &event);
        }
        Form->ActionListUpdate();
    }
    // The colour the loupe shows for image pixel p.
    uint32_t LoupeAt(TPoint p) {
        TLoupeDock& loupe = *TLoupeDock::Of(*Form);
        const TLoupeGeometry& g = loupe.Geometry();
        const int32_t z = loupe.LoupeZoom();
        return loupe.Picture().pixel(g.OX + (p.X - g.X0) * z + z / 2, g.OY + (p.Y - g.Y0) * z + z / 2) & 0xFFFFFF;
    }

    test::RecordingMessages Messages;
};

TEST_F(PanelCommand, EveryWayToUndoMovesTheHistoryHighlight) {
    Paint(PanelGreen, "Green");
    Paint(PanelBlue, "Blue");
    Paint(PanelWhite, "White");
    QListWidget& list = Rows();
    QApplication::processEvents();
    ASSERT_EQ(list.currentRow(), 3);
    // Ctrl+Z on the canvas.
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Cursor(), 2);
    EXPECT_EQ(list.currentRow(), 2);
    // The main tool bar's button.
    QWidget* button = Form->ToolBarMain()->widgetForAction(Form->Action(TActionId::actEditUndo));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(Cursor(), 1);
    EXPECT_EQ(list.currentRow(), 1);
    // Edit > Undo.
    QMenu* edit = nullptr;
    for (QAction* top : Form->menuBar()->actions())
        if (top->menu() != nullptr && top->menu()->actions().contains(Form->Action(TActionId::actEditUndo)))
            edit = top->menu();
    ASSERT_NE(edit, nullptr);
    Form->ActionListUpdate();
    Form->Action(TActionId::actEditUndo)->trigger();
    EXPECT_EQ(Cursor(), 0);
    EXPECT_EQ(list.currentRow(), 0);
    EXPECT_EQ(list.item(1)->foreground().color(), QColor(0xA0, 0xA0, 0xF0));
    // Redo moves it back the other way.
    Key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(list.currentRow(), Cursor());
    EXPECT_FALSE(Form->Busy());
}

TEST_F(PanelCommand, TheLoupeFollowsKeyboardNudgesUndoAndDeselect) {
    Pixels().SetPixel(10, 7, PanelBlue);
    Stack().Refresh();
    Run(TActionId::actViewLoupe);
    TLoupeDock::Of(*Form)->PaintLoupe()->setFixedSize(160, 128);
    QApplication::processEvents();
    PointAt(TPoint{10, 7});
    ASSERT_EQ(LoupeAt(TPoint{10, 7}), PanelBlue);
    // The whole image floats and the left arrow nudges it one pixel.
    Run(TActionId::actEditSelAll);
    Key(Qt::Key_Left);
    EXPECT_EQ(LoupeAt(TPoint{10, 7}), Red);
    EXPECT_EQ(LoupeAt(TPoint{9, 7}), PanelBlue);
    Run(TActionId::actEditDeselect);
    ASSERT_FALSE(Stack().SelectionActive);
    EXPECT_EQ(LoupeAt(TPoint{9, 7}), PanelBlue);
    EXPECT_EQ(LoupeAt(TPoint{10, 7}), Red);
    // Undone, the pixel is back where it was.
    while (Pixels().GetPixel(10, 7) != PanelBlue && Cursor() > 0)
        Key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(Pixels().GetPixel(10, 7), PanelBlue);
    EXPECT_EQ(LoupeAt(TPoint{10, 7}), PanelBlue);
}

// A press that the hidden layer refuses leaves the loupe's label, its picture and the status line on the
// pixel under the pointer, whatever the tool.
TEST_F(PanelCommand, TheLoupeKeepsThePointerThroughARefusedPress) {
    Pixels().SetPixel(12, 9, PanelBlue);
    // The loupe opened after the pointer moved says where it is now.
    PointAt(TPoint{7, 5});
    Run(TActionId::actViewLoupe);
    QApplication::processEvents();
    EXPECT_EQ(TLoupeDock::Of(*Form)->LabelLoupe()->text(), "X:7 Y:5");
    TLoupeDock& loupe = *TLoupeDock::Of(*Form);
    loupe.PaintLoupe()->setFixedSize(160, 128);
    QApplication::processEvents();
    const QLabel& label = *loupe.LabelLoupe();
    Layer().Visible = false;
    Stack().Refresh();
    AppSettings.LayerEditInvisibleLayer = 0;
    for (const char* tool : {"actToolPen", "actToolLine", "actToolFill"}) {
        SCOPED_TRACE(tool);
        Messages.Messages.clear();
        Form->Action(tool)->trigger();
        PointAt(TPoint{12, 9});
        const QPoint at = Window->View().ImageToClient(TPoint{12, 9});
        QTest::mouseClick(Window->View().Canvas(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
        ASSERT_FALSE(Messages.Messages.empty());
        EXPECT_EQ(Messages.Messages.back().Text, LangString("Message", "LayerInvisible"));
        EXPECT_EQ(label.text(), "X:12 Y:9");
        EXPECT_TRUE(Form->Status().StatusPanel()->text().startsWith("( 12,9 )"))
            << Form->Status().StatusPanel()->text().toStdString();
        EXPECT_EQ(Window->Tools().CurPoint(), (TPoint{12, 9}));
        EXPECT_EQ(Pixels().GetPixel(12, 9), PanelBlue);
    }
}

// The loupe's position, the status line and the palette panel show the active window: a new image
// takes them over, and once the last window is closed they show nothing of it.
TEST_F(PanelCommand, LoupeStatusLineAndPaletteFollowTheActiveWindowAndEmptyWithoutOne) {
    Run(TActionId::actViewLoupe);
    TLoupeDock& loupe = *TLoupeDock::Of(*Form);
    loupe.PaintLoupe()->setFixedSize(160, 128);
    QApplication::processEvents();
    const QLabel& label = *loupe.LabelLoupe();
    const QLabel& status = *Form->Status().StatusPanel();
    PointAt(TPoint{2, 1});
    EXPECT_EQ(label.text(), "X:2 Y:1");
    EXPECT_TRUE(status.text().startsWith("( 2,1 )")) << status.text().toStdString();

    AppSettings.DefBit = 4;
    test::WhenModal<TFormNewImg>([](TFormNewImg& form) { form.accept(); });
    ASSERT_TRUE(Run(TActionId::actFileNew));
    QApplication::processEvents();
    ASSERT_EQ(Form->EditWindows().size(), 2u);
    TDocumentWindow* made = Form->EditWindows().back();
    ASSERT_EQ(Form->ActiveImageWindow(), made);
    const TPoint at = made->Tools().CurPoint();
    EXPECT_EQ(label.text(), QStringLiteral("X:%1 Y:%2").arg(at.X).arg(at.Y));
    EXPECT_TRUE(status.text().startsWith(QStringLiteral("( %1,%2 )").arg(at.X).arg(at.Y)))
        << status.text().toStdString();
    EXPECT_EQ(TPaletteDock::Of(*Form)->PaletBox()->GetColorCount(), 16);
    Window = made;
    PointAt(TPoint{3, 4});
    EXPECT_EQ(label.text(), "X:3 Y:4");

    {
        test::BoxAnswers no(QMessageBox::No);
        ASSERT_TRUE(Run(TActionId::actWinClose));
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    ASSERT_TRUE(Form->EditWindows().empty());
    EXPECT_TRUE(label.text().isEmpty()) << label.text().toStdString();
    EXPECT_TRUE(status.text().isEmpty()) << status.text().toStdString();
    EXPECT_EQ(TPaletteDock::Of(*Form)->PaletBox()->GetColorCount(), 256);
}

TEST_F(PanelCommand, TheLoupesGridHasOneCellPerImagePixel) {
    Run(TActionId::actViewLoupe);
    TLoupeDock& loupe = *TLoupeDock::Of(*Form);
    loupe.PaintLoupe()->setFixedSize(160, 128);
    QApplication::processEvents();
    ASSERT_TRUE(AppSettings.LoupeGrid);
    for (const char* item : {"popLoupeZoom4", "popLoupeZoom16"}) {
        const QList<QAction*> found = loupe.PopupLoupe()->findChildren<QAction*>(QLatin1String(item));
        ASSERT_EQ(found.size(), 1) << item;
        found[0]->trigger();
        PointAt(TPoint{10, 7});
        const int32_t z = loupe.LoupeZoom();
        const QImage picture = loupe.Picture().convertToFormat(QImage::Format_RGB32);
        // The grid's lines are the grey columns of a row through the middle of a cell.
        const int32_t y = loupe.Geometry().OY + z / 2;
        std::vector<int32_t> columns;
        for (int32_t x = 0; x < picture.width(); ++x) {
            const uint32_t v = picture.pixel(x, y) & 0xFFFFFF;
            if (v == uint32_t(AppSettings.GridCol1) || v == uint32_t(AppSettings.GridCol2)) columns.push_back(x);
        }
        ASSERT_GE(columns.size(), 3u) << item;
        for (size_t k = 1; k < columns.size(); ++k)
            EXPECT_EQ(columns[k] - columns[k - 1], z) << item << " line " << k;
    }
}

TEST_F(PanelCommand, TheLoupeFollowsTheShownFrameWithThePointerOffTheCanvas) {
    AppSettings.FrameNoDialog = true;
    Run(TActionId::actViewLoupe);
    TLoupeDock::Of(*Form)->PaintLoupe()->setFixedSize(160, 128);
    QApplication::processEvents();
    PointAt(TPoint{10, 7});
    // From here on the pointer stays away from the canvas: only the document's news move the loupe.
    ASSERT_TRUE(Run(TActionId::actFrameAdd));
    TFrameList& doc = *Window->Document();
    ASSERT_EQ(doc.Count(), 2);
    ASSERT_TRUE(Run(TActionId::actFramePrev));
    ASSERT_EQ(Window->FrameIndex(), 0);
    EXPECT_EQ(LoupeAt(TPoint{10, 7}), Red);
    TFastLayerList& second = *doc.GetFrameRaw(1)->Layers;
    TDIBSurface& pixels = *second.GetRealLayer(0)->GetSurface();
    pixels.FillRect(pixels.GetBounds(), PanelBlue);
    second.Refresh();
    // Forward Frame as the menu runs it.
    Form->ActionListUpdate();
    Form->Action(TActionId::actFrameNext)->trigger();
    EXPECT_EQ(Window->FrameIndex(), 1);
    EXPECT_EQ(LoupeAt(TPoint{10, 7}), PanelBlue);
    ASSERT_TRUE(Run(TActionId::actFramePrev));
    EXPECT_EQ(LoupeAt(TPoint{10, 7}), Red);
    // A click on the second frame's cell.
    TQrFrameListBox& strip = *Form->FrameListBox();
    QTest::mouseClick(strip.Panel(), Qt::LeftButton, {}, strip.GetButton(1)->GetRect().center());
    QApplication::processEvents();
    EXPECT_EQ(Window->FrameIndex(), 1);
    EXPECT_EQ(LoupeAt(TPoint{10, 7}), PanelBlue);
    // Every undo and redo: whatever frame is shown then, the loupe shows its pixels.
    auto shown = [&] { return Window->CurrentLayers()->Composite->GetSurface()->GetPixel(10, 7) & 0xFFFFFF; };
    for (auto [key, count] : {std::pair{Qt::Key_Z, 1}, std::pair{Qt::Key_Y, 2}}) {
        Key(key, Qt::ControlModifier);
        QApplication::processEvents();
        ASSERT_EQ(doc.Count(), count);
        EXPECT_EQ(LoupeAt(TPoint{10, 7}), shown()) << "frame " << Window->FrameIndex();
    }
}

TEST_F(PanelCommand, HistoryRowClickJumpsToThatStepAndBack) {
    Paint(PanelGreen, "Green");
    Paint(PanelBlue, "Blue");
    Paint(PanelWhite, "White");
    QListWidget& list = Rows();
    ASSERT_EQ(list.count(), 4);
    EXPECT_EQ(list.item(0)->text(), "(Start of Editing)");
    EXPECT_EQ(list.item(2)->text(), "Blue");
    EXPECT_EQ(list.currentRow(), 3);

    // Row k is the state with k steps in effect: before step k+1 painted.
    const struct {
        int Row;
        uint32_t Pixel;
    } jumps[] = {{1, PanelGreen}, {0, Red}, {3, PanelWhite}, {2, PanelBlue}, {2, PanelBlue}};
    for (const auto& jump : jumps) {
        Click(jump.Row);
        EXPECT_EQ(Cursor(), jump.Row);
        EXPECT_EQ(Pixels().GetPixel(5, 5), jump.Pixel) << "row " << jump.Row;
        EXPECT_EQ(Rows().currentRow(), jump.Row);
        EXPECT_EQ(Rows().item(3)->foreground().color(), QColor(0xA0, 0xA0, 0xF0));
        if (jump.Row > 0) {
            EXPECT_EQ(Rows().item(0)->foreground().color(), QColor(Qt::black));
        }
    }
    EXPECT_FALSE(Form->Busy());
    EXPECT_TRUE(Errors().empty());

    // While a selection is active a click only shows the current row again.
    Stack().Selection->SelectRect(TRect{0, 0, 4, 4});
    Stack().SetSelectionActive(true);
    Click(0);
    EXPECT_EQ(Cursor(), 2);
    EXPECT_EQ(Rows().currentRow(), 2);
}

TEST_F(PanelCommand, HistoryRowWhoseStepIsGoneDoesNothing) {
    Paint(PanelGreen, "Green");
    Paint(PanelBlue, "Blue");
    QListWidget& list = Rows();
    ASSERT_EQ(list.count(), 3);
    {
        // The rows are not refilled during bulk changes: row 2 now names a step that is gone.
        formedit::TBusyScope busy(Form.get());
        Window->Document()->CancelLastUndo();
    }
    ASSERT_EQ(list.count(), 3);
    const uint32_t before = Pixels().GetPixel(5, 5);
    THistoryDock::Of(*Form)->ListHistClick(2);
    EXPECT_EQ(Cursor(), 1);
    EXPECT_EQ(Pixels().GetPixel(5, 5), before);
    EXPECT_EQ(list.count(), 2);
}

TEST_F(PanelCommand, HistoryJumpStopsAtAStepThatFailsAndSaysSo) {
    Paint(PanelGreen, "Green");
    Window->Document()->AddUndo(std::make_unique<TBrokenUndo>(Window->Document()));
    Paint(PanelBlue, "Blue");
    ASSERT_EQ(Rows().count(), 4);
    Click(0);
    // PanelBlue was undone; the broken step stays in effect with everything before it.
    EXPECT_EQ(Cursor(), 2);
    EXPECT_EQ(Pixels().GetPixel(5, 5), PanelGreen);
    EXPECT_EQ(Rows().currentRow(), 2);
    EXPECT_FALSE(Form->Busy());
    EXPECT_EQ(Errors(), std::vector<std::string>{"the step's file is gone"});
}

TEST_F(PanelCommand, LoupeFollowsThePointerAtEachMagnification) {
    // A stored magnification the loupe does not offer becomes the nearest one it does.
    const std::pair<int32_t, int32_t> stored[] = {{0, 4}, {-7, 4}, {9, 8}, {20, 16}, {1000, 32}};
    for (const auto& [value, used] : stored)
        EXPECT_EQ(ClampLoupeZoom(value), used) << value;

    Pixels().SetPixel(10, 7, PanelBlue);
    Pixels().SetPixel(0, 0, PanelGreen);
    Stack().Refresh();
    Run(TActionId::actViewLoupe);
    TLoupeDock& loupe = *TLoupeDock::Of(*Form);
    loupe.PaintLoupe()->setFixedSize(160, 128);
    QApplication::processEvents();
    for (int32_t zoom : {0, 4, 8, 16, 32}) {
        AppSettings.LoupeZoom = zoom;
        const int32_t z = ClampLoupeZoom(zoom);
        for (const TPoint p : {TPoint{10, 7}, TPoint{0, 0}}) {
            PointAt(p);
            const TLoupeGeometry& g = loupe.Geometry();
            const QImage& picture = loupe.Picture();
            ASSERT_EQ(picture.size(), QSize(160, 128));
            const QPoint cell(g.OX + (p.X - g.X0) * z + z / 2, g.OY + (p.Y - g.Y0) * z + z / 2);
            EXPECT_EQ(picture.pixel(cell) & 0xFFFFFF, (p == TPoint{0, 0}) ? PanelGreen : PanelBlue) << z;
            // The pixel to the right is the image's red.
            EXPECT_EQ(picture.pixel(cell + QPoint(z, 0)) & 0xFFFFFF, Red) << z;
            EXPECT_EQ(loupe.LabelLoupe()->text(), QStringLiteral("X:%1 Y:%2").arg(p.X).arg(p.Y));
        }
        // At the image's corner one hatched column and row show before the image.
        EXPECT_EQ(loupe.Geometry().OX, z);
        EXPECT_EQ(loupe.Geometry().OY, z);
    }
}

TEST_F(PanelCommand, TheLoupeDocksRoomyAndItsOwnMenuCarriesTheDockingItems) {
    Run(TActionId::actViewLoupe);
    QApplication::processEvents();
    TLoupeDock& loupe = *TLoupeDock::Of(*Form);
    auto* dock = Form->findChild<QDockWidget*>(QStringLiteral("TBWinLoupe"));
    ASSERT_NE(dock, nullptr);
    ASSERT_FALSE(dock->isFloating());
    // Room for six pixels at x16 and their neighbours' edges, however full the side is.
    EXPECT_GE(loupe.PaintLoupe()->height(), 96);
    EXPECT_GE(loupe.PaintLoupe()->width(), 96);

    auto dockItems = [&] {
        emit loupe.PopupLoupe()->aboutToShow();
        QStringList names;
        for (QAction* action : loupe.PopupLoupe()->actions())
            if (action->property("dockItem").toBool() && !action->isSeparator())
                names << action->objectName();
        return names.join(QLatin1Char(' ')).toStdString();
    };
    EXPECT_EQ(dockItems(), "popLock");
    Form->Docks().Float(dock);
    EXPECT_EQ(dockItems(), "popDockable popKeepAway");
    // Its own items stay, once each, ahead of the docking items.
    EXPECT_EQ(loupe.PopupLoupe()->findChildren<QAction*>(QStringLiteral("popLoupeGrid")).size(), 1);
    for (QAction* action : loupe.PopupLoupe()->actions())
        if (action->objectName() == QLatin1String("popDockable")) action->trigger();
    EXPECT_FALSE(Form->Docks().Dock(dock, Qt::RightDockWidgetArea));
    Form->Docks().SetDockable(dock, true);
}

TEST_F(PanelCommand, TheSelectionTimerMarchesTheLoupesOutline) {
    Form->activateWindow();
    ASSERT_TRUE(
        test::Eventually([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 2000));
    Run(TActionId::actEditSelAll);
    Run(TActionId::actViewLoupe);
    TLoupeDock& loupe = *TLoupeDock::Of(*Form);
    PointAt(TPoint{0, 0});
    QApplication::processEvents();
    const QImage before = loupe.Picture();
    ASSERT_FALSE(before.isNull());
    EXPECT_TRUE(test::Eventually([&] { return loupe.Picture() != before; }, 2000));
    // The loupe's repaints leave the canvas's own outline marching.
    const QImage canvas = Window->View().Canvas()->grab().toImage();
    EXPECT_TRUE(test::Eventually([&] { return Window->View().Canvas()->grab().toImage() != canvas; }, 2000));
}


// Whole: inside each of its parents up to the tool window, so no scroll box or edge cuts it.
bool ShownWhole(QWidget* widget, QWidget* window) {
    if (!widget->isVisible()) return false;
    QRect r = widget->rect();
    for (QWidget* w = widget; w != window; w = w->parentWidget()) {
        r.translate(w->pos());
        if (!w->parentWidget()->rect().contains(r)) return false;
    }
    return true;
}

TEST_F(PanelCommand, TheLoupeDockedBesideThePaletteLeavesItsSlidersWhole) {
    Window->NewImage(32, 24, 8);
    auto* palette = Form->findChild<QDockWidget*>(QStringLiteral("TBWinPalette"));
    auto* loupeDock = Form->findChild<QDockWidget*>(QStringLiteral("TBWinLoupe"));
    ASSERT_NE(palette, nullptr);
    ASSERT_NE(loupeDock, nullptr);
    // Without the loupe at the first start's size; with it on a side too short for all four windows (the
    // main window grows), on a short one, where the palette's grid gives way, and on a roomy one, where the
    // palette stays whole.
    struct Case {
        QSize Size;
        bool Loupe;
    } cases[] = {{{1040, 580}, false}, {{1000, 520}, true}, {{1000, 700}, true}, {{1280, 960}, true}};
    for (const Case& c : cases) {
        const QSize size = c.Size;
        SCOPED_TRACE(size.height());
        Form->resize(size);
        QApplication::processEvents();
        if (c.Loupe) Run(TActionId::actViewLoupe);
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        ASSERT_EQ(loupeDock->isVisible(), c.Loupe);
        ASSERT_FALSE(loupeDock->isFloating());
        EXPECT_EQ(Form->dockWidgetArea(loupeDock), Qt::RightDockWidgetArea);
        EXPECT_EQ(Form->dockWidgetArea(palette), Qt::RightDockWidgetArea);
        // The side found room without making the window taller where it could.
        if (size.height() >= 580)
            EXPECT_EQ(Form->size(), size);
        else
            EXPECT_GT(Form->height(), size.height());
        auto* sliders = palette->findChild<QTabWidget*>(QStringLiteral("PageRGB"));
        ASSERT_NE(sliders, nullptr);
        auto* shown = qobject_cast<TQrHslCustomPanel*>(sliders->currentWidget());
        ASSERT_NE(shown, nullptr);
        for (TQrHslBar* bar : shown->Bars())
            EXPECT_TRUE(ShownWhole(bar, palette)) << bar->metaObject()->className();
        EXPECT_TRUE(ShownWhole(sliders->tabBar(), palette));
        EXPECT_TRUE(ShownWhole(palette->findChild<QWidget*>(QStringLiteral("BarOpa")), palette));
        EXPECT_TRUE(ShownWhole(palette->findChild<QWidget*>(QStringLiteral("SwatchPanel")), palette));
        if (c.Loupe) {
            EXPECT_GE(TLoupeDock::Of(*Form)->PaintLoupe()->height(), 96);
        }
        if (size.height() >= 960) {
            // Room for every row of the grid beside the loupe.
            auto* grid = palette->findChild<QAbstractScrollArea*>(QStringLiteral("PaletteScroller"));
            ASSERT_NE(grid, nullptr);
            EXPECT_TRUE(ShownWhole(palette->findChild<QWidget*>(QStringLiteral("PaletBox")), palette));
            EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
        }
        if (c.Loupe) Run(TActionId::actViewLoupe);
    }
}

TEST_F(PanelCommand, CanvasMenuShowsTheDefinedCommands) {
    // No user data folder here: the built-in definition, three separators among the commands.
    Run(TActionId::actViewPopup);
    QMenu* menu = CanvasPopupMenu(*Form);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 27);
    EXPECT_EQ(items[0], Form->Action(TActionId::actEditCut));
    EXPECT_TRUE(items[3]->isSeparator());
    EXPECT_EQ(items[26], Form->Action(TActionId::actToolTrans));
    menu->hide();
}

} // namespace
} // namespace vell
