#pragma once
// Message boxes asked for by code below the shell. The shell installs a Qt implementation at start-up;
// without one (command scripts, the browser's loader thread, the tests) the message goes to standard
// error and the question is answered with its first button.
#include <cstdint>
#include <functional>
#include <string>

namespace vell {

enum TMessageIcon : uint8_t { miNone, miInformation, miWarning, miError, miQuestion };
// mbYesNoDefaultNo: Yes and No with No preselected; without a window the answer is No.
enum TMessageButtons : uint8_t { mbOK, mbOKCancel, mbYesNo, mbYesNoCancel, mbYesNoDefaultNo };
// The answers keep the platform's numbers.
enum TMessageResult : int32_t { mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

using TMessageBoxHandler = std::function<int32_t(const std::string& text, const std::string& caption,
                                                 TMessageIcon icon, TMessageButtons buttons)>;

// Replaced by the shell; empty means the default behaviour described above.
extern TMessageBoxHandler MessageBoxHandler;

// While one lives, message boxes asked for on the thread that made it go to its handler instead of
// MessageBoxHandler (an inner scope hides an outer one until it ends). Worker threads that read and
// write files beside a window use it, so that no box reaches the window from them.
class TThreadMessageScope {
public:
    explicit TThreadMessageScope(TMessageBoxHandler handler);
    ~TThreadMessageScope();
    TThreadMessageScope(const TThreadMessageScope&) = delete;
    TThreadMessageScope& operator=(const TThreadMessageScope&) = delete;

private:
    friend int32_t ShowMessageBox(const std::string&, const std::string&, TMessageIcon, TMessageButtons);
    TMessageBoxHandler FHandler;
    TThreadMessageScope* FOuter;
};

// The caption of the programs' own message boxes.
inline constexpr const char* MainCaption = "Vellumar";

// Shows text in a box with caption and returns the answer (a TMessageResult).
int32_t ShowMessageBox(const std::string& text, const std::string& caption, TMessageIcon icon,
                       TMessageButtons buttons = mbOK);

} // namespace vell
