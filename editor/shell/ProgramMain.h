#pragma once
// The editor's program entry: language, script mode, the single-instance rule, the main window and
// the files named on the command line, then the event loop; the work folder is removed on every way
// out.
#include "editor/shell/ScriptMode.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace vell {

class TFormMain;
class TInstanceServer;

// The arguments that name files, in order: every argument that is not a switch.
std::vector<std::string> CommandLineFiles(const std::vector<std::string>& args);
// path made absolute against the current folder and cleaned of "." and ".." parts.
std::string LongFilePath(const std::string& path);

// The whole run; returns the process exit code. Ended by a quit signal, the process ends by that signal
// once the window has closed and the work folder is gone.
int ProgramMain(int argc, char** argv);

// How the editor meets SIGINT, SIGTERM and SIGHUP (fd: the pipe of InstallQuitSignalHandlers): from the
// signal on, nobody is there to answer a box (AnswerBoxesOnStandardError), and every event loop ends, so
// whatever box or dialog is open returns as cancelled and its caller finishes; RunEditorLoop then closes
// the window.
std::unique_ptr<QSocketNotifier> WatchEditorQuitSignals(int fd);
// From a quit signal on: a box says its text on standard error and is answered No (OK, Cancel where
// those are its only buttons) at once.
void AnswerBoxesOnStandardError();
// The first instance takes second starts' files: server listens, and what it receives opens in form
// (TFormMain::ReceiveCommandLine, from the loop). Close the server before form goes. False when it cannot
// listen.
bool ListenForHandOvers(TInstanceServer& server, TFormMain& form);
// After the loop: the server stops, and the files second starts handed over that the window, closed now,
// did not open (it was asked to close while they waited, or they came before it met the close) go to the
// editor that took the lock meanwhile (a start that came while this one closed) as though handed over to
// it; with no such editor, or one that does not take them in time, each is named on standard error
// (TFormMain::SayNotOpened). cancelFd: the quit signal pipe (-1 none); a signal that comes meanwhile ends
// the wait.
void PassOnUnopened(TInstanceServer& server, TFormMain& form, int cancelFd);
// Runs the event loop of a standing main window until it closes. After a quit signal (also one that came
// before the loop ran) the window is closed from here, outside every handler, as File > Exit closes it:
// a copy of each image with unsaved work written and named on standard error, settings saved. closing
// runs just before that. Returns the loop's exit code.
int RunEditorLoop(TFormMain& form, const std::function<void()>& closing = {});

} // namespace vell
