// The Palette menu's commands on the palette window's colours.
#include "editor/commands/CommandGroups.h"
#include "editor/commands/docks/PaletteDock.h"
#include "editor/shell/FormMain.h"

#include <stdexcept>

namespace vell {

namespace {

// The commands need a palette window; a main window without one has nothing to run them on.
TPaletteDock& Palette(const TCommandContext& c) {
    TPaletteDock* dock = TPaletteDock::Of(*c.Main);
    if (dock == nullptr) throw std::logic_error("no palette window");
    return *dock;
}

} // namespace

void RegisterPaletteCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add(TActionId::actPalNext, cnWindow,
                 [](const TCommandContext& c) { Palette(c).PalNextExecute(); });
    registry.Add(TActionId::actPalPrev, cnWindow,
                 [](const TCommandContext& c) { Palette(c).PalPrevExecute(); });
    registry.Add(TActionId::actPalSwap, cnWindow,
                 [](const TCommandContext& c) { Palette(c).PalSwapExecute(); });
    registry.Add(TActionId::actPalSelTransCol1, cnWindow,
                 [](const TCommandContext& c) { Palette(c).PalSelTransCol1Execute(); });
    registry.Add(
        {TActionId::actPalCopyRGB, TActionId::actPalCopyRGBs}, cnWindow,
        [](const TCommandContext& c) { Palette(c).PalCopyRGBExecute(c.Id == TActionId::actPalCopyRGBs); });
    registry.Add(
        TActionId::actPalPasteRGB, cnNone, [](const TCommandContext& c) { Palette(c).PalPasteRGBExecute(); },
        [](const TCommandContext& c) {
            const TPaletteDock* dock = TPaletteDock::Of(*c.Main);
            return dock != nullptr && dock->PalPasteRGBEnabled();
        });
}

} // namespace vell
