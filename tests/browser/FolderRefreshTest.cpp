/*
 * Drives a real browse window over a temporary folder and checks that its list keeps up with
 * changed files, a deleted folder and new searches. Open builds the window and wraps the
 * refresher's OnRefresh and OnRescan, so Rescans counts the rescans while the former handlers
 * still do the work. Tests wait with Eventually for an expected state, then call Settle where a
 * late rescan could still spoil a count. A modal TFormWait holds up the code that opens it, so a
 * test that expects one starts a timer beforehand to answer it from inside its event loop.
 */
#include "browser/BrowseText.h"
#include "browser/FolderRefresh.h"
#include "browser/FolderTree.h"
#include "browser/FormBrowse.h"
#include "browser/FormWait.h"
#include "browser/SearchBar.h"

#include "../editor/dialogs/DialogTestSupport.h"
#include "BrowseTestSupport.h"
#include "Eventually.h"
#include "TestSupport.h"
#include "services/Settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

class FolderRefreshTest : public TBrowseWindowTest {
protected:
    void WriteNumbered(int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            // The number is padded to two digits, so img00.bmp to img99.bmp sort by number; a
            // count of 101 adds img100.bmp.
            char name[32];
            std::snprintf(name, sizeof name, "img%02d.bmp", i);
            WriteBmp(Dir.File(name), 8, 8, 0x102030);
        }
    }
    void Open() {
        Form = std::make_unique<TFormBrowse>(Dir.Path(), Recorder.Loader(), true);
        Form->resize(700, 500);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        TFolderRefresh* refresh = Form->Refresh();
        // The offscreen platform does not say whether the program is active: the test does.
        refresh->IsActive = [this] { return Active; };
        // The handler is copied before it is replaced: the wrapper must call the former one, or a
        // rescan would be counted but not carried out. Both hooks are wrapped after the window is
        // shown, so the first fill of the list is not in Rescans.
        const auto refreshed = refresh->OnRefresh;
        refresh->OnRefresh = [this, refreshed] {
            ++Rescans;
            refreshed();
        };
        const auto again = refresh->OnRescan;
        refresh->OnRescan = [this, again] {
            ++Rescans;
            again();
        };
    }
    int32_t Count() const { return Form->ThumbList().Count(); }
    std::string CurrentName() const {
        TThumbnail* current = Form->CurrentThumbnail();
        return current ? fs::path(current->Path).filename().string() : std::string();
    }
    // Paths relative to the test folder, in list order, so a comparison checks the sorting as well
    // as the choice of files.
    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        for (int32_t i = 0; i < Count(); ++i)
            names.push_back(
                fs::path(Form->ThumbList().Item(i)->Path).lexically_relative(Dir.Path()).string());
        return names;
    }
    // Long enough for any gathered rescan still to come.
    void Settle() {
        // Quiet and MaxWait are read from the refresher itself, so the wait still fits when they
        // change; 200 ms more leave time for the rescan to run.
        const TFolderRefresh& refresh = *Form->Refresh();
        QTest::qWait(static_cast<int>((refresh.Quiet + refresh.MaxWait).count()) + 200);
    }
    // The pixel in the middle of the file's thumbnail (0 while not loaded).
    QRgb Shown(const std::string& name) {
        // Looked up anew at each call, since a rescan may have put another thumbnail in the list.
        // Lock is held while Frames is read. The mask drops the alpha byte, so the result compares
        // with the 0xRRGGBB given to WriteBmp; black would look like "not loaded", so the tests
        // use other colours.
        TThumbnail* thumb = Form->ThumbList().Find(Dir.File(name));
        if (!thumb) return 0;
        std::lock_guard<std::mutex> guard(thumb->Lock);
        if (thumb->Frames.empty()) return 0;
        const QImage& frame = thumb->Frames[0];
        return frame.pixel(frame.width() / 2, frame.height() / 2) & 0xFFFFFF;
    }

    TRecordingLoader Recorder;
    bool Active = true;
    int32_t Rescans = 0;
};

TEST_F(FolderRefreshTest, AFileRewrittenInPlaceShowsItsNewPicture) {
    WriteNumbered(10);
    Open();
    ASSERT_TRUE(Eventually([&] { return Shown("img07.bmp") == 0x102030u; }, 10000));
    // The red picture is made in a folder of its own, so that writing it causes no change in the
    // watched one. It has the same 8 by 8 size as img07.bmp, so its bytes cover the old ones from
    // the start; opening for both in and out does not truncate the file.
    TempDir scratch;
    WriteBmp(scratch.File("red.bmp"), 8, 8, 0xFF0000);
    // The same file written again, not replaced: only the write tells of it.
    std::fstream(Dir.File("img07.bmp"), std::ios::binary | std::ios::in | std::ios::out)
        << ReadFileBytes(scratch.File("red.bmp"));
    EXPECT_TRUE(Eventually([&] { return Shown("img07.bmp") == 0xFF0000u; }, 5000));
    Settle();
    EXPECT_EQ(Rescans, 1);
}

TEST_F(FolderRefreshTest, ManyFilesCopiedInCostOneOrTwoRescans) {
    WriteNumbered(40);
    Open();
    TempDir scratch;
    WriteBmp(scratch.File("pic.bmp"), 8, 8);
    const std::string bytes = ReadFileBytes(scratch.File("pic.bmp"));
    // A copy that takes a while, as the window keeps running.
    std::thread copier([&] {
        for (int i = 0; i < 500; ++i) {
            WriteFileBytes(Dir.File("copy" + std::to_string(i) + ".bmp"), bytes);
            // Pauses after files 50, 100 and so on up to 500: ten pauses of 20 ms spread the copy
            // over at least 200 ms, so the changes come in several bursts and not in one.
            if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The 40 files from the start and the 500 copied ones. The result is kept and not asserted
    // here, because leaving the test before join would destroy a running std::thread, which ends
    // the program.
    const bool listed = Eventually([&] { return Count() == 540; }, 15000);
    copier.join();
    EXPECT_TRUE(listed);
    Settle();
    EXPECT_EQ(Count(), 540);
    EXPECT_GE(Rescans, 1);
    EXPECT_LE(Rescans, 2);
}

TEST_F(FolderRefreshTest, ChangesWhileInactiveApplyOnceOnActivationWithAutoRefresh) {
    WriteNumbered(10);
    Open();
    // The second round goes on with the folder the first one left: 10 files become 13 with auto
    // refresh on, and the list stays at 13 when it is off. The prefixes a and b keep the names new
    // in both rounds.
    for (bool autoRefresh : {true, false}) {
        SCOPED_TRACE(autoRefresh);
        Form->findChild<QCheckBox*>(QStringLiteral("CheckRefresh"))->setChecked(autoRefresh);
        Rescans = 0;
        const int32_t before = Count();
        Active = false;
        for (const char* name : {"new1.bmp", "new2.bmp", "new3.bmp"})
            WriteBmp(Dir.File(std::string(autoRefresh ? "a" : "b") + name), 8, 8);
        ASSERT_TRUE(Eventually([&] { return Form->Refresh()->ChangePending(); }, 2000));
        // ChangePending shows that the change was noticed; waiting past Quiet then shows that it
        // is held back while inactive and not merely late.
        QTest::qWait(static_cast<int>(Form->Refresh()->Quiet.count()) + 200);
        EXPECT_EQ(Count(), before);
        Active = true;
        // Called by hand, as setting Active only changes the answer of IsActive and tells nobody.
        // Activation clears the pending change in both rounds, but rescans only with auto refresh
        // on.
        Form->Refresh()->Activated();
        EXPECT_FALSE(Form->Refresh()->ChangePending());
        Settle();
        EXPECT_EQ(Count(), autoRefresh ? before + 3 : before);
        EXPECT_EQ(Rescans, autoRefresh ? 1 : 0);
    }
}

TEST_F(FolderRefreshTest, TheCurrentFileStaysOrTheOneAtItsPlaceFollows) {
    WriteNumbered(12);
    Open();
    Form->SetCurrentThumbnail(Form->ThumbList().Item(10));
    WriteBmp(Dir.File("img00a.bmp"), 8, 8); // lands before it
    ASSERT_TRUE(Eventually([&] { return Count() == 13; }, 5000));
    EXPECT_EQ(CurrentName(), "img10.bmp");

    // With img00a.bmp in the list, place 5 holds img04.bmp. Once that is removed, img05.bmp moves
    // up to place 5 and becomes the current file.
    Form->SetCurrentThumbnail(Form->ThumbList().Item(5));
    const std::string gone = CurrentName();
    fs::remove(Dir.File(gone));
    ASSERT_TRUE(Eventually([&] { return Count() == 12; }, 5000));
    EXPECT_EQ(Form->ThumbList().IndexOf(Form->CurrentThumbnail()), 5);

    // The last of 12 files: after its removal place 11 no longer exists, so the current file
    // becomes the new last one.
    Form->SetCurrentThumbnail(Form->ThumbList().Item(11));
    fs::remove(Dir.File("img11.bmp"));
    ASSERT_TRUE(Eventually([&] { return Count() == 11; }, 5000));
    EXPECT_EQ(CurrentName(), "img10.bmp");
}

TEST_F(FolderRefreshTest, TheSearchBarFindsWordsMasksAndDates) {
    fs::create_directory(Dir.File("pets"));
    // Only names and dates matter to the search, so the content need not be a picture.
    for (const char* name : {"cat_dog.png", "dog_cat.bmp", "cat.png", "dog.png", "Cat_dog.png", "cat.bmp"})
        WriteFileBytes(Dir.File(std::string("pets/") + name), "x");
    const QDate day(2020, 5, 10);
    // Noon in local time, well inside the day that the date boxes will name. The other five files
    // keep the time of their writing, which is later than that day.
    const std::chrono::sys_time<std::chrono::milliseconds> noon{
        std::chrono::milliseconds(QDateTime(day, QTime(12, 0)).toMSecsSinceEpoch())};
    fs::last_write_time(Dir.File("pets/dog.png"), std::chrono::file_clock::from_sys(noon));
    Open();
    Form->findChild<QCheckBox*>(QStringLiteral("CheckSub"))->click();
    ASSERT_EQ(Count(), 6);
    TSearchBar* bar = Form->SearchBar();
    const auto search = [&](const char* text) {
        bar->ComboName()->setEditText(QString::fromUtf8(text));
        QTest::keyClick(bar->ComboName()->lineEdit(), Qt::Key_Return);
        return Listed();
    };
    // Cat_dog.png is missing here because words match in the case they are typed, and its path has
    // no lower-case "cat".
    const std::vector<std::string> catAndDog{"pets/cat_dog.png", "pets/dog_cat.bmp"};
    EXPECT_EQ(search("cat dog"), catAndDog);
    EXPECT_EQ(search("cat  dog "), catAndDog);
    EXPECT_EQ(search("*.png cat"), (std::vector<std::string>{"pets/cat.png", "pets/cat_dog.png"}));
    // The newest search comes first, and the texts are kept as typed: the one with extra blanks
    // finds the same files but has an entry of its own.
    EXPECT_EQ(bar->History(), (QStringList{"*.png cat", "cat  dog ", "cat dog"}));

    bar->CheckSince()->setChecked(true);
    bar->CheckUntil()->setChecked(true);
    // The same day in both boxes takes in that whole day, so the file from noon is found. The
    // empty text leaves the choice to the dates alone.
    bar->DateTimeSince()->setDate(day);
    bar->DateTimeUntil()->setDate(day);
    EXPECT_EQ(search(""), (std::vector<std::string>{"pets/dog.png"}));
    // One day later and with no upper bound, dog.png falls out and the five newly written files
    // remain.
    bar->DateTimeSince()->setDate(day.addDays(1));
    bar->CheckUntil()->setChecked(false);
    EXPECT_EQ(search("").size(), 5u);

    bar->Reset();
    EXPECT_EQ(Count(), 6);
}

TEST_F(FolderRefreshTest, TheSearchLimitStopsTheScanWithANotice) {
    WriteSettingInteger("Browse", "SearchMax", 100);
    for (int i = 0; i < 120; ++i)
        WriteFileBytes(Dir.File("f" + std::to_string(i) + ".bmp"), "x");
    QString notice;
    bool seen = false;
    // The scan's own progress window may come first on a slow machine: only the notice is answered.
    const QString ok = Text("Common", "Ok");
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* form = qobject_cast<TFormWait*>(QApplication::activeModalWidget());
        // The button's text tells the notice from the progress window, whose button must not be
        // clicked here, as that would abort the scan. With seen set, later ticks leave the text of
        // the first notice alone.
        if (seen || form == nullptr || !form->isVisible() || form->BtnAbort()->text() != ok) return;
        seen = true;
        notice = form->LabelInfo()->text();
        form->BtnAbort()->click();
    });
    answer.start(10);
    Open();
    ASSERT_TRUE(Eventually([&] { return seen; }, 10000));
    answer.stop();
    EXPECT_TRUE(notice.contains(QStringLiteral("100"))) << notice.toStdString();
    EXPECT_EQ(Count(), 100);

    // With NotifyMax off the limit still cuts the list at 100, but no notice may come. The second
    // timer closes one that does, so that a failure is reported and the test does not hang in a
    // modal window.
    BrowseOptions.NotifyMax = false;
    seen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Only a notice counts: the scan's own progress window may show on a slow machine.
        auto* form = qobject_cast<TFormWait*>(QApplication::activeModalWidget());
        if (form != nullptr && form->isVisible() && form->BtnAbort()->text() == ok) {
            seen = true;
            form->close();
        }
    });
    watch.start(10);
    Form->Rescan();
    // The rescan fills the list again as its scan goes; a busy machine may still be at it.
    EXPECT_TRUE(Eventually([&] { return Count() == 100; }, 20000)) << Count();
    EXPECT_FALSE(seen);
}

TEST_F(FolderRefreshTest, AFolderPastTheLimitSaysSoOnceOverTheShownWindowAndARescanKeepsThePlace) {
    WriteSettingInteger("Browse", "SearchMax", 100);
    // One file more than the limit, the smallest folder that sets off the notice.
    WriteNumbered(101);
    int32_t notices = 0;
    bool overShownWindow = true;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* form = qobject_cast<TFormWait*>(QApplication::activeModalWidget())) {
            ++notices;
            // The notice comes over the window, never before it at start-up.
            overShownWindow = overShownWindow && Form && Form->isVisible() && form->parentWidget() == Form.get();
            form->BtnAbort()->click();
        }
    });
    watch.start(10);
    Open();
    ASSERT_TRUE(Eventually([&] { return notices == 1; }, 3000));
    EXPECT_TRUE(overShownWindow);
    ASSERT_EQ(Count(), 100);
    // A small window leaves too little room for 100 thumbnails, so there are rows to scroll.
    // TopRow must be above 0, or the later comparison would also pass for a view thrown back to
    // the top.
    Form->resize(300, 300);
    QCoreApplication::processEvents();
    Form->SetCurrentThumbnail(Form->ThumbList().Item(1));
    Form->ScrollBy(6);
    const int32_t top = Form->ThumbList().TopRow;
    ASSERT_GT(top, 0);

    // A file of the folder changes: the rescan says nothing and the view stays where it was.
    WriteBmp(Dir.File("img40.bmp"), 8, 8, 0xFF0000);
    ASSERT_TRUE(Eventually([&] { return Rescans > 0; }, 5000));
    Settle();
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(Form->ThumbList().TopRow, top);
    EXPECT_EQ(CurrentName(), "img01.bmp");

    // Searching again for the same is no news either; another search that stops at the limit is.
    Form->Rescan();
    EXPECT_EQ(notices, 1);
    // The word "img" matches the same files and stops at the same limit, but the search text
    // differs, so the notice comes a second time.
    Form->SearchBar()->ComboName()->setEditText(QStringLiteral("img"));
    Form->SearchBar()->Search();
    EXPECT_EQ(notices, 2);
}

TEST_F(FolderRefreshTest, WhenTheShownFolderIsDeletedItsNearestParentIsShown) {
    fs::create_directories(Dir.File("a/b/c"));
    fs::create_directories(Dir.File("a/b2")); // the next sibling, where the tree would go by itself
    WriteBmp(Dir.File("a/b/c/in.bmp"), 8, 8);
    WriteBmp(Dir.File("a/b2/sibling.bmp"), 8, 8);
    WriteBmp(Dir.File("a/top.bmp"), 8, 8);
    Open();
    Form->SetFolder(Dir.File("a/b/c"));
    ASSERT_EQ(Listed(), std::vector<std::string>{"a/b/c/in.bmp"});
    QTreeView* tree = Form->DirList();
    TFolderTreeModel* model = Form->DirModel();
    // The tree has read the folders down to the shown one.
    ASSERT_TRUE(Eventually([&] { return model->Path(tree->currentIndex()) == Dir.File("a/b/c"); }, 5000));
    // Takes away the shown folder c together with its parent b, so the nearest folder left is a,
    // two levels up.
    fs::remove_all(Dir.File("a/b"));
    ASSERT_TRUE(Eventually([&] { return Form->CurrentFolder() == Dir.File("a"); }, 5000));
    // The window must also stay at a: a late event from the tree could still move it on to b2.
    // Only top.bmp is listed there, since subfolders are not searched.
    Settle();
    EXPECT_EQ(Form->CurrentFolder(), Dir.File("a"));
    EXPECT_EQ(Listed(), std::vector<std::string>{"a/top.bmp"});
    EXPECT_TRUE(Eventually([&] { return model->Path(tree->currentIndex()) == Dir.File("a"); }, 5000));
}

TEST_F(FolderRefreshTest, AFolderOfExactlyTheLimitSaysNothing) {
    WriteSettingInteger("Browse", "SearchMax", 100);
    WriteNumbered(100);
    int32_t notices = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* form = qobject_cast<TFormWait*>(QApplication::activeModalWidget())) {
            ++notices;
            form->BtnAbort()->click();
        }
    });
    watch.start(10);
    Open();
    // Gives the 10 ms timer time for several looks after the first scan, so that a notice that
    // comes late is counted too.
    QTest::qWait(200);
    Form->Rescan();
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(Count(), 100);
}

TEST_F(FolderRefreshTest, EnterSearchesWhatWasTypedAndANewFindSelectsItsFirstFile) {
    for (const char* name : {"one.png", "two.png", "alpha.bmp", "alpha.png"})
        WriteBmp(Dir.File(name), 8, 8);
    // A history whose entries complete what is typed below, in other words or another case.
    WriteSettingInteger("Browse", "SearchTextCount", 2);
    WriteSettingString("Browse", "SearchText1", "*.png alpha");
    WriteSettingString("Browse", "SearchText2", "alpha");
    Open();
    TSearchBar* bar = Form->SearchBar();
    QApplication::setActiveWindow(Form.get());
    bar->ComboName()->setFocus();
    // Typed where the keys go, as the user types.
    const auto type = [&](const char* text) {
        bar->ComboName()->clearEditText();
        // The window becomes active in its own time on a busy machine; the keys go nowhere before.
        test::Eventually([] { return QApplication::focusWidget() != nullptr; }, 5000);
        QWidget* focus = QApplication::focusWidget();
        // EXPECT and a plain return, since ASSERT macros only work in functions that return void
        // and this lambda returns the list.
        EXPECT_NE(focus, nullptr);
        if (!focus) return Listed();
        QTest::keyClicks(focus, QString::fromUtf8(text));
        QTest::keyClick(focus, Qt::Key_Return);
        return Listed();
    };
    EXPECT_EQ(type("*.png"), (std::vector<std::string>{"alpha.png", "one.png", "two.png"}));
    EXPECT_EQ(bar->SearchText(), QStringLiteral("*.png"));
    // Words match as written: nothing here has "Alpha".
    EXPECT_EQ(type("Alpha"), std::vector<std::string>{});
    EXPECT_EQ(bar->SearchText(), QStringLiteral("Alpha"));
    // An empty result leaves no current file, so the next search cannot keep an old choice and has
    // to select one.png by itself.
    EXPECT_EQ(Form->CurrentThumbnail(), nullptr);
    EXPECT_EQ(type("one"), std::vector<std::string>{"one.png"});
    EXPECT_EQ(CurrentName(), "one.png");
    EXPECT_EQ(Form->StatusPanel(0)->text(), QStringLiteral("one.png"));
    // The typed texts stand before the stored "*.png alpha"; the stored "alpha" is no longer
    // listed after the search for "Alpha".
    EXPECT_EQ(bar->History(), (QStringList{"one", "Alpha", "*.png", "*.png alpha"}));
}

TEST_F(FolderRefreshTest, AbortInTheScanningWindowStopsTheScan) {
    WriteNumbered(30);
    bool clicked = false;
    // Runs at the scan's first look at the events, the window up from the start.
    QTimer::singleShot(0, [&] {
        if (auto* form = qobject_cast<TFormWait*>(QApplication::activeModalWidget())) {
            form->BtnAbort()->click();
            clicked = true;
        }
    });
    // The scan runs without a browse window. The timer above is queued before Execute blocks, so
    // its click comes from the events handled during the scan. Clicked is checked first, since
    // without the click the outcome would prove nothing about the button.
    TFolderSearch search;
    search.Folder = Dir.Path();
    const TScanOutcome outcome = TFormWait::Execute(search, nullptr, true, std::chrono::milliseconds(0));
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(outcome.Aborted);
    EXPECT_LT(outcome.Found.size(), 30u);
}

TEST_F(FolderRefreshTest, PastTheWatchLimitTheFolderIsRescannedNowAndThen) {
    WriteNumbered(5);
    fs::create_directory(Dir.File("sub"));
    Open();
    TFolderRefresh* refresh = Form->Refresh();
    EXPECT_FALSE(refresh->Polling());
    // Set before the click on CheckSub: the test folder alone fits a limit of one, but with sub
    // there are two folders to watch, and the refresher turns to polling. PollMin is shortened so
    // that the test need not wait long for a round.
    refresh->Watcher().WatchLimit = 1;
    refresh->PollMin = std::chrono::milliseconds(200);
    Form->findChild<QCheckBox*>(QStringLiteral("CheckSub"))->click();
    EXPECT_TRUE(refresh->Polling());
    EXPECT_TRUE(refresh->Notice()->isVisible());
    EXPECT_FALSE(refresh->Notice()->text().isEmpty());
    WriteBmp(Dir.File("sub/late.bmp"), 8, 8); // in the folder left unwatched
    // Polled now and then: a busy machine may take a few rounds.
    EXPECT_TRUE(Eventually([&] { return Count() == 6; }, 20000)) << Count();
}

} // namespace
