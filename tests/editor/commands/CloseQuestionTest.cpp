// Closing an image that exists nowhere else: made as the user makes it (an import, a paste, a layer or
// a frame dragged out, a copy), then closed, closed with the rest or left by quitting, the program's
// own question box comes up for it; an image opened from a file and unchanged and a blank new image
// close without one.
#include "../../support/Eventually.h"
#include "../../support/TestSupport.h"
#include "../ClipboardTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/dialogs/FormImportCombined.h"
#include "editor/dialogs/FormImportMulti.h"
#include "editor/dialogs/FormNewImg.h"
#include "editor/dialogs/FormResample.h"
#include "editor/docks/FrameStrip.h"
#include "editor/docks/LayerPanel.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/ProgramMain.h"
#include "formats/OpenDispatcher.h"
#include "formats/UndoRecords.h"
#include "platform/QuitSignals.h"
#include "services/Folders.h"
#include "widgets/MessageBoxQt.h"
#include "widgets/PanelCommon.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

namespace vell {
namespace {

class CloseQuestion : public test::EditorWithCommands {
protected:
    void SetUp() override {
        SavedUserData = UserDataFolder;
        EditorWithCommands::SetUp();
        Dir = test::FreshScratchFolder("close_question");
        UserDataFolder = Dir + "/";
        RegisterFileReaders();
        ClipboardClear();
        // The boxes the program shows, as the program's start installs them.
        InstallQtMessageBoxHandler();
        Form->show();
        Form->ActionListUpdate();
    }
    void TearDown() override {
        MessageBoxHandler = nullptr;
        ClipboardClear();
        UnregisterFileReaders();
        EditorWithCommands::TearDown();
        UserDataFolder = SavedUserData;
    }

    bool Run(TActionId id) {
        Form->ActionListUpdate();
        return Form->ExecuteAction(id);
    }
    std::string WritePicture(const std::string& name, int width, int height, QRgb color) {
        const std::string path = Dir + "/" + name;
        EXPECT_TRUE(test::WriteColorPicture(path, width, height, color));
        return path;
    }
    void Activate(TDocumentWindow* window) {
        Form->MdiArea()->setActiveSubWindow(window->SubWindow());
        Form->ActionListUpdate();
    }
    // A layer row or the frame strip dragged onto the empty background of the document area (its corner
    // on the screen that no window covers).
    void DragOut(QObject* source, QWidget* panel) {
        QWidget* background = Form->MdiArea()->viewport();
        const QRect screen = Form->screen()->geometry();
        const QRect area(background->mapToGlobal(QPoint(0, 0)), background->size());
        const QPoint empty = (area & screen).bottomRight() - QPoint(4, 4);
        ASSERT_EQ(QApplication::widgetAt(empty), background);
        TControlDrag::Instance().Begin(source, panel, panel->mapToGlobal(QPoint(2, 2)), {});
        TControlDrag::Instance().MoveTo(empty);
        TControlDrag::Instance().DropAt(empty);
        QCoreApplication::processEvents();
    }
    static std::string Question(const std::string& name) {
        return name + "\r\nThe image has not been saved yet. Save it?";
    }
    static void Settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::string Dir;
    std::string SavedUserData;
};

TEST_F(CloseQuestion, OnlyImagesThatExistNowhereElseAskBeforeCloseAllAndQuitting) {
    // Opened from a file and unchanged, and a blank new image: nothing to lose.
    ASSERT_TRUE(Form->OpenImageFile(WritePicture("opened.png", 8, 6, qRgb(0x10, 0x20, 0x30))));
    TDocumentWindow* opened = Form->EditWindows().back();
    test::WhenModal<TFormNewImg>([](TFormNewImg& form) {
        form.findChild<QSpinBox*>("EditWidth")->setValue(16);
        form.accept();
    });
    ASSERT_TRUE(Run(TActionId::actFileNew));
    ASSERT_EQ(Form->EditWindows().size(), 2u);

    const std::string a = WritePicture("a1.png", 4, 4, qRgb(1, 0, 0));
    const std::string b = WritePicture("a2.png", 4, 4, qRgb(2, 0, 0));
    const std::string sheet = WritePicture("sheet.png", 20, 10, qRgb(3, 0, 0));
    const std::vector<std::pair<const char*, std::function<void()>>> makers = {
        {"import of many files as frames",
         [&] {
             test::WhenModal<TFormImportMulti>([&](TFormImportMulti& form) {
                 form.AddFiles({a, b});
                 form.accept();
             });
             Run(TActionId::actFileOpenMulti);
         }},
        {"import of an image cut into frames",
         [&] {
             test::WhenModal<TFormImportCombined>([&](TFormImportCombined& form) {
                 ASSERT_TRUE(form.LoadSource(TImportSourceKind::File, sheet));
                 form.findChild<QSpinBox*>("SpinX")->setValue(2);
                 form.actOk->trigger();
             });
             Run(TActionId::actFileOpenCombined);
         }},
        {"paste as new image",
         [&] {
             test::PutBitmapOnClipboard(5, 3, 0x00FF00);
             Run(TActionId::actEditPasteNew);
         }},
        {"a layer dragged out",
         [&] {
             Activate(opened);
             DragOut(Form->LayerListBox()->GetButton(0), Form->LayerListBox());
         }},
        {"a frame dragged out",
         [&] {
             Activate(opened);
             DragOut(Form->FrameListBox()->Panel(), Form->FrameListBox()->Panel());
         }},
        {"a duplicate window",
         [&] {
             Activate(opened);
             Run(TActionId::actWinDupli);
         }},
    };
    std::vector<std::string> made;
    for (const auto& [what, make] : makers) {
        const size_t before = Form->EditWindows().size();
        make();
        Settle();
        ASSERT_EQ(Form->EditWindows().size(), before + 1) << what;
        made.push_back(Form->EditWindows().back()->File().FileName());
    }

    // Close All asks for the newest first; its Cancel keeps every window.
    {
        test::BoxAnswers cancel(QMessageBox::Cancel);
        ASSERT_TRUE(Run(TActionId::actWinClose));
        Settle();
        EXPECT_EQ(cancel.Texts, std::vector<std::string>{Question(made.back())});
        EXPECT_EQ(Form->EditWindows().size(), made.size() + 2);
    }
    // Quitting asks once for each of them, newest first, and for nothing else; No lets them go.
    test::BoxAnswers no(QMessageBox::No);
    EXPECT_TRUE(Form->close());
    Settle();
    std::vector<std::string> asked;
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        asked.push_back(Question(*it));
    EXPECT_EQ(no.Texts, asked);
    EXPECT_TRUE(Form->EditWindows().empty());
}

TEST_F(CloseQuestion, YesSavesAPastedImageThatAnUndoneEditLeftUnsavedAndTheFileClosesQuietly) {
    test::PutBitmapOnClipboard(6, 4, 0x102030);
    ASSERT_TRUE(Run(TActionId::actEditPasteNew));
    ASSERT_EQ(Form->EditWindows().size(), 1u);
    TDocumentWindow* pasted = Form->EditWindows().front();
    const std::string name = pasted->File().FileName();
    // Undone, the edit leaves the history where it began; the picture is still in no file.
    ASSERT_TRUE(Run(TActionId::actImgFlipH));
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    EXPECT_FALSE(pasted->Document()->Modified);

    const std::string target = Dir + "/pasted.vel";
    bool saveDialog = false;
    test::WhenModal<TSaveVellDialog>(
        [&](TSaveVellDialog& dialog) {
            dialog.FileDialog()
                ->findChild<QLineEdit*>("fileNameEdit")
                ->setText(QString::fromStdString(target));
            static_cast<QDialog*>(dialog.FileDialog())->accept();
        },
        &saveDialog);
    {
        test::BoxAnswers yes(QMessageBox::Yes);
        ASSERT_TRUE(Run(TActionId::actFileClose));
        Settle();
        EXPECT_EQ(yes.Texts, std::vector<std::string>{Question(name)});
    }
    EXPECT_TRUE(saveDialog);
    EXPECT_TRUE(Form->EditWindows().empty());

    // The file holds the picture, and the image opened from it closes without a question.
    ASSERT_TRUE(Form->OpenImageFile(target));
    ASSERT_EQ(Form->EditWindows().size(), 1u);
    EXPECT_EQ(Form->EditWindows().front()->CurrentLayers()->GetLayer(0)->GetSurface()->GetPixel(5, 3),
              0x102030u);
    test::BoxAnswers none(QMessageBox::Yes);
    ASSERT_TRUE(Run(TActionId::actFileClose));
    Settle();
    EXPECT_TRUE(none.Texts.empty());
    EXPECT_TRUE(Form->EditWindows().empty());
}

// Yes to the close question saves in the type the user chooses; a type that keeps less than the document
// (two layers in a GIF) warns, and the window still closes, so Close All goes on to the others.
TEST_F(CloseQuestion, YesSavingInATypeThatKeepsLessStillClosesTheWindow) {
    ASSERT_TRUE(Form->OpenImageFile(WritePicture("plain.png", 8, 6, qRgb(0x10, 0x20, 0x30))));
    AppSettings.DefBit = 8;
    AppSettings.DefWidth = 16;
    AppSettings.DefHeight = 12;
    AppSettings.LayerNoDialog = true;
    test::WhenModal<TFormNewImg>([](TFormNewImg& form) { form.accept(); });
    ASSERT_TRUE(Run(TActionId::actFileNew));
    ASSERT_EQ(Form->EditWindows().size(), 2u);
    TDocumentWindow* layered = Form->EditWindows().back();
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    ASSERT_EQ(layered->CurrentLayers()->Count(), 2);
    ASSERT_TRUE(layered->Document()->NeedsSaving());
    const std::string name = layered->File().FileName();

    const std::string target = Dir + "/layers.gif";
    test::WhenModal<TSaveVellDialog>([&](TSaveVellDialog& dialog) {
        dialog.SelectFilterByExt(".gif");
        dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(target));
        static_cast<QDialog*>(dialog.FileDialog())->accept();
    });
    test::BoxAnswers yes(QMessageBox::Yes);
    ASSERT_TRUE(Run(TActionId::actWinClose));
    Settle();
    ASSERT_GE(yes.Texts.size(), 2u);
    EXPECT_EQ(yes.Texts[0].rfind(name + "\r\n", 0), 0u) << yes.Texts[0];
    // The warning says what the file keeps and that the window closes, as it does, and so does the other.
    EXPECT_NE(yes.Texts[1].find("The window now closes"), std::string::npos) << yes.Texts[1];
    EXPECT_EQ(yes.Texts[1].find("stays marked as changed"), std::string::npos) << yes.Texts[1];
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_TRUE(Form->EditWindows().empty());
}

// A quit signal (a logout, a service manager) while a box waits for an answer, here the one of a file
// dropped on the window that cannot be opened: the box goes, every event loop ends, and then the window
// closes without a question. First each image with unsaved work is written as a copy into the autosave
// folder and named on standard error; an unchanged image is left alone, and so is an earlier run's copy.
TEST_F(CloseQuestion, AQuitSignalWhileABoxWaitsWritesACopyOfEachUnsavedImageAndAsksNothing) {
    AppSettings.AutoSaveFolder = Dir + "/autosave";
    ASSERT_TRUE(Form->OpenImageFile(WritePicture("unchanged.png", 8, 6, qRgb(0x10, 0x20, 0x30))));
    AppSettings.DefWidth = 12;
    AppSettings.DefHeight = 10;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        test::WhenModal<TFormNewImg>([](TFormNewImg& form) { form.accept(); });
        ASSERT_TRUE(Run(TActionId::actFileNew));
        ASSERT_TRUE(Run(TActionId::actEditSelAll));
        ASSERT_TRUE(Run(TActionId::actEditDel));
        TDocumentWindow* window = Form->EditWindows().back();
        ASSERT_TRUE(window->Document()->NeedsSaving());
        names.push_back(window->File().FileName());
    }
    std::filesystem::create_directories(Dir + "/autosave");
    const std::string earlier = Dir + "/autosave/" + names[0] + ".autosave.vel";
    test::WriteFileBytes(earlier, "earlier run");

    // As the program's entry wires it.
    std::unique_ptr<QSocketNotifier> watch = WatchEditorQuitSignals(InstallQuitSignalHandlers());
    ASSERT_NE(watch, nullptr);
    bool boxSeen = false;
    test::WhenModal<QMessageBox>([](QMessageBox&) { std::raise(SIGTERM); }, &boxSeen);
    QTimer::singleShot(0, Form.get(), [this] {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(Dir + "/missing.png"))});
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form.get(), &enter);
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form.get(), &drop);
    });
    // Only if the signal were not taken up.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    testing::internal::CaptureStderr();
    const int code = RunEditorLoop(*Form);
    const std::string said = testing::internal::GetCapturedStderr();
    watch.reset();
    RemoveQuitSignalHandlers();
    // The next test starts with no signal received.
    InstallQuitSignalHandlers();
    RemoveQuitSignalHandlers();
    Settle();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(boxSeen);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(Form->EditWindows().empty());
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(Dir + "/autosave"))
        if (entry.path() != earlier) copies.push_back(entry.path().string());
    ASSERT_EQ(copies.size(), 3u) << said;
    for (const std::string& copy : copies) {
        EXPECT_GT(std::filesystem::file_size(copy), 0u);
        EXPECT_NE(said.find(" " + copy + "\n"), std::string::npos) << said;
    }
    for (const std::string& name : names)
        EXPECT_NE(said.find("Unsaved changes of " + name + " were written to "), std::string::npos) << said;
    EXPECT_EQ(test::ReadFileBytes(earlier), "earlier run");
}

// The close question's buttons speak the interface language, not the toolkit's.
TEST_F(CloseQuestion, ButtonsSpeakTheInterfaceLanguage) {
    const std::vector<std::pair<int32_t, std::vector<std::string>>> languages = {
        {LangEnglish, {"&No", "&Yes", "Cancel"}}, {LangJapanese, {"いいえ(&N)", "はい(&Y)", "キャンセル"}}};
    for (const auto& [language, buttons] : languages) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(LangManager->LoadLanguage(language));
        test::PutBitmapOnClipboard(6, 4, 0x102030);
        ASSERT_TRUE(Run(TActionId::actEditPasteNew));
        test::BoxAnswers no(QMessageBox::No);
        ASSERT_TRUE(Run(TActionId::actFileClose));
        Settle();
        ASSERT_EQ(no.Buttons.size(), 1u);
        std::vector<std::string> expected = buttons;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(no.Buttons[0], expected);
        EXPECT_TRUE(Form->EditWindows().empty());
    }
}

// The same editor ended by a quit signal while it works on something long (a suite of its own: the signal
// ends the event loops of its process).
class QuitDuringLongWork : public CloseQuestion {
protected:
    void SetUp() override {
        CloseQuestion::SetUp();
        // The whole-document steps keep the document in undo files there.
        RegisterUndoRecordIO();
        SavedWorkFolder = WorkFolder;
        WorkFolder = test::FreshScratchFolder("quit_work") + "/";
    }
    void TearDown() override {
        TDocumentFile::SetEndingWithoutQuestions(false);
        CloseQuestion::TearDown();
        WorkFolder = SavedWorkFolder;
    }
    // Runs work from the program's loop, as a menu or the instance server does, with the quit signals
    // wired as the program's entry wires them; what was said on standard error comes back.
    std::string RunUntilQuit(const std::function<void()>& work) {
        std::unique_ptr<QSocketNotifier> watch = WatchEditorQuitSignals(InstallQuitSignalHandlers());
        EXPECT_NE(watch, nullptr);
        QTimer::singleShot(0, Form.get(), work);
        // Only if the signal were not taken up.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(20000);
        testing::internal::CaptureStderr();
        Code = RunEditorLoop(*Form);
        const std::string said = testing::internal::GetCapturedStderr();
        watch.reset();
        RemoveQuitSignalHandlers();
        // The next run starts with no signal received.
        InstallQuitSignalHandlers();
        RemoveQuitSignalHandlers();
        Settle();
        return said;
    }
    // A new untitled picture of width x height with every pixel cleared: unsaved work.
    TDocumentWindow* ChangedPicture(int32_t width, int32_t height) {
        AppSettings.DefWidth = width;
        AppSettings.DefHeight = height;
        test::WhenModal<TFormNewImg>([](TFormNewImg& form) { form.accept(); });
        EXPECT_TRUE(Run(TActionId::actFileNew));
        EXPECT_TRUE(Run(TActionId::actEditSelAll));
        EXPECT_TRUE(Run(TActionId::actEditDel));
        EXPECT_TRUE(Run(TActionId::actEditDeselect));
        TDocumentWindow* window = Form->EditWindows().back();
        EXPECT_TRUE(window->Document()->NeedsSaving());
        return window;
    }
    // The copy of the document named name in the autosave folder, empty when there is none.
    std::string CopyOf(const std::string& name) const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(Dir + "/autosave", error))
            if (entry.path().filename().string().rfind(name + ".autosave", 0) == 0) return entry.path().string();
        return {};
    }

    int Code = -1;
    std::string SavedWorkFolder;
};

// SIGTERM part-way through All Frames > Image Size, with another window's work unsaved: the resize stops at
// its next frame and is undone, the loop takes the signal up, and both windows' work is written as copies
// and named, the resized picture's as it was before the command.
TEST_F(QuitDuringLongWork, AResizeOfEveryFrameStopsAndEveryWindowsWorkIsKept) {
    AppSettings.AutoSaveFolder = Dir + "/autosave";
    const std::string small = ChangedPicture(12, 10)->File().FileName();
    TDocumentWindow* big = ChangedPicture(300, 200);
    const std::string bigName = big->File().FileName();
    for (int i = 0; i < 3; ++i)
        big->Document()->AddFrame(true);
    big->Document()->RefreshAll();
    Form->ActionListUpdate();
    const int32_t cursor = big->Document()->HistoryCursor;

    test::SignalAtFirstProgressStep signal(*Form);
    bool asked = false;
    test::WhenModal<TFormResample>(
        [](TFormResample& form) {
            form.EditWd->setValue(900);
            form.BtnOk->click();
        },
        &asked);
    int32_t width = 0, cursorAfter = -1;
    const std::string said = RunUntilQuit([&] {
        Activate(big);
        Form->ExecuteAction(TActionId::actFormatResample);
        width = big->Document()->GetFrameRaw(3)->Layers->GetWidth();
        cursorAfter = big->Document()->HistoryCursor;
    });
    EXPECT_TRUE(asked);
    EXPECT_GT(signal.RaisedAt, 0);
    EXPECT_LT(signal.RaisedAt, 100);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(cursorAfter, cursor);
    EXPECT_EQ(Code, 0);
    EXPECT_FALSE(Form->isVisible());
    for (const std::string& name : {small, bigName}) {
        const std::string copy = CopyOf(name);
        ASSERT_FALSE(copy.empty()) << name << "\n" << said;
        EXPECT_NE(said.find("Unsaved changes of " + name + " were written to " + copy + "\n"), std::string::npos)
            << said;
    }
    TFrameList kept;
    TSaveOption options;
    kept.LoadFromFile(CopyOf(bigName), options, {}, false, true);
    ASSERT_EQ(kept.Count(), 4);
    for (int32_t f = 0; f < kept.Count(); ++f) {
        EXPECT_EQ(kept.GetFrameRaw(f)->Layers->GetWidth(), 300);
        EXPECT_EQ(kept.GetFrameRaw(f)->Layers->GetHeight(), 200);
    }
}

// Files a second start hands over or a drop brings, the first of which cannot be opened: SIGTERM while it
// loads, and none of the files after it is opened; the box that names the failed one answers on standard
// error, and the loop takes the signal up at once.
TEST_F(QuitDuringLongWork, FilesHandedOverOrDroppedStopOpeningAfterTheCurrentOne) {
    const std::vector<std::string> files = {Dir + "/missing.png", WritePicture("a.png", 8, 6, qRgb(1, 2, 3)),
                                            WritePicture("b.png", 6, 4, qRgb(4, 5, 6))};
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "handed over");
        InstallQtMessageBoxHandler();
        bool raised = false;
        const QMetaObject::Connection loading = QObject::connect(Form.get(), &TFormMain::BusyChanged, [&](bool busy) {
            if (busy && !raised) {
                raised = true;
                std::raise(SIGTERM);
            }
        });
        std::vector<std::string> opened = {"not run"};
        RunUntilQuit([&] {
            if (dropped)
                Form->OpenDroppedFiles(files);
            else
                Form->ReceiveCommandLine(files);
            opened.clear();
            for (TDocumentWindow* window : Form->EditWindows())
                if (window->Document()->Count() > 0) opened.push_back(window->File().FileName());
        });
        QObject::disconnect(loading);
        EXPECT_TRUE(raised);
        EXPECT_TRUE(opened.empty()) << opened.front();
        EXPECT_EQ(Code, 0);
        EXPECT_FALSE(Form->isVisible());
        // A main window as a new start makes it.
        Form.reset();
        Settle();
        TDocumentFile::SetEndingWithoutQuestions(false);
        Form = std::make_unique<TFormMain>();
        Form->show();
    }
}

} // namespace
} // namespace vell
