#include "editor/shell/WindowLossWatch.h"

#include "platform/QuitSignals.h"
#include "services/Lang.h"

#include <utility>

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdlib>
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

namespace {

// The rescue armed, on the interface thread's behalf; the exit handler takes it so it runs once.
std::function<void()>* ArmedRescue = nullptr;

extern "C" void RunArmedRescue() {
    std::function<void()>* rescue = std::exchange(ArmedRescue, nullptr);
    if (rescue == nullptr) return;
    try {
        (*rescue)();
    } catch (...) {
    }
    delete rescue;
    std::fflush(nullptr);
}

} // namespace

TDisplayLossRescue::TDisplayLossRescue(std::function<void()> rescue) {
    // Handlers run in the reverse order of their registration, among the destructors of objects made
    // before: registered here, late, the rescue runs before anything the run made earlier is torn down.
    ArmedRescue = new std::function<void()>(std::move(rescue));
    std::atexit(RunArmedRescue);
}

TDisplayLossRescue::~TDisplayLossRescue() {
    delete std::exchange(ArmedRescue, nullptr);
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
