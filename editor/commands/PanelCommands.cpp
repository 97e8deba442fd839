// The loupe and the history tool windows, and the View commands that show and hide them.
#include "editor/commands/CommandGroups.h"
#include "editor/docks/HistoryDock.h"
#include "editor/docks/LoupeDock.h"
#include "editor/shell/DockManager.h"
#include "editor/shell/FormMain.h"
#include "services/Lang.h"

#include <QDockWidget>

namespace vell {

namespace {

// A tool window around content, hidden until the saved layout or its command shows it.
QDockWidget* HostDock(TFormMain& main, const char* name, const char* section, QWidget* content) {
    auto* dock = new QDockWidget(QString::fromStdString(LangString(section, "Caption")), &main);
    dock->setObjectName(QString::fromLatin1(name));
    dock->setWidget(content);
    main.addDockWidget(Qt::RightDockWidgetArea, dock);
    dock->hide();
    return dock;
}

QDockWidget* DockOf(const TFormMain& main, TActionId id) {
    const char* name = id == TActionId::actViewLoupe ? "TBWinLoupe" : "TBWinHist";
    return main.findChild<QDockWidget*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

} // namespace

void RegisterPanelCommands(TFormMain& main, TCommandRegistry& registry) {
    auto* loupeView = new TLoupeDock(main);
    QDockWidget* loupe = HostDock(main, "TBWinLoupe", "Loupe", loupeView);
    // The loupe's own menu carries the docking items as well.
    main.Docks().AttachBarItems(loupe, loupeView->PopupLoupe());
    QDockWidget* history = HostDock(main, "TBWinHist", "HistoryWindow", new THistoryDock(main));
    // Shown again: the picture and the rows may be stale.
    QObject::connect(loupe, &QDockWidget::visibilityChanged, loupe, [loupe](bool shown) {
        if (shown) static_cast<TLoupeDock*>(loupe->widget())->PaintLoupePaint();
    });
    QObject::connect(history, &QDockWidget::visibilityChanged, history, [history](bool shown) {
        if (shown) static_cast<THistoryDock*>(history->widget())->Refill();
    });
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
