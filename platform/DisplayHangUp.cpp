/*
 * Notices a broken X11 connection in two ways. TDisplayHangUpWatch polls the socket on its own
 * thread and calls its callback there, even while the interface thread is busy. TDisplayLossSource
 * sits in glib's default context: prepare and check ask LostNow, and dispatch calls Met on the
 * interface thread. Wake links threads to that loop by making it ask again.
 */
#include "platform/DisplayHangUp.h"

#include "platform/ScreenCapture.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace vell {

TDisplayHangUpWatch::TDisplayHangUpWatch(std::function<void()> lost) : FLost(std::move(lost)) {
    xcb_connection_t* connection = QtX11Connection();
    if (connection == nullptr || xcb_connection_has_error(connection)) return;
    FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWake < 0) return;
    try {
        // The descriptor is fetched before the thread starts, so the thread itself makes no xcb
        // call. If the start fails, FThread is not joinable and the destructor just closes FWake.
        FThread = std::thread([this, fd = xcb_get_file_descriptor(connection)] { Run(fd); });
    } catch (...) {
        // No thread to be had: nothing is watched.
    }
}

TDisplayHangUpWatch::~TDisplayHangUpWatch() {
    if (FThread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
        // Run uses FWake and FLost, so the descriptor is closed only after the join. The join also
        // waits for a callback in progress, which therefore must not wait for the destroying
        // thread.
        FThread.join();
    }
    if (FWake >= 0) ::close(FWake);
}

void TDisplayHangUpWatch::Run(int connection) {
    ::pthread_setname_np(::pthread_self(), "vell-display");
    // Asked for no input: only the hang-up (and an error) wakes it.
    pollfd fds[2] = {{connection, POLLRDHUP, 0}, {FWake, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the hang-up, so a watch being destroyed does not report a loss seen in the
        // same poll. POLLNVAL means the descriptor is no longer open in this process, which is no
        // hang-up by the server.
        if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL) != 0) return;
        if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            if (FLost) FLost();
            return;
        }
    }
}

// Base must stay the first member: glib allocates the whole struct but passes around a GSource
// pointer, which the callbacks cast back.
struct TDisplayLossSource::TSource {
    GSource Base;
    TDisplayLossSource* Owner;
};

namespace {

bool LossReady(GSource* source) {
    TDisplayLossSource* owner = reinterpret_cast<TDisplayLossSource::TSource*>(source)->Owner;
    return owner != nullptr && owner->LostNow();
}

gboolean LossPrepare(GSource* source, gint* timeout) {
    *timeout = -1;
    // With no timeout of its own the source does not wake a sleeping loop; the state is looked at
    // when something else, such as Wake, brings the loop round.
    return LossReady(source);
}

gboolean LossCheck(GSource* source) {
    return LossReady(source);
}

gboolean LossDispatch(GSource* source, GSourceFunc, gpointer) {
    if (TDisplayLossSource* owner = reinterpret_cast<TDisplayLossSource::TSource*>(source)->Owner)
        owner->Met();
    // Keeps the source attached, so Met runs again on later passes while the loss lasts.
    return G_SOURCE_CONTINUE;
}

GSourceFuncs LossFuncs = {LossPrepare, LossCheck, LossDispatch, nullptr, nullptr, nullptr};

} // namespace

bool QtX11ConnectionBroken() {
    xcb_connection_t* connection = QtX11Connection();
    return connection != nullptr && xcb_connection_has_error(connection) != 0;
}

TDisplayLossSource::TDisplayLossSource(std::function<bool()> lost, std::function<void()> met)
    : FLost(std::move(lost)), FMet(std::move(met)) {
    const QCoreApplication* app = QCoreApplication::instance();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // Qt runs the interface thread's loops on glib's default context; any other loop never looks here.
    if (app == nullptr || QThread::currentThread() != app->thread() || dispatcher == nullptr ||
        !dispatcher->inherits("QEventDispatcherGlib"))
        return;
    FConnection = QtX11Connection();
    if (FConnection == nullptr) return;
    FContext = g_main_context_default();
    g_main_context_ref(FContext);
    FSource = reinterpret_cast<TSource*>(g_source_new(&LossFuncs, sizeof(TSource)));
    FSource->Owner = this;
    // Above every source Qt attaches (the plugin's events, posted events, timers and socket notifiers at
    // the default priority): glib dispatches only the ready sources of the highest priority ready.
    g_source_set_priority(&FSource->Base, G_PRIORITY_HIGH - 100);
    g_source_set_name(&FSource->Base, "vell-display-loss");
    g_source_attach(&FSource->Base, FContext);
}

TDisplayLossSource::~TDisplayLossSource() {
    if (FSource != nullptr) {
        // Cleared first, so a callback reaching the source while glib still holds it finds no
        // owner. Destroying detaches it from the context; the unref gives up the reference from
        // g_source_new.
        FSource->Owner = nullptr;
        g_source_destroy(&FSource->Base);
        g_source_unref(&FSource->Base);
    }
    if (FContext != nullptr) g_main_context_unref(FContext);
}

void TDisplayLossSource::Wake() {
    // May be called from another thread. Whatever lost() reads must be set before this call, or
    // the loop may look too early and sleep again.
    if (FContext != nullptr) g_main_context_wakeup(FContext);
}

bool TDisplayLossSource::LostNow() const {
    return (FConnection != nullptr && xcb_connection_has_error(FConnection) != 0) || (FLost && FLost());
}

void TDisplayLossSource::Met() {
    if (FMet) FMet();
}

} // namespace vell
