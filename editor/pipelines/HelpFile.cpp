/*
 * Resolves a name to a real path first and judges only the result: inside the folder, a regular
 * file, then one of four extensions. The first test that fails decides the error, and the path
 * stays empty.
 */
#include "editor/pipelines/HelpFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vell {

namespace fs = std::filesystem;

namespace {

bool IsInside(const fs::path& base, const fs::path& target) {
    auto b = base.begin();
    auto t = target.begin();
    for (; b != base.end(); ++b, ++t) {
        // A trailing separator of the base is an empty last element.
        if (b->empty()) continue;
        if (t == target.end() || *b != *t) return false;
    }
    return t != target.end();
}

} // namespace

THelpFile ResolveHelpFile(const std::string& programFolder, const std::string& name) {
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (relative.find_first_not_of(" \t") == std::string::npos) return {{}, THelpFileError::Empty};
    // An absolute name is refused by the inside test; appending it would replace the base.
    if (relative.front() == '/') return {{}, THelpFileError::Outside};
    std::error_code error;
    const fs::path base = fs::weakly_canonical(fs::path(programFolder), error);
    if (error) return {{}, THelpFileError::Missing};
    // Accepts a path whose end does not exist, so a missing file inside the folder gets as far as
    // the regular file test.
    const fs::path target = fs::weakly_canonical(base / relative, error);
    if (error) return {{}, THelpFileError::Missing};
    if (!IsInside(base, target)) return {{}, THelpFileError::Outside};
    if (!fs::is_regular_file(target, error)) return {{}, THelpFileError::Missing};
    // Taken from the resolved target, so a link guide.txt that leads to tool.exe counts as .exe.
    std::string extension = target.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    constexpr std::array<std::string_view, 4> documents = {".html", ".htm", ".pdf", ".txt"};
    if (std::find(documents.begin(), documents.end(), extension) == documents.end())
        return {{}, THelpFileError::WrongType};
    return {target.string(), THelpFileError::None};
}

} // namespace vell
