/*
 * Drives the browser window with key presses, mouse clicks and direct calls, then checks row
 * order, files on disk, status texts and stored settings. Files and settings are written first,
 * because the window takes both in as it is built. Pictures are loaded by a background loader: a
 * test either holds it back to see what happens without a load, or lets it run and waits until it
 * is idle before reading loaded values. Requests for a preview are caught by an event filter on
 * the window, which a test removes when it wants the window's own handling. The two rename tests
 * without the fixture call the file functions directly.
 */
#include "browser/BrowseMessages.h"
#include "browser/BrowseText.h"
#include "browser/FileRename.h"
#include "browser/FormBrowse.h"
#include "browser/FormFileProp.h"
#include "browser/FormPreview.h"
#include "browser/NameHint.h"
#include "browser/SearchBar.h"
#include "widgets/StatusPanel.h"
#include "browser/ThumbListModel.h"

#include "BrowseTestSupport.h"
#include "TestSupport.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace vell;
using namespace vell::test;

namespace fs = std::filesystem;

namespace {

// Catches the open-preview message before the window acts on it (the stand-in would start the editor).
class TPreviewCatcher : public QObject {
public:
    // In the order of the requests, repeats included. The pointers are the ones the window's list
    // hands out, so tests compare them with list items.
    std::vector<TThumbnail*> Asked;

protected:
    // Returning true ends the delivery, so the window's own handler does not see the request;
    // other events pass on with false. The cast below relies on the type check before it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != WM_OPENPREVIEW) return false;
        Asked.push_back(static_cast<TThumbnailEvent*>(event)->Thumbnail);
        return true;
    }
};

// Adds a recording loader and a preview catcher to the window fixture. TearDown is inherited and
// drops the form while both members still exist.
class BrowseViewsTest : public TBrowseWindowTest {
protected:
    // The base goes first, since it creates the application and resets settings, language and
    // options. The session bus address is then taken out of this process's environment, so that
    // results do not depend on a desktop session; the properties test counts on that.
    void SetUp() override {
        TBrowseWindowTest::SetUp();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // Pictures whose name order, size order and width order all differ.
    void WriteMixed() {
        // Rows of a 24-bit BMP are padded to four bytes, so the pixel data is 92 x 4 = 368 bytes
        // for b, 32 x 40 = 1280 for a and 60 x 2 = 120 for c. Ascending order is therefore a, b, c
        // by name, c, b, a by size and a, c, b by width, and a sort by the wrong column shows.
        WriteBmp(Dir.File("b.bmp"), 30, 4);  // widest, mid size
        WriteBmp(Dir.File("a.bmp"), 10, 40); // largest file
        WriteBmp(Dir.File("c.bmp"), 20, 2);  // smallest file
    }
    // The size is stored before the window is built because it picks the first view: 24 gives the
    // detail list, 80 the grid. With startLoader false, requested loads stay queued until
    // StartLoader is called.
    void Open(bool startLoader, int32_t size = 24) {
        WriteSettingInteger("Browse", "Size", size);
        Form = std::make_unique<TFormBrowse>(Dir.Path(), Recorder.Loader(), startLoader);
        Form->resize(900, 500);
        Form->show();
        // Cell and column positions are used for clicks later, so the window has to be on screen
        // with its layout done before a test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        Form->installEventFilter(&Catcher);
    }
    // Goes through the model, whose rows follow the chosen sort; ThumbList stays in path order
    // whatever the view shows. The names are the bytes of the path, not the displayed text.
    std::vector<std::string> RowNames() {
        std::vector<std::string> names;
        for (int32_t row = 0; row < Form->ListModel()->rowCount(); ++row)
            names.push_back(fs::path(Form->ListModel()->Thumbnail(row)->Path).filename().string());
        return names;
    }
    // A header takes its mouse input on its viewport. The point lies 8 pixels inside the section,
    // away from the edge where a press would start a column resize. The first click on a column
    // sorts ascending, a second one descending.
    void ClickHeader(int32_t column) {
        QHeaderView* header = Form->ListView()->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 8, header->height() / 2));
    }
    // Takes the lock of one thumbnail at a time, as the loader may be writing the flag from its
    // own thread. With the loader held back, a true result would mean that something loaded on the
    // test's thread.
    bool AnyTried() {
        for (int32_t i = 0; i < Form->ThumbList().Count(); ++i) {
            TThumbnail* t = Form->ThumbList().Item(i);
            std::lock_guard<std::mutex> guard(t->Lock);
            if (t->Tried) return true;
        }
        return false;
    }
    // Activation is granted by the window system some time after the request, hence the wait of up
    // to two seconds. The name hint, animation and status hover tests need an active application.
    void MakeActive() {
        Form->activateWindow();
        ASSERT_TRUE(
            Eventually([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 2000));
    }

    // The loader function given to the window keeps a pointer to this object, so it has to outlive
    // the form.
    TRecordingLoader Recorder;
    TPreviewCatcher Catcher;
};

// Headers, row order and selection are checked before the load is waited for, because they come
// from the folder alone. Dimensions, depth, frame count and icon need the loader to finish.
TEST_F(BrowseViewsTest, Size24StartsInTheDetailListWithNineColumnsAndTheFirstRowSelected) {
    WriteMixed();
    Open(true);
    EXPECT_EQ(Form->ViewIndex(), 0);
    EXPECT_TRUE(Form->ListView()->isVisible());
    EXPECT_FALSE(Form->Grid()->isVisible());
    QAbstractItemModel* model = Form->ListView()->model();
    ASSERT_EQ(model->columnCount(), 9);
    std::vector<QString> headers;
    for (int32_t c = 0; c < 9; ++c)
        headers.push_back(model->headerData(c, Qt::Horizontal).toString());
    EXPECT_EQ(headers, (std::vector<QString>{"Name", "Extension", "Folder", "Size", "Modified", "Frames",
                                             "Width", "Height", "bpp"}));
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
    EXPECT_EQ(Form->ListView()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(Form->CurrentThumbnail()->Path, Dir.File("a.bmp"));

    WaitIdle();
    // Loaded rows show the file's numbers and a 24 x 24 icon with the picture.
    const QModelIndex a = model->index(0, 0);
    EXPECT_EQ(model->index(0, TThumbListModel::colExtension).data().toString(), "bmp");
    EXPECT_EQ(model->index(0, TThumbListModel::colFolder).data().toString(),
              QString::fromStdString(Dir.Path() + "/"));
    EXPECT_EQ(model->index(0, TThumbListModel::colWidth).data().toString(), "10");
    EXPECT_EQ(model->index(0, TThumbListModel::colHeight).data().toString(), "40");
    EXPECT_EQ(model->index(0, TThumbListModel::colFrames).data().toString(), "1");
    EXPECT_EQ(model->index(0, TThumbListModel::colBpp).data().toString(), "24");
    EXPECT_EQ(
        model->index(0, TThumbListModel::colSize).data().toString(),
        QString::fromStdString(FormatThousands(static_cast<int64_t>(fs::file_size(Dir.File("a.bmp"))))));
    const QImage icon = a.data(Qt::DecorationRole).value<QPixmap>().toImage();
    ASSERT_EQ(icon.size(), QSize(24, 24));
    // The 10 x 40 picture is scaled by 24 / 40 = 0.6 to 6 x 24 and centred, which puts it in
    // columns 9 to 14: x = 12 hits the picture, x = 0 the white beside it. The mask drops the
    // alpha byte; 0x3366CC is the default colour of WriteBmp.
    EXPECT_EQ(icon.pixel(12, 12) & 0xFFFFFF, 0x3366CCu);
    EXPECT_EQ(icon.pixel(0, 12) & 0xFFFFFF, 0xFFFFFFu); // a tall picture leaves white at the sides
}

TEST_F(BrowseViewsTest, SortingBySizeDateOrNameLoadsNothingAndAClickAgainReverses) {
    WriteMixed();
    // With b left at the present, a one hour back and c two hours back, oldest first is c, a, b.
    // That differs from the name order and from both size orders, so the date sort cannot pass by
    // accident.
    fs::last_write_time(Dir.File("c.bmp"), fs::last_write_time(Dir.File("c.bmp")) - std::chrono::hours(2));
    fs::last_write_time(Dir.File("a.bmp"), fs::last_write_time(Dir.File("a.bmp")) - std::chrono::hours(1));
    Open(false);
    ClickHeader(TThumbListModel::colSize);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"c.bmp", "b.bmp", "a.bmp"}));
    ClickHeader(TThumbListModel::colSize);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
    // The last size sort was descending, yet a click on another column starts ascending again: c
    // is the oldest file and comes first.
    ClickHeader(TThumbListModel::colModified);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"c.bmp", "a.bmp", "b.bmp"}));
    ClickHeader(TThumbListModel::colName);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
    // Two separate witnesses: the flags in the list show that no thumbnail was tried, the recorder
    // that the loader function was not called.
    EXPECT_FALSE(AnyTried());
    EXPECT_TRUE(Recorder.Take().empty());
    // The selection followed its file through the sorts.
    EXPECT_EQ(Form->ListModel()->Thumbnail(Form->ListView()->currentIndex().row())->Path, Dir.File("a.bmp"));
}

// In byte order capitals come before small letters (B is 0x42, C 0x43, a 0x61), so the untouched
// list ends with a.bmp; the locale's order puts it first.
TEST_F(BrowseViewsTest, NamesSortWithTheLocaleIgnoringCase) {
    for (const char* name : {"B.bmp", "a.bmp", "C.bmp"})
        WriteBmp(Dir.File(name), 4, 4);
    Open(false);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"B.bmp", "C.bmp", "a.bmp"})); // byte order of the list
    ClickHeader(TThumbListModel::colName);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"a.bmp", "B.bmp", "C.bmp"}));
}

// A width is known only after a file has been read, so the click cannot give the final order at
// once. It queues the files, and the model sorts once more when their numbers are in.
TEST_F(BrowseViewsTest, WidthSortAsksTheLoaderAndSortsAgainWhenTheNumbersArrive) {
    WriteMixed();
    Open(false);
    ClickHeader(TThumbListModel::colWidth);
    EXPECT_FALSE(AnyTried()); // nothing loaded on this thread
    // The loader is still held back, so the three files count as pending in the model and wait in
    // the loader's queue.
    EXPECT_EQ(Form->ListModel()->PendingDetails(), 3);
    EXPECT_EQ(Form->Loader().Count(), 3);
    Form->StartLoader();
    WaitIdle();
    // An idle loader has finished reading, but its results reach the model on this thread by way
    // of events, so the model's own count is waited for as well.
    ASSERT_TRUE(Eventually([&] { return Form->ListModel()->PendingDetails() == 0; }, 5000));
    // Widths 10, 20 and 30. Without the second sort the rows would keep the order they had at the
    // click, with b.bmp ahead of c.bmp.
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"a.bmp", "c.bmp", "b.bmp"}));
    ClickHeader(TThumbListModel::colWidth);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"b.bmp", "c.bmp", "a.bmp"}));
}

TEST_F(BrowseViewsTest, SelectionSummaryAddsEverySelectedSizeIn64Bits) {
    // Sparse files of 1.5 GiB each: together past what 32 bits hold.
    for (const char* name : {"big1.bmp", "big2.bmp"}) {
        // resize_file needs an existing file, so one byte is written first. The temporary stream
        // closes at the end of this statement, before the file is grown.
        std::ofstream(Dir.File(name)).put('x');
        // 3 << 29 is 1,610,612,736, which still fits a signed 32-bit number. Two of them make
        // 3,221,225,472, past its limit of 2,147,483,647, so a sum kept in such a number would
        // come out wrong.
        fs::resize_file(Dir.File(name), int64_t(3) << 29);
    }
    WriteBmp(Dir.File("small.bmp"), 4, 4);
    std::ofstream(Dir.File("tiny.bmp")).put('x');
    Open(false);
    Form->ListView()->setFocus();
    Form->ListView()->selectAll();
    // The cast comes before the shift because 3 << 30 does not fit an int. The last 1 is the
    // single byte of tiny.bmp.
    const int64_t total = (int64_t(3) << 30) + static_cast<int64_t>(fs::file_size(Dir.File("small.bmp"))) + 1;
    EXPECT_EQ(Form->StatusPanel(0)->text().toStdString(), "4 files, " + FormatThousands(total) + " bytes");
    // One file, one byte: no plural.
    ASSERT_TRUE(Eventually([&] { return Form->ListModel()->PendingDetails() == 0; }, 5000));
    const std::vector<std::string> names = RowNames();
    // The row is looked up by name, so the check does not depend on how the list is sorted.
    const auto tiny = std::find(names.begin(), names.end(), "tiny.bmp") - names.begin();
    // ClearAndSelect replaces the selection of four files by this one row; a plain Select would
    // add to it and leave the summary as it was.
    Form->ListView()->selectionModel()->select(Form->ListModel()->index(int(tiny), 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(Form->StatusPanel(0)->text(), "1 file, 1 byte");
    Form->ListView()->clearSelection();
    EXPECT_TRUE(Form->StatusPanel(0)->text().isEmpty());
}

TEST_F(BrowseViewsTest, F2RenamesInTheListAndRefusesAnExistingName) {
    WriteMixed();
    Open(true);
    WaitIdle();
    // Collects the messages raised from here on, so that a refusal can be checked by its text.
    RecordingMessages messages;
    QTreeView* list = Form->ListView();
    list->setFocus();
    // F2 opens the editor in the current row, and indexWidget hands back that row's editor. The
    // result is null when no editor opened, which is why callers assert on it before typing.
    const auto openEditor = [list] {
        QTest::keyClick(list, Qt::Key_F2);
        return qobject_cast<QLineEdit*>(list->indexWidget(list->currentIndex()));
    };
    // A "/" is taken as typed and the rename refuses it with the warning that names it; the name stays.
    auto* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    // With the whole text selected, the typed keys replace the entire name, whatever part of it
    // the editor had selected on opening.
    editor->selectAll();
    QTest::keyClicks(editor, "sub/new.bmp");
    EXPECT_EQ(editor->text(), "sub/new.bmp");
    QTest::keyClick(editor, Qt::Key_Return);
    // The warning is raised after the key press has returned, so it is waited for instead of being
    // read at once.
    ASSERT_TRUE(Eventually([&] { return messages.Messages.size() == size_t{1}; }, 2000));
    EXPECT_EQ(messages.Messages[0].Text, Text("Browser", "InvalidFileName").toStdString() + "\n/");
    EXPECT_TRUE(fs::exists(Dir.File("a.bmp")));
    EXPECT_EQ(list->model()->index(list->currentIndex().row(), 0).data().toString(), "a.bmp");
    // Emptied so that the count of one further down can be met only by a later message.
    messages.Messages.clear();

    // The refusal left the current row in place, so F2 opens the editor on a.bmp again.
    editor = openEditor();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "subnew.bmp");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(fs::exists(Dir.File("a.bmp")));
    ASSERT_TRUE(fs::exists(Dir.File("subnew.bmp")));
    // The entry is looked up under the new path. The checks after it show that the list knows the
    // file by that path, that it is still the current one and that its frames were not dropped.
    TThumbnail* renamed = Form->ThumbList().Find(Dir.File("subnew.bmp"));
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(Form->CurrentThumbnail(), renamed);
    EXPECT_EQ(renamed->Frames.size(), 1u); // the loaded picture came along
    EXPECT_EQ(list->model()->index(list->currentIndex().row(), 0).data().toString(), "subnew.bmp");

    // Onto an existing name: refused, with a message, both files as they were.
    const std::string before = ReadFileBytes(Dir.File("b.bmp"));
    editor = openEditor();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "b.bmp");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return messages.Messages.size() == size_t{1}; }, 2000));
    EXPECT_NE(messages.Messages[0].Text.find("already exists"), std::string::npos);
    EXPECT_TRUE(fs::exists(Dir.File("subnew.bmp")));
    EXPECT_EQ(ReadFileBytes(Dir.File("b.bmp")), before);
    EXPECT_EQ(list->model()->index(list->currentIndex().row(), 0).data().toString(), "subnew.bmp");
}

TEST_F(BrowseViewsTest, RenameRefusesNamesThatLeaveTheFolderOrAreNoNames) {
    WriteMixed();
    Open(false, 80);
    RecordingMessages messages;
    TThumbnail* a = Form->ThumbList().Find(Dir.File("a.bmp"));
    // The folder exists, so a rename to sub/a.bmp would succeed if the name were passed on to the
    // system; its absence there at the end shows that the name itself was refused.
    fs::create_directories(Dir.File("sub"));
    // The last name has a NUL in the middle and is joined from parts, since a C string ends at the
    // first NUL. Passed to the system as it is, it would name a file called just "a".
    for (const QString& name : {QString("sub/a.bmp"), QString("../a.bmp"), QString("."), QString(".."),
                                QString("a") + QChar(0) + QString("b")}) {
        messages.Messages.clear();
        EXPECT_FALSE(Form->RenameThumbnail(a, name)) << name.toStdString();
        EXPECT_EQ(messages.Messages.size(), 1u) << name.toStdString();
        EXPECT_TRUE(fs::exists(Dir.File("a.bmp")));
    }
    EXPECT_FALSE(fs::exists(Dir.File("sub/a.bmp")));
    // The same name and an empty one change nothing and say nothing.
    messages.Messages.clear();
    // Both calls return false like a refusal, so the result alone does not tell a caller whether a
    // message was raised.
    EXPECT_FALSE(Form->RenameThumbnail(a, "a.bmp"));
    EXPECT_FALSE(Form->RenameThumbnail(a, ""));
    EXPECT_TRUE(messages.Messages.empty());
    // Names differing only in case are different files here.
    EXPECT_TRUE(Form->RenameThumbnail(a, "A.bmp"));
    EXPECT_TRUE(fs::exists(Dir.File("A.bmp")));
}

// A name that is not UTF-8 shows with replacement characters, but the file is found, read, previewed and
// renamed by its bytes: what the user leaves of the shown name keeps its bytes.
TEST_F(BrowseViewsTest, ANameThatIsNotUtf8LoadsPreviewsAndRenamesByItsBytes) {
    // The bytes FF and FE do not occur in UTF-8. The "u" after them is no hex digit and so ends
    // the escape.
    const std::string odd = std::string("bad\xFF\xFEutf8.bmp");
    WriteBmp(Dir.File(odd), 6, 5);
    Open(true);
    WaitIdle();
    TThumbnail* thumb = Form->ThumbList().Find(Dir.File(odd));
    ASSERT_NE(thumb, nullptr);
    {
        // The loader thread fills these fields, so they are read under the lock. The block
        // releases it before the window is driven again: the mutex is not recursive, and the
        // window taking it on this same thread would hang.
        std::lock_guard<std::mutex> guard(thumb->Lock);
        EXPECT_EQ(thumb->Width, 6);
        EXPECT_EQ(thumb->FrameCount, 1);
    }
    QTreeView* list = Form->ListView();
    const QString shown = list->model()->index(0, 0).data().toString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("bad\uFFFD"))) << shown.toStdString();

    // The list editor: "-2" typed before the extension.
    RecordingMessages messages;
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(list->indexWidget(list->currentIndex()));
    ASSERT_NE(editor, nullptr);
    // Typing over a selection would replace it, so the selection is dropped and the cursor placed
    // before the four characters of ".bmp". The typed "-2" then lands between the stem and the
    // extension, and the text on both sides stays.
    editor->deselect();
    editor->setCursorPosition(editor->text().size() - 4);
    QTest::keyClicks(editor, "-2");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    const std::string renamed = std::string("bad\xFF\xFEutf8-2.bmp");
    EXPECT_TRUE(messages.Messages.empty());
    ASSERT_TRUE(fs::exists(Dir.File(renamed)));
    EXPECT_FALSE(fs::exists(Dir.File(odd)));
    ASSERT_NE(Form->CurrentThumbnail(), nullptr);
    EXPECT_EQ(Form->CurrentThumbnail()->Path, Dir.File(renamed));

    // The grid's F2: a word put in front.
    Form->SetViewIndex(2);
    // Takes the place of the grid's name prompt: it receives the shown name, changes it in place
    // and returns true to accept it. The shown name holds replacement characters, yet the file
    // must end up with its old bytes behind the "x".
    Form->AskNewName = [](QString& name) {
        name = QStringLiteral("x") + name;
        return true;
    };
    Form->Grid()->setFocus();
    QTest::keyClick(Form->Grid(), Qt::Key_F2);
    const std::string again = "x" + renamed;
    ASSERT_TRUE(fs::exists(Dir.File(again)));

    // The preview reads it, and follows it when it is renamed once more.
    Form->removeEventFilter(&Catcher);
    QTest::keyClick(Form->Grid(), Qt::Key_Return);
    // The preview window appears first and its image is read later, so both are waited for; the
    // null test guards the call on the image.
    ASSERT_TRUE(Eventually([&] { return Form->Preview() != nullptr && Form->Preview()->Image(); }, 5000));
    EXPECT_EQ(Form->Preview()->Path(), Dir.File(again));
    EXPECT_EQ(Form->Preview()->Image()->Width(), 6);
    ASSERT_TRUE(Form->RenameThumbnail(Form->CurrentThumbnail(), QStringLiteral("plain.bmp")));
    EXPECT_EQ(Form->Preview()->Path(), Dir.File("plain.bmp"));
    EXPECT_TRUE(messages.Messages.empty());
}

TEST(BrowseRename, TypedNamesKeepTheBytesOfWhatIsLeftOfTheOldName) {
    // The literal is split after \xFF because "b" is a hex digit and would be read as part of the
    // escape.
    const std::string odd = std::string("a\xFF") + "b\xE9.png";
    const QString shown = QString::fromUtf8(odd.data(), static_cast<int>(odd.size()));
    // The old name shows as a, U+FFFD, b, U+FFFD, ".png". Where those characters are still in the
    // typed text they turn back into FF and E9, also with a "z" in front or "-1" before the
    // extension. A name that keeps none of them is plain UTF-8: U+65E5 becomes E6 97 A5.
    const std::vector<std::pair<QString, std::string>> cases{
        {shown, odd},
        {QStringLiteral("z") + shown, "z" + odd},
        {shown.left(shown.size() - 4) + QStringLiteral("-1.png"), std::string("a\xFF") + "b\xE9-1.png"},
        {QStringLiteral("new.png"), "new.png"},
        {QStringLiteral("\u65E5.png"), "\xE6\x97\xA5.png"},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(NewNameBytes(odd, text), bytes) << text.toStdString();
    // A name that is UTF-8 is what was typed.
    EXPECT_EQ(NewNameBytes("\xE6\x97\xA5.png", QStringLiteral("\u65E5\u65E5.png")),
              "\xE6\x97\xA5\xE6\x97\xA5.png");
}

TEST(BrowseRename, NeverReplacesAFile) {
    TempDir dir;
    WriteFileBytes(dir.File("one"), "1");
    WriteFileBytes(dir.File("two"), "2");
    // The result is an errno value, with 0 for success: EEXIST when the target is there, ENOENT
    // when the source is not. The target's content is read back as well, since the code alone
    // would not show that it was left untouched.
    EXPECT_EQ(RenameNoReplace(dir.File("one"), dir.File("two")), EEXIST);
    EXPECT_EQ(ReadFileBytes(dir.File("two")), "2");
    EXPECT_EQ(RenameNoReplace(dir.File("one"), dir.File("three")), 0);
    EXPECT_EQ(ReadFileBytes(dir.File("three")), "1");
    EXPECT_EQ(RenameNoReplace(dir.File("missing"), dir.File("four")), ENOENT);
}

TEST_F(BrowseViewsTest, GridF2AsksForTheNameAndRefusesAnExistingOne) {
    WriteMixed();
    Open(false, 80);
    RecordingMessages messages;
    QString answer = "c.bmp";
    // The answer is captured by reference, so changing the variable later changes what the next
    // prompt returns. The check on the incoming name runs both times: after the refusal the prompt
    // must again offer a.bmp.
    Form->AskNewName = [&](QString& name) {
        EXPECT_EQ(name, "a.bmp");
        name = answer;
        return true;
    };
    Form->SetCurrentThumbnail(Form->ThumbList().Find(Dir.File("a.bmp")));
    Form->Grid()->setFocus();
    QTest::keyClick(Form->Grid(), Qt::Key_F2);
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_TRUE(fs::exists(Dir.File("a.bmp")));
    answer = "z.bmp";
    QTest::keyClick(Form->Grid(), Qt::Key_F2);
    EXPECT_TRUE(fs::exists(Dir.File("z.bmp")));
    ASSERT_NE(Form->CurrentThumbnail(), nullptr);
    EXPECT_EQ(Form->CurrentThumbnail()->Path, Dir.File("z.bmp"));
    // After the rename the order is b.bmp 0, c.bmp 1, z.bmp 2, so the entry moved from index 0 to
    // the end and stayed the current one.
    EXPECT_EQ(Form->ThumbList().IndexOf(Form->CurrentThumbnail()), 2); // the list keeps path order
}

TEST_F(BrowseViewsTest, GridKeysMoveTheCurrentFileWithinTheList) {
    // The numbers run from 100 to 159, all with three digits, so byte order equals number order
    // and f100.bmp has index 0, f159.bmp index 59.
    for (int i = 0; i < 60; ++i)
        WriteBmp(Dir.File("f" + std::to_string(100 + i) + ".bmp"), 4, 4);
    Open(false, 80);
    TThumbList& list = Form->ThumbList();
    QWidget* grid = Form->Grid();
    grid->setFocus();
    const auto current = [&] { return list.IndexOf(Form->CurrentThumbnail()); };
    Form->SetCurrentThumbnail(list.Item(0));
    // Left and Up on the first file stay at 0; they neither wrap round to the end nor leave the
    // grid without a current file.
    QTest::keyClick(grid, Qt::Key_Left);
    EXPECT_EQ(current(), 0);
    QTest::keyClick(grid, Qt::Key_Up);
    EXPECT_EQ(current(), 0);
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(current(), 1);
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(current(), 1 + Form->Columns());
    // Counts whole rows: the integer division drops a row that is partly visible. PageDown moves
    // one row less than that, so one row stays in view. With 8 columns and 4 whole rows, say,
    // index 1 + 8 = 9 goes on to 9 + 8 x 3 = 33.
    const int32_t rows = Form->Grid()->height() / BrowseOptions.CellHeight();
    QTest::keyClick(grid, Qt::Key_PageDown);
    EXPECT_EQ(current(), 1 + Form->Columns() + Form->Columns() * (rows - 1));
    // More pages than the 60 files need: the surplus presses must stop at the last index, 59.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(grid, Qt::Key_PageDown);
    EXPECT_EQ(current(), 59);
    // The cell of the current file is on screen.
    EXPECT_TRUE(Form->Grid()->rect().contains(Form->CellRect(59)));
    QTest::keyClick(grid, Qt::Key_PageUp);
    EXPECT_LT(current(), 59);
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(grid, Qt::Key_PageUp);
    EXPECT_EQ(current(), 0);
    EXPECT_EQ(Form->ThumbList().TopRow, 0);

    // Enter and Space ask for the preview of the current file.
    QTest::keyClick(grid, Qt::Key_Return);
    QTest::keyClick(grid, Qt::Key_Space);
    // The requests are posted to the window, so the catcher sees them only once events are
    // handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(Catcher.Asked, (std::vector<TThumbnail*>{list.Item(0), list.Item(0)}));
}

TEST_F(BrowseViewsTest, StatusPanelsDescribeTheCurrentGridFile) {
    WriteBmp(Dir.File("pic.bmp"), 300, 200);
    Open(true, 80);
    WaitIdle();
    Form->SetCurrentThumbnail(Form->ThumbList().Item(0));
    EXPECT_EQ(Form->StatusPanel(0)->text(), "pic.bmp");
    EXPECT_EQ(Form->StatusPanel(1)->text(), "300 x 200 (24bpp) Frames:1");
    const int64_t size = static_cast<int64_t>(fs::file_size(Dir.File("pic.bmp")));
    // The pixel data is 900 x 200 = 180,000 bytes. With the headers on top the division by 1024
    // still gives 175, as the rest is dropped and not rounded up.
    EXPECT_EQ(Form->StatusPanel(2)->text().toStdString(), FormatThousands(size / 1024) + " KB");
    EXPECT_FALSE(Form->StatusPanel(3)->text().isEmpty());
}

// A name far wider than its panel is cut; the size and the date beside it keep the width their texts need.
TEST_F(BrowseViewsTest, ALongNameIsCutBeforeTheSizeOrTheDate) {
    // 164 characters with the extension: far too wide for the panel, but within the 255 bytes that
    // common file systems allow for a name.
    const std::string name = std::string(160, 'n') + ".bmp";
    WriteBmp(Dir.File(name), 30, 20);
    Open(true, 80);
    WaitIdle();
    Form->SetCurrentThumbnail(Form->ThumbList().Item(0));
    // The new texts change the widths the panels ask for, and the layout answers through posted
    // events; before those are handled IsCut would go by the old widths.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_FALSE(Form->StatusPanel(3)->text().isEmpty());
    EXPECT_TRUE(Form->StatusPanel(0)->IsCut());
    for (int panel : {2, 3})
        EXPECT_FALSE(Form->StatusPanel(panel)->IsCut()) << panel << ": " << Form->StatusPanel(panel)->text().toStdString();
}

TEST_F(BrowseViewsTest, AFilePastTheMemoryBudgetSaysWhyInTheStatus) {
    // 24 MB at 24 bits, past the 16 MB stored for one thumbnail.
    QImage wide(4096, 2048, QImage::Format_RGB888);
    wide.fill(Qt::darkCyan);
    ASSERT_TRUE(wide.save(QString::fromStdString(Dir.File("wide.png")), "PNG"));
    // Stored before the window is built, which is when the limit is taken in. The picture needs
    // 4096 x 2048 x 3 = 25,165,824 bytes against 16,777,216 for 16 MB.
    WriteSettingInteger("Browse", "MemoryMax", 16);
    Open(true, 80);
    WaitIdle();
    Form->SetCurrentThumbnail(Form->ThumbList().Item(0));
    EXPECT_EQ(Form->StatusPanel(0)->text(), "wide.png");
    EXPECT_EQ(Form->StatusPanel(1)->text(), "Not shown: reading it needs more than 16 MB (Preferences)");
}

TEST_F(BrowseViewsTest, ViewSwitchKeepsTheCurrentFile) {
    WriteMixed();
    Open(true, 80);
    WaitIdle();
    Form->SetCurrentThumbnail(Form->ThumbList().Find(Dir.File("b.bmp")));
    // Throws away the records of the loads at size 80, so that the count after the switch covers
    // just the reloads.
    Recorder.Take();
    Form->SetViewIndex(0);
    EXPECT_EQ(Form->ListModel()->Thumbnail(Form->ListView()->currentIndex().row())->Path, Dir.File("b.bmp"));
    EXPECT_EQ(Form->CurrentThumbnail()->Path, Dir.File("b.bmp"));
    WaitIdle();
    EXPECT_EQ(Recorder.Take().size(), 3u); // every thumbnail reloads at the list's size
    // The other direction: row 2 is c.bmp, picked in the list, and it has to be the current and
    // selected file once the grid is back.
    Form->ListView()->setCurrentIndex(Form->ListModel()->index(2, 0));
    Form->SetViewIndex(1);
    EXPECT_EQ(Form->CurrentThumbnail()->Path, Dir.File("c.bmp"));
    EXPECT_TRUE(Form->CurrentThumbnail()->Selected);
}

TEST_F(BrowseViewsTest, TheNameHintShowsACutNameAndGoesAfterItsChecks) {
    WriteBmp(Dir.File("a_rather_long_file_name_for_a_cell.bmp"), 4, 4);
    WriteBmp(Dir.File("s.bmp"), 4, 4);
    Open(false, 50);
    MakeActive();
    const QRect cell = Form->CellRect(0);
    // The cursor really goes to the cell, because the later check looks at where the cursor is and
    // not at the point passed to UpdateNameHint.
    QTest::mouseMove(Form->Grid(), cell.center());
    Form->UpdateNameHint(cell.center());
    TQrHintWindow* hint = Form->Hint();
    ASSERT_TRUE(hint->Showing());
    EXPECT_EQ(hint->text(), "a_rather_long_file_name_for_a_cell.bmp");
    // A short name needs no hint.
    Form->UpdateNameHint(Form->CellRect(1).center());
    EXPECT_FALSE(hint->Showing());
    // Shown once more, so that its vanishing below comes from Check and not from the short name.
    Form->UpdateNameHint(cell.center());
    ASSERT_TRUE(hint->Showing());
    // The cursor away from the grid: the next check hides it.
    QCursor::setPos(Form->Grid()->mapToGlobal(QPoint(-50, -50)));
    hint->Check();
    EXPECT_FALSE(hint->Showing());
}

TEST_F(BrowseViewsTest, AnOpenMenuHoldsTheAnimation) {
    WriteNative(Dir.File("anim.vel"), 8, 8, {100, 100, 100});
    Open(true, 80);
    WaitIdle();
    MakeActive();
    Form->SetAnimation(true);
    TThumbnail* anim = Form->ThumbList().Item(0);
    // The step is driven by hand with 100 ms, the delay of one frame, so the file moves from frame
    // 0 to 1.
    Form->AnimateCells(100);
    EXPECT_EQ(anim->CurrentFrame, 1);
    QMenu* file = Form->menuBar()->findChildren<QMenu*>().front();
    file->popup(Form->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(Eventually([&] { return QApplication::activePopupWidget() != nullptr; }, 2000));
    Form->AnimateCells(100);
    EXPECT_EQ(anim->CurrentFrame, 1);
    file->close();
    ASSERT_TRUE(Eventually([&] { return QApplication::activePopupWidget() == nullptr; }, 2000));
    // The 100 ms passed in while the menu was open are not made up for: one step goes from 1 to 2,
    // where two would have wrapped round to 0.
    Form->AnimateCells(100);
    EXPECT_EQ(anim->CurrentFrame, 2);
}

TEST_F(BrowseViewsTest, SearchHistoryKeepsTwentyNewestAndIsWrittenOnlyWhenChanged) {
    WriteSettingInteger("Browse", "SearchTextCount", 2);
    WriteSettingString("Browse", "SearchText1", "cat");
    WriteSettingString("Browse", "SearchText2", "dog");
    WriteMixed();
    Open(false);
    TSearchBar* bar = Form->SearchBar();
    EXPECT_EQ(bar->History(), (QStringList{"cat", "dog"}));
    bar->ComboName()->setEditText("CAT"); // the first entry again, in other case: no change
    bar->Search();
    EXPECT_FALSE(bar->HistoryChanged());
    bar->ComboName()->setEditText("dog");
    // Return in the field searches just as Search does. An entry already in the history moves to
    // the front and is not added twice.
    QTest::keyClick(bar->ComboName()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(bar->History(), (QStringList{"dog", "cat"}));
    // Adds w0 to w24 to the two entries present, 27 in all. The twenty newest are w24 down to w5;
    // w0 to w4, dog and cat fall off the end.
    for (int i = 0; i < 25; ++i) {
        bar->ComboName()->setEditText(QStringLiteral("w%1").arg(i));
        bar->Search();
    }
    EXPECT_EQ(bar->History().size(), 20);
    EXPECT_EQ(bar->History().front(), "w24");
    EXPECT_EQ(bar->History().back(), "w5");
    EXPECT_EQ(bar->SearchText(), "w24");
    // Ticking the box is followed by a search before the date is read, as SinceDate tells what the
    // last search used. The other box is left unticked, so its date stays invalid.
    bar->CheckSince()->setChecked(true);
    bar->Search();
    EXPECT_EQ(bar->SinceDate(), bar->DateTimeSince()->date());
    EXPECT_FALSE(bar->UntilDate().isValid());
    // Closing the window writes the history out; the settings are read back only after it.
    Form->close();
    EXPECT_EQ(ReadSettingInteger("Browse", "SearchTextCount", 0), 20);
    EXPECT_EQ(ReadSettingString("Browse", "SearchText1", ""), "w24");
}

TEST_F(BrowseViewsTest, SettingsOutsideTheirRangesAreBroughtInAndColumnWidthsPersist) {
    WriteSettingInteger("Browse", "SearchMax", 0);
    WriteSettingInteger("Browse", "AnimeMax", 99999999);
    WriteMixed();
    Open(false);
    // 0 is raised to 100 and 99999999 lowered to 20000. Further down a negative value is raised to
    // 100 too.
    EXPECT_EQ(BrowseOptions.SearchMax, 100);
    EXPECT_EQ(BrowseOptions.AnimeMax, 20000);
    Form->ListView()->setColumnWidth(3, 123);
    Form->close();
    Form.reset();
    EXPECT_EQ(ReadSettingInteger("Browse", "ListWidth3", 0), 123);
    WriteSettingInteger("Browse", "SearchMax", -5);
    // Built but not shown: the stored options and column widths are applied by the constructor.
    Form = std::make_unique<TFormBrowse>(Dir.Path(), Recorder.Loader(), false);
    EXPECT_EQ(BrowseOptions.SearchMax, 100);
    EXPECT_EQ(Form->ListView()->columnWidth(3), 123);
}

// Every header shows whole in either language, also after narrower widths were stored.
TEST_F(BrowseViewsTest, DetailColumnsAreAtLeastAsWideAsTheirHeadersInEitherLanguage) {
    WriteMixed();
    // Column 5 is Frames, and 20 pixels are too few for its header, so the stored width must give
    // way.
    WriteSettingInteger("Browse", "ListWidth5", 20);
    for (const int32_t language : {LangEnglish, LangJapanese}) {
        StartLanguage(language);
        Form = std::make_unique<TFormBrowse>(Dir.Path(), Recorder.Loader(), false);
        Form->SetViewIndex(0);
        Form->resize(900, 500);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        QHeaderView* header = Form->ListView()->header();
        const QFontMetrics metrics(header->font());
        // The style's header margin lies on both sides of the text, hence twice.
        const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int32_t column = 0; column < TThumbListModel::ColumnCount; ++column) {
            const QString text = Form->ListModel()->headerData(column, Qt::Horizontal).toString();
            EXPECT_GE(Form->ListView()->columnWidth(column), metrics.horizontalAdvance(text) + margins)
                << language << " " << text.toStdString();
        }
        // Shows that the second round really ran with Japanese headers; otherwise it would measure
        // the English ones again and prove nothing new.
        if (language == LangJapanese) {
            EXPECT_EQ(Form->ListModel()->headerData(TThumbListModel::colFrames, Qt::Horizontal).toString(),
                      QString::fromUtf8("フレーム数"));
        }
        Form.reset();
    }
    // The language is program-wide, so it goes back to the default for whatever runs next.
    StartLanguage();
}

// A file's time shows whole at the designed width and after a narrower one was stored: late in the
// year, in the evening, the widest the short form gets.
TEST_F(BrowseViewsTest, TheModifiedColumnShowsAWideTimeWhole) {
    WriteMixed();
    // Month, day, hour, minute and second all have two digits.
    const QDateTime wide(QDate(2020, 12, 28), QTime(22, 58, 58));
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        QFile file(QString::fromStdString(Dir.File(name)));
        // setFileTime works on an open file only.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(wide, QFileDevice::FileModificationTime));
    }
    // 0 stands for no stored width, so the first round has the designed one; the second starts
    // from 60 pixels.
    for (const int32_t stored : {0, 60}) {
        if (stored > 0) WriteSettingInteger("Browse", "ListWidth" + std::to_string(TThumbListModel::colModified), stored);
        Open(true);
        WaitIdle();
        QTreeView* list = Form->ListView();
        const QString shown = Form->ListModel()->index(0, TThumbListModel::colModified).data().toString();
        EXPECT_EQ(shown, QLocale().toString(wide, QLocale::ShortFormat));
        // The view's own fit to its contents asks no more room than the column has.
        const int width = list->columnWidth(TThumbListModel::colModified);
        list->resizeColumnToContents(TThumbListModel::colModified);
        EXPECT_LE(list->columnWidth(TThumbListModel::colModified), width) << shown.toStdString() << " stored " << stored;
        Form.reset();
    }
}

// At any width down to the window's least, in either language, the search bar's controls keep their
// size, stay inside the bar, never cover one another, and the view starts below the bar.
TEST_F(BrowseViewsTest, TheSearchBarWrapsWithoutOverlapDownToTheWindowsLeastWidth) {
    WriteMixed();
    for (const int32_t language : {LangEnglish, LangJapanese}) {
        StartLanguage(language);
        Form = std::make_unique<TFormBrowse>(Dir.Path(), Recorder.Loader(), false);
        Form->resize(900, 500);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        TSearchBar* bar = Form->SearchBar();
        QWidget* views = Form->PanelView()->parentWidget();
        // Read from each window, since the least width depends on the texts and so on the
        // language.
        const int least = Form->minimumSizeHint().width();
        for (const int width : {900, 800, 700, 560, least}) {
            Form->resize(width, 500);
            // The resize is laid out through events, so the loop runs for a moment before geometry
            // is read.
            QTest::qWait(20);
            const std::string at = std::to_string(language) + " at " + std::to_string(width);
            std::vector<QWidget*> controls;
            // Direct children only: the line edit inside a combo box lies within its parent and
            // would count as an overlap.
            for (QWidget* control : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (control->isVisible()) controls.push_back(control);
            // The fixed count keeps the checks honest: a control that was hidden would otherwise
            // drop out of them unnoticed.
            ASSERT_EQ(controls.size(), 10u);
            for (size_t i = 0; i < controls.size(); ++i) {
                const QRect box = controls[i]->geometry();
                EXPECT_TRUE(bar->rect().contains(box)) << at << " " << controls[i]->metaObject()->className();
                // Not squeezed below what it needs (a control of fixed width has just that).
                const int most = controls[i]->maximumWidth();
                // The maximum caps the demand: a control fixed at 90 pixels whose hint says 110
                // has to be 90 wide, not 110.
                EXPECT_GE(box.width(), std::min(most, controls[i]->minimumSizeHint().width())) << at;
                // Labels and buttons would lose part of their text below their full size hint;
                // fields and combo boxes may shrink to their minimum.
                if (qobject_cast<QLabel*>(controls[i]) || qobject_cast<QAbstractButton*>(controls[i])) {
                    EXPECT_GE(box.width(), std::min(most, controls[i]->sizeHint().width())) << at;
                }
                // Starting at i + 1 compares each pair once, 45 pairs for ten controls.
                for (size_t j = i + 1; j < controls.size(); ++j)
                    EXPECT_FALSE(box.intersects(controls[j]->geometry()))
                        << at << " " << controls[i]->metaObject()->className() << " / "
                        << controls[j]->metaObject()->className();
            }
            EXPECT_GE(bar->ComboName()->width(), 120) << at;
            EXPECT_LE(bar->geometry().bottom(), views->geometry().top()) << at;
            EXPECT_LE(bar->width(), Form->width()) << at;
        }
        Form.reset();
    }
    StartLanguage();
}

TEST_F(BrowseViewsTest, PropertiesFallBackToOurOwnWindowWithoutAFileManager) {
    WriteBmp(Dir.File("pic.bmp"), 30, 20);
    Open(true, 80);
    WaitIdle();
    Form->SetCurrentThumbnail(Form->ThumbList().Item(0));
    auto* prop = Form->findChild<QAction*>("actFileProp");
    ASSERT_TRUE(prop->isEnabled());
    prop->trigger();
    TFormFileProp* window = nullptr;
    // The window comes up some time after the action, so the search for it is repeated; the
    // condition stores what it finds for the checks below.
    ASSERT_TRUE(Eventually([&] { return (window = Form->findChild<TFormFileProp*>()) != nullptr; }, 5000));
    EXPECT_EQ(window->Value(0), "pic.bmp");
    EXPECT_EQ(window->Value(4), "30 x 20");
    EXPECT_EQ(window->Value(6), "1");
}

TEST_F(BrowseViewsTest, OpeningAFileThatIsGoneOrHasNoProgramSaysSo) {
    WriteMixed();
    Open(false, 80);
    RecordingMessages messages;
    Form->SetCurrentThumbnail(Form->ThumbList().Item(0));
    // No desktop helpers on the path: nothing can open the file.
    const QByteArray path = qgetenv("PATH");
    TempDir empty;
    qputenv("PATH", QByteArray::fromStdString(empty.Path()));
    Form->OpenFile();
    qputenv("PATH", path);
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_NE(messages.Messages[0].Text.find("No program"), std::string::npos);

    // The file goes while its thumbnail stays in the list, so the window has to notice at the
    // moment of opening.
    fs::remove(Dir.File("a.bmp"));
    messages.Messages.clear();
    Form->OpenInEditor();
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_NE(messages.Messages[0].Text.find("no longer exists"), std::string::npos);
    // The preview is asked only for files that are still there.
    Catcher.Asked.clear();
    Form->removeEventFilter(&Catcher);
    messages.Messages.clear();
    // The event queue takes ownership of a posted event and deletes it, hence the new without a
    // delete.
    QCoreApplication::postEvent(Form.get(), new TThumbnailEvent(WM_OPENPREVIEW, Form->CurrentThumbnail()));
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.Messages.empty());
}

TEST_F(BrowseViewsTest, DoubleClickAndEnterOnARowAskForThePreview) {
    WriteMixed();
    Open(false);
    QTreeView* list = Form->ListView();
    const QRect row = list->visualRect(Form->ListModel()->index(1, 0));
    // The single click alone makes row 1 current and must ask for nothing; the count of one below
    // belongs to the double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QCoreApplication::processEvents();
    EXPECT_EQ(Catcher.Asked.size(), 1u);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    QCoreApplication::processEvents();
    TThumbnail* b = Form->ThumbList().Find(Dir.File("b.bmp"));
    EXPECT_EQ(Catcher.Asked, (std::vector<TThumbnail*>{b, b}));
}

} // namespace

namespace {

// A file that gives no picture shows the hatch and says why in the status; a damaged one shows its
// picture with a red corner and names its loss; its intact twin shows neither.
TEST_F(BrowseViewsTest, UnreadableAndDamagedFilesSayWhatWasLost) {
    // Just the six bytes of the signature. The prefixes a to d fix the path order, so list items 0
    // to 3 are the files in the order written here.
    WriteFileBytes(Dir.File("a_empty.gif"), "GIF89a");
    WriteFileBytes(Dir.File("b_damaged.gif"), ThreeFrameGif(20, 20, true));
    WriteFileBytes(Dir.File("c_whole.gif"), ThreeFrameGif(20, 20, false));
    WriteFileBytes(Dir.File("d_zero.png"), "");
    Open(true, 80);
    WaitIdle();
    TThumbList& list = Form->ThumbList();
    ASSERT_EQ(list.Count(), 4);
    // No bytes at all: said as the editor says it, not as the reader the name picks.
    Form->SetCurrentThumbnail(list.Item(3));
    EXPECT_EQ(Form->StatusPanel(1)->text(), "Not shown: The file is empty.");
    Form->SetCurrentThumbnail(list.Item(0));
    EXPECT_EQ(Form->StatusPanel(1)->text(), "Not shown: Premature end of data");
    Form->SetCurrentThumbnail(list.Item(1));
    EXPECT_EQ(Form->StatusPanel(1)->text(),
              "20 x 20 (4bpp) Frames:2  Damaged: the file is cut or damaged in or after frame 2; the rest "
              "could not be read");
    Form->SetCurrentThumbnail(list.Item(2));
    EXPECT_EQ(Form->StatusPanel(1)->text(), "20 x 20 (4bpp) Frames:3");

    // The pictures fill their cells (20 x 20 zoomed to 80 x 80); the damaged one's top right corner is red.
    const QImage grid = Form->Grid()->grab().toImage();
    auto corner = [&](int32_t index) {
        const QRect cell = Form->CellRect(index);
        // Zoomed by four, x = 78 shows source column 78 / 4 = 19. With 20 pixels to a row the odd
        // columns hold index 2, so the intact file has that colour here, while the damaged one
        // shows its mark.
        return QColor(grid.pixel(cell.left() + 78, cell.top() + 5));
    };
    EXPECT_EQ(corner(1), QColor(0xE0, 0x10, 0x10));
    EXPECT_EQ(corner(2), QColor(80, 40, 253)); // the picture's own pixel (index 2)
    // The empty file's cell is hatched, not a picture of a dot.
    TThumbnail* empty = list.Item(0);
    // The frames are shared with the loader thread, so they are read under the lock.
    std::lock_guard<std::mutex> guard(empty->Lock);
    EXPECT_TRUE(empty->Frames.empty());
}

// A reason too long for the status panel at the window's default width (a picture that declares far
// more than its data, whose reason ends with the setting to raise): the panel shows that it is cut, and
// hovering over it shows the whole reason; a panel wide enough shows it all and offers no hover text.
TEST_F(BrowseViewsTest, AReasonTooLongForTheStatusPanelIsShownWholeOverIt) {
    // An RLE bitmap of 40000 x 40000 pixels whose data is its end code.
    std::string bmp = "BM";
    // Appends the low byte first, as BMP fields are stored: le(40, 4) adds 28 00 00 00.
    const auto le = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp += char(v >> (8 * i));
    };
    // The file size: 14 bytes of file header, 40 of info header, 256 x 4 = 1024 of colour table
    // and 2 of data, 1080 in all. The pixel offset two calls below is the same sum without the
    // data, 1078.
    le(14 + 40 + 1024 + 2, 4);
    le(0, 4);
    le(14 + 40 + 1024, 4);
    // The info header's own size, then width and height: 1.6 billion pixels declared by a file of
    // 1080 bytes.
    for (uint32_t v : {40u, 40000u, 40000u})
        le(v, 4);
    le(1, 2);
    le(8, 2);
    // Compression 1 is run-length coding at 8 bits, with 2 bytes of image data, 2835 pixels per
    // metre both ways and 256 colours.
    for (uint32_t v : {1u, 2u, 2835u, 2835u, 256u, 0u})
        le(v, 4);
    // The colour table is left black. The length is given because the literal starts with a NUL
    // and would otherwise be empty; 00 01 is the end-of-bitmap code.
    bmp += std::string(1024, '\0') + std::string("\0\1", 2);
    WriteFileBytes(Dir.File("declares_too_much.bmp"), bmp);
    Open(true, 80);
    WaitIdle();
    Form->resize(900, 600);
    MakeActive();
    Form->SetCurrentThumbnail(Form->ThumbList().Item(0));
    TStatusPanel* panel = Form->StatusPanel(1);
    // text() gives the whole reason even while the panel draws it cut, so it can be compared with
    // the hover text.
    const QString reason = panel->text();
    ASSERT_TRUE(reason.contains("DecodeLimitMB")) << reason.toStdString();
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel->IsCut());
    EXPECT_EQ(panel->HoverText(), reason);
    const QPoint at = panel->rect().center();
    // sendEvent delivers at once and takes no ownership, so the event can live on the stack.
    QHelpEvent hover(QEvent::ToolTip, at, panel->mapToGlobal(at));
    QCoreApplication::sendEvent(panel, &hover);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains("DecodeLimitMB")) << QToolTip::text().toStdString();
    // The tip is a window of its own and would otherwise stay up during the rest of the test.
    QToolTip::hideText();

    // Widened by the full length of the reason, which is enough however little room the panel had
    // before.
    Form->resize(Form->width() + panel->fontMetrics().horizontalAdvance(reason), 600);
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->IsCut());
    EXPECT_EQ(panel->HoverText(), "");
}

} // namespace
