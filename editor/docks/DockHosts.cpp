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
#include <QEvent>
#include <QList>
#include <QTimer>

#include <algorithm>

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

// Visible, docked and stacked in the palette's column (not a tab).
bool InPaletteColumn(TFormMain& main, QDockWidget* dock) {
    QDockWidget* palette = main.PaletteDock();
    return dock->isVisible() && !dock->isFloating() && !palette->isFloating() &&
           main.dockWidgetArea(dock) == main.dockWidgetArea(palette) && dock->x() == palette->x() &&
           main.tabifiedDockWidgets(dock).isEmpty();
}

// Makes the palette window up to target high, with the height the other windows of its column have above
// their minimums, the loupe's first.
void GivePaletteHeight(TFormMain& main, int target) {
    QDockWidget* palette = main.PaletteDock();
    int need = target - palette->height();
    if (need <= 0 || !palette->isVisible() || palette->isFloating()) return;
    QList<QDockWidget*> column{palette};
    QList<int> heights{palette->height()};
    QList<QDockWidget*> others = main.findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly);
    std::stable_partition(others.begin(), others.end(), [](QDockWidget* dock) {
        return dock->objectName() == QLatin1String("TBWinLoupe");
    });
    for (QDockWidget* dock : others)
        if (dock != palette && InPaletteColumn(main, dock)) {
            column << dock;
            heights << dock->height();
        }
    for (qsizetype i = 1; i < column.size() && need > 0; ++i) {
        const int spare = std::min(need, heights[i] - column[i]->minimumSizeHint().height());
        if (spare <= 0) continue;
        heights[i] -= spare;
        heights[0] += spare;
        need -= spare;
    }
    if (heights[0] != palette->height()) main.resizeDocks(column, heights, Qt::Vertical);
}

// Watches the palette window's height: lower than its swatches and sliders need, it asks its column for
// that much once the layout has settled.
class TSlidersWhole : public QObject {
public:
    explicit TSlidersWhole(TFormMain& main) : QObject(main.PaletteDock()), FMain(main) {
        main.PaletteDock()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && !FQueued) {
            FQueued = true;
            QTimer::singleShot(0, this, [this] {
                FQueued = false;
                QDockWidget* palette = FMain.PaletteDock();
                if (TPaletteDock* panel = TPaletteDock::Of(FMain))
                    GivePaletteHeight(FMain, palette->sizeHint().height() - panel->sizeHint().height() +
                                                 panel->minimumSizeHint().height());
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TFormMain& FMain;
    bool FQueued = false;
};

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
    // Docked in the palette's column the loupe takes the height the palette can spare: the palette keeps
    // its swatches and sliders whole (its side makes the main window taller if it must) and gets its whole
    // height back where the side has it.
    const auto shareColumn = [&main, loupe] {
        QDockWidget* palette = main.PaletteDock();
        TPaletteDock* panel = TPaletteDock::Of(main);
        if (palette == nullptr || panel == nullptr) return;
        const bool beside = palette->isVisible() && InPaletteColumn(main, loupe);
        panel->SetSlidersKept(beside);
        if (beside) GivePaletteHeight(main, palette->sizeHint().height());
    };
    // Once the side has taken the loupe in (or let it go).
    const auto afterLayout = [loupe, shareColumn] { QTimer::singleShot(0, loupe, shareColumn); };
    QObject::connect(loupe, &QDockWidget::dockLocationChanged, loupe, afterLayout);
    QObject::connect(loupe, &QDockWidget::topLevelChanged, loupe, afterLayout);
    // Shown again: the picture and the rows may be stale.
    QObject::connect(loupe, &QDockWidget::visibilityChanged, loupe, [loupeView, afterLayout](bool shown) {
        if (shown) loupeView->PaintLoupePaint();
        afterLayout();
    });
    QObject::connect(history, &QDockWidget::visibilityChanged, history, [history](bool shown) {
        if (shown) static_cast<THistoryDock*>(history->widget())->Refill();
    });
    // A side that shrank (the main window made smaller, the first layout) takes the height the sliders
    // need from the other windows where they can spare it.
    if (main.PaletteDock() != nullptr) new TSlidersWhole(main);
}

} // namespace vell
