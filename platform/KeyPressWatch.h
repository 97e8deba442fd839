#pragma once
// A key pressed in a window while the thread that owns the window is busy and reads no events: the press
// is read on an X connection of its own, by a thread of its own, so that long work on the interface
// thread can offer to stop on a key (Escape) without running the event loop. The X server hands a key
// event to every client that asked for it on the window, so the program's own connection still gets it.
// Does nothing where no X server is reachable. The thread is named "vell-keywatch" while it reads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace vell {

class TKeyPressWatch {
public:
    // window: an X window (a top-level's id); keySym: the key (0xFF1B Escape); onPress runs on the watch's
    // thread at every press of that key while the watch lives.
    TKeyPressWatch(uint32_t window, uint32_t keySym, std::function<void()> onPress);
    ~TKeyPressWatch();
    TKeyPressWatch(const TKeyPressWatch&) = delete;
    TKeyPressWatch& operator=(const TKeyPressWatch&) = delete;
    // Whether the watch reads the window's keys.
    bool Watching() const { return FThread.joinable(); }

private:
    void Run();

    xcb_connection_t* FConnection = nullptr;
    int FWake = -1;
    std::function<void()> FOnPress;
    std::vector<uint8_t> FKeyCodes;
    std::thread FThread;
};

} // namespace vell
