#pragma once
// The AVI range: which frames of a clip to read (start, end and a frame-rate factor, or one frame),
// previewing the frame under the control last moved.
#include <cstdint>

#include "formats/PipelineServices.h"
#include "services/ui/FormLang.h"

class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;

namespace vell {

class TDXPaintBox;

struct TAviRangeParams {
    // In: the selectable frames, one-frame mode and the preview's decoder (may be empty).
    int32_t FirstFrame = 0;
    int32_t LastFrame = 0;
    bool SingleFrame = false;
    TAviFrameDecoder Decoder;
    // Out. In one-frame mode EndFrame is StartFrame.
    int32_t StartFrame = 0;
    int32_t EndFrame = 0;
    // 1..100; the frame-rate factor is RatePercent / 100.
    int32_t RatePercent = 100;
};

// The window of the AVI range (the windowless interface of formats/ is TFormAVI).
class TFormAVIDialog : public TFormLang {
    Q_OBJECT
public:
    explicit TFormAVIDialog(QWidget* parent = nullptr);

    void SetParams(const TAviRangeParams& params);
    TAviRangeParams GetParams() const;
    // Shows the frame waiting for the preview, if it is not the one shown (the timer's work).
    void TimerTimer();
    // The frame last shown in the preview, -1 none.
    int32_t ShownFrame() const { return FShown; }

private:
    void Pair(QSlider* track, QSpinBox* spin);
    void UpdateOk();

    QSlider* TrackSt = nullptr;
    QSlider* TrackEd = nullptr;
    QSpinBox* SpinSt = nullptr;
    QSpinBox* SpinEd = nullptr;
    QSpinBox* SpinRate = nullptr;
    QLabel* LabelEd = nullptr;
    QLabel* LabelRate = nullptr;
    QPushButton* BtnOk = nullptr;
    TDXPaintBox* PaintBox = nullptr;
    QTimer* Timer = nullptr;
    TAviFrameDecoder FDecoder;
    bool FSingle = false;
    // The frame waiting to be shown (-1 none) and the one shown.
    int32_t FPending = -1;
    int32_t FShown = -1;
    bool FPairing = false;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormAVI(QWidget* parent, TAviRangeParams& params);

} // namespace vell
