// Installs every command group into the shell, and keeps the list of actions still to be built.
#include "editor/commands/CommandGroups.h"
#include "editor/docks/DockHosts.h"
#include "editor/shell/FormMain.h"

#include "editor/commands/tools/Tools.h"

#include <algorithm>
#include <array>

namespace vell {

namespace {

// Actions whose commands come with later work; each group removes its own from here as it registers them.
constexpr std::array<TActionId, 0> PendingActions = {};

} // namespace

void InstallEditorCommands() {
    RegisterTools(Tools());
    SetCommandInstaller([](TFormMain& main, TCommandRegistry& registry) {
        // The tool windows first: the groups below act on them.
        BuildDocks(main);
        RegisterFileCommands(main, registry);
        RegisterEditCommands(main, registry);
        RegisterViewCommands(main, registry);
        RegisterLayerCommands(main, registry);
        RegisterFrameCommands(main, registry);
        RegisterPreviewCommands(main, registry);
        RegisterWindowCommands(main, registry);
        RegisterToolCommands(main, registry);
        RegisterPaletteCommands(main, registry);
        RegisterExportCommands(main, registry);
        RegisterAlphaCommands(main, registry);
        RegisterImageCommands(main, registry);
        RegisterImageAdjustCommands(main, registry);
        RegisterFormatCommands(main, registry);
        RegisterClipboardCommands(main, registry);
        RegisterPanelCommands(main, registry);
        RegisterPopupCommands(main, registry);
        RegisterCaptureCommands(main, registry);
        RegisterHelpCommands(main, registry);
        RegisterConfigCommands(main, registry);
    });
}

bool IsPendingAction(TActionId id) {
    return std::find(PendingActions.begin(), PendingActions.end(), id) != PendingActions.end();
}

} // namespace vell
