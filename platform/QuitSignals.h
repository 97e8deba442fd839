#pragma once
// SIGINT, SIGTERM and SIGHUP asking the program to end. The handler only notes the signal and writes a
// byte to a self-pipe, so the program ends its own way and its clean-up runs (the work folder, a save's
// temporary file): the editor's event loop reads the pipe and closes the main window as File > Exit
// does; a command script looks at QuitSignalNumber between two lines.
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

} // namespace vell
