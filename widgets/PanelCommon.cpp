/*
 * Supplies small panel glyphs sized to the screen resolution and runs one control drag at a time.
 * Each glyph is painted on first request and kept by kind and size. A drag needs its targets
 * registered through SetTarget; Begin then filters the whole application's events, moves go to
 * MoveTo, which asks the target under the pointer whether it accepts, and a release or a cancel
 * ends in Finish. Handlers may end the drag, unregister or delete widgets, so MoveTo and DropAt
 * look at the state again after calling them.
 */
#include "widgets/PanelCommon.h"

#include "platform/MathUtil.h"
#include "services/Lang.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <map>

namespace vell {

namespace {

// One stored value shared by the getter and the setter; a function static is ready on first use,
// whatever the start order of other files.
int32_t& PixelsPerInchSlot() {
    static int32_t ppi = 0; // 0: not read yet
    return ppi;
}

// The glyphs are drawn on a 12-unit grid scaled to the requested size.
void PaintPadlock(QPainter& p, bool open, const QBrush& body) {
    QPainterPath shackle;
    // Open, the shackle sits 1.5 units higher and its right leg stops at 3, well above the body's
    // top at 6. The body is painted last and covers the feet.
    const qreal lift = open ? 1.5 : 0.0;
    shackle.moveTo(4.0, 6.0 - lift);
    shackle.lineTo(4.0, 3.5 - lift);
    shackle.arcTo(QRectF(4.0, 1.5 - lift, 4.0, 4.0), 180.0, -180.0);
    shackle.lineTo(8.0, open ? 3.0 : 6.0);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shackle);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 0.8));
    p.setBrush(body);
    p.drawRect(QRectF(2.5, 6.0, 7.0, 5.0));
}

QBrush CheckerBrush(qreal scale) {
    QPixmap tile(2, 2);
    tile.fill(Qt::white);
    QPainter t(&tile);
    t.fillRect(0, 0, 1, 1, QColor(0x90, 0x90, 0x90));
    t.fillRect(1, 1, 1, 1, QColor(0x90, 0x90, 0x90));
    t.end();
    QBrush brush(tile);
    // Two checker squares per glyph half, whatever the size.
    brush.setTransform(QTransform::fromScale(2.5 / scale, 2.5 / scale));
    return brush;
}

QPixmap PaintGlyph(TPanelGlyph glyph, int32_t size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal scale = size / 12.0;
    p.scale(scale, scale);
    const QColor ink(0x20, 0x20, 0x20);
    switch (glyph) {
    case pgEyeOpen: {
        QPainterPath eye;
        eye.moveTo(0.8, 6.0);
        eye.quadTo(6.0, 0.5, 11.2, 6.0);
        eye.quadTo(6.0, 11.5, 0.8, 6.0);
        p.setPen(QPen(ink, 0.9));
        p.setBrush(Qt::white);
        p.drawPath(eye);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x20, 0x50, 0xA0));
        p.drawEllipse(QPointF(6.0, 6.0), 2.2, 2.2);
        p.setBrush(ink);
        p.drawEllipse(QPointF(6.0, 6.0), 1.0, 1.0);
        break;
    }
    case pgEyeClose: {
        QPainterPath lid;
        lid.moveTo(0.8, 5.0);
        lid.quadTo(6.0, 9.5, 11.2, 5.0);
        p.setPen(QPen(ink, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(lid);
        p.drawLine(QPointF(3.0, 6.9), QPointF(2.2, 8.6));
        p.drawLine(QPointF(6.0, 7.3), QPointF(6.0, 9.3));
        p.drawLine(QPointF(9.0, 6.9), QPointF(9.8, 8.6));
        break;
    }
    case pgNoLock:
        PaintPadlock(p, true, QColor(0xD8, 0xD8, 0xD8));
        break;
    case pgLockAll:
        PaintPadlock(p, false, QColor(0xE8, 0xB8, 0x20));
        break;
    case pgLockTrans:
        PaintPadlock(p, false, CheckerBrush(scale));
        break;
    case pgTrans:
        p.setPen(QPen(ink, 0.8));
        p.setBrush(CheckerBrush(scale));
        p.drawRect(QRectF(1.5, 1.5, 9.0, 9.0));
        break;
    case pgAlpha: {
        QLinearGradient ramp(1.5, 0.0, 10.5, 0.0);
        ramp.setColorAt(0.0, Qt::black);
        ramp.setColorAt(1.0, Qt::white);
        p.setPen(QPen(ink, 0.8));
        p.setBrush(ramp);
        p.drawRect(QRectF(1.5, 1.5, 9.0, 9.0));
        break;
    }
    case pgConfig:
        // Three sliders: "settings".
        p.setPen(QPen(ink, 0.9));
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(1.5, 2.5 + i * 3.5), QPointF(10.5, 2.5 + i * 3.5));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(6.5, 1.3, 2.0, 2.4));
        p.drawRect(QRectF(2.8, 4.8, 2.0, 2.4));
        p.drawRect(QRectF(7.5, 8.3, 2.0, 2.4));
        break;
    case PanelGlyphCount:
        break;
    }
    return pixmap;
}

} // namespace

int32_t PanelPixelsPerInch() {
    int32_t& ppi = PixelsPerInchSlot();
    if (ppi <= 0) ppi = ScreenPixelsPerInch();
    if (ppi <= 0) ppi = 96;
    return ppi;
}

void SetPanelPixelsPerInch(int32_t ppi) {
    // A value of 0 or less settles on 96; it does not make the screen be read again.
    PixelsPerInchSlot() = ppi > 0 ? ppi : 96;
}

int32_t PanelScale(int32_t value) {
    return Round(value * static_cast<double>(PanelPixelsPerInch()) / 96.0);
}

int32_t PanelGlyphSize() {
    // Steps down to one of three sizes: 120 pixels per inch asks for 15 and gets 12, 144 gives 18,
    // and 288 asks for 36 and gets 24.
    const int32_t s = PanelScale(12);
    if (s >= 24) return 24;
    if (s >= 18) return 18;
    return 12;
}

const QPixmap& PanelGlyph(TPanelGlyph glyph, int32_t size) {
    // Map nodes do not move and nothing is erased, so returned references stay valid. The key
    // holds the size, so a changed resolution needs no clearing.
    static std::map<std::pair<int, int32_t>, QPixmap> cache;
    const auto key = std::make_pair(static_cast<int>(glyph), size);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, PaintGlyph(glyph, size)).first;
    return it->second;
}

// ---- dragging controls -------------------------------------------------------------------------

TControlDrag& TControlDrag::Instance() {
    // Parented to nothing and never freed: widgets unregister through their destroyed signal, which
    // may fire during the application's own shutdown.
    static TControlDrag* drag = new TControlDrag();
    return *drag;
}

void TControlDrag::SetTarget(QWidget* widget, TDragOverEvent onDragOver, TDragDropEvent onDragDrop) {
    if (!widget) return;
    // New handlers for a known widget replace the old ones and reuse the connection. The destroyed
    // handler uses the pointer only as a key, since the widget is already partly destroyed by
    // then.
    const bool known = FTargets.count(widget) != 0;
    FTargets[widget] = TTarget{std::move(onDragOver), std::move(onDragDrop)};
    if (!known) connect(widget, &QObject::destroyed, this, [this, widget] { FTargets.erase(widget); });
}

void TControlDrag::ClearTarget(QWidget* widget) {
    // Drops the connection too, or registering the widget again would add a second one.
    if (FTargets.erase(widget) != 0) disconnect(widget, &QObject::destroyed, this, nullptr);
}

void TControlDrag::Begin(QObject* source, QObject* owner, QPoint globalPos, TEndDragEvent onEnd) {
    // Ends a running drag first, so that its filter and override cursor are taken off before new
    // ones go on.
    if (FDragging) Cancel();
    FDragging = true;
    FSource = source;
    FOwner = owner;
    FTarget = nullptr;
    FAccepted = false;
    FPos = globalPos;
    FOnEnd = std::move(onEnd);
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(Qt::ForbiddenCursor);
    MoveTo(globalPos);
}

QPoint TControlDrag::CursorPos() const {
    // During a drag this is the last point the drag handled, which may trail the real cursor.
    return FDragging ? FPos : QCursor::pos();
}

QWidget* TControlDrag::TargetAt(QPoint globalPos) const {
    // Climbs from the innermost widget, so a child without a registration leads to its nearest
    // registered parent. The window itself is tried, but the climb does not go on to the window's
    // parent.
    for (QWidget* w = QApplication::widgetAt(globalPos); w; w = w->parentWidget()) {
        if (FTargets.count(w)) return w;
        if (w->isWindow()) break;
    }
    return nullptr;
}

void TControlDrag::MoveTo(QPoint globalPos) {
    if (!FDragging) return;
    FPos = globalPos;
    QWidget* target = TargetAt(globalPos);
    TDragState state = dsDragMove;
    if (target != FTarget) {
        // The old target hears dsDragLeave before the new one hears dsDragEnter. Each handler is
        // copied out before its call, so it survives if it unregisters its own widget.
        if (QWidget* old = FTarget; old && FTargets.count(old)) {
            const QPoint p = old->mapFromGlobal(globalPos);
            bool ignored = false;
            if (auto handler = FTargets[old].OnDragOver)
                handler(old, FSource, p.x(), p.y(), dsDragLeave, ignored);
        }
        FTarget = target;
        state = dsDragEnter;
    }
    // A handler may have ended the drag or freed the target.
    FAccepted = false;
    // A cursor set during an earlier move does not carry over; without a new one an accepting
    // target shows Qt::DragMoveCursor.
    FDragCursor.reset();
    if (FDragging && target && FTarget == target && FTargets.count(target)) {
        const QPoint p = target->mapFromGlobal(globalPos);
        bool accept = true;
        if (auto handler = FTargets[target].OnDragOver) handler(target, FSource, p.x(), p.y(), state, accept);
        FAccepted = accept && FDragging && FTargets.count(target);
    }
    // Swaps the cursor that Begin pushed, so a single restore in Finish is enough.
    if (FDragging)
        QApplication::changeOverrideCursor(FAccepted ? FDragCursor.value_or(QCursor(Qt::DragMoveCursor))
                                                     : QCursor(Qt::ForbiddenCursor));
}

void TControlDrag::DropAt(QPoint globalPos) {
    if (!FDragging) return;
    // Asks the target again at the release point, so FAccepted is about this spot and not the last
    // move.
    MoveTo(globalPos);
    if (!FDragging) return;
    Finish(FAccepted ? FTarget.data() : nullptr, globalPos);
}

void TControlDrag::Cancel(bool notifySource) {
    if (!FDragging) return;
    // With no callback left, Finish has nothing to tell the source.
    if (!notifySource) FOnEnd = nullptr;
    if (QWidget* old = FTarget; old && FTargets.count(old)) {
        const QPoint p = old->mapFromGlobal(FPos);
        bool ignored = false;
        if (auto handler = FTargets[old].OnDragOver)
            handler(old, FSource, p.x(), p.y(), dsDragLeave, ignored);
    }
    Finish(nullptr, FPos);
}

void TControlDrag::Finish(QWidget* dropTarget, QPoint globalPos) {
    // The drag is over before any handler runs, so a handler may start another or fail.
    QPointer<QObject> source = FSource;
    QPointer<QObject> owner = FOwner;
    TEndDragEvent onEnd = std::move(FOnEnd);
    FOnEnd = nullptr;
    FDragging = false;
    FSource = nullptr;
    FOwner = nullptr;
    FTarget = nullptr;
    FAccepted = false;
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();

    // The source hears of the end even when the drop handler throws.
    struct TEndGuard {
        QPointer<QObject>& Source;
        QPointer<QObject>& Owner;
        TEndDragEvent& OnEnd;
        QWidget* Target;
        ~TEndGuard() {
            // Skipped once the owner is gone. A source deleted in the meantime is passed as null.
            if (Owner && OnEnd) OnEnd(Source, Target);
        }
    };
    QPointer<QWidget> target = dropTarget;
    TEndGuard guard{source, owner, onEnd, dropTarget};
    if (target && FTargets.count(target)) {
        const QPoint p = target->mapFromGlobal(globalPos);
        if (auto handler = FTargets[target].OnDragDrop) handler(target, source, p.x(), p.y());
    }
    // The QPointer turns null if the drop handler deleted the target, so the source gets null and
    // not a stale pointer.
    guard.Target = target;
}

bool TControlDrag::eventFilter(QObject* watched, QEvent* event) {
    if (!FDragging) return false;
    // Another program took the pointer: its release will never reach us.
    if (event->type() == QEvent::ApplicationDeactivate) {
        Cancel();
        return false;
    }
    // Qt's window objects see a mouse event before the widget does; letting it pass there keeps a
    // move from being handled twice.
    if (!watched->isWidgetType()) return false;
    switch (event->type()) {
    case QEvent::MouseMove:
        MoveTo(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    case QEvent::MouseButtonRelease:
        DropAt(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            Cancel();
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace vell
