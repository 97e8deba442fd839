#pragma once
// The trash as the tests see it: $XDG_DATA_HOME pointed at a scratch folder (never the user's trash), and
// a .trashinfo read back as a file manager reads it, Path= unescaped to the file's bytes.
#include "platform/Trash.h"

#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vell::test {

// $XDG_DATA_HOME set to folder for as long as this lives.
class TDataHome {
public:
    explicit TDataHome(const std::string& folder) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) {
            FOld = old;
            FHad = true;
        }
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~TDataHome() {
        if (FHad)
            ::setenv("XDG_DATA_HOME", FOld.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    TDataHome(const TDataHome&) = delete;
    TDataHome& operator=(const TDataHome&) = delete;

private:
    std::string FOld;
    bool FHad = false;
};

struct TTrashInfo {
    bool Header = false;
    // Path= unescaped: the trashed file's bytes.
    std::string Path;
    std::string DeletionDate;
};

inline TTrashInfo ReadTrashInfo(const std::string& file) {
    TTrashInfo info;
    const std::string text = ReadFileBytes(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line == "[Trash Info]") info.Header = true;
        if (line.rfind("Path=", 0) == 0) info.Path = UnescapeTrashPath(line.substr(5));
        if (line.rfind("DeletionDate=", 0) == 0) info.DeletionDate = line.substr(13);
        start = end + 1;
    }
    return info;
}

// The Path= of every entry of a trash folder, each entry's file checked to be there.
inline std::vector<std::string> TrashedPaths(const std::string& trash) {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(trash + "/info", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= 10 || name.compare(name.size() - 10, 10, ".trashinfo") != 0) continue;
        if (!std::filesystem::exists(trash + "/files/" + name.substr(0, name.size() - 10))) continue;
        paths.push_back(ReadTrashInfo(entry.path().string()).Path);
    }
    return paths;
}

} // namespace vell::test
