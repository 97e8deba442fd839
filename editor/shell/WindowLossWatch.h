#pragma once
// The main window destroyed from outside (another X client's XDestroyWindow, as a window killer or a
// script does): the program has no window left to be closed from, and would go on taking the files of
// every later start where nobody can see them. The watch sees the window's X window go and asks the
// program to end as a hang-up signal would (platform/QuitSignals.h: RequestQuit): a close that cannot be
// cancelled, which writes and names the copies of unsaved work and names the files not opened.
#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>

class QWidget;

namespace vell {

class TWindowLossWatch : public QAbstractNativeEventFilter {
public:
    // Watches window's own X window (nothing without one, or off X11); lost runs once, from the event
    // loop, after the window is gone.
    TWindowLossWatch(QWidget& window, std::function<void()> lost);
    ~TWindowLossWatch() override;
    TWindowLossWatch(const TWindowLossWatch&) = delete;
    TWindowLossWatch& operator=(const TWindowLossWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget& FWindow;
    std::function<void()> FLost;
    bool FSeen = false;
};

// What the editor does when its main window is lost: says so on standard error and asks to end as SIGHUP
// would.
void EndOnWindowLoss();

// The connection to the display cut (a window killer's kill of the client, a desktop's force quit, the X
// server ending): the platform plugin says so and ends the process with exit(1) at once, from inside
// whatever loop runs, with every document still in memory. While one of these lives, that exit first
// runs rescue on the interface thread (once; an exception it raises is swallowed), which writes the
// copies of unsaved work, names the files not opened and lets the lock go as a quit signal's close does;
// the process then ends with the plugin's code. Any other exit while armed runs it too; the program's
// own end disarms it first. One lives at a time.
class TDisplayLossRescue {
public:
    explicit TDisplayLossRescue(std::function<void()> rescue);
    ~TDisplayLossRescue();
    TDisplayLossRescue(const TDisplayLossRescue&) = delete;
    TDisplayLossRescue& operator=(const TDisplayLossRescue&) = delete;
};

// Said on standard error before the rescue.
void SayDisplayLost();

} // namespace vell
