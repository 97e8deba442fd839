#pragma once
// The program's own connection to the X server closed by the server (the client killed by a window killer
// or a desktop's force quit, the server ending): a thread of its own sees the socket hang up at once, also
// while the interface thread is busy with long work and reads nothing. It only watches for the hang-up;
// what the server sends is still read by the platform plugin alone. Nothing where the program does not
// run on X11. The thread is named "vell-display".
#include <functional>
#include <thread>

namespace vell {

class TDisplayHangUpWatch {
public:
    // lost runs once, on the watch's thread, when Qt's connection hangs up while the watch lives.
    explicit TDisplayHangUpWatch(std::function<void()> lost);
    ~TDisplayHangUpWatch();
    TDisplayHangUpWatch(const TDisplayHangUpWatch&) = delete;
    TDisplayHangUpWatch& operator=(const TDisplayHangUpWatch&) = delete;
    bool Watching() const { return FThread.joinable(); }

private:
    void Run(int connection);

    std::function<void()> FLost;
    int FWake = -1;
    std::thread FThread;
};

} // namespace vell
