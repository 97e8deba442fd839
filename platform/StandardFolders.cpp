/*
 * Derives the user's folders from environment variables and user-dirs.dirs, and tidies paths
 * purely as text. HomeFolder is the base the other folders fall back on, and UserDocumentsFolder
 * reads its file from UserConfigFolder. Nothing is cached or checked for existence, so a changed
 * environment shows at the next call.
 */
#include "platform/StandardFolders.h"

#include <cstdlib>
#include <fstream>
#include <vector>

namespace vell {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty look the same to the callers, and both lead to the fallback.
    return value ? std::string(value) : std::string();
}

} // namespace

std::string CleanPath(const std::string& path) {
    if (path.empty()) return {};
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        // "/a//b/../c/" becomes "/a/c". With nothing left to remove, ".." is kept, so "../../a"
        // stays as it is.
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string clean = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) clean += '/';
        clean += parts[i];
    }
    return clean.empty() ? "." : clean;
}

std::string HomeFolder() {
    const std::string home = Env("HOME");
    return CleanPath(home.empty() ? "/" : home);
}

std::string UserConfigFolder() {
    const std::string config = Env("XDG_CONFIG_HOME");
    return config.empty() ? HomeFolder() + "/.config" : config;
}

std::string UserDataHome() {
    const std::string data = Env("XDG_DATA_HOME");
    return data.empty() ? HomeFolder() + "/.local/share" : data;
}

std::string UserDocumentsFolder() {
    std::ifstream file(UserConfigFolder() + "/user-dirs.dirs", std::ios::binary);
    bool found = false;
    std::string result;
    bool first = true;
    // The step also runs after a continue, so only the file's first line is tested for the mark.
    for (std::string line; file && std::getline(file, line); first = false) {
        if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3); // a byte-order mark
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // XDG_<key>_DIR=<value>, the key running to the last "_DIR=" of the line.
        if (!line.starts_with("XDG_")) continue;
        const size_t mark = line.rfind("_DIR=");
        // The test for 4 keeps mark - 4 from wrapping: in "XDG_DIR=" the mark is at 3.
        if (mark == std::string::npos || mark < 4 || line.compare(4, mark - 4, "DOCUMENTS") != 0) continue;
        std::string value = line.substr(mark + 5);
        if (value.size() > 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // With home /home/u, "$HOME/Docs" gives "/home/u/Docs".
        result = value.starts_with("$HOME") ? HomeFolder() + value.substr(5) : value;
        if (result.size() > 1 && result.back() == '/') result.pop_back();
        found = true;
    }
    return found ? result : HomeFolder() + "/Documents";
}

} // namespace vell
