// The Palette menu's commands on the palette window's colours.
#include "editor/commands/CommandGroups.h"
#include "editor/shell/FormMain.h"

namespace vell {

void RegisterPaletteCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add(TActionId::actPalNext, cnWindow, [](const TCommandContext& c) { c.Main->PalNextExecute(); });
    registry.Add(TActionId::actPalPrev, cnWindow, [](const TCommandContext& c) { c.Main->PalPrevExecute(); });
    registry.Add(TActionId::actPalSwap, cnWindow, [](const TCommandContext& c) { c.Main->PalSwapExecute(); });
    registry.Add(TActionId::actPalSelTransCol1, cnWindow,
                 [](const TCommandContext& c) { c.Main->PalSelTransCol1Execute(); });
    registry.Add(
        {TActionId::actPalCopyRGB, TActionId::actPalCopyRGBs}, cnWindow,
        [](const TCommandContext& c) { c.Main->PalCopyRGBExecute(c.Id == TActionId::actPalCopyRGBs); });
    registry.Add(
        TActionId::actPalPasteRGB, cnNone, [](const TCommandContext& c) { c.Main->PalPasteRGBExecute(); },
        [](const TCommandContext& c) { return c.Main->PalPasteRGBEnabled(); });
}

} // namespace vell
