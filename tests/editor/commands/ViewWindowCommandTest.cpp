// The View and Window commands on a shown main window: automatic zoom and fitting, zoom swap, the view
// switches, the zoom list, arranging the windows, Close All and Duplicate.
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "editor/dialogs/FormZoomList.h"
#include "editor/shell/BigScrollBox.h"
#include "services/Settings.h"

#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <utility>
#include <vector>

namespace vell {
namespace {

using ViewWindowCommands = test::EditorWithImage;

TEST_F(ViewWindowCommands, ASmallImageAutoZoomsAndFitsWithoutScrollBars) {
    // Switched on before the window opens, because the zoom is expected to be chosen while opening
    // it.
    AppSettings.AutoZoom = true;
    Form->resize(1000, 800);
    // Lets the resize and the layout that follows it settle, so the fit is worked out from the
    // final document area.
    QApplication::processEvents();
    // The callback fills the new window and reports success by returning true; the result is
    // checked for null before use.
    TFormEdit* small = Form->OpenInNewWindow([](TFormEdit* window) {
        window->NewImage(64, 64, 24);
        return true;
    });
    ASSERT_NE(small, nullptr);
    QApplication::processEvents();
    EXPECT_GT(small->View().Zoom(), 100);
    EXPECT_FALSE(small->View().ScrollBox()->HorzBarVisible());
    EXPECT_FALSE(small->View().ScrollBox()->VertBarVisible());
    // The whole image shows, and the window stays inside the document area.
    EXPECT_EQ(small->View().ScrollBox()->VisibleRect().Width(), 64 * small->View().Zoom() / 100);
    EXPECT_TRUE(Form->MdiArea()->viewport()->rect().contains(small->SubWindow()->geometry()));

    // The cap is not itself a zoom step: 250 rounds down to 200. Running the command again must
    // apply it to a window that is already open.
    AppSettings.AutoZoomMax = 250;
    ASSERT_TRUE(Run(TActionId::actWinAutoZoom));
    EXPECT_EQ(small->View().Zoom(), 200);
}

// The zoom list dialog edits the list itself: closed by Escape or by its close button, the edits made
// stay and the zoom menu offers them.
TEST_F(ViewWindowCommands, TheZoomListKeepsItsEditsHoweverItIsClosed) {
    const std::vector<std::pair<const char*, std::function<void(TFormZoom&)>>> closings = {
        {"Escape", [](TFormZoom& form) { QTest::keyClick(&form, Qt::Key_Escape); }},
        {"close button", [](TFormZoom& form) { form.close(); }},
    };
    for (const auto& [name, close] : closings) {
        SCOPED_TRACE(name);
        // ZoomList is shared, and the previous round changed it, so each way of closing starts
        // from the same three entries.
        ZoomList = {100, 200, 300};
        test::RecordingMessages answers(mrOk);
        bool seen = false;
        // The handlers nest: this one runs while the command shows the zoom list, and it arranges
        // the handler for the add dialog before clicking the button that opens it. The
        // init-capture is needed because C++17 lambdas can't capture a structured binding
        // directly.
        test::WhenModal<TFormZoom>(
            [&close = close](TFormZoom& form) {
                // Row 1 is the 200 entry. Deleting it leaves 100 and 300, and adding 800 gives the
                // list expected below.
                form.ListBox->setCurrentRow(1);
                form.BtnDelete->click();
                test::WhenModal<TFormAddZoom>([](TFormAddZoom& add) {
                    add.SetValue(800);
                    add.accept();
                });
                form.BtnAdd->click();
                close(form);
            },
            &seen);
        ASSERT_TRUE(Run(TActionId::actViewZoomSetup));
        ASSERT_TRUE(seen);
        EXPECT_EQ(ZoomList, (std::vector<int32_t>{100, 300, 800}));
        QMenu* menu = Form->ToolBarMain()->findChild<QToolButton*>(QStringLiteral("ToolBtnViewZoom"))->menu();
        // The menu takes its entries from the list when it is about to open. Emitting the signal
        // refreshes them without popping the menu up.
        emit menu->aboutToShow();
        QStringList offered;
        // Leaves out the separator and the Setup item, so what remains can be compared with the
        // zoom list.
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a != Form->Action(TActionId::actViewZoomSetup)) offered << a->text();
        EXPECT_EQ(offered, (QStringList{"100%", "300%", "800%"}));
    }
}

TEST_F(ViewWindowCommands, ZoomSwapGoesToActualSizeAndBack) {
    ASSERT_TRUE(Run(TActionId::actViewZoomSwap));
    EXPECT_EQ(Window->View().Zoom(), 100); // never left 100 %: nothing
    // Gives the swap something to return to: the first swap goes from 400 to 100, and the second
    // must restore 400.
    Window->View().SetZoom(400);
    ASSERT_TRUE(Run(TActionId::actViewZoomSwap));
    EXPECT_EQ(Window->View().Zoom(), 100);
    ASSERT_TRUE(Run(TActionId::actViewZoomSwap));
    EXPECT_EQ(Window->View().Zoom(), 400);
    ASSERT_TRUE(Run(TActionId::actViewZoomin));
    EXPECT_EQ(Window->View().Zoom(), 500);
    ASSERT_TRUE(Run(TActionId::actViewZoomOut));
    EXPECT_EQ(Window->View().Zoom(), 400);
}

TEST_F(ViewWindowCommands, TheZoomButtonShowsTheZoomAndOpensTheZoomList) {
    auto* button = Form->ToolBarMain()->findChild<QToolButton*>(QStringLiteral("ToolBtnViewZoom"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("100%"));
    Window->View().SetZoom(400);
    // The button's text is refreshed together with the action states, so it is read after an
    // update.
    Form->ActionListUpdate();
    EXPECT_EQ(button->text(), QStringLiteral("400%"));

    // The menu lists the zoom list with the current zoom checked, then Setup.
    QMenu* menu = button->menu();
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    QStringList checked;
    QAction* twoHundred = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->isChecked()) checked << a->text();
        if (a->text() == QLatin1String("200%")) twoHundred = a;
    }
    EXPECT_EQ(checked, QStringList{QStringLiteral("400%")});
    // The two extra entries are the separator and Setup, which must come last.
    EXPECT_EQ(menu->actions().size(), static_cast<int>(ZoomList.size()) + 2);
    EXPECT_EQ(menu->actions().last(), Form->Action(TActionId::actViewZoomSetup));
    ASSERT_NE(twoHundred, nullptr);
    twoHundred->trigger();
    EXPECT_EQ(Window->View().Zoom(), 200);
    // No explicit action update this time: processing the pending events must be enough for the
    // button to follow the zoom.
    QApplication::processEvents();
    EXPECT_EQ(button->text(), QStringLiteral("200%"));

    // Without a window: 100 %, and the zoom items are disabled.
    Window->Document()->Modified = false;
    ASSERT_TRUE(Form->CloseAllEditWindows());
    // Carries out pending deleteLater() calls, which processEvents() alone would not do here.
    // Window must not be used after the windows have been closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Form->ActionListUpdate();
    EXPECT_EQ(button->text(), QStringLiteral("100%"));
    emit menu->aboutToShow();
    EXPECT_FALSE(menu->actions().first()->isEnabled());
}

TEST_F(ViewWindowCommands, SwitchesToggleAndShowTheirState) {
    // Pairs each command with a way to read its effect from the window and, where there is one,
    // the setting. The functions read the state afresh on each call, so they can be compared
    // before and after a run.
    const struct {
        TActionId Id;
        std::function<bool()> State;
    } switches[] = {
        {TActionId::actViewGrid, [this] { return Window->View().GridMode() > 0 && AppSettings.GridEnabled; }},
        {TActionId::actViewSnap, [this] { return Window->View().SnapEnabled(); }},
        {TActionId::actViewCustomGrid,
         [this] { return !Window->View().CustomGridVisible() && !AppSettings.CustomGridVisible; }},
        {TActionId::actViewOnion, [this] { return Window->Document()->OnionMode > 0; }},
    };
    for (const auto& s : switches) {
        SCOPED_TRACE(static_cast<int>(s.Id));
        const bool before = s.State();
        ASSERT_TRUE(Run(s.Id));
        Form->ActionListUpdate();
        EXPECT_NE(s.State(), before);
        if (Form->Action(s.Id)->isCheckable() && s.Id != TActionId::actViewCustomGrid) {
            EXPECT_EQ(Form->Action(s.Id)->isChecked(), s.State());
        }
        // A second run must restore the first state, which also leaves the window unchanged for
        // the next switch.
        ASSERT_TRUE(Run(s.Id));
        EXPECT_EQ(s.State(), before);
    }

    // Choosing the frames to show, then switching the skin on, shows those frames.
    const struct {
        TActionId Id;
        int32_t Mode;
    } kinds[] = {{TActionId::actViewOnionBack, 1}, {TActionId::actViewOnionForward, 2}, {TActionId::actViewOnionBoth, 3}};
    for (const auto& k : kinds) {
        ASSERT_TRUE(Run(k.Id));
        EXPECT_EQ(Window->Document()->OnionMode, k.Mode);
        EXPECT_EQ(AppSettings.OnionMode, -k.Mode);
        Form->ActionListUpdate();
        EXPECT_TRUE(Form->Action(k.Id)->isChecked());
        ASSERT_TRUE(Run(TActionId::actViewOnion));
        EXPECT_EQ(Window->Document()->OnionMode, -k.Mode);
        ASSERT_TRUE(Run(TActionId::actViewOnion));
        EXPECT_EQ(Window->Document()->OnionMode, k.Mode);
    }

    // The outline switch needs a selection.
    Form->ActionListUpdate();
    EXPECT_FALSE(Form->Action(TActionId::actViewSelLine)->isEnabled());
}

TEST_F(ViewWindowCommands, TileAndCascadeArrangeEveryWindowInsideTheArea) {
    Form->resize(900, 700);
    // Together with the fixture's own window this makes the four checked below.
    for (int i = 0; i < 3; ++i) Form->NewEditWindow()->NewImage(16, 16, 24);
    QApplication::processEvents();
    const QRect area = Form->MdiArea()->viewport()->rect();
    const QList<QMdiSubWindow*> windows = Form->MdiArea()->subWindowList();
    ASSERT_EQ(windows.size(), 4);
    for (TActionId id : {TActionId::actWinTileH, TActionId::actWinTileV}) {
        ASSERT_TRUE(Run(id));
        for (int i = 0; i < windows.size(); ++i) {
            EXPECT_TRUE(area.contains(windows[i]->geometry()));
            // Starting at i + 1 compares each pair once and keeps a window from being compared
            // with itself.
            for (int j = i + 1; j < windows.size(); ++j)
                EXPECT_FALSE(windows[i]->geometry().intersects(windows[j]->geometry()));
        }
    }
    ASSERT_TRUE(Run(TActionId::actWinCascade));
    std::vector<QPoint> corners;
    for (QMdiSubWindow* sub : windows) {
        EXPECT_TRUE(area.contains(sub->geometry()));
        corners.push_back(sub->pos());
    }
    std::sort(corners.begin(), corners.end(), [](QPoint a, QPoint b) { return a.x() < b.x(); });
    // std::unique() returns the old end when it finds no equal neighbours, so any other result
    // means a repeated corner.
    EXPECT_EQ(std::unique(corners.begin(), corners.end()), corners.end()) << "two windows on one spot";
}

TEST_F(ViewWindowCommands, CloseAllAsksForAModifiedDocumentAndStopsAtCancel) {
    TFormEdit* second = Form->NewEditWindow();
    second->NewImage(8, 8, 24);
    // Just this document is marked as modified, so Close All has one question to ask although two
    // windows are open.
    Window->Document()->Modified = true;
    test::RecordingMessages messages(mrCancel);
    ASSERT_TRUE(Run(TActionId::actWinClose));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(messages.Messages.size(), 1u);
    // Cancel must leave at least one window open. The exact number isn't checked, since the
    // unmodified window may have closed before the question came up.
    EXPECT_FALSE(Form->EditWindows().empty());
    // The same recorder now answers No, which lets the modified document close without being
    // saved, so the second attempt empties the list.
    messages.Answer = mrNo;
    ASSERT_TRUE(Run(TActionId::actWinClose));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Form->EditWindows().empty());
}

TEST_F(ViewWindowCommands, DuplicateOpensACopyThatEditsApart) {
    ASSERT_TRUE(Run(TActionId::actWinDupli));
    ASSERT_EQ(Form->EditWindows().size(), 2u);
    // The copy is expected at the end of the list, behind the window it was made from.
    TFormEdit* copy = Form->EditWindows().back();
    ASSERT_NE(copy, Window);
    EXPECT_FALSE(Form->Busy());
    TFastLayerList& copied = *copy->CurrentLayers();
    EXPECT_EQ(copied.GetWidth(), 32);
    EXPECT_EQ(copied.GetHeight(), 24);
    TDIBSurface& pixels = *copied.GetRealLayer(0)->GetSurface();
    EXPECT_EQ(pixels.GetPixel(5, 5), Red);
    // Writes to the copy and then reads the same point in the original. If the two shared their
    // pixels, the original would no longer be red.
    pixels.SetPixel(5, 5, 0);
    EXPECT_EQ(Pixels().GetPixel(5, 5), Red);
}

TEST_F(ViewWindowCommands, TheWindowMenuListsTheWindows) {
    TFormEdit* second = Form->NewEditWindow();
    second->NewImage(8, 8, 24);
    QMenu* menu = Form->findChild<QMenu*>(QStringLiteral("menuWindow"));
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    QStringList listed;
    QAction* first = nullptr;
    for (QAction* a : menu->actions())
        if (a->isCheckable() && a->text().startsWith(QLatin1Char('&'))) {
            listed << a->text();
            if (first == nullptr) first = a;
        }
    ASSERT_EQ(listed.size(), 2) << listed.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(listed[1].endsWith(second->windowTitle())) << listed[1].toStdString();
    // The first entry must belong to the window opened first, so triggering it has to bring the
    // fixture's window to the front.
    first->trigger();
    EXPECT_EQ(Form->ActiveImageWindow(), Window);
    // Showing it again lists them once.
    emit menu->aboutToShow();
    int count = 0;
    // Each match adds 1 to the count. A menu that appended its windows again on the second
    // showing, without removing the old entries, would give 4.
    for (QAction* a : menu->actions()) count += a->isCheckable() && a->text().startsWith(QLatin1Char('&'));
    EXPECT_EQ(count, 2);
}

} // namespace
} // namespace vell
