// An editor that is closing, through the program's own wiring (the instance server as the entry listens,
// the command line's loads, the window's close as the window manager asks for it): the run ends, nothing
// more is taken from a second start, and every file taken either opens once or is named.
#include "../EditorTestSupport.h"
#include "../../support/Eventually.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ProgramMain.h"
#include "editor/shell/WindowLossWatch.h"
#include "formats/OpenDispatcher.h"
#include "platform/QuitSignals.h"
#include "services/MessageSeam.h"
#include "services/SingleInstance.h"
#include "widgets/MessageBoxQt.h"

#include <QApplication>
#include <QMdiArea>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vell {
namespace {

class ClosingEditor : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor(test::ScratchRoot() + "/backup");
        Dir = test::FreshScratchFolder("closing_editor");
        const std::string runtime = test::FreshScratchFolder("closing_editor_run");
        ::chmod(runtime.c_str(), 0700);
        if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) SavedRuntime = saved;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        RegisterFileReaders();
        // This editor is the first: it holds the lock as the program's entry takes it.
        InstanceMutex = CreateInstanceMutex(InstanceMutexName);
        ASSERT_TRUE(InstanceMutex);
        Form = std::make_unique<TFormMain>();
        Form->show();
        ASSERT_TRUE(ListenForHandOvers(Server, *Form));
    }
    void TearDown() override {
        MessageBoxHandler = nullptr;
        Server.Close();
        Form.reset();
        ReleaseInstanceMutex(InstanceMutex);
        UnregisterFileReaders();
        if (SavedRuntime)
            ::setenv("XDG_RUNTIME_DIR", SavedRuntime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        LangManager.reset();
    }
    std::string Picture(const std::string& name) {
        const std::string path = Dir + "/" + name;
        EXPECT_TRUE(test::WriteColorPicture(path, 8, 6, qRgb(10, 20, 30)));
        return path;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (TDocumentWindow* window : Form->EditWindows())
            names.push_back(std::filesystem::path(window->File().FileName()).filename().string());
        return names;
    }
    static std::string NotOpened(const std::string& path) {
        return path + " was not opened: the editor was closing.\n";
    }
    // Whether another start would now take the lock (and so be the running editor); it is let go again.
    static bool LockIsFree() {
        std::unique_ptr<TInstanceMutex> lock = CreateInstanceMutex(InstanceMutexName);
        return lock != nullptr;
    }
    // The loop as the program runs it after the command line's files; 99 when it would wait for ever.
    int RunLoop() {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(20000);
        return RunEditorLoop(*Form);
    }

    std::string Dir;
    std::optional<std::string> SavedRuntime;
    TInstanceServer Server;
    std::unique_ptr<TFormMain> Form;
};

// The window manager's close while the command line's files load (its event processing shows each
// window first) with a second start handing a file over meanwhile: the run ends instead of waiting in a
// loop for a quit that never comes, the lock and the socket are let go at once, and the files not opened
// (the command line's rest and the one taken from the second start) are named.
TEST_F(ClosingEditor, ClosedWhileTheCommandLineLoadsTheRunEndsAndNamesWhatItDidNotOpen) {
    const std::vector<std::string> files = {Picture("a.png"), Picture("b.png"), Picture("c.png")};
    const std::string late = Picture("late.png");
    std::optional<THandOverResult> handedOver;
    const QMetaObject::Connection loading = QObject::connect(Form.get(), &TFormMain::BusyChanged, [&](bool busy) {
        if (!busy || handedOver) return;
        // As the window manager sends it: taken at the next event processing, before the next load.
        QMetaObject::invokeMethod(Form.get(), [this] { Form->close(); }, Qt::QueuedConnection);
        handedOver = SendHandOver({late});
    });
    testing::internal::CaptureStderr();
    Form->OpenCommandLineFiles(files);
    const int code = RunLoop();
    // No start took the lock: the file handed over is named after the window's own.
    PassOnUnopened(Server, *Form, -1);
    const std::string said = testing::internal::GetCapturedStderr();
    QObject::disconnect(loading);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(Form->EditWindows().empty());
    ASSERT_EQ(handedOver, hoSent);
    EXPECT_EQ(said, NotOpened(files[1]) + NotOpened(files[2]) + NotOpened(late));
    EXPECT_TRUE(LockIsFree());
    EXPECT_EQ(SendHandOver({late}), hoNotListening);
}

// A file taken just before the close begins waits for its answer, and so does the lock: while the close
// question is up a second start finds no editor that takes files and the lock free (it becomes the running
// editor). Cancelled, the close opens the waiting file and takes files again; answered No, the file goes to
// the editor that took the lock meanwhile, as though handed over to it, or is named when none did.
TEST_F(ClosingEditor, AFileTakenAsTheCloseBeginsOpensIfTheCloseIsCancelledAndGoesOnIfNot) {
    struct TCase {
        int32_t Answer;
        bool Closes;
    };
    for (const TCase& c : {TCase{mrCancel, false}, TCase{mrNo, true}}) {
        SCOPED_TRACE(c.Answer);
        ASSERT_TRUE(Form->OpenImageFile(Picture("changed.png")));
        Form->MdiArea()->setActiveSubWindow(Form->EditWindows().front()->SubWindow());
        Form->ActionListUpdate();
        ASSERT_TRUE(Form->ExecuteAction(TActionId::actImgFlipH));
        const std::string waiting = Picture("waiting.png");
        std::optional<THandOverResult> duringQuestion;
        bool lockFreeDuringQuestion = false;
        MessageBoxHandler = [&](const std::string&, const std::string&, TMessageIcon, TMessageButtons) {
            if (!duringQuestion) {
                duringQuestion = SendHandOver({Dir + "/other.png"});
                lockFreeDuringQuestion = LockIsFree();
            }
            return c.Answer;
        };
        // Taken (acknowledged) by the serving thread; the loop has not delivered it yet.
        ASSERT_EQ(SendHandOver({waiting}), hoSent);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Form->close(), c.Closes);
        QApplication::processEvents();
        const std::string said = testing::internal::GetCapturedStderr();
        MessageBoxHandler = nullptr;
        EXPECT_EQ(duringQuestion, hoNotListening);
        EXPECT_TRUE(lockFreeDuringQuestion);
        if (c.Closes) {
            EXPECT_EQ(said, "");
            EXPECT_TRUE(Form->EditWindows().empty());
            EXPECT_TRUE(LockIsFree());
            // A start took the lock and listens: it gets the file, and nothing is named.
            {
                std::unique_ptr<TInstanceMutex> taker = CreateInstanceMutex(InstanceMutexName);
                ASSERT_TRUE(taker);
                TInstanceServer next;
                ASSERT_TRUE(next.Listen());
                std::vector<std::string> got;
                next.OnCommandLine = [&got](const std::vector<std::string>& lines) { got = lines; };
                testing::internal::CaptureStderr();
                PassOnUnopened(Server, *Form, -1);
                EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
                EXPECT_TRUE(test::Eventually([&] { return !got.empty(); }, 10000));
                EXPECT_EQ(got, std::vector<std::string>{waiting});
                next.Close();
            }
            continue;
        }
        EXPECT_EQ(said, "");
        EXPECT_TRUE(test::Eventually([&] { return Names().size() == 2; }, 10000));
        EXPECT_EQ(Names(), (std::vector<std::string>{"changed.png", "waiting.png"}));
        // The editor runs on: it holds the lock and takes files again.
        EXPECT_FALSE(LockIsFree());
        ASSERT_EQ(SendHandOver({Picture("after.png")}), hoSent);
        EXPECT_TRUE(test::Eventually([&] { return Names().size() == 3; }, 10000));
        for (TDocumentWindow* window : Form->EditWindows())
            window->Document()->Modified = false;
        ASSERT_TRUE(Form->close());
        Form.reset();
        Form = std::make_unique<TFormMain>();
        Form->show();
        // A new window as a new start makes it: the lock is taken again and the server listens for it.
        InstanceMutex = CreateInstanceMutex(InstanceMutexName);
        ASSERT_TRUE(InstanceMutex);
        ASSERT_TRUE(ListenForHandOvers(Server, *Form));
    }
}

// A closed editor waiting for a start to take the lock, to pass on a file handed over that it did not open,
// only looks at the lock: a start that tries for it at any moment meanwhile gets it.
TEST_F(ClosingEditor, PassingFilesOnNeverHoldsTheLockAStartTriesFor) {
    ASSERT_EQ(SendHandOver({Picture("waiting.png")}), hoSent);
    // As the close lets it go.
    ReleaseInstanceMutex(InstanceMutex);
    std::atomic<bool> done{false};
    std::atomic<int> missed{0};
    std::thread starts([&] {
        while (!done) {
            if (!CreateInstanceMutex(InstanceMutexName)) ++missed;
        }
    });
    testing::internal::CaptureStderr();
    PassOnUnopened(Server, *Form, -1);
    done = true;
    starts.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(missed, 0);
}

// Two hundred files of long names that cannot be read, from the command line: their one box fits on the
// screen, with the first of them listed and the rest counted.
TEST_F(ClosingEditor, TheBoxOfManyBadFilesStaysWithinTheScreen) {
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i)
        files.push_back(Dir + "/" + std::string(120, 'x') + "-" + std::to_string(i) + ".png");
    InstallQtMessageBoxHandler();
    std::optional<QRect> box;
    std::string text;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (shown == nullptr || !shown->isVisible() || box) return;
        box = shown->frameGeometry();
        text = shown->text().toStdString();
        shown->accept();
    });
    look.start(20);
    Form->OpenCommandLineFiles(files);
    ASSERT_TRUE(box.has_value());
    const QRect screen = Form->screen()->availableGeometry();
    EXPECT_LE(box->height(), screen.height()) << text;
    EXPECT_LE(box->width(), screen.width()) << text;
    EXPECT_EQ(text.rfind("200 files cannot be read:\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("x-7.png: "), std::string::npos) << text;
    EXPECT_EQ(text.find("x-8.png"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n... and 192 more."), std::string::npos) << text;
}

// The window lost asks the program to end as a hang-up would, and a real SIGTERM may come just before or
// just after it: either way the program ends by the signal someone sent, not as for the loss, and the
// pipe and the watchdog's wait are woken.
TEST(EndingReason, ARealSignalIsTheReasonWhetherItComesBeforeOrAfterTheWindowsLoss) {
    const std::function<void()> windowLost = EndOnWindowLoss;
    const std::function<void()> terminate = [] { std::raise(SIGTERM); };
    struct TCase {
        const char* Name;
        std::function<void()> First, Then;
    };
    for (const TCase& c : {TCase{"the loss, then SIGTERM", windowLost, terminate},
                           TCase{"SIGTERM, then the loss", terminate, windowLost}}) {
        SCOPED_TRACE(c.Name);
        const int pipe = InstallQuitSignalHandlers();
        ASSERT_GE(pipe, 0);
        c.First();
        c.Then();
        EXPECT_EQ(QuitSignalNumber(), SIGTERM);
        EXPECT_FALSE(QuitWasRequested());
        EXPECT_TRUE(WorkShouldStop());
        char byte = 0;
        EXPECT_EQ(::read(pipe, &byte, 1), 1);
        EXPECT_TRUE(WaitQuitSignal());
        RemoveQuitSignalHandlers();
    }
    // The tests after this one start with no signal received.
    InstallQuitSignalHandlers();
    RemoveQuitSignalHandlers();
}

} // namespace
} // namespace vell
