// The canvas context menu. Its definition is made once the action table exists (a definition read
// before would find no action and drop every line) and goes with the main window.
#include "editor/commands/PopupCommands.h"

#include "document/FastLayerList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/PopupMenuMan.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolSettings.h"
#include "services/Folders.h"

#include <QCursor>
#include <QMenu>

#include <memory>

namespace vell {

namespace {

class TCanvasPopup : public QObject {
public:
    TCanvasPopup(TFormMain& main)
        : QObject(&main),
          Man(std::make_unique<TPopupMenuMan>(
              main.Actions(), UserDataFolder.empty() ? std::string() : UserDataFolder + "popup.ini")),
          Menu(new QMenu(&main)) {
        setObjectName(QStringLiteral("PopupMenuMan"));
        Menu->setObjectName(QStringLiteral("PopupMenu"));
        Man->BuildMenu(*Menu);
    }
    std::unique_ptr<TPopupMenuMan> Man;
    QMenu* Menu;
};

TCanvasPopup* Popup(const TFormMain& main) {
    return dynamic_cast<TCanvasPopup*>(
        main.findChild<QObject*>(QStringLiteral("PopupMenuMan"), Qt::FindDirectChildrenOnly));
}

void actViewPopupExecute(const TCommandContext& c) {
    const uint8_t tool = c.Main->Tools().Tool();
    // The brush preview of these tools sits in the composite; the menu must not cover a stale one.
    if ((tool == dtPen || tool == dtReplace) && c.Layers != nullptr) c.Layers->Refresh();
    if (TCanvasPopup* popup = Popup(*c.Main)) popup->Menu->popup(QCursor::pos());
}

} // namespace

TPopupMenuMan* PopupMenuMan(const TFormMain& main) {
    TCanvasPopup* popup = Popup(main);
    return popup != nullptr ? popup->Man.get() : nullptr;
}

QMenu* CanvasPopupMenu(const TFormMain& main) {
    TCanvasPopup* popup = Popup(main);
    return popup != nullptr ? popup->Menu : nullptr;
}

void RegisterPopupCommands(TFormMain& main, TCommandRegistry& registry) {
    new TCanvasPopup(main);
    registry.Add(TActionId::actViewPopup, cnWindow, actViewPopupExecute);
}

} // namespace vell
