#pragma once
// SIGINT, SIGTERM and SIGHUP asking the program to end. The handler only notes the signal and writes a
// byte to a self-pipe, so the program ends its own way and its clean-up runs (the work folder, a save's
// temporary file): the editor's event loop reads the pipe and closes the main window as File > Exit
// does; a command script looks at QuitSignalNumber between two lines.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vell {

// Installs the handlers (again after RemoveQuitSignalHandlers) and clears QuitSignalNumber. Returns the
// non-blocking read end of the pipe, -1 when no pipe could be made (QuitSignalNumber still works).
int InstallQuitSignalHandlers();
// Restores the default handlers and closes the pipe.
void RemoveQuitSignalHandlers();
// The last quit signal received since the handlers were installed, 0 none.
int QuitSignalNumber();
// Reads what the pipe holds, so its reader is not woken again for the same signals.
void DrainQuitSignals();
// For a thread that sees to it that a quit signal is answered in time: blocks until a quit signal arrives
// (true; also for one that came before the call) or WakeQuitSignalWaiter is called (false).
bool WaitQuitSignal();
void WakeQuitSignalWaiter();

// Ends the process as the quit signal received would have ended it (its default action), with standard
// output and error written out; when that action does not end it, exits with 128 + the signal.
[[noreturn]] void EndBySignal(int sig);

// Sees to it that a quit signal ends the program even when its interface thread never gets to it (a long
// load of its own): unless Begun is called within grace of the signal, it says lastWords on standard
// error, removes folder (the work folder, whose undo files no run reads again) and ends the program by
// the signal. It waits with WaitQuitSignal, so one lives at a time.
class TQuitWatchdog {
public:
    TQuitWatchdog(std::chrono::milliseconds grace, std::string folder, std::string lastWords);
    ~TQuitWatchdog();
    TQuitWatchdog(const TQuitWatchdog&) = delete;
    TQuitWatchdog& operator=(const TQuitWatchdog&) = delete;
    // The interface thread has taken the signal up and ends the program its own way, taking what time
    // writing the copies of unsaved work needs.
    void Begun();

private:
    void Run();

    const std::chrono::milliseconds FGrace;
    const std::string FFolder;
    const std::string FLastWords;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FDone = false;
    std::thread FThread;
};

} // namespace vell
