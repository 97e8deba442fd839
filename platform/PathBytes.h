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

// Whether the bytes are UTF-8 (a path text carries exactly, a QString or a settings value).
bool IsTextPath(const std::string& bytes);
// An absolute path as a text value (a setting) keeps it: a UTF-8 path as it is, so older values read back
// unchanged; any other as the file:// URL of its bytes, which an absolute path never begins with.
std::string StoredPathText(const std::string& path);
// The path of such a value: a file URL gives its bytes, anything else is the path itself.
std::string PathOfStoredText(const std::string& text);
// Whether path names a folder (links followed).
bool IsFolder(const std::string& path);

} // namespace vell
