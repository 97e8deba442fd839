#pragma once
// The scroll host of a document window's canvas: a content extent of up to 32 bits per side that is
// never held as a whole, two scroll bars and a size grip in their corner. The one child that shows the
// content (TDXPaintBoxEx) covers only the visible part; its view buffer is composed at the zoom.
#include "platform/Geometry.h"
#include "raster/DIBSurface.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

class QScrollBar;
class QSizeGrip;

namespace vell {

// The corner between the two bars; carries a size grip while it is active and the window is normal.
class TGripPanel : public QWidget {
    Q_OBJECT
public:
    explicit TGripPanel(QWidget* parent = nullptr);
    void SetActive(bool active);
    bool GetActive() const { return FActive; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool FActive = false;
    QSizeGrip* FSizeGrip = nullptr;
};

class TBigScrollBox : public QWidget {
    Q_OBJECT
public:
    explicit TBigScrollBox(QWidget* parent = nullptr);
    ~TBigScrollBox() override;

    // Scroll bar thickness and grip side in pixels.
    static int32_t BarSize();

    void SetExtent(int32_t width, int32_t height);
    TPoint GetExtent() const { return FExtent; }
    // Values <= 0 become 1.
    void SetStep(int32_t x, int32_t y);
    TPoint GetStep() const { return FStep; }
    void SetGripVisible(bool value);
    bool GetGripVisible() const { return FGripVisible; }

    // The visible part of the content, in content coordinates.
    TRect ContentRect() const;
    // ContentRect snapped to whole steps, one more step at the right and bottom while content follows.
    TRect VisibleRect() const;
    // Client areas right of and below the visible content; false when there is none.
    bool RightSlack(TRect& rect) const;
    bool BottomSlack(TRect& rect) const;
    bool HorzBarVisible() const;
    bool VertBarVisible() const;
    // Centres the client on the content point (x, y), in whole steps.
    void ScrollTo(int32_t x, int32_t y);
    // Moves the visible bars; OnScroll fires once when a position changed.
    void ScrollBy(int32_t dx, int32_t dy);
    TPoint ScrollPos() const;
    // The area without the visible bars.
    QRect GetClientRect() const;

    QScrollBar* HorzBar() const { return FHorzBar; }
    QScrollBar* VertBar() const { return FVertBar; }
    TGripPanel* Grip() const { return FGrip; }

    std::function<void(QWidget* sender)> OnScroll;
    std::function<void(QWidget* sender, QPainter& painter)> OnPaint;
    std::function<void(QWidget* sender)> OnResize;

    void UpdateBars();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BarChanged();

    QScrollBar* FHorzBar;
    QScrollBar* FVertBar;
    TGripPanel* FGrip;
    TPoint FExtent{0, 0};
    TPoint FStep{1, 1};
    bool FGripVisible = true;
    bool FInLayout = false;
    bool FScrollMuted = false;
};

// The paint box of the canvas: shows its 24-bit view buffer at the top left, then whatever the
// after-paint event draws over it (tool feedback); the parts of the box past Hatch's right and bottom
// (the slack beyond the image) are hatched.
class TDXPaintBoxEx : public QWidget {
    Q_OBJECT
public:
    explicit TDXPaintBoxEx(QWidget* parent = nullptr);

    TDIBSurface ViewBuffer;
    // Box coordinates from which on the box shows no image; INT32_MAX: none.
    int32_t SlackLeft = INT32_MAX;
    int32_t SlackTop = INT32_MAX;

    // Draws over the box's own copy of the view buffer (never over the buffer itself) within area,
    // before it goes to the screen: the tools' inverted feedback.
    std::function<void(QWidget* sender, QImage& picture, const QRect& area)> OnAfterPaint;
    std::function<void(QWidget* sender)> OnMouseEnter;
    std::function<void(QWidget* sender)> OnMouseLeave;
    std::function<void(QWidget* sender, QMouseEvent* event)> OnMouseDown;
    std::function<void(QWidget* sender, QMouseEvent* event)> OnMouseMove;
    std::function<void(QWidget* sender, QMouseEvent* event)> OnMouseUp;

    // A copy of the whole view buffer, without the feedback (tests, the loupe).
    QImage Picture();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Copies area of the view buffer into FPicture (sized to the buffer); false without a buffer.
    bool UpdatePicture(const QRect& area);

    QImage FPicture;
};

} // namespace vell
