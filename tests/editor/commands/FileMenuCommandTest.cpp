// The File menu's own parts: recent files listed in the menu, Save All, the browser, printer set-up
// with printer names asked only when the menu opens, and scanned pages as new images.
#include "../../support/Eventually.h"
#include "../../support/SaneTestDevice.h"
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/FileCommandParts.h"
#include "editor/dialogs/FormExtractSprites.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "formats/OpenDispatcher.h"
#include "platform/PathBytes.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "widgets/FileDrop.h"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <set>

namespace vell {
namespace {

// Drives the File menu through a real main window: actions are executed or triggered, and the
// effect is read from the open windows, the recorded messages, the menu and the stored settings.
// Work that finishes later, such as opening from the recent list or scanning, is waited for with a
// time limit. Dialogs, save names, printer names and program starts are answered by handlers or
// hooks set before the action runs. Those hooks are global and may refer to a test's locals, so
// they are cleared once the window is gone.
struct FileMenuCommands : ::testing::Test {
    void SetUp() override {
        test::StartFreshEditor();
        InstallEditorCommands();
        RegisterFileReaders();
        Form = std::make_unique<TFormMain>();
        Menu = Form->menuBar()->findChild<QMenu*>("menuFile");
        ASSERT_NE(Menu, nullptr);
    }
    // Documents are marked unmodified first, so that closing the window has no unsaved changes to
    // ask about. The hooks and the language manager are cleared only after the window that may use
    // them.
    void TearDown() override {
        for (TDocumentWindow* window : Form->EditWindows())
            window->Document()->Modified = false;
        Form.reset();
        filecmd::PrinterNamesHook = nullptr;
        filecmd::StartProgramHook = nullptr;
        LangManager.reset();
    }
    // The paths the menu lists, top down.
    std::vector<std::string> RecentEntries() {
        // The list is filled when the menu is about to open, so the signal stands in for showing
        // it.
        emit Menu->aboutToShow();
        // Each path is the entry's text after its first space, so later spaces in a path survive.
        // A doubled ampersand is how Qt shows a literal one, so r&&0.png in the menu reads back as
        // r&0.png.
        std::vector<std::string> paths;
        for (QAction* action : Menu->actions())
            if (action->objectName().startsWith("MRUList"))
                paths.push_back(action->text().section(' ', 1).replace("&&", "&").toStdString());
        return paths;
    }
    // Uses EXPECT because ASSERT can only return from a void function, and the path is needed
    // either way.
    std::string MakeImage(const std::string& folder, const std::string& name) {
        const std::string path = folder + "/" + name;
        EXPECT_TRUE(test::WriteColorPicture(path, 3, 2, qRgb(255, 0, 0)));
        return path;
    }
    std::unique_ptr<TFormMain> Form;
    QMenu* Menu = nullptr;
};

TEST_F(FileMenuCommands, OpenedFilesAreListedNewestFirstAndAtMostEight) {
    const std::string folder = test::FreshScratchFolder("recent_menu");
    // Each name holds an ampersand, which the menu would take as a shortcut mark if it were not
    // escaped.
    std::vector<std::string> files;
    for (int i = 0; i < 10; ++i)
        files.push_back(MakeImage(folder, "r&" + std::to_string(i) + ".png"));
    EXPECT_TRUE(RecentEntries().empty());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Form->OpenImageFile(files[i]));
    EXPECT_EQ(RecentEntries(), (std::vector<std::string>{files[2], files[1], files[0]}));

    for (int i = 3; i < 10; ++i)
        ASSERT_TRUE(Form->OpenImageFile(files[i]));
    const std::vector<std::string> listed = RecentEntries();
    // Ten files were opened, so the eight newest remain: files[9] down to files[2].
    EXPECT_EQ(listed, std::vector<std::string>(files.rbegin(), files.rbegin() + 8));

    // A listed file opens again from the menu; one that has gone is passed over and stays listed.
    test::RecordingMessages messages;
    // Entries count from 0, so MRUList2 is the third one: 9, 8, then files[7].
    const size_t windows = Form->EditWindows().size();
    Menu->findChild<QAction*>("MRUList2")->trigger();
    // The file opens from the loop, after the menu's own handler.
    EXPECT_TRUE(test::Eventually([&] { return Form->EditWindows().size() == windows + 1; }, 5000));
    EXPECT_EQ(RecentEntries().front(), files[7]);
    // Opening files[7] moved it to the front, so the list now starts 7, 9, 8 and MRUList1 is
    // files[9], the file removed here.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(files[9])));
    Menu->findChild<QAction*>("MRUList1")->trigger();
    // Gives an open queued by the trigger its chance to run before the test checks that nothing
    // came of it.
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->EditWindows().size(), windows + 1);
    EXPECT_TRUE(messages.Messages.empty());
    EXPECT_EQ(RecentEntries()[1], files[9]);
}

TEST_F(FileMenuCommands, ADroppedLinkOpensItsTargetAndADanglingOneIsSkipped) {
    const std::string folder = test::FreshScratchFolder("drop_links");
    const std::string target = MakeImage(folder, "target.png");
    const QString link = QString::fromStdString(folder + "/link.png");
    const QString dangling = QString::fromStdString(folder + "/dangling.png");
    ASSERT_TRUE(QFile::link(QString::fromStdString(target), link));
    ASSERT_TRUE(QFile::link(QString::fromStdString(folder + "/gone.png"), dangling));
    test::RecordingMessages messages;
    // The dangling link comes first, so the good one opens only if skipping does not end the whole
    // drop.
    Form->FileDrop()->OnFileDrop(nullptr, 0, {dangling.toStdString(), link.toStdString()}, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.Messages.empty());
    ASSERT_EQ(Form->EditWindows().size(), 1u);
    // The recent list holds the path of the target, not that of the link.
    EXPECT_EQ(RecentEntries(), std::vector<std::string>{target});
    // A plain name that does not exist is tried, and the window says why it failed.
    Form->FileDrop()->OnFileDrop(nullptr, 0, {folder + "/missing.png"}, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(Form->EditWindows().size(), 1u);
}

// A name need not be UTF-8: a drop on the window carries its bytes, the menu shows it readably, the
// settings keep it (a UTF-8 name as it always was) and it opens from the menu after a restart.
TEST_F(FileMenuCommands, ANameThatIsNotUtf8OpensFromADropAndFromTheRecentListAfterARestart) {
    const std::string folder = test::FreshScratchFolder("recent_bytes");
    const std::string plain = MakeImage(folder, "plain.png");
    const std::string odd = folder + "/d\xe9j\xe0 \xff.png";
    // Written under a plain name and then renamed, so the odd bytes come in only through the
    // rename.
    std::filesystem::rename(MakeImage(folder, "odd.png"), odd);

    // Dropped as a file manager sends it, onto the window's own drop handling.
    Form->show();
    // The events keep only a pointer to this data, so it has to outlive both of them.
    QMimeData data;
    data.setUrls({UrlOfPath(odd)});
    // A drop is offered before it is made, so the enter event must be accepted first, just as with
    // a real drag.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form.get(), &drop);
    ASSERT_TRUE(test::Eventually([&] { return Form->EditWindows().size() == 1; }, 5000));
    EXPECT_EQ(Form->EditWindows()[0]->File().FileName(), odd);
    ASSERT_TRUE(Form->OpenImageFile(plain));
    // The menu holds text, not bytes, so the odd name is compared in the readable form PathText
    // gives it.
    EXPECT_EQ(RecentEntries(), (std::vector<std::string>{plain, PathText(odd).toStdString()}));

    // Closed as File > Exit closes it, which stores the list.
    Form->close();
    Form.reset();
    EXPECT_EQ(ReadSettingString("History", "H1", ""), plain);
    // A name that is not UTF-8 is stored as a file URL with its bytes escaped: \xe9 becomes %E9,
    // the space %20 and \xff %FF. The plain name above is stored as it is.
    EXPECT_EQ(ReadSettingString("History", "H2", ""), "file://" + folder + "/d%E9j%E0%20%FF.png");
    Form = std::make_unique<TFormMain>();
    // The old menu was deleted with the old window, so the pointer has to be fetched again.
    Menu = Form->menuBar()->findChild<QMenu*>("menuFile");
    EXPECT_EQ(Form->RecentFiles().Items(), (std::vector<std::string>{plain, odd}));
    // Called only for its signal, which fills the menu so that MRUList1 stands for the second
    // stored path.
    RecentEntries();
    Menu->findChild<QAction*>("MRUList1")->trigger();
    ASSERT_TRUE(test::Eventually([&] { return Form->EditWindows().size() == 1; }, 5000));
    EXPECT_EQ(Form->EditWindows()[0]->File().FileName(), odd);
    EXPECT_EQ(Form->RecentFiles().Items().front(), odd);
}

TEST_F(FileMenuCommands, SaveAllAsksFirstAndStopsAtACancelledSave) {
    const std::string folder = test::FreshScratchFolder("save_all");
    const std::string kept = MakeImage(folder, "kept.png");
    ASSERT_TRUE(Form->OpenImageFile(kept));
    // Taken before any saving, so that a rewrite of the unchanged file would show as a newer time.
    const auto keptTime = QFileInfo(QString::fromStdString(kept)).lastModified();
    for (int i = 0; i < 2; ++i)
        Form->OpenInNewWindow([](TDocumentWindow* window) {
            window->NewImage(4, 4, 24);
            window->Document()->Modified = true;
            return true;
        });
    // In order of opening: windows[0] is the unchanged file, windows[1] and windows[2] are the
    // modified new images.
    std::vector<TDocumentWindow*> windows = Form->EditWindows();
    ASSERT_EQ(windows.size(), 3u);
    int asked = 0;
    // Each call offers a new name, new1.png, new2.png and so on, and only the first is answered
    // with a cancel.
    Form->SetAskSaveName([&](TDocumentWindow*, std::string& name, std::string& ext, bool) {
        ++asked;
        name = folder + "/new" + std::to_string(asked) + ".png";
        ext = "png";
        return asked != 1;
    });

    // Cancelling the question itself ends the command before a single name is asked for.
    test::RecordingMessages refuse(mrCancel);
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileSaveAll));
    ASSERT_EQ(refuse.Messages.size(), 1u);
    EXPECT_EQ(refuse.Messages[0].Buttons, mbOKCancel);
    EXPECT_EQ(asked, 0);

    test::RecordingMessages agree(mrOk);
    Form->ExecuteAction(TActionId::actFileSaveAll);
    // The unchanged file was not written again; the first new image's name was cancelled, so the
    // second was not saved either.
    EXPECT_EQ(QFileInfo(QString::fromStdString(kept)).lastModified(), keptTime);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(windows[2]->Document()->Modified);

    Form->ExecuteAction(TActionId::actFileSaveAll);
    // One call came from the cancelled run, and two more now, one for each new image: 1 + 2 = 3.
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(windows[1]->Document()->Modified);
    EXPECT_FALSE(windows[2]->Document()->Modified);
}

TEST(FileMenuPrinters, AreAskedWhenTheMenuOpensAndNeverByTheUpdatePass) {
    test::StartFreshEditor();
    InstallEditorCommands();
    int asked = 0;
    QStringList names;
    // Captures by reference, so a name added to the list later is part of the next answer.
    filecmd::PrinterNamesHook = [&] {
        ++asked;
        return names;
    };
    auto form = std::make_unique<TFormMain>();
    // Building the window may ask by itself, so later counts are measured from here rather than
    // from zero.
    const int atStart = asked;
    form->ActionListUpdate();
    form->ActionListUpdate();
    EXPECT_EQ(asked, atStart);
    // The hook has returned an empty list so far, and without a printer the action stays disabled.
    EXPECT_FALSE(form->Action(TActionId::actFilePrinter)->isEnabled());

    names << "office";
    emit form->menuBar()->findChild<QMenu*>("menuFile")->aboutToShow();
    EXPECT_EQ(asked, atStart + 1);
    // Opening the menu fetches the names; the next update pass turns them into the enabled state.
    form->ActionListUpdate();
    EXPECT_TRUE(form->Action(TActionId::actFilePrinter)->isEnabled());
    // The window goes before the hook, and the hook before the locals it refers to.
    form.reset();
    filecmd::PrinterNamesHook = nullptr;
    LangManager.reset();
}

TEST(FileMenuBrowser, StartsTheBrowserBesideTheProgramWithoutAShell) {
    test::StartFreshEditor();
    InstallEditorCommands();
    auto form = std::make_unique<TFormMain>();
    QString started;
    // Starts with a dummy entry, so an empty list afterwards proves that the hook ran and was
    // given no arguments.
    QStringList arguments{"unset"};
    filecmd::StartProgramHook = [&](const QString& program, const QStringList& args) {
        started = program;
        arguments = args;
        return true;
    };
    ASSERT_TRUE(form->ExecuteAction(TActionId::actFileBrowse));
    const QString expected = QCoreApplication::applicationDirPath() + "/VellBrowse";
    // The browser may not have been built beside the tests. In that case the command must not try
    // to start anything.
    if (QFileInfo(expected).isExecutable()) {
        EXPECT_EQ(started, expected);
        EXPECT_TRUE(arguments.isEmpty());
    } else {
        EXPECT_TRUE(started.isEmpty());
    }
    form.reset();
    filecmd::StartProgramHook = nullptr;
    LangManager.reset();
}

// The sprite window as the menu opens it: every field it shows says what it is, and Escape closes it.
TEST_F(FileMenuCommands, TheSpriteWindowLabelsItsFieldsAndClosesOnEscape) {
    Form->show();
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileExtractSprites));
    // A QPointer turns null when its object is deleted, which is what the wait at the end looks
    // for.
    QPointer<TFormExtractSprites> sprites = Form->findChild<TFormExtractSprites*>();
    ASSERT_FALSE(sprites.isNull());
    ASSERT_TRUE(sprites->isVisible());

    // A field is labelled by a label naming it as its buddy, or by the titled group around it.
    std::set<const QWidget*> labelled;
    for (const QLabel* label : sprites->findChildren<QLabel*>())
        if (label->buddy() != nullptr && !label->text().trimmed().isEmpty()) labelled.insert(label->buddy());
    // Climbs through all the parents, so a field nested in plain containers still counts when a
    // titled group lies further out.
    const auto inTitledGroup = [](const QWidget* field) {
        for (const QWidget* w = field->parentWidget(); w != nullptr; w = w->parentWidget())
            if (const auto* group = qobject_cast<const QGroupBox*>(w); group && !group->title().isEmpty())
                return true;
        return false;
    };
    for (QWidget* field : sprites->findChildren<QWidget*>()) {
        const bool isField = qobject_cast<QAbstractSpinBox*>(field) || qobject_cast<QComboBox*>(field) ||
                             qobject_cast<QLineEdit*>(field) || qobject_cast<QProgressBar*>(field);
        // A spin box's own line edit belongs to the spin box.
        if (!isField || qobject_cast<QAbstractSpinBox*>(field->parentWidget()) ||
            qobject_cast<QComboBox*>(field->parentWidget()) || !field->isVisibleTo(sprites))
            continue;
        EXPECT_TRUE(labelled.count(field) || inTitledGroup(field))
            << field->metaObject()->className() << " " << field->objectName().toStdString();
    }

    // Sent to the list, not to the window, so the key has to get past a child widget to close it.
    QTest::keyClick(sprites->findChild<QTreeWidget*>("ListView"), Qt::Key_Escape);
    EXPECT_TRUE(test::Eventually(
        [&] {
            // Polling does not deliver deferred deletions, so they are sent on each try; otherwise
            // a closed window would never be seen to go.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return sprites.isNull();
        },
        2000));
}

TEST_F(FileMenuCommands, TheSaneTestDeviceIsChosenAndItsPageOpensAsANewImage) {
    // Declared first so that it outlasts every use of the device in this test.
    test::SaneTestDevice sane;
    // Choosing the device: the list arrives from the worker, the choice is kept.
    QStringList offered;
    test::WhenModal<QInputDialog>(
        [&](QInputDialog& dialog) {
            offered = dialog.comboBoxItems();
            // value(1) picks the second device and gives an empty string, not a crash, if the list
            // is shorter.
            dialog.setTextValue(offered.value(1));
            dialog.accept();
        },
        nullptr);
    test::RecordingMessages messages;
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileSource));
    Form->ActionListUpdate();
    // Read at once, while the listing should still be running, but checked only after it is known
    // that the back-end exists.
    const bool busyWhileListing = !Form->Action(TActionId::actFileSource)->isEnabled();
    // Either outcome ends the wait: the dialog was shown, or a message came because no device
    // could be listed.
    ASSERT_TRUE(test::Eventually([&] { return !offered.isEmpty() || !messages.Messages.empty(); }, 30000));
    if (!messages.Messages.empty()) GTEST_SKIP() << "the SANE test back-end is not installed";
    EXPECT_TRUE(busyWhileListing);
    ASSERT_EQ(offered.size(), 2);
    EXPECT_TRUE(offered[1].contains("test:1"));
    // The dialog shows a longer text, but the setting keeps only the device name.
    EXPECT_EQ(ReadSettingString("Scanner", "Device", ""), "test:1");

    // Scanning becomes possible only after an update pass that follows the choice, so the pass is
    // repeated on each try.
    ASSERT_TRUE(test::Eventually(
        [&] {
            Form->ActionListUpdate();
            return Form->Action(TActionId::actFileScan)->isEnabled();
        },
        5000));
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileScan));
    ASSERT_TRUE(
        test::Eventually([&] { return !Form->EditWindows().empty() || !messages.Messages.empty(); }, 30000));
    ASSERT_TRUE(messages.Messages.empty()) << messages.Messages[0].Text;
    ASSERT_EQ(Form->EditWindows().size(), 1u);
    TFastLayerList* layers = Form->EditWindows().front()->CurrentLayers();
    EXPECT_EQ(layers->GetWidth(), test::SaneTestDevice::PageWidth);
    EXPECT_EQ(layers->GetHeight(), test::SaneTestDevice::PageHeight);
    EXPECT_EQ(layers->GetBpp(), 8);
    // The page exists nowhere else: closing it asks, and Cancel keeps it.
    messages.Answer = mrCancel;
    EXPECT_FALSE(Form->EditWindows().front()->SubWindow()->close());
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].Buttons, mbYesNoCancel);
    // The next wait ends on the first message it finds, so the question just answered must not be
    // left in the list.
    messages.Messages.clear();

    // A device that has gone is reported in words, and nothing opens.
    WriteSettingString("Scanner", "Device", "test:gone");
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileScan));
    ASSERT_TRUE(test::Eventually([&] { return !messages.Messages.empty(); }, 30000));
    EXPECT_EQ(messages.Messages[0].Icon, miError);
    // Compared with the text from the language file, so the check does not depend on one
    // language's wording.
    EXPECT_NE(messages.Messages[0].Text.find(LangString("Scanner", "NotFound")), std::string::npos)
        << messages.Messages[0].Text;
    EXPECT_EQ(Form->EditWindows().size(), 1u);
}

} // namespace
} // namespace vell
