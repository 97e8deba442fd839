#pragma once
// SIGINT, SIGTERM and SIGHUP close a program's main window as its File > Exit would, so its settings
// are saved and its clean-up runs: the signal handler only writes a byte to a pipe (platform/QuitSignals.h)
// that the event loop watches.
#include <memory>

class QSocketNotifier;
class QWidget;

namespace vell {

// Installs the quit signal handlers and watches their pipe: a signal closes the open boxes and dialogs,
// then window. Nullptr when no pipe could be made. Call RemoveQuitSignalHandlers after the event loop.
std::unique_ptr<QSocketNotifier> WatchQuitSignals(QWidget* window);

} // namespace vell
