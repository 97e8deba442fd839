#include "services/CommandLine.h"

#include <filesystem>

namespace vell {

bool IsCommandLineSwitch(const std::string& arg) {
    if (arg == "/japanese" || arg == "/english" || arg.starts_with("-c")) return true;
    if (!arg.starts_with("/c")) return false;
    std::error_code ec;
    // An absolute path that happens to begin with "/c" ("/cdrom/a.png", "/c/x.png") is a file whether or
    // not it exists: only a script name in the current folder, or a script file that exists, follows the
    // slash form of the switch.
    if (std::filesystem::exists(arg, ec)) return false;
    const std::string script = arg.substr(2);
    return script.find('/') == std::string::npos || std::filesystem::is_regular_file(script, ec);
}

} // namespace vell
