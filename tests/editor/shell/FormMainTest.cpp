/*
 * Builds real main windows and checks what they show, store and refuse, along with the recent-file
 * list, the edit guards, the pattern bitmaps and the drawn cursors. Window tests share
 * process-wide state: AppSettings, the settings store behind the Read and Write calls, LangManager
 * and the message box handler. A test that wants to prove something was stored therefore resets
 * AppSettings before it builds the next window. Action states and the current document are read
 * after ActionListUpdate, which brings them up to date. Message boxes go to a recorder that gives
 * a preset answer, except in the close-button test, which puts up real ones.
 */
#include "editor/shell/FormMain.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/DrawingResources.h"
#include "editor/shell/EditGuards.h"
#include "editor/shell/FormEdit.h"
#include "platform/Exceptions.h"

#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "editor/shell/DocumentWindow.h"
#include "widgets/MessageBoxQt.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "editor/docks/FrameStrip.h"
#include "editor/docks/LayerPanel.h"
#include "editor/shell/MainActions.h"
#include "formats/OpenDispatcher.h"
#include "services/GridDataSets.h"
#include "services/Settings.h"
#include "services/SettingsStore.h"
#include "services/ShellHooks.h"
#include "services/SysUtils.h"
#include "widgets/ThumbCombo.h"
#include "widgets/WinPlace.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QHelpEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QStyleOption>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolTip>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace vell {
namespace {

// Googletest makes a new fixture for each test, so the recorder starts empty every time. As a
// member it exists before SetUp runs and outlives the windows, which are locals of the test
// bodies.
class FormMainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A backup folder of their own keeps the first-start notice out of the tests that do not ask.
        test::EditorApplication();
        test::StartFreshEditor(test::ScratchRoot() + "/backup");
    }
    // The windows are locals of the test body and are already destroyed here, so none of them
    // outlives the language texts.
    void TearDown() override { LangManager.reset(); }
    // Collects the caption and text of each message box and returns Answer in place of a user's
    // click, so no test blocks on a modal box.
    test::RecordingMessages Messages;
};

// Checks the state right after construction, with no show() and no document. The asserts on counts
// and pointers come before the lines that index or dereference them, so a missing part ends the
// test instead of crashing it.
TEST_F(FormMainTest, StartUpBuildsTheWindowWithItsMenusToolbarsDocksAndStatusBar) {
    TFormMain form;
    EXPECT_TRUE(form.Created());
    EXPECT_EQ(form.windowTitle().toStdString(), "Vellumar ver." + GetAppVersionText());
    const QList<QAction*> menus = form.menuBar()->actions();
    ASSERT_EQ(menus.size(), 8);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&File"));
    EXPECT_EQ(menus[4]->text(), QStringLiteral("&All Frames"));
    EXPECT_EQ(menus[7]->text(), QStringLiteral("&Help"));
    // The file menu ends with Exit; dialogs are marked with "..." and keys follow a tab.
    const QList<QAction*> file = menus[0]->menu()->actions();
    EXPECT_EQ(file.last(), form.Action("actFileExit"));
    EXPECT_EQ(form.Action("actFileOpen")->text(), QStringLiteral("&Open...\tCtrl+O"));
    EXPECT_EQ(form.Action("actFileOpen")->statusTip(), QStringLiteral("Open an image file"));
    EXPECT_EQ(form.Actions().size(), size_t(MainActionCount));

    ASSERT_NE(form.LayerListBox(), nullptr);
    ASSERT_NE(form.FrameListBox(), nullptr);
    EXPECT_EQ(form.LayerDock()->widget(), form.LayerListBox());
    EXPECT_EQ(form.FrameDock()->widget(), form.FrameListBox());
    EXPECT_EQ(form.LayerListBox()->Frames, form.FrameListBox()); // layer rows drop onto frame cells
    EXPECT_EQ(form.dockWidgetArea(form.LayerDock()), Qt::RightDockWidgetArea);
    EXPECT_EQ(form.dockWidgetArea(form.FrameDock()), Qt::BottomDockWidgetArea);
    EXPECT_EQ(form.LayerDock()->windowTitle(), QStringLiteral("Layer"));
    // The tool buttons, a separator and the paint-mode button; the pen and tile choosers live in the
    // palette window.
    EXPECT_EQ(form.ToolBarTool()->actions().size(), 20);
    // The combo is looked up by object name, so renaming it in the palette window breaks this
    // test.
    ASSERT_NE(form.findChild<TThumbCombo*>(QStringLiteral("ComboPen")), nullptr);
    EXPECT_TRUE(form.PaletteDock()->isAncestorOf(form.findChild<TThumbCombo*>(QStringLiteral("ComboPen"))));
    EXPECT_TRUE(form.PaletteDock()->isAncestorOf(form.findChild<TThumbCombo*>(QStringLiteral("ComboTile"))));
    EXPECT_FALSE(form.Action("actToolPen")->icon().isNull());

    ASSERT_NE(GridDataSets, nullptr);
    EXPECT_EQ(GridDataSets->Count(), 4); // nothing stored: the default grids

    // Enabled states are worked out here and not by the constructor's checks above, so the call
    // has to precede the four expectations.
    form.ActionListUpdate();
    EXPECT_TRUE(form.Action("actFileExit")->isEnabled());
    EXPECT_TRUE(form.Action("actFileOpen")->isEnabled());
    EXPECT_FALSE(form.Action("actFileSave")->isEnabled());  // no document window
    EXPECT_FALSE(form.Action("actFilePrint")->isEnabled()); // its command is still to come
    EXPECT_EQ(form.Cur().Window, nullptr);
    EXPECT_EQ(form.Cur().Layers, nullptr);
    EXPECT_TRUE(Messages.Messages.empty());
}

// Each toggle is run there and back. Triggering changes the widget at once, while the tick on the
// action is read after another ActionListUpdate. The window must be shown first, because
// isVisible() is false for a child of a hidden window and every first assert would fail.
TEST_F(FormMainTest, ViewCommandsShowAndHideTheToolbarsAndDocks) {
    TFormMain form;
    form.show();
    const std::pair<const char*, QWidget*> toggles[] = {
        {"actViewToolMain", form.ToolBarMain()},   {"actViewToolTool", form.ToolBarTool()},
        {"actViewToolFrame", form.ToolBarFrame()}, {"actViewToolLayer", form.ToolBarLayer()},
        {"actViewFrame", form.FrameDock()},        {"actViewLayer", form.LayerDock()}};
    for (const auto& [name, target] : toggles) {
        QAction* action = form.Action(name);
        ASSERT_TRUE(target->isVisible()) << name;
        form.ActionListUpdate();
        EXPECT_TRUE(action->isEnabled()) << name;
        EXPECT_TRUE(action->isChecked()) << name;
        action->trigger();
        EXPECT_FALSE(target->isVisible()) << name;
        form.ActionListUpdate();
        EXPECT_FALSE(action->isChecked()) << name;
        action->trigger();
        EXPECT_TRUE(target->isVisible()) << name;
    }
}

TEST_F(FormMainTest, JapaneseTextsWhenJapaneseIsChosen) {
    // Chosen before the window is built, because the texts are checked straight after construction
    // with no later language switch.
    test::StartLanguage(LangJapanese);
    TFormMain form;
    EXPECT_TRUE(form.menuBar()->actions()[0]->text().startsWith(QStringLiteral("ファイル")));
    EXPECT_EQ(form.FrameDock()->windowTitle(), QStringLiteral("フレーム"));
}

// The first window lives in its own block, so it is closed and destroyed before the store is read
// and a second window is built from it.
TEST_F(FormMainTest, ClosingSavesSettingsLayoutAndPlacementAndTheNextStartRestoresThem) {
    {
        TFormMain form;
        form.setGeometry(QRect(60, 40, 700, 500));
        form.show();
        form.FrameDock()->hide();
        form.RecentFiles().Add("/tmp/one.png");
        AppSettings.DefWidth = 321;
        // close() returns true only if the window accepted the close event, and the store is read
        // on that condition.
        ASSERT_TRUE(form.close());
    }
    EXPECT_EQ(ReadSettingInteger("Common", "DefWidth", 0), 321);
    EXPECT_EQ(ReadSettingString("History", "H1", ""), "/tmp/one.png");
    EXPECT_EQ(ReadSettingBinary("Place", "FormMainWinPlace").size(), 44u);

    // Puts the in-memory settings back to their defaults. Without this the 321 would still be in
    // AppSettings and the check on the next window would pass even if nothing had been read back.
    AppSettings = TAppSettings();
    TFormMain next;
    EXPECT_EQ(next.geometry(), QRect(60, 40, 700, 500));
    EXPECT_EQ(AppSettings.DefWidth, 321);
    EXPECT_EQ(next.RecentFiles().Items(), std::vector<std::string>{"/tmp/one.png"});
    // Both docks count as invisible until their window is shown, so only after this does a hidden
    // frame dock say something about the restored layout.
    next.show();
    EXPECT_FALSE(next.FrameDock()->isVisible());
    EXPECT_TRUE(next.LayerDock()->isVisible());
}

// Each round writes a placement by hand, starts a window from it, and then closes that window to
// see what it stores in turn. The cases are placed relative to the available screen area, so they
// overhang on any screen size: starting at bottom - 300 with a height of 420, the first one
// reaches 119 rows past the last usable row.
TEST_F(FormMainTest, AStoredPlacementComesBackWithItsWholeFrameOnTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Client rectangles as a run on another screen or with another frame could have stored them.
    struct Case {
        const char* What;
        QRect Stored;
        // Whether the window must come back with the stored size. It is false where the stored
        // rectangle is larger than the whole screen area, since such a window cannot fit without
        // shrinking.
        bool KeepsSize;
    } cases[] = {
        {"near the bottom", QRect(100, area.bottom() - 300, 560, 420), true},
        {"at the top edge, its title bar above it", QRect(50, area.top(), 560, 420), true},
        {"from a larger screen", QRect(0, 0, area.width() + 1100, area.height() + 500), false},
        {"on a screen that is gone", QRect(area.right() + 900, 100, 560, 420), true},
    };
    for (const Case& c : cases) {
        TWindowPlacement placement;
        // The right and bottom edges of a placement are exclusive, so they are computed as left +
        // width. QRect::right() would be one less: for left 100 and width 560 the value wanted
        // here is 660, not 659.
        placement.NormalPosition = {c.Stored.left(), c.Stored.top(), c.Stored.left() + c.Stored.width(),
                                    c.Stored.top() + c.Stored.height()};
        WriteSettingBinary("Place", "FormMainWinPlace", EncodePlacement(placement));
        AppSettings = TAppSettings();
        QRect back;
        {
            TFormMain form;
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form)) << c.What;
            // Reads the frame anew at each call. The window system may move the window or add its
            // frame some time after show(), so qWaitFor polls this for up to a second.
            const auto whollyOn = [&] { return area.contains(form.frameGeometry()); };
            (void)QTest::qWaitFor(whollyOn, 1000); // judged just below, with what it found
            const QRect frame = form.frameGeometry();
            EXPECT_TRUE(whollyOn()) << c.What << ": " << frame.x() << "," << frame.y() << " " << frame.width()
                                    << "x" << frame.height();
            if (c.KeepsSize) {
                EXPECT_EQ(form.size(), c.Stored.size()) << c.What;
            }
            // Taken before closing, as the client rectangle that the stored placement is compared
            // with below.
            back = form.geometry();
            ASSERT_TRUE(form.close());
        }
        // What it stores is where it came back.
        TWindowPlacement saved;
        ASSERT_TRUE(DecodePlacement(ReadSettingBinary("Place", "FormMainWinPlace"), saved));
        EXPECT_EQ(saved.NormalPosition,
                  (TRect{back.left(), back.top(), back.left() + back.width(), back.top() + back.height()}))
            << c.What;
    }
}

// The second constructor argument is called with the number of each start-up step, which lets the
// test throw from inside the constructor. The chosen numbers stop it at four different depths. An
// object whose constructor throws normally gets no destructor call, so the clean-up checked here
// cannot rely on the window's destructor.
TEST_F(FormMainTest, AStartUpThatFailsSavesNothingAndLeavesNoHooks) {
    for (int failAt : {10, 24, 27, 35}) {
        // Emptied in every round, so that any key found afterwards was written by this failed
        // start and not by SetUp or an earlier round.
        test::ClearSettings();
        const auto failing = [failAt](int step) {
            if (step == failAt) throw EVellError("start-up failed");
        };
        EXPECT_THROW(TFormMain form(nullptr, failing), EVellError) << failAt;
        TSettingsStore store;
        EXPECT_TRUE(store.SubkeyNames("").empty()) << failAt;
        // These hooks are global. One left set would send the next status text or progress report
        // to a window that no longer exists.
        EXPECT_FALSE(OnStatusText) << failAt;
        EXPECT_FALSE(OnProgress) << failAt;
        EXPECT_FALSE(ShellHooks.UpdateCombineActionCaptions) << failAt;
    }
}

TEST_F(FormMainTest, FirstStartChoosesABackupFolderAndSaysSo) {
    // SetUp gave the editor a backup folder, which suppresses the notice. Clearing both the store
    // and AppSettings brings back a true first start.
    test::ClearSettings();
    AppSettings = TAppSettings();
    std::string chosen;
    {
        TFormMain form;
        ASSERT_EQ(Messages.Messages.size(), 1u);
        EXPECT_EQ(Messages.Messages[0].Caption, LangManager->GetText("Backup", "Caption"));
        EXPECT_NE(Messages.Messages[0].Text.find(AppSettings.BackupFolder), std::string::npos);
        EXPECT_EQ(AppSettings.BackupFolder, QDir::homePath().toStdString() + "/Documents/VellBackup");
        // Copied out because AppSettings is reset before the second window starts.
        chosen = AppSettings.BackupFolder;
    }
    // Another editor started before the first one closed and saved its settings (as the browser starts
    // it, with several instances allowed) reads them afresh: the folder is chosen, and nothing is said.
    AppSettings = TAppSettings();
    TFormMain second;
    // Still the one message from the first window. That window left its scope without a call to
    // close(), so the second start depends on the folder having been stored when it was chosen.
    EXPECT_EQ(Messages.Messages.size(), 1u);
    EXPECT_EQ(AppSettings.BackupFolder, chosen);
}

TEST_F(FormMainTest, OnlyFilesThatOpenedEnterTheRecentListAndOneFailureStopsNothing) {
    RegisterFileReaders(); // as the program does before its window
    const std::string dir = test::FreshScratchFolder("formmain_open");
    TFormMain form;
    form.show();
    {
        TFormEdit maker(nullptr);
        maker.NewImage(4, 4, 24);
        QDir().mkpath(QString::fromStdString(dir + "/rel"));
        for (const char* name : {"/a.png", "/rel/b.png", "/c.png"})
            ASSERT_TRUE(maker.File().SaveToFile(dir + name, "png", false)) << name;
        // A PNG cut after its signature.
        std::ofstream(dir + "/bad.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
    }
    // Lists the file names of the open document windows in their order, after carrying out pending
    // deleteLater() calls. An ordinary event pass may leave those deletions waiting, and a window
    // that is already given up could then still be counted.
    auto opened = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<std::string> names;
        for (TDocumentWindow* window : form.EditWindows())
            names.push_back(window->File().FileName());
        return names;
    };
    // Relative names are taken from the current folder; switches are no files.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir)));
    // Read back from Qt instead of reusing dir, because the system may report the same folder
    // under another spelling, for instance with links resolved, and the window's absolute names
    // are compared as text.
    const std::string cwd = QDir::currentPath().toStdString();
    form.OpenCommandLineFiles(
        {cwd + "/a.png", "/english", "bad.png", "rel/b.png", "/japanese", cwd + "/gone.gif"});
    // Restored before the expectations, so a failing assert cannot leave later tests running in
    // the scratch folder.
    QDir::setCurrent(before);
    EXPECT_EQ(opened(), (std::vector<std::string>{cwd + "/a.png", cwd + "/rel/b.png"}));
    // Newest first, the reverse of the opening order: a.png was opened before rel/b.png. The
    // damaged and the missing file do not appear, nor do the switches.
    EXPECT_EQ(form.RecentFiles().Items(), (std::vector<std::string>{cwd + "/rel/b.png", cwd + "/a.png"}));
    // The damaged file and the missing one are named in one box, each with why.
    ASSERT_EQ(Messages.Messages.size(), 1u);
    const std::string& said = Messages.Messages[0].Text;
    // rfind with position 0 can match only at the start, so this tests a prefix; the reason after
    // the colon is left open.
    EXPECT_EQ(said.rfind("2 files cannot be read:\r\n" + cwd + "/bad.png: ", 0), 0u) << said;
    EXPECT_NE(said.find("\r\n" + cwd + "/gone.gif: "), std::string::npos) << said;
    EXPECT_EQ(Messages.Messages[0].Caption, "Vellumar");

    // A second start hands over absolute paths and its switches.
    form.ReceiveCommandLine({cwd + "/c.png", "/english", cwd + "/a.png"});
    // Opening a.png again adds a second window for it instead of raising the first, while the
    // recent list just moves its entry to the front.
    EXPECT_EQ(opened(),
              (std::vector<std::string>{cwd + "/a.png", cwd + "/rel/b.png", cwd + "/c.png", cwd + "/a.png"}));
    EXPECT_EQ(form.RecentFiles().Items().front(), cwd + "/a.png");
    // The count is unchanged from the first batch: three arguments with two good files and a
    // switch give no new box.
    EXPECT_EQ(Messages.Messages.size(), 1u);
}

// File names are bytes: one that is not UTF-8 opens from the command line and from a second start,
// shows readably in the caption, and an edit is saved back under the same bytes, with nothing beside it.
TEST_F(FormMainTest, ANameThatIsNotUtf8OpensShowsReadablyAndSavesUnderItsOwnBytes) {
    RegisterFileReaders();
    const std::string dir = test::FreshScratchFolder("formmain_bytes");
    // The bytes FF and FE cannot occur in UTF-8, so a detour of this name through QString would
    // lose them.
    const std::string name = "bad\xff\xfe.png";
    const std::string file = dir + "/" + name;
    {
        TFormEdit maker(nullptr);
        maker.NewImage(4, 4, 24);
        ASSERT_TRUE(maker.File().SaveToFile(file, "png", false));
    }
    TFormMain form;
    form.show();
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir)));
    form.OpenCommandLineFiles({name});
    QDir::setCurrent(before);
    ASSERT_EQ(form.EditWindows().size(), 1u);
    TDocumentWindow* window = form.EditWindows()[0];
    EXPECT_EQ(window->File().FileName(), file);
    EXPECT_EQ(form.RecentFiles().Items(), std::vector<std::string>{file});
    // Each undecodable byte becomes one U+FFFD, hence two of them. The replacement is for display;
    // FileName() above still holds the original bytes.
    EXPECT_EQ(window->Widget()->windowTitle(), QStringLiteral("bad\uFFFD\uFFFD.png 4x4x24"));

    // Samples pixel (1, 1) of the bottom layer in the first frame, enough to tell the blank image
    // from its negative.
    auto pixel = [](TDocumentWindow* of) {
        return of->Document()->GetFrameRaw(0)->Layers->GetLayer(0)->GetSurface()->GetPixel(1, 1);
    };
    const uint32_t blank = pixel(window);
    form.ActionListUpdate();
    form.ExecuteAction(TActionId::actColNega);
    // Makes sure the command really changed the image. Otherwise the comparison with the reopened
    // file at the end would pass without any edit having been saved.
    ASSERT_NE(pixel(window), blank);
    ASSERT_TRUE(window->Document()->Modified);
    form.ExecuteAction(TActionId::actFileSave);
    EXPECT_FALSE(window->Document()->Modified);
    // Lists the whole folder, so a copy saved under a re-encoded name or a leftover temporary file
    // would show up as a second entry.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{name});

    // A second start hands the same bytes over; the saved edit is what opens.
    form.ReceiveCommandLine({file});
    ASSERT_EQ(form.EditWindows().size(), 2u);
    EXPECT_EQ(form.EditWindows()[1]->File().FileName(), file);
    EXPECT_EQ(pixel(form.EditWindows()[1]), pixel(window));
    // The text after << is evaluated only when the expectation fails, and then the list has a
    // first element, so indexing it is valid.
    EXPECT_TRUE(Messages.Messages.empty()) << Messages.Messages[0].Text;
}

// After ten additions the list holds /f10 down to /f3, the two oldest having dropped out. Adding
// /f5 again moves it to the front instead of repeating it, which gives 5, 10, 9, 8, 7, 6, 4, 3.
TEST_F(FormMainTest, RecentListKeepsEightNewestFirstWithoutDuplicates) {
    TRecentFiles list;
    for (int i = 1; i <= 10; ++i)
        list.Add("/f" + std::to_string(i));
    list.Add("/f5");
    ASSERT_EQ(list.Items().size(), 8u);
    EXPECT_EQ(list.Items()[0], "/f5");
    EXPECT_EQ(list.Items()[1], "/f10");
    EXPECT_EQ(list.Items()[7], "/f3");
    list.SaveToSettings();
    EXPECT_EQ(ReadSettingString("History", "H8", ""), "/f3");
    // Blanks the third entry, /f9. Loading skips the empty value and closes the gap, so seven
    // names remain and /f8 moves up to index 2.
    WriteSettingString("History", "H3", "");
    TRecentFiles back;
    back.LoadFromSettings();
    EXPECT_EQ(back.Items().size(), 7u);
    EXPECT_EQ(back.Items()[2], "/f8");
}

TEST_F(FormMainTest, StatusBarPanelsFollowTheWindowAndTheProgress) {
    TFormMain form;
    form.show();
    // The hint panel takes half the window at widths 1200 and 800, but 100 at 450, where half
    // would be 225.
    form.resize(450, 400);
    EXPECT_EQ(form.Status().HintPanel()->width(), 100);
    form.resize(1200, 400);
    EXPECT_EQ(form.Status().HintPanel()->width(), 600);
    form.resize(800, 400);
    EXPECT_EQ(form.Status().HintPanel()->width(), 400);

    TProgressPanel* panel = form.Status().ProgressPanel();
    // At 300 pixels one percent is exactly 3 columns. Progress 40 fills 120 of them, columns 0 to
    // 119, so column 119 is blue and column 120 is the first that is not.
    panel->setFixedSize(300, 10);
    form.Status().SetProgress(40);
    EXPECT_EQ(form.Status().Progress(), 40);
    QImage shot = panel->grab().toImage();
    // On a scaled display the grabbed image would be wider than the widget and the column numbers
    // below would not apply.
    ASSERT_EQ(shot.width(), 300);
    EXPECT_EQ(shot.pixelColor(119, 5), QColor(0, 0, 255));
    EXPECT_NE(shot.pixelColor(120, 5), QColor(0, 0, 255));
    form.Status().SetProgress(100);
    shot = panel->grab().toImage();
    EXPECT_EQ(shot.pixelColor(299, 5), QColor(0, 0, 255));

    // Readers report through the document callbacks, from any thread.
    DoStatusText(nullptr, "Loading...");
    EXPECT_EQ(form.Status().StatusPanel()->text(), QStringLiteral("Loading..."));
    // Widgets may be touched only on the GUI thread, so reports from a worker have to be handed
    // over. They arrive with the processEvents() after the join, whereas the call above on the GUI
    // thread shows its text at once.
    std::thread worker([] {
        DoProgress(nullptr, 30);
        DoStatusText(nullptr, "Saving...");
    });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.Status().Progress(), 30);
    EXPECT_EQ(form.Status().StatusPanel()->text(), QStringLiteral("Saving..."));
    TImageStatus status;
    status.FrameCount = 1;
    form.Status().ShowImageStatus(status);
    EXPECT_EQ(form.Status().StatusPanel()->text(), QStringLiteral("( 0,0 )  Frame:1/1"));
}

// An image status wider than the window leaves for it: hovering shows it whole (it is cut with an
// ellipsis).
TEST_F(FormMainTest, ACutImageStatusShowsWholeOnHover) {
    TFormMain form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QString text;
    for (int i = 0; i < 4; ++i)
        text += QStringLiteral("( 1234,567 ) R:255 G:128 B:000 A:255  [255 (FFh)]  ");
    text += QStringLiteral("Frame:12/12");
    form.Status().SetStatusText(text);
    QCoreApplication::processEvents();
    QLabel* panel = form.Status().StatusPanel();
    // The precondition of the test: the text must really be too wide for the panel, or no tip
    // would be needed.
    ASSERT_LT(panel->contentsRect().width(), panel->fontMetrics().horizontalAdvance(text));
    const QPoint at = panel->rect().center();
    // Sent directly to the panel, which avoids moving the real pointer and waiting for the tooltip
    // delay.
    QHelpEvent hover(QEvent::ToolTip, at, panel->mapToGlobal(at));
    QCoreApplication::sendEvent(panel, &hover);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains("Frame:12/12")) << QToolTip::text().toStdString();
    QToolTip::hideText();
}

// Both Check functions return true when the edit is refused. The refused callback is counted
// separately because a refusal does not always call it.
TEST_F(FormMainTest, EditGuardsRefuseLockedAndHiddenLayersByTheSetting) {
    TFormMain form;
    form.show();
    TDocumentWindow* window = form.NewEditWindow();
    window->NewImage(4, 4, 24);
    // Brings Cur() up to date with the new window; the layer under test is taken from it right
    // after.
    form.ActionListUpdate();
    ASSERT_NE(form.Cur().Layers, nullptr);
    TCustomLayer& layer = *form.Cur().Layers->GetRealLayer(form.Cur().LayerIndex);
    Messages.Messages.clear();
    int refusals = 0;
    const TRefusedEvent refused = [&] { ++refusals; };

    EXPECT_FALSE(CheckLayerLocked(form.Cur(), true, refused));
    // A layer with just its transparency locked can still be edited, so this lock state is not
    // refused.
    layer.Lock = lkTransLocked;
    EXPECT_FALSE(CheckLayerLocked(form.Cur(), true, refused));
    layer.Lock = lkLocked;
    // With false as the second argument the refusal shows no message but still runs the callback.
    // This call and the next one make up the two refusals counted below.
    EXPECT_TRUE(CheckLayerLocked(form.Cur(), false, refused));
    EXPECT_TRUE(Messages.Messages.empty());
    EXPECT_TRUE(CheckLayerLocked(form.Cur(), true, refused));
    ASSERT_EQ(Messages.Messages.size(), 1u);
    EXPECT_EQ(Messages.Messages[0].Text, LangManager->GetText("Message", "LayerLocked"));
    EXPECT_EQ(refusals, 2);
    layer.Lock = lkNone;

    layer.Visible = false;
    struct Case {
        // As the cases show, 0 refuses, 1 allows and 2 leaves it to the question. With 2 but Ask
        // false nobody can be asked, so the edit is refused. A value outside these, such as 7,
        // allows the edit.
        uint8_t Setting;
        bool Ask;
        int32_t Answer;
        bool Refused;
        // Cancelling the question refuses the edit without this call, so that row expects Refused
        // true and a count of 0; the refusals made without a question expect 1.
        int Refusals; // calls of the callback
    } cases[] = {
        {0, false, mrOk, true, 1},    {1, false, mrOk, false, 0}, {2, true, mrOk, false, 0},
        {2, true, mrCancel, true, 0}, {2, false, mrOk, true, 1},  {7, false, mrOk, false, 0},
    };
    for (const Case& c : cases) {
        AppSettings.LayerEditInvisibleLayer = c.Setting;
        Messages.Answer = c.Answer;
        refusals = 0;
        EXPECT_EQ(CheckLayerInvisible(form.Cur(), true, c.Ask, refused), c.Refused)
            << int(c.Setting) << c.Ask;
        EXPECT_EQ(refusals, c.Refusals) << int(c.Setting) << c.Ask;
    }

    bool include = true;
    AppSettings.LayerEditInvisibleLayer = 2;
    // Yes goes on with the hidden layers included and No goes on without them. Cancel returns
    // false, which stops the command, and leaves include false as well.
    for (auto [answer, result, included] :
         {std::tuple{int32_t(mrYes), true, true}, std::tuple{int32_t(mrNo), true, false},
          std::tuple{int32_t(mrCancel), false, false}}) {
        Messages.Answer = answer;
        EXPECT_EQ(AskIncludeInvisibleLayers(form.Cur(), include), result);
        EXPECT_EQ(include, included);
    }
    layer.Visible = true;
    Messages.Messages.clear();
    EXPECT_TRUE(AskIncludeInvisibleLayers(form.Cur(), include));
    EXPECT_TRUE(Messages.Messages.empty()); // nothing hidden: nothing asked
}

} // namespace
} // namespace vell

namespace vell {
namespace {

// Probes single pixels of each pattern. The two halftones are opposite at (0, 0), so swapping them
// would be noticed.
TEST(DrawingResources, PatternsAndStartingPalette) {
    TDrawingResources r;
    EXPECT_EQ(r.HalftoneA->GetPixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(r.HalftoneA->GetPixel(1, 0), 0u);
    EXPECT_EQ(r.HalftoneB->GetPixel(0, 0), 0u);
    EXPECT_EQ(r.Checker->GetPixel(0, 0), 0x00FFFFu); // $FFFF00 as a raw 24-bit value
    EXPECT_EQ(r.Checker->GetPixel(2, 0), 0x0000FFu);
    // The probes fit squares two pixels wide: (2, 0) is one square across and has the other
    // colour, while (3, 3) is one across and one down and so has the first colour again.
    EXPECT_EQ(r.Checker->GetPixel(3, 3), 0x00FFFFu);
    // In a one-bit bitmap GetPixel gives 0 or 1 and not a colour, which is why the stripe is
    // compared with these small values.
    EXPECT_EQ(r.Stripe->GetBitCount(), 1);
    EXPECT_EQ(r.Stripe->GetPixel(3, 0), 0u); // the line
    EXPECT_EQ(r.Stripe->GetPixel(4, 0), 1u);
    EXPECT_EQ(r.Stripe->GetPixel(3, 6), 0u); // inside the triangle
    EXPECT_EQ(r.Stripe->GetPixel(0, 1), 1u);
    EXPECT_EQ(r.Hatch->GetPixel(5, 1), 0u);
    EXPECT_EQ(r.Hatch->GetPixel(5, 2), 0xFFFFFFu);
    // Eight advances make one full round, so the step must be back at 0 and not at 8.
    for (int i = 0; i < 8; ++i)
        r.AdvanceStripe();
    EXPECT_EQ(r.StripeStep, 0);

    const std::array<TRGBQuad, 256> palette = InitialFreePalette();
    EXPECT_EQ(palette[0], (TRGBQuad{0, 0, 0, 0}));
    EXPECT_EQ(palette[255], (TRGBQuad{255, 255, 255, 0}));
    int distinct = 0;
    // Counts neighbouring entries that differ, not different colours overall. Entries 0 to 254
    // form 254 pairs, of which more than 200 must change, so a palette with long runs of one
    // colour fails.
    for (int i = 1; i < 255; ++i)
        distinct += !(palette[static_cast<size_t>(i)] == palette[static_cast<size_t>(i - 1)]);
    EXPECT_GT(distinct, 200);
}

} // namespace
} // namespace vell

#include "editor/shell/Cursors.h"

namespace vell {
namespace {

TEST(Cursors, TheFifteenDrawnCursorsFillSlotsFiveToNineteen) {
    // Cursors made from pixmaps need a running GUI application, and this test has no fixture to
    // start one.
    test::EditorApplication();
    LoadScreenCursors();
    for (int slot = crZoom; slot < CursorSlotCount; ++slot) {
        const QCursor cursor = ScreenCursor(slot);
        EXPECT_EQ(cursor.shape(), Qt::BitmapCursor) << slot;
        EXPECT_EQ(cursor.pixmap().size(), QSize(32, 32)) << slot;
    }
    EXPECT_EQ(ScreenCursor(crPen).hotSpot(), QPoint(2, 28));
    EXPECT_EQ(ScreenCursor(crSelect).hotSpot(), QPoint(12, 12));
    // Slots outside the drawn range fall back to the arrow, both just below it and far beyond the
    // table, so an unknown number needs no check by the caller.
    EXPECT_EQ(ScreenCursor(4).shape(), Qt::ArrowCursor);
    EXPECT_EQ(ScreenCursor(99).shape(), Qt::ArrowCursor);
}

// The close question of a document window, answered by Escape in the box as it shows: a press on the
// window's close button again, the pointer not moved since, asks again.
TEST_F(FormMainTest, TheCloseButtonAsksAgainAfterItsQuestionWasCancelled) {
    TFormMain form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TDocumentWindow* window = form.NewEditWindow();
    window->NewImage(8, 8, 8);
    window->Document()->Modified = true;
    QMdiSubWindow* sub = window->SubWindow();
    ASSERT_NE(sub, nullptr);
    // A maximised subwindow does not show its own title bar in the usual place, so it is brought
    // to normal size before the button's position is worked out.
    sub->showNormal();
    QApplication::processEvents();
    // Describes the title bar to the style so that the style can say where it draws the close
    // button. The window flags matter because they decide which buttons are present, and so where
    // this one sits.
    QStyleOptionTitleBar bar;
    bar.initFrom(sub);
    bar.subControls = QStyle::SC_All;
    bar.titleBarFlags = sub->windowFlags();
    bar.titleBarState = int(sub->windowState());
    bar.rect = QRect(0, 0, sub->width(), sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &bar, sub));
    const QPoint close =
        sub->style()->subControlRect(QStyle::CC_TitleBar, &bar, QStyle::SC_TitleBarCloseButton, sub).center();
    // Replaces the fixture's recorder with the real Qt box. The test is about what a modal box
    // does to the mouse state of the subwindow, which a recorded answer would not exercise.
    MessageBoxHandler = nullptr;
    InstallQtMessageBoxHandler();
    int asked = 0;
    for (int press = 0; press < 2; ++press) {
        // Must be set up before the click: mouseClick does not return until the modal box it opens
        // has been closed, so nothing after it could press Escape.
        test::WhenModal<QMessageBox>([&asked](QMessageBox& box) {
            ++asked;
            QTest::keyClick(&box, Qt::Key_Escape);
        });
        // Both rounds click the same point with no mouse move in between, since a move could reset
        // the button's state and hide the case being tested.
        QTest::mouseClick(sub, Qt::LeftButton, {}, close);
        QApplication::processEvents();
    }
    MessageBoxHandler = nullptr;
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(sub->isVisible());
    // Cleared so that taking the window down at the end of the test has no unsaved changes to ask
    // about.
    window->Document()->Modified = false;
}

} // namespace
} // namespace vell
