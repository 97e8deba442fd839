/*
 * Holds a copy of the last frame and the rectangles it is drawn in, and paints them on request.
 * StretchDraw may run on a thread other than the widget's: it stores the frame under FLock and
 * asks for a repaint, and paintEvent later takes its own copies under the same lock. FFrame,
 * FPlaces and FHalftone are shared this way and must not be touched without it. Mouse, resize and
 * menu events are passed on to the owner's callbacks.
 */
#include "editor/docks/AnimeBox.h"

#include "services/Lang.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include <cstring>
#include <new>

namespace vell {

TAnimeBox::TAnimeBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AnimeBox"));
    // Qt then does not clear the background first, so paintEvent has to cover the whole exposed
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize TAnimeBox::sizeHint() const {
    return {ScaleByDpi(160), ScaleByDpi(120)};
}

void TAnimeBox::StretchDraw(TDIBSurface& buffer, const TRect& destRect, bool halftone) {
    if (buffer.BitCount != 24 || buffer.Width <= 0 || buffer.Height <= 0 || destRect.IsEmpty()) return;
    const QRect place(destRect.Left, destRect.Top, destRect.Width(), destRect.Height());
    // A tiled frame comes as one call per tile, from the top left; every other call is a new frame.
    const bool tiled = FPlayer != nullptr && FPlayer->GetTile();
    bool newFrame = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // With 100 x 80 tiles, the call at (0, 0) starts a frame and those at (100, 0) and (0, 80)
        // add their places without copying pixels again. A different size also starts a new frame.
        const bool nextTile = tiled && !FPlaces.empty() && place.topLeft() != QPoint(0, 0) &&
                              place.size() == FPlaces.front().size();
        if (!nextTile) {
            // A painter may still hold the last frame: write into an image of our own.
            if (FFrame.width() != buffer.Width || FFrame.height() != buffer.Height || !FFrame.isDetached())
                FFrame = QImage(buffer.Width, buffer.Height, QImage::Format_BGR888);
            // QImage reports a failed allocation as a null image. Throwing here leaves FFrame
            // null, which HasFrame and paintEvent treat as nothing to show.
            if (FFrame.isNull()) throw std::bad_alloc();
            const auto rowBytes = static_cast<size_t>(buffer.Width) * 3;
            // Copied row by row because QImage pads rows to 4 bytes: a width of 5 has 15 bytes of
            // pixels in a row of 16.
            for (int32_t y = 0; y < buffer.Height; ++y)
                std::memcpy(FFrame.scanLine(y), buffer.GetScanLineReadOnly(y), rowBytes);
            FPlaces.clear();
            FHalftone = halftone;
        }
        FPlaces.push_back(place);
        newFrame = !nextTile;
    }
    // Done after the lock is released: the mutex is not recursive, so a handler calling Frame or
    // HasFrame under it would deadlock. OnFrameShown runs on the calling thread, once per frame,
    // at its first tile.
    RequestUpdate();
    if (newFrame && OnFrameShown) OnFrameShown();
}

// A widget may be updated from its own thread alone; from another, the call is queued to that
// thread's event loop.
void TAnimeBox::RequestUpdate() {
    if (QThread::currentThread() == thread())
        update();
    else
        QMetaObject::invokeMethod(
            this, [this] { update(); }, Qt::QueuedConnection);
}

void TAnimeBox::Clear() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FFrame = QImage();
        FPlaces.clear();
    }
    RequestUpdate();
}

bool TAnimeBox::HasFrame() {
    std::lock_guard<std::mutex> guard(FLock);
    return !FFrame.isNull() && !FPlaces.empty();
}

std::vector<QRect> TAnimeBox::FramePlaces() {
    std::lock_guard<std::mutex> guard(FLock);
    return FPlaces;
}

// The returned image shares its pixels with FFrame. While the caller holds it, FFrame is not
// detached, so the next frame goes into a new image and this one stays unchanged.
QImage TAnimeBox::Frame() {
    std::lock_guard<std::mutex> guard(FLock);
    return FFrame;
}

void TAnimeBox::paintEvent(QPaintEvent* event) {
    if (QCoreApplication::closingDown()) return;
    QPainter painter(this);
    if (OnPaintBackground)
        OnPaintBackground(painter, event->rect());
    else
        painter.fillRect(event->rect(), palette().window());
    QImage frame;
    std::vector<QRect> places;
    bool halftone;
    {
        std::lock_guard<std::mutex> guard(FLock);
        frame = FFrame;
        places = FPlaces;
        halftone = FHalftone;
    }
    if (frame.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, halftone);
    // Each place receives the whole frame, scaled to fit; places outside the exposed rectangle are
    // skipped.
    for (const QRect& place : places)
        if (place.intersects(event->rect())) painter.drawImage(place, frame);
}

void TAnimeBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FWidth = width();
    FHeight = height();
    if (OnResize) OnResize();
}

void TAnimeBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    FDragging = true;
    if (OnDragStart) OnDragStart(event->position().toPoint());
}

void TAnimeBox::mouseMoveEvent(QMouseEvent* event) {
    if (FDragging && OnDragMove) OnDragMove(event->position().toPoint());
}

void TAnimeBox::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button does not end a drag, and a release without a left press before it
    // raises no OnDragEnd.
    if (event->button() != Qt::LeftButton || !FDragging) return;
    FDragging = false;
    if (OnDragEnd) OnDragEnd();
}

void TAnimeBox::contextMenuEvent(QContextMenuEvent* event) {
    if (OnContextMenu) OnContextMenu(event->globalPos());
}

} // namespace vell
