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

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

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

// Starts program with one argument, both bytes, and lets it run on its own: a child forks the program
// and ends at once, so nothing is left to reap. False when the program could not be started (the exec's
// error comes back through a pipe that closes on a successful exec).
bool StartDetached(const std::string& program, const std::string& argument) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    std::string programCopy = program;
    std::string argumentCopy = argument;
    char* argv[] = {programCopy.data(), argumentCopy.data(), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after a fork of a process with threads.
        ::close(report[0]);
        ::setsid();
        const pid_t program = ::fork();
        if (program == 0) {
            ::execv(argv[0], argv);
            const int failure = errno;
            (void)!::write(report[1], &failure, sizeof failure);
            ::_exit(127);
        }
        ::_exit(program < 0 ? 1 : 0);
    }
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int failure = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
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
    const std::string full = AbsoluteNormalPath(path);
    std::error_code error;
    const bool folder = std::filesystem::is_directory(full, error);
    const std::string opened = folder ? full : std::filesystem::path(full).parent_path().string();
    AskFileManager(folder ? TFileManagerRequest::ShowFolders : TFileManagerRequest::ShowItems, full, context,
                   [opened] { OpenUrl(UrlOfPath(opened), PathText(opened)); });
}

bool StartEditor(const std::string& path) {
    if (!FileStillThere(path)) return false;
    // The editor beside this program, the path as one argument: no shell, no quoting, and the bytes as
    // they are (a name that is not UTF-8 would not survive being made text for the process class).
    std::error_code error;
    std::string folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
    if (folder.empty()) folder = QCoreApplication::applicationDirPath().toStdString();
    const std::string editor = folder + "/Vell";
    if (StartDetached(editor, path)) return true;
    Report("EditorNotStarted", "Vellumar could not be started:", editor);
    return false;
}

} // namespace vell
