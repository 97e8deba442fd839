#include "browser/BrowseFileActions.h"
#include "browser/BrowseText.h"
#include "browser/FormBrowse.h"
#include "browser/ThumbListModel.h"

#include "BrowseTestSupport.h"
#include "TestSupport.h"
#include "TrashTestSupport.h"
#include "platform/PathBytes.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

using namespace vell;
using namespace vell::test;

namespace fs = std::filesystem;

namespace {

class BrowseFileActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowserEnvironment();
        ClearSettings();
        StartLanguage();
        WriteBmp(Shown.File("shown.bmp"), 4, 4);
        Form = std::make_unique<TFormBrowse>(Shown.Path(), TThumbLoader{}, false);
        Form->resize(600, 400);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        Actions().AskReplace = [this](const std::string& target) {
            Asked.push_back(target);
            return TCollisionAnswer::Skip;
        };
    }
    void TearDown() override { Form.reset(); }
    TBrowseFileActions& Actions() { return *Form->FileActions(); }
    // What is in the scratch home trash, by the paths its infos give.
    std::vector<std::string> Trashed() const { return TrashedPaths(Data.File("Trash")); }
    std::string RealShown(const std::string& name) const {
        return fs::canonical(Shown.Path()).string() + "/" + name;
    }

    // A drop of files onto the grid's panel as the window gets it from the desktop.
    bool Drop(const std::vector<std::string>& files, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& file : files)
            urls.push_back(UrlOfPath(file));
        data.setUrls(urls);
        const QPointF at(50, 50);
        const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at.toPoint(), allowed, &data, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(Form->PanelView(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(at, allowed, &data, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(Form->PanelView(), &drop);
        QCoreApplication::processEvents();
        return drop.isAccepted();
    }

    // Never the user's trash.
    TempDir Data;
    const TDataHome Home{Data.Path()};
    TempDir Shown, Other;
    std::unique_ptr<TFormBrowse> Form;
    std::vector<std::string> Asked;
};

// Clicks the item of the next menu that pops up, with the mouse, as the user does: press and release
// land in the menu's own handlers. True once clicked.
std::shared_ptr<bool> ClickInNextMenu(const QString& text) {
    auto clicked = std::make_shared<bool>(false);
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, text, clicked] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        // One menu, one click: the click may delete the menu, so nothing of it is touched afterwards.
        poll->deleteLater();
        for (QAction* action : menu->actions()) {
            if (action->text() != text) continue;
            const QPoint at = menu->actionGeometry(action).center();
            QTest::mouseMove(menu, at);
            *clicked = true;
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
            return;
        }
    });
    poll->start();
    return clicked;
}

TEST_F(BrowseFileActionsTest, DropsMoveOnOneFileSystemCopyFromAnotherAndAskBeforeReplacing) {
    WriteBmp(Other.File("moved.bmp"), 4, 4);
    ASSERT_TRUE(Drop({Other.File("moved.bmp")}));
    EXPECT_FALSE(fs::exists(Other.File("moved.bmp")));
    EXPECT_TRUE(fs::exists(Shown.File("moved.bmp")));
    EXPECT_NE(Form->ThumbList().Find(Shown.File("moved.bmp")), nullptr);

    // Another file system (as the device numbers say): copied.
    Actions().DeviceOf = [this](const std::string& path, uint64_t& device) {
        device = path.rfind(Shown.Path(), 0) == 0 ? 1 : 2;
        return true;
    };
    WriteBmp(Other.File("copied.bmp"), 4, 4);
    ASSERT_TRUE(Drop({Other.File("copied.bmp")}));
    EXPECT_TRUE(fs::exists(Other.File("copied.bmp")));
    EXPECT_TRUE(fs::exists(Shown.File("copied.bmp")));

    // Onto a name that is there: asked first (and skipped here).
    WriteBmp(Other.File("shown.bmp"), 8, 8);
    const std::string before = ReadFileBytes(Shown.File("shown.bmp"));
    ASSERT_TRUE(Drop({Other.File("shown.bmp")}, Qt::ShiftModifier));
    EXPECT_EQ(Asked, std::vector<std::string>{Shown.File("shown.bmp")});
    EXPECT_EQ(ReadFileBytes(Shown.File("shown.bmp")), before);
    EXPECT_TRUE(fs::exists(Other.File("shown.bmp")));
}

TEST_F(BrowseFileActionsTest, DropsOntoTheirOwnFolderOrWithSubfoldersListedAreRefused) {
    EXPECT_FALSE(Drop({Shown.File("shown.bmp")}));
    WriteBmp(Other.File("a.bmp"), 4, 4);
    Form->findChild<QCheckBox*>("CheckSub")->setChecked(true);
    EXPECT_FALSE(Drop({Other.File("a.bmp")}));
    EXPECT_TRUE(fs::exists(Other.File("a.bmp")));
}

// Delete twice removes two neighbouring files: after a deletion the file after it is current, the last
// one when the deleted file was last. Shift+Delete does the same.
TEST_F(BrowseFileActionsTest, DeleteKeyTrashesTheCurrentFileAndTheNextOneBecomesCurrent) {
    for (const char* name : {"a1.bmp", "a2.bmp", "a3.bmp", "a4.bmp"})
        WriteBmp(Shown.File(name), 4, 4);
    Form->Rescan();
    std::vector<std::string> trashed;
    const auto countTrashed = [&] {
        trashed.clear();
        for (const std::string& path : Trashed())
            trashed.push_back(fs::path(path).filename().string());
        std::sort(trashed.begin(), trashed.end());
        return trashed.size();
    };
    const auto currentName = [&] {
        return Form->CurrentThumbnail() ? fs::path(Form->CurrentThumbnail()->Path).filename().string()
                                        : std::string();
    };
    const auto pressDelete = [&](size_t expectTrashed, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        QTest::keyClick(Form->Grid(), Qt::Key_Delete, keys);
        return Eventually([&] { return countTrashed() == expectTrashed; }, 5000);
    };
    Form->SetCurrentThumbnail(Form->ThumbList().Find(Shown.File("a2.bmp")));
    ASSERT_TRUE(pressDelete(1));
    EXPECT_EQ(currentName(), "a3.bmp");
    ASSERT_TRUE(pressDelete(2, Qt::ShiftModifier));
    EXPECT_EQ(currentName(), "a4.bmp");
    Form->SetCurrentThumbnail(Form->ThumbList().Find(Shown.File("shown.bmp")));
    ASSERT_TRUE(pressDelete(3));
    EXPECT_EQ(currentName(), "a4.bmp");
    EXPECT_EQ(trashed, (std::vector<std::string>{"a2.bmp", "a3.bmp", "shown.bmp"}));
    EXPECT_FALSE(fs::exists(Shown.File("a2.bmp")));
    EXPECT_EQ(Form->ThumbList().Count(), 2);
}

TEST_F(BrowseFileActionsTest, MenuForFilesOfOneFolderOnly) {
    fs::create_directories(Shown.File("sub"));
    WriteBmp(Shown.File("sub/inner.bmp"), 4, 4);
    WriteBmp(Shown.File("second.bmp"), 4, 4);
    std::vector<QStringList> shown;
    Actions().PopupMenu = [&](QMenu* menu, const QPoint&) {
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isEnabled()) texts << action->text();
        shown.push_back(texts);
        delete menu;
    };
    // The grid: a right press on a file.
    Form->Rescan();
    const QPoint cell = Form->CellRect(0).center();
    QTest::mousePress(Form->Grid(), Qt::RightButton, Qt::NoModifier, cell);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, cell, Form->Grid()->mapToGlobal(cell));
    QCoreApplication::sendEvent(Form->Grid(), &menuEvent);
    // The button may still drag the file out: the menu comes at its release.
    EXPECT_TRUE(shown.empty());
    QTest::mouseRelease(Form->Grid(), Qt::RightButton, Qt::NoModifier, cell);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].contains("Move to Trash"));
    EXPECT_TRUE(shown[0].contains("Properties..."));

    // The detail list with subfolders: two files of one folder get a menu, one from another folder none.
    Form->findChild<QCheckBox*>("CheckSub")->setChecked(true);
    Form->SetViewIndex(0);
    QTreeView* list = Form->ListView();
    ASSERT_EQ(Form->ListModel()->rowCount(), 3);
    const auto menuFor = [&](std::vector<std::string> names) {
        list->selectionModel()->clearSelection();
        for (int row = 0; row < 3; ++row) {
            const std::string name = fs::path(Form->ListModel()->Thumbnail(row)->Path).filename().string();
            if (std::find(names.begin(), names.end(), name) != names.end())
                list->selectionModel()->select(Form->ListModel()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        shown.clear();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                list->viewport()->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(list->viewport(), &event);
        return shown.size();
    };
    EXPECT_EQ(menuFor({"shown.bmp", "second.bmp"}), 1u);
    EXPECT_FALSE(shown[0].contains("Properties..."));
    EXPECT_EQ(menuFor({"shown.bmp", "inner.bmp"}), 0u);
}

// The menu's item runs its file operation after the menu is gone: the trash and the rescan that follows
// (which lets events in) never run inside the menu's own release handler.
// The detail list takes Delete as the grid does, for every selected row, with Shift as without; a name
// being edited keeps the key to itself.
TEST_F(BrowseFileActionsTest, DeleteKeyTrashesTheSelectedRowsOfTheDetailList) {
    for (const char* name : {"a1.bmp", "a2.bmp", "a3.bmp", "a4.bmp"})
        WriteBmp(Shown.File(name), 4, 4);
    Form->Rescan();
    Form->SetViewIndex(0);
    QTreeView* list = Form->ListView();
    list->setFocus();
    const auto select = [&](const std::vector<std::string>& names) {
        QItemSelectionModel* selection = list->selectionModel();
        selection->clearSelection();
        for (const std::string& name : names) {
            const int row = Form->ListModel()->RowOf(Form->ThumbList().Find(Shown.File(name)));
            ASSERT_GE(row, 0) << name;
            selection->setCurrentIndex(Form->ListModel()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    };
    const auto trashedNames = [&] {
        std::vector<std::string> names;
        for (const std::string& path : Trashed())
            names.push_back(fs::path(path).filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    select({"a2.bmp", "a3.bmp"});
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_TRUE(Eventually([&] { return trashedNames().size() == 2; }, 5000));
    EXPECT_EQ(trashedNames(), (std::vector<std::string>{"a2.bmp", "a3.bmp"}));
    EXPECT_EQ(Form->ListModel()->rowCount(), 3);

    select({"a4.bmp"});
    QTest::keyClick(list, Qt::Key_Delete, Qt::ShiftModifier);
    ASSERT_TRUE(Eventually([&] { return trashedNames().size() == 3; }, 5000));
    EXPECT_FALSE(fs::exists(Shown.File("a4.bmp")));

    select({"a1.bmp"});
    list->edit(list->currentIndex());
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor, list);
    QTest::keyClick(editor, Qt::Key_Home);
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClick(editor, Qt::Key_Delete, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(trashedNames().size(), 3u);
    EXPECT_TRUE(fs::exists(Shown.File("a1.bmp")));
}

TEST_F(BrowseFileActionsTest, MoveToTrashFromTheRealMenuInTheGridAndTheList) {
    for (int i = 0; i < 6; ++i)
        WriteBmp(Shown.File("f" + std::to_string(i) + ".bmp"), 4, 4);
    Form->Rescan();
    const QString trash = Text("Browser", "MoveToTrash");
    int32_t expected = Form->ThumbList().Count();
    ASSERT_EQ(expected, 7);
    for (int round = 0; round < 3; ++round) {
        // The grid: a right press on the current file and its release.
        TThumbnail* thumb = Form->ThumbList().Item(1);
        ASSERT_NE(thumb, nullptr);
        const std::string path = thumb->Path;
        const std::string next = Form->ThumbList().Item(2)->Path;
        const QPoint cell = Form->CellRect(1).center();
        QTest::mousePress(Form->Grid(), Qt::RightButton, Qt::NoModifier, cell);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, cell, Form->Grid()->mapToGlobal(cell));
        const std::shared_ptr<bool> clicked = ClickInNextMenu(trash);
        QCoreApplication::sendEvent(Form->Grid(), &menuEvent);
        QTest::mouseRelease(Form->Grid(), Qt::RightButton, Qt::NoModifier, cell);
        EXPECT_TRUE(*clicked);
        ASSERT_TRUE(Eventually([&] { return Form->ThumbList().Count() == expected - 1; }, 5000)) << round;
        --expected;
        EXPECT_FALSE(fs::exists(path));
        ASSERT_NE(Form->CurrentThumbnail(), nullptr);
        EXPECT_EQ(Form->CurrentThumbnail()->Path, next);
        QCoreApplication::processEvents();
    }
    Form->SetViewIndex(0);
    QTreeView* list = Form->ListView();
    for (int round = 0; round < 3; ++round) {
        const QModelIndex row = Form->ListModel()->index(1, 0);
        const std::string path = Form->ListModel()->Thumbnail(1)->Path;
        // The row after it; in the last round the trashed row is the last one, and the one before follows.
        const int rows = Form->ListModel()->rowCount();
        const std::string next = Form->ListModel()->Thumbnail(rows > 2 ? 2 : 0)->Path;
        list->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
        const QPoint at = list->visualRect(row).center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        const std::shared_ptr<bool> clicked = ClickInNextMenu(trash);
        QCoreApplication::sendEvent(list->viewport(), &menuEvent);
        EXPECT_TRUE(*clicked);
        ASSERT_TRUE(Eventually([&] { return Form->ListModel()->rowCount() == expected - 1; }, 5000)) << round;
        --expected;
        EXPECT_FALSE(fs::exists(path));
        // The row after the trashed one is current.
        ASSERT_NE(Form->CurrentThumbnail(), nullptr);
        EXPECT_EQ(Form->CurrentThumbnail()->Path, next);
        EXPECT_EQ(list->currentIndex().row(), rows > 2 ? 1 : 0);
        QCoreApplication::processEvents();
    }
}

std::string Japanese(int characters) {
    std::string text;
    for (int i = 0; i < characters; ++i)
        text += "\xE6\x97\xA5";
    return text;
}

// Names real folders hold, through the window's own Delete key and menu: each reaches the trash, whose
// info gives its own bytes back, nothing asks to delete for good, and the window answers throughout.
TEST_F(BrowseFileActionsTest, EveryNameGoesToTheTrashFromTheKeyAndTheMenuAndItsInfoReadsBack) {
    RecordingMessages boxes(mrNo);
    const std::vector<std::string> names{
        std::string(246, 'a') + ".bmp",     // 250 bytes
        std::string(246, 'a') + ".bmp",     // the same name again, the first one in the trash
        std::string(251, 'b') + ".bmp",     // 255 bytes
        Japanese(81) + ".bmp",              // 247 bytes
        Japanese(81) + ".bmp",              // again
        "new\nline.bmp",                    // a newline
        "a%20b.bmp",                        // an escape that is no escape
        std::string("bad\xFF\xFEutf8.bmp"), // not UTF-8
    };
    const QString trash = Text("Browser", "MoveToTrash");
    std::vector<std::string> expected;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string path = Shown.File(names[i]);
        WriteBmp(path, 4, 4);
        Form->Rescan();
        TThumbnail* thumb = Form->ThumbList().Find(path);
        ASSERT_NE(thumb, nullptr) << i;
        Form->SetCurrentThumbnail(thumb);
        if (i % 2 == 0) {
            QTest::keyClick(Form->Grid(), Qt::Key_Delete);
        } else {
            const QPoint cell = Form->CellRect(Form->ThumbList().IndexOf(thumb)).center();
            QTest::mousePress(Form->Grid(), Qt::RightButton, Qt::NoModifier, cell);
            QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, cell, Form->Grid()->mapToGlobal(cell));
            const std::shared_ptr<bool> clicked = ClickInNextMenu(trash);
            QCoreApplication::sendEvent(Form->Grid(), &menuEvent);
            QTest::mouseRelease(Form->Grid(), Qt::RightButton, Qt::NoModifier, cell);
            EXPECT_TRUE(*clicked) << i;
        }
        ASSERT_TRUE(Eventually([&] { return !fs::exists(path); }, 5000)) << i;
        EXPECT_EQ(Form->ThumbList().Find(path), nullptr) << i;
        expected.push_back(RealShown(names[i]));
    }
    std::vector<std::string> trashed = Trashed();
    std::sort(trashed.begin(), trashed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(trashed, expected);
    EXPECT_TRUE(boxes.Messages.empty()) << boxes.Messages.front().Text;
}

// "Delete it for good?" only where no trash can take a file that is there; a file removed outside
// meanwhile leaves the view without a word.
TEST_F(BrowseFileActionsTest, DeletingForGoodIsAskedOnlyForAFileNoTrashCanTake) {
    Form->findChild<QCheckBox*>("CheckRefresh")->setChecked(false);
    WriteBmp(Shown.File("gone.bmp"), 4, 4);
    Form->Rescan();
    ASSERT_EQ(Form->ThumbList().Count(), 2);
    fs::remove(Shown.File("gone.bmp"));
    {
        RecordingMessages boxes(mrYes);
        Form->SetCurrentThumbnail(Form->ThumbList().Find(Shown.File("gone.bmp")));
        QTest::keyClick(Form->Grid(), Qt::Key_Delete);
        ASSERT_TRUE(Eventually([&] { return Form->ThumbList().Count() == 1; }, 5000));
        EXPECT_TRUE(boxes.Messages.empty());
        EXPECT_TRUE(Trashed().empty());
    }
    // No trash can be made in this home: asked, and No keeps the file.
    WriteFileBytes(Data.File("Trash"), "in the way");
    for (const int32_t answer : {mrNo, mrYes}) {
        RecordingMessages boxes(answer);
        Form->SetCurrentThumbnail(Form->ThumbList().Find(Shown.File("shown.bmp")));
        QTest::keyClick(Form->Grid(), Qt::Key_Delete);
        ASSERT_TRUE(Eventually([&] { return !boxes.Messages.empty(); }, 5000));
        QCoreApplication::processEvents();
        ASSERT_EQ(boxes.Messages.size(), 1u);
        EXPECT_NE(boxes.Messages[0].Text.find(Shown.File("shown.bmp")), std::string::npos);
        EXPECT_EQ(fs::exists(Shown.File("shown.bmp")), answer == mrNo);
    }
}

// A name that is not UTF-8 is a file like any other: dragged out as a URL of its bytes, copied and moved
// by a drop, and the menu's Copy puts the same URL on the clipboard.
TEST_F(BrowseFileActionsTest, ANameThatIsNotUtf8DragsOutAndDropsInByItsBytes) {
    const std::string odd = std::string("bad\xFF\xFEutf8 %20.bmp");
    WriteBmp(Shown.File(odd), 4, 4);
    Form->Rescan();
    TThumbnail* thumb = Form->ThumbList().Find(Shown.File(odd));
    ASSERT_NE(thumb, nullptr);
    QList<QUrl> carried;
    Actions().RunDrag = [&](QDrag* drag) {
        carried = drag->mimeData()->urls();
        return Qt::CopyAction;
    };
    const QPoint cell = Form->CellRect(Form->ThumbList().IndexOf(thumb)).center();
    QTest::mousePress(Form->Grid(), Qt::LeftButton, Qt::NoModifier, cell);
    QMouseEvent move(QEvent::MouseMove, QPointF(cell + QPoint(12, 0)),
                     Form->Grid()->mapToGlobal(QPointF(cell)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form->Grid(), &move);
    QTest::mouseRelease(Form->Grid(), Qt::LeftButton, Qt::NoModifier, cell + QPoint(12, 0));
    ASSERT_EQ(carried.size(), 1);
    EXPECT_NE(carried[0].toEncoded().indexOf("bad%FF%FEutf8%20%2520.bmp"), -1)
        << carried[0].toEncoded().data();
    EXPECT_EQ(PathOfUrl(carried[0]), Shown.File(odd));

    // Dropped in from another folder: copied (Ctrl) and moved under the same bytes.
    const std::string other = std::string("other\xE9.bmp");
    WriteBmp(Other.File(other), 4, 4);
    {
        QMimeData data;
        data.setUrls({UrlOfPath(Other.File(other))});
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::ControlModifier);
        QCoreApplication::sendEvent(Form->PanelView(), &enter);
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::ControlModifier);
        QCoreApplication::sendEvent(Form->PanelView(), &drop);
        ASSERT_TRUE(drop.isAccepted());
    }
    ASSERT_TRUE(Eventually([&] { return fs::exists(Shown.File(other)); }, 5000));
    EXPECT_TRUE(fs::exists(Other.File(other)));
    fs::remove(Shown.File(other));
    ASSERT_TRUE(Drop({Other.File(other)}));
    ASSERT_TRUE(Eventually([&] { return fs::exists(Shown.File(other)); }, 5000));
    EXPECT_FALSE(fs::exists(Other.File(other)));
}

TEST_F(BrowseFileActionsTest, DragOutCarriesTheFileAndAMoveDeletesNothingHere) {
    QList<QUrl> carried;
    bool refusedOwnDrop = false;
    Actions().RunDrag = [&](QDrag* drag) {
        carried = drag->mimeData()->urls();
        // While it runs the window takes no drop of its own files.
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction | Qt::MoveAction, drag->mimeData(),
                              Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form->PanelView(), &enter);
        refusedOwnDrop = !enter.isAccepted();
        return Qt::MoveAction;
    };
    int32_t menus = 0;
    Actions().PopupMenu = [&](QMenu* menu, const QPoint&) {
        ++menus;
        delete menu;
    };
    // Either button drags; the right one's menu (which comes with its press) then never shows.
    const QPoint cell = Form->CellRect(0).center();
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        carried.clear();
        refusedOwnDrop = false;
        QTest::mousePress(Form->Grid(), button, Qt::NoModifier, cell);
        if (button == Qt::RightButton) {
            QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, cell, Form->Grid()->mapToGlobal(cell));
            QCoreApplication::sendEvent(Form->Grid(), &menuEvent);
        }
        QMouseEvent move(QEvent::MouseMove, QPointF(cell + QPoint(12, 0)),
                         Form->Grid()->mapToGlobal(QPointF(cell)), Qt::NoButton, button, Qt::NoModifier);
        QCoreApplication::sendEvent(Form->Grid(), &move);
        QTest::mouseRelease(Form->Grid(), button, Qt::NoModifier, cell + QPoint(12, 0));
        ASSERT_EQ(carried.size(), 1) << button;
        EXPECT_EQ(carried[0].toLocalFile().toStdString(), Shown.File("shown.bmp"));
        EXPECT_TRUE(refusedOwnDrop);
        EXPECT_TRUE(fs::exists(Shown.File("shown.bmp")));
    }
    EXPECT_EQ(menus, 0);
}

// A target on X takes the data after the drop, when exec has returned: the drag and its data live on
// until Qt lets the drag go, and only then does the view follow a move.
TEST_F(BrowseFileActionsTest, ADragOutKeepsItsDataUntilTheTargetHasTakenItThenTheViewFollows) {
    WriteBmp(Shown.File("second.bmp"), 4, 4);
    Form->Rescan();
    ASSERT_EQ(Form->ThumbList().Count(), 2);
    // The view follows the drag, not the folder's watch.
    Form->findChild<QCheckBox*>("CheckRefresh")->setChecked(false);
    QPointer<QDrag> running;
    Actions().RunDrag = [&](QDrag* drag) {
        running = drag;
        return Qt::MoveAction;
    };
    const QPoint cell = Form->CellRect(0).center();
    QTest::mousePress(Form->Grid(), Qt::LeftButton, Qt::NoModifier, cell);
    QMouseEvent move(QEvent::MouseMove, QPointF(cell + QPoint(12, 0)), Form->Grid()->mapToGlobal(QPointF(cell)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form->Grid(), &move);
    QTest::mouseRelease(Form->Grid(), Qt::LeftButton, Qt::NoModifier, cell + QPoint(12, 0));
    // The event loop runs on (deferred deletions included); the target has not asked yet.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ASSERT_FALSE(running.isNull());
    ASSERT_NE(running->mimeData(), nullptr);
    const QList<QUrl> urls = running->mimeData()->urls();
    ASSERT_EQ(urls.size(), 1);
    // The target takes the file (a move), then Qt lets the drag go.
    fs::rename(urls[0].toLocalFile().toStdString(), Other.File("taken.bmp"));
    EXPECT_EQ(Form->ThumbList().Count(), 2);
    delete running.data();
    ASSERT_TRUE(Eventually([&] { return Form->ThumbList().Count() == 1; }, 3000));
    EXPECT_TRUE(fs::exists(Other.File("taken.bmp")));
}

TEST_F(BrowseFileActionsTest, DragFromTheListCarriesEverySelectedRow) {
    WriteBmp(Shown.File("second.bmp"), 4, 4);
    Form->Rescan();
    Form->SetViewIndex(0);
    QTreeView* list = Form->ListView();
    ASSERT_EQ(Form->ListModel()->rowCount(), 2);
    list->selectAll();
    QList<QUrl> carried;
    Actions().RunDrag = [&](QDrag* drag) {
        carried = drag->mimeData()->urls();
        return Qt::CopyAction;
    };
    // A press on one of the selected rows keeps the others for the drag.
    const QPoint row = list->visualRect(Form->ListModel()->index(1, 0)).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, row);
    QMouseEvent move(QEvent::MouseMove, QPointF(row + QPoint(0, 8)),
                     list->viewport()->mapToGlobal(QPointF(row)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &move);
    EXPECT_EQ(carried.size(), 2);
}

} // namespace
