/*
 * Lays out, paints and handles a row of equal cells, each placed purely by its index in FCells,
 * the first visible index and the cell width. The strip owns the cells and the active and
 * drop-target pointers; its child panel receives the mouse, turns an x into a cell index and calls
 * back into the strip. A press only arms; the following move or release decides between properties
 * button, click and drag. Drags run through the shared TControlDrag, which calls the panel back,
 * while a timer scrolls the strip. Cells are drawn only inside the panel's paint event, where
 * FCanvas is set.
 */
#include "editor/docks/FrameStrip.h"

#include "editor/docks/LayerPanel.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace vell {

namespace {

const QColor CellColor(0xC0, 0xC0, 0xC0);     // silver
const QColor SelectedColor(0x00, 0x00, 0x80); // navy
const QColor BevelDark(0x80, 0x80, 0x80);

} // namespace

// ---- cell --------------------------------------------------------------------------------------

int32_t TQrFrameBtn::GetIndex() const {
    // Searched for on each call, because inserting, deleting and exchanging move cells and no cell
    // stores its place.
    return FOwner->IndexOfButton(this);
}

void TQrFrameBtn::SetCaption(const QString& text) {
    FCaption = text;
    FOwner->FPanel->update(GetRect());
}

void TQrFrameBtn::SetSelected(bool b) {
    FSelected = b;
    FOwner->FPanel->update(GetRect());
}

bool TQrFrameBtn::IsActive() const {
    return FOwner->FActive == this;
}

QRect TQrFrameBtn::GetRect() const {
    const int32_t cw = FOwner->CellWidth;
    // With a cell width of 48 and first visible cell 2, cell 5 starts at 144 and cell 1 at -48. A
    // cell scrolled off thus gets a rectangle outside the panel, and updating it paints nothing.
    return QRect((GetIndex() - FOwner->FPanel->FFirstVisible) * cw, 0, cw, FOwner->CellHeight);
}

QPainter* TQrFrameBtn::GetCanvas() const {
    return FOwner->FPanel->FCanvas;
}

void TQrFrameBtn::DoDraw() {
    if (!FOwner->IsVisibleCell(GetIndex())) return;
    QPainter* canvas = GetCanvas();
    // FCanvas is set only during the panel's paint event. Outside it, update just queues a paint,
    // which comes back here through Paint with a canvas.
    if (!canvas) {
        FOwner->FPanel->update(GetRect());
        return;
    }
    if (!FOwner->OnDraw) return;
    const QRect r = GetRect();
    // In unscaled units the thumbnail takes 18 to 46 of the cell's width beside the properties
    // button, or 4 to 44 without it. Both end at 30 in height, above the caption that starts at
    // 32.
    const QRect thumb =
        FOwner->ConfigButton
            ? QRect(r.left() + PanelScale(18), r.top() + PanelScale(2), PanelScale(28), PanelScale(28))
            : QRect(r.left() + PanelScale(4), r.top() + PanelScale(2), PanelScale(40), PanelScale(28));
    // Whatever pen, clip or transform the handler sets must not reach the edges drawn afterwards
    // or the cells that follow.
    canvas->save();
    FOwner->OnDraw(FOwner, this, thumb);
    canvas->restore();
}

void TQrFrameBtn::Paint(QPainter& p) {
    const QRect r = GetRect();
    const int32_t left = r.left();
    const int32_t top = r.top();
    const int32_t right = left + r.width(); // exclusive
    const int32_t bottom = top + r.height();
    p.fillRect(r, FSelected ? SelectedColor : CellColor);

    p.save();
    p.setClipRect(r);
    p.setPen(FSelected ? Qt::white : Qt::black);
    const int32_t textTop = top + PanelScale(32);
    p.drawText(QRect(left + PanelScale(2), textTop, r.width() - PanelScale(2), bottom - textTop),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, FCaption);
    p.restore();

    if (FOwner->ConfigButton) {
        const int32_t one = PanelScale(1);
        // When PanelScale leaves the numbers as they are, o is 2 and e is 13, so the bevel runs
        // from 2 to 15. That is the 14-pixel square InConfigButton tests; a change to one needs
        // the same change in the other.
        const int32_t o = PanelScale(2) + one / 2;
        const int32_t e = PanelScale(14) - one;
        // Swapping the light and dark edges makes the button look sunken while it is pressed.
        const QColor light = FConfigPressed ? BevelDark : QColor(Qt::white);
        const QColor dark = FConfigPressed ? QColor(Qt::white) : BevelDark;
        p.setPen(QPen(light, 1));
        p.drawLine(left + o, top + o, left + o + e, top + o);
        p.drawLine(left + o, top + o, left + o, top + o + e);
        p.setPen(QPen(dark, 1));
        p.drawLine(left + o + e, top + o, left + o + e, top + o + e);
        p.drawLine(left + o, top + o + e, left + o + e, top + o + e);
        // The face fills the inside of the bevel, so the bevel stays visible.
        const int32_t i = o + one;
        const int32_t side = e - one;
        p.fillRect(left + i, top + i, side, side, CellColor);
        // The glyph is shrunk when it is larger than the face, so that it never covers the bevel.
        const int32_t g = std::min(PanelGlyphSize(), side);
        p.drawPixmap(QRect(left + i, top + i, g, g), PanelGlyph(pgConfig, PanelGlyphSize()));
    }

    // The thumbnail comes after the background and before the edges, so that the drop mark and the
    // cell's bevel stay on top of it.
    DoDraw();

    if (FDropMark) {
        // The pen is two pixels wide and centred on a rectangle inset by one, so the mark fills
        // the outer two pixels and stays inside the cell.
        p.setPen(QPen(Qt::red, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(left + 1, top + 1, r.width() - 2, r.height() - 2));
    } else {
        p.setPen(QPen(Qt::white, 1));
        p.drawLine(left, top, right - 1, top);
        p.drawLine(left, top, left, bottom - 1);
        p.setPen(QPen(BevelDark, 1));
        p.drawLine(left, bottom - 1, right - 1, bottom - 1);
        p.drawLine(right - 1, top, right - 1, bottom - 1);
    }
}

// ---- automatic scrolling -----------------------------------------------------------------------

TQrFrameScroller::TQrFrameScroller(TQrFramePanel* panel) : FPanel(panel) {
    // Tick subtracts the same 10 from its countdown; the two numbers must change together.
    FTimer.setInterval(10);
    FTimer.setTimerType(Qt::PreciseTimer);
    // The pointer is read on each tick instead of waiting for a move, so scrolling goes on while
    // the mouse is held still.
    connect(&FTimer, &QTimer::timeout, this,
            [this] { Tick(FPanel->mapFromGlobal(TControlDrag::Instance().CursorPos())); });
}

void TQrFrameScroller::Start() {
    FZone = 0;
    FCountdown = 0;
    FTimer.start();
}

void TQrFrameScroller::Stop() {
    FTimer.stop();
    FZone = 0;
    FCountdown = 0;
}

// The left zones are tested first and win where a narrow panel makes them overlap the right ones.
// With a width of 480 and unscaled limits, x 10 gives 1, 50 gives 2, 430 gives 3 and 470 gives 4.
// An x beyond either end still counts as the outer zone as long as y is within the panel.
int32_t TQrFrameScroller::ZoneAt(QPoint p) const {
    if (p.y() < 0 || p.y() >= FPanel->height()) return 0;
    const int32_t w = FPanel->width();
    const int32_t near = PanelScale(20);
    const int32_t far = PanelScale(60);
    if (p.x() < near) return 1;
    if (p.x() < far) return 2;
    if (p.x() >= w - near) return 4;
    if (p.x() >= w - far) return 3;
    return 0;
}

// Entering a zone clears the countdown, so the first tick there scrolls at once. In an outer zone
// that leaves -10 + 100 = 90, so the next step comes after 90 ms and later ones every 100 ms; the
// inner zones use 400 instead.
void TQrFrameScroller::Tick(QPoint p) {
    const int32_t zone = ZoneAt(p);
    if (zone != FZone) {
        FZone = zone;
        FCountdown = 0;
    }
    if (zone == 0) return;
    FCountdown -= 10;
    if (FCountdown >= 1) return;
    TQrFrameListBox* strip = FPanel->FStrip;
    // SetFirstVisible clamps the index, so a tick at either end of the strip changes nothing.
    strip->SetFirstVisible(FPanel->FFirstVisible + (zone <= 2 ? -1 : 1));
    FCountdown += (zone == 1 || zone == 4) ? 100 : 400;
}

// ---- paint panel -------------------------------------------------------------------------------

TQrFramePanel::TQrFramePanel(TQrFrameListBox* strip) : QWidget(strip), FStrip(strip) {
    // Qt does not erase the background of this widget, so paintEvent has to fill the area right of
    // the last cell as well as the cells.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    FScroller = std::make_unique<TQrFrameScroller>(this);
    // Both callbacks capture this, so the destructor must withdraw the target.
    TControlDrag::Instance().SetTarget(
        this,
        [this](QWidget*, QObject* source, int32_t x, int32_t, TDragState state, bool& accept) {
            DragOver(source, x, state, accept);
        },
        [this](QWidget*, QObject* source, int32_t x, int32_t) { DragDrop(source, x); });
}

TQrFramePanel::~TQrFramePanel() {
    FScroller->Stop();
    TControlDrag& drag = TControlDrag::Instance();
    drag.ClearTarget(this);
    // A drag begun here holds a callback into this panel and must end while the panel still
    // exists.
    if (drag.Dragging() && drag.Source() == this) drag.Cancel(false);
}

int32_t TQrFramePanel::CellAt(int32_t x) const {
    // The negative test has to come before the division: -5 / 48 is 0 in C++ and would name the
    // first visible cell. With cells 48 wide and first visible cell 3, x 100 gives 2 + 3 = 5. The
    // empty part behind the last cell gives -1.
    if (x < 0 || x >= width()) return -1;
    const int32_t i = x / FStrip->CellWidth + FFirstVisible;
    return i < FStrip->GetCount() ? i : -1;
}

bool TQrFramePanel::InConfigButton(int32_t cell, QPoint p) const {
    const TQrFrameBtn* btn = FStrip->GetButton(cell);
    if (!btn) return false;
    const QRect r = btn->GetRect();
    return QRect(r.left() + PanelScale(2), r.top() + PanelScale(2), PanelScale(14), PanelScale(14))
        .contains(p);
}

void TQrFramePanel::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    QFont f = font();
    f.setPixelSize(PanelScale(10));
    p.setFont(f);
    const QRect clip = event->rect();
    const int32_t count = FStrip->GetCount();
    const int32_t cw = FStrip->CellWidth;
    if (count > 0) {
        // The clip is turned into a range of indices, so cells outside it are not visited. The
        // clamps keep the range within FCells when the clip reaches past the last cell.
        const int32_t first = std::max(0, std::min(count - 1, clip.left() / cw + FFirstVisible));
        const int32_t last = std::max(0, std::min(count - 1, clip.right() / cw + FFirstVisible));
        FCanvas = &p;
        // Clears FCanvas even when a draw handler throws; otherwise GetCanvas would hand out a
        // painter that no longer exists.
        struct TCanvasGuard {
            QPainter*& Slot;
            ~TCanvasGuard() { Slot = nullptr; }
        } guard{FCanvas};
        // Cells between the parts of a split region are not drawn (their thumbnails cost).
        for (int32_t i = first; i <= last; ++i)
            if (event->region().intersects(QRect((i - FFirstVisible) * cw, 0, cw, FStrip->CellHeight)))
                FStrip->FCells[static_cast<size_t>(i)]->Paint(p);
    }
    // The right edge of the last cell: 5 cells of 48 with first visible cell 2 end at 144. It is
    // held at 0 because a deletion without Rearrange can leave the first visible index beyond the
    // count.
    const int32_t end = std::max(0, (count - FFirstVisible) * cw);
    if (clip.right() >= end)
        p.fillRect(QRect(QPoint(std::max(end, clip.left()), clip.top()), clip.bottomRight()),
                   palette().color(QPalette::Window));
}

void TQrFramePanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton && FStrip->RClickMenu) {
        RightPress(event);
        return;
    }
    // The point doubles as the flag for a pending click, with x -1 meaning none. The pressed cell
    // outlives that flag, because a drag needs it as the source index until EndDrag.
    FPressPoint = event->position().toPoint();
    FPressedCell = CellAt(FPressPoint.x());
    FConfigPressed = false;
    if (FPressedCell >= 0 && FStrip->ConfigButton && InConfigButton(FPressedCell, FPressPoint)) {
        TQrFrameBtn* cell = FStrip->GetButton(FPressedCell);
        cell->FConfigPressed = true;
        FConfigPressed = true;
        update(cell->GetRect());
    }
}

// A cell outside the selection becomes the only one, so that the menu's commands act on what was
// clicked; a click on the selection keeps it whole for them.
void TQrFramePanel::RightPress(QMouseEvent* event) {
    // Without a pressed cell, the moves that follow cannot start a drag.
    FPressPoint = QPoint(-1, -1);
    FPressedCell = -1;
    FConfigPressed = false;
    TQrFrameBtn* cell = FStrip->GetButton(CellAt(event->position().toPoint().x()));
    if (cell && !cell->GetSelected()) {
        FStrip->SetActive(cell);
        // FActive is kept here and not cell, since OnActiveChange may have refused the change; the
        // selection then shrinks to the cell that stayed active.
        SelectOnly(FStrip->FActive);
        FStrip->SelectionChanged();
    }
    // A handler of the activation may have taken the menu away.
    if (QMenu* menu = FStrip->RClickMenu) menu->popup(event->globalPosition().toPoint());
}

// Only the cells that lose the selected look are painted again: each costs its thumbnail.
void TQrFramePanel::SelectOnly(const TQrFrameBtn* keep) {
    for (auto& cell : FStrip->FCells)
        if (cell.get() != keep && cell->FSelected) cell->SetSelected(false);
}

void TQrFramePanel::contextMenuEvent(QContextMenuEvent* event) {
    // The right press has shown the menu already; the event must not reach the window's own menu.
    event->setAccepted(!FStrip->RClickMenu.isNull());
}

void TQrFramePanel::mouseMoveEvent(QMouseEvent* event) {
    TQrFrameBtn* pressed = FStrip->GetButton(FPressedCell);
    if (!pressed) return;
    const QPoint p = event->position().toPoint();
    // A press on the properties button never turns into a drag. The button follows the pointer,
    // popping up when it leaves and sinking again when it returns.
    if (FConfigPressed) {
        const bool inside = InConfigButton(FPressedCell, p);
        if (inside != pressed->FConfigPressed) {
            pressed->FConfigPressed = inside;
            update(pressed->GetRect());
        }
        return;
    }
    if (FPressPoint.x() == -1) return;
    // Ten pixels along either axis start a drag: a move of 9 and 9 does not, one of 10 and 0 does.
    if (std::abs(p.x() - FPressPoint.x()) < 10 && std::abs(p.y() - FPressPoint.y()) < 10) return;
    // Cleared before the drag begins, so that later moves do not start a second one and the
    // release does not count as a click.
    FPressPoint = QPoint(-1, -1);
    // Dragging a cell that is already selected leaves a multiple selection as it is.
    if (!pressed->GetSelected()) {
        SelectOnly(pressed);
        FStrip->SetActive(pressed);
        FStrip->SelectionChanged();
    }
    TControlDrag::Instance().Begin(this, this, event->globalPosition().toPoint(),
                                   [this](QObject*, QWidget*) { EndDrag(); });
}

void TQrFramePanel::mouseReleaseEvent(QMouseEvent* event) {
    const bool pressPending = FPressPoint.x() != -1;
    FPressPoint = QPoint(-1, -1);
    if (FConfigPressed) {
        FConfigPressed = false;
        TQrFrameBtn* pressed = FStrip->GetButton(FPressedCell);
        // The click counts only if the pointer is still on the button. The cell is not touched
        // after the handler, which may have deleted it.
        if (pressed && pressed->FConfigPressed) {
            pressed->FConfigPressed = false;
            update(pressed->GetRect());
            if (FStrip->OnConfigClick) FStrip->OnConfigClick(FStrip, FPressedCell);
        }
        return;
    }
    TQrFrameBtn* c = FStrip->GetButton(CellAt(event->position().toPoint().x()));
    if (!c) return;
    const Qt::KeyboardModifiers mods = event->modifiers();
    if ((mods & Qt::ControlModifier) && FStrip->MultiSelect) {
        // The active cell cannot be toggled, so Ctrl with a click never takes the selected look
        // from it.
        if (!c->IsActive()) {
            c->SetSelected(!c->GetSelected());
            FStrip->SelectionChanged();
        }
    } else if ((mods & Qt::ShiftModifier) && FStrip->MultiSelect) {
        // The range runs from the active cell to the clicked one in either direction: active 5 and
        // a click on 2 select 2 to 5 and deselect the rest. The active cell does not move, so it
        // anchors the next range too. Without an active cell b is -1 and the range starts at the
        // first cell.
        const int32_t a = c->GetIndex();
        const int32_t b = FStrip->IndexOfButton(FStrip->FActive);
        const int32_t lo = std::min(a, b);
        const int32_t hi = std::max(a, b);
        for (int32_t i = 0; i < FStrip->GetCount(); ++i) {
            TQrFrameBtn* cell = FStrip->FCells[static_cast<size_t>(i)].get();
            // The field is written directly, so that one update after the loop replaces one for
            // each cell.
            if (cell != FStrip->FActive) cell->FSelected = i >= lo && i <= hi;
        }
        update();
        FStrip->SelectionChanged();
    } else if (pressPending) {
        // The cell under the release is activated, which may differ from the pressed one after a
        // move too short for a drag.
        FStrip->SetActive(c);
        SelectOnly(FStrip->FActive);
        FStrip->SelectionChanged();
    }
}

void TQrFramePanel::wheelEvent(QWheelEvent* event) {
    // A wheel without vertical movement falls back to the horizontal one. Each event scrolls by a
    // single cell, however large its delta.
    const int32_t delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (delta == 0) return;
    FStrip->SetFirstVisible(FFirstVisible + (delta > 0 ? -1 : 1));
    event->accept();
}

void TQrFramePanel::DragOver(QObject* source, int32_t x, TDragState state, bool& accept) {
    if (state == dsDragLeave) {
        accept = false;
        FStrip->SetDropTarget(nullptr);
        return;
    }
    const int32_t h = CellAt(x);
    auto* row = qobject_cast<TQrLayerBtn*>(source);
    // A cell cannot be dropped on itself, nor a layer row on the active cell.
    accept =
        h >= 0 && ((source == this && h != FPressedCell) || (row && FStrip->GetButton(h) != FStrip->FActive));
    // The handler is asked only about a place already accepted, so it can refuse but not allow
    // more.
    if (accept && FStrip->OnDragOverEnabled) {
        const QPoint p = mapFromGlobal(TControlDrag::Instance().CursorPos());
        FStrip->OnDragOverEnabled(this, source, x, p.y(), state, accept);
    }
    FStrip->SetDropTarget(accept ? FStrip->GetButton(h) : nullptr);
    // Started even where the drop is refused, because such a place may still lie in a scroll zone.
    if (!FScroller->Running()) FScroller->Start();
}

void TQrFramePanel::DragDrop(QObject* source, int32_t x) {
    FStrip->StopAutoScroll();
    // Looked up again from x, since the strip may have scrolled during the drag.
    const int32_t target = CellAt(x);
    if (source == this) {
        const int32_t aOld = FPressedCell;
        if (aOld < 0 || target < 0) return;
        bool accept = true;
        // The strip does not move the cell itself. The first handler may refuse the new order; the
        // second is called only when it was accepted.
        if (FStrip->OnOrderChange) FStrip->OnOrderChange(FStrip, aOld, target, accept);
        if (accept && FStrip->OnOrderChanged) FStrip->OnOrderChanged(FStrip, aOld, target);
    } else if (auto* row = qobject_cast<TQrLayerBtn*>(source)) {
        if (target >= 0 && FStrip->OnDropLayer) FStrip->OnDropLayer(FStrip, target, row);
    }
}

void TQrFramePanel::EndDrag() {
    FStrip->StopAutoScroll();
    FPressedCell = -1;
    FStrip->SetDropTarget(nullptr);
}

// ---- strip -------------------------------------------------------------------------------------

TQrFrameListBox::TQrFrameListBox(QWidget* parent)
    : QWidget(parent), CellWidth(PanelScale(48)), CellHeight(PanelScale(44)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    FPanel = new TQrFramePanel(this);
    FBar = new QScrollBar(Qt::Horizontal, this);
    FBar->setFocusPolicy(Qt::NoFocus);
    FBar->setSingleStep(1);
    FBar->setRange(0, 0);
    FBar->setEnabled(false);
    // Setting the bar from code also emits valueChanged. FBarGuard marks those changes, so only
    // the user's own scrolling comes back through here.
    connect(FBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!FBarGuard) SetFirstVisible(value);
    });
    const int32_t barHeight = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    setFixedHeight(CellHeight + barHeight);
    FPanel->setGeometry(0, 0, width(), CellHeight + 2);
    FBar->setGeometry(0, CellHeight, width(), barHeight);
}

TQrFrameListBox::~TQrFrameListBox() {
    // A running drag must not call back into a strip that is going.
    TControlDrag& drag = TControlDrag::Instance();
    // This must happen here and not be left to the panel's destructor: child widgets are deleted
    // after the strip's own members, and EndDrag still uses the strip.
    drag.ClearTarget(FPanel);
    if (drag.Dragging() && drag.Source() == FPanel) drag.Cancel(false);
    StopAutoScroll();
}

TQrFrameBtn* TQrFrameListBox::GetButton(int32_t i) const {
    if (i < 0 || i >= GetCount()) return nullptr;
    return FCells[static_cast<size_t>(i)].get();
}

int32_t TQrFrameListBox::IndexOfButton(const TQrFrameBtn* cell) const {
    if (!cell) return -1;
    for (size_t i = 0; i < FCells.size(); ++i)
        if (FCells[i].get() == cell) return static_cast<int32_t>(i);
    return -1;
}

bool TQrFrameListBox::IsVisibleCell(int32_t index) const {
    const int32_t first = FPanel->FFirstVisible;
    // Rounded up, so a partly shown cell counts as visible: a width of 100 with cells of 48 gives
    // 3. ScrollIntoView rounds down to 2, because it wants the cell shown whole.
    return index >= first && index < first + (FPanel->width() + CellWidth - 1) / CellWidth;
}

TQrFrameBtn* TQrFrameListBox::AddButton(bool rearrange) {
    return InsertButton(GetCount(), rearrange);
}

TQrFrameBtn* TQrFrameListBox::InsertButton(int32_t i, bool rearrange) {
    i = std::clamp(i, 0, GetCount());
    FCells.insert(FCells.begin() + i, std::make_unique<TQrFrameBtn>(this));
    TQrFrameBtn* cell = FCells[static_cast<size_t>(i)].get();
    // Keeps the index on the same cell: pressed cell 3 becomes 4 when a cell is inserted at 2.
    if (FPanel->FPressedCell >= i) ++FPanel->FPressedCell;
    if (rearrange)
        Rearrange();
    else
        FPanel->update();
    // The first cell becomes active by itself, which raises the activation events unless Updating
    // is on.
    if (GetCount() == 1) SetActive(cell);
    return cell;
}

// Drops the strip's raw pointers to a cell; it has to run before the cell is erased.
void TQrFrameListBox::ForgetCell(TQrFrameBtn* cell) {
    if (FDropTarget == cell) FDropTarget = nullptr;
    if (FActive == cell) FActive = nullptr;
}

// When the active cell goes, its left neighbour takes over, or the right one if it was the first.
// Without rearrange no cell is active afterwards and the scroll range is stale, so a caller
// deleting several cells has to call Rearrange and SetActive itself.
void TQrFrameListBox::DeleteButton(int32_t i, bool rearrange) {
    TQrFrameBtn* cell = GetButton(i);
    if (!cell) return;
    TQrFrameBtn* next = nullptr;
    if (cell == FActive) {
        if (i > 0)
            next = GetButton(i - 1);
        else if (GetCount() >= 2)
            next = GetButton(1); // at 0 once this one is gone
    }
    ForgetCell(cell);
    int32_t& pressed = FPanel->FPressedCell;
    if (pressed == i)
        pressed = -1;
    else if (pressed > i)
        --pressed;
    FCells.erase(FCells.begin() + i);
    FActive = nullptr;
    if (rearrange) {
        Rearrange();
        SetActive(next);
    } else {
        FPanel->update();
    }
}

// The active cell and the drop target are held as pointers and move along with their cells. The
// pressed cell is held as an index and has to be swapped by hand.
void TQrFrameListBox::Exchange(int32_t i, int32_t j, bool rearrange) {
    if (!GetButton(i) || !GetButton(j)) return;
    std::swap(FCells[static_cast<size_t>(i)], FCells[static_cast<size_t>(j)]);
    int32_t& pressed = FPanel->FPressedCell;
    if (pressed == i)
        pressed = j;
    else if (pressed == j)
        pressed = i;
    if (rearrange)
        Rearrange();
    else
        FPanel->update();
}

void TQrFrameListBox::Clear() {
    // The pointers are dropped before the cells are freed, and Rearrange then paints at once. No
    // activation event is raised.
    FActive = nullptr;
    FDropTarget = nullptr;
    FPanel->FPressedCell = -1;
    FCells.clear();
    Rearrange();
}

// A null cell means the first one. The pointer is looked up before use, so a cell that is no
// longer in the strip is ignored. Other selected cells keep their look; callers that want a single
// selection follow with SelectOnly.
void TQrFrameListBox::SetActive(TQrFrameBtn* cell) {
    if (!cell) cell = GetButton(0);
    if (!cell || IndexOfButton(cell) < 0) return;
    if (cell == FActive) {
        cell->SetSelected(true);
        return;
    }
    if (!Updating) {
        bool accept = true;
        if (OnActiveChange) OnActiveChange(this, IndexOfButton(cell), accept);
        // The veto counts only while there is something to choose between.
        if (!accept && GetCount() > 1) return;
        if (IndexOfButton(cell) < 0) return; // the handler took the cell away
    }
    // Read only after the handler, which may itself have changed the active cell or deleted it.
    TQrFrameBtn* old = FActive;
    if (old) old->FSelected = false;
    FActive = cell;
    cell->FSelected = true;
    // Scrolling comes before the rectangles are taken, because GetRect depends on the first
    // visible cell.
    ScrollIntoView(cell);
    // Only the two cells whose look changed are painted now; a scroll has asked for the rest.
    QRegion changed(cell->GetRect());
    if (old) changed += old->GetRect();
    // repaint draws immediately, so the new look is on screen before OnActiveChanged starts any
    // longer work.
    FPanel->repaint(changed);
    if (!Updating && OnActiveChanged) OnActiveChanged(this);
}

void TQrFrameListBox::SelectionChanged() {
    if (!Updating && OnSelectionChanged) OnSelectionChanged(this);
}

// Scrolls no further than needed. With room for 10 cells and first visible cell 0, index 12 makes
// 3 the first, which puts 12 at the right end.
void TQrFrameListBox::ScrollIntoView(TQrFrameBtn* cell) {
    const int32_t index = IndexOfButton(cell);
    if (index < 0) return;
    const int32_t v = FPanel->width() / CellWidth;
    const int32_t first = FPanel->FFirstVisible;
    if (index < first)
        SetFirstVisible(index);
    else if (index >= first + v)
        SetFirstVisible(std::max(0, index - v + 1));
}

void TQrFrameListBox::SetFirstVisible(int32_t i) {
    // The last page stays full: 20 cells with room for 10 give a largest first index of 10. A
    // panel narrower than one cell counts as showing one.
    const int32_t maxFirst = std::max(0, GetCount() - std::max(1, FPanel->width() / CellWidth));
    i = std::clamp(i, 0, maxFirst);
    if (i != FPanel->FFirstVisible) {
        FPanel->FFirstVisible = i;
        FPanel->update();
    }
    FBarGuard = true;
    FBar->setValue(i);
    FBarGuard = false;
}

void TQrFrameListBox::ClearSelection() {
    // The active cell loses the selected look too, but remains active.
    FPanel->SelectOnly(nullptr);
}

int32_t TQrFrameListBox::GetSelectedCount() const {
    return static_cast<int32_t>(
        std::count_if(FCells.begin(), FCells.end(), [](const auto& cell) { return cell->FSelected; }));
}

void TQrFrameListBox::RepaintCells() {
    FPanel->repaint();
}

void TQrFrameListBox::SetDropTarget(TQrFrameBtn* cell) {
    if (cell && IndexOfButton(cell) < 0) cell = nullptr;
    // Called for each move of a drag, so an unchanged target must not repaint the panel and all
    // its thumbnails.
    if (cell == FDropTarget) return;
    if (FDropTarget) FDropTarget->FDropMark = false;
    FDropTarget = cell;
    if (cell) cell->FDropMark = true;
    FPanel->update();
}

void TQrFrameListBox::StopAutoScroll() {
    FPanel->FScroller->Stop();
}

// Always scrolls back to the first cell, also after a resize; a caller that needs a certain cell
// in view has to call ScrollIntoView afterwards. For 20 cells with room for 10 the bar gets the
// range 0 to 10 and a page step of 10.
void TQrFrameListBox::Rearrange() {
    const int32_t barHeight = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    FPanel->setGeometry(0, 0, width(), CellHeight + 2);
    FBar->setGeometry(0, CellHeight, width(), barHeight);
    // The panel is two pixels taller than a cell and reaches under the bar, so the bar must lie on
    // top.
    FBar->raise();
    FPanel->FFirstVisible = 0;
    const int32_t visible = FPanel->width() / CellWidth;
    const int32_t m = std::max(0, GetCount() - visible);
    FBarGuard = true;
    FBar->setValue(0);
    FBar->setRange(0, m);
    FBar->setPageStep(std::max(1, visible));
    FBarGuard = false;
    FBar->setEnabled(m > 0);
    FPanel->repaint();
}

void TQrFrameListBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Rearrange();
}

void TQrFrameListBox::paintEvent(QPaintEvent*) {
    // Only what lies below the scroll bar; the panel and the bar paint the rest.
    const int32_t below = FBar->y() + FBar->height();
    if (below >= height()) return;
    QPainter p(this);
    p.fillRect(QRect(0, below, width(), height() - below), palette().color(QPalette::Window));
}

} // namespace vell
