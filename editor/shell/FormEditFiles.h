#pragma once
// File-name helpers shared by the sources of the document window (not part of its interface).
#include "services/SysUtils.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vell::formedit {

inline std::string NormalizeExt(std::string ext) {
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return LowerCaseName(ext);
}

inline std::string FileExtOf(const std::string& name) {
    return NormalizeExt(std::filesystem::path(name).extension().string());
}

// The file's modification time in seconds, 0 when it is missing; asked with the name's own bytes.
inline int64_t FileDate(const std::string& name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : 0;
}

} // namespace vell::formedit
