/*
 * Sends one asynchronous D-Bus request to the session's file manager and runs the caller's
 * fallback when there is no bus or the call ends in an error. The context object owns the pending
 * call, so neither the reply nor the fallback outlives it.
 */
#include "browser/DesktopFileManager.h"

#include "platform/PathBytes.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace vell {

void AskFileManager(TFileManagerRequest request, const std::string& path, QObject* context,
                    std::function<void()> fallback) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Queued rather than called directly, so the fallback runs after this function has
        // returned, as it does when a reply fails.
        QTimer::singleShot(0, context, std::move(fallback));
        return;
    }
    const char* method = request == TFileManagerRequest::ShowItemProperties ? "ShowItemProperties"
                         : request == TFileManagerRequest::ShowItems        ? "ShowItems"
                                                                            : "ShowFolders";
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QString::fromLatin1(method));
    // The path goes as a file URL in a list: nothing in it is read as an option.
    message << QStringList{UrlOfPath(path).toString(QUrl::FullyEncoded)} << QString();
    // A file manager that stays silent for 5000 ms ends the call with an error, which leads to the
    // fallback.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [fallback = std::move(fallback)](QDBusPendingCallWatcher* call) {
                         const bool failed = call->isError();
                         // Deferred because the watcher is still emitting the signal being
                         // handled.
                         call->deleteLater();
                         if (failed && fallback) fallback();
                     });
}

} // namespace vell
