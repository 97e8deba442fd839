// The View commands that show and hide the loupe and the history tool windows (made with the other
// tool windows, DockHosts.h).
#include "editor/commands/CommandGroups.h"
#include "editor/shell/FormMain.h"

#include <QDockWidget>

namespace vell {

namespace {

QDockWidget* DockOf(const TFormMain& main, TActionId id) {
    const char* name = id == TActionId::actViewLoupe ? "TBWinLoupe" : "TBWinHist";
    return main.findChild<QDockWidget*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

} // namespace

void RegisterPanelCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add(
        {TActionId::actViewLoupe, TActionId::actViewHist}, cnNone,
        [](const TCommandContext& c) {
            if (QDockWidget* dock = DockOf(*c.Main, c.Id)) dock->setVisible(!dock->isVisible());
        },
        {},
        [](const TCommandContext& c) {
            QDockWidget* dock = DockOf(*c.Main, c.Id);
            return dock != nullptr && dock->isVisible();
        });
}

} // namespace vell
