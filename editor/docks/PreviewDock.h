#pragma once
// The preview tool window: the animation player and the box it draws into. The window follows the
// active document window, shows the part of the frame around the centre of that window's canvas (or
// where the user dragged it), and keeps zoom, tiling and the background choice. Fitting the window to
// the image never makes it larger than the screen's free area.
#include "editor/shell/DocumentWindow.h"
#include "platform/Geometry.h"

#include <QDockWidget>
#include <QPoint>

#include <cstdint>
#include <memory>

class QAction;
class QMenu;
class QPainter;

namespace vell {

class TAnimeBox;
class TAnimePlay;
class TFormMain;

class TPreviewDock : public QDockWidget {
    Q_OBJECT
public:
    // Joins main's right dock area and becomes the home of main's player.
    explicit TPreviewDock(TFormMain& main);
    ~TPreviewDock() override;
    // main's preview window; nullptr without one.
    static TPreviewDock* Of(const TFormMain& main);

    TAnimePlay& Player() const { return *FPlayer; }
    TAnimeBox* AnimeBox() const { return FBox; }
    QMenu* Popup() const { return FPopup; }
    QAction* FitWindowAction() const { return FFitAction; }

    // Binds the player to the active document (when it shows another) and centres the view on what
    // that document's window shows; repaint repaints the box at once.
    void UpdatePreviewView(bool repaint);
    // While floating: the box becomes the frame's size at the zoom (three times that when tiled), as
    // far as the screen's free area allows.
    void FitPreviewToImage();
    void SetPreviewZoom(int32_t percent);
    // 100 without a bound document.
    int32_t GetPreviewZoom() const;
    bool GetPreviewTile() const;
    void SetPreviewTile(bool value);
    // The document window the preview follows; an activated window becomes it.
    void SetPreviewSource(TDocumentWindow* window);
    TDocumentWindow* PreviewSource() const;
    // The player's veto: nothing plays while no document window is active or the window is hidden.
    void AnimePlayCanPlay(bool& veto) const;
    // The current frame changed: a paused preview shows the new one.
    void CurrentFrameChanged();

    // The play and pause commands; jump: 1 the first frame of the repeat section, 2 the current frame.
    void Play();
    void TogglePause();
    void PlayFrom(uint8_t jump);
    void SetFillWithBGColor(bool value);
    void SetAutoFitToImage(bool value);

    // The preview's view for a box of width x height with the frame plane width x height at zoom,
    // centred on centre as far as the plane allows.
    static TRect CentredView(int32_t planeWidth, int32_t planeHeight, int32_t zoom, int32_t boxWidth,
                             int32_t boxHeight, TPoint centre);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildPopup();
    void ApplySettings();
    // The frame plane's size, tripled when tiled; false without a layer stack to show.
    bool PlaneSize(int32_t& width, int32_t& height) const;
    // Centres the view for a box of boxWidth x boxHeight on the active window's canvas.
    void ApplyView(int32_t boxWidth, int32_t boxHeight);
    void WindowRecentre(TDocumentWindow* window);
    void AnimeBoxMouseDown(QPoint pos);
    void AnimeBoxMouseMove(QPoint pos);
    void AnimeBoxPaintBackground(QPainter& painter, const QRect& rect) const;
    void AnimeBoxResize();

    TFormMain& FMain;
    TAnimeBox* FBox = nullptr;
    std::unique_ptr<TAnimePlay> FPlayer;
    QMenu* FPopup = nullptr;
    QAction* FFitAction = nullptr;
    TDocumentWindowRef FSource;
    bool FDragging = false;
    QPoint FLast;
    // Fitting resizes the window, whose resize would fit again.
    bool FFitting = false;
};

} // namespace vell
