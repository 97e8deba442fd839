#pragma once
// What the layer panel and the frame strip share: their pixel scaling, their glyphs, their event
// types and the dragging of one control onto another.
#include <QCursor>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

namespace vell {

// The screen's horizontal pixels per inch as the panels see it: read once, on first use, and kept
// for the life of the process (96 without a screen). The shell or a test may set it before the
// first panel is made.
int32_t PanelPixelsPerInch();
void SetPanelPixelsPerInch(int32_t ppi);
// round(value * PanelPixelsPerInch() / 96), halves to even.
int32_t PanelScale(int32_t value);

// The glyphs the panels draw, in this order (the numbers are the rows' glyph numbers).
enum TPanelGlyph : int {
    pgEyeClose,
    pgEyeOpen,
    pgNoLock,
    pgLockAll,
    pgLockTrans,
    pgTrans,
    pgAlpha,
    pgConfig,
    PanelGlyphCount
};
// 24 when PanelScale(12) >= 24, 18 when it is 18..23, else 12.
int32_t PanelGlyphSize();
// A glyph painted at size x size pixels on a transparent ground; cached per glyph and size.
const QPixmap& PanelGlyph(TPanelGlyph glyph, int32_t size);

// Events both controls raise; sender is always the control itself, n a row or cell index.
using TQrClickEvent = std::function<void(QWidget* sender, int32_t n)>;
using TOrderEvent = std::function<void(QWidget* sender, int32_t aOld, int32_t aNew, bool& accept)>;
using TActiveEvent = std::function<void(QWidget* sender, int32_t n, bool& accept)>;

// Dragging a control onto another within the program, in the manner of the widget kit's control
// dragging: a source object is picked up, widgets registered as targets are asked whether they
// accept it while the pointer moves over them, the last one that accepted gets the drop, and the
// source is told where the drag ended. While a drag runs it owns the mouse; Escape cancels it.
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };

// x, y: the pointer in the target's coordinates. accept starts true.
using TDragOverEvent = std::function<void(QWidget* sender, QObject* source, int32_t x, int32_t y,
                                          TDragState state, bool& accept)>;
using TDragDropEvent = std::function<void(QWidget* sender, QObject* source, int32_t x, int32_t y)>;
// target is the widget that took the drop, nullptr when the drag was refused or cancelled.
using TEndDragEvent = std::function<void(QObject* source, QWidget* target)>;

class TControlDrag : public QObject {
    Q_OBJECT
public:
    static TControlDrag& Instance();

    // Makes widget a drop target; a second call replaces its handlers. Forgotten when the widget goes.
    void SetTarget(QWidget* widget, TDragOverEvent onDragOver, TDragDropEvent onDragDrop);
    void ClearTarget(QWidget* widget);

    // Starts a drag of source at the pointer position globalPos. onEnd runs once when it ends, unless
    // owner is gone by then. A drag that is already running is cancelled first.
    void Begin(QObject* source, QObject* owner, QPoint globalPos, TEndDragEvent onEnd);
    bool Dragging() const { return FDragging; }
    QObject* Source() const { return FSource; }
    // The last pointer position the running drag saw, in global coordinates (the cursor when no
    // drag runs).
    QPoint CursorPos() const;
    // The cursor while the pointer is over the target that asks, for the current move only; a drag-over
    // handler that accepts sets it (unset: the usual drag cursor).
    void SetDragCursor(const QCursor& cursor) { FDragCursor = cursor; }
    // Ends the running drag without a drop. notifySource false skips the source's end handler: for
    // an owner that is being destroyed.
    void Cancel(bool notifySource = true);

    // Pointer input of the running drag; the event filter feeds them, tests may call them directly.
    void MoveTo(QPoint globalPos);
    void DropAt(QPoint globalPos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TControlDrag() = default;
    struct TTarget {
        TDragOverEvent OnDragOver;
        TDragDropEvent OnDragDrop;
    };
    QWidget* TargetAt(QPoint globalPos) const;
    void Finish(QWidget* dropTarget, QPoint globalPos);

    std::unordered_map<QWidget*, TTarget> FTargets;
    bool FDragging = false;
    QPointer<QObject> FSource;
    QPointer<QObject> FOwner;
    QPointer<QWidget> FTarget;
    bool FAccepted = false;
    QPoint FPos;
    TEndDragEvent FOnEnd;
    std::optional<QCursor> FDragCursor;
};

} // namespace vell
