/*
 * Tests the bookmark list at three levels: the list and its ini file, the manager and edit
 * dialogs, and the browser window with its bookmark menu. The list and dialog tests share a
 * fixture with a scratch folder. The window tests add a real window and the application's own
 * bookmark file, which is removed before each test. Expected lists are written out in order,
 * because a bookmark's position is what ties list, dialog rows, menu items and numbered file keys
 * together. Handlers for modal dialogs and recorders for message boxes are set up before the
 * action that opens them is triggered.
 */
#include "browser/Bookmarks.h"
#include "browser/BrowseBookmarks.h"
#include "browser/FormBook.h"
#include "browser/FormBrowse.h"
#include "browser/FormEditBook.h"

#include "../editor/dialogs/DialogTestSupport.h"
#include "BrowseTestSupport.h"
#include "TestSupport.h"
#include "platform/PathBytes.h"
#include "services/HashIni.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QStandardPaths>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

using namespace vell;
using namespace vell::test;

namespace {

// The order of items becomes the index order, so the first one is Item(0), row 0 of the manager
// and the first menu item. Tests below address bookmarks by these positions.
TBookmarkManager MakeList(const std::vector<TBookmark>& items) {
    TBookmarkManager list;
    for (const TBookmark& item : items)
        list.Add() = item;
    return list;
}

// Reads the captions from the list itself, while RowCaptions reads them from the widget's rows.
// Comparing the two shows that a sort or move reached both.
std::vector<std::string> Captions(const TBookmarkManager& list) {
    std::vector<std::string> captions;
    for (int32_t i = 0; i < list.Count(); ++i)
        captions.push_back(list.Item(i)->Caption);
    return captions;
}

std::vector<std::string> RowCaptions(const TFormEditBook& form) {
    std::vector<std::string> captions;
    for (int i = 0; i < form.ListView()->topLevelItemCount(); ++i)
        captions.push_back(form.ListView()->topLevelItem(i)->text(0).toStdString());
    return captions;
}

class BookmarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowserEnvironment();
        StartLanguage();
    }
    // Googletest builds a new fixture object for each test, so no test finds a bookmark file left
    // here by another.
    TempDir Dir;
};

TEST_F(BookmarksTest, ReadingStopsAtAGapSkipsEmptyFoldersAndTakesDefaults) {
    const std::string file = Dir.File("bookmark.ini");
    // Three ways an entry can fall short: Path1 is there but empty, so it is skipped and reading
    // goes on to Path2; Path3 is absent, so reading ends and Path4 is not reached. That leaves
    // entries 0 and 2, stored as items 0 and 1. Sub0=2 reads as bsExclude, and 7 is no valid
    // option.
    WriteFileBytes(file, "[Bookmark]\r\nPath0=/a\r\nName0=A\r\nSub0=2\r\nPath1=\r\nName1=gone\r\nPath2=/c\r\n"
                         "Sub2=7\r\nPath4=/after-gap\r\n");
    TBookmarkManager list;
    LoadBookmarks(list, file);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(*list.Item(0), (TBookmark{"A", "/a", bsExclude}));
    // No name: the folder; an option out of range: keep the current state.
    EXPECT_EQ(*list.Item(1), (TBookmark{"/c", "/c", bsKeep}));
}

// HOME and XDG_CONFIG_HOME pointed elsewhere for a test, and back afterwards.
class TUserHome {
public:
    TUserHome(const std::string& home, const std::string& config) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // The old value is copied before setenv runs below, since the pointer getenv returned
            // may not survive a change of the environment. A variable that was not set is kept as
            // nullopt, distinct from one set to an empty string.
            FSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    // A variable that had no value is removed again rather than set to an empty string. Running
    // this in the destructor restores the environment even when a failed ASSERT leaves the test
    // early.
    ~TUserHome() {
        for (const auto& [name, value] : FSaved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST_F(BookmarksTest, DefaultsNameTheDesktopsUserFoldersThatAreThere) {
    namespace fs = std::filesystem;
    const std::string home = Dir.File("home");
    fs::create_directories(home + "/Schreibtisch");
    fs::create_directories(Dir.File("config"));
    // $HOME in these values stands for the home set by TUserHome below. Only Schreibtisch exists
    // at first, so one of the two named folders can become a bookmark.
    WriteFileBytes(Dir.File("config/user-dirs.dirs"),
                   "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    TUserHome user(home, Dir.File("config"));
    const auto defaults = [&] {
        // Each call has to look like a first start, so the file goes before the list is loaded.
        // Removing a file that is not there is no error.
        fs::remove(Dir.File("bookmark.ini"));
        TBookmarkManager list;
        LoadBookmarks(list, Dir.File("bookmark.ini"));
        std::vector<TBookmark> items;
        for (int32_t i = 0; i < list.Count(); ++i)
            items.push_back(*list.Item(i));
        return items;
    };
    // The documents folder named there is missing: no bookmark of it.
    EXPECT_EQ(defaults(), (std::vector<TBookmark>{{"Desktop", home + "/Schreibtisch", bsKeep}}));
    fs::create_directories(home + "/Dokumente");
    EXPECT_EQ(defaults(), (std::vector<TBookmark>{{"Desktop", home + "/Schreibtisch", bsKeep},
                                                  {"Documents", home + "/Dokumente", bsKeep}}));
    // Set to the home folder, the desktop has no such folder.
    WriteFileBytes(Dir.File("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/\"\n");
    // The rewritten user-dirs.dirs no longer names a documents folder, so the usual Documents
    // below home is the one expected.
    fs::create_directories(home + "/Documents");
    EXPECT_EQ(defaults(), (std::vector<TBookmark>{{"Documents", home + "/Documents", bsKeep}}));
}

TEST_F(BookmarksTest, DefaultsComeOnlyUntilTheListWasSaved) {
    const std::string file = Dir.File("bookmark.ini");
    std::filesystem::create_directories(Dir.File("home/Desktop"));
    std::filesystem::create_directories(Dir.File("home/Documents"));
    // The config folder is never created here, so no user-dirs.dirs names the folders and the
    // plain Desktop and Documents are found. The object must exist before LoadBookmarks, which
    // looks the folders up.
    TUserHome user(Dir.File("home"), Dir.File("config"));
    TBookmarkManager list;
    LoadBookmarks(list, file);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(0)->Caption, "Desktop");
    EXPECT_EQ(list.Item(0)->Folder,
              NormalFolder(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString()));
    EXPECT_EQ(list.Item(1)->Caption, "Documents");

    // Everything deleted and saved: the defaults stay away.
    list.Clear();
    // Saving an empty list still leaves a trace in the file, the Used flag in section Common that
    // the next test reads. It tells an emptied list from one that was never saved.
    SaveBookmarks(list, file);
    LoadBookmarks(list, file);
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(BookmarksTest, SavingRewritesTheListAndKeepsOtherSections) {
    const std::string file = Dir.File("bookmark.ini");
    WriteFileBytes(file,
                   "[Bookmark]\r\nPath0=/old0\r\nPath1=/old1\r\nPath2=/old2\r\n[Other]\r\nKey=kept\r\n");
    // One entry fewer than the file holds, so Path2 must go: left behind, it would follow Path0
    // and Path1 without a gap and come back as a third bookmark. The caption with an equals sign
    // checks that a value may contain one.
    const TBookmarkManager list = MakeList({{"One", "/one", bsInclude}, {"Two=2", "/two", bsKeep}});
    SaveBookmarks(list, file);
    TBookmarkManager read;
    LoadBookmarks(read, file);
    EXPECT_TRUE(read.SameAs(list));
    THashIniFile ini(file);
    EXPECT_FALSE(ini.ValueExists("Bookmark", "Path2"));
    EXPECT_EQ(ini.ReadString("Other", "Key", ""), "kept");
    EXPECT_TRUE(ini.ReadBool("Common", "Used", false));
}

// "x/.." counts as the folder the system reaches: above a link's target when x is a link.
TEST_F(BookmarksTest, FoldersCompareExactlyAfterNormalising) {
    namespace fs = std::filesystem;
    // The scratch folder may itself lie behind a symbolic link. Starting from its canonical path
    // leaves ln as the only link in the paths compared.
    const std::string root = fs::canonical(Dir.Path()).string();
    fs::create_directories(root + "/Pics");
    fs::create_directories(root + "/x");
    fs::create_directories(root + "/far/sub/Pics");
    fs::create_directory_symlink(root + "/far/sub", root + "/ln");
    const TBookmarkManager list = MakeList({{"a", root + "/Pics/", bsKeep}});
    EXPECT_NE(list.FindByFolder(root + "/Pics"), nullptr);
    EXPECT_NE(list.FindByFolder(root + "/x/../Pics//"), nullptr);
    // ln leads to far/sub, so the first .. reaches far and the second reaches root, which gives
    // root/Pics. Cutting out names as text would end one level too high.
    EXPECT_NE(list.FindByFolder(root + "/./ln/../../Pics"), nullptr);
    EXPECT_EQ(list.FindByFolder(root + "/ln/../Pics"), nullptr) << "that is far/Pics";
    EXPECT_EQ(list.FindByFolder(root + "/none/../Pics"), nullptr) << "no folder the system would reach";
    EXPECT_EQ(list.FindByFolder(root + "/pics"), nullptr);
    EXPECT_EQ(list.FindByFolder(root + "/Pics2"), nullptr);
}

// The manager keeps its rows and its list in one order: a sort reorders the bookmarks, and a move after
// a sort moves the bookmark the selected row shows.
TEST_F(BookmarksTest, ManagerMovesTheSelectedRowsBookmarksAfterASort) {
    TFormEditBook form(MakeList({{"c", "/c", bsKeep}, {"A", "/a", bsInclude}, {"b", "/b", bsExclude}}));
    // Sorting by the same column again reverses the order, as the second call shows. Column 2
    // sorts by the subfolder option: here keep comes first, then include, then exclude.
    form.SortBy(0);
    EXPECT_EQ(RowCaptions(form), (std::vector<std::string>{"A", "b", "c"}));
    EXPECT_EQ(Captions(form.Bookmarks()), RowCaptions(form));
    form.SortBy(0);
    EXPECT_EQ(RowCaptions(form), (std::vector<std::string>{"c", "b", "A"}));
    form.SortBy(2);
    EXPECT_EQ(RowCaptions(form), (std::vector<std::string>{"c", "A", "b"}));

    form.SelectRows({2});
    // Row 2 is the last one, so there is nothing below to move past. Moving up swaps b with A, and
    // the selection goes along to row 1, so repeated moves carry the same bookmark.
    EXPECT_FALSE(form.actMoveDown->isEnabled());
    form.actMoveUp->trigger();
    EXPECT_EQ(RowCaptions(form), (std::vector<std::string>{"c", "b", "A"}));
    EXPECT_EQ(Captions(form.Bookmarks()), RowCaptions(form));
    EXPECT_EQ(form.SelectedRows(), (std::vector<int32_t>{1}));
    EXPECT_EQ(form.Bookmarks().Item(1)->Folder, "/b");

    // A block of rows moves as one.
    form.SelectRows({0, 1});
    // The block touches the top, so it cannot go up. Moving down takes c and b past A, from c, b,
    // A to A, c, b, with both rows still selected.
    EXPECT_FALSE(form.actMoveUp->isEnabled());
    form.actMoveDown->trigger();
    EXPECT_EQ(Captions(form.Bookmarks()), (std::vector<std::string>{"A", "c", "b"}));
    EXPECT_EQ(form.SelectedRows(), (std::vector<int32_t>{1, 2}));
}

TEST_F(BookmarksTest, ManagerDeletesAfterAskingAndJumpsToOneRow) {
    TFormEditBook form(MakeList({{"a", "/a", bsKeep}, {"b", "/b", bsKeep}, {"c", "/c", bsKeep}}));
    form.SelectRows({0, 2});
    // A jump needs a single target, so two selected rows disable it.
    EXPECT_FALSE(form.actJump->isEnabled());
    {
        // The recorder answers the question with Cancel and lasts only for this block, so the next
        // block can give the other answer.
        RecordingMessages answer(mrCancel);
        form.actDel->trigger();
        ASSERT_EQ(answer.Messages.size(), 1u);
    }
    EXPECT_EQ(form.Bookmarks().Count(), 3);
    {
        // Rows 0 and 2 are not neighbours. Removing row 0 shifts the later ones up, yet b must be
        // the one that stays.
        RecordingMessages answer(mrOk);
        form.actDel->trigger();
    }
    EXPECT_EQ(Captions(form.Bookmarks()), (std::vector<std::string>{"b"}));
    EXPECT_EQ(RowCaptions(form), (std::vector<std::string>{"b"}));

    form.SelectRows({0});
    // The form was never shown modally, so the outcome is read from result() and JumpIndex(),
    // which the caller of the dialog would use to find the bookmark.
    form.actJump->trigger();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.JumpIndex(), 0);
}

TEST_F(BookmarksTest, ManagerEditsTheSelectedBookmarkInTheDialog) {
    TFormEditBook form(MakeList({{"a", "/a", bsKeep}, {"b", "/b", bsKeep}}));
    form.SelectRows({1});
    // Registered before the trigger, because the edit dialog is open and closed again by the time
    // trigger() returns. The path check shows that the dialog was filled from the selected row,
    // not from the first.
    WhenModal<TFormBook>([](TFormBook& dialog) {
        EXPECT_EQ(dialog.findChild<QLineEdit*>("EditPath")->text(), "/b");
        dialog.findChild<QLineEdit*>("EditCap")->setText("renamed");
        dialog.accept();
    });
    form.actEdit->trigger();
    EXPECT_EQ(form.Bookmarks().Item(1)->Caption, "renamed");
    EXPECT_EQ(RowCaptions(form)[1], "renamed");
}

class BrowserBookmarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowserEnvironment();
        ClearSettings();
        StartLanguage();
        // This file lies outside Dir and is shared by the tests here, so a list saved by an
        // earlier one would show up in the new window.
        std::filesystem::remove(BookmarkFileName());
        std::filesystem::create_directories(Dir.File("sub"));
        // One picture lies in the folder and one below it, so the thumbnail count tells whether
        // subfolders are listed: 1 without, 2 with.
        WriteBmp(Dir.File("top.bmp"), 4, 4);
        WriteBmp(Dir.File("sub/inner.bmp"), 4, 4);
        Form = std::make_unique<TFormBrowse>(Dir.Path(), TThumbLoader{}, false);
    }
    std::vector<std::string> MenuCaptions() {
        std::vector<std::string> captions;
        for (QAction* item : Form->Bookmarks()->MenuItems())
            captions.push_back(item->text().toStdString());
        return captions;
    }
    TempDir Dir;
    // Declared after Dir and so destroyed before it: the window is gone when its folder is
    // deleted.
    std::unique_ptr<TFormBrowse> Form;
};

TEST_F(BrowserBookmarksTest, AddingAsksBeforeASecondBookmarkOfAFolderAndWritesAtOnce) {
    // With the bookmark file removed, the window may have started with the default bookmarks. The
    // counts below need an empty list.
    Form->Bookmarks()->SetBookmarks({});
    const auto add = [this](const char* caption) {
        WhenModal<TFormBook>([caption](TFormBook& dialog) {
            dialog.findChild<QLineEdit*>("EditCap")->setText(caption);
            dialog.accept();
        });
        Form->findChild<QAction*>("actBookAdd")->trigger();
    };
    add("here & there");
    // Qt reads a single & in an action's text as the mark of a shortcut key, so the menu doubles
    // it. The bookmark's caption keeps one.
    EXPECT_EQ(MenuCaptions(), (std::vector<std::string>{"here && there"}));
    TBookmarkManager stored;
    LoadBookmarks(stored, BookmarkFileName());
    ASSERT_EQ(stored.Count(), 1);
    EXPECT_EQ(stored.Item(0)->Folder, Form->CurrentFolder());
    {
        RecordingMessages answer(mrCancel);
        // The caption differs but the folder is the same, and the folder is what brings up the
        // question.
        add("again");
        EXPECT_EQ(answer.Messages.size(), 1u);
    }
    EXPECT_EQ(Form->Bookmarks()->Bookmarks().Count(), 1);
    {
        RecordingMessages answer(mrOk);
        add("again");
    }
    EXPECT_EQ(Form->Bookmarks()->Bookmarks().Count(), 2);
}

TEST_F(BrowserBookmarksTest, ManagedOrderIsTheMenuOrderAndJumpsSetSubfolders) {
    Form->Bookmarks()->SetBookmarks(
        MakeList({{"zeta", Dir.Path(), bsInclude}, {"alpha", "/nowhere/at/all", bsKeep}}));
    WhenModal<TFormEditBook>([](TFormEditBook& manager) {
        manager.SortBy(0);
        // Rejecting the manager does not undo the sort: the menu and the stored file below both
        // have the new order.
        manager.reject();
    });
    Form->findChild<QAction*>("actBookEdit")->trigger();
    EXPECT_EQ(MenuCaptions(), (std::vector<std::string>{"alpha", "zeta"}));
    TBookmarkManager stored;
    LoadBookmarks(stored, BookmarkFileName());
    EXPECT_EQ(Captions(stored), (std::vector<std::string>{"alpha", "zeta"}));

    // A folder that is gone: a box says so, and the view stays.
    {
        RecordingMessages answer;
        Form->Bookmarks()->MenuItems()[0]->trigger();
        // The jump runs from the event loop, after the menu's handler.
        QCoreApplication::processEvents();
        ASSERT_EQ(answer.Messages.size(), 1u);
        EXPECT_NE(answer.Messages[0].Text.find("/nowhere/at/all"), std::string::npos);
        EXPECT_EQ(answer.Messages[0].Icon, miWarning);
    }
    EXPECT_EQ(Form->CurrentFolder(), Dir.Path());
    // The bookmark of the missing folder stays in the list, and its owner decides whether to
    // delete it.
    EXPECT_EQ(Form->Bookmarks()->Bookmarks().Count(), 2);
    // The folder shown already, with subfolders this time: rescanned.
    ASSERT_FALSE(Form->IncludeSubfolders());
    // The starting state is pinned down first, so the count of 2 after the jump can only come from
    // the rescan with subfolders.
    ASSERT_EQ(Form->ThumbList().Count(), 1);
    Form->Bookmarks()->MenuItems()[1]->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form->IncludeSubfolders());
    EXPECT_EQ(Form->ThumbList().Count(), 2);
}

// A bookmark of a folder whose name is not UTF-8: added from the window showing it, edited in the dialog
// without touching the folder, written so the file stays text, and jumped to after a restart. A UTF-8
// folder is written as it always was.
TEST_F(BrowserBookmarksTest, AFolderWhoseNameIsNotUtf8IsBookmarkedByItsBytes) {
    // The bytes FF and FE occur nowhere in valid UTF-8, so a round trip through plain UTF-8
    // decoding would lose this name.
    const std::string odd = Dir.File(std::string("odd\xFF\xFE"));
    std::filesystem::create_directories(odd);
    WriteBmp(odd + "/in.bmp", 4, 4);
    Form->Bookmarks()->SetBookmarks(MakeList({{"plain", Dir.Path(), bsKeep}}));
    Form->SetFolder(odd);
    ASSERT_EQ(Form->CurrentFolder(), odd);
    WhenModal<TFormBook>([this](TFormBook& dialog) {
        auto* path = dialog.findChild<QLineEdit*>("EditPath");
        EXPECT_EQ(path->text(), PathText(Form->CurrentFolder()));
        // Only the caption is changed; the folder's text is typed over with itself.
        path->setText(path->text());
        dialog.findChild<QLineEdit*>("EditCap")->setText("odd one");
        dialog.accept();
    });
    Form->findChild<QAction*>("actBookAdd")->trigger();
    ASSERT_EQ(Form->Bookmarks()->Bookmarks().Count(), 2);
    EXPECT_EQ(Form->Bookmarks()->Bookmarks().Item(1)->Folder, odd);

    // Read as raw bytes, since LoadBookmarks would turn both forms back into folders and hide how
    // they were written. Path0 is the plain path, Path1 a file URL.
    const std::string text = ReadFileBytes(BookmarkFileName());
    EXPECT_NE(text.find("Path0=" + Dir.Path() + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Path1=file://"), std::string::npos) << text;
    EXPECT_TRUE(IsTextPath(text));

    // A restart: the menu item leads to the folder.
    Form = std::make_unique<TFormBrowse>(Dir.Path(), TThumbLoader{}, false);
    ASSERT_EQ(MenuCaptions(), (std::vector<std::string>{"plain", "odd one"}));
    Form->Bookmarks()->MenuItems()[1]->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->CurrentFolder(), odd);
    ASSERT_EQ(Form->ThumbList().Count(), 1);
    // The full path is compared byte for byte, which shows that the folder's name came back from
    // the file unchanged.
    EXPECT_EQ(Form->ThumbList().Item(0)->Path, odd + "/in.bmp");
}

} // namespace
