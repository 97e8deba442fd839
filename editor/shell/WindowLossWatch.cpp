#include "editor/shell/WindowLossWatch.h"

#include "platform/QuitSignals.h"
#include "services/Lang.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <xcb/xcb.h>

namespace vell {

TWindowLossWatch::TWindowLossWatch(QWidget& window, std::function<void()> lost)
    : FWindow(window), FLost(std::move(lost)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TWindowLossWatch::~TWindowLossWatch() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TWindowLossWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (FSeen || eventType != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    // Only the window itself: Qt destroys windows of its own too (a closed box, a tool window), and its
    // own main window only as the program ends, when this watch is gone.
    const WId own = FWindow.internalWinId();
    if (own == 0 || destroyed->window != static_cast<xcb_window_t>(own)) return false;
    FSeen = true;
    // From the loop, not inside the event's handling.
    if (FLost) QTimer::singleShot(0, QCoreApplication::instance(), FLost);
    return false;
}

void EndOnWindowLoss() {
    const std::string text = LangOr("Message", "ShellWindowLost",
                                    "The editor's window was destroyed by another program: the editor ends.");
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    RequestQuit(SIGHUP);
}

} // namespace vell
