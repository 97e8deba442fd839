// The image file dialogs as Open and Save As bring them up: where they start (also after a restart),
// the preview of the file they start on, the file list's room beside each type's options, and a name
// typed the moment the dialog opens.
#include "../../support/Eventually.h"
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "TestSupport.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "platform/PathBytes.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <set>

namespace vell {
namespace {

class FileDialogCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = test::FreshScratchFolder("file_dialog_commands");
        test::StartFreshEditor(Dir + "/backup");
        // What the program's lifetime sets up before its windows.
        InitGraphicClasses();
        RegisterFileReaders();
        InstallEditorCommands();
        Start();
    }
    void TearDown() override {
        Stop();
        UnregisterFileReaders();
        DoneGraphicClasses();
        LangManager.reset();
    }
    // The main window as the program makes it (reading the settings), with one blank image.
    void Start() {
        Main = std::make_unique<TFormMain>();
        Main->show();
        Main->NewEditWindow()->NewImage(8, 8, 8);
        Main->ActionListUpdate();
    }
    // Closing the main window as the user does (which writes the settings).
    void Stop() {
        if (!Main) return;
        for (TDocumentWindow* window : Main->EditWindows())
            window->Document()->Modified = false;
        Main->close();
        Main.reset();
    }
    // Runs command with act answering its dialog of type T; false when no such dialog came up.
    template <class T> bool Run(TActionId command, const std::function<void(T&)>& act) {
        bool seen = false;
        test::WhenModal<T>(act, &seen);
        Main->ExecuteAction(command);
        return seen;
    }
    // Types path into the dialog's name box and presses OK.
    static void Choose(TCustomOpenVellDialog& dialog, const std::string& path) {
        dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
        static_cast<QDialog*>(dialog.FileDialog())->accept();
    }
    std::string Folder(const std::string& name) const {
        const std::string folder = Dir + "/" + name;
        std::filesystem::create_directories(folder);
        return folder;
    }

    std::string Dir;
    std::unique_ptr<TFormMain> Main;
};

TEST_F(FileDialogCommandTest, OpenAndSaveAsStartWhereAnImageWasLastOpenedOrSaved) {
    const std::string first = Folder("first"), second = Folder("second");
    ASSERT_TRUE(test::WriteColorPicture(first + "/opened.png", 4, 4, 0xFF0000));
    std::string shown;
    const auto cancel = [&shown](TCustomOpenVellDialog& dialog) {
        shown = dialog.Directory();
        dialog.reject();
    };
    // Nothing used yet: the home folder.
    EXPECT_TRUE(Run<TOpenVellDialog>(TActionId::actFileOpen, cancel));
    EXPECT_EQ(shown, QDir::homePath().toStdString());
    EXPECT_TRUE(Run<TOpenVellDialog>(
        TActionId::actFileOpen, [&](TOpenVellDialog& dialog) { Choose(dialog, first + "/opened.png"); }));
    ASSERT_EQ(Main->EditWindows().size(), 2u);
    // The blank image has no file: it starts where the last image came from.
    Main->MdiArea()->setActiveSubWindow(Main->MdiArea()->subWindowList().front());
    Main->ActionListUpdate();
    EXPECT_TRUE(Run<TSaveVellDialog>(TActionId::actFileSaveAs, [&](TSaveVellDialog& dialog) {
        EXPECT_EQ(dialog.Directory(), first);
        Choose(dialog, second + "/blank.png");
    }));
    EXPECT_TRUE(std::filesystem::exists(second + "/blank.png"));
    // An image with a file starts in its own folder under its name, wherever the last save went.
    Main->MdiArea()->setActiveSubWindow(Main->MdiArea()->subWindowList().back());
    Main->ActionListUpdate();
    EXPECT_TRUE(Run<TSaveVellDialog>(TActionId::actFileSaveAs, [&](TSaveVellDialog& dialog) {
        EXPECT_EQ(dialog.Directory(), first);
        EXPECT_EQ(dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit")->text(), "opened.png");
        dialog.reject();
    }));
    // A cancelled dialog changes nothing; the next run starts where the last image was saved.
    Stop();
    AppSettings = TAppSettings();
    Start();
    EXPECT_TRUE(Run<TOpenVellDialog>(TActionId::actFileOpen, cancel));
    EXPECT_EQ(shown, second);
    EXPECT_TRUE(Run<TSaveVellDialog>(TActionId::actFileSaveAs, cancel));
    EXPECT_EQ(shown, second);
    // A folder that has gone since: home again.
    std::filesystem::remove_all(second);
    EXPECT_TRUE(Run<TOpenVellDialog>(TActionId::actFileOpen, cancel));
    EXPECT_EQ(shown, QDir::homePath().toStdString());
}

// Qt's dialog holds names as text, so a name that is not UTF-8 comes back as shown: taken as proposed
// it is the image's own file, replaced after the question the dialog could not ask, and with another
// extension it keeps its bytes; a name typed over it is text.
TEST_F(FileDialogCommandTest, SaveAsOfANameThatIsNotUtf8KeepsItsBytesWhenTakenAsProposed) {
    const std::string folder = Folder("bytes");
    const std::string odd = folder + "/bad\xff\xfe.png";
    ASSERT_TRUE(test::WriteColorPicture(folder + "/plain.png", 4, 4, 0xFF0000));
    std::filesystem::rename(folder + "/plain.png", odd);
    ASSERT_TRUE(Main->OpenImageFile(odd));
    Main->ActionListUpdate();
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(odd, old);
    const auto keep = [](TSaveVellDialog& dialog) { static_cast<QDialog*>(dialog.FileDialog())->accept(); };
    auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        return found;
    };
    for (const int32_t answer : {mrNo, mrYes}) {
        test::RecordingMessages messages(answer);
        EXPECT_TRUE(Run<TSaveVellDialog>(TActionId::actFileSaveAs, keep));
        ASSERT_EQ(messages.Messages.size(), 1u);
        EXPECT_EQ(messages.Messages[0].Text.rfind(odd, 0), 0u) << messages.Messages[0].Text;
        EXPECT_EQ(std::filesystem::last_write_time(odd) == old, answer == mrNo);
        EXPECT_EQ(names(), std::set<std::string>{"bad\xff\xfe.png"});
    }
    EXPECT_EQ(Main->ActiveImageWindow()->File().FileName(), odd);
    // The shown name with another extension is the same bytes with that extension; a new file, so no
    // question. A name typed over it is the text typed.
    for (const std::string& typed : {PathText(folder + "/bad\xff\xfe").toStdString() + ".bmp",
                                     folder + "/d\u00e9j\u00e0.png"}) {
        test::RecordingMessages messages;
        EXPECT_TRUE(Run<TSaveVellDialog>(TActionId::actFileSaveAs,
                                         [&](TSaveVellDialog& dialog) { Choose(dialog, typed); }));
        EXPECT_TRUE(messages.Messages.empty());
    }
    EXPECT_EQ(names(), (std::set<std::string>{"bad\xff\xfe.png", "bad\xff\xfe.bmp", "d\xc3\xa9j\xc3\xa0.png"}));
}

// A folder named with bytes that are not UTF-8 is one Qt's dialog cannot show: Save As of a picture
// there opens at the nearest folder it can, with the rest of the path in the name box, and what is
// chosen there (a new name, or the proposed file after the question the dialog could not ask) is
// written in that folder. The next image starts there too, also after a restart.
TEST_F(FileDialogCommandTest, SaveAsOfAPictureInAFolderThatIsNotUtf8StartsInThatFolder) {
    const std::string parent = Folder("named");
    const std::string odd = parent + "/caf\xe9";
    std::filesystem::create_directories(odd);
    ASSERT_TRUE(test::WriteColorPicture(parent + "/plain.png", 4, 4, 0xFF0000));
    std::filesystem::rename(parent + "/plain.png", odd + "/pic.png");
    ASSERT_TRUE(Main->OpenImageFile(odd + "/pic.png"));
    Main->ActionListUpdate();
    const auto nameBox = [](TCustomOpenVellDialog& dialog) {
        return dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit")->text();
    };
    {
        test::RecordingMessages messages;
        EXPECT_TRUE(Run<TSaveVellDialog>(TActionId::actFileSaveAs, [&](TSaveVellDialog& dialog) {
            EXPECT_EQ(dialog.Directory(), parent);
            EXPECT_EQ(nameBox(dialog), PathText("caf\xe9/pic.png"));
            Choose(dialog, PathText(odd + "/other.bmp").toStdString());
        }));
        EXPECT_TRUE(messages.Messages.empty());
    }
    EXPECT_TRUE(std::filesystem::exists(odd + "/other.bmp"));
    EXPECT_EQ(Main->ActiveImageWindow()->File().FileName(), odd + "/other.bmp");
    {
        test::RecordingMessages messages(mrYes);
        EXPECT_TRUE(Run<TSaveVellDialog>(TActionId::actFileSaveAs, [&](TSaveVellDialog& dialog) {
            EXPECT_EQ(nameBox(dialog), PathText("caf\xe9/other.bmp"));
            static_cast<QDialog*>(dialog.FileDialog())->accept();
        }));
        ASSERT_EQ(messages.Messages.size(), 1u);
        EXPECT_EQ(messages.Messages[0].Text.rfind(odd + "/other.bmp", 0), 0u) << messages.Messages[0].Text;
    }
    Stop();
    AppSettings = TAppSettings();
    Start();
    EXPECT_TRUE(Run<TSaveVellDialog>(TActionId::actFileSaveAs, [&](TSaveVellDialog& dialog) {
        EXPECT_EQ(dialog.Directory(), parent);
        EXPECT_TRUE(nameBox(dialog).startsWith(PathText("caf\xe9/"))) << nameBox(dialog).toStdString();
        dialog.reject();
    }));
}

TEST_F(FileDialogCommandTest, SaveAsPreviewsTheFileItStartsOnAtOnce) {
    const std::string path = Dir + "/shown.png";
    ASSERT_TRUE(test::WriteColorPicture(path, 12, 7, 0x00FF00));
    ASSERT_TRUE(Main->OpenImageFile(path));
    Main->ActionListUpdate();
    EXPECT_TRUE(Run<TSaveVellDialog>(TActionId::actFileSaveAs, [&](TSaveVellDialog& dialog) {
        // Nothing clicked: the proposed file is previewed.
        EXPECT_TRUE(test::Eventually([&] { return dialog.Preview().Shown; }, 3000));
        EXPECT_EQ(dialog.Preview().FileName, path);
        EXPECT_TRUE(dialog.PictureText().contains("12 x 7"));
        dialog.reject();
    }));
}

TEST_F(FileDialogCommandTest, ANameTypedAsSoonAsSaveAsIsUpStaysAsTyped) {
    const std::string path = Dir + "/proposed.png";
    ASSERT_TRUE(test::WriteColorPicture(path, 12, 7, 0x00FF00));
    ASSERT_TRUE(Main->OpenImageFile(path));
    Main->ActionListUpdate();
    EXPECT_TRUE(Run<TSaveVellDialog>(TActionId::actFileSaveAs, [&](TSaveVellDialog& dialog) {
        auto* name = dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit");
        // The proposed name is selected, so typing replaces it; what the dialog still does after
        // showing (reading the folder, the preview) leaves the typed name alone.
        QTest::keyClicks(name, "typed");
        EXPECT_TRUE(test::Eventually([&] { return dialog.Preview().Shown; }, 3000));
        QTest::qWait(100);
        EXPECT_EQ(name->text(), "typed");
        dialog.reject();
    }));
}

// A file chosen in the list earlier, then a name put in the name box while the box has no focus (a type
// change writes it so, and a folder read late selects the proposed file so): the name in the box is what
// is saved, and nothing is asked about the file chosen before.
TEST_F(FileDialogCommandTest, SaveAsWritesTheNameInTheBoxNotAFileChosenInTheListBefore) {
    const std::string out = Folder("out");
    const std::string path = Dir + "/a.png";
    ASSERT_TRUE(test::WriteColorPicture(path, 12, 7, 0x00FF00));
    const auto before = std::filesystem::last_write_time(path);
    ASSERT_TRUE(Main->OpenImageFile(path));
    Main->ActionListUpdate();
    // Any box that asks (the question before replacing a file) is answered No; it lives only in this test.
    bool asked = false;
    QTimer boxes;
    boxes.setInterval(10);
    QObject::connect(&boxes, &QTimer::timeout, [&asked] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        asked = true;
        box->reject();
    });
    boxes.start();
    EXPECT_TRUE(Run<TSaveVellDialog>(TActionId::actFileSaveAs, [&](TSaveVellDialog& dialog) {
        auto* list = dialog.FileDialog()->findChild<QAbstractItemView*>("listView");
        ASSERT_NE(list, nullptr);
        QModelIndex own;
        ASSERT_TRUE(test::Eventually([&] {
            const QModelIndex root = list->rootIndex();
            for (int row = 0; row < list->model()->rowCount(root); ++row)
                if (list->model()->index(row, 0, root).data().toString() == "a.png")
                    own = list->model()->index(row, 0, root);
            return own.isValid();
        }, 5000));
        list->setFocus();
        list->selectionModel()->select(own, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Choose(dialog, out + "/a.jpg");
        if (dialog.isVisible()) dialog.reject();
    }));
    boxes.stop();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(std::filesystem::exists(out + "/a.jpg"));
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

// The list or the table of files, whichever the dialog shows.
QAbstractItemView* ShownFileView(TCustomOpenVellDialog& dialog) {
    for (const char* name : {"listView", "treeView"})
        if (auto* view = dialog.FileDialog()->findChild<QAbstractItemView*>(name); view && view->isVisible())
            return view;
    return nullptr;
}

// Also run on a small screen (tests/CMakeLists.txt).
TEST_F(FileDialogCommandTest, TheFileListKeepsItsRowsBesideEveryTypesOptions) {
    EXPECT_TRUE(Run<TSaveVellDialog>(TActionId::actFileSaveAs, [&](TSaveVellDialog& dialog) {
        auto* types = dialog.FileDialog()->findChild<QComboBox*>("fileTypeCombo");
        const QRect screen = dialog.screen()->availableGeometry();
        const int row = dialog.FileDialog()->fontMetrics().height();
        // Eight rows where the screen has room, a few where it has not.
        const int rows = screen.height() >= 700 ? 8 : 3;
        ASSERT_NE(types, nullptr);
        for (int at = 0; at < types->count(); ++at) {
            SCOPED_TRACE(types->itemText(at).toStdString());
            // One step with the arrow key onto the entry, as the keyboard picks it.
            const bool up = at + 1 < types->count();
            types->setCurrentIndex(up ? at + 1 : at - 1);
            QTest::keyClick(types, up ? Qt::Key_Up : Qt::Key_Down);
            ASSERT_EQ(types->currentIndex(), at);
            // The layouts settle: the layout takes the options' minimums, then the dialog fits the screen
            // (each a pass of the event loop; a slow build needs more of them).
            test::Eventually(
                [&] {
                    QAbstractItemView* shown = ShownFileView(dialog);
                    return shown != nullptr && shown->viewport()->height() >= rows * row &&
                           dialog.frameGeometry().bottom() <= screen.bottom();
                },
                3000);
            QAbstractItemView* view = ShownFileView(dialog);
            ASSERT_NE(view, nullptr);
            EXPECT_GE(view->viewport()->height(), rows * row);
            // It grows downwards within the screen (its width is its own minimum).
            const QRect outer = dialog.frameGeometry();
            EXPECT_GE(outer.top(), screen.top());
            EXPECT_LE(outer.bottom(), screen.bottom());
            if (auto* memo = dialog.OptionGroup()->findChild<QPlainTextEdit*>("MemoCom")) {
                EXPECT_GE(memo->viewport()->height(), 2 * memo->fontMetrics().lineSpacing());
            }
        }
        dialog.reject();
    }));
}

} // namespace
} // namespace vell
