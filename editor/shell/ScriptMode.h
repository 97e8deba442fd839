#pragma once
// The editor's run without a window ("-c<script>") and the start of its windowed program.
//
// Vell is two programs: `Vell`, the command users run, which runs scripts itself and links none of the
// window or GUI libraries, so a script starts quickly; and `VellWindow` beside it, the editor with its
// windows, which `Vell` becomes (exec, same process and arguments) for every other command line and for
// the scripts that draw text or paste from the system clipboard (ScriptNeedsGui). `VellWindow` runs
// scripts the same way when it is started with one, without showing a window.
#include <optional>
#include <string>
#include <vector>

namespace vell {

// The arguments after the program's name.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The script path of the first argument that is a script switch ("-c..." or "/c..." where no such
// path exists), the text after the two characters; none when no argument asks for a script.
std::optional<std::string> FindScriptArgument(const std::vector<std::string>& args);
// True when Qt has somewhere to show windows (a display, a Wayland socket or a chosen platform).
bool HasDisplay();

// What a run sets up before its work and takes down after it: the user data folder, this instance's
// work folder (removed on every way out, a failed start-up included), the graphic classes and the
// file readers.
class TProgramLifetime {
public:
    TProgramLifetime();
    ~TProgramLifetime();
    TProgramLifetime(const TProgramLifetime&) = delete;
    TProgramLifetime& operator=(const TProgramLifetime&) = delete;

    // Set by the holder of the instance mutex: the end also clears other instances' stale work files.
    bool ClearStaleWork = false;
};

// Runs the script without a window; returns the process exit code. In a program without the GUI layer a
// script that needs it goes to the windowed program instead (StartWindowProgram).
int RunScriptMode(int argc, char** argv, const std::vector<std::string>& args, const std::string& script);

// The file name of the windowed program beside the running one.
constexpr const char* WindowProgramName = "VellWindow";
// Replaces this process with the windowed program beside it, with the same arguments; returns (exit
// code 1, having said why) only when that program cannot be started.
int StartWindowProgram(int argc, char** argv);

// The entry of `Vell`: a script here, anything else in the windowed program.
int ScriptEntryMain(int argc, char** argv);

} // namespace vell
