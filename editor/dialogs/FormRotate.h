#pragma once
// The angle, placement and smoothing of a rotation, with the rotated image previewed in a box while
// they change. The dialog changes no image itself: the opener rotates with what comes back.
#include <cstdint>
#include <memory>

#include "services/ui/FormLang.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QScrollBar;
class QSpinBox;
class QToolButton;

namespace vell {

class TDIBSurface;
class TDXPaintBox;

struct TRotateParams {
    // Degrees, 0 up to 360.
    double Angle = 0;
    bool Antialias = false;
    // Centre the rotated image on the source; unchecked, the offsets place it.
    bool Center = true;
    // In only: the floating selection and the all-frames rotation have no placement.
    bool CenterEnabled = true;
    // In only: the preview shows the whole rotated box.
    bool AllFrames = false;
    // Out: where the rotated box's top-left lands, relative to the source's.
    int32_t OffsetX = 0;
    int32_t OffsetY = 0;
    // In only: the image to rotate, kept alive by the caller.
    TDIBSurface* Source = nullptr;
};

class TFormRotate : public TFormLang {
    Q_OBJECT
public:
    // The preview box's size: fixed, since a widget has no final size before it is shown.
    static constexpr int32_t BoxSize = 200;

    explicit TFormRotate(QWidget* parent = nullptr);
    ~TFormRotate() override;

    void SetParams(const TRotateParams& params);
    TRotateParams GetParams() const;

    // The source image: builds the scaled preview copy and the rotated preview.
    void SetSource(TDIBSurface& source);
    void SetAngle(double degrees);
    double GetAngle() const;
    void SetAntialias(bool value);
    bool GetAntialias() const;
    // The rotated box's top-left relative to the source's: centred, or the position controls.
    void GetOffset(int32_t& x, int32_t& y) const;
    // The preview's scale, 16.16 fixed point.
    int64_t PreviewFactor() const { return FFactor; }

    QScrollBar* ScrollAngle = nullptr;
    QDoubleSpinBox* SpinAngle = nullptr;
    QCheckBox* CheckCenter = nullptr;
    QScrollBar* ScrollX = nullptr;
    QScrollBar* ScrollY = nullptr;
    QSpinBox* SpinX = nullptr;
    QSpinBox* SpinY = nullptr;
    QCheckBox* CheckAnti = nullptr;
    TDXPaintBox* PaintBox = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AngleChanged(bool fromScroll);
    void PositionChanged(bool fromScroll);
    void CenterChanged();
    void RotatePreview();
    void Redraw();

    std::unique_ptr<TDIBSurface> FRotated;
    std::unique_ptr<TDIBSurface> FPreview;
    int64_t FFactor = 65536;
    int32_t FSourceWidth = 1;
    int32_t FSourceHeight = 1;
    bool FSetting = false;
    bool FDragging = false;
    int32_t FLastX = 0;
    int32_t FLastY = 0;
    bool FAllFrames = false;
    QLabel* LabelX = nullptr;
    QLabel* LabelY = nullptr;
};

// Shows the dialog modally over parent with params (Source set); on OK params take the angle,
// smoothing, centring and offsets and the result is true.
bool ExecuteFormRotate(QWidget* parent, TRotateParams& params);

} // namespace vell
