#include "editor/docks/DockHosts.h"

#include "editor/docks/DocumentPanels.h"
#include "editor/docks/HistoryDock.h"
#include "editor/docks/LoupeDock.h"
#include "editor/docks/PaletteDock.h"
#include "editor/docks/PreviewDock.h"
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

} // namespace

void BuildDocks(TFormMain& main) {
    // The palette window fills the dock the main window placed.
    new TPaletteDock(main);
    // The layer panel and the frame strip follow the document; the layer and frame commands add their
    // handlers to the panels' own.
    new TDocumentPanels(main);
    new TPreviewDock(main);
    auto* loupeView = new TLoupeDock(main);
    QDockWidget* loupe = HostDock(main, "TBWinLoupe", "Loupe", loupeView);
    // The loupe's own menu carries the docking items as well.
    main.Docks().AttachBarItems(loupe, loupeView->PopupLoupe());
    QDockWidget* history = HostDock(main, "TBWinHist", "HistoryWindow", new THistoryDock(main));
    // Shown again: the picture and the rows may be stale.
    QObject::connect(loupe, &QDockWidget::visibilityChanged, loupe, [loupeView](bool shown) {
        if (shown) loupeView->PaintLoupePaint();
    });
    QObject::connect(history, &QDockWidget::visibilityChanged, history, [history](bool shown) {
        if (shown) static_cast<THistoryDock*>(history->widget())->Refill();
    });
}

} // namespace vell
