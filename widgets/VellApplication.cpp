#include "widgets/VellApplication.h"

#include "platform/QuitSignals.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"

#include <exception>
#include <new>

namespace vell {

TVellApplication::TVellApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void ShowCurrentException() {
    std::string text;
    try {
        throw;
    } catch (const EQuitSignal&) {
        // Work given up for a quit signal: nothing went wrong, and the program is ending.
        return;
    } catch (const std::bad_alloc&) {
        text = LangManager ? LangManager->GetText("Message", "OutOfMemory") : std::string();
        if (text.empty()) text = "Out of memory";
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = LangManager ? LangManager->GetText("Message", "UnexpectedError") : std::string();
        if (text.empty()) text = "Unexpected error";
    }
    try {
        ShowMessageBox(text, MainCaption, miError);
    } catch (...) {
        // A box that cannot be shown must not end the program either.
    }
}

bool TVellApplication::notify(QObject* receiver, QEvent* event) {
    // A handler is not the work of a scope that stops on a quit signal, even when the work runs its loop.
    const TQuitSignalEventScope handling;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
    }
    return false;
}

} // namespace vell
