#pragma once
// The editor's program entry: language, script mode, the single-instance rule, the main window and
// the files named on the command line, then the event loop; the work folder is removed on every way
// out.
#include "editor/shell/ScriptMode.h"

#include <optional>
#include <string>
#include <vector>

namespace vell {

// The arguments that name files, in order: every argument that is not a switch.
std::vector<std::string> CommandLineFiles(const std::vector<std::string>& args);
// path made absolute against the current folder and cleaned of "." and ".." parts.
std::string LongFilePath(const std::string& path);

// The whole run; returns the process exit code.
int ProgramMain(int argc, char** argv);

} // namespace vell
