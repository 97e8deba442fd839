#pragma once
// The main window destroyed from outside (another X client's XDestroyWindow, as a window killer or a
// script does): the program has no window left to be closed from, and would go on taking the files of
// every later start where nobody can see them. The watch sees the window's X window go and asks the
// program to end as a hang-up signal would (platform/QuitSignals.h: RequestQuit): a close that cannot be
// cancelled, which writes and names the copies of unsaved work and names the files not opened.
#include <QAbstractNativeEventFilter>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace vell {

class TDisplayHangUpWatch;
class TDisplayLossSource;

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
// server ending). The platform plugin, once the interface thread reads the broken connection, ends the
// process with exit(1) from inside whatever loop runs, and long work that runs no loop would first go on
// to its end. While one of these lives:
// - a thread of its own sees the connection hang up at once and asks the program to end as a hang-up
//   would (RequestQuit(SIGHUP)): long work gives up at its progress points as for Escape or a quit
//   signal, and its owner puts the document back;
// - the interface thread's loop meets the loss before the plugin can read it (TDisplayLossSource, known
//   by the connection's own state, never by what Qt prints): leaving (the shell answers boxes on standard
//   error from then on) runs once, and every loop is left as for a quit signal, so a dialog returns as
//   cancelled and its caller puts its preview back; where the loops have returned the program calls
//   RescueIfDisplayLost, which runs rescue once, while every object of the run is alive. Should the way
//   out not get there within a few seconds, or where the source cannot go first (a loop that is not
//   glib's; what Qt says while its connection is broken, whatever the logging rules, shows where the
//   plugin is about to end the process), rescue runs where the loss is met. The process then ends with
//   code 1; no exit handler of the run and no destructor runs after the rescue.
// The quit watchdog (platform/QuitSignals.h), woken by the request, bounds the rescue as it bounds a
// quit signal's close: the rescue notes its progress (NoteQuitProgress), and one that stops making any
// cannot hold the program past its grace. One lives at a time.
class TDisplayLossWatch {
public:
    explicit TDisplayLossWatch(std::function<void()> rescue, std::function<void()> leaving = {});
    ~TDisplayLossWatch();
    TDisplayLossWatch(const TDisplayLossWatch&) = delete;
    TDisplayLossWatch& operator=(const TDisplayLossWatch&) = delete;

private:
    friend void RescueIfDisplayLost();
    static void MeetLoss();
    static void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

    std::function<void()> FRescue;
    std::function<void()> FLeaving;
    std::unique_ptr<TDisplayLossSource> FSource;
    std::unique_ptr<TDisplayHangUpWatch> FHangUp;
};

// On the interface thread: when a live TDisplayLossWatch has seen the display lost, runs its rescue and
// ends the process; else returns at once.
void RescueIfDisplayLost();

// Said on standard error before the rescue.
void SayDisplayLost();

} // namespace vell
