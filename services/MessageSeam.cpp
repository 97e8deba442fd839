#include "services/MessageSeam.h"

#include <cstdio>

namespace vell {

TMessageBoxHandler MessageBoxHandler;

int32_t ShowMessageBox(const std::string& text, const std::string& caption, TMessageIcon icon,
                       TMessageButtons buttons) {
    if (MessageBoxHandler) return MessageBoxHandler(text, caption, icon, buttons);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    if (buttons == mbYesNoDefaultNo) return mrNo;
    return (buttons == mbYesNo || buttons == mbYesNoCancel) ? mrYes : mrOk;
}

} // namespace vell
