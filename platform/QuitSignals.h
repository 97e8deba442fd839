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
#include <vector>

namespace vell {

// Installs the handlers (again after RemoveQuitSignalHandlers) and clears QuitSignalNumber. Returns the
// non-blocking read end of the pipe, -1 when no pipe could be made (QuitSignalNumber still works). The
// pipe is made by the first call and kept for the life of the process, the same at every install; the
// handler keeps errno as it found it.
int InstallQuitSignalHandlers();
// Gives back the actions the signals had before the install (the default ones in a program) and empties
// the pipe, which stays open: a handler that runs on another thread meanwhile still writes to it and
// never to a number reused by a file opened meanwhile.
void RemoveQuitSignalHandlers();
// The last quit signal received since the handlers were installed, 0 none.
int QuitSignalNumber();
// The program asks itself to end as the quit signal sig would (its window is gone): QuitSignalNumber, the
// pipe and WaitQuitSignal see sig, and QuitWasRequested is true until a signal really comes, so that the
// program can end with an error code of its own rather than by a signal nobody sent. Any thread.
void RequestQuit(int sig);
bool QuitWasRequested();
// Reads what the pipe holds, so its reader is not woken again for the same signals.
void DrainQuitSignals();
// For a thread that sees to it that a quit signal is answered in time: blocks until a quit signal arrives
// (true; also for one that came before the call) or WakeQuitSignalWaiter is called (false).
bool WaitQuitSignal();
void WakeQuitSignalWaiter();

// Ends the process as the quit signal received would have ended it (its default action), with standard
// output and error written out; when that action does not end it, exits with 128 + the signal.
[[noreturn]] void EndBySignal(int sig);

// ---- Long work that a quit signal stops ----
// A logout gives a program a minute or so. Long work on the interface thread (a load, a command over
// every frame, a save of many frames) would keep the program from writing the copies of unsaved work in
// that time, so such work runs inside a TStopOnQuitSignal, and its progress points call
// StopIfQuitSignal: once a signal has come it raises EQuitSignal, the work is given up the way a failure
// would give it up (the command undoes its step, a save removes its temporary file, a load
// closes its window) and the event loop takes the signal up.

// Raised at a progress point once a quit signal has come. On purpose not a std::exception: handlers
// that turn an error into a message let it pass, and nothing is reported for it.
class EQuitSignal {};

// While one lives on a thread, StopIfQuitSignal there stops the work once a quit signal has come.
// Events handled while it lives (a box or dialog the work opens, processEvents) are not work of the
// scope: a handler must not be left by an exception, so within them StopIfQuitSignal does nothing
// (TQuitSignalEventScope, which the application object's notify makes, marks them; no Qt here, so that
// the script program that runs whole-image work needs no Qt either).
class TStopOnQuitSignal {
public:
    TStopOnQuitSignal();
    ~TStopOnQuitSignal();
    TStopOnQuitSignal(const TStopOnQuitSignal&) = delete;
    TStopOnQuitSignal& operator=(const TStopOnQuitSignal&) = delete;

private:
    friend bool QuitSignalStopsHere();
    TStopOnQuitSignal* FOuter;
    int FEventDepth;
};

// Lives while the application object hands one event to its receiver.
class TQuitSignalEventScope {
public:
    TQuitSignalEventScope();
    ~TQuitSignalEventScope();
    TQuitSignalEventScope(const TQuitSignalEventScope&) = delete;
    TQuitSignalEventScope& operator=(const TQuitSignalEventScope&) = delete;
};

// True when the calling thread runs work of a TStopOnQuitSignal (not an event handled inside it).
bool QuitSignalStopsHere();
// A progress point: raises EQuitSignal when a quit signal has come (or the user asked the work to stop,
// below) and QuitSignalStopsHere. Costs two loads of atomics while neither has come.
void StopIfQuitSignal();

// The user asks the long work under way to stop (Escape during a command over every frame): the work's
// progress points and bands give it up as for a quit signal, but the program goes on. Any thread. The
// one who offers the stop clears the request before and after the work.
void RequestWorkStop();
void ClearWorkStop();
bool WorkStopRequested();
// A quit signal has come or the user asked the work to stop.
bool WorkShouldStop();

// The names of the documents whose work is not saved, as the interface thread last published them, for
// the watchdog to name when it ends the program without their copies. Any thread.
void PublishUnsavedWork(std::vector<std::string> names);
std::vector<std::string> PublishedUnsavedWork();

// A rescue of unsaved work under way (the copies written without the window's close, as when the display
// is lost) has made progress: it has begun, or one more copy is written. Any thread.
void NoteQuitProgress();

// Sees to it that a quit signal ends the program even when its interface thread never gets to it (a long
// thread stuck in something that has no progress point): unless Begun is called within grace of the
// signal, or of the last progress a rescue noted (NoteQuitProgress), it says lastWords (stalledWords once a
// rescue has noted progress) on standard error, then lostFormat with each published name of unsaved work
// for %s (PublishUnsavedWork), removes folder (the work folder, whose undo files no run reads again) and
// ends the program by the signal. A rescue that goes on writing copies is never cut off. It waits with
// WaitQuitSignal, so one lives at a time.
class TQuitWatchdog {
public:
    TQuitWatchdog(std::chrono::milliseconds grace, std::string folder, std::string lastWords,
                  std::string lostFormat = {}, std::string stalledWords = {});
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
    const std::string FLostFormat;
    const std::string FStalledWords;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FDone = false;
    std::thread FThread;
};

} // namespace vell
