#pragma once
// The preview's paint box: the player hands it each frame and it keeps the last one, drawn on every
// paint over the background the owner chooses. Painting never asks the player for a frame (a paint that
// woke the player would draw, update and paint again for ever); the owner wakes the player where the
// place of the picture changes (a resize).
#include "document/AnimePlay.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace vell {

class TAnimeBox : public QWidget, public TAnimePaintTarget {
    Q_OBJECT
public:
    explicit TAnimeBox(QWidget* parent = nullptr);

    // The player that draws here; its tile flag tells a new frame from the next tile of the same one.
    void SetPlayer(TAnimePlay* player) { FPlayer = player; }

    // Called by the player, on any thread: the size as the last resize left it, and the frame.
    int32_t GetWidth() override { return FWidth.load(); }
    int32_t GetHeight() override { return FHeight.load(); }
    void StretchDraw(TDIBSurface& buffer, const TRect& destRect, bool halftone) override;

    // Forgets the last frame (the preview shows nothing but its background).
    void Clear();
    // Whether a frame is kept, and where it goes (several places when tiled).
    bool HasFrame();
    std::vector<QRect> FramePlaces();
    // The kept frame at the size of the player's buffer.
    QImage Frame();

    QSize sizeHint() const override;

    // After each new frame was kept, on the thread that drew it.
    std::function<void()> OnFrameShown;
    // Fills the box behind the frame.
    std::function<void(QPainter& painter, const QRect& rect)> OnPaintBackground;
    // A resize moves the centred picture.
    std::function<void()> OnResize;
    // Left-button drags (pan) and the context menu.
    std::function<void(QPoint pos)> OnDragStart;
    std::function<void(QPoint pos)> OnDragMove;
    std::function<void()> OnDragEnd;
    std::function<void(QPoint globalPos)> OnContextMenu;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void RequestUpdate();

    TAnimePlay* FPlayer = nullptr;
    std::atomic<int32_t> FWidth{0};
    std::atomic<int32_t> FHeight{0};
    // Guards the frame, its places and the smoothing flag.
    std::mutex FLock;
    QImage FFrame;
    std::vector<QRect> FPlaces;
    bool FHalftone = false;
    bool FDragging = false;
};

} // namespace vell
