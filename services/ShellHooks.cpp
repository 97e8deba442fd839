/*
 * Forwards status text and progress to the assigned hooks, unless a per-thread flag has silenced
 * the calling thread.
 */
#include "services/ShellHooks.h"

namespace vell {

TStatusTextEvent OnStatusText;
TProgressEvent OnProgress;
TShellHooks ShellHooks;
std::atomic<int32_t> PreviewSpeed{100};

namespace {
thread_local bool QuietHooks = false;
} // namespace

TQuietShellHooks::TQuietShellHooks() : FWasQuiet(QuietHooks) {
    QuietHooks = true;
}
TQuietShellHooks::~TQuietShellHooks() {
    // Puts back the saved value, not false: when two nest, the inner one's end leaves the thread
    // quiet until the outer one goes.
    QuietHooks = FWasQuiet;
}

void DoStatusText(void* sender, const std::string& text) {
    if (!QuietHooks && OnStatusText) OnStatusText(sender, text);
}

void DoProgress(void* sender, int32_t percent) {
    if (!QuietHooks && OnProgress) OnProgress(sender, percent);
}

} // namespace vell
