#include "platform/DisplayHangUp.h"

#include "platform/ScreenCapture.h"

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
        FThread = std::thread([this, fd = xcb_get_file_descriptor(connection)] { Run(fd); });
    } catch (...) {
        // No thread to be had: nothing is watched.
    }
}

TDisplayHangUpWatch::~TDisplayHangUpWatch() {
    if (FThread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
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
        if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL) != 0) return;
        if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            if (FLost) FLost();
            return;
        }
    }
}

} // namespace vell
