#pragma once
// The effects: one of thirteen image effects with its parameters, shown on a pannable preview of a
// 24-bit working copy of the image. The light effects put a disc with four size handles on the
// preview; dragging one past the preview's edge pans the view.
#include <cstdint>
#include <functional>
#include <memory>

#include <QWidget>

#include "raster/DIBSurface.h"
#include "services/ui/FormLang.h"

class QCheckBox;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QSpinBox;
class QStackedWidget;
class QTimer;

namespace vell {

enum TEffectIndex {
    efOriginal,
    efBlur,
    efBlurMore,
    efSharpen,
    efSharpenMore,
    efNoise,
    efMosaic,
    efFindEdges,
    efFindEdges2,
    efEmboss,
    efEmbossMore,
    efLight,
    efSpotlight,
    efButtonize,
    efCount
};

// The parameters of every effect, remembered for the rest of the run.
struct TEffectValues {
    int32_t Effect = efOriginal;
    int32_t NoiseAmount = 80;
    int32_t MosaicX = 4, MosaicY = 4;
    bool MosaicSync = true;
    // Light and spotlight: centre, radius, colour ($00BBGGRR).
    int32_t LightX[2] = {0, 0}, LightY[2] = {0, 0}, LightSize[2] = {20, 20},
            LightColor[2] = {0xFFFFFF, 0xFFFFFF};
    int32_t ButtonBorder = 2, ButtonDepth = 50;
    bool ButtonPressed = false;
};

// The effect with those values on a 24-bit surface (noise with the seed given).
void ApplyEffect(TDIBSurface& surface, int32_t effect, const TEffectValues& values, uint32_t seed,
                 const std::function<void(int32_t, int32_t)>& progress = {});

class TFormEffect;

// The preview box: the working surface at the scroll offset over a checker, and the light disc.
class TEffectPreview : public QWidget {
    Q_OBJECT
public:
    explicit TEffectPreview(TFormEffect& form);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TFormEffect& FForm;
};

class TFormEffect : public TFormLang {
    Q_OBJECT
public:
    explicit TFormEffect(QWidget* parent = nullptr);
    ~TFormEffect() override;

    // Copies the image and selects the remembered effect; the preview shows the pixels transparent where
    // shownAlpha (an 8-bit plane of the image's size, none for all opaque) has them so. Raises, with a
    // message the user can read, when the copies do not fit in memory.
    void SetSource(TDIBSurface& image, TDIBSurface* shownAlpha = nullptr);
    // The 24-bit result; owned by the dialog.
    TDIBSurface* GetResult();
    void SelectEffect(int32_t index);
    int32_t SelectedEffect() const;

    // The drag modes of the preview: pan, move the light, the top, right, bottom and left handles.
    enum TDragMode { dmPan, dmLight, dmTop, dmRight, dmBottom, dmLeft };
    int32_t HitTest(QPoint point) const;
    QPoint ScrollOffset() const { return FScroll; }
    bool Dragging() const { return FDragging; }
    bool ScrollTimerActive() const;
    // One tick of the drag's scroll timer.
    void ScrollTick();

    // What the dialog shows now (the parameters, remembered when it closes with OK).
    const TEffectValues& Values() const { return FValues; }
    // The remembered values for the rest of the run.
    static TEffectValues& Remembered();

    QListWidget* ListBox = nullptr;
    TEffectPreview* PaintBox = nullptr;
    QStackedWidget* Pages = nullptr;
    QGroupBox* PageBox = nullptr;
    QScrollBar* NoiseAmount = nullptr;
    QSpinBox* SpinNoise = nullptr;
    QScrollBar* MosaicX = nullptr;
    QSpinBox* SpinMosaicX = nullptr;
    QScrollBar* MosaicY = nullptr;
    QSpinBox* SpinMosaicY = nullptr;
    QCheckBox* CheckSync = nullptr;
    QSpinBox* SpinLightX = nullptr;
    QSpinBox* SpinLightY = nullptr;
    QScrollBar* ScrollLightSize = nullptr;
    QSpinBox* SpinLightSize = nullptr;
    QFrame* Shape = nullptr;
    QPushButton* btnLightCol = nullptr;
    QScrollBar* ScrollBorder = nullptr;
    QSpinBox* SpinBorder = nullptr;
    QScrollBar* ScrollDepth = nullptr;
    QSpinBox* SpinDepth = nullptr;
    QCheckBox* CheckPush = nullptr;
    QProgressBar* Progress = nullptr;
    QDialogButtonBox* Buttons = nullptr;

public slots:
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TEffectPreview;
    QWidget* MakeNoisePage();
    QWidget* MakeMosaicPage();
    QWidget* MakeLightPage();
    QWidget* MakeButtonPage();
    void Pair(QScrollBar* bar, QSpinBox* spin, const std::function<void(bool fromBar)>& changed);
    void LoadControls();
    void RunEffect();
    void Apply();
    void NoiseChanged(bool fromBar);
    void MosaicChanged(bool fromBar, bool xChanged);
    void LightChanged(bool fromBar);
    void ButtonChanged();
    void ChooseLightColor();
    void UpdateOk();
    bool LightVisible() const;
    int LightSlot() const;
    QPoint ClampScroll(QPoint offset) const;
    void SetScroll(QPoint offset);
    void Paint(QPainter& painter);
    void Press(QPoint point, Qt::MouseButton button);
    void Move(QPoint point);
    void Release();

    TDIBSurface FSource;
    TDIBSurface FWorking;
    // How transparent each pixel shows in the preview; empty for all opaque.
    TDIBSurface FShownAlpha;
    std::unique_ptr<TDIBSurface> FResult;
    TEffectValues FValues;
    uint32_t FSeed = 0;
    QPoint FScroll;
    bool FDragging = false;
    QPoint FAnchor;
    int32_t FDragMode = dmPan;
    QPoint FLight;
    int32_t FRadius = 20;
    QTimer* FScrollTimer = nullptr;
    bool FLoading = false;
    bool FSyncing = false;
};

} // namespace vell
