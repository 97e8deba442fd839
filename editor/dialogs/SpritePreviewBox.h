#pragma once
// A scrolled preview of the sprite window. It holds no picture of the whole zoomed sheet: on every
// paint its owner draws only the part in view, in the coordinates of the zoomed content. Dragging with
// the mouse scrolls it.
#include <functional>

#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <QSize>

class QPainter;

namespace vell {

class TSpritePreviewBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TSpritePreviewBox(QWidget* parent = nullptr);

    // The size of the zoomed content; the scroll ranges follow.
    void SetContentSize(QSize size);
    QSize ContentSize() const { return FContent; }
    QPoint ScrollPosition() const;
    void SetScrollPosition(QPoint position);
    // Draws area (content coordinates, inside the content) with the painter already moved to content
    // coordinates.
    std::function<void(QPainter& painter, const QRect& area)> OnPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void UpdateRanges();

    QSize FContent;
    QPoint FDragStart;
    QPoint FDragScroll;
};

// The 8 x 8 checkerboard of white and light grey the previews show under transparency, over area
// (content coordinates).
void DrawCheckerboard(QPainter& painter, const QRect& area);
// The part of image that falls into area when the whole image is stretched over target (nearest
// pixel, no smoothing).
void DrawImagePart(QPainter& painter, const QImage& image, const QRectF& target, const QRect& area);

} // namespace vell
