#pragma once
// The program's own connection to the X server closed by the server (the client killed by a window killer
// or a desktop's force quit, the server ending): a thread of its own sees the socket hang up at once, also
// while the interface thread is busy with long work and reads nothing. It only watches for the hang-up;
// what the server sends is still read by the platform plugin alone. Nothing where the program does not
// run on X11. The thread is named "vell-display".
#include <functional>
#include <thread>

typedef struct _GMainContext GMainContext;
struct xcb_connection_t;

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

// The interface thread's loop meets the loss before the platform plugin can: the plugin's own source of
// that loop, once it reads a broken connection, ends the process with exit() wherever the loop runs (a
// dialog's, a menu's). While one lives, a source of higher priority than every other in the loop of the
// thread that made it is ready once Qt's connection has an error or lost() says so, and from then on met
// runs on that thread at every pass of any loop in place of all other sources, the plugin's included. So
// the program can leave its loops as for a quit signal (a dialog returns as cancelled and its caller puts
// its preview back) before it writes anything, whatever Qt prints or its logging rules let through.
// Nothing where the loop is not glib's (QT_NO_GLIB) or the program does not run on X11: Attached says
// which.
class TDisplayLossSource {
public:
    TDisplayLossSource(std::function<bool()> lost, std::function<void()> met);
    ~TDisplayLossSource();
    TDisplayLossSource(const TDisplayLossSource&) = delete;
    TDisplayLossSource& operator=(const TDisplayLossSource&) = delete;
    bool Attached() const { return FSource != nullptr; }
    // Any thread: the loop looks at lost() again at once.
    void Wake();

    // For the source (DisplayHangUp.cpp).
    struct TSource;
    bool LostNow() const;
    void Met();

private:
    std::function<bool()> FLost;
    std::function<void()> FMet;
    xcb_connection_t* FConnection = nullptr;
    GMainContext* FContext = nullptr;
    TSource* FSource = nullptr;
};

// Whether Qt's connection to the X server has broken (nullptr connection: no X11, false).
bool QtX11ConnectionBroken();

} // namespace vell
