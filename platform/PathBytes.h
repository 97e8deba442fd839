#pragma once
// File paths are bytes as the file system gives them, not necessarily UTF-8. A QString of a path is for
// showing only (bytes that are not UTF-8 become replacement characters and cannot come back); these
// carry a path across the places Qt wants text or a URL without losing a byte.
#include <QString>
#include <QUrl>

#include <string>

namespace vell {

// The path as the user sees it: bytes that are not UTF-8 shown as U+FFFD.
QString PathText(const std::string& path);
// A file:// URL percent-encoded from the bytes.
QUrl UrlOfPath(const std::string& path);
// The bytes of a local file URL (percent-decoded as they were encoded); "" for any other URL.
std::string PathOfUrl(const QUrl& url);

// Whether the bytes are UTF-8 (a path Qt can carry as text and back).
bool IsUtf8(const std::string& bytes);
// A path for a settings value that holds text: a UTF-8 path as it is, any other as its file:// URL,
// which an absolute path never begins with.
std::string PathSettingText(const std::string& path);
// The path of a settings value that PathSettingText wrote, or that holds a plain path.
std::string PathOfSettingText(const std::string& text);
// Whether path names a folder (links followed).
bool IsFolder(const std::string& path);

} // namespace vell
