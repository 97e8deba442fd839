#pragma once
// The browser's program entry: language, the shared readers, the main window, the event loop. Any
// number of browsers may run.
#include <string>
#include <vector>

namespace vell {

// The first argument that is no switch, does not begin with "-" and names an existing folder, made
// absolute; "" when none does. Absolute paths begin with "/" here: only "/japanese" and "/english"
// are switches.
std::string BrowseStartFolder(const std::vector<std::string>& args);

int BrowseMain(int argc, char** argv);

} // namespace vell
