// The main window's side of the document windows: creating them, keeping the panels bound to the
// active one, closing them all.
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/FormMainData.h"
#include "editor/shell/MainActions.h"
#include "editor/shell/PaletteWindow.h"
#include "editor/shell/ShellMessages.h"
#include "editor/shell/TextSession.h"
#include "platform/Clipboard.h"
#include "platform/QuitSignals.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "widgets/VellApplication.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStyle>

#include <algorithm>
#include <filesystem>

namespace vell {

TDocumentWindow* TFormMain::NewEditWindow() {
    auto* window = new TFormEdit(this);
    const QList<QMdiSubWindow*> before = D->MdiArea->subWindowList(QMdiArea::CreationOrder);
    QMdiSubWindow* sub = D->MdiArea->addSubWindow(window);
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
    const QRect area = D->MdiArea->viewport()->rect();
    if (!area.contains(QRect(place, sub->size()))) place = QPoint(0, 0);
    sub->move(place);
    sub->show();
    D->MdiArea->setActiveSubWindow(sub);
    return window;
}

std::vector<TDocumentWindow*> TFormMain::EditWindows() const {
    std::vector<TDocumentWindow*> list;
    for (QMdiSubWindow* sub : D->MdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* window = qobject_cast<TFormEdit*>(sub->widget())) list.push_back(window);
    return list;
}

namespace {

// The document area's windows, newest first.
std::vector<QPointer<QMdiSubWindow>> NewestFirst(QMdiArea& area) {
    const QList<QMdiSubWindow*> windows = area.subWindowList(QMdiArea::CreationOrder);
    return {windows.crbegin(), windows.crend()};
}

void ForgetCloseAnswers(const std::vector<QPointer<QMdiSubWindow>>& windows) {
    for (const QPointer<QMdiSubWindow>& sub : windows)
        if (!sub.isNull())
            if (auto* window = qobject_cast<TFormEdit*>(sub->widget())) window->ForgetCloseAnswer();
}

} // namespace

bool TFormMain::CloseAllEditWindows() {
    TDocumentFile::SetCloseCancelled(false);
    // Newest first; a window that refuses (its question cancelled) keeps itself and the older ones open.
    // One whose changes the user let go (No) closes only once no later window refused: until then it
    // still holds them.
    const std::vector<QPointer<QMdiSubWindow>> windows = NewestFirst(*D->MdiArea);
    std::vector<QPointer<QMdiSubWindow>> lettingGo;
    const auto refused = [&lettingGo] {
        TDocumentFile::SetCloseCancelled(false);
        ForgetCloseAnswers(lettingGo);
        return false;
    };
    for (const QPointer<QMdiSubWindow>& sub : windows) {
        if (sub.isNull()) continue;
        auto* window = qobject_cast<TFormEdit*>(sub->widget());
        if (window != nullptr && (!window->AskToClose() || TDocumentFile::CloseCancelled())) return refused();
        if (window != nullptr && window->Document()->NeedsSaving()) {
            lettingGo.push_back(sub);
            continue;
        }
        // Nothing to lose (unchanged, or saved at Yes).
        if (!sub->close()) return refused();
    }
    for (const QPointer<QMdiSubWindow>& sub : lettingGo)
        if (!sub.isNull() && !sub->close()) return refused();
    return true;
}

bool TFormMain::CloseEveryEditWindow() {
    TDocumentFile::SetCloseCancelled(false);
    // Every window is asked first, newest first, and none closes until all have agreed: a refusal keeps
    // the workspace as it was (an answer No then counts for nothing).
    const std::vector<QPointer<QMdiSubWindow>> windows = NewestFirst(*D->MdiArea);
    const auto refused = [&windows] {
        TDocumentFile::SetCloseCancelled(false);
        ForgetCloseAnswers(windows);
        return false;
    };
    for (const QPointer<QMdiSubWindow>& sub : windows) {
        if (sub.isNull()) continue;
        if (auto* window = qobject_cast<TFormEdit*>(sub->widget()))
            if (!window->AskToClose() || TDocumentFile::CloseCancelled()) return refused();
    }
    for (const QPointer<QMdiSubWindow>& sub : windows)
        if (!sub.isNull() && !sub->close()) return refused();
    return true;
}

void TFormMain::ReleasePanels(TFormEdit* window) {
    // The rows and cells point at the document's layers and frames, and the panels observe it.
    emit PanelsReleased(window);
}

void TFormMain::DocumentClosing(TFormEdit* window) {
    ReleasePanels(window);
    if (D->BoundWindow == window) D->BoundWindow = nullptr;
    if (D->Cur.Window == window) {
        D->Cur.Window = nullptr;
        D->Cur.Frames = nullptr;
        D->Cur.Layers = nullptr;
    }
    QCoreApplication::postEvent(this, new TShellMessage(WM_DOCUMENTCLOSED, 0, 0));
}

void TFormMain::ActivateEditWindow() {
    TFormEdit* window = TFormEdit::Of(ActiveImageWindow());
    if (window == nullptr || window == D->BoundWindow) return;
    if (D->BoundWindow) {
        D->BoundWindow->SavePanelState();
        D->BoundWindow->Text().HideDialog();
    }
    D->BoundWindow = window;
    window->BindPanels();
}

TDocumentWindow* TFormMain::OpenInNewWindow(const std::function<bool(TDocumentWindow* window)>& fill,
                                            bool processEvents) {
    TDocumentWindow* window = NewEditWindow();
    const TDocumentWindowRef guard(window);
    // Shown before a long fill; keys and clicks that came meanwhile (typed right after the dialog that
    // asked for the window) wait for the filled window instead of running on an empty one.
    if (processEvents) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (guard.isNull()) return nullptr;
    bool filled = false;
    try {
        // A long fill (an import of many files) stops at its next progress step on a quit signal; the
        // window goes as after a failure.
        TStopOnQuitSignal stoppable;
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

} // namespace vell
