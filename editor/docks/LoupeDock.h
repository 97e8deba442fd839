#pragma once
// The loupe tool window: the pixels around the canvas pointer of the active document window, magnified
// 4 to 32 times, with the pixel grid, the selection outline, the tool's drag feedback and the pointer's
// pixel framed; the pointer's image position in a label below.
#include "platform/Geometry.h"
#include "raster/DIBSurface.h"

#include <QImage>
#include <QWidget>

#include <chrono>
#include <cstdint>

class QFrame;
class QLabel;
class QMenu;
class QPainter;

namespace vell {

class TDocumentWindow;
class TFormMain;

// Where the image shows in the loupe: the image rectangle x0, y0, nx x ny (x0 or y0 is -1 when a hatched
// column or row shows before the image) drawn at ox, oy in dw x dh.
struct TLoupeGeometry {
    int32_t X0 = 0, Y0 = 0, NX = 0, NY = 0, OX = 0, OY = 0, DW = 0, DH = 0;
};
TLoupeGeometry LayoutGeometry(int32_t imageWidth, int32_t imageHeight, int32_t boxWidth, int32_t boxHeight,
                              int32_t zoom, TPoint centre);
// The magnifications the loupe offers; any other stored value becomes the nearest of them.
int32_t ClampLoupeZoom(int32_t zoom);

class TLoupeDock : public QWidget {
    Q_OBJECT
public:
    explicit TLoupeDock(TFormMain& main, QWidget* parent = nullptr);
    // main's loupe window; nullptr without one.
    static TLoupeDock* Of(const TFormMain& main);

    // Composes the loupe around the active window's pointer and shows it.
    void PaintLoupePaint();
    void LayoutLoupe();
    void SetLoupeZoom(int32_t zoom);
    int32_t LoupeZoom() const;

    const QImage& Picture() const { return FPicture; }
    const TLoupeGeometry& Geometry() const { return FGeometry; }
    QWidget* PaintLoupe() const { return FPaintLoupe; }
    QLabel* LabelLoupe() const { return FLabelLoupe; }
    QMenu* PopupLoupe() const { return FPopupLoupe; }

protected:
    // Shown again, the label says where the pointer is now, as the picture does.
    void showEvent(QShowEvent* event) override;

private:
    // The label: the active window's pointer position, empty without a window.
    void ShowPosition();
    // The selection timer stepped window's outline.
    void OutlineStepped(TDocumentWindow* window);
    void BuildPopup();
    // The drag feedback of the active window at the loupe's geometry; the dash steps at most every 100 ms
    // unless forced.
    void LoupeFeedback(TDocumentWindow& window, bool force);
    void PaintCursorCell(QPainter& painter, TPoint centre) const;

    TFormMain& FMain;
    QWidget* FPaintLoupe = nullptr;
    QFrame* FBevelLoupe = nullptr;
    QLabel* FLabelLoupe = nullptr;
    QMenu* FPopupLoupe = nullptr;
    TDIBSurface FBuffer;
    QImage FPicture;
    TLoupeGeometry FGeometry;
    int32_t FDashPhase = 0;
    std::chrono::steady_clock::time_point FDashTime{};
};

} // namespace vell
