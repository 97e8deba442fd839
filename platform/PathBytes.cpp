#include "platform/PathBytes.h"

#include <QByteArray>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

namespace vell {

QString PathText(const std::string& path) {
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

QUrl UrlOfPath(const std::string& path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

std::string PathOfUrl(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    // The host of file://host/path is not ours to resolve; the path's escapes are the file's bytes.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::vector<std::string> PathsOfUrls(const QList<QUrl>& urls) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls)
        if (std::string path = PathOfUrl(url); !path.empty()) paths.push_back(std::move(path));
    return paths;
}

namespace {

bool EntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The one entry of folder whose name shows as the text of step; "" for none or several.
std::string EntryShownAs(const std::string& folder, const QString& step) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return {};
    std::string found;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || PathText(name) != step) continue;
        found = name;
        ++matches;
    }
    ::closedir(dir);
    return matches == 1 ? found : std::string();
}

} // namespace

std::string PathOfShownText(const QString& shown) {
    const QByteArray utf8 = shown.toUtf8();
    std::string text(utf8.constData(), static_cast<size_t>(utf8.size()));
    if (!shown.contains(QChar::ReplacementCharacter) || EntryExists(text)) return text;
    std::string path;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string step = text.substr(start, end - start);
        // The first step of a relative path is in the current folder; of an absolute one, in the root.
        const std::string folder = start == 0 ? std::string(".") : path.empty() ? std::string("/") : path;
        if (start > 0) path += '/';
        if (step.find("\xEF\xBF\xBD") != std::string::npos && !EntryExists(path + step))
            if (std::string entry = EntryShownAs(folder, PathText(step)); !entry.empty()) step = entry;
        path += step;
        start = end + 1;
    }
    return path;
}

std::string TextFolderOf(const std::string& folder) {
    std::string path = folder;
    while (!path.empty() && !(IsTextPath(path) && IsFolder(path))) {
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return {};
        path = slash == 0 ? (path == "/" ? std::string() : std::string("/")) : path.substr(0, slash);
    }
    return path;
}

bool IsTextPath(const std::string& path) {
    return IsUtf8Text(path);
}

std::string AbsoluteNormalPath(const std::string& path, const std::string& folder) {
    std::string full = path;
    if (!path.starts_with('/')) {
        std::error_code error;
        const std::string base = folder.empty() ? std::filesystem::current_path(error).string() : folder;
        if (!base.empty()) full = base + "/" + path;
    }
    // The steps without "." and empty ones (what "a//b" and "a/./b" leave out names nothing).
    std::vector<std::string_view> steps;
    size_t lastUp = std::string::npos;
    for (size_t start = 0; start <= full.size();) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string_view step(full.data() + start, end - start);
        if (!step.empty() && step != ".") {
            if (step == "..") lastUp = steps.size();
            steps.push_back(step);
        }
        start = end + 1;
    }
    const bool absolute = full.starts_with('/');
    std::string normal;
    size_t from = 0;
    if (lastUp != std::string::npos && absolute) {
        // "x/.." is the parent of what x leads to, which is another folder than the one x sits in when x
        // is a link: the system's own answer for the part up to the last "..". A part that does not exist
        // keeps its ".." steps, so the name still means what the system would make of it.
        std::string upTo;
        for (size_t i = 0; i <= lastUp; ++i)
            upTo.append("/").append(steps[i]);
        if (char* real = ::realpath(upTo.c_str(), nullptr)) {
            normal = real;
            std::free(real);
            if (normal == "/") normal.clear();
            from = lastUp + 1;
        }
    }
    for (size_t i = from; i < steps.size(); ++i) {
        if (!normal.empty() || absolute) normal += '/';
        normal.append(steps[i]);
    }
    if (normal.empty()) return absolute ? "/" : (path.empty() ? std::string() : ".");
    return normal;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace vell
