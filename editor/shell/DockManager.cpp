/*
 * Matches toolbars and dock widgets by object name to rows of a fixed table, whose member pointers
 * tie each bar to its fields in AppSettings. The setters write the setting first and then bring
 * the widget in line with it. Float and dock signals lead to DockStateChanged, which reapplies
 * size and movability and decides anew whether the timer is needed. That timer drives Poll, which
 * hands one pointer reading to the auto-hide and keep-away passes. Until Start sets FPass above 0,
 * the timer stays stopped and Register leaves the dockable and lock settings unapplied.
 */
#include "editor/shell/DockManager.h"

#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "widgets/WinPlace.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDockWidget>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

#include <algorithm>
#include <cstring>

namespace vell {

// One row of the rules table. Settings are held as member pointers, so the same code serves each
// bar through AppSettings.*spec->Field.
struct TDockManager::TBarSpec {
    const char* Name;
    bool TAppSettings::*Dockable;
    // True means the bar is locked: SetLocked stores its argument here, and ApplyMovable refuses
    // dragging while it is set.
    bool TAppSettings::*Lockable;
    // Auto-hide slot, -1 for none.
    int Slot;
    // Null for a bar without keep-away, so test it before use; the menu item is then left out as
    // well.
    bool TAppSettings::*KeepAway;
    // The notice shown when keep-away is switched on.
    const char* KeepAwayNotice;
    // The accelerator of the Lock item, which shares its menu with the bar's own items.
    char LockAccel = 'L';
    // The content's size that the bar keeps however it is docked or floated (0: free); in a left or right
    // column the width is the least width.
    int32_t FixedClientWidth = 0;
    int32_t FixedClientHeight = 0;
    // A bar whose content only lies flat (the menu bar) docks on the top and the bottom only.
    bool FlatOnly = false;
};

using S = TAppSettings;

// The bars that follow the docking rules, with their settings.
const TDockManager::TBarSpec BarSpecs[] = {
    {"TBToolbarMenu", &S::DockableBarMenu, &S::LockableBarMenu, -1, nullptr, nullptr, 'L', 0, 0, true},
    {"TBToolbarMain", &S::DockableBarMain, &S::LockableBarMain, 0, nullptr, nullptr},
    {"TBToolbarTool", &S::DockableBarTool, &S::LockableBarTool, 1, nullptr, nullptr},
    {"TBToolbarFrame", &S::DockableBarFrame, &S::LockableBarFrame, 2, nullptr, nullptr},
    {"TBToolbarLayer", &S::DockableBarLayer, &S::LockableBarLayer, 3, nullptr, nullptr},
    {"TBWinPalette", &S::DockablePalette, &S::LockablePalette, 4, nullptr, nullptr, 'K'},
    // The frame strip's cells and the layer rows are drawn for these sizes.
    {"TBWinFrame", &S::DockableFrame, &S::LockableFrame, 5, nullptr, nullptr, 'O', 0, 64},
    {"TBWinLayer", &S::DockableLayer, &S::LockableLayer, 6, nullptr, nullptr, 'K', 157, 0},
    {"TBWinHist", &S::DockableHist, &S::LockableHist, 7, nullptr, nullptr},
    {"TBWinAnime", &S::DockablePreview, &S::LockablePreview, -1, &S::PrevKeepAway, "PreviewKeepAway"},
    {"TBWinLoupe", &S::DockableLoupe, &S::LockableLoupe, -1, &S::LoupeKeepAway, "LoupeKeepAway"},
};

namespace {

// A menu item's text with its accelerator letter.
QString Text(const char* key, const char* fallback, char accel) {
    std::string text = LangOr("Docking", key, fallback);
    // LangManager may be null; the text then goes without its accelerator letter.
    if (LangManager) text = LangManager->AddAccelerator(std::move(text), accel, true);
    return QString::fromStdString(text);
}

// The four dock sides: the dock and toolbar area and the side's drag permission.
struct TSide {
    Qt::DockWidgetArea Dock;
    Qt::ToolBarArea Bar;
    bool TAppSettings::*Draggable;
};
// The top side must stay first: both SideOf overloads fall back on Sides[0].
const TSide Sides[] = {{Qt::TopDockWidgetArea, Qt::TopToolBarArea, &S::FloatableTop},
                       {Qt::BottomDockWidgetArea, Qt::BottomToolBarArea, &S::FloatableBottom},
                       {Qt::LeftDockWidgetArea, Qt::LeftToolBarArea, &S::FloatableLeft},
                       {Qt::RightDockWidgetArea, Qt::RightToolBarArea, &S::FloatableRight}};

// An area that is none of the four, such as NoDockWidgetArea, is taken for the top.
const TSide& SideOf(Qt::DockWidgetArea area) {
    for (const TSide& side : Sides)
        if (side.Dock == area) return side;
    return Sides[0];
}

const TSide& SideOf(Qt::ToolBarArea area) {
    for (const TSide& side : Sides)
        if (side.Bar == area) return side;
    return Sides[0];
}

// Returns a reference into AppSettings, so that SetSideDraggable can assign through it.
bool& SideSetting(const TSide& side) {
    return AppSettings.*side.Draggable;
}

// The height a collapsed bar keeps: its title strip, so the pointer can find it again.
int StripHeight(const QWidget& bar) {
    // At least 8 pixels, even where the style reports a thinner title bar or none.
    return std::max(8, bar.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &bar));
}

} // namespace

// Wayland gives a client neither the global pointer position nor a say in where its windows stand,
// and the auto-hide and keep-away passes rest on these.
bool TDockManager::WatchingSupported() {
    return QGuiApplication::platformName() != QLatin1String("wayland");
}

// The timer is only prepared here; UpdateWatch starts it when some bar needs it. The event filter
// on the main window catches right clicks on its dock sides.
TDockManager::TDockManager(QMainWindow& main) : QObject(&main), FMain(main) {
    FClock.start();
    FWatch.setInterval(WatchInterval);
    connect(&FWatch, &QTimer::timeout, this, &TDockManager::Poll);
    FMain.installEventFilter(this);
}

TDockManager::~TDockManager() {
    FWatch.stop();
    FMain.removeEventFilter(this);
}

// The result points into FBars and holds only until the next Register, whose push_back may move
// the entries.
TDockManager::TBar* TDockManager::Find(const QWidget* bar) {
    for (TBar& b : FBars)
        if (b.Widget == bar) return &b;
    return nullptr;
}

const TDockManager::TBar* TDockManager::Find(const QWidget* bar) const {
    return const_cast<TDockManager*>(this)->Find(bar);
}

bool TDockManager::Register(QWidget* widget) {
    // Null gives false; a bar that has already joined gives true and is not connected a second
    // time, so RegisterAll may be repeated.
    if (widget == nullptr || Find(widget) != nullptr) return widget != nullptr;
    const QByteArray name = widget->objectName().toLatin1();
    const TBarSpec* spec = nullptr;
    for (const TBarSpec& s : BarSpecs)
        if (name == s.Name) spec = &s;
    auto* toolBar = qobject_cast<QToolBar*>(widget);
    auto* dock = qobject_cast<QDockWidget*>(widget);
    if (spec == nullptr || (toolBar == nullptr && dock == nullptr)) return false;
    TBar entry;
    entry.Widget = widget;
    entry.Spec = spec;
    FBars.push_back(std::move(entry));
    // With this policy Qt sends the signal below instead of passing the right click on to the main
    // window, whose filter would open a side menu.
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    // Captures the widget and looks its entry up on each call, because a TBar reference would
    // dangle once FBars grows.
    connect(widget, &QWidget::customContextMenuRequested, this, [this, widget](const QPoint& at) {
        if (TBar* bar = Find(widget)) ShowBarMenu(*bar, widget->mapToGlobal(at));
    });
    auto changed = [this, widget] {
        if (TBar* bar = Find(widget)) DockStateChanged(*bar);
    };
    if (toolBar != nullptr) {
        connect(toolBar, &QToolBar::topLevelChanged, this, changed);
    } else {
        connect(dock, &QDockWidget::topLevelChanged, this, changed);
        // A dock widget moved from one side to another stays docked, so topLevelChanged is silent;
        // its width limit and drag permission still depend on the new side.
        connect(dock, &QDockWidget::dockLocationChanged, this, changed);
    }
    widget->installEventFilter(this);
    ApplyClientSize(FBars.back());
    // A bar that joins after Start gets its settings at once; before that, the loop in Start
    // applies them.
    if (FPass > 0) {
        SetDockable(widget, AppSettings.*spec->Dockable);
        SetLocked(widget, AppSettings.*spec->Lockable);
        UpdateWatch();
    }
    return true;
}

void TDockManager::RegisterAll() {
    for (QToolBar* bar : FMain.findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        Register(bar);
    for (QDockWidget* dock : FMain.findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly))
        Register(dock);
}

// The bar must be registered already; items for an unknown one are dropped.
void TDockManager::SetExtraMenuItems(QWidget* widget, std::function<void(QMenu&)> items) {
    if (TBar* bar = Find(widget)) bar->ExtraItems = std::move(items);
}

// Rebuilds the docking items on each opening, since they depend on whether the bar floats at that
// moment. The dockItem property marks what was added, so the next opening can take away just that
// and leave the menu's own items alone.
void TDockManager::AttachBarItems(QWidget* bar, QMenu* menu) {
    QPointer<QWidget> target = bar;
    connect(menu, &QMenu::aboutToShow, this, [this, target, menu] {
        // actions() returns a list of its own, so removing from the menu inside the loop does not
        // disturb the iteration.
        for (QAction* action : menu->actions())
            if (action->property("dockItem").toBool()) {
                menu->removeAction(action);
                action->deleteLater();
            }
        // Tested after the clean-up, so that a menu that outlives its bar still loses the old
        // items.
        if (!target) return;
        QMenu items;
        FillBarMenu(target, items);
        if (items.isEmpty()) return;
        menu->addSeparator()->setProperty("dockItem", true);
        for (QAction* action : items.actions()) {
            // The actions belong to the temporary menu, which would delete them at the end of this
            // function; the new parent keeps them alive.
            action->setParent(menu);
            action->setProperty("dockItem", true);
            menu->addAction(action);
        }
    });
}

void TDockManager::Start() {
    RegisterAll();
    // Done before any bar is collapsed below, so that the full frame is what gets fitted onto a
    // screen.
    BringFloatingOntoScreens();
    for (TBar& bar : FBars) {
        if (!bar.Widget) continue;
        SetDockable(bar.Widget, AppSettings.*bar.Spec->Dockable);
        SetLocked(bar.Widget, AppSettings.*bar.Spec->Lockable);
        const int slot = bar.Spec->Slot;
        if (slot >= 0 && AppSettings.AutoHide[slot] && IsFloating(bar.Widget) && WatchingSupported())
            SetAutoHideState(bar.Widget, false);
    }
    // Set last: floating a bar in the loop above leads to UpdateWatch, which keeps the timer
    // stopped while FPass is 0.
    FPass = 1;
    UpdateWatch();
}

bool TDockManager::Watching() const {
    return FWatch.isActive();
}

void TDockManager::UpdateWatch() {
    // The pointer is watched only while a floating, shown bar can hide itself or keep away from it.
    bool needed = false;
    if (FPass > 0 && WatchingSupported())
        for (const TBar& bar : FBars) {
            // Docked and hidden bars never need the timer, whatever their settings say.
            if (!bar.Widget || !bar.Widget->isVisible() || !IsFloating(bar.Widget)) continue;
            const int slot = bar.Spec->Slot;
            if ((slot >= 0 && AppSettings.AutoHide[static_cast<size_t>(slot)]) ||
                (bar.Spec->KeepAway != nullptr && AppSettings.*bar.Spec->KeepAway))
                needed = true;
        }
    // Calling start() on a running QTimer restarts its interval, so frequent updates could put off
    // the next pass; hence the isActive test.
    if (needed && !FWatch.isActive()) FWatch.start();
    if (!needed && FWatch.isActive()) FWatch.stop();
}

// Null counts as not floating. A dock widget keeps its own floating state, while a toolbar floats
// when it is a window.
bool TDockManager::IsFloating(const QWidget* bar) const {
    if (const auto* dock = qobject_cast<const QDockWidget*>(bar)) return dock->isFloating();
    return bar != nullptr && bar->isWindow();
}

void TDockManager::Float(QWidget* widget) {
    if (widget == nullptr || IsFloating(widget)) return;
    // Measured while the bar is still docked, because floating changes its position. A bar at
    // screen position 100, 200 floats at 116, 216.
    const QPoint at = widget->mapToGlobal(QPoint(0, 0)) + QPoint(16, 16);
    if (auto* dock = qobject_cast<QDockWidget*>(widget)) {
        dock->setFloating(true);
        dock->move(at);
    } else if (auto* toolBar = qobject_cast<QToolBar*>(widget)) {
        // A toolbar that is a window of its own is floating; the main window keeps its place in the layout.
        const bool shown = toolBar->isVisible();
        // Changing the window flags hides the widget, which is why its visibility is read before
        // and restored after.
        toolBar->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        toolBar->move(at);
        toolBar->adjustSize();
        toolBar->setVisible(shown);
        // Reaches the handler connected in Register, so a toolbar floated here goes through
        // DockStateChanged just as a dock widget does.
        emit toolBar->topLevelChanged(true);
    }
}

bool TDockManager::Dock(QWidget* widget, Qt::DockWidgetArea area) {
    TBar* bar = Find(widget);
    if (bar == nullptr || !(AppSettings.*bar->Spec->Dockable)) return false;
    if (bar->Spec->FlatOnly && area != Qt::TopDockWidgetArea && area != Qt::BottomDockWidgetArea)
        return false;
    // Expanding comes first: a collapsed bar has a fixed strip size and hidden content, and would
    // carry both into the layout.
    if (bar->Collapsed) SetAutoHideState(widget, true);
    if (auto* dock = qobject_cast<QDockWidget*>(widget)) {
        dock->setFloating(false);
        FMain.addDockWidget(area, dock);
    } else if (auto* toolBar = qobject_cast<QToolBar*>(widget)) {
        // A floating toolbar counts as shown even when hidden, so docking it also brings it back
        // into view.
        const bool shown = toolBar->isVisible() || toolBar->isWindow();
        const bool wasFloating = toolBar->isWindow();
        if (wasFloating) toolBar->setWindowFlags(Qt::Widget);
        FMain.addToolBar(SideOf(area).Bar, toolBar);
        toolBar->setVisible(shown);
        if (wasFloating) emit toolBar->topLevelChanged(false);
    }
    // Needed for a docked toolbar that only changes sides, since the signal above is sent only
    // when it was floating. After a signal this second call merely reapplies the same rules.
    DockStateChanged(*bar);
    return true;
}

// Switching off floats a docked bar at once; switching on only permits docking and leaves the bar
// where it is.
void TDockManager::SetDockable(QWidget* widget, bool dockable) {
    TBar* bar = Find(widget);
    if (bar == nullptr) return;
    AppSettings.*bar->Spec->Dockable = dockable;
    if (auto* dock = qobject_cast<QDockWidget*>(widget))
        dock->setAllowedAreas(dockable ? Qt::AllDockWidgetAreas : Qt::NoDockWidgetArea);
    else if (auto* toolBar = qobject_cast<QToolBar*>(widget))
        toolBar->setAllowedAreas(!dockable             ? Qt::NoToolBarArea
                                 : bar->Spec->FlatOnly ? Qt::TopToolBarArea | Qt::BottomToolBarArea
                                                       : Qt::AllToolBarAreas);
    if (!dockable) Float(widget);
    // Comes after Float, because the width limit depends on whether the bar is docked. A bar that
    // was floating already gets no signal, so both steps are called directly.
    ApplyClientSize(*bar);
    ApplyMovable(*bar);
}

void TDockManager::SetLocked(QWidget* widget, bool locked) {
    TBar* bar = Find(widget);
    if (bar == nullptr) return;
    AppSettings.*bar->Spec->Lockable = locked;
    ApplyMovable(*bar);
}

// A floating bar can always be dragged, locked or not. A docked one needs both its lock off and
// its side's drag permission on, so an unlocked bar on the left stays put while FloatableLeft is
// false.
void TDockManager::ApplyMovable(TBar& bar) {
    QWidget* widget = bar.Widget;
    if (widget == nullptr) return;
    const bool floating = IsFloating(widget);
    bool movable = floating || !(AppSettings.*bar.Spec->Lockable);
    if (auto* dock = qobject_cast<QDockWidget*>(widget)) {
        if (!floating) movable = movable && SideSetting(SideOf(FMain.dockWidgetArea(dock)));
        QDockWidget::DockWidgetFeatures features = QDockWidget::DockWidgetClosable;
        // Both flags go together, so a bar that may not be moved cannot be floated from its title
        // either. The close button stays in both cases.
        if (movable) features |= QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
        dock->setFeatures(features);
    } else if (auto* toolBar = qobject_cast<QToolBar*>(widget)) {
        if (!floating) movable = movable && SideSetting(SideOf(FMain.toolBarArea(toolBar)));
        toolBar->setMovable(movable);
    }
}

// Toolbars, and dock widgets that have no content yet, are left alone. The limits go on the
// content, not on the dock widget, whose own size limits SetAutoHideState uses for the strip.
void TDockManager::ApplyClientSize(TBar& bar) {
    auto* dock = qobject_cast<QDockWidget*>(bar.Widget.data());
    QWidget* content = dock != nullptr ? dock->widget() : nullptr;
    if (content == nullptr) return;
    if (const int32_t width = bar.Spec->FixedClientWidth; width > 0) {
        // The windows docked in a left or right column share its width: exact there, it would squeeze the
        // palette window above the layer window, so there it is the least width.
        const Qt::DockWidgetArea area = FMain.dockWidgetArea(dock);
        const bool column =
            !dock->isFloating() && (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea);
        // For a width of 157, a floating window gets the scaled 157 as both minimum and maximum,
        // while one in a left or right column may grow beyond it.
        content->setMinimumWidth(ScaleByDpi(width));
        content->setMaximumWidth(column ? QWIDGETSIZE_MAX : ScaleByDpi(width));
    }
    if (bar.Spec->FixedClientHeight > 0) content->setFixedHeight(ScaleByDpi(bar.Spec->FixedClientHeight));
}

// The one place that reacts to a bar being floated, docked or moved to another side. It does
// nothing while SetAutoHideState is at work, because FChanging is set then.
void TDockManager::DockStateChanged(TBar& bar) {
    if (FChanging || !bar.Widget) return;
    ApplyClientSize(bar);
    if (IsFloating(bar.Widget)) {
        // Floated anew: the auto-hide cycle starts once the pointer has entered it.
        bar.Armed = false;
        bar.OutsideSince = -1;
    } else {
        if (!(AppSettings.*bar.Spec->Dockable)) {
            // Docked by a way around the refusal (a double click on the title): float it again.
            QPointer<QWidget> widget = bar.Widget;
            // Waits for the event loop, so that the docking that sent this signal is finished
            // before it is undone. The QPointer covers a bar destroyed in the meantime.
            QTimer::singleShot(0, this, [this, widget] {
                if (widget) Float(widget);
            });
        }
        // Only floating bars may be collapsed, so one that has just been docked gets its content
        // and free size back.
        if (bar.Collapsed) SetAutoHideState(bar.Widget, true);
    }
    ApplyMovable(bar);
    UpdateWatch();
}

bool TDockManager::IsCollapsed(const QWidget* widget) const {
    const TBar* bar = Find(widget);
    return bar != nullptr && bar->Collapsed;
}

// Does nothing when the bar is already in the wanted state, so repeated calls cannot overwrite
// ExpandedSize with the strip's size. Collapsing needs a floating bar; expanding also works on one
// that has been docked since.
void TDockManager::SetAutoHideState(QWidget* widget, bool expanded) {
    TBar* bar = Find(widget);
    if (bar == nullptr || bar->Collapsed == !expanded) return;
    if (!expanded && !IsFloating(widget)) return;
    FChanging = true;
    auto* dock = qobject_cast<QDockWidget*>(widget);
    if (!expanded) {
        // Taken before the content is hidden and the size fixed; later it would be the size of the
        // strip.
        bar->ExpandedSize = widget->size();
        if (dock != nullptr && dock->widget() != nullptr) dock->widget()->hide();
        // Where the window manager draws a title bar, that is the strip; elsewhere one of our own height.
        const int decoration = widget->frameGeometry().height() - widget->height();
        const int strip = StripHeight(*widget);
        // If the frame adds 30 pixels and the strip is 24, then 30 is at least 12 and the client
        // area shrinks to 1 pixel under the real title bar. Without a frame the difference is 0,
        // and the bar itself stays 24 high.
        const int height = decoration >= strip / 2 ? 1 : strip;
        widget->setFixedSize(std::max(16, AppSettings.AutoHideWidth), height);
    } else {
        // setFixedSize set both the minimum and the maximum, and both must be lifted before the
        // resize below can take effect.
        widget->setMinimumSize(0, 0);
        widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (dock != nullptr && dock->widget() != nullptr) dock->widget()->show();
        // A docked bar gets its size from the layout, so the stored size is used only while it
        // floats.
        if (IsFloating(widget) && bar->ExpandedSize.isValid()) widget->resize(bar->ExpandedSize);
        if (IsFloating(widget)) widget->raise();
    }
    bar->Collapsed = !expanded;
    bar->OutsideSince = -1;
    FChanging = false;
}

// The auto-hide settings stay on, so a bar can collapse again on a later pass.
void TDockManager::ExpandAll() {
    for (TBar& bar : FBars)
        if (bar.Widget && bar.Collapsed) SetAutoHideState(bar.Widget, true);
}

void TDockManager::BringFloatingOntoScreens() {
    for (TBar& bar : FBars)
        if (bar.Widget && IsFloating(bar.Widget)) BringFrameOntoScreens(bar.Widget);
}

// Goes over all bars, though only those docked on this side change: ApplyMovable looks up each
// bar's own side.
void TDockManager::SetSideDraggable(Qt::DockWidgetArea side, bool on) {
    SideSetting(SideOf(side)) = on;
    for (TBar& bar : FBars)
        ApplyMovable(bar);
}

// On a floating bar this acts at once, without the delay: on collapses it, off expands it. A
// docked bar only has its setting stored, for the next time it floats.
void TDockManager::SetAutoHide(QWidget* widget, bool on) {
    TBar* bar = Find(widget);
    if (bar == nullptr || bar->Spec->Slot < 0) return;
    AppSettings.AutoHide[static_cast<size_t>(bar->Spec->Slot)] = on;
    bar->OutsideSince = -1;
    if (IsFloating(widget)) SetAutoHideState(widget, !on);
    UpdateWatch();
}

void TDockManager::SetKeepAway(QWidget* widget, bool on) {
    TBar* bar = Find(widget);
    if (bar == nullptr || bar->Spec->KeepAway == nullptr) return;
    AppSettings.*bar->Spec->KeepAway = on;
    UpdateWatch();
}

// The modifiers are queried afresh because keyboardModifiers() only reflects the events this
// program has received, and Ctrl may be pressed while another one has the focus.
TPointerState TDockManager::Pointer() const {
    return {QCursor::pos(), QGuiApplication::mouseButtons(), QGuiApplication::queryKeyboardModifiers()};
}

// Milliseconds since construction, the unit in which AutoHideDelay is compared.
int64_t TDockManager::Now() const {
    return FClock.elapsed();
}

void TDockManager::Poll() {
    // Pointer and time are read once, so every bar in this pass is judged by the same state.
    const TPointerState pointer = Pointer();
    const int64_t now = Now();
    // FPass starts at 1, so the fourth pass is the first to test keep-away; at 50 ms a pass, that
    // makes it every 200 ms.
    const bool keepAway = FPass % KeepAwayEvery == 0;
    ++FPass;
    for (size_t i = 0; i < FBars.size(); ++i) {
        TBar& bar = FBars[i];
        if (!bar.Widget) continue;
        AutoHidePass(bar, pointer, now);
        if (keepAway) KeepAwayPass(bar, pointer);
    }
}

// A small state machine for each bar: the pointer entering arms it, leaving starts the wait in
// OutsideSince, and the end of the wait collapses it. Any condition that no longer holds puts
// OutsideSince back to -1, meaning no wait is running.
void TDockManager::AutoHidePass(TBar& bar, const TPointerState& pointer, int64_t now) {
    const int slot = bar.Spec->Slot;
    QWidget* widget = bar.Widget;
    if (slot < 0 || !AppSettings.AutoHide[static_cast<size_t>(slot)] || !IsFloating(widget) ||
        !widget->isVisible()) {
        bar.OutsideSince = -1;
        return;
    }
    // The frame is tested rather than the client area, so the pointer on the title bar counts as
    // inside, even when only that title bar is left.
    if (widget->frameGeometry().contains(pointer.Pos)) {
        bar.Armed = true;
        bar.OutsideSince = -1;
        // Ctrl lets the pointer cross a collapsed strip without opening it.
        if (bar.Collapsed && !(pointer.Modifiers & Qt::ControlModifier)) SetAutoHideState(widget, true);
        return;
    }
    // An unarmed bar stays open, so one that has just been floated does not close before the
    // pointer has reached it.
    if (!bar.Armed || bar.Collapsed) return;
    if (pointer.Buttons & (Qt::LeftButton | Qt::RightButton)) {
        // A held button (a drag under way) starts the wait again once it is released.
        bar.OutsideSince = -1;
        return;
    }
    if (bar.OutsideSince < 0) {
        bar.OutsideSince = now;
        return;
    }
    // With a delay of 500, a pointer first found outside at 1000 collapses the bar on the first
    // pass at 1500 or later.
    if (now - bar.OutsideSince >= AppSettings.AutoHideDelay) SetAutoHideState(widget, false);
}

// Moves the window to the other side of the central area when the pointer comes near. It stays at
// the same height, and its left edge goes to either end.
void TDockManager::KeepAwayPass(TBar& bar, const TPointerState& pointer) {
    QWidget* widget = bar.Widget;
    if (bar.Spec->KeepAway == nullptr || !(AppSettings.*bar.Spec->KeepAway)) return;
    // Holding Ctrl keeps the window still, so that the pointer can reach it.
    if (pointer.Modifiers & Qt::ControlModifier) return;
    // A held left button may be dragging the window itself.
    if (!widget->isVisible() || !IsFloating(widget) || (pointer.Buttons & Qt::LeftButton)) return;
    const QRect place = widget->frameGeometry();
    // The window gives way before it is touched: a pointer up to 20 pixels outside the frame
    // already counts as near.
    if (!place.adjusted(-KeepAwayMargin, -KeepAwayMargin, KeepAwayMargin, KeepAwayMargin)
             .contains(pointer.Pos))
        return;
    const QWidget* central = FMain.centralWidget();
    if (central == nullptr) return;
    const int a = central->mapToGlobal(QPoint(0, 0)).x();
    const int b = a + central->width();
    // With the central area from 100 to 1100 and a window 200 wide, a pointer at 300 is left of
    // the middle, 600, and sends the window to 900; a pointer at 800 sends it to 100.
    const int left = pointer.Pos.x() < a + (b - a) / 2 ? b - place.width() : a;
    widget->move(left, place.top());
}

// A floating bar gets Dockable and, where the pointer can be watched, auto-hide and keep-away if
// its row has them. A docked bar gets Lock instead. The bar's own extra items follow in both
// cases.
void TDockManager::FillBarMenu(QWidget* widget, QMenu& menu) {
    TBar* bar = Find(widget);
    if (bar == nullptr) return;
    const bool floating = IsFloating(widget);
    // The menu owns the action, while the click handler is tied to this manager and is
    // disconnected when the manager goes.
    auto add = [&](const char* name, const QString& text, bool checked, std::function<void()> click) {
        QAction* action = menu.addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        action->setChecked(checked);
        connect(action, &QAction::triggered, this, std::move(click));
    };
    // The bar may be destroyed while its menu is open, so the handlers test this before they act.
    QPointer<QWidget> target = widget;
    const TBarSpec* spec = bar->Spec;
    if (floating)
        add("popDockable", Text("Dockable", "Dockable", 'D'), AppSettings.*spec->Dockable,
            [this, target, spec] {
                // Turns round the setting as it stands at the click, not the check mark drawn when
                // the menu was filled.
                if (target) SetDockable(target, !(AppSettings.*spec->Dockable));
            });
    else
        add("popLock", Text("Lock", "Lock", spec->LockAccel), AppSettings.*spec->Lockable,
            [this, target, spec] {
                if (target) SetLocked(target, !(AppSettings.*spec->Lockable));
            });
    if (floating && WatchingSupported()) {
        if (spec->Slot >= 0) {
            const auto slot = static_cast<size_t>(spec->Slot);
            add("popAutoHide", Text("AutoHide", "Auto Hide", 'H'), AppSettings.AutoHide[slot],
                [this, target, slot] {
                    if (target) SetAutoHide(target, !AppSettings.AutoHide[slot]);
                });
        }
        if (spec->KeepAway != nullptr)
            add("popKeepAway", Text("KeepAway", "Keep Away From Cursor", 'K'), AppSettings.*spec->KeepAway,
                [this, target, spec] {
                    if (!target) return;
                    const bool on = !(AppSettings.*spec->KeepAway);
                    // The notice appears only when keep-away is being switched on, and before it
                    // takes effect.
                    if (on)
                        ShowMessageBox(LangOr("Docking", spec->KeepAwayNotice, spec->KeepAwayNotice),
                                       "Vellumar", miInformation);
                    SetKeepAway(target, on);
                });
    }
    if (bar->ExtraItems) bar->ExtraItems(menu);
}

void TDockManager::ShowBarMenu(TBar& bar, const QPoint& global) {
    // popup() returns at once, so the menu has to live on the heap and delete itself when it
    // closes.
    auto* menu = new QMenu(&FMain);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    FillBarMenu(bar.Widget, *menu);
    if (menu->isEmpty()) {
        // An empty menu is never shown, so it would never close and delete itself.
        delete menu;
        return;
    }
    menu->popup(global);
}

void TDockManager::ShowSideMenu(Qt::DockWidgetArea side, const QPoint& global) {
    // createPopupMenu lists the main window's bars and passes ownership to the caller; it gives
    // null when there are none to list.
    QMenu* menu = FMain.createPopupMenu();
    if (menu == nullptr) menu = new QMenu(&FMain);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* draggable = new QAction(Text("Draggable", "Draggable", 'D'), menu);
    draggable->setObjectName(QStringLiteral("popDockFloat"));
    draggable->setCheckable(true);
    draggable->setChecked(SideSetting(SideOf(side)));
    connect(draggable, &QAction::triggered, this,
            [this, side] { SetSideDraggable(side, !SideSetting(SideOf(side))); });
    // Draggable goes on top of the list. In an empty menu first is null, and insertAction then
    // simply appends it.
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    menu->insertAction(first, draggable);
    if (first != nullptr) menu->insertSeparator(first);
    menu->popup(global);
}

// Serves both the main window and the registered bars. Only a right click on a dock side is
// consumed; all other events are merely observed and go on to their receiver.
bool TDockManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &FMain && event->type() == QEvent::ContextMenu) {
        // A right click on a dock side outside any bar: that side's drag permission.
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        const QPoint at = menuEvent->pos();
        const QWidget* central = FMain.centralWidget();
        // Without a central widget the sides cannot be told apart, so the click is left to Qt, as
        // are clicks on the centre, the menu bar and the status bar.
        if (central == nullptr || central->geometry().contains(at)) return false;
        if (FMain.menuWidget() != nullptr && FMain.menuWidget()->geometry().contains(at)) return false;
        if (FMain.statusBar()->isVisible() && FMain.statusBar()->geometry().contains(at)) return false;
        const QRect c = central->geometry();
        // Top and bottom are tested first, so they own the corners: with the centre starting at
        // 100, 80, a click at 50, 40 counts as top, not left.
        const Qt::DockWidgetArea side = at.y() < c.top()      ? Qt::TopDockWidgetArea
                                        : at.y() > c.bottom() ? Qt::BottomDockWidgetArea
                                        : at.x() < c.left()   ? Qt::LeftDockWidgetArea
                                                              : Qt::RightDockWidgetArea;
        ShowSideMenu(side, menuEvent->globalPos());
        // Stops the main window from opening its standard bar list as well; the side menu already
        // contains it.
        return true;
    }
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && FPass > 0)
        if (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr && Find(widget) != nullptr)
            QTimer::singleShot(0, this, [this] { UpdateWatch(); });
    if (event->type() == QEvent::Show) {
        // A tool window shown (with the main window, or brought back by View or the bar list) comes
        // wholly onto a screen once its frame is there to measure.
        if (auto* widget = qobject_cast<QWidget*>(watched);
            widget != nullptr && Find(widget) != nullptr && IsFloating(widget))
            BringFrameOntoScreensWhenShown(widget, false);
    }
    return false;
}

} // namespace vell
