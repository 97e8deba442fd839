#include "editor/docks/DockHosts.h"

#include "editor/docks/DocumentPanels.h"
#include "editor/docks/FrameStrip.h"
#include "editor/docks/HistoryDock.h"
#include "editor/docks/LayerPanel.h"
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

// The tool windows shown from the first start: the palette above the layer panel at the right, the
// frame strip at the bottom. The main window keeps them; the palette's contents come next.
void BuildPanelDocks(TFormMain& main) {
    if (LangManager) LoadLayerBtnHints(*LangManager);
    auto host = [&main](const char* name, QWidget* content, Qt::DockWidgetArea area) {
        auto* dock = new QDockWidget(&main);
        dock->setObjectName(QString::fromLatin1(name));
        dock->setWidget(content);
        main.addDockWidget(area, dock);
        return dock;
    };
    TFormMain::TPanelDocks docks;
    docks.Rows = new TQrLayerListBox;
    docks.Rows->setObjectName(QStringLiteral("LayerListBox"));
    docks.Rows->setMinimumWidth(ScaleByDpi(111));
    docks.Layers = host("TBWinLayer", docks.Rows, Qt::RightDockWidgetArea);
    docks.Cells = new TQrFrameListBox;
    docks.Cells->setObjectName(QStringLiteral("FrameListBox"));
    docks.Cells->setMinimumHeight(ScaleByDpi(64));
    // Layer rows dropped on a frame cell go to that frame.
    docks.Rows->Frames = docks.Cells;
    docks.Frames = host("TBWinFrame", docks.Cells, Qt::BottomDockWidgetArea);
    docks.Palette = host("TBWinPalette", nullptr, Qt::RightDockWidgetArea);
    // Above the layer window, so the two share one column's width.
    main.splitDockWidget(docks.Palette, docks.Layers, Qt::Vertical);
    if (LangManager) {
        docks.Frames->setWindowTitle(QString::fromStdString(LangManager->GetText("Common", "Frame")));
        docks.Layers->setWindowTitle(QString::fromStdString(LangManager->GetText("Common", "Layer")));
    }
    main.SetPanelDocks(docks);
}

} // namespace

void BuildDocks(TFormMain& main) {
    BuildPanelDocks(main);
    // The palette window fills its dock.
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
