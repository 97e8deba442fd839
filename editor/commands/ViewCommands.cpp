// The View menu: zoom, automatic zoom and fitting, the grids and snapping, the onion skin, the selection
// outline, and showing or hiding the toolbars and tool windows.
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/WindowLayout.h"
#include "editor/dialogs/FormCustomGrid.h"
#include "editor/dialogs/FormZoomList.h"
#include "editor/docks/PreviewDock.h"
#include "editor/shell/BigScrollBox.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/ToolDriver.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolHost.h"
#include "editor/shell/ViewChange.h"
#include "services/GridDataSets.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "services/ui/FormLang.h"

#include <QCursor>
#include <QDockWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

namespace vell {

namespace {

// The quick input's cell size, kept while the program runs.
TPoint QuickGridSize{8, 8};
// The quick input's numbers of divisions, kept while the program runs.
int32_t QuickDividedX = 10, QuickDividedY = 10;

// The bar or tool window that a visibility action shows and hides (nullptr when the window has none).
QWidget* ToggledWidget(TFormMain& main, TActionId id) {
    // An action missing here gets nullptr, which makes its command do nothing and show unchecked.
    // A new visibility action therefore needs a case here as well as its place in the registration
    // at the end.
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
    case TActionId::actViewPreview:
        return TPreviewDock::Of(main);
    default:
        return nullptr;
    }
}

void actViewToolExecute(const TCommandContext& c) {
    if (QWidget* target = ToggledWidget(*c.Main, c.Id)) target->setVisible(!target->isVisible());
}

// Asks the widget itself and keeps no flag, so the check mark is also right after the user closes
// a tool window by its own button.
bool actViewToolChecked(const TCommandContext& c) {
    QWidget* target = ToggledWidget(*c.Main, c.Id);
    return target != nullptr && target->isVisible();
}

// One zoom step in or out; fit (the "resize window" forms) fits the window to the image afterwards.
void ZoomStep(const TCommandContext& c, bool in) {
    // The plain and the fitting commands share this function; a tag of 1 marks the fitting ones.
    TDocumentWindow& w = *c.Window;
    const bool fit = c.Tag == 1;
    QWidget* canvas = w.View().Canvas();
    const QPoint mouse = canvas->mapFromGlobal(QCursor::pos());
    // The zoom centres on the pointer when the setting asks for it and the pointer is over the
    // canvas. A command chosen from a menu or by key with the pointer elsewhere falls through to
    // the middle of the view.
    if (AppSettings.ZoomAtMouse && canvas->rect().contains(mouse)) {
        w.View().ZoomAtCursor(in, fit, mouse);
        return;
    }
    // About the middle of the view; with a bar the buffer is larger than the view by a pixel less one.
    const int32_t extra = std::max(w.View().NextZoomStep(in) / 100 - 1, 0);
    const QRect client = w.View().ScrollBox()->GetClientRect();
    // Worked example: for a next zoom of 400 the extra is 400 / 100 - 1 = 3, so with a horizontal
    // bar and a client width of 601 the middle lies at (601 + 3) / 2 = 302. At 100 and below the
    // extra is 0. Without a bar on an axis, half the canvas size is taken for that axis. The two
    // axes are decided separately.
    const QPoint middle(
        w.View().ScrollBox()->HorzBarVisible() ? (client.width() + extra) / 2 : canvas->width() / 2,
        w.View().ScrollBox()->VertBarVisible() ? (client.height() + extra) / 2 : canvas->height() / 2);
    // The point is converted before the zoom changes, because ClientToImage answers for the view
    // as it is now.
    w.Tools().SetCurPoint(w.View().ClientToImage(middle));
    w.View().ZoomAtCursor(in, fit, middle);
}

// What the scroll box of window may grow to while the window keeps its place in the MDI area, and
// what the window adds around it.
struct TWindowRoom {
    // The largest scroll box that still fits between the window's top left corner and the far
    // edges of the area.
    QSize Available;
    // The window's size less its scroll box: borders, caption and whatever else surrounds the box.
    QSize Frame;
};

// Needs a window that sits in an MDI subwindow; both callers check for that first. With an area
// 1000 wide, a window at x = 100 and 420 wide around a box of 400, the frame is 20 and the
// available width 1000 - 100 - 20 = 880. The result can be negative when the window starts close
// to or beyond the edge.
TWindowRoom RoomFor(TFormMain& main, TDocumentWindow& window) {
    QMdiSubWindow* sub = window.SubWindow();
    const QSize area = main.MdiArea()->viewport()->size();
    TWindowRoom room;
    room.Frame = sub->size() - window.View().ScrollBox()->size();
    room.Available = QSize(area.width() - sub->x() - room.Frame.width(), area.height() - sub->y() - room.Frame.height());
    return room;
}

void actWinAutoZoomExecute(const TCommandContext& c) {
    // The null test on the layers has to stand before the size tests, which read through the
    // pointer. An image without width or height has no zoom that would fit it.
    if (!AppSettings.AutoZoom || c.Layers == nullptr || c.Layers->GetWidth() == 0 || c.Layers->GetHeight() == 0 ||
        c.Window->SubWindow() == nullptr)
        return;
    const TWindowRoom room = RoomFor(*c.Main, *c.Window);
    c.Window->View().SetZoom(AutoZoomPercent(room.Available,
                                             QSize(c.Layers->GetWidth(), c.Layers->GetHeight()),
                                             AppSettings.AutoZoomMin, AppSettings.AutoZoomMax));
}

// Sizes the window round the image at its present zoom, whereas the automatic zoom above keeps the
// window's place and changes the zoom. FitBoxSize gets the bar size as well, since a box cut short
// in one direction needs room for a scroll bar.
void actWinFitExecute(const TCommandContext& c) {
    QMdiSubWindow* sub = c.Window->SubWindow();
    // A minimized or maximized window has its size from that state, so it is left alone.
    if (sub == nullptr || sub->isMinimized() || sub->isMaximized()) return;
    const TWindowRoom room = RoomFor(*c.Main, *c.Window);
    const TPoint extent = c.Window->View().ScrollBox()->GetExtent();
    const QSize box = FitBoxSize(QSize(extent.X, extent.Y), room.Available, TBigScrollBox::BarSize());
    QSize size = box + room.Frame;
    // A small image still gets a window whose caption reads whole, as far as the area leaves room.
    const int32_t roomWidth = room.Available.width() + room.Frame.width();
    // The caption width is a lower bound, itself limited by the room. With a fitted width of 80
    // and a caption of 200 the window becomes 200 wide, or 150 if the area leaves just 150; a
    // fitted width of 500 stays 500.
    size.setWidth(std::max(size.width(), std::min(CaptionWidth(*sub), roomWidth)));
    sub->resize(size);
}

// Switches between 100 percent and the zoom the view remembers. At 250 it goes to 100; at 100 with
// a LastZoom of 250 it goes to 250. A LastZoom of 0 or 100 offers nothing to go back to, so the
// zoom stays.
void actViewZoomSwapExecute(const TCommandContext& c) {
    TDocumentWindow& w = *c.Window;
    if (w.View().Zoom() != 100)
        w.View().SetZoom(100);
    else if (w.View().LastZoom() > 0 && w.View().LastZoom() != 100)
        w.View().SetZoom(w.View().LastZoom());
}

// ---- the zoom and grid menus of the View menu ----

void RebuildZoomMenu(TFormMain& main, QMenu& menu) {
    // clear deletes the items this menu made itself, and their connections go with them, so
    // rebuilding on each opening does not pile up handlers.
    menu.clear();
    for (int32_t percent : ZoomList) {
        QAction* item = menu.addAction(QString::number(percent) + QStringLiteral("%"));
        item->setCheckable(true);
        TDocumentWindow* window = main.ActiveImageWindow();
        item->setChecked(window != nullptr && window->View().Zoom() == percent);
        item->setEnabled(window != nullptr);
        // The handler asks for the active window again when the item is chosen and does not keep
        // the pointer found while the menu was built. percent is captured by value because the
        // loop variable is gone by then.
        QObject::connect(item, &QAction::triggered, &main, [&main, percent] {
            if (TDocumentWindow* w = main.ActiveImageWindow()) w->View().SetZoom(percent);
            // The zoom button shows the new zoom.
            main.UpdateActions();
        });
    }
    menu.addSeparator();
    menu.addAction(main.Action(TActionId::actViewZoomSetup));
}

// Asks for a cell size, given in pixels or as a number of divisions of the image, and makes it the
// active window's grid. The remembered quick values change after the dialog is accepted, so
// cancelling leaves them and the grid as they were.
void SnapInput(TFormMain& main) {
    TDocumentWindow* w = main.ActiveImageWindow();
    if (w == nullptr || w->CurrentLayers() == nullptr) return;
    TAddSnapParams p;
    p.DividedPage = true;
    // With snapping on, the dialog starts from the grid in use; otherwise from the size entered
    // last.
    p.SizeX = w->View().SnapEnabled() ? w->View().CustomGrid().Grid.GridX : QuickGridSize.X;
    p.SizeY = w->View().SnapEnabled() ? w->View().CustomGrid().Grid.GridY : QuickGridSize.Y;
    p.DividedX = QuickDividedX;
    p.DividedY = QuickDividedY;
    if (!ExecuteFormAddSnap(&main, p)) return;
    QuickDividedX = p.DividedX;
    QuickDividedY = p.DividedY;
    int32_t x = p.SizeX, y = p.SizeY;
    if (p.Divided) {
        // The integer division drops the remainder: an image 645 wide in 10 divisions gets cells
        // of 64, with 5 pixels left over. A count of 0 or less gives a size of 0 and avoids a
        // division by zero.
        x = p.DividedX > 0 ? w->CurrentLayers()->GetWidth() / p.DividedX : 0;
        y = p.DividedY > 0 ? w->CurrentLayers()->GetHeight() / p.DividedY : 0;
    }
    // The size in pixels is remembered even when it came from divisions, so the next quick input
    // can offer it.
    QuickGridSize = TPoint{x, y};
    TGridDataSet grid;
    grid.Clear();
    grid.Grid.GridX = x;
    grid.Grid.GridY = y;
    w->View().SetCustomGrid(grid);
}

// The dialog works on copies of the saved grids, so cancelling leaves the shared list untouched.
// Once accepted, the list is emptied and refilled in the order the dialog returns, then stored.
void SnapSetup(TFormMain& main) {
    TSnapListParams p;
    for (int32_t i = 0; i < GridDataSets->Count(); ++i)
        p.Grids.push_back(*GridDataSets->GetItem(i));
    if (!ExecuteFormSnap(&main, p)) return;
    GridDataSets->Clear();
    for (const TGridDataSet& grid : p.Grids)
        GridDataSets->Add()->Assign(grid);
    GridDataSets->SaveToRegistry(GridKeyPath);
}

// Fills the menu with None, the saved grids, the quick input and the setup command, and checks the
// entry that matches the active window's grid. The items are disabled without a window, but the
// setup stays available because it edits the shared list and needs no document.
void RebuildGridMenu(TFormMain& main, QMenu& menu) {
    menu.clear();
    TDocumentWindow* w = main.ActiveImageWindow();
    bool any = false;
    // Besides adding an item, the helper notes in any whether one has been checked so far; the
    // tests further down rely on that. It captures by reference because it runs during this call
    // alone, while the act handlers run later and must hold their own copies.
    auto item = [&](const QString& text, bool checked, auto act) {
        QAction* a = menu.addAction(text);
        a->setCheckable(true);
        a->setChecked(checked);
        a->setEnabled(w != nullptr);
        QObject::connect(a, &QAction::triggered, &main, act);
        any = any || checked;
        return a;
    };
    // None heads the menu, but whether it is checked depends on the entries after it. It is
    // therefore added unchecked and settled in the last line.
    QAction* none =
        item(QString::fromStdString(LangManager ? LangManager->GetText("CustomGrid", "None") : ""), false,
             [&main] {
                 if (TDocumentWindow* window = main.ActiveImageWindow()) {
                     TGridDataSet cleared;
                     cleared.Clear();
                     window->View().SetCustomGrid(cleared);
                 }
             });
    for (int32_t i = 0; i < GridDataSets->Count(); ++i) {
        // A copy and not a reference, since the handler keeps it until the item is chosen and
        // SnapSetup replaces the entries of the list.
        const TGridDataSet grid = *GridDataSets->GetItem(i);
        item(QString::fromStdString(grid.GetCaption()), w != nullptr && w->View().CustomGrid().IsSame(grid),
             [&main, grid] {
                 if (TDocumentWindow* window = main.ActiveImageWindow()) {
                     window->View().SetCustomGrid(grid);
                 }
             });
    }
    menu.addSeparator();
    // One branch yields a temporary, so the whole expression is a temporary record whose life the
    // reference extends. It holds a copy of the window's grid, or an empty record without a
    // window.
    const TGridRecord& own = w != nullptr ? w->View().CustomGrid().Grid : TGridRecord{};
    // True for a simple grid that matches no saved one. A size in one direction is enough: 16 by 0
    // counts, and the item then reads " 16 x 0" after its text. This must come after the loop over
    // the saved grids, which sets any.
    const bool plain =
        w != nullptr && !any && !w->View().CustomGrid().IsAdvanced() && (own.GridX > 0 || own.GridY > 0);
    QString input = QString::fromStdString(LangManager ? LangManager->GetText("CustomGrid", "Input") : "");
    if (plain) input += QStringLiteral(" %1 x %2").arg(own.GridX).arg(own.GridY);
    item(input + QStringLiteral("..."), plain, [&main] { SnapInput(main); });
    QAction* setup = menu.addAction(
        QString::fromStdString(LangManager ? LangManager->GetTextAccel("Common", "Setup", 'S', false) : "") +
        QStringLiteral("..."));
    QObject::connect(setup, &QAction::triggered, &main, [&main] { SnapSetup(main); });
    menu.addSeparator();
    menu.addAction(main.Action(TActionId::actViewCustomGrid));
    // Reached with the other entries settled, so None is checked when neither a saved grid nor the
    // quick input was.
    none->setChecked(w != nullptr && !any && !plain);
}

// The View menu's zoom and grid submenus are filled each time they open.
void FillViewSubmenus(TFormMain& main) {
    // A menu that is not found is skipped. The menu itself is the connection's context, so the
    // handler goes when the menu is deleted.
    if (auto* zoom = main.findChild<QMenu*>(QStringLiteral("menuZoom")))
        QObject::connect(zoom, &QMenu::aboutToShow, zoom, [&main, zoom] { RebuildZoomMenu(main, *zoom); });
    if (auto* grid = main.findChild<QMenu*>(QStringLiteral("menuCustomGrid")))
        QObject::connect(grid, &QMenu::aboutToShow, grid, [&main, grid] { RebuildGridMenu(main, *grid); });
}

// The main tool bar's zoom button: its text is the active window's zoom (the update pass keeps it),
// its menu the zoom list as the View menu's.
void AddZoomButton(TFormMain& main) {
    QToolBar* bar = main.ToolBarMain();
    if (bar == nullptr) return;
    auto* button = new QToolButton(bar);
    button->setObjectName(QStringLiteral("ToolBtnViewZoom"));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // A click opens the menu at once, as the button has no action of its own.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolTip(QString::fromStdString(LangString("Magnification", "Caption")));
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("PopupViewZoom"));
    button->setMenu(menu);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [&main, menu] { RebuildZoomMenu(main, *menu); });
    // As wide as the widest zoom, so the bar does not shift as the zoom changes.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("8888%")) +
                            button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator) * 2);
    // A starting text until the first update pass writes the real zoom; for that the main window
    // is handed the button below.
    button->setText(QStringLiteral("100%"));
    bar->addWidget(button);
    main.SetViewZoomButton(button);
}

// The main tool bar's snap button: a click switches snapping, its menu chooses the grid as the View
// menu's grid submenu does.
void AddSnapButton(TFormMain& main) {
    QToolBar* bar = main.ToolBarMain();
    if (bar == nullptr) return;
    auto* button = new QToolButton(bar);
    button->setObjectName(QStringLiteral("ToolBtnViewSnap"));
    // The default action gives the button its icon, text and check mark, so it follows snapping
    // switched from the menu or by key without further code.
    button->setDefaultAction(main.Action(TActionId::actViewSnap));
    // Splits the button: the main part triggers the action and the arrow opens the grid menu.
    button->setPopupMode(QToolButton::MenuButtonPopup);
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("PopupViewSnap"));
    button->setMenu(menu);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [&main, menu] { RebuildGridMenu(main, *menu); });
    bar->addWidget(button);
}

// For the check queries, which are asked without a document too; the execute handlers rely on
// cnWindow instead and use c.Window directly.
bool HasWindow(const TCommandContext& c) {
    return c.Window != nullptr;
}

} // namespace

// The actions and the main window's menus and tool bars have to exist before this runs: the
// submenus are looked up by name and the snap button takes its action here.
void RegisterViewCommands(TFormMain& main, TCommandRegistry& registry) {
    FillViewSubmenus(main);
    AddZoomButton(main);
    AddSnapButton(main);
    registry.Add({TActionId::actViewZoomin, TActionId::actViewZoomInFit}, cnWindow,
                 [](const TCommandContext& c) { ZoomStep(c, true); });
    registry.Add({TActionId::actViewZoomOut, TActionId::actViewZoomOutFit}, cnWindow,
                 [](const TCommandContext& c) { ZoomStep(c, false); });
    registry.Add(TActionId::actViewActual, cnWindow,
                 [](const TCommandContext& c) { c.Window->View().SetZoom(c.Tag); });
    registry.Add(TActionId::actViewZoomSwap, cnWindow, actViewZoomSwapExecute);
    // The dialog starts from the present list. An empty list is not taken over, so the zoom menu
    // does not lose its entries.
    registry.Add(TActionId::actViewZoomSetup, cnNone, [](const TCommandContext& c) {
        TZoomListParams p{ZoomList};
        ExecuteFormZoom(c.Main, p);
        if (!p.List.empty()) ZoomList = p.List;
    });
    registry.Add(TActionId::actWinAutoZoom, cnWindow, actWinAutoZoomExecute);
    registry.Add(TActionId::actWinFit, cnWindow, actWinFitExecute);
    registry.Add(
        TActionId::actViewGrid, cnWindow,
        [](const TCommandContext& c) {
            // Modes of 1 and above go to 0, and the rest go to 1, so switching a mode of 2 off and
            // on again ends at 1.
            c.Window->View().SetGridMode(c.Window->View().GridMode() >= 1 ? 0 : 1);
            // The setting is read back from the view after the change, so it holds the mode the
            // view really took.
            AppSettings.GridEnabled = c.Window->View().GridMode() > 0;
        },
        {}, [](const TCommandContext& c) { return HasWindow(c) && c.Window->View().GridMode() >= 1; });
    registry.Add(
        TActionId::actViewSnap, cnWindow,
        [](const TCommandContext& c) { c.Window->View().SetSnapEnabled(!c.Window->View().SnapEnabled()); },
        {}, [](const TCommandContext& c) { return HasWindow(c) && c.Window->View().SnapEnabled(); });
    registry.Add(
        TActionId::actViewCustomGrid, cnWindow,
        [](const TCommandContext& c) {
            c.Window->View().SetCustomGridVisible(!c.Window->View().CustomGridVisible());
            AppSettings.CustomGridVisible = c.Window->View().CustomGridVisible();
        },
        {}, [](const TCommandContext& c) { return HasWindow(c) && c.Window->View().CustomGridVisible(); });
    // A negative onion mode is off and remembers which frames to show.
    registry.Add(
        TActionId::actViewOnion, cnWindow,
        [](const TCommandContext& c) {
            // Changing the sign switches the skin and keeps the kind: 2 becomes -2, and the next
            // use brings back 2.
            c.Frames->SetOnionMode(-c.Frames->OnionMode);
        },
        {}, [](const TCommandContext& c) { return c.Frames != nullptr && c.Frames->OnionMode > 0; });
    registry.Add(
        {TActionId::actViewOnionBack, TActionId::actViewOnionForward, TActionId::actViewOnionBoth}, cnWindow,
        [](const TCommandContext& c) {
            // Choosing a kind also switches the skin on, since the tag is stored as it is. While
            // the skin is off the mode is negative, so -2 does not check the item tagged 2.
            c.Frames->SetOnionMode(c.Tag);
            // New documents start with the onion skin off but remember the kind.
            AppSettings.OnionMode = -c.Tag;
        },
        {}, [](const TCommandContext& c) { return c.Frames != nullptr && c.Frames->OnionMode == c.Tag; });
    registry.Add(
        TActionId::actViewSelLine, cnWindow,
        [](const TCommandContext& c) {
            c.Layers->SetOutlineEnabled(!c.Layers->OutlineEnabled);
        },
        [](const TCommandContext& c) { return c.Layers != nullptr && c.Layers->SelectionActive; },
        [](const TCommandContext& c) {
            // Without a selection the item shows unchecked, though OutlineEnabled keeps its value
            // for the next selection.
            return c.Layers != nullptr && c.Layers->SelectionActive && c.Layers->OutlineEnabled;
        });
    // The list has to match the cases of ToggledWidget. No window is required, so bars and tool
    // windows can be switched without a document.
    registry.Add({TActionId::actViewToolMain, TActionId::actViewToolTool, TActionId::actViewToolFrame,
                  TActionId::actViewToolLayer, TActionId::actViewFrame, TActionId::actViewLayer,
                  TActionId::actViewPalette, TActionId::actViewPreview},
                 cnNone, actViewToolExecute, {}, actViewToolChecked);
}

} // namespace vell
