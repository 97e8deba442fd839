#include "editor/shell/ProgramMain.h"

#include "widgets/InstalledFontList.h"
#include "widgets/MessageBoxQt.h"
#include "widgets/QuitWatch.h"
#include "widgets/VellApplication.h"
#include "editor/dialogs/DialogSeams.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ScriptMode.h"
#include "editor/shell/WindowLossWatch.h"
#include "platform/PathBytes.h"
#include "platform/QuitSignals.h"
#include "platform/Sanitizer.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"
#include "services/SingleInstance.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>

namespace vell {

std::vector<std::string> CommandLineFiles(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    for (const std::string& arg : args)
        if (!IsCommandLineSwitch(arg)) files.push_back(arg);
    return files;
}

std::string LongFilePath(const std::string& path) {
    if (path.empty()) return path;
    // Bytes all the way: a name need not be UTF-8, which text would not keep.
    return AbsoluteNormalPath(path);
}

namespace {

// What the program sets up before its entry and takes down after it: what a script run needs, and the
// font list.
class TUnitLifetime {
public:
    TUnitLifetime() { InstalledFontList = std::make_unique<TInstalledFontList>(); }
    ~TUnitLifetime() {
        InstalledFontList.reset();
        FProgram.ClearStaleWork = First || InstanceMutex != nullptr;
    }
    TUnitLifetime(const TUnitLifetime&) = delete;
    TUnitLifetime& operator=(const TUnitLifetime&) = delete;

    // This run held the instance lock: it let it go as its window began to close, and still clears the
    // work folders that instances now gone left (each is judged under its own lock).
    bool First = false;

private:
    TProgramLifetime FProgram;
};

#ifdef VELL_ADDRESS_SANITIZER
constexpr bool LeakChecked = true;
constexpr int QuitGraceScale = 4;
#else
constexpr bool LeakChecked = false;
constexpr int QuitGraceScale = 1;
#endif
// How long the window may take to begin closing after a quit signal; writing the copies of unsaved work
// after that takes what it takes. Long work of the interface thread stops at its progress points within
// a second or so of the signal (platform/QuitSignals.h: TStopOnQuitSignal), so the watchdog is only for
// a thread stuck where no progress point comes (a reader's single huge picture, a wait that never
// returns). A session manager ending a desktop sends SIGTERM and SIGKILL 90 s later (the service
// manager's default stop time); 60 s lets work without progress points that is merely slow finish and
// still leaves 30 s to write the copies before SIGKILL, and when the thread is stuck the watchdog still
// names the documents whose work is lost before SIGKILL comes.
constexpr std::chrono::milliseconds QuitGrace{60000 * QuitGraceScale};

int RunWithoutDisplay(int argc, char** argv, const std::vector<std::string>& args) {
    QCoreApplication app(argc, argv);
    StartLanguageManager(args);
    std::string text = LangManager->GetText("Message", "NoDisplay");
    if (text.empty()) text = "No display";
    std::fprintf(stderr, "%s\n", text.c_str());
    LangManager.reset();
    return 1;
}

} // namespace

std::unique_ptr<QSocketNotifier> WatchEditorQuitSignals(int fd) {
    return LeaveLoopsOnQuitSignal(fd, AnswerBoxesOnStandardError);
}

void AnswerBoxesOnStandardError() {
    MessageBoxHandler = [](const std::string& text, const std::string&, TMessageIcon,
                           TMessageButtons buttons) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return buttons == mbOK ? mrOk : buttons == mbOKCancel ? mrCancel : mrNo;
    };
}

bool ListenForHandOvers(TInstanceServer& server, TFormMain& form) {
    // Called from the loop once the server has answered the second start, which has ended by then however
    // long the files take to open; the server answers on its own thread while a load keeps this one busy,
    // and files handed over meanwhile open after those before them.
    server.OnCommandLine = [&form](const std::vector<std::string>& lines) { form.ReceiveCommandLine(lines); };
    // The instance lock, when this editor holds it, goes with the server as the window begins to close,
    // so that a start that comes meanwhile becomes the running editor rather than hand its files to one
    // that will not open them; a cancelled close takes both back when no other editor has taken the lock
    // meanwhile (that one's socket is not touched).
    const bool holder = InstanceMutex != nullptr;
    QObject::connect(&form, &TFormMain::ClosingBegun, server.Context(), [&server, &form, holder] {
        server.Close();
        // Taken but not yet delivered: they wait in the window, which opens them or leaves them to be
        // passed on (PassOnUnopened).
        for (const std::vector<std::string>& lines : server.TakeUndelivered())
            form.ReceiveCommandLine(lines);
        if (holder) ReleaseInstanceMutex(InstanceMutex);
    });
    QObject::connect(&form, &TFormMain::CloseRefused, server.Context(), [&server, holder] {
        if (holder && !InstanceMutex) InstanceMutex = CreateInstanceMutex(server.Name());
        if (!holder || InstanceMutex) server.Listen();
    });
    return server.Listen();
}

namespace {

// How long a closed editor waits for a start to take the lock it let go (a start it refused tries again
// after a pause), and for the editor that took it to listen, to give it the files handed over that it did
// not open itself.
constexpr auto PassOnTakerWait = std::chrono::milliseconds(1500);
constexpr auto PassOnWait = std::chrono::milliseconds(HandOverWaitMs);

} // namespace

void PassOnUnopened(TInstanceServer& server, TFormMain& form, int cancelFd) {
    server.Close();
    std::vector<std::string> files = form.TakeFilesToPassOn();
    for (const std::vector<std::string>& lines : server.TakeUndelivered())
        for (const std::string& line : lines)
            if (!IsCommandLineSwitch(line)) files.push_back(line);
    if (files.empty()) return;
    // The signal that ended this editor may never have been read from the pipe (it came while the command
    // line's files opened): only one that comes from now on counts.
    DrainQuitSignals();
    const auto begun = std::chrono::steady_clock::now();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Looked at, never taken: a start that tries for it meanwhile always gets it.
        if (InstanceMutexHeld(InstanceMutexName)) {
            const THandOverResult result = SendHandOver(files, InstanceMutexName, cancelFd);
            if (result == hoSent) return;
            if (result == hoCancelled || result == hoOtherVersion || result == hoNotConfirmed ||
                now - begun >= PassOnWait)
                break;
        } else if (now - begun >= PassOnTakerWait) {
            // Nobody took the lock: no editor runs to take them.
            break;
        }
        if (cancelFd < 0) {
            QThread::msleep(50);
            continue;
        }
        pollfd pipe{cancelFd, POLLIN, 0};
        if (::poll(&pipe, 1, 50) > 0) break;
    }
    for (const std::string& file : files)
        TFormMain::SayNotOpened(file);
}

int RunEditorLoop(TFormMain& form, const std::function<void()>& closing) {
    int code = 0;
    // A window closed already (the window manager's close taken while the command line's files loaded,
    // whose event processing shows each window first) ends the run here: the quit that the last window's
    // close asks for is lost while no loop runs, and the loop would wait for it for ever.
    if (QuitSignalNumber() == 0 && !form.Closed()) code = QApplication::exec();
    if (QuitSignalNumber() != 0) {
        // Every loop has returned: nothing that closing the window deletes is in use below this.
        AnswerBoxesOnStandardError();
        if (closing) closing();
        form.close();
    }
    return code;
}

int ProgramMain(int argc, char** argv) {
    const std::vector<std::string> args = ProgramArguments(argc, argv);

    if (const std::optional<std::string> script = FindScriptArgument(args))
        return RunScriptMode(argc, argv, args, *script);
    if (!HasDisplay()) return RunWithoutDisplay(argc, argv, args);

    // The application first: the language manager measures the screen and message boxes need it.
    TVellApplication app(argc, argv);
    InstallQtMessageBoxHandler();
    InstallDialogSeams();
    MigrateFreeEditionSettings();
    StartLanguageManager(args);

    int code = 0;
    // Caught from before the work folder is made until after it is gone, so no quit signal ends the
    // program with the folder left behind.
    const int quitPipe = InstallQuitSignalHandlers();
    try {
        TUnitLifetime unit;
        InstanceMutex = CreateInstanceMutex(InstanceMutexName);
        const bool allowMulti = ReadSettingBool("Common", "AllowMultiInst", true);
        bool editing = allowMulti || InstanceMutex;
        if (!editing) {
            // Another editor runs: it takes the files, this one ends without a window. A hand-over that
            // failed has said so in a box and ends with an error code. A quit signal ends the wait for the
            // running editor (which may never answer) and the box alike: the wait watches the pipe, the
            // watch answers the box; the program then ends by the signal. An editor that is closing takes
            // nothing and lets the lock go: this start takes it and is the running editor from then on.
            std::unique_ptr<QSocketNotifier> quitWatch = WatchEditorQuitSignals(quitPipe);
            if (SendCommandLine(args, InstanceMutexName, HandOverWaitMs, quitPipe, &InstanceMutex)) {
                // Taken.
            } else if (InstanceMutex && QuitSignalNumber() == 0) {
                editing = true;
            } else {
                code = 1;
            }
        }
        if (editing) {
            unit.First = InstanceMutex != nullptr;
            // Not answered in time (the window is busy with a long load of its own), the signal ends the
            // program all the same.
            std::string lastWords = LangString("Message", "QuitSignalTooLate");
            if (const size_t at = lastWords.find("%d"); at != std::string::npos)
                lastWords.replace(at, 2, std::to_string(QuitGrace.count() / 1000));
            // The documents with unsaved work the interface thread last published are named.
            std::string stalledWords = LangString("Message", "QuitSignalStalled");
            if (const size_t at = stalledWords.find("%d"); at != std::string::npos)
                stalledWords.replace(at, 2, std::to_string(QuitGrace.count() / 1000));
            TQuitWatchdog watchdog(QuitGrace, WorkFolder, lastWords, LangString("Message", "QuitSignalLost"),
                                   stalledWords);
            std::unique_ptr<QSocketNotifier> quitWatch = WatchEditorQuitSignals(quitPipe);
            std::unique_ptr<TFormMain> form;
            try {
                form = std::make_unique<TFormMain>();
            } catch (...) {
                ShowCurrentException();
                code = 1;
            }
            if (form && QuitSignalNumber() != 0) {
                // Asked to end while starting (a first-run box was open): the files of the command line are
                // named as not opened, and the window is closed as File > Exit does.
                form->OpenCommandLineFiles(args);
                RunEditorLoop(*form, [&watchdog] { watchdog.Begun(); });
            } else if (form) {
                TInstanceServer server;
                if (InstanceMutex) ListenForHandOvers(server, *form);
                // A main window destroyed from outside ends the program as a hang-up would.
                TWindowLossWatch lossWatch(*form, EndOnWindowLoss);
                // The display lost: long work stops, every loop is left as for a quit signal (a dialog's
                // preview is put back as Cancel puts it), and what the close would have done without a
                // window is done while everything is alive. The watchdog, not told that closing has
                // begun, bounds it while it makes no progress.
                TDisplayLossWatch displayLoss(
                    [&form, &server, quitPipe] {
                        SayDisplayLost();
                        NoteQuitProgress();
                        // Nothing is drawn any more: there is no display to draw on.
                        form->setUpdatesEnabled(false);
                        OnProgress = nullptr;
                        OnStatusText = nullptr;
                        AnswerBoxesOnStandardError();
                        // As the close lets them go, before the copies take their time: a start now becomes
                        // the running editor and takes the files handed over here.
                        server.Close();
                        ReleaseInstanceMutex(InstanceMutex);
                        form->EndOnDisplayLoss();
                        PassOnUnopened(server, *form, quitPipe);
                        // No document closes: their undo files go with the folder.
                        RemoveWorkFolder();
                    },
                    AnswerBoxesOnStandardError);
                form->show();
                if (qEnvironmentVariableIsSet("VELL_BENCH_EXIT_ON_SHOW")) {
                    // The start-up benchmark measures up to here, then closes as the menu would.
                    QTimer::singleShot(0, form.get(), [&form] {
                        std::fputs("shown\n", stdout);
                        std::fflush(stdout);
                        form->close();
                    });
                }
                TDocumentFile::NameHiddenCopies();
                form->OpenCommandLineFiles(args);
                code = RunEditorLoop(*form, [&watchdog] {
                    // A request that came from the display's loss: there is no window to close, and the
                    // rescue ends the program here.
                    RescueIfDisplayLost();
                    watchdog.Begun();
                });
                // The loop has ended: what is still taken is not opened here any more.
                PassOnUnopened(server, *form, quitPipe);
                server.OnCommandLine = nullptr;
            }
            form.reset();
        }
    } catch (...) {
        // Nothing may end the program unannounced; the scope above has removed the work folder.
        ShowCurrentException();
        code = 1;
    }
    RemoveQuitSignalHandlers();
    // After the work folders were cleaned: only the holder clears stale undo files.
    ReleaseInstanceMutex(InstanceMutex);
    MessageBoxHandler = nullptr;
    LangManager.reset();
    if (const int sig = QuitSignalNumber(); sig != 0) {
        // Ended by the loss of its window, not by a signal: an error code of its own.
        if (QuitWasRequested()) return 1;
        // Whoever sent the signal sees that it ended the program. A leak-checking build returns instead,
        // so that its check still runs.
        if constexpr (!LeakChecked) EndBySignal(sig);
        return 128 + sig;
    }
    return code;
}

} // namespace vell
