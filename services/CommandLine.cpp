#include "services/CommandLine.h"

#include <filesystem>

namespace vell {

bool IsCommandLineSwitch(const std::string& arg) {
    if (arg == "/japanese" || arg == "/english" || arg.starts_with("-c")) return true;
    std::error_code ec;
    return arg.starts_with("/c") && !std::filesystem::exists(arg, ec);
}

} // namespace vell
