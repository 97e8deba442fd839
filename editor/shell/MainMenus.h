#pragma once
// The menu bar's menus as the user sees them: each menu's commands in groups, the submenus with their own
// captions, and the commands that no menu shows (run by keys, the canvas or the program itself).
#include "editor/shell/MainActions.h"

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;

namespace vell {

// Whether the action is one that no menu shows.
bool IsHiddenAction(TActionId id);

// Adds the menus to bar, their commands taken from action; the submenus get their captions here, the
// menus themselves keep their category's key ("langKey") and accelerator ("accel") for the texts. Empty
// submenus that the commands fill when they open are named: "menuZoom" (the zoom list) and
// "menuCustomGrid" (the grids). Returns the top-level menus in bar order.
std::vector<QMenu*> BuildMainMenus(QMenuBar& bar, const std::function<QAction*(TActionId)>& action);

} // namespace vell
