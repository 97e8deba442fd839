#pragma once
// SIGINT, SIGTERM and SIGHUP close a program's main window as its File > Exit would, so its settings
// are saved and its clean-up runs: the signal handler only writes a byte to a pipe (platform/QuitSignals.h)
// that the event loop watches.
#include <functional>
#include <memory>

class QSocketNotifier;
class QWidget;

namespace vell {

// Watches the pipe of the quit signal handlers (fd, from InstallQuitSignalHandlers): a signal closes the
// open boxes and dialogs, then the window that window() returns. While it returns nullptr (the window is
// still being built) the byte stays in the pipe, so every box the start-up opens is closed too, and the
// window, once it stands, can be closed instead of shown. Nullptr when fd is not a pipe.
std::unique_ptr<QSocketNotifier> WatchQuitSignals(int fd, std::function<QWidget*()> window);
// Installs the handlers and watches them for a window that already stands. Call
// RemoveQuitSignalHandlers after the event loop.
std::unique_ptr<QSocketNotifier> WatchQuitSignals(QWidget* window);

// The other way, for a program whose window must not go while a handler below it still runs (a box a
// drop or a load raised): a signal calls leaving once and then ends every event loop. An open box or
// dialog returns as cancelled and its caller goes on to its end, and the loop of QApplication::exec
// returns; the program closes its window from there, where nothing is on the stack. A signal that comes
// while no loop runs is seen by QuitSignalNumber. Nullptr when fd is not a pipe.
std::unique_ptr<QSocketNotifier> LeaveLoopsOnQuitSignal(int fd, std::function<void()> leaving);

} // namespace vell
