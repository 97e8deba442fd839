// The Layer menu's commands, and a layer row dropped on the main window's background as a new image.
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ShellMessages.h"

namespace vell {

namespace {

// The current layer (copied first) as a new image; move deletes it from its document.
void WMLayerToNewImage(TFormMain& main, bool move) {
    const TCommandContext c = main.CommandContext();
    if (c.Frames == nullptr || c.Layers == nullptr) return;
    TCustomLayer* layer = c.Layers->GetLayer(c.LayerIndex);
    if (layer == nullptr || !layer->IsPixelLayer()) return;
    const int32_t background = c.Frames->BGColor;
    TFrame* frame = c.Frames->GetFrameRaw(c.FrameIndex);
    const int32_t transColor = frame != nullptr ? frame->TransColor : -1;
    TFastLayer copy(nullptr);
    copy.Assign(*layer);
    if (move) main.ExecuteAction(TActionId::actLayerDel);
    main.OpenInNewWindow([&](TFormEdit* window) {
        window->Document->SetBGColor(background);
        window->LoadFromLayer(copy);
        window->Document->GetFrameRaw(0)->TransColor = transColor;
        return true;
    });
}

} // namespace

void RegisterLayerCommands(TFormMain&, TCommandRegistry& registry) {
    registry.AddMessage(WM_LAYERTONEWIMAGE,
                        [](TFormMain& main, intptr_t wParam) { WMLayerToNewImage(main, wParam == 1); });
}

} // namespace vell
