#include "editor/shell/WindowLossWatch.h"

#include "platform/DisplayHangUp.h"
#include "platform/QuitSignals.h"
#include "services/Lang.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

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

namespace {

// The live watch (interface thread), and whether the display was seen lost (any thread).
TDisplayLossWatch* Armed = nullptr;
std::atomic<bool> DisplayLost{false};
bool Rescuing = false;
QtMessageHandler PlatformMessages = nullptr;

// The platform plugin's words as the connection breaks, said just before it ends the process with exit():
// on the interface thread when it reads its events, or from the library's handler of a broken connection
// on whichever thread met it.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (PlatformMessages != nullptr) PlatformMessages(type, context, message);
    if (!message.startsWith(QLatin1String("The X11 connection broke"))) return;
    DisplayLost = true;
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        RescueIfDisplayLost();
        // Back only when the rescue is under way further up this thread (or no watch lives): the exit()
        // would tear down what that rescue still uses.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // Another thread must not end the process under the interface thread: that one rescues as it meets
    // the request, or the quit watchdog ends the program.
    RequestQuit(SIGHUP);
    for (;;)
        ::pause();
}

} // namespace

TDisplayLossWatch::TDisplayLossWatch(std::function<void()> rescue) : FRescue(std::move(rescue)) {
    Armed = this;
    DisplayLost = false;
    PlatformMessages = qInstallMessageHandler(OnQtMessage);
    FHangUp = std::make_unique<TDisplayHangUpWatch>([] {
        DisplayLost = true;
        RequestQuit(SIGHUP);
    });
}

TDisplayLossWatch::~TDisplayLossWatch() {
    FHangUp.reset();
    qInstallMessageHandler(PlatformMessages);
    Armed = nullptr;
}

void RescueIfDisplayLost() {
    if (!DisplayLost || Armed == nullptr || std::exchange(Rescuing, true)) return;
    RequestQuit(SIGHUP);
    try {
        Armed->FRescue();
    } catch (...) {
    }
    std::fflush(nullptr);
    std::_Exit(1);
}

void SayDisplayLost() {
    const std::string text =
        LangOr("Message", "ShellDisplayLost", "The editor lost its connection to the display: the editor ends.");
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void EndOnWindowLoss() {
    const std::string text = LangOr("Message", "ShellWindowLost",
                                    "The editor's window was destroyed by another program: the editor ends.");
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    RequestQuit(SIGHUP);
}

} // namespace vell
