/*
 * Watches one key on a window through a separate X connection. The constructor connects, turns the
 * key symbol into key codes, asks for the window's key presses and starts the thread last, so Run
 * reads the members without a lock. Run alternates between draining events and sleeping in poll,
 * and the destructor wakes it through an eventfd. Where a setup step fails, no thread starts and
 * the destructor just releases what was opened.
 */
#include "platform/KeyPressWatch.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace vell {

TKeyPressWatch::TKeyPressWatch(uint32_t window, uint32_t keySym, std::function<void()> onPress)
    : FOnPress(std::move(onPress)) {
    if (window == 0) return;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0) return;
    FConnection = xcb_connect(nullptr, nullptr);
    // xcb_connect gives back an object even when it fails, and that too has to be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(FConnection)) {
        xcb_disconnect(FConnection);
        FConnection = nullptr;
        return;
    }
    // Every key code that gives the key, shifted or not.
    const xcb_setup_t* setup = xcb_get_setup(FConnection);
    const uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
        xcb_get_keyboard_mapping_reply(FConnection,
                                       xcb_get_keyboard_mapping(FConnection, first, static_cast<uint8_t>(count)),
                                       nullptr),
        &std::free);
    if (map && map->keysyms_per_keycode != 0) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int per = map->keysyms_per_keycode;
        const int length = xcb_get_keyboard_mapping_keysyms_length(map.get());
        // The table holds per symbols for each code in a row: with first 8 and per 7, code 9 is i
        // = 1 and its two columns are entries 7 and 8. The break keeps a code from being listed
        // twice, which would call FOnPress twice for one press.
        for (int i = 0; i < count; ++i)
            for (int column = 0; column < std::min(per, 2) && i * per + column < length; ++column)
                if (syms[i * per + column] == keySym) {
                    FKeyCodes.push_back(static_cast<uint8_t>(first + i));
                    break;
                }
    }
    // The window's key presses for this connection too; a window that is gone fails the request.
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(FConnection,
                          xcb_change_window_attributes_checked(FConnection, window, XCB_CW_EVENT_MASK, &mask)),
        &std::free);
    FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FKeyCodes.empty() || error || FWake < 0) return;
    try {
        FThread = std::thread([this] { Run(); });
    } catch (...) {
        // No thread to be had: no key is watched.
    }
}

// The join comes before the closes because Run still uses both descriptors. It waits for a running
// FOnPress, so that callback must not destroy the watch.
TKeyPressWatch::~TKeyPressWatch() {
    if (FThread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
        FThread.join();
    }
    if (FWake >= 0) ::close(FWake);
    if (FConnection != nullptr) xcb_disconnect(FConnection);
}

void TKeyPressWatch::Run() {
    ::pthread_setname_np(::pthread_self(), "vell-keywatch");
    pollfd fds[2] = {{xcb_get_file_descriptor(FConnection), POLLIN, 0}, {FWake, POLLIN, 0}};
    for (;;) {
        // Drained before poll, since xcb may already hold events in its own queue that the socket
        // no longer signals.
        while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
            // The top bit only marks events sent by another client, so those count as well.
            if ((event->response_type & 0x7F) == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
                for (const uint8_t code : FKeyCodes)
                    if (press->detail == code) FOnPress();
            }
            std::free(event);
        }
        if (xcb_connection_has_error(FConnection)) return;
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
    }
}

} // namespace vell
