// The main window's side of the document windows: creating them, keeping the panels bound to the
// active one, closing them all.
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/MainActions.h"
#include "editor/shell/PaletteWindow.h"
#include "editor/shell/ShellMessages.h"
#include "platform/Clipboard.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "widgets/FrameStrip.h"
#include "widgets/LayerPanel.h"
#include "widgets/PanelBinding.h"
#include "widgets/VellApplication.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <filesystem>

namespace vell {

TFormEdit* TFormMain::NewEditWindow() {
    auto* window = new TFormEdit(this);
    const QList<QMdiSubWindow*> before = FMdiArea->subWindowList(QMdiArea::CreationOrder);
    QMdiSubWindow* sub = FMdiArea->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->resize(window->size() + QSize(8, 30));
    // New windows cascade: one caption below and right of the newest one, back to the top left when
    // that would leave the area (the free-spot placement puts them half outside it).
    QPoint place(0, 0);
    for (auto it = before.crbegin(); it != before.crend(); ++it)
        if ((*it)->isVisible() && !(*it)->isMinimized() && !(*it)->isMaximized()) {
            const int step = std::max(16, sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub));
            place = (*it)->pos() + QPoint(step, step);
            break;
        }
    const QRect area = FMdiArea->viewport()->rect();
    if (!area.contains(QRect(place, sub->size()))) place = QPoint(0, 0);
    sub->move(place);
    sub->show();
    FMdiArea->setActiveSubWindow(sub);
    return window;
}

std::vector<TFormEdit*> TFormMain::EditWindows() const {
    std::vector<TFormEdit*> list;
    for (QMdiSubWindow* sub : FMdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* window = qobject_cast<TFormEdit*>(sub->widget())) list.push_back(window);
    return list;
}

bool TFormMain::CloseAllEditWindows() {
    TFormEdit::SetCloseCancelled(false);
    // Newest first; a window that refuses (its question cancelled) keeps itself and the older ones open.
    const QList<QMdiSubWindow*> windows = FMdiArea->subWindowList(QMdiArea::CreationOrder);
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        QMdiSubWindow* sub = *it;
        if (!sub->close() || TFormEdit::CloseCancelled()) {
            TFormEdit::SetCloseCancelled(false);
            return false;
        }
    }
    return true;
}

void TFormMain::ReleasePanels(TFormEdit* window) {
    if (window != FBoundWindow && window != FCur.Window && window != ActiveImageWindow()) return;
    // The rows and cells point at the document's layers and frames.
    if (FLayerListBox != nullptr) FillLayerRows(*FLayerListBox, nullptr, -1);
    if (FFrameListBox != nullptr) FillFrameCells(*FFrameListBox, nullptr);
}

void TFormMain::DocumentClosing(TFormEdit* window) {
    ReleasePanels(window);
    if (FBoundWindow == window) FBoundWindow = nullptr;
    if (FCur.Window == window) {
        FCur.Window = nullptr;
        FCur.Frames = nullptr;
        FCur.Layers = nullptr;
    }
    QCoreApplication::postEvent(this, new TShellMessage(WM_DOCUMENTCLOSED, 0, 0));
}

void TFormMain::ActivateEditWindow() {
    TFormEdit* window = ActiveImageWindow();
    if (window == nullptr || window == FBoundWindow) return;
    if (FBoundWindow) {
        FBoundWindow->SavePanelState();
        FBoundWindow->HideTextDialog();
    }
    FBoundWindow = window;
    window->BindPanels();
    window->LayoutCanvas(-1, -1);
    window->ScrollBox()->HorzBar()->setValue(window->ScrollPosition().X);
    window->ScrollBox()->VertBar()->setValue(window->ScrollPosition().Y);
    window->RedrawImage();
}

TFormEdit* TFormMain::OpenInNewWindow(const std::function<bool(TFormEdit* window)>& fill,
                                      bool processEvents) {
    TFormEdit* window = NewEditWindow();
    QPointer<TFormEdit> guard(window);
    if (processEvents) QCoreApplication::processEvents();
    if (guard.isNull()) return nullptr;
    bool filled = false;
    try {
        filled = fill(window);
    } catch (...) {
        if (!guard.isNull()) window->CloseUnasked();
        throw;
    }
    // A fill that failed has shown why and closed its window.
    if (!filled || guard.isNull()) return nullptr;
    ExecuteAction(TActionId::actWinAutoZoom);
    ExecuteAction(TActionId::actWinFit);
    return window;
}

// A layer row or a frame cell dragged onto the empty background of the document area opens as a new
// image: copied, or moved with Shift while the panel holds more than one item.
void TFormMain::BindDocumentAreaDrop() {
    QWidget* background = FMdiArea->viewport();
    // The panel a drag source belongs to, nullptr for any other source.
    auto panelOf = [this](QObject* source) -> QWidget* {
        for (QObject* o = source; o != nullptr; o = o->parent()) {
            if (o == FLayerListBox) return FLayerListBox;
            if (o == FFrameListBox) return FFrameListBox;
        }
        return nullptr;
    };
    auto isMove = [this](QWidget* panel) {
        const int32_t items = panel == FLayerListBox ? FLayerListBox->GetCount() : FFrameListBox->GetCount();
        const Qt::KeyboardModifiers held =
            KeyboardModifiersHook ? KeyboardModifiersHook() : QGuiApplication::keyboardModifiers();
        return (held & Qt::ShiftModifier) && items > 1;
    };
    TControlDrag::Instance().SetTarget(
        background,
        [this, background, panelOf, isMove](QWidget*, QObject* source, int32_t x, int32_t y, TDragState,
                                            bool& accept) {
            QWidget* panel = panelOf(source);
            // Only the background itself: a document window lying there takes nothing.
            accept = panel != nullptr && FCur.Frames != nullptr && background->childAt(x, y) == nullptr;
            if (accept)
                TControlDrag::Instance().SetDragCursor(isMove(panel) ? QCursor(Qt::DragMoveCursor)
                                                                     : ScreenCursor(crCopy));
        },
        [this, panelOf, isMove](QWidget*, QObject* source, int32_t, int32_t) {
            QWidget* panel = panelOf(source);
            if (panel == nullptr) return;
            const intptr_t move = isMove(panel) ? 1 : 0;
            if (auto* row = qobject_cast<TQrLayerBtn*>(source)) {
                FLayerListBox->SetActive(row);
                QCoreApplication::postEvent(this, new TShellMessage(WM_LAYERTONEWIMAGE, move));
            } else {
                QCoreApplication::postEvent(this, new TShellMessage(WM_FRAMETONEWIMAGE, move));
            }
        });
}

void TFormMain::BindPanels() {
    BindDocumentAreaDrop();
    // The frame strip and the layer panel choose what the active window shows and edits.
    if (FFrameListBox != nullptr)
        FFrameListBox->OnActiveChanged = [this](QWidget*) {
            TFormEdit* window = ActiveImageWindow();
            const int32_t i = FFrameListBox->IndexOfButton(FFrameListBox->GetActive());
            if (window == nullptr || i < 0) return;
            // The cell chosen is the window's frame; the rest waits while the document changes in bulk.
            window->SetFrameIndex(i);
            if (Busy) return;
            window->Document()->SetCurrentFrame(i);
            if (!window->Document()->SyncPal && FPaletteWindow != nullptr)
                FPaletteWindow->RefreshPaletteBox(false, window);
            if (FLayerListBox != nullptr)
                FillLayerRows(*FLayerListBox, window->CurrentLayers(), window->LayerIndex());
            window->LayoutCanvas(-1, -1);
            window->RedrawImage();
            UpdateActions();
        };
    if (FLayerListBox != nullptr)
        FLayerListBox->OnActiveChanged = [this](QWidget*, int32_t, int32_t now) {
            if (TFormEdit* window = ActiveImageWindow(); window != nullptr && now >= 0)
                window->SetLayerIndex(now);
            UpdateActions();
        };
    if (FFrameListBox != nullptr)
        FFrameListBox->OnDraw = [this](QWidget*, TQrFrameBtn* cell, const QRect& rect) {
            if (cell != nullptr) DrawFrameThumbnail(*cell, rect, ActiveFrames());
        };
}

} // namespace vell
