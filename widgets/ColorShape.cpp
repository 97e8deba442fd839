/*
 * Paints a colour swatch and passes mouse presses and moves to its callbacks, if set. The setters
 * repaint when their value really changes.
 */
#include "widgets/ColorShape.h"

#include <QMouseEvent>
#include <QPainter>

namespace vell {

TColorShape::TColorShape(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt would send moves just while a button is held.
    setMouseTracking(true);
}

void TColorShape::SetColor(int32_t color) {
    // The top byte is dropped first, so values differing there alone count as equal.
    color &= 0xFFFFFF;
    if (color == FColor) return;
    FColor = color;
    update();
}

void TColorShape::SetHatched(bool on) {
    if (on == FHatched) return;
    FHatched = on;
    update();
}

void TColorShape::SetPenWidth(int32_t width) {
    if (width == FPenWidth) return;
    FPenWidth = width;
    update();
}

void TColorShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    if (FHatched) {
        painter.fillRect(r, Qt::white);
        painter.fillRect(r, QBrush(Qt::black, Qt::BDiagPattern));
    } else {
        painter.fillRect(r, QColor(FColor & 0xFF, (FColor >> 8) & 0xFF, (FColor >> 16) & 0xFF));
    }
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    // Each pass draws one pixel further in. The extra -1 is needed because drawRect covers one
    // pixel more than the rectangle's width and height.
    for (int32_t i = 0; i < FPenWidth; ++i)
        painter.drawRect(r.adjusted(i, i, -i - 1, -i - 1));
}

void TColorShape::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown) OnMouseDown(this, event);
}

void TColorShape::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(this, event);
}

} // namespace vell
