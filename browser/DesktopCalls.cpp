#include "browser/DesktopCalls.h"

#include "browser/DesktopFileManager.h"
#include "platform/PathBytes.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMimeDatabase>
#include <QProcess>
#include <QUrl>

#include <filesystem>

namespace vell {

namespace {

void Report(const char* key, const char* fallback, const std::string& path) {
    std::string text = LangManager ? LangManager->GetText("Browser", key) : std::string();
    if (text.empty()) text = fallback;
    ShowMessageBox(text + "\n" + path, MainCaption, miWarning);
}

// True when the desktop names a program for the type of path, or when that cannot be asked (the
// opening itself then tells). The opener starts even without a program for the type, so its own
// answer says nothing.
bool DesktopHandlerKnown(const QString& path) {
    const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mime});
    if (!query.waitForStarted(1000)) return true;
    if (!query.waitForFinished(2000)) {
        query.kill();
        query.waitForFinished(500);
        return true;
    }
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

// The URL carries the path's bytes; the text only names the type.
bool OpenUrl(const QUrl& url, const QString& shown) {
    if (DesktopHandlerKnown(shown) && QDesktopServices::openUrl(url)) return true;
    Report("NoOpenHandler", "No program is set up to open this:", shown.toStdString());
    return false;
}


} // namespace

bool FileStillThere(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return true;
    Report("FileGone", "The file no longer exists:", path);
    return false;
}

bool OpenWithDesktop(const std::string& path) {
    return FileStillThere(path) && OpenUrl(UrlOfPath(path), PathText(path));
}

void ShowInFolder(const std::string& path, QObject* context) {
    // The path's own bytes throughout: a name need not be UTF-8.
    std::error_code error;
    std::string full = std::filesystem::absolute(path, error).lexically_normal().string();
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    const bool folder = std::filesystem::is_directory(full, error);
    const std::string opened = folder ? full : std::filesystem::path(full).parent_path().string();
    AskFileManager(folder ? TFileManagerRequest::ShowFolders : TFileManagerRequest::ShowItems, full, context,
                   [opened] { OpenUrl(UrlOfPath(opened), PathText(opened)); });
}

bool StartEditor(const std::string& path) {
    if (!FileStillThere(path)) return false;
    // The editor beside this program, the path as one argument: no shell, no quoting.
    const QString editor = QCoreApplication::applicationDirPath() + QStringLiteral("/Vell");
    if (QProcess::startDetached(editor, {QString::fromStdString(path)})) return true;
    Report("EditorNotStarted", "Vellumar could not be started:", editor.toStdString());
    return false;
}

} // namespace vell
