#pragma once
// The editor's program entry: language, script mode, the single-instance rule, the main window and
// the files named on the command line, then the event loop; the work folder is removed on every way
// out.
#include <optional>
#include <string>
#include <vector>

namespace vell {

// The script path of the first argument that is a script switch ("-c..." or "/c..." where no such
// path exists), the text after the two characters; none when no argument asks for a script.
std::optional<std::string> FindScriptArgument(const std::vector<std::string>& args);
// The arguments that name files, in order: every argument that is not a switch.
std::vector<std::string> CommandLineFiles(const std::vector<std::string>& args);
// path made absolute against the current folder and cleaned of "." and ".." parts.
std::string LongFilePath(const std::string& path);
// True when Qt has somewhere to show windows (a display, a Wayland socket or a chosen platform).
bool HasDisplay();

// The whole run; returns the process exit code.
int ProgramMain(int argc, char** argv);

} // namespace vell
