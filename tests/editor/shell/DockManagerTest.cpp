/*
 * Drives the docking manager of a real main window and checks what the user would see: bars
 * docked, floated, locked, hidden to a strip or pushed aside, and their layout kept across a
 * restart. Tests act through the form's Docks() and read results back from Qt's own state as well
 * as from the manager. Pointer behaviour depends on a timer, so those tests move the real cursor,
 * then call Poll() for a pass at once or wait until the expected state appears. Settings are
 * global: the restart tests close one form, reset AppSettings to defaults and build another, so
 * that whatever survives must have been stored.
 */
#include "editor/shell/DockManager.h"
#include "editor/shell/FormMain.h"

#include "../EditorTestSupport.h"
#include "Eventually.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "services/SettingsStore.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDockWidget>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace vell {
namespace {

// Gives each test a fresh editor, a pointer in a known place and helpers that fake the pointer,
// Ctrl and the left button. The forms are locals of the test bodies, so they are gone before
// TearDown drops the language manager.
class DockManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EditorApplication();
        // The application has to exist before this and before the cursor is touched, as Qt's
        // cursor and widgets need one.
        test::StartFreshEditor(test::ScratchRoot() + "/backup");
        // The pointer starts in the screen's corner, over no floating bar.
        QCursor::setPos(0, 0);
    }
    void TearDown() override { LangManager.reset(); }

    // The pointer as the user moves it; the watcher's timer reads it on its next pass.
    static void MoveTo(QPoint global) { QCursor::setPos(global); }
    // Ctrl held down or let go, as a key press on the main window.
    static void HoldCtrl(QWidget& form, bool down) {
        // The last argument is the modifier state sent along with the event: Ctrl while pressing,
        // none when letting go. Each press needs its release, or the later steps of the test would
        // run as if Ctrl were still down.
        if (down)
            QTest::keyPress(&form, Qt::Key_Control, Qt::ControlModifier);
        else
            QTest::keyRelease(&form, Qt::Key_Control, Qt::NoModifier);
    }
    // The left button pressed or released on the main window's client area (where the pointer is does not
    // matter to the watcher, only that a button is down).
    static void HoldLeftButton(TFormMain& form, bool down) {
        QWidget* client = form.centralWidget();
        if (down)
            QTest::mousePress(client, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        else
            QTest::mouseRelease(client, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    }
    // Lets the watcher run on its own for a while.
    static void Watch(int ms) { QTest::qWait(ms); }
    // Both points are taken from the frame as it is at the moment of the call, so they must be
    // asked for again after the bar collapses, opens or moves. A frame at (100,100) of 200 by 50
    // ends at (299,149), which puts Outside at (499,349) and Inside at (103,103).
    static QPoint Outside(const QWidget& bar) { return bar.frameGeometry().bottomRight() + QPoint(200, 200); }
    static QPoint Inside(const QWidget& bar) { return bar.frameGeometry().topLeft() + QPoint(3, 3); }

    // Generous: the watcher's passes come late on a loaded machine.
    static constexpr int Patience = 20000;
    test::RecordingMessages Messages;
};

TEST_F(DockManagerTest, BarsDockFloatLockAndRefuseDocking) {
    TFormMain form;
    form.show();
    TDockManager& docks = form.Docks();
    // One tool bar and one dock window, because Qt handles the two kinds through different classes
    // and calls.
    QWidget* bars[] = {form.ToolBarMain(), form.FrameDock()};
    for (QWidget* bar : bars) {
        const auto name = bar->objectName().toStdString();
        // Floating first makes the docking below a real change, whatever side the bar started on.
        docks.Float(bar);
        EXPECT_TRUE(docks.IsFloating(bar)) << name;
        ASSERT_TRUE(docks.Dock(bar, Qt::LeftDockWidgetArea)) << name;
        EXPECT_FALSE(docks.IsFloating(bar)) << name;
        if (auto* toolBar = qobject_cast<QToolBar*>(bar))
            EXPECT_EQ(form.toolBarArea(toolBar), Qt::LeftToolBarArea);
        else
            EXPECT_EQ(form.dockWidgetArea(static_cast<QDockWidget*>(bar)), Qt::LeftDockWidgetArea);
        // A tool bar has a movable property, a dock window only a feature flag. The cast is sound
        // because the array holds just these two kinds.
        auto movable = [&] {
            if (auto* toolBar = qobject_cast<QToolBar*>(bar)) return toolBar->isMovable();
            return static_cast<QDockWidget*>(bar)->features().testFlag(QDockWidget::DockWidgetMovable);
        };
        EXPECT_TRUE(movable()) << name;
        docks.SetLocked(bar, true);
        EXPECT_FALSE(movable()) << name;
        docks.SetLocked(bar, false);
        // The bar's own lock was released one line earlier, so a bar that cannot be moved now is
        // held by its side alone. The two conditions are separate, and either is enough to hold
        // it.
        docks.SetSideDraggable(Qt::LeftDockWidgetArea, false);
        EXPECT_FALSE(movable()) << name;
        docks.SetSideDraggable(Qt::LeftDockWidgetArea, true);
        EXPECT_TRUE(movable()) << name;

        // Not dockable: a docked bar floats at once and docking is refused.
        docks.SetDockable(bar, false);
        EXPECT_TRUE(docks.IsFloating(bar)) << name;
        EXPECT_FALSE(docks.Dock(bar, Qt::TopDockWidgetArea)) << name;
        EXPECT_TRUE(docks.IsFloating(bar)) << name;
        // Permission has to come back before Dock accepts the bar again; the same call was refused
        // two steps earlier.
        docks.SetDockable(bar, true);
        EXPECT_TRUE(docks.Dock(bar, Qt::TopDockWidgetArea)) << name;
    }
    // The loop leaves everything switched back: bars dockable, locks off, the left side draggable.
    // The settings must agree with that final state.
    EXPECT_TRUE(AppSettings.DockableBarMain);
    EXPECT_FALSE(AppSettings.LockableFrame);
    EXPECT_TRUE(AppSettings.FloatableLeft);
}

TEST_F(DockManagerTest, PopupMenusOfferWhatTheBarsStateAllows) {
    TFormMain form;
    form.show();
    // Builds a new menu on every call, so nothing from an earlier filling is counted. The names
    // are joined with spaces, and an entry without a name would leave an extra space, so the
    // expected strings also fix the number of entries.
    auto items = [&](QWidget* bar) {
        QMenu menu;
        form.Docks().FillBarMenu(bar, menu);
        QStringList names;
        for (QAction* action : menu.actions())
            names << action->objectName();
        return names.join(QLatin1Char(' ')).toStdString();
    };
    EXPECT_EQ(items(form.ToolBarTool()), "popLock");
    form.Docks().Float(form.ToolBarTool());
    EXPECT_EQ(items(form.ToolBarTool()), "popDockable popAutoHide");
    form.Docks().Float(form.LayerDock());
    EXPECT_EQ(items(form.LayerDock()), "popDockable popAutoHide");

    // The preview's own menu carries them too, once however often it opens.
    auto* preview = form.findChild<QDockWidget*>(QStringLiteral("TBWinAnime"));
    ASSERT_NE(preview, nullptr);
    // Keep-away takes the place of auto-hide in the preview's items, which is why its expected
    // list differs from those above.
    form.Docks().Float(preview);
    auto* popup = preview->findChild<QMenu*>(QStringLiteral("PopupAnime"));
    ASSERT_NE(popup, nullptr);
    for (int open = 0; open < 2; ++open) {
        // Emitting the signal runs the menu's filling code without opening it on screen. If the
        // second round added to the first, the names would read "popDockable popKeepAway" twice
        // over.
        emit popup->aboutToShow();
        QStringList names;
        for (QAction* action : popup->actions())
            if (action->property("dockItem").toBool() && !action->isSeparator())
                names << action->objectName();
        EXPECT_EQ(names.join(QLatin1Char(' ')).toStdString(), "popDockable popKeepAway");
    }
}

TEST_F(DockManagerTest, FrameAndLayerMenusEndWithTheirWindowsDockingItems) {
    TFormMain form;
    form.show();
    auto dockItems = [&](const char* menuName) {
        auto* popup = form.findChild<QMenu*>(QString::fromLatin1(menuName));
        EXPECT_NE(popup, nullptr) << menuName;
        // An ASSERT cannot be used in a lambda that returns a value, since it returns nothing on
        // failure. The check above records the failure, and this return avoids using the null
        // pointer.
        if (popup == nullptr) return std::string();
        emit popup->aboutToShow();
        QStringList names;
        for (QAction* action : popup->actions())
            if (action->property("dockItem").toBool() && !action->isSeparator())
                names << action->objectName();
        // The window's items come last, after its own commands.
        EXPECT_TRUE(popup->actions().last()->property("dockItem").toBool()) << menuName;
        return names.join(QLatin1Char(' ')).toStdString();
    };
    const struct {
        QDockWidget* Dock;
        const char* Menu;
    } windows[] = {{form.FrameDock(), "PopupFrame"}, {form.LayerDock(), "PopupLayers"}};
    for (const auto& w : windows) {
        EXPECT_EQ(dockItems(w.Menu), "popLock") << w.Menu;
        form.Docks().Float(w.Dock);
        EXPECT_EQ(dockItems(w.Menu), "popDockable popAutoHide") << w.Menu;
        // The items act on the window, not on the tool bar that also opens the menu.
        auto* popup = form.findChild<QMenu*>(QString::fromLatin1(w.Menu));
        // The window already floats, so triggering the item changes nothing visible. The proof
        // that it reached this window is that Dock is refused below.
        for (QAction* action : popup->actions())
            if (action->objectName() == QLatin1String("popDockable")) action->trigger();
        EXPECT_TRUE(w.Dock->isFloating()) << w.Menu;
        EXPECT_FALSE(form.Docks().Dock(w.Dock, Qt::TopDockWidgetArea)) << w.Menu;
        // Undoes the triggered item, so the window is left dockable.
        form.Docks().SetDockable(w.Dock, true);
    }
}

TEST_F(DockManagerTest, FrameAndLayerWindowsKeepTheirFixedSideWhereverTheyGo) {
    TFormMain form;
    form.resize(1000, 700);
    form.show();
    // Height tells which side is fixed: the frame window keeps its height, the layer window its
    // width. Side is that length after scaling for the screen's resolution.
    const struct {
        QDockWidget* Dock;
        bool Height;
        int32_t Side;
    } windows[] = {{form.FrameDock(), true, ScaleByDpi(64)}, {form.LayerDock(), false, ScaleByDpi(157)}};
    for (const auto& w : windows) {
        const auto name = w.Dock->objectName().toStdString();
        QWidget* content = w.Dock->widget();
        // The side as laid out; in a left or right column the layer window's width is the least width, as
        // the windows there share one width.
        auto expectSide = [&](const char* where) {
            // Layout changes are carried out through the event loop, so a size read before this
            // could still be the old one.
            QApplication::processEvents();
            const int side = w.Height ? content->height() : content->width();
            const Qt::DockWidgetArea area = form.dockWidgetArea(w.Dock);
            // True only for the layer window docked left or right. Docked there, a width of 157
            // (before scaling) may grow but not shrink; floating or docked at the top it must be
            // exactly 157. The frame window's height is held exactly in every position.
            const bool column = !w.Dock->isFloating() && !w.Height &&
                                (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea);
            if (column) {
                EXPECT_EQ(content->minimumWidth(), w.Side) << name << " " << where;
                EXPECT_GE(side, w.Side) << name << " " << where;
            } else {
                EXPECT_EQ(side, w.Side) << name << " " << where;
                // The maximum is checked besides the present size, since a window could have the
                // right size by chance and still be stretchable.
                EXPECT_EQ(w.Height ? content->maximumHeight() : content->maximumWidth(), w.Side)
                    << name << " " << where;
            }
        };
        expectSide("as built");
        form.Docks().Float(w.Dock);
        expectSide("floating");
        ASSERT_TRUE(form.Docks().Dock(w.Dock, Qt::LeftDockWidgetArea)) << name;
        expectSide("left");
        ASSERT_TRUE(form.Docks().Dock(w.Dock, Qt::TopDockWidgetArea)) << name;
        expectSide("top");
        // Collapsed and opened again, and floated by turning docking off.
        form.Docks().Float(w.Dock);
        // Collapsing has to override the fixed side for a while; opening again must bring the
        // limits back, not just the size.
        form.Docks().SetAutoHide(w.Dock, true);
        form.Docks().SetAutoHide(w.Dock, false);
        expectSide("expanded");
        ASSERT_TRUE(form.Docks().Dock(w.Dock, Qt::RightDockWidgetArea)) << name;
        // Turning docking off floats a docked window at once, so this reaches the floating state
        // by another route than Float.
        form.Docks().SetDockable(w.Dock, false);
        expectSide("not dockable");
        form.Docks().SetDockable(w.Dock, true);
    }
}

TEST_F(DockManagerTest, TheMenuBarIsABarThatDocksTopOrBottomFloatsAndLocks) {
    TFormMain form;
    form.show();
    TDockManager& docks = form.Docks();
    QToolBar* bar = form.ToolBarMenu();
    ASSERT_NE(bar, nullptr);
    // One menu bar, in its tool bar, with every menu.
    EXPECT_EQ(form.menuWidget(), nullptr);
    // The menu bar lives inside the tool bar rather than in the main window's own menu slot, which
    // is what lets it be moved like any other bar.
    EXPECT_EQ(form.menuBar()->parentWidget(), bar);
    EXPECT_EQ(form.menuBar()->actions().size(), 8);
    EXPECT_EQ(form.toolBarArea(bar), Qt::TopToolBarArea);
    // QMainWindow's built-in context menu offers the toggle action of each bar. Hidden, it leaves
    // no entry there for closing the menus.
    EXPECT_FALSE(bar->toggleViewAction()->isVisible());

    QMenu menu;
    docks.FillBarMenu(bar, menu);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions()[0]->objectName(), QStringLiteral("popLock"));
    docks.SetLocked(bar, true);
    EXPECT_FALSE(bar->isMovable());
    docks.SetLocked(bar, false);

    // Its menus lie flat: the sides are refused, the bottom taken.
    EXPECT_FALSE(docks.Dock(bar, Qt::LeftDockWidgetArea));
    EXPECT_FALSE(bar->isAreaAllowed(Qt::RightToolBarArea));
    ASSERT_TRUE(docks.Dock(bar, Qt::BottomDockWidgetArea));
    EXPECT_EQ(form.toolBarArea(bar), Qt::BottomToolBarArea);
    docks.Float(bar);
    EXPECT_TRUE(docks.IsFloating(bar));
    EXPECT_TRUE(form.menuBar()->isVisible());
    QMenu floating;
    docks.FillBarMenu(bar, floating);
    EXPECT_EQ(floating.actions().size(), 1) << "no auto-hide for the menu bar";
    ASSERT_TRUE(docks.Dock(bar, Qt::TopDockWidgetArea));
    EXPECT_EQ(form.toolBarArea(bar), Qt::TopToolBarArea);
}

TEST_F(DockManagerTest, FloatingAutoHideBarCollapsesAfterTheDelayOutsideAndExpandsOnHover) {
    TFormMain form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TDockManager& docks = form.Docks();
    // With a delay of zero the checks below that the bar never collapses too soon would hold for
    // any behaviour, hence the ASSERT.
    const int delay = AppSettings.AutoHideDelay;
    ASSERT_GT(delay, 0);
    for (QWidget* bar :
         {static_cast<QWidget*>(form.ToolBarFrame()), static_cast<QWidget*>(form.PaletteDock())}) {
        const auto name = bar->objectName().toStdString();
        docks.Float(bar);
        // Taken after floating and before auto-hide, because switching auto-hide on collapses the
        // bar at once, without waiting for the delay.
        const QSize full = bar->size();
        docks.SetAutoHide(bar, true);
        ASSERT_TRUE(docks.IsCollapsed(bar)) << name;
        // Collapsed to a strip the pointer can still find.
        EXPECT_GT(bar->frameGeometry().height(), 1) << name;
        EXPECT_EQ(bar->width(), AppSettings.AutoHideWidth) << name;

        // Ctrl lets the pointer cross the strip; without it the bar opens.
        HoldCtrl(form, true);
        MoveTo(Inside(*bar));
        // Poll makes one pass right away, and the wait after it leaves room for the timer's own
        // passes, so the bar has to stay shut in both cases.
        docks.Poll();
        Watch(4 * TDockManager::WatchInterval);
        EXPECT_TRUE(docks.IsCollapsed(bar)) << name;
        HoldCtrl(form, false);
        ASSERT_TRUE(test::Eventually([&] { return !docks.IsCollapsed(bar); }, Patience)) << name;
        EXPECT_EQ(bar->size(), full) << name;

        // Outside, it collapses once the delay has gone by, never sooner.
        QElapsedTimer outside;
        // The clock starts before the pointer leaves, so the measured time can only be longer than
        // the bar's own wait. Started later, it could read less than the delay although the bar
        // behaved correctly.
        outside.start();
        MoveTo(Outside(*bar));
        docks.Poll();
        EXPECT_FALSE(docks.IsCollapsed(bar)) << name;
        ASSERT_TRUE(test::Eventually([&] { return docks.IsCollapsed(bar); }, Patience)) << name;
        EXPECT_GE(outside.elapsed(), delay) << name;

        // A held button (a drag under way) keeps it open; the wait starts again when it is released.
        MoveTo(Inside(*bar));
        ASSERT_TRUE(test::Eventually([&] { return !docks.IsCollapsed(bar); }, Patience)) << name;
        // The button must go down while the pointer is still inside; pressed after the move, it
        // could come too late to stop the wait.
        HoldLeftButton(form, true);
        MoveTo(Outside(*bar));
        // Twice the delay is long enough for the bar to have collapsed if the button did not hold
        // it open.
        Watch(2 * delay);
        docks.Poll();
        EXPECT_FALSE(docks.IsCollapsed(bar)) << name;
        QElapsedTimer released;
        // Started before the release for the same reason as the clock above: the time measured
        // must include the whole wait.
        released.start();
        HoldLeftButton(form, false);
        ASSERT_TRUE(test::Eventually([&] { return docks.IsCollapsed(bar); }, Patience)) << name;
        EXPECT_GE(released.elapsed(), delay) << name;

        // Docking shows it fully; floated again, it waits for the pointer to enter and leave.
        ASSERT_TRUE(docks.Dock(bar, Qt::BottomDockWidgetArea)) << name;
        EXPECT_FALSE(docks.IsCollapsed(bar)) << name;
        docks.Float(bar);
        MoveTo(Outside(*bar));
        Watch(2 * delay);
        docks.Poll();
        EXPECT_FALSE(docks.IsCollapsed(bar)) << name;
        // Switched off so that this bar does not react to the pointer while the next one is
        // tested.
        docks.SetAutoHide(bar, false);
    }
}

TEST_F(DockManagerTest, KeepAwayMovesTheFloatingPreviewToTheFarSideOfTheClientArea) {
    TFormMain form;
    // Fixed positions make the halves predictable: the preview set below spans x 300 to 449, left
    // of the middle of a window 1000 wide.
    form.setGeometry(QRect(0, 0, 1000, 700));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* preview = form.findChild<QDockWidget*>(QStringLiteral("TBWinAnime"));
    ASSERT_NE(preview, nullptr);
    preview->show();
    form.Docks().Float(preview);
    preview->setGeometry(QRect(300, 200, 150, 120));
    form.Docks().SetKeepAway(preview, true);
    const QWidget* central = form.centralWidget();
    const int a = central->mapToGlobal(QPoint(0, 0)).x();
    // One past the last pixel of the client area, while QRect::right() is the last pixel itself.
    // With a at 0 and a width of 1000, b is 1000 and a window against that edge has right() 999,
    // hence the + 1 below.
    const int b = a + central->width();
    // Near its left edge, in the left half: to the right edge; Ctrl lets the pointer reach it.
    const QPoint near = preview->frameGeometry().topLeft() + QPoint(-10, 30);
    const int before = preview->frameGeometry().left();
    HoldCtrl(form, true);
    MoveTo(near);
    // A single pass may not include the keep-away check, so KeepAwayEvery passes are made by hand,
    // and the wait below covers twice that many timer intervals. Standing still after both shows
    // that Ctrl holds the window.
    for (int pass = 0; pass < TDockManager::KeepAwayEvery; ++pass)
        form.Docks().Poll();
    Watch(2 * TDockManager::KeepAwayEvery * TDockManager::WatchInterval);
    EXPECT_EQ(preview->frameGeometry().left(), before);
    HoldCtrl(form, false);
    ASSERT_TRUE(test::Eventually([&] { return preview->frameGeometry().right() + 1 == b; }, Patience))
        << preview->frameGeometry().left();
    // Now in the right half: to the left edge.
    MoveTo(preview->frameGeometry().topLeft() + QPoint(5, 5));
    ASSERT_TRUE(test::Eventually([&] { return preview->frameGeometry().left() == a; }, Patience))
        << preview->frameGeometry().left();
}

TEST_F(DockManagerTest, ThePointerIsWatchedOnlyWhileABarCanHideOrKeepAway) {
    TFormMain form;
    form.setGeometry(QRect(0, 0, 1000, 700));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TDockManager& docks = form.Docks();
    EXPECT_FALSE(docks.Watching()) << "every bar docked";
    QWidget* palette = form.PaletteDock();
    docks.Float(palette);
    // Lets anything queued by the floating run first, so that a watcher started late would be
    // noticed.
    QApplication::processEvents();
    EXPECT_FALSE(docks.Watching()) << "floating, but neither hiding nor keeping away";
    docks.SetAutoHide(palette, true);
    EXPECT_TRUE(docks.Watching());
    docks.SetAutoHide(palette, false);
    EXPECT_FALSE(docks.Watching());
    auto* preview = form.findChild<QDockWidget*>(QStringLiteral("TBWinAnime"));
    ASSERT_NE(preview, nullptr);
    preview->show();
    docks.Float(preview);
    docks.SetKeepAway(preview, true);
    EXPECT_TRUE(docks.Watching());
    // Closed, it needs no watching; shown again, it does.
    preview->hide();
    // Hiding and showing are given time to take effect, unlike the SetAutoHide and SetKeepAway
    // calls above, whose result is checked at once.
    ASSERT_TRUE(test::Eventually([&] { return !docks.Watching(); }, Patience));
    preview->show();
    ASSERT_TRUE(test::Eventually([&] { return docks.Watching(); }, Patience));
}

TEST_F(DockManagerTest, WindowsMidCollapseComeAndGoWithoutHanging) {
    // Without a delay, leaving the bar can start a collapse on the very next pass, so the form
    // often goes away in the middle of one.
    AppSettings.AutoHideDelay = 0;
    // There is nothing to compare: the test passes if all hundred forms are built, stirred and
    // destroyed without a crash or an endless loop. Each form dies with auto-hide still on.
    for (int cycle = 0; cycle < 100; ++cycle) {
        TFormMain form;
        form.show();
        QWidget* bar = form.ToolBarLayer();
        form.Docks().Float(bar);
        form.Docks().SetAutoHide(bar, true);
        MoveTo(Inside(*bar));
        form.Docks().Poll();
        MoveTo(Outside(*bar));
        form.Docks().Poll();
        QApplication::processEvents();
    }
}

TEST_F(DockManagerTest, LayoutRoundTripKeepsFloatingBarsFullSizedOnAScreenAndAutoHidden) {
    // Declared outside the block because the first form is gone by the time the size is compared.
    QSize full;
    {
        TFormMain form;
        form.show();
        form.Docks().Float(form.ToolBarTool());
        full = form.ToolBarTool()->size();
        form.Docks().SetAutoHide(form.ToolBarTool(), true);
        ASSERT_TRUE(form.Docks().IsCollapsed(form.ToolBarTool()));
        form.Docks().Float(form.FrameDock());
        // Far off any ordinary screen, so the restored window is only found on the primary screen
        // if its position was corrected.
        form.FrameDock()->move(-20000, -20000);
        form.Docks().Dock(form.LayerDock(), Qt::LeftDockWidgetArea);
        form.Docks().SetLocked(form.LayerDock(), true);
        ASSERT_TRUE(form.close());
    }
    // Wipes the settings held in memory, so the next form can only get the layout from what was
    // stored.
    AppSettings = TAppSettings();
    TFormMain next;
    next.show();
    TDockManager& docks = next.Docks();
    EXPECT_EQ(next.dockWidgetArea(next.LayerDock()), Qt::LeftDockWidgetArea);
    EXPECT_FALSE(next.LayerDock()->features().testFlag(QDockWidget::DockWidgetMovable));
    ASSERT_TRUE(docks.IsFloating(next.ToolBarTool()));
    EXPECT_TRUE(docks.IsCollapsed(next.ToolBarTool()));
    // Passing true opens the strip. The size must then be the one from before the collapse, which
    // fails if the strip's size was stored in its place.
    docks.SetAutoHideState(next.ToolBarTool(), true);
    EXPECT_EQ(next.ToolBarTool()->size(), full);
    ASSERT_TRUE(docks.IsFloating(next.FrameDock()));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(next.FrameDock()->frameGeometry().topLeft()));
}

TEST_F(DockManagerTest, AFloatingWindowLeftPartlyOffTheScreenComesBackWhollyOnIt) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QSize size;
    {
        TFormMain form;
        form.show();
        form.Docks().Float(form.LayerDock());
        // Leaves only about 60 by 40 pixels of the window on the screen. The top left corner is
        // still visible, so a check of that corner alone would not notice the problem.
        form.LayerDock()->move(area.right() - 60, area.bottom() - 40);
        size = form.LayerDock()->size();
        ASSERT_TRUE(form.close());
    }
    AppSettings = TAppSettings();
    TFormMain next;
    next.show();
    QDockWidget* dock = next.LayerDock();
    ASSERT_TRUE(next.Docks().IsFloating(dock));
    // Compares the whole frame, title bar and borders included, not just the content.
    const auto whollyOn = [&] { return area.contains(dock->frameGeometry()); };
    (void)QTest::qWaitFor(whollyOn, 1000); // judged just below, with what it found
    EXPECT_TRUE(whollyOn()) << dock->frameGeometry().x() << "," << dock->frameGeometry().y();
    EXPECT_EQ(dock->size(), size);

    // Hidden, pushed half off the screen and brought back from the View menu.
    next.ActionListUpdate();
    next.Action("actViewLayer")->trigger();
    ASSERT_FALSE(dock->isVisible());
    // Half the width lies beyond the left edge: a window 160 wide on a screen starting at 0 goes
    // to x = -80. It is moved while hidden, so the correction has to come when it is shown.
    dock->move(area.left() - dock->width() / 2, area.top() + 40);
    next.Action("actViewLayer")->trigger();
    ASSERT_TRUE(dock->isVisible());
    (void)QTest::qWaitFor(whollyOn, 1000); // judged just below, with what it found
    EXPECT_TRUE(whollyOn()) << dock->frameGeometry().x() << "," << dock->frameGeometry().y();
}

TEST_F(DockManagerTest, AClosedPaletteWindowComesBackFromViewAndKeepsItsStateAcrossARestart) {
    {
        TFormMain form;
        form.show();
        form.PaletteDock()->close();
        ASSERT_FALSE(form.PaletteDock()->isVisible());
        // Brings the actions up to date with the closed window. Qt ignores trigger() on a disabled
        // action, so the enabled state is asserted before it is used.
        form.ActionListUpdate();
        ASSERT_TRUE(form.Action("actViewPalette")->isEnabled());
        form.Action("actViewPalette")->trigger();
        EXPECT_TRUE(form.PaletteDock()->isVisible());
        // Closed once more, so that hidden is the state the second run has to find. That run opens
        // the window before it ends, and the third must find it visible, which covers both
        // directions.
        form.PaletteDock()->close();
        ASSERT_TRUE(form.close());
    }
    {
        AppSettings = TAppSettings();
        TFormMain form;
        form.show();
        EXPECT_FALSE(form.PaletteDock()->isVisible());
        form.ActionListUpdate();
        ASSERT_TRUE(form.Action("actViewPalette")->isEnabled());
        form.Action("actViewPalette")->trigger();
        EXPECT_TRUE(form.PaletteDock()->isVisible());
        ASSERT_TRUE(form.close());
    }
    AppSettings = TAppSettings();
    TFormMain form;
    form.show();
    EXPECT_TRUE(form.PaletteDock()->isVisible());
}

} // namespace
} // namespace vell
