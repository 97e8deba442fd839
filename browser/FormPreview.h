#pragma once
// The browser's preview window: one file at a chosen zoom over a checkerboard in a scroll area, its
// frames played, with copy, open and open-in-editor commands whose shortcuts work only in this window.
// A file that cannot be read leaves the last picture in place and says why.
#include "browser/PreviewImage.h"
#include "services/ui/FormLang.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QAbstractNativeEventFilter>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QScrollArea;
class QTimer;

namespace vell {

class TFormPopupImg;

// What the preferences say about fitting a newly loaded picture.
struct TPreviewOptions {
    bool ZoomInPreview = true;
    bool ZoomInPreviewPixelPerfect = false;
    bool ZoomInPreviewNoZoomOut = false;
};

// Zoom indexes: 0 fits the window, then 0.1, 0.25, 0.5, 0.75, 1 (actual size), 2, 4, 8.
constexpr std::array<double, 9> PreviewZoomTable{0, 0.1, 0.25, 0.5, 0.75, 1, 2, 4, 8};
constexpr int32_t PreviewZoomFit = 0;
constexpr int32_t PreviewZoomActual = 5;
// The factor that fits width x height into clientWidth x clientHeight. loading: the layout of a fresh
// load, where pixel-perfect cuts an enlargement to its whole part and no-zoom-out keeps a reduction at 1.
double PreviewFitFactor(int32_t width, int32_t height, int32_t clientWidth, int32_t clientHeight,
                        bool loading, const TPreviewOptions& options);

// The paint box: composes only the part of the picture a paint asks for.
class TPreviewBox : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewBox(TFormPopupImg* owner, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    TFormPopupImg* FOwner;
};

// Runs came once, when the window system tells of a change of a property of window.
class TPropertyNews : public QAbstractNativeEventFilter {
public:
    TPropertyNews(WId window, std::function<void()> came);
    ~TPropertyNews() override;
    TPropertyNews(const TPropertyNews&) = delete;
    TPropertyNews& operator=(const TPropertyNews&) = delete;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    WId FWindow;
    std::function<void()> FCame;
};

class TFormPopupImg : public TLangFormOf<QWidget> {
    Q_OBJECT
public:
    // owner: the main window (the preview stays above it). savedRect: where the last preview was; used
    // only when it lies on a screen.
    TFormPopupImg(QWidget* owner, const QRect& savedRect);
    ~TFormPopupImg() override;

    void SetOptions(const TPreviewOptions& options) { FOptions = options; }
    // Shows path. A file that is gone changes only the name line; one that cannot be read (or is no
    // regular file) is reported in a box and the last picture stays; with none the window closes.
    void LoadFile(const std::string& path);
    // Shows a picture read elsewhere under the name of path.
    void ShowImage(std::unique_ptr<TPreviewImage> image, const std::string& path);
    // Told the window's place and size when it goes.
    std::function<void(const QRect& rect)> OnClosed;

    const std::string& Path() const { return FPath; }
    TPreviewImage* Image() const { return FImage.get(); }
    int32_t CurrentFrame() const { return FFrame; }
    int32_t ZoomIndex() const { return FZoomIndex; }
    void SetZoomIndex(int32_t index);
    // Zoom step +1 or -1; from fit it goes to actual size.
    void ZoomStep(int32_t step);
    bool Paused() const { return FPaused; }
    // Whether the animation timer runs (only for pictures of several frames that are not paused).
    bool Animating() const;
    TPreviewBox* PaintBox() const { return FPaintBox; }
    QScrollArea* ScrollBox() const { return FScrollBox; }
    QLabel* InfoLabel() const { return FLabel; }
    // The animation step for elapsed ms: true when the frame changed.
    bool Animate(int32_t elapsed);
    // The paint box's work, for the box itself.
    void PaintPart(QPainter& painter, const QRect& rect);
    void BeginGrab(const QPoint& globalPos);
    void MoveGrab(const QPoint& globalPos);
    void EndGrab();
    // What Escape, Space and a click do: the window goes as closing it does (OnClosed, then deleted), and
    // keys that still come to it go on to the browser.
    void Dismiss();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildActions();
    void ApplyLayout(bool loading);
    void ShowFrame(int32_t frame);
    void UpdateActions();
    void RestartTimer();
    void TimerTick();
    QSize ClientSize() const;
    // A key that reaches the closed window goes to its owner's focus widget.
    void PassKeyToOwner(QKeyEvent* event);
    // Closed: deleted once the keyboard is seen elsewhere.
    void GoOnceTheKeyboardLeft();
    // The keyboard goes to the browser before this window hides.
    void GiveKeyboardBack();
    std::unique_ptr<TPropertyNews> FKeysDone;

    std::string FPath;
    std::unique_ptr<TPreviewImage> FImage;
    TPreviewOptions FOptions;
    int32_t FFrame = 0;
    int32_t FRemainingDelay = 0;
    int32_t FZoomIndex = PreviewZoomActual;
    bool FPaused = false;
    bool FPressed = false;
    bool FMoved = false;
    QPoint FLastPos;
    QElapsedTimer FTick;

    QScrollArea* FScrollBox = nullptr;
    TPreviewBox* FPaintBox = nullptr;
    QLabel* FLabel = nullptr;
    QTimer* FTimerAnime = nullptr;
    QMenu* FPopupMenu = nullptr;

    QAction* actCopy = nullptr;
    QAction* actCopyPath = nullptr;
    QAction* actVell = nullptr;
    QAction* actOpen = nullptr;
    QAction* actFolder = nullptr;
    QAction* actPause = nullptr;
    QAction* actNext = nullptr;
    QAction* actPrevious = nullptr;
    QAction* ActZoomInc = nullptr;
    QAction* actZoomDec = nullptr;
    QAction* actZoomActualSize = nullptr;
    QAction* actZoomAuto = nullptr;
};

} // namespace vell
