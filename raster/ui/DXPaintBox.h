#pragma once
// The small preview control of the dialogs: shows its own surface at its natural size, centred or
// not, stretched to the control, or fitted with the aspect ratio kept. The document window's canvas
// control derives from it.
#include <cstdint>
#include <memory>

#include <QImage>
#include <QWidget>

#include "platform/Geometry.h"
#include "raster/DIB.h"

namespace vell {

class TCustomDXPaintBox : public QWidget {
    Q_OBJECT
public:
    // A new control is 105 x 105 pixels.
    explicit TCustomDXPaintBox(QWidget* parent = nullptr);
    ~TCustomDXPaintBox() override;

    // The owned surface. Change its pixels in place and call update(), or hand a surface to SetDIB.
    TDIB& GetDIB() { return *FDIB; }
    // Shares source's image with the owned surface and repaints (nothing when source is the owned one).
    void SetDIB(TDIB& source);
    // The owned surface's palette handle.
    TPaletteHandle GetPalette() { return FDIB->GetPalette(); }

    bool GetAutoStretch() const { return FAutoStretch; }
    void SetAutoStretch(bool value);
    bool GetCenter() const { return FCenter; }
    void SetCenter(bool value);
    bool GetKeepAspect() const { return FKeepAspect; }
    void SetKeepAspect(bool value);
    bool GetStretch() const { return FStretch; }
    void SetStretch(bool value);
    // 0 shows the image's own width or height; a negative value is stored as 0.
    int32_t GetViewWidth() const { return FViewWidth; }
    void SetViewWidth(int32_t value);
    int32_t GetViewHeight() const { return FViewHeight; }
    void SetViewHeight(int32_t value);

    // Where Paint puts the image in client coordinates (the image is stretched when the size differs
    // from its own); empty for an empty surface.
    TRect GetDrawRect() const;

protected:
    // Draws the surface at GetDrawRect, clipped to what needs painting.
    virtual void Paint(QPainter& painter);
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<TDIB> FDIB;
    bool FAutoStretch = false;
    bool FCenter = false;
    bool FKeepAspect = false;
    bool FStretch = false;
    int32_t FViewWidth = 0;
    int32_t FViewHeight = 0;
};

class TDXPaintBox : public TCustomDXPaintBox {
    Q_OBJECT
public:
    using TCustomDXPaintBox::TCustomDXPaintBox;
};

// The surface's pixels as a platform image of the same meaning, copied row by row where the layouts
// agree (the fourth bytes of 32 bits are no part of the colour).
QImage DIBPicture(TDIB& dib);

// The size (width, height) scaled by min(areaWidth / width, areaHeight / height) in single precision,
// each side rounded halves to even.
TPoint FitSize(int32_t width, int32_t height, int32_t areaWidth, int32_t areaHeight);

} // namespace vell
