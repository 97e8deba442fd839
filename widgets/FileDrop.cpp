/*
 * Turns drags and drops on one hooked widget into a callback with local file paths. An event
 * filter on that widget answers the drag events at once, while the callback runs later from the
 * event loop. SetControl, HookWindow and UnhookWindow move the filter, and FHooked records where
 * it sits, so at most one widget is watched. FAccept is kept apart from the widget and applied
 * again at each hook.
 */
#include "widgets/FileDrop.h"

#include "platform/PathBytes.h"
#include "services/MessageSeam.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace vell {

TFileDrop::TFileDrop(QWidget* owner) : QObject(owner), FOwner(owner) {
    if (owner != nullptr && owner->isWindow()) HookWindow();
}

TFileDrop::~TFileDrop() {
    UnhookWindow();
}

std::vector<std::string> TFileDrop::LocalFiles(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    return PathsOfUrls(data->urls());
}

void TFileDrop::HookWindow() {
    UnhookWindow();
    QWidget* target = FControl ? FControl.data() : nullptr;
    // Control wins even when it is a child widget; the owner counts only if it is a window, so a
    // child owner without a Control ends in the exception.
    if (target == nullptr && FOwner != nullptr && FOwner->isWindow()) target = FOwner;
    if (target == nullptr) throw EFileDropError("Invalidate Window Handle in FileDrop");
    FHooked = target;
    target->installEventFilter(this);
    ApplyAccept();
}

void TFileDrop::UnhookWindow() {
    if (FHooked) {
        FHooked->removeEventFilter(this);
        FHooked->setAcceptDrops(false);
    }
    FHooked = nullptr;
}

void TFileDrop::ApplyAccept() {
    if (FHooked) FHooked->setAcceptDrops(FAccept);
}

void TFileDrop::SetAccept(bool value) {
    FAccept = value;
    ApplyAccept();
}

void TFileDrop::SetControl(QWidget* control) {
    UnhookWindow();
    // Otherwise the old control's later destruction would clear the hook on the new one.
    if (FControl) disconnect(FControl, &QObject::destroyed, this, nullptr);
    FControl = control;
    if (control != nullptr) {
        // A control that goes takes the drops with it.
        connect(control, &QObject::destroyed, this, [this] {
            FControl = nullptr;
            FHooked = nullptr;
            // Stays off for later targets too, until SetAccept(true).
            FAccept = false;
        });
    }
    if (control != nullptr || (FOwner != nullptr && FOwner->isWindow())) HookWindow();
}

bool TFileDrop::eventFilter(QObject* watched, QEvent* event) {
    if (watched != FHooked) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (FAccept && !LocalFiles(drag->mimeData()).empty())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!FAccept) {
            drop->ignore();
            return true;
        }
        const std::vector<std::string> files = LocalFiles(drop->mimeData());
        if (files.empty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        if (OnFileDrop) {
            // Opened once the drop is over: the source then has its answer and goes on, and a box the
            // handler raises, or a window it closes, is not inside the drop's own handling.
            const QPoint at = drop->position().toPoint();
            // Path list and position are copied because the event is gone by then; with this as
            // context, the call is dropped if the component dies first.
            QTimer::singleShot(0, this, [this, files, at] {
                if (!OnFileDrop) return;
                try {
                    OnFileDrop(this, static_cast<int>(files.size()), files, at.x(), at.y());
                } catch (const std::exception& e) {
                    ShowMessageBox(e.what(), MainCaption, miError);
                }
            });
        }
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace vell
