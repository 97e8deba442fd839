#include "editor/docks/PaletteDock.h"

#include "../EditorTestSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/UndoSteps.h"
#include "document/LayerOwnKey.h"
#include "editor/commands/CommandGroups.h"
#include "editor/docks/FrameStrip.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/ColorClip.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/DrawingResources.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ViewChange.h"
#include "platform/Clipboard.h"
#include "services/Folders.h"
#include "services/Settings.h"
#include "services/SettingsStore.h"
#include "widgets/ColorShape.h"
#include "widgets/ColorSliders.h"
#include "widgets/PaletBox.h"
#include "widgets/PanelCommon.h"
#include "widgets/ThumbCombo.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTabWidget>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vell {
namespace {

namespace fs = std::filesystem;

// What the screen shows of widget: its window's last paint, not a fresh rendering (as QWidget::grab
// makes), so a view that painted old content and was not told to paint again shows it here.
QImage PaletteDockShownImage(QWidget& widget) {
    QWidget* top = widget.window();
    const QPoint at = widget.mapTo(top, QPoint(0, 0));
    return top->screen()->grabWindow(top->winId(), at.x(), at.y(), widget.width(), widget.height()).toImage();
}

class PalettePanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EditorApplication();
        test::StartFreshEditor(test::ScratchRoot() + "/backup");
        SetPanelPixelsPerInch(96);
        InstallEditorCommands();
        SavedUserData = UserDataFolder;
        UserDataFolder = test::FreshScratchFolder("paletteuser") + "/";
        ClipboardClear();
    }
    void TearDown() override {
        UserDataFolder = SavedUserData;
        LangManager.reset();
    }

    static TPaletteDock& Dock(TFormMain& form) {
        TPaletteDock* dock = TPaletteDock::Of(form);
        if (dock == nullptr) throw std::logic_error("no palette window");
        return *dock;
    }
    template <class T> static T* Child(TFormMain& form, const char* name) {
        return form.findChild<T*>(QString::fromLatin1(name));
    }
    // A new document window of bpp bits, bound and current.
    static TDocumentWindow* Open(TFormMain& form, int32_t bpp, int32_t size = 4) {
        TDocumentWindow* window = form.NewEditWindow();
        window->NewImage(size, size, bpp);
        form.ActionListUpdate();
        return window;
    }
    static QPoint Tip(TFormMain& form, int32_t index) {
        const int32_t tip = Dock(form).PaletBox()->GetTipSize(), cols = Dock(form).PaletBox()->GetColCount();
        return QPoint((index % cols) * tip + 1 + tip / 2, (index / cols) * tip + 1 + tip / 2);
    }
    static void Click(TFormMain& form, int32_t index, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(Dock(form).PaletBox(), button, Qt::NoModifier, Tip(form, index));
    }
    // Picks entry index as the first colour and slides its red to 10, then 20; the red edit box.
    static QLineEdit* SlideRed(TFormMain& form, int32_t index) {
        Click(form, index);
        QLineEdit* red = Child<TQrRGBPanel>(form, "RGBPanel")->RedBar->Edit();
        red->setText(QStringLiteral("10"));
        red->setText(QStringLiteral("20"));
        return red;
    }
    static TRGBQuad Entry(TDocumentWindow* window, int32_t index) {
        return window->CurrentLayers()->Composite->GetSurface()->ColorTable[size_t(index)];
    }
    static int32_t ColorOf(const TRGBQuad& q) { return q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16); }

    std::string SavedUserData;
    test::RecordingMessages Messages;
};

// A deep image made current after a 1-bit one (fresh settings): the window is laid out again for the larger
// grid, at least as large as for a deep image alone, not left at the size of the 1-bit grid.
TEST_F(PalettePanelTest, TheWindowIsLaidOutAgainWhenTheGridGrows) {
    const auto shown = [](TFormMain& form) {
        auto* panel = form.findChild<QScrollArea*>(QStringLiteral("PanelScroller"));
        return panel != nullptr ? panel->viewport()->size() : QSize();
    };
    QSize designed;
    {
        TFormMain alone;
        alone.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
        Open(alone, 24);
        QApplication::processEvents();
        designed = shown(alone);
    }
    TFormMain form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Open(form, 1);
    QApplication::processEvents();
    ASSERT_EQ(Dock(form).PaletBox()->GetColorCount(), 2);
    Open(form, 24);
    QApplication::processEvents();
    ASSERT_EQ(Dock(form).PaletBox()->GetColorCount(), 256);
    EXPECT_GE(shown(form).width(), designed.width());
    EXPECT_GE(shown(form).height(), designed.height());
}

TEST_F(PalettePanelTest, LeftAndRightClicksPickTheColoursAtEveryDepth) {
    TFormMain form;
    form.show();
    ASSERT_NE(form.PaletteDock(), nullptr);
    EXPECT_EQ(form.PaletteDock()->windowTitle(), QStringLiteral("Color Palette"));
    EXPECT_EQ(Dock(form).PaletBox()->GetTipSize(), 10);
    EXPECT_TRUE(Dock(form).PaletBox()->GetGrid());

    TDocumentWindow* indexed = Open(form, 8);
    EXPECT_EQ(Dock(form).PaletBox()->GetColorCount(), 256);
    Click(form, 5);
    Click(form, 9, Qt::RightButton);
    EXPECT_EQ(form.Colors().FirstColor(), 5);
    EXPECT_EQ(form.Colors().SecondColor(), 9);
    EXPECT_EQ(Dock(form).Shape(swFirst)->GetColor(), ColorOf(Entry(indexed, 5)));
    EXPECT_EQ(Dock(form).Shape(swSecond)->GetColor(), ColorOf(Entry(indexed, 9)));
    EXPECT_EQ(indexed->FirstColor(), 5);
    EXPECT_EQ(Dock(form).ColorTarget(), 1);
    EXPECT_EQ(Child<TQrRGBPanel>(form, "RGBPanel")->GetPanelColor(), ColorOf(Entry(indexed, 9)));

    // At 24 bits the grid shows the free palette and the colours are pixel values of the swatches.
    const int32_t firstRGB = Dock(form).Shape(swFirst)->GetColor();
    Open(form, 24);
    EXPECT_EQ(Dock(form).Shape(swFirst)->GetColor(), firstRGB);
    Click(form, 3);
    const TRGBQuad free3 = Dock(form).FreePalette()[3];
    EXPECT_EQ(form.Colors().FirstColor(), (free3.rgbRed << 16) | (free3.rgbGreen << 8) | free3.rgbBlue);
    form.Colors().SetSecondColor(0x123456); // no such entry: the swatch alone takes it
    EXPECT_EQ(Dock(form).Shape(swSecond)->GetColor(), 0x563412);
    EXPECT_EQ(form.Colors().SecondColor(), 0x123456);
    form.Colors().SetFirstColor(-1);
    EXPECT_EQ(form.Colors().FirstColor(), -1);
    EXPECT_TRUE(Dock(form).Shape(swFirst)->GetHatched());
    EXPECT_EQ(Dock(form).PaletBox()->GetItemIndex(), -1);

    // Back on the 8-bit image the entries nearest the remembered colours are chosen again.
    form.MdiArea()->setActiveSubWindow(indexed->SubWindow());
    form.ActionListUpdate();
    EXPECT_EQ(Dock(form).PaletBox()->GetColorCount(), 256);
    EXPECT_EQ(Dock(form).PaletBox()->GetSecondIndex(), Dock(form).PaletBox()->NearestIndex(0x563412));

    // 1 and 4 bits: 2 and 16 tips, the entries nearest the colours the swatches had.
    const int32_t red = Dock(form).PaletBox()->NearestIndex(0x0000FF);
    ASSERT_GT(red, 15);
    Click(form, red);
    const int32_t chosen = Dock(form).Shape(swFirst)->GetColor();
    Open(form, 4);
    EXPECT_EQ(Dock(form).PaletBox()->GetColorCount(), 16);
    EXPECT_EQ(Dock(form).PaletBox()->GetColCount(), 16);
    EXPECT_EQ(Dock(form).PaletBox()->GetItemIndex(), Dock(form).PaletBox()->NearestIndex(chosen));
    EXPECT_NE(Dock(form).PaletBox()->GetItemIndex(), 0);
    Open(form, 1);
    EXPECT_EQ(Dock(form).PaletBox()->GetColorCount(), 2);
    EXPECT_EQ(Dock(form).PaletBox()->GetColCount(), 2);
}

TEST_F(PalettePanelTest, NextAndPreviousWrapAndSwapExchangesTheColours) {
    TFormMain form;
    form.show();
    Open(form, 8);
    Click(form, 255);
    form.Action("actPalNext")->trigger();
    EXPECT_EQ(Dock(form).PaletBox()->GetItemIndex(), 0);
    form.Action("actPalPrev")->trigger();
    EXPECT_EQ(Dock(form).PaletBox()->GetItemIndex(), 255);
    Click(form, 4);
    Click(form, 6, Qt::RightButton);
    form.Action("actPalSwap")->trigger();
    EXPECT_EQ(form.Colors().FirstColor(), 6);
    EXPECT_EQ(form.Colors().SecondColor(), 4);
    // Page keys of the sliders walk the entries of the target swatch.
    Dock(form).BarOpaPageDown(); // target: second (set last by the swap)
    EXPECT_EQ(form.Colors().SecondColor(), 5);
}

TEST_F(PalettePanelTest, SliderEditsOfOneEntryAreOneUndoStepUntilTheImageIsSaved) {
    TFormMain form;
    form.show();
    TDocumentWindow* window = Open(form, 8);
    TFrameList& doc = *window->Document();
    const TRGBQuad original = Entry(window, 3);
    ASSERT_EQ(Dock(form).PageRGB()->currentIndex(), 0);
    QLineEdit* red = SlideRed(form, 3);
    EXPECT_EQ(Entry(window, 3).rgbRed, 20);
    EXPECT_EQ(Dock(form).PaletBox()->GetColor(3) >> 16, 20);
    EXPECT_EQ(Dock(form).Shape(swFirst)->GetColor() & 0xFF, 20);
    EXPECT_EQ(doc.UndoCount(), 1);
    EXPECT_TRUE(doc.Modified);

    UndoRefreshFlags flags = 0;
    doc.Undo(flags);
    EXPECT_TRUE(flags & urPaletteView);
    Dock(form).RefreshPaletteBox(false);
    EXPECT_EQ(Entry(window, 3), original);
    EXPECT_EQ(Dock(form).PaletBox()->GetColor(3),
              (original.rgbRed << 16) | (original.rgbGreen << 8) | original.rgbBlue);

    // After a save the next edit is a step of its own, so the document knows it changed.
    doc.Redo(flags);
    doc.MarkSaved();
    red->setText(QStringLiteral("30"));
    EXPECT_EQ(doc.UndoCount(), 2);
    EXPECT_TRUE(doc.Modified);
    doc.Undo(flags);
    EXPECT_FALSE(doc.Modified);
    EXPECT_EQ(Entry(window, 3).rgbRed, 20);

    // Another entry is another step; no entry selected changes nothing.
    Click(form, 4);
    red->setText(QStringLiteral("40"));
    EXPECT_EQ(doc.UndoCount(), 2);
    form.Colors().SetFirstColor(-1);
    const int32_t before = doc.UndoCount();
    red->setText(QStringLiteral("50"));
    EXPECT_EQ(doc.UndoCount(), before);
}

TEST_F(PalettePanelTest, EditUndoRestoresASliderEditInOneStepAndTellsTheHistory) {
    TFormMain form;
    form.show();
    TDocumentWindow* window = Open(form, 8);
    TFrameList& doc = *window->Document();
    const TRGBQuad original = Entry(window, 3);
    const int32_t originalGrid = Dock(form).PaletBox()->GetColor(3);
    SlideRed(form, 3);
    ASSERT_EQ(doc.UndoCount(), 1);
    ASSERT_NE(Dock(form).PaletBox()->GetColor(3), originalGrid);
    int32_t moves = 0;
    const QMetaObject::Connection told = QObject::connect(&form, &TFormMain::DocumentChanged, &form,
                                                          [&](TDocumentWindow* sender, uint32_t what) {
                                                              if (sender == window && (what & vcHistory))
                                                                  ++moves;
                                                          });
    form.ActionListUpdate();
    form.Action("actEditUndo")->trigger();
    QObject::disconnect(told);
    EXPECT_EQ(doc.HistoryCursor, 0);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(Entry(window, 3), original);
    // The grid shows the restored entry without anyone else refreshing it.
    EXPECT_EQ(Dock(form).PaletBox()->GetColor(3), originalGrid);
    form.ActionListUpdate();
    form.Action("actEditRedo")->trigger();
    EXPECT_EQ(Entry(window, 3).rgbRed, 20);
    EXPECT_EQ(Dock(form).PaletBox()->GetColor(3) >> 16, 20);
}

TEST_F(PalettePanelTest, ASliderDraggedOverASharedEntryIsOneStepThatEveryFrameAndItsCellFollow) {
    AppSettings.FrameNoDialog = true;
    TFormMain form;
    form.resize(1000, 700);
    form.show();
    TDocumentWindow* window = Open(form, 8);
    TFrameList& doc = *window->Document();
    while (doc.Count() < 4) {
        form.ActionListUpdate();
        form.Action("actFrameAdd")->trigger();
    }
    // Every pixel of every frame is the background: the entry nearest to white, so each composite
    // depends on the palette.
    doc.SetNotFillBG(false);
    for (int32_t f = 0; f < 4; ++f) {
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        TLayerOwnKey::Set(*stack.GetLayer(0), 0);
        stack.GetLayer(0)->GetSurface()->FillRect(Rect(0, 0, 4, 4), 0);
        stack.Changed = true;
        stack.Refresh();
    }
    QApplication::processEvents();
    const auto background = [&doc](int32_t f) {
        return doc.GetFrameRaw(f)->Layers->Composite->Surface->GetPixel(0, 0);
    };
    const uint32_t white = background(0);
    const int32_t steps = doc.UndoCount();
    TQrFrameListBox& strip = *form.FrameListBox();
    const auto cellsShow = [&strip](const TRGBQuad& q) {
        QApplication::processEvents();
        const QImage cells = PaletteDockShownImage(*strip.Panel());
        for (int32_t f = 0; f < 4; ++f) {
            const QRect cell = strip.GetButton(f)->GetRect();
            EXPECT_EQ(cells.pixelColor(cell.left() + PanelScale(32), cell.top() + PanelScale(16)),
                      QColor(q.rgbRed, q.rgbGreen, q.rgbBlue))
                << "frame " << f;
        }
    };

    // The white entry's red slides to 10, 20 and 30 as the event loop runs between the moves.
    Click(form, int32_t(white));
    QLineEdit* red = Child<TQrRGBPanel>(form, "RGBPanel")->RedBar->Edit();
    for (const char* value : {"10", "20", "30"}) {
        red->setText(QString::fromLatin1(value));
        QApplication::processEvents();
    }
    EXPECT_EQ(doc.UndoCount(), steps + 1);
    EXPECT_EQ(Entry(window, int32_t(white)).rgbRed, 30);
    // Once it rests every frame shows the entry now nearest to white, and so does every cell.
    const uint32_t near = window->CurrentLayers()->Composite->Surface->GetPixel(0, 0);
    ASSERT_NE(near, white);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (int32_t f = 0; f < 4; ++f)
                if (background(f) != near) return false;
            return true;
        },
        5000));
    cellsShow(Entry(window, int32_t(near)));

    // Undo and redo (as the menu runs them) bring back the palette, the frames and the cells.
    form.ActionListUpdate();
    form.Action("actEditUndo")->trigger();
    EXPECT_EQ(Entry(window, int32_t(white)), (TRGBQuad{255, 255, 255, 0}));
    for (int32_t f = 0; f < 4; ++f)
        EXPECT_EQ(background(f), white) << "frame " << f;
    cellsShow(TRGBQuad{255, 255, 255, 0});
    EXPECT_EQ(Dock(form).PaletBox()->GetColor(int32_t(white)), 0xFFFFFF);
    form.ActionListUpdate();
    form.Action("actEditRedo")->trigger();
    EXPECT_EQ(Entry(window, int32_t(white)).rgbRed, 30);
    for (int32_t f = 0; f < 4; ++f)
        EXPECT_EQ(background(f), near) << "frame " << f;
    cellsShow(Entry(window, int32_t(near)));
}

TEST_F(PalettePanelTest, TheLastColourOfASliderDragReachesEveryFrameAndTheCanvas) {
    AppSettings.FrameNoDialog = true;
    TFormMain form;
    form.resize(1000, 700);
    form.show();
    TDocumentWindow* window = Open(form, 8);
    TFrameList& doc = *window->Document();
    while (doc.Count() < 3) {
        form.ActionListUpdate();
        form.Action("actFrameAdd")->trigger();
    }
    QApplication::processEvents();
    const int32_t steps = doc.UndoCount();
    const auto entry = int32_t(window->CurrentLayers()->Composite->Surface->GetPixel(0, 0));
    Click(form, entry);
    TQrHslBar* red = Child<TQrRGBPanel>(form, "RGBPanel")->RedBar;
    QWidget* box = red->PaintBox();
    const auto send = [box](QEvent::Type type, int x) {
        const QPointF at(x, box->height() / 2);
        QMouseEvent event(type, at, box->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &event);
    };
    const auto reds = [&] {
        std::vector<int> out;
        for (int32_t f = 0; f < doc.Count(); ++f)
            out.push_back(doc.GetFrameRaw(f)->Layers->Composite->Surface->ColorTable[size_t(entry)].rgbRed);
        const QPoint p = window->View().ImageToClient(TPoint{0, 0});
        out.push_back(PaletteDockShownImage(*window->View().Canvas()).pixelColor(p).red());
        return out;
    };
    // Moves that come faster than the event loop runs, then the bar let go or held still.
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released);
        int x = released ? box->width() / 4 : box->width() * 3 / 4;
        send(QEvent::MouseButtonPress, x);
        for (int i = 0; i < 6; ++i)
            send(QEvent::MouseMove, x += 5);
        const int last = static_cast<int>(red->GetValue());
        if (released) {
            send(QEvent::MouseButtonRelease, x);
            // The drag ends with its last colour in the document.
            EXPECT_EQ(Entry(window, entry).rgbRed, last);
        } else {
            // Held: the document takes the newest colour once the views caught up.
            EXPECT_NE(Entry(window, entry).rgbRed, last);
        }
        const std::vector<int> shown(size_t(doc.Count()) + 1, last);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reds() == shown; }, 5000));
        EXPECT_EQ(reds(), shown);
        EXPECT_EQ(Dock(form).PaletBox()->GetColor(entry) >> 16, last);
        if (!released) send(QEvent::MouseButtonRelease, x);
    }
    // One step for both drags of the entry.
    EXPECT_EQ(doc.UndoCount(), steps + 1);
}

TEST_F(PalettePanelTest, SlidersPagesTheNoColourItemAndTheDeferredRefresh) {
    TFormMain form;
    form.show();
    TDocumentWindow* window = Open(form, 8);
    Click(form, 12);
    // Another slider page shows the same colour.
    Child<TQrRGBPanel>(form, "RGBPanel")->SetPanelColor(0x0080FF);
    Dock(form).PageRGB()->setCurrentIndex(2);
    EXPECT_EQ(Child<TQrHsvPanel>(form, "HSVPanel")->GetPanelColor(), 0x0080FF);
    EXPECT_EQ(AppSettings.RGBmode, 2);
    Dock(form).PageRGB()->setCurrentIndex(0);

    // The swatch menu's item makes the colour of the swatch it was opened on "none".
    QTest::mouseClick(Dock(form).Shape(swSecond), Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(Dock(form).PopupColor()->isVisible());
    Dock(form).PopupColor()->hide();
    form.Action("actPalSelTransCol1")->trigger();
    EXPECT_EQ(form.Colors().SecondColor(), -1);
    EXPECT_TRUE(Dock(form).Shape(swSecond)->GetHatched());
    EXPECT_EQ(window->SecondColor(), -1);
    EXPECT_EQ(form.Colors().FirstColor(), 12);

    // A slider edit redraws the document a moment later, once.
    TFastLayerList* stack = window->CurrentLayers();
    TDIBSurface* pixels = stack->GetLayer(0)->GetSurface();
    pixels->SetPixel(0, 0, 12);
    Click(form, 12); // the sliders edit the first colour again
    int32_t refreshes = 0;
    QObject::connect(&form, &TFormMain::DocumentChanged, &form,
                     [&](TDocumentWindow* changed, TViewChange what) {
                         if (changed == window && (what & vcColors)) ++refreshes;
                     });
    Child<TQrRGBPanel>(form, "RGBPanel")->RedBar->Edit()->setText(QStringLiteral("76"));
    Child<TQrRGBPanel>(form, "RGBPanel")->RedBar->Edit()->setText(QStringLiteral("77"));
    EXPECT_EQ(refreshes, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 1);
    TDIBSurface* composite = stack->Composite->GetSurface();
    EXPECT_EQ(composite->GetPixel(0, 0), 12u);
    EXPECT_EQ(composite->ColorTable[12].rgbRed, 77);
}

TEST_F(PalettePanelTest, DraggingAnEntryOntoAnotherSwapsOrCopiesIt) {
    TFormMain form;
    // Within the offscreen screen, where the drag finds the widget under the pointer.
    form.setGeometry(0, 0, 790, 590);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TDocumentWindow* window = Open(form, 8);
    TFrameList& doc = *window->Document();
    TFastLayerList* stack = window->CurrentLayers();
    TDIBSurface* pixels = stack->GetLayer(0)->GetSurface();
    pixels->SetPixel(0, 0, 3);
    pixels->SetPixel(1, 0, 7);
    stack->Refresh();
    const TRGBQuad c3 = Entry(window, 3), c7 = Entry(window, 7);
    ASSERT_NE(c3, c7);
    Click(form, 3);
    const QPoint at7 = Tip(form, 7);
    EXPECT_FALSE(Dock(form).PaletBoxDragOver(Dock(form).PaletBox(), Tip(form, 3).x(), Tip(form, 3).y()));
    EXPECT_FALSE(
        Dock(form).PaletBoxDragOver(Dock(form).Shape(swFirst), at7.x(), at7.y())); // swatches only when deep
    EXPECT_TRUE(Dock(form).PaletBoxDragOver(Dock(form).PaletBox(), at7.x(), at7.y()));

    // Without Shift the entries change places and the pixels keep their indexes.
    Dock(form).PaletBoxDragDrop(Dock(form).PaletBox(), at7.x(), at7.y(), Qt::NoModifier);
    EXPECT_EQ(Entry(window, 3), c7);
    EXPECT_EQ(Entry(window, 7), c3);
    EXPECT_EQ(pixels->GetPixel(0, 0), 3u);
    EXPECT_EQ(Dock(form).PaletBox()->GetColor(7), (c3.rgbRed << 16) | (c3.rgbGreen << 8) | c3.rgbBlue);
    UndoRefreshFlags flags = 0;
    doc.Undo(flags);
    Dock(form).RefreshPaletteBox(false);
    EXPECT_EQ(Entry(window, 3), c3);

    // With Shift the pixels follow, so the picture looks the same.
    Dock(form).PaletBoxDragDrop(Dock(form).PaletBox(), at7.x(), at7.y(), Qt::ShiftModifier);
    // The window follows the edit on its refresh path, before anything is painted.
    QApplication::processEvents();
    EXPECT_EQ(Entry(window, 3), c7);
    EXPECT_EQ(pixels->GetPixel(0, 0), 7u);
    EXPECT_EQ(pixels->GetPixel(1, 0), 3u);
    TDIBSurface* composite = stack->Composite->GetSurface();
    EXPECT_EQ(composite->ColorTable[composite->GetPixel(0, 0)], c3);
    doc.Undo(flags);
    Dock(form).RefreshPaletteBox(false);
    EXPECT_EQ(pixels->GetPixel(0, 0), 3u);

    // With Ctrl entry 7 becomes a copy of entry 3.
    Dock(form).PaletBoxDragDrop(Dock(form).PaletBox(), at7.x(), at7.y(), Qt::ControlModifier);
    EXPECT_EQ(Entry(window, 7), c3);
    EXPECT_EQ(Entry(window, 3), c3);
    doc.Undo(flags);
    Dock(form).RefreshPaletteBox(false);
    EXPECT_EQ(Entry(window, 7), c7);

    // The same through the mouse: press, move past the threshold, drop.
    const QPoint global3 = Dock(form).PaletBox()->mapToGlobal(Tip(form, 3));
    QTest::mousePress(Dock(form).PaletBox(), Qt::LeftButton, Qt::NoModifier, Tip(form, 3));
    QMouseEvent move(QEvent::MouseMove, QPointF(Tip(form, 3) + QPoint(6, 0)), QPointF(global3 + QPoint(6, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Dock(form).PaletBox(), &move);
    ASSERT_TRUE(TControlDrag::Instance().Dragging());
    TControlDrag::Instance().MoveTo(Dock(form).PaletBox()->mapToGlobal(at7));
    TControlDrag::Instance().DropAt(Dock(form).PaletBox()->mapToGlobal(at7));
    EXPECT_EQ(Entry(window, 7), c3);
    EXPECT_EQ(doc.UndoCount(), 1);
}

TEST_F(PalettePanelTest, BothSwatchSettersPickAnEntryTakeAColourAloneOrClear) {
    TFormMain form;
    form.show();
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second" : "first");
        TColorShape* shape = second ? Dock(form).Shape(swSecond) : Dock(form).Shape(swFirst);
        const auto set = [&](int32_t value) {
            second ? form.Colors().SetSecondColor(value) : form.Colors().SetFirstColor(value);
        };
        const auto get = [&] { return second ? form.Colors().SecondColor() : form.Colors().FirstColor(); };
        const auto index = [&] {
            return second ? Dock(form).PaletBox()->GetSecondIndex() : Dock(form).PaletBox()->GetItemIndex();
        };
        const auto tile = [&] {
            return second ? Dock(form).ComboTile()->GetSecondColor()
                          : Dock(form).ComboTile()->GetFirstColor();
        };

        // Indexed: the value is an entry, cut to the grid.
        Open(form, 8);
        set(7);
        EXPECT_EQ(get(), 7);
        EXPECT_EQ(index(), 7);
        set(999);
        EXPECT_EQ(index(), 255);

        // Deep: a colour of the free palette selects its entry, any other lands on the swatch alone.
        Open(form, 24);
        const TRGBQuad free4 = Dock(form).FreePalette()[4];
        set((free4.rgbRed << 16) | (free4.rgbGreen << 8) | free4.rgbBlue);
        EXPECT_EQ(index(), Dock(form).PaletBox()->IndexOfColor((free4.rgbRed << 16) | (free4.rgbGreen << 8) |
                                                               free4.rgbBlue));
        EXPECT_FALSE(shape->GetHatched());
        set(0x0A0B0C);
        EXPECT_EQ(get(), 0x0A0B0C);
        EXPECT_EQ(shape->GetColor(), 0x0C0B0A);
        EXPECT_EQ(tile(), 0x0C0B0A);

        set(-1);
        EXPECT_EQ(get(), -1);
        EXPECT_TRUE(shape->GetHatched());
        EXPECT_EQ(index(), -1);
    }
}

TEST_F(PalettePanelTest, DeepImagesEditTheFreePaletteFromSwatchesAndDrags) {
    TFormMain form;
    form.show();
    Open(form, 24);
    form.Colors().SetFirstColor(0x112233);
    const QPoint at9 = Tip(form, 9);
    EXPECT_TRUE(Dock(form).PaletBoxDragOver(Dock(form).Shape(swFirst), at9.x(), at9.y()));
    Dock(form).PaletBoxDragDrop(Dock(form).Shape(swFirst), at9.x(), at9.y(), Qt::NoModifier);
    EXPECT_EQ(Dock(form).FreePalette()[9], (TRGBQuad{0x33, 0x22, 0x11, 0}));
    EXPECT_EQ(Dock(form).PaletBox()->GetColor(9), 0x112233);
    Click(form, 9);
    const QPoint at2 = Tip(form, 2);
    const TRGBQuad free2 = Dock(form).FreePalette()[2];
    Dock(form).PaletBoxDragDrop(Dock(form).PaletBox(), at2.x(), at2.y(), Qt::NoModifier);
    EXPECT_EQ(Dock(form).FreePalette()[2], (TRGBQuad{0x33, 0x22, 0x11, 0}));
    EXPECT_EQ(Dock(form).FreePalette()[9], free2);
}

TEST_F(PalettePanelTest, CopiedColoursGoOutAsTheBlockAndAsText) {
    TFormMain form;
    form.show();
    Open(form, 8);
    Dock(form).PaletBox()->SetColor(5, 0xFF8000);
    Click(form, 5);
    form.Action("actPalCopyRGB")->trigger();
    std::vector<uint8_t> data;
    ASSERT_TRUE(ClipboardGetData(ClipFormatRGB, data));
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 0, 0, 0, 0xFF, 0x80, 0, 0}));
    ASSERT_TRUE(ClipboardGetData(ClipFormatText, data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "#ff8000");

    for (int32_t i = 2; i <= 5; ++i)
        Dock(form).PaletBox()->SetColor(i, i);
    Click(form, 2, Qt::RightButton);
    form.Action("actPalCopyRGBs")->trigger();
    ASSERT_TRUE(ClipboardGetData(ClipFormatRGB, data));
    EXPECT_EQ(ReadRGBClipBlock(data), (std::vector<int32_t>{0x020000, 0x030000, 0x040000, 0x050000}));
    ASSERT_TRUE(ClipboardGetData(ClipFormatText, data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "#000002\r\n#000003\r\n#000004\r\n#000005");
}

TEST_F(PalettePanelTest, PastedColoursLandOnTheChosenEntriesWithOneUndoStep) {
    TFormMain form;
    form.show();
    TDocumentWindow* window = Open(form, 8);
    TFrameList& doc = *window->Document();
    Click(form, 10);
    const TRGBQuad entry11 = Entry(window, 11);

    ClipboardSetData({TClipboardItem{ClipFormatText, {'h', 'i'}}});
    form.ActionListUpdate();
    EXPECT_FALSE(form.Action("actPalPasteRGB")->isEnabled());
    const std::string text = "#102030";
    ClipboardSetData({TClipboardItem{ClipFormatText, std::vector<uint8_t>(text.begin(), text.end())}});
    form.ActionListUpdate();
    ASSERT_TRUE(form.Action("actPalPasteRGB")->isEnabled());
    form.Action("actPalPasteRGB")->trigger();
    EXPECT_EQ(Entry(window, 10), (TRGBQuad{0x30, 0x20, 0x10, 0}));
    EXPECT_EQ(Entry(window, 11), entry11);
    EXPECT_EQ(Dock(form).Shape(swFirst)->GetColor(), 0x302010);
    ASSERT_EQ(doc.UndoCount(), 1);
    EXPECT_NE(dynamic_cast<TPaletteUndo*>(doc.LastUndo()), nullptr);

    // Twenty colours into the palette from entry 250: only 250..255 change.
    std::vector<int32_t> twenty;
    for (int32_t i = 0; i < 20; ++i)
        twenty.push_back(0x010101 * (i + 1));
    ClipboardSetData({TClipboardItem{ClipFormatRGB, MakeRGBClipBlock(twenty)}});
    int32_t asked = 0;
    Dock(form).OnAskPasteMode = [&](int32_t count) {
        asked = count;
        return 2;
    };
    const TRGBQuad entry249 = Entry(window, 249), entry250 = Entry(window, 250);
    Click(form, 250);
    form.Action("actPalPasteRGB")->trigger();
    EXPECT_EQ(asked, 20);
    EXPECT_EQ(Entry(window, 249), entry249);
    for (int32_t i = 250; i < 256; ++i)
        EXPECT_EQ(ColorOf(Entry(window, i)), twenty[size_t(i - 250)]);
    EXPECT_EQ(doc.UndoCount(), 2);
    UndoRefreshFlags flags = 0;
    doc.Undo(flags);
    EXPECT_EQ(Entry(window, 250), entry250);

    // Cancel pastes nothing.
    Dock(form).OnAskPasteMode = [](int32_t) { return -1; };
    form.Action("actPalPasteRGB")->trigger();
    EXPECT_EQ(doc.UndoCount(), 2);
}

TEST_F(PalettePanelTest, PastesIntoTheFreePaletteAreClippedAndNeedASelectedEntry) {
    TFormMain form;
    form.show();
    Open(form, 24);
    std::vector<int32_t> colours = {0x0000FF, 0x00FF00, 0xFF0000};
    ClipboardSetData({TClipboardItem{ClipFormatRGB, MakeRGBClipBlock(colours)}});
    Dock(form).OnAskPasteMode = [](int32_t) { return 2; };
    form.ActionListUpdate();
    Click(form, 254);
    form.Action("actPalPasteRGB")->trigger();
    EXPECT_EQ(Dock(form).FreePalette()[254], (TRGBQuad{0, 0, 255, 0}));
    EXPECT_EQ(Dock(form).FreePalette()[255], (TRGBQuad{0, 255, 0, 0}));

    const auto before = Dock(form).FreePalette();
    form.Colors().SetFirstColor(-1);
    form.Action("actPalPasteRGB")->trigger();
    EXPECT_EQ(Dock(form).FreePalette(), before);

    // One colour goes to the first swatch.
    ClipboardSetData({TClipboardItem{ClipFormatRGB, MakeRGBClipBlock({0x345678})}});
    form.Action("actPalPasteRGB")->trigger();
    EXPECT_EQ(Dock(form).Shape(swFirst)->GetColor(), 0x345678);
    EXPECT_EQ(form.Colors().FirstColor(), 0x785634);
}

// The window's controls and the main window's colour state stay in step both ways, with one signal a change.
TEST_F(PalettePanelTest, TheControlsAndTheColourStateFollowEachOther) {
    TFormMain form;
    form.show();
    TColorState& colors = form.Colors();
    TPaletteDock& dock = Dock(form);
    QSignalSpy pens(&colors, &TColorState::penChanged);
    QSignalSpy opacities(&colors, &TColorState::opacityChanged);

    // Opacity: typed into the bar it is the state's; set on the state (a pick) the bar shows it.
    dock.BarOpa()->Edit()->setText(QStringLiteral("90"));
    EXPECT_EQ(colors.Opacity(), 90);
    EXPECT_EQ(opacities.count(), 1);
    colors.SetOpacity(40);
    EXPECT_EQ(dock.BarOpa()->Edit()->text(), QStringLiteral("40"));
    EXPECT_EQ(opacities.count(), 2);
    form.Tools().SetPaintMode(1); // the other mode's own opacity comes up on the bar
    EXPECT_EQ(dock.BarOpa()->Edit()->text(), QStringLiteral("255"));
    EXPECT_EQ(colors.ModeOpacity(0), 40);

    // The pen chooser and the state's choice.
    dock.ComboPen()->setCurrentIndex(3);
    EXPECT_EQ(colors.PenIndex(), 3);
    colors.SetPenIndex(4);
    EXPECT_EQ(dock.ComboPen()->currentIndex(), 4);
    EXPECT_EQ(pens.count(), 2);
    EXPECT_EQ(form.Tools().PenBrush().Width, 5); // the brush follows the choice
    // New images put both choosers back on the first image.
    form.Tools().ReloadPenTiles();
    EXPECT_EQ(dock.ComboPen()->currentIndex(), 0);
    EXPECT_EQ(colors.PenIndex(), 0);
    EXPECT_EQ(dock.ComboPen()->count(), int(colors.PenImages().size()));

    // A swatch colour set on the state is what the swatch and the tile chooser show.
    colors.SetRGB(swFirst, 0x123456);
    EXPECT_EQ(dock.Shape(swFirst)->GetColor(), 0x123456);
    EXPECT_EQ(dock.ComboTile()->GetFirstColor(), 0x123456);
    colors.SetNone(swSecond, true);
    EXPECT_TRUE(dock.Shape(swSecond)->GetHatched());
}

// Colours typed into the red, green and blue boxes are the drawing colours from then on: adding a layer or a
// frame (which shows the grid again) keeps them, for the first and the second swatch, at every depth.
TEST_F(PalettePanelTest, ColoursTypedIntoTheSlidersSurviveANewLayerOrFrame) {
    AppSettings.LayerNoDialog = true;
    AppSettings.FrameNoDialog = true;
    TFormMain form;
    form.show();
    TPaletteDock& dock = Dock(form);
    auto* rgb = Child<TQrRGBPanel>(form, "RGBPanel");
    const auto type = [rgb](int red, int green, int blue) {
        rgb->RedBar->Edit()->setText(QString::number(red));
        rgb->GreenBar->Edit()->setText(QString::number(green));
        rgb->BlueBar->Edit()->setText(QString::number(blue));
    };
    for (const int32_t bpp : {24, 32, 8}) {
        SCOPED_TRACE(bpp);
        Open(form, bpp);
        QTest::mouseClick(dock.Shape(swFirst), Qt::LeftButton);
        type(0x12, 0x34, 0x56);
        QTest::mouseClick(dock.Shape(swSecond), Qt::LeftButton);
        type(0xAB, 0xCD, 0xEF);
        ASSERT_EQ(dock.Shape(swFirst)->GetColor(), 0x563412);
        ASSERT_EQ(dock.Shape(swSecond)->GetColor(), 0xEFCDAB);
        for (const TActionId id : {TActionId::actLayerAdd, TActionId::actFrameAdd, TActionId::actLayerAdd}) {
            ASSERT_TRUE(form.ExecuteAction(id));
            QCoreApplication::processEvents();
            form.ActionListUpdate();
            EXPECT_EQ(dock.Shape(swFirst)->GetColor(), 0x563412) << int(id);
            EXPECT_EQ(form.Colors().RGB(swFirst), 0x563412) << int(id);
            EXPECT_EQ(dock.Shape(swSecond)->GetColor(), 0xEFCDAB) << int(id);
            EXPECT_EQ(rgb->GetPanelColor(), 0xEFCDAB) << int(id);
        }
        if (bpp > 8) {
            TDIBSurface* surface = form.ActiveLayers()->Composite->GetSurface();
            EXPECT_EQ(form.Colors().FirstColor(), int32_t(surface->ColorToPixel(0x563412)));
        }
    }
}

TEST_F(PalettePanelTest, TheColourHintFollowsTheSettingAndTheTimerRunsEitherWay) {
    TFormMain form;
    form.show();
    Open(form, 8);
    Dock(form).ShowColorHint(Dock(form).PaletBox(), 17, 0x0A0B0C);
    ASSERT_NE(Dock(form).PaletteHint(), nullptr);
    EXPECT_EQ(Dock(form).PaletteHint()->text(), QStringLiteral("Index:017 (11h)\nR:010 G:011 B:012"));
    EXPECT_TRUE(Dock(form).HintTimerActive());
    Dock(form).TimerPaletIndexTimer(); // the pointer is elsewhere: the hint goes
    EXPECT_EQ(Dock(form).PaletteHint(), nullptr);
    AppSettings.PalGuide = false;
    Dock(form).ShowColorHint(Dock(form).PaletBox(), 17, 0x0A0B0C);
    EXPECT_EQ(Dock(form).PaletteHint(), nullptr);
    EXPECT_TRUE(Dock(form).HintTimerActive());
    AppSettings.PalGuide = true;
    Open(form, 16);
    Dock(form).ShowColorHint(Dock(form).Shape(swFirst), -1, 0xFF0000);
    ASSERT_NE(Dock(form).PaletteHint(), nullptr);
    EXPECT_EQ(Dock(form).PaletteHint()->text(), QStringLiteral("Pixel:F800\nR:255 G:000 B:000"));
}

TEST_F(PalettePanelTest, TheDefaultPaletteIsKeptBetweenRunsAndAFailedSaveIsOnlyReported) {
    const std::string file = UserDataFolder + "default.pal";
    {
        // The first colour dropped on entry 1 of a deep image's grid.
        TFormMain form;
        form.show();
        Open(form, 24);
        form.Colors().SetFirstColor(0x030201);
        ASSERT_TRUE(
            Dock(form).PaletBoxDragOver(Dock(form).Shape(swFirst), Tip(form, 1).x(), Tip(form, 1).y()));
        Dock(form).PaletBoxDragDrop(Dock(form).Shape(swFirst), Tip(form, 1).x(), Tip(form, 1).y(),
                                    Qt::NoModifier);
    }
    ASSERT_TRUE(fs::exists(file));
    {
        TFormMain next;
        EXPECT_EQ(Dock(next).FreePalette()[1], (TRGBQuad{1, 2, 3, 0}));
        EXPECT_EQ(Dock(next).PaletBox()->GetColor(1), 0x030201);
    }
    // A count of 0 loads nothing.
    std::ofstream(file, std::ios::binary) << "JASC-PAL\r\n0100\r\n0\r\n1 2 3\r\n";
    {
        TFormMain form;
        EXPECT_EQ(Dock(form).FreePalette(), InitialFreePalette());
        fs::remove(file);
        fs::create_directory(file); // cannot be written over
    }
    ASSERT_EQ(Messages.Messages.size(), 1u);
    EXPECT_NE(Messages.Messages[0].Text.find("default palette"), std::string::npos);
    EXPECT_EQ(Messages.Messages[0].Icon, miWarning);
    EXPECT_EQ(ReadSettingBinary("Place", "FormMainWinPlace").size(), 44u); // the rest went on
    fs::remove_all(file);
}

} // namespace
} // namespace vell
