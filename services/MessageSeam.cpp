/*
 * Routes a message box request to the calling thread's innermost scope if it has a handler, else
 * to the program-wide handler; with neither, it prints the text and picks an answer.
 */
#include "services/MessageSeam.h"

#include <cstdio>
#include <utility>

namespace vell {

TMessageBoxHandler MessageBoxHandler;

namespace {
thread_local TThreadMessageScope* ThreadMessageScope = nullptr;
} // namespace

TThreadMessageScope::TThreadMessageScope(TMessageBoxHandler handler)
    : FHandler(std::move(handler)), FOuter(ThreadMessageScope) {
    ThreadMessageScope = this;
}

TThreadMessageScope::~TThreadMessageScope() {
    // Scopes on a thread must end there, in reverse order of creation, or this pointer would
    // outlive its scope.
    ThreadMessageScope = FOuter;
}

int32_t ShowMessageBox(const std::string& text, const std::string& caption, TMessageIcon icon,
                       TMessageButtons buttons) {
    if (ThreadMessageScope != nullptr && ThreadMessageScope->FHandler)
        return ThreadMessageScope->FHandler(text, caption, icon, buttons);
    if (MessageBoxHandler) return MessageBoxHandler(text, caption, icon, buttons);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    if (buttons == mbYesNoDefaultNo) return mrNo;
    return (buttons == mbYesNo || buttons == mbYesNoCancel) ? mrYes : mrOk;
}

} // namespace vell
