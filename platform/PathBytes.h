#pragma once
// File paths are bytes as the file system gives them, not necessarily UTF-8. A QString of a path is for
// showing only (bytes that are not UTF-8 become replacement characters and cannot come back); these
// carry a path across the places Qt wants text or a URL without losing a byte.
#include <QList>
#include <QString>
#include <QUrl>

#include <string>
#include <vector>

#include "platform/StoredPath.h"

namespace vell {

// The path as the user sees it: bytes that are not UTF-8 shown as U+FFFD.
QString PathText(const std::string& path);
// A file:// URL percent-encoded from the bytes.
QUrl UrlOfPath(const std::string& path);
// The bytes of a local file URL (percent-decoded as they were encoded); "" for any other URL.
std::string PathOfUrl(const QUrl& url);
// The bytes of every local file among urls, in order; other URLs are skipped.
std::vector<std::string> PathsOfUrls(const QList<QUrl>& urls);

// The bytes of the file a path shown as text stands for. Qt's file dialogs hold names as text, so a name
// whose bytes are not UTF-8 comes back from them with U+FFFD in place of those bytes. Each step of the
// path that does not exist as its UTF-8 but holds U+FFFD is taken as the one entry of its folder shown
// as that text; a step that no entry, or more than one, shows as it stays the text's UTF-8.
std::string PathOfShownText(const QString& shown);
// A folder as a text-only view (a file dialog) can be started in: the path itself when it is text, else
// its deepest existing parent that is; "" when there is none.
std::string TextFolderOf(const std::string& folder);

// True when the bytes are UTF-8 that text (a QString, a settings value) keeps exactly.
bool IsTextPath(const std::string& path);

// The path absolute (from folder, by default the current one) and without "." steps, doubled or trailing
// "/", worked on the bytes: the file the system opens for path. Up to its last ".." step the path is
// resolved as the system resolves it ("link/.." is the folder above the link's target, not the folder the
// link is in); when that part does not exist its ".." steps are kept as given. Other links stay as named.
std::string AbsoluteNormalPath(const std::string& path, const std::string& folder = {});
// Whether path names a folder (links followed).
bool IsFolder(const std::string& path);

} // namespace vell
