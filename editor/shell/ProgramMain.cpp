#include "editor/shell/ProgramMain.h"

#include "widgets/InstalledFontList.h"
#include "widgets/MessageBoxQt.h"
#include "widgets/QuitWatch.h"
#include "widgets/VellApplication.h"
#include "editor/dialogs/DialogSeams.h"
#include "editor/pipelines/ScriptParser.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ScriptRunner.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "platform/QuitSignals.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SingleInstance.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vell {

std::optional<std::string> FindScriptArgument(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() >= 2 && (arg.compare(0, 2, "-c") == 0 || arg.compare(0, 2, "/c") == 0) &&
            IsCommandLineSwitch(arg)) {
            // "-c script.txt" as well as "-cscript.txt": a bare switch takes the next argument
            // unless that is a switch itself.
            if (arg.size() == 2 && i + 1 < args.size() && !IsCommandLineSwitch(args[i + 1]))
                return args[i + 1];
            return arg.substr(2);
        }
    }
    return std::nullopt;
}

std::vector<std::string> CommandLineFiles(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    for (const std::string& arg : args)
        if (!IsCommandLineSwitch(arg)) files.push_back(arg);
    return files;
}

std::string LongFilePath(const std::string& path) {
    if (path.empty()) return path;
    return QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath()).toStdString();
}

bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

namespace {

// What the program sets up before its entry and takes down after it: the user data folder, this
// instance's work folder (removed on every way out, a failed start-up included), the graphic classes,
// the file readers and the font list.
class TUnitLifetime {
public:
    TUnitLifetime() {
        try {
            InitUserFolders(true);
            InitGraphicClasses();
            RegisterFileReaders();
            InstalledFontList = std::make_unique<TInstalledFontList>();
        } catch (...) {
            CleanupWorkFolders();
            throw;
        }
    }
    ~TUnitLifetime() {
        InstalledFontList.reset();
        UnregisterFileReaders();
        DoneGraphicClasses();
        CleanupWorkFolders();
    }
    TUnitLifetime(const TUnitLifetime&) = delete;
    TUnitLifetime& operator=(const TUnitLifetime&) = delete;
};

int RunScriptMode(int argc, char** argv, const std::vector<std::string>& args, const std::string& script) {
    // Scripts never open a window, so they run where there is no display at all.
    if (!HasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only text and the system clipboard need the GUI layer; other scripts start sooner without it.
    std::unique_ptr<QCoreApplication> app;
    if (ScriptNeedsGui(script))
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    MigrateFreeEditionSettings();
    StartLanguageManager(args);
    // A quit signal stops the script between two lines; the work folder goes with the scope below.
    InstallQuitSignalHandlers();
    int code = 1;
    try {
        TUnitLifetime unit;
        code = RunCommandScript(script);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        code = 1;
    }
    RemoveQuitSignalHandlers();
    LangManager.reset();
    return code;
}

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

int ProgramMain(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);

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
    try {
        TUnitLifetime unit;
        InstanceMutex = CreateInstanceMutex(InstanceMutexName);
        const bool allowMulti = ReadSettingBool("Common", "AllowMultiInst", true);
        if (!allowMulti && !InstanceMutex) {
            // Another editor runs: it takes the files, this one ends without a window. A hand-over that
            // failed has said so in a box and ends with an error code.
            if (!SendCommandLine(args)) code = 1;
        } else {
            std::unique_ptr<TFormMain> form;
            try {
                form = std::make_unique<TFormMain>();
            } catch (...) {
                ShowCurrentException();
                code = 1;
            }
            if (form) {
                TInstanceServer server;
                if (InstanceMutex) {
                    server.OnCommandLine = [&form](const std::vector<std::string>& lines) {
                        if (form) form->ReceiveCommandLine(lines);
                    };
                    server.Listen();
                }
                std::unique_ptr<QSocketNotifier> quitWatch = WatchQuitSignals(form.get());
                form->show();
                if (qEnvironmentVariableIsSet("VELL_BENCH_EXIT_ON_SHOW")) {
                    // The start-up benchmark measures up to here, then closes as the menu would.
                    QTimer::singleShot(0, form.get(), [&form] {
                        std::fputs("shown\n", stdout);
                        std::fflush(stdout);
                        form->close();
                    });
                }
                form->OpenCommandLineFiles(args);
                code = app.exec();
                server.Close();
                server.OnCommandLine = nullptr;
                quitWatch.reset();
                RemoveQuitSignalHandlers();
                form.reset();
            }
        }
    } catch (...) {
        // Nothing may end the program unannounced; the scope above has removed the work folder.
        ShowCurrentException();
        code = 1;
    }
    // After the work folders were cleaned: only the holder clears stale undo files.
    ReleaseInstanceMutex(InstanceMutex);
    MessageBoxHandler = nullptr;
    LangManager.reset();
    return code;
}

} // namespace vell
