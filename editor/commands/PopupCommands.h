#pragma once
// The canvas context menu: built from the user's definition (popup.ini), shown by actViewPopup.
class QMenu;

namespace vell {

class TFormMain;
class TPopupMenuMan;

// main's menu definition and the menu built from it; nullptr before the commands are installed.
TPopupMenuMan* PopupMenuMan(const TFormMain& main);
QMenu* CanvasPopupMenu(const TFormMain& main);

} // namespace vell
