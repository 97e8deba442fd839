// The Window menu: arranging the document windows, the list of open windows, Close All and Duplicate.
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/WindowLayout.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"

#include <QActionGroup>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QStyle>

namespace vell {

namespace {

// The windows to arrange, the active one last so it ends in front.
std::vector<QMdiSubWindow*> Arranged(QMdiArea& area, bool minimised) {
    // Minimised and open windows never share a list: tiling and cascading leave the icons where
    // they are, and arranging icons leaves the open windows alone. Hidden windows are in neither
    // list.
    std::vector<QMdiSubWindow*> list;
    for (QMdiSubWindow* sub : area.subWindowList(QMdiArea::StackingOrder))
        if (sub->isVisible() && sub->isMinimized() == minimised) list.push_back(sub);
    return list;
}

// Pairs window i with rectangle i and stops at the shorter list. The order from Arranged therefore
// decides who gets which place.
void Place(const std::vector<QMdiSubWindow*>& windows, const std::vector<QRect>& rects) {
    for (size_t i = 0; i < windows.size() && i < rects.size(); ++i) {
        // Restored first, so the window takes its rectangle as an ordinary window and does not
        // stay in the maximised state.
        if (windows[i]->isMaximized()) windows[i]->showNormal();
        windows[i]->setGeometry(rects[i]);
    }
}

void Tile(TFormMain& main, bool horizontal) {
    QMdiArea& area = *main.MdiArea();
    const std::vector<QMdiSubWindow*> windows = Arranged(area, false);
    // No check for an empty list is needed: for a count of 0 TileRects returns nothing and never
    // reaches its division by the count.
    Place(windows, TileRects(static_cast<int32_t>(windows.size()), area.viewport()->rect(), horizontal));
}

void Cascade(TFormMain& main) {
    QMdiArea& area = *main.MdiArea();
    const std::vector<QMdiSubWindow*> windows = Arranged(area, false);
    if (windows.empty()) return;
    // A step of one title bar keeps the title of each covered window in view; 16 is the floor for
    // styles that report less. Reading front() relies on the empty check above.
    const int32_t step = std::max(16, windows.front()->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr,
                                                                            windows.front()));
    Place(windows, CascadeRects(static_cast<int32_t>(windows.size()), area.viewport()->rect(), step));
}

void ArrangeIcons(TFormMain& main) {
    QMdiArea& area = *main.MdiArea();
    const std::vector<QMdiSubWindow*> windows = Arranged(area, true);
    if (windows.empty()) return;
    // The first icon's size stands for all of them. It only sets the spacing, since the windows
    // are moved and not resized.
    const QSize icon = windows.front()->size();
    for (size_t i = 0; const QRect& r : IconRects(static_cast<int32_t>(windows.size()), area.viewport()->rect(), icon))
        windows[i++]->move(r.topLeft());
}

void Duplicate(const TCommandContext& c) {
    // The selection is ended and the layers refreshed before the new window is asked for, so the
    // copy is taken from a document without an active selection.
    if (c.Layers != nullptr && c.Layers->SelectionActive) {
        c.Layers->SetSelectionActive(false);
        c.Layers->Refresh();
    }
    // The callback holds this reference and tests it when it runs, because the source window may
    // be gone by then.
    TDocumentWindowRef source(c.Window);
    TFormMain& main = *c.Main;
    // OpenInNewWindow auto-zooms and fits the new window.
    main.OpenInNewWindow([&main, source](TDocumentWindow* window) {
        if (source.isNull()) {
            window->CloseUnasked();
            return false;
        }
        const formedit::TBusyScope busy(&main);
        window->LoadFromDocument(*source->Document());
        return true;
    });
}

// The window list at the end of the Window menu, one numbered line per document window.
void AddWindowList(TFormMain& main) {
    // The menu is looked up once, by object name. Without it there is no window list, but the
    // commands are still registered.
    QMenu* menu = main.findChild<QMenu*>(QStringLiteral("menuWindow"));
    if (menu == nullptr) return;
    // The menu owns the group and is also the context of the connection, so the captured pointers
    // last as long as the handler can run.
    auto* list = new QActionGroup(menu);
    QAction* separator = menu->addSeparator();
    // Rebuilding at each opening keeps titles, numbers and the check mark current without tracking
    // windows as they open, close or get renamed.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [&main, menu, list, separator] {
        // actions() returns a list of its own, so deleting an action, which also takes it out of
        // the group, does not disturb the loop.
        for (QAction* old : list->actions()) {
            menu->removeAction(old);
            delete old;
        }
        const std::vector<TDocumentWindow*> windows = main.EditWindows();
        separator->setVisible(!windows.empty());
        TDocumentWindow* active = main.ActiveImageWindow();
        int number = 0;
        for (TDocumentWindow* window : windows) {
            ++number;
            QString title = window->Widget()->windowTitle();
            // A single & would mark a shortcut letter in a menu; "A&B" becomes "A&&B" and shows as
            // "A&B". The [*] removed next is Qt's placeholder for the modified mark, which only
            // window titles interpret.
            title.replace(QStringLiteral("&"), QStringLiteral("&&"));
            title.remove(QStringLiteral("[*]"));
            // Windows 1 to 9 get their digit as shortcut; from 10 on the leading digit would clash
            // with an earlier one. The title is inserted last, so a "%1" within it stays as typed.
            QAction* item = menu->addAction(number < 10 ? QStringLiteral("&%1 %2").arg(number).arg(title)
                                                        : QStringLiteral("%1 %2").arg(number).arg(title));
            item->setCheckable(true);
            item->setChecked(window == active);
            list->addAction(item);
            // The item outlives the menu's closing and its window may go meanwhile, hence a
            // reference that is tested on the click.
            TDocumentWindowRef target(window);
            QObject::connect(item, &QAction::triggered, &main, [&main, target] {
                if (target.isNull() || target->SubWindow() == nullptr) return;
                if (target->SubWindow()->isMinimized()) target->SubWindow()->showNormal();
                main.MdiArea()->setActiveSubWindow(target->SubWindow());
            });
        }
    });
}

} // namespace

// Call this once per main window, after its menus exist: AddWindowList does not look again later,
// and a second call would add a second list.
void RegisterWindowCommands(TFormMain& main, TCommandRegistry& registry) {
    AddWindowList(main);
    registry.Add(TActionId::actWinClose, cnWindow, [](const TCommandContext& c) { c.Main->CloseAllEditWindows(); });
    registry.Add(TActionId::actWinCascade, cnWindow, [](const TCommandContext& c) { Cascade(*c.Main); });
    registry.Add(TActionId::actWinTileH, cnWindow, [](const TCommandContext& c) { Tile(*c.Main, true); });
    registry.Add(TActionId::actWinTileV, cnWindow, [](const TCommandContext& c) { Tile(*c.Main, false); });
    registry.Add(TActionId::actWinIcon, cnWindow, [](const TCommandContext& c) { ArrangeIcons(*c.Main); });
    registry.Add(TActionId::actWinDupli, cnWindow, Duplicate);
}

} // namespace vell
