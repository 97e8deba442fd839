#pragma once
// Small helpers shared by the sources of the batch converter (not part of its interface).
#include "platform/StrFormat.h"
#include "services/Lang.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace vell::batchconv {

namespace fs = std::filesystem;

// The bytes of one stored row: rows padded to 32 bits, 15-bit pixels stored in 16.
inline int64_t RowBytes(int64_t width, int32_t depth) {
    const int32_t bits = depth == 15 ? 16 : depth;
    return ((width * bits + 31) / 32) * 4;
}

inline std::string LowerText(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline std::string FileNameOf(const std::string& path) {
    return fs::path(path).filename().string();
}

// The extension of a path, lower case, without its dot ("" without one).
inline std::string ExtOf(const std::string& path) {
    const std::string name = FileNameOf(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : LowerText(name.substr(dot + 1));
}

} // namespace vell::batchconv
