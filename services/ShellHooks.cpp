#include "services/ShellHooks.h"

namespace vell {

TStatusTextEvent OnStatusText;
TProgressEvent OnProgress;
TShellHooks ShellHooks;
std::atomic<int32_t> PreviewSpeed{100};

void DoStatusText(void* sender, const std::string& text) {
    if (OnStatusText) OnStatusText(sender, text);
}

void DoProgress(void* sender, int32_t percent) {
    if (OnProgress) OnProgress(sender, percent);
}

} // namespace vell
