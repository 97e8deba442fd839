/*
 * Shows a window onto content that may be larger than the viewport. The scroll bar values are the
 * one record of the position: painting shifts the painter by them and dragging writes them.
 * SetContentSize and every resize recompute the ranges, and painting cuts the exposed rectangle to
 * the content before OnPaint draws it. The two free functions are helpers for drawing such a
 * partial area so that separately painted pieces fit together.
 */
#include "editor/dialogs/SpritePreviewBox.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

namespace vell {

TSpritePreviewBox::TSpritePreviewBox(QWidget* parent) : QAbstractScrollArea(parent) {
    viewport()->setCursor(Qt::OpenHandCursor);
}

void TSpritePreviewBox::SetContentSize(QSize size) {
    FContent = size;
    UpdateRanges();
    viewport()->update();
}

QPoint TSpritePreviewBox::ScrollPosition() const {
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void TSpritePreviewBox::SetScrollPosition(QPoint position) {
    horizontalScrollBar()->setValue(position.x());
    verticalScrollBar()->setValue(position.y());
}

// Content 500 wide in a view of 200 scrolls from 0 to 300; content that fits gets the range 0 to
// 0. Setting a range also pulls the current value into it, so a shrinking content cannot leave the
// position past its end.
void TSpritePreviewBox::UpdateRanges() {
    const QSize view = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, FContent.width() - view.width()));
    verticalScrollBar()->setRange(0, std::max(0, FContent.height() - view.height()));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setPageStep(view.height());
    horizontalScrollBar()->setSingleStep(16);
    verticalScrollBar()->setSingleStep(16);
}

void TSpritePreviewBox::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().window());
    const QPoint offset = ScrollPosition();
    // Scrolled to x = 100, an exposed strip of x 0 to 49 becomes 100 to 149 in the content. What
    // lies beyond the content keeps the window colour filled above.
    const QRect area = event->rect().translated(offset).intersected(QRect(QPoint(0, 0), FContent));
    if (area.isEmpty() || !OnPaint) return;
    painter.translate(-offset);
    // Set after the translation, so the clip is in content coordinates. It cuts off whole squares
    // or pixels that a handler draws past the edge of area.
    painter.setClipRect(area);
    OnPaint(painter, area);
}

void TSpritePreviewBox::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateRanges();
}

// Moves are measured from this press and not from the previous move, so after dragging past the
// end of a range the picture lines up with the mouse again on the way back.
void TSpritePreviewBox::mousePressEvent(QMouseEvent* event) {
    FDragStart = event->position().toPoint();
    FDragScroll = ScrollPosition();
}

void TSpritePreviewBox::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    // The picture follows the mouse; the scroll bars clamp to their ranges.
    SetScrollPosition(FDragScroll - (event->position().toPoint() - FDragStart));
}

void DrawCheckerboard(QPainter& painter, const QRect& area) {
    constexpr int Square = 8;
    // Starting at a multiple of 8 (13 gives 8) ties the pattern to the content's origin, so strips
    // painted at different times join. The division rounds toward zero, so this relies on
    // coordinates that are not negative.
    const int left = area.left() / Square * Square, top = area.top() / Square * Square;
    for (int y = top; y <= area.bottom(); y += Square)
        for (int x = left; x <= area.right(); x += Square)
            painter.fillRect(x, y, Square, Square,
                             ((x + y) / Square) % 2 == 0 ? QColor(0xFF, 0xFF, 0xFF)
                                                         : QColor(0xE0, 0xE0, 0xE0));
}

void DrawImagePart(QPainter& painter, const QImage& image, const QRectF& target, const QRect& area) {
    if (image.isNull() || target.isEmpty()) return;
    const QRectF visible = target.intersected(QRectF(area));
    if (visible.isEmpty()) return;
    // Source pixels per target unit: 0.25 at fourfold zoom.
    const double sx = image.width() / target.width(), sy = image.height() / target.height();
    // Whole source pixels around the visible part, drawn where they belong.
    const double left = std::floor((visible.left() - target.left()) * sx);
    const double top = std::floor((visible.top() - target.top()) * sy);
    const double right = std::min<double>(image.width(), std::ceil((visible.right() - target.left()) * sx));
    const double bottom = std::min<double>(image.height(), std::ceil((visible.bottom() - target.top()) * sy));
    if (right <= left || bottom <= top) return;
    const QRectF source(left, top, right - left, bottom - top);
    // Back from whole source pixels to the target: 10 pixels stretched over 0 to 40 with 6 to 13
    // visible take source 1 to 4 and are drawn at 4 to 16. Stretching just the visible fraction
    // would shift pixel edges between repaints. The result can exceed area, so the painter's clip
    // has to trim it.
    const QRectF dest(target.left() + left / sx, target.top() + top / sy, (right - left) / sx,
                      (bottom - top) / sy);
    painter.drawImage(dest, image, source);
}

} // namespace vell
