// The Window menu.
#include "editor/commands/CommandGroups.h"
#include "editor/shell/FormMain.h"

namespace vell {

void RegisterWindowCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add(TActionId::actWinClose, cnWindow,
                 [](const TCommandContext& c) { c.Main->CloseAllEditWindows(); });
}

} // namespace vell
