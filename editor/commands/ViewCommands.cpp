// The View menu: zoom, the pixel grid, and showing or hiding the toolbars and tool windows.
#include "editor/commands/CommandGroups.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"

#include <QDockWidget>
#include <QToolBar>

namespace vell {

namespace {

// The bar or tool window that a visibility action shows and hides (nullptr when the window has none).
QWidget* ToggledWidget(TFormMain& main, TActionId id) {
    switch (id) {
    case TActionId::actViewToolMain:
        return main.ToolBarMain();
    case TActionId::actViewToolTool:
        return main.ToolBarTool();
    case TActionId::actViewToolFrame:
        return main.ToolBarFrame();
    case TActionId::actViewToolLayer:
        return main.ToolBarLayer();
    case TActionId::actViewFrame:
        return main.FrameDock();
    case TActionId::actViewLayer:
        return main.LayerDock();
    case TActionId::actViewPalette:
        return main.PaletteDock();
    default:
        return nullptr;
    }
}

void actViewToolExecute(const TCommandContext& c) {
    if (QWidget* target = ToggledWidget(*c.Main, c.Id)) target->setVisible(!target->isVisible());
}

bool actViewToolChecked(const TCommandContext& c) {
    QWidget* target = ToggledWidget(*c.Main, c.Id);
    return target != nullptr && target->isVisible();
}

} // namespace

void RegisterViewCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add(TActionId::actViewZoomin, cnWindow,
                 [](const TCommandContext& c) { c.Window->SetZoom(c.Window->NextZoomStep(true)); });
    registry.Add(TActionId::actViewZoomOut, cnWindow,
                 [](const TCommandContext& c) { c.Window->SetZoom(c.Window->NextZoomStep(false)); });
    registry.Add(TActionId::actViewActual, cnWindow,
                 [](const TCommandContext& c) { c.Window->SetZoom(c.Tag); });
    registry.Add(
        TActionId::actViewGrid, cnWindow,
        [](const TCommandContext& c) { c.Window->SetGridMode(c.Window->GridMode >= 1 ? 0 : 1); }, {},
        [](const TCommandContext& c) { return c.Window != nullptr && c.Window->GridMode >= 1; });
    registry.Add({TActionId::actViewToolMain, TActionId::actViewToolTool, TActionId::actViewToolFrame,
                  TActionId::actViewToolLayer, TActionId::actViewFrame, TActionId::actViewLayer,
                  TActionId::actViewPalette},
                 cnNone, actViewToolExecute, {}, actViewToolChecked);
}

} // namespace vell
