#include "editor/shell/ScriptMode.h"

#include "editor/pipelines/ScriptParser.h"
#include "editor/shell/ScriptRunner.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "platform/GuiLayer.h"
#include "platform/QuitSignals.h"
#include "platform/Sanitizer.h"
#include "platform/SystemLocale.h"
#include "services/CommandLine.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace vell {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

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

bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

TProgramLifetime::TProgramLifetime() {
    try {
        InitUserFolders(true);
        InitGraphicClasses();
        RegisterFileReaders();
    } catch (...) {
        CleanupWorkFolders(false);
        throw;
    }
}

TProgramLifetime::~TProgramLifetime() {
    UnregisterFileReaders();
    DoneGraphicClasses();
    CleanupWorkFolders(ClearStaleWork);
}

int RunScriptMode(int argc, char** argv, const std::vector<std::string>& args, const std::string& script) {
    // Only text and the system clipboard need the GUI layer, which `Vell` does not link so that other
    // scripts start sooner: such a script goes, before anything of it runs, to the window program, which
    // runs it the same way without showing a window.
    const bool needsGui = ScriptNeedsGui(script);
    TGuiLayer* gui = GuiLayer();
    if (needsGui && gui == nullptr) return StartWindowProgram(argc, argv);
    // A quit signal stops the script between two lines, with its log line; the work folder goes with the
    // scope below. Caught from the start, so a signal while the program starts is no different.
    InstallQuitSignalHandlers();
    // Scripts never open a window, so they run where there is no display at all.
    if (!HasDisplay()) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // `Vell` makes no application object: nothing of a run without the GUI layer posts events, runs an
    // event loop or asks one anything, and its library paths, logging rules and event dispatcher cost
    // a millisecond. The C locale comes from the environment, as the application object sets it.
    std::unique_ptr<TApplication> app;
    if (gui != nullptr)
        app = gui->NewApplication(argc, argv, needsGui);
    else
        SetLocaleFromEnvironment();
    MigrateFreeEditionSettings();
    // A run asks for a few texts: their sections are read when first asked for.
    StartLanguageManager(args, DefaultLangFolder(), true);
    int code = 1;
    try {
        TProgramLifetime lifetime;
        code = RunCommandScript(script);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        code = 1;
    }
    RemoveQuitSignalHandlers();
    LangManager.reset();
    return code;
}

int StartWindowProgram(int argc, char** argv) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string program = (self.parent_path() / WindowProgramName).string();
    if (!ec) execv(program.c_str(), argv);
    const int error = errno;
    // Only a missing or broken installation gets here. No application object is needed for the message:
    // the language comes from the arguments, the setting and the environment.
    std::setlocale(LC_ALL, "");
    StartLanguageManager(ProgramArguments(argc, argv));
    std::string text = LangManager->GetText("Message", "NoWindowProgram");
    if (text.empty()) text = "The editor's window program cannot be started";
    std::fprintf(stderr, "%s: %s (%s)\n", text.c_str(), program.c_str(), std::strerror(error));
    LangManager.reset();
    return 1;
}

namespace {

#ifdef VELL_ADDRESS_SANITIZER
constexpr bool LeakChecked = true;
#else
constexpr bool LeakChecked = false;
#endif

// Ends `Vell` after its script without the exit handlers: by then every file of the run is written and
// closed and the work folder is gone, and what is left (the libraries' and our own static objects, idle
// worker threads) is only memory, whose destructors cost a script run a few percent, most of it paging
// in code that never ran. Only buffered standard output is left to write. A leak-checking build ends
// normally, so that its check still runs.
int EndScriptProgram(int code) {
    if constexpr (!LeakChecked) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace

int ScriptEntryMain(int argc, char** argv) {
    const std::vector<std::string> args = ProgramArguments(argc, argv);
    if (const std::optional<std::string> script = FindScriptArgument(args))
        return EndScriptProgram(RunScriptMode(argc, argv, args, *script));
    return StartWindowProgram(argc, argv);
}

} // namespace vell
