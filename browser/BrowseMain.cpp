#include "browser/BrowseMain.h"

#include "browser/Bookmarks.h"
#include "browser/FormBrowse.h"
#include "browser/ThumbPaint.h"
#include "widgets/MessageBoxQt.h"
#include "widgets/QuitWatch.h"
#include "widgets/VellApplication.h"
#include "formats/FileTypes.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "platform/PathBytes.h"
#include "platform/QuitSignals.h"
#include "platform/Sanitizer.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SingleInstance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace vell {

std::string BrowseStartFolder(const std::vector<std::string>& args) {
    // The argument's own bytes: a folder whose name is not UTF-8 is a folder all the same.
    for (const std::string& arg : args) {
        if (arg.empty() || arg[0] == '-' || IsCommandLineSwitch(arg)) continue;
        if (IsFolder(arg)) return NormalFolder(arg);
    }
    return {};
}

namespace {

bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// The user data folder (light set-up: no work folder), the readers and the file types, taken down in
// reverse on every way out.
class TBrowseUnit {
public:
    TBrowseUnit() {
        InitUserFolders(false);
        InitGraphicClasses();
        RegisterFileReaders();
        InitBrowseFileTypes();
    }
    ~TBrowseUnit() {
        DoneFileTypes();
        UnregisterFileReaders();
        DoneGraphicClasses();
    }
    TBrowseUnit(const TBrowseUnit&) = delete;
    TBrowseUnit& operator=(const TBrowseUnit&) = delete;
};

// How long the interface thread has to begin closing the window after a quit signal, and then to end
// the program (writing the settings: a file written key by key, slow on a busy machine).
// Under the address sanitiser every step of the interface thread takes several times as long.
#ifdef VELL_ADDRESS_SANITIZER
constexpr int QuitDeadlineScale = 4;
#else
constexpr int QuitDeadlineScale = 1;
#endif
constexpr std::chrono::milliseconds QuitDeadline{600 * QuitDeadlineScale};
constexpr std::chrono::milliseconds QuitClosingDeadline{3000 * QuitDeadlineScale};

// Ends the program when a quit signal is not answered in time: the interface thread may be busy with a
// long load of its own, and the window, once closed, would wait for the loader threads to end their
// decodes. The signal's default action then ends the program at once.
class TQuitDeadline : public QObject {
public:
    explicit TQuitDeadline(QObject* window) : FThread([this] { Run(); }) { window->installEventFilter(this); }
    ~TQuitDeadline() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FStop = true;
        }
        FChanged.notify_all();
        WakeQuitSignalWaiter();
        FThread.join();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            std::lock_guard<std::mutex> guard(FLock);
            FClosing = true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Run() {
        if (!WaitQuitSignal()) return;
        std::unique_lock<std::mutex> lock(FLock);
        if (FChanged.wait_for(lock, QuitDeadline, [this] { return FStop; })) return;
        if (FClosing && FChanged.wait_for(lock, QuitClosingDeadline - QuitDeadline, [this] { return FStop; }))
            return;
        EndBySignal(QuitSignalNumber());
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    bool FStop = false;
    bool FClosing = false;
    std::thread FThread;
};

} // namespace

int BrowseMain(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    if (!HasDisplay()) {
        QCoreApplication app(argc, argv);
        StartLanguageManager(args);
        std::string text = LangManager->GetText("Message", "NoDisplay");
        if (text.empty()) text = "No display";
        std::fprintf(stderr, "%s\n", text.c_str());
        LangManager.reset();
        return 1;
    }
    TVellApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VellBrowser"));
    InstallQtMessageBoxHandler();
    MigrateFreeEditionSettings();
    StartLanguageManager(args);
    LoadDecodeLimit();
    int code = 0;
    try {
        TBrowseUnit unit;
        std::unique_ptr<TFormBrowse> form;
        try {
            form = std::make_unique<TFormBrowse>(BrowseStartFolder(args));
        } catch (...) {
            ShowCurrentException();
            code = 1;
        }
        if (form) {
            // A quit signal closes the window as File > Exit does, so the settings are written.
            std::unique_ptr<QSocketNotifier> quitWatch = WatchQuitSignals(form.get());
            TQuitDeadline quitDeadline(form.get());
            form->show();
            if (qEnvironmentVariableIsSet("VELL_BENCH_EXIT_ON_SHOW")) {
                QTimer::singleShot(0, form.get(), [&form] {
                    std::fputs("shown\n", stdout);
                    std::fflush(stdout);
                    form->close();
                });
            }
            code = app.exec();
            if (const int sig = QuitSignalNumber(); sig != 0) {
                // The window wrote the settings as it closed; the loader threads are not waited for.
                // Whoever sent the signal sees that it ended the program: by the signal itself, or in the
                // sanitised build by the status such an ending gives.
#ifdef VELL_ADDRESS_SANITIZER
                std::fflush(nullptr);
                std::_Exit(128 + sig);
#else
                EndBySignal(sig);
#endif
            }
            quitWatch.reset();
            RemoveQuitSignalHandlers();
            form.reset();
        }
    } catch (...) {
        ShowCurrentException();
        code = 1;
    }
    MessageBoxHandler = nullptr;
    LangManager.reset();
    return code;
}

} // namespace vell
