#include "browser/DesktopCalls.h"

#include "services/Lang.h"
#include "services/MessageSeam.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <filesystem>

namespace vell {

namespace {

void Report(const char* key, const char* fallback, const std::string& path) {
    std::string text = LangManager ? LangManager->GetText("Browser", key) : std::string();
    if (text.empty()) text = fallback;
    ShowMessageBox(text + "\n" + path, "Vellumar", miWarning);
}

void OpenFolderOf(const std::string& path) {
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        Report("NoOpenHandler", "No program is set up to open this.", folder.toStdString());
}

} // namespace

bool OpenWithDesktop(const std::string& path) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)))) return true;
    Report("NoOpenHandler", "No program is set up to open this.", path);
    return false;
}

void ShowInFolder(const std::string& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        OpenFolderOf(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString()} << QString();
    // Answered later: a file manager that is slow to start must not freeze the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* self) {
        if (self->isError()) OpenFolderOf(path);
        self->deleteLater();
    });
}

bool StartEditor(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        Report("FileGone", "The file no longer exists.", path);
        return false;
    }
    const QString editor = QCoreApplication::applicationDirPath() + QStringLiteral("/Vell");
    if (QProcess::startDetached(editor, {QString::fromStdString(path)})) return true;
    Report("EditorNotStarted", "Vellumar could not be started.", editor.toStdString());
    return false;
}

} // namespace vell
