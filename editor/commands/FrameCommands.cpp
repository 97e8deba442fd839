// The Frame menu's commands, and a frame cell dropped on the main window's background as a new image.
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ShellMessages.h"

namespace vell {

namespace {

// The current frame (copied first) as a new image; move deletes it from its document.
void WMFrameToNewImage(TFormMain& main, bool move) {
    const TCommandContext c = main.CommandContext();
    if (c.Frames == nullptr) return;
    TFrame* frame = c.Frames->GetFrameRaw(c.FrameIndex);
    if (frame == nullptr) return;
    const int32_t background = c.Frames->BGColor;
    TFrame copy(nullptr, false);
    copy.Assign(*frame);
    if (move) main.ExecuteAction(TActionId::actFrameDel);
    main.OpenInNewWindow([&](TFormEdit* window) {
        window->Document->SetBGColor(background);
        window->LoadFromFrame(copy);
        return true;
    });
}

} // namespace

void RegisterFrameCommands(TFormMain&, TCommandRegistry& registry) {
    registry.AddMessage(WM_FRAMETONEWIMAGE,
                        [](TFormMain& main, intptr_t wParam) { WMFrameToNewImage(main, wParam == 1); });
}

} // namespace vell
