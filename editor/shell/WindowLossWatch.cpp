#include "editor/shell/WindowLossWatch.h"

#include "platform/DisplayHangUp.h"
#include "platform/QuitSignals.h"
#include "services/Lang.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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
// When the interface thread's loop first met the loss and began to leave every loop.
std::optional<std::chrono::steady_clock::time_point> LeavingSince;
// How long the way out may take before the copies are written where it stands: something on it waits for
// what no pass of the loop brings any more (a timer, a thread's queued word).
constexpr auto LeaveLimit = std::chrono::seconds(5);
QtMessageHandler PlatformMessages = nullptr;
QLoggingCategory::CategoryFilter PreviousFilter = nullptr;
// Whether the logging rules let the default category's warnings through: the watch sees them all, and
// passes on only what the rules let through.
std::atomic<bool> DefaultWarningsShown{true};

bool IsDefaultCategory(const char* category) {
    return category == nullptr || std::strcmp(category, "default") == 0;
}

void KeepDefaultWarnings(QLoggingCategory* category) {
    if (PreviousFilter != nullptr) PreviousFilter(category);
    if (!IsDefaultCategory(category->categoryName())) return;
    DefaultWarningsShown = category->isWarningEnabled();
    category->setEnabled(QtWarningMsg, true);
}

bool OnInterfaceThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

} // namespace

// The loop of the interface thread met the loss (the source, before any other of its sources): every loop
// is left as for a quit signal, a dialog returns as cancelled and its caller puts its preview back, and
// where the loops have returned the program rescues its work (RescueIfDisplayLost).
void TDisplayLossWatch::MeetLoss() {
    DisplayLost = true;
    const auto now = std::chrono::steady_clock::now();
    if (!LeavingSince) {
        LeavingSince = now;
        RequestQuit(SIGHUP);
        if (Armed != nullptr && Armed->FLeaving) Armed->FLeaving();
    } else if (now - *LeavingSince >= LeaveLimit) {
        RescueIfDisplayLost();
    }
    // Every loop of the thread, and one started later, returns at once.
    QCoreApplication::exit(0);
}

// Anything Qt says while its connection is broken may be the platform plugin's last words before it ends
// the process with exit(): on the interface thread when it reads its events, or from the library's
// handler of a broken connection on whichever thread met it. Known by the connection, not by the words.
void TDisplayLossWatch::OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool hidden = type == QtWarningMsg && IsDefaultCategory(context.category) && !DefaultWarningsShown;
    if (PlatformMessages != nullptr && !hidden) PlatformMessages(type, context, message);
    if (Armed == nullptr || !QtX11ConnectionBroken()) return;
    DisplayLost = true;
    if (OnInterfaceThread()) {
        // The source holds the plugin back while the loops are left, and the rescue reads no events: what
        // is said meanwhile is not the plugin's end.
        if (Rescuing || (LeavingSince && Armed->FSource && Armed->FSource->Attached())) return;
        RescueIfDisplayLost();
    }
    // Another thread must not end the process under the interface thread: that one rescues as it meets
    // the request, or the quit watchdog ends the program.
    RequestQuit(SIGHUP);
    if (Armed->FSource) Armed->FSource->Wake();
    for (;;)
        ::pause();
}

TDisplayLossWatch::TDisplayLossWatch(std::function<void()> rescue, std::function<void()> leaving)
    : FRescue(std::move(rescue)), FLeaving(std::move(leaving)) {
    Armed = this;
    DisplayLost = false;
    LeavingSince.reset();
    PlatformMessages = qInstallMessageHandler(OnQtMessage);
    PreviousFilter = QLoggingCategory::installFilter(KeepDefaultWarnings);
    FSource = std::make_unique<TDisplayLossSource>([] { return DisplayLost.load(); }, MeetLoss);
    FHangUp = std::make_unique<TDisplayHangUpWatch>([this] {
        DisplayLost = true;
        RequestQuit(SIGHUP);
        FSource->Wake();
    });
}

TDisplayLossWatch::~TDisplayLossWatch() {
    FHangUp.reset();
    FSource.reset();
    QLoggingCategory::installFilter(PreviousFilter);
    qInstallMessageHandler(PlatformMessages);
    Armed = nullptr;
}

void RescueIfDisplayLost() {
    if (!DisplayLost || Armed == nullptr || std::exchange(Rescuing, true)) return;
    RequestQuit(SIGHUP);
    // Not work a quit signal stops: the copies' writers run to their end.
    TQuitSignalEventScope notStopped;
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
