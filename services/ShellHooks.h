#pragma once
// What the lower layers ask of the editor's main window. The shell fills these when its main window
// is created and clears them when it goes; an empty hook is skipped, so command scripts, the browser
// and the tests run without a window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace vell {

// Status-bar text of a reader or writer ("Loading...", "Saving..."; empty clears the panel). sender is
// the document being worked on.
using TStatusTextEvent = std::function<void(void* sender, const std::string& text)>;
// Progress of a long operation in percent; 0 removes the bar. Must not change the document.
using TProgressEvent = std::function<void(void* sender, int32_t percent)>;

extern TStatusTextEvent OnStatusText;
extern TProgressEvent OnProgress;

// Call OnStatusText / OnProgress when assigned, except on a thread that holds a TQuietShellHooks.
void DoStatusText(void* sender, const std::string& text);
void DoProgress(void* sender, int32_t percent);

// While one lives, DoStatusText and DoProgress do nothing on the thread that made it: worker threads
// that read and write files beside the main window must not reach its status bar.
class TQuietShellHooks {
public:
    TQuietShellHooks();
    ~TQuietShellHooks();
    TQuietShellHooks(const TQuietShellHooks&) = delete;
    TQuietShellHooks& operator=(const TQuietShellHooks&) = delete;

private:
    bool FWasQuiet;
};

struct TShellHooks {
    // Re-applies the captions of the two combine-layer actions (LoadSettings calls it at its end).
    std::function<void()> UpdateCombineActionCaptions;
    // Lays the loupe window out for the setting LoupeShowPos (LoadSettings calls it).
    std::function<void()> LayoutLoupe;
    // The colour-model page control: LoadSettings shows page RGBmode, SaveSettings stores the page
    // shown. An index that is not one of the control's pages is ignored by the shell.
    std::function<void(int32_t page)> SetPageRGB;
    std::function<int32_t()> GetPageRGB;
    // The preview player's veto: true while no document window is active, so the player idles.
    std::function<bool()> PlayerVeto;
};

extern TShellHooks ShellHooks;

// The preview speed in percent (100 at start); the player scales every frame delay by it. Read by
// the player thread, set by the main window's speed commands.
extern std::atomic<int32_t> PreviewSpeed;

} // namespace vell
