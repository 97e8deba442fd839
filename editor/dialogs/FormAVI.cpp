/*
 * Lets the user pick a start frame, an end frame and a rate, or one single frame, and previews the
 * choice. Each slider is tied to a spin box, and moving either one only notes its frame as
 * pending. A timer decodes and paints the pending frame once a second, so dragging over many
 * frames does not decode each of them. SetParams fills the ranges, the mode and the decoder, and
 * GetParams reads them back together with the choice.
 */
#include "editor/dialogs/FormAVI.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "raster/DIBSurface.h"
#include "raster/ui/DXPaintBox.h"

namespace vell {

TFormAVIDialog::TFormAVIDialog(QWidget* parent) : TFormLang(parent) {
    setWindowTitle("AVI");
    setObjectName("FormAVI");
    auto* layout = new QVBoxLayout(this);
    PaintBox = new TDXPaintBox(this);
    PaintBox->setObjectName("PaintBox");
    PaintBox->SetStretch(true);
    PaintBox->SetKeepAspect(true);
    PaintBox->SetCenter(true);
    PaintBox->setMinimumSize(240, 180);
    layout->addWidget(PaintBox, 1);

    auto* grid = new QGridLayout;
    auto makeTrack = [this](const char* name) {
        auto* track = new QSlider(Qt::Horizontal, this);
        track->setObjectName(name);
        track->setTickPosition(QSlider::TicksBelow);
        return track;
    };
    auto makeSpin = [this](const char* name) {
        auto* spin = new QSpinBox(this);
        spin->setObjectName(name);
        return spin;
    };
    auto* labelSt = new QLabel(DialogLabel("AVI", "StartFrame", 'S', "Start frame"), this);
    TrackSt = makeTrack("TrackSt");
    SpinSt = makeSpin("SpinSt");
    labelSt->setBuddy(SpinSt);
    LabelEd = new QLabel(DialogLabel("AVI", "EndFrame", 'E', "End frame"), this);
    TrackEd = makeTrack("TrackEd");
    SpinEd = makeSpin("SpinEd");
    LabelEd->setBuddy(SpinEd);
    LabelRate = new QLabel(DialogLabel("AVI", "FrameRate", 'R', "Frame rate"), this);
    SpinRate = makeSpin("SpinRate");
    SpinRate->setRange(1, 100);
    SpinRate->setValue(100);
    SpinRate->setSuffix("%");
    LabelRate->setBuddy(SpinRate);
    grid->addWidget(labelSt, 0, 0);
    grid->addWidget(TrackSt, 0, 1);
    grid->addWidget(SpinSt, 0, 2);
    grid->addWidget(LabelEd, 1, 0);
    grid->addWidget(TrackEd, 1, 1);
    grid->addWidget(SpinEd, 1, 2);
    grid->addWidget(LabelRate, 2, 0);
    grid->addWidget(SpinRate, 2, 2);
    layout->addLayout(grid);
    QDialogButtonBox* buttons = MakeOkCancel(this);
    BtnOk = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);

    Pair(TrackSt, SpinSt);
    Pair(TrackEd, SpinEd);
    Timer = new QTimer(this);
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, &TFormAVIDialog::TimerTimer);
    // Ticks that come before SetParams do nothing, as no decoder is set yet.
    Timer->start();
}

void TFormAVIDialog::Pair(QSlider* track, QSpinBox* spin) {
    connect(track, &QSlider::valueChanged, this, [this, track, spin](int value) {
        // Also runs when the spin box moved the slider. FPairing is set then, so the value is not
        // written back, but the pending frame and the OK button are still refreshed.
        if (!FPairing) {
            FPairing = true;
            spin->setValue(value);
            FPairing = false;
        }
        FPending = track->value();
        UpdateOk();
    });
    connect(spin, &QSpinBox::valueChanged, this, [this, track](int value) {
        if (FPairing) return;
        FPairing = true;
        track->setValue(value);
        FPairing = false;
        FPending = track->value();
        UpdateOk();
    });
}

void TFormAVIDialog::UpdateOk() {
    // Crossed ends are not corrected, they only block OK: start 30 with end 20 disables it. In
    // one-frame mode the end slider does not count.
    BtnOk->setEnabled(FSingle || TrackEd->value() >= TrackSt->value());
}

void TFormAVIDialog::SetParams(const TAviRangeParams& params) {
    const int32_t first = params.FirstFrame;
    // A last frame below the first shrinks the range to the first frame alone.
    const int32_t last = std::max(params.FirstFrame, params.LastFrame);
    for (QSlider* track : {TrackSt, TrackEd})
        track->setRange(first, last);
    // The spin boxes need their range before any slider moves: at Qt's default of 0 to 99, a
    // slider set to 500 would leave its spin box at 99.
    for (QSpinBox* spin : {SpinSt, SpinEd})
        spin->setRange(first, last);
    TrackSt->setValue(first);
    TrackEd->setValue(last);
    // Aims at about 20 ticks: 0 to 500 gives a step of 25. Under 20 frames the division gives 0,
    // which max lifts to 1.
    const int step = std::max(1, (last - first) / 20);
    for (QSlider* track : {TrackSt, TrackEd}) {
        track->setTickInterval(step);
        track->setPageStep(step);
    }
    FDecoder = params.Decoder;
    // Forgets the earlier picture, so a new clip is drawn even when it starts at the same frame
    // number.
    FShown = -1;
    // The setValue calls above run the handlers from Pair and can leave the end frame pending;
    // this puts the preview back on the start.
    FPending = TrackSt->value();
    FSingle = params.SingleFrame;
    // The start controls stay enabled, since they choose the frame in one-frame mode.
    for (QWidget* w : std::initializer_list<QWidget*>{LabelEd, TrackEd, SpinEd, LabelRate, SpinRate})
        w->setEnabled(!FSingle);
    UpdateOk();
}

TAviRangeParams TFormAVIDialog::GetParams() const {
    TAviRangeParams params;
    // The limits come from the slider, so a last frame that SetParams raised to the first is
    // returned raised.
    params.FirstFrame = TrackSt->minimum();
    params.LastFrame = TrackSt->maximum();
    params.SingleFrame = FSingle;
    params.Decoder = FDecoder;
    params.StartFrame = TrackSt->value();
    params.EndFrame = FSingle ? params.StartFrame : TrackEd->value();
    params.RatePercent = std::max(1, SpinRate->value());
    return params;
}

void TFormAVIDialog::TimerTimer() {
    if (!FDecoder || FPending < 0 || FPending == FShown) return;
    TDIBSurface frame;
    frame.SetSwappable(false);
    // Noted before decoding, so a frame that fails is not tried again at every tick, only after
    // another frame has had its turn.
    FShown = FPending;
    // A frame that does not decode leaves the last picture up.
    if (!FDecoder(FPending, frame) || frame.Width <= 0) return;
    if (frame.BitCount != 24) frame.SetBitCount(24);
    PaintBox->SetDIB(frame);
}

bool ExecuteFormAVI(QWidget* parent, TAviRangeParams& params) {
    return ExecuteForm<TFormAVIDialog>(parent, params);
}

} // namespace vell
