/*
 * Edits a layer's name, transparent colour and opacity, and reports colour and opacity changes
 * while the dialog is still open. Values enter through SetParams and leave through GetParams; in
 * between the widgets themselves hold them, so there is no second copy to keep in step. The spin
 * box and the slider mirror each other through AlphaChanged, which ends in Changed, and that hands
 * the opener a full snapshot. A new name is not announced, but it travels in the next snapshot.
 */
#include "editor/dialogs/FormLayerProp.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/PickFromImage.h"
#include "editor/dialogs/TransColorEdit.h"

namespace vell {

TFormLayerProp::TFormLayerProp(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormLayerProp");
    setWindowTitle(DialogText("Common", "Properties", "Properties"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;

    auto* labelName = new QLabel(DialogLabel("Common", "Name", 'N', "Name"), this);
    EditName = new QLineEdit(this);
    EditName->setObjectName("EditName");
    EditName->setMinimumWidth(200);
    labelName->setBuddy(EditName);
    grid->addWidget(labelName, 0, 0);
    grid->addWidget(EditName, 0, 1);

    FTrans = new TTransColorEdit(this);
    FTrans->OnChange = [this] { Changed(); };
    grid->addWidget(new QLabel(DialogColon("Common", "Transparency", "Transparency"), this), 1, 0);
    grid->addLayout(FTrans->Row(), 1, 1);

    LabelAlpha = new QLabel(DialogLabel("Common", "Opacity", 'O', "Opacity"), this);
    LabelAlpha->setObjectName("LabelAlpha");
    auto* alphaRow = new QHBoxLayout;
    EditAlpha = new QSpinBox(this);
    EditAlpha->setObjectName("EditAlpha");
    EditAlpha->setRange(0, 255);
    EditAlpha->setValue(255);
    LabelAlpha->setBuddy(EditAlpha);
    TrackAlpha = new QSlider(Qt::Horizontal, this);
    TrackAlpha->setObjectName("TrackAlpha");
    TrackAlpha->setRange(0, 255);
    TrackAlpha->setValue(255);
    TrackAlpha->setTickInterval(16);
    TrackAlpha->setTickPosition(QSlider::TicksBelow);
    TrackAlpha->setMinimumWidth(160);
    LabelPerc = new QLabel(this);
    LabelPerc->setObjectName("LabelPerc");
    // Room for the widest text the label can show, so the slider beside it does not change length
    // as the percentage gains or loses digits.
    LabelPerc->setMinimumWidth(LabelPerc->fontMetrics().horizontalAdvance("100.0%") + 4);
    alphaRow->addWidget(EditAlpha);
    alphaRow->addWidget(TrackAlpha, 1);
    alphaRow->addWidget(LabelPerc);
    grid->addWidget(LabelAlpha, 2, 0);
    grid->addLayout(alphaRow, 2, 1);

    layout->addLayout(grid);
    layout->addWidget(MakeOkCancel(this));

    // Connected after the starting values are set, so building the dialog does not run
    // AlphaChanged.
    connect(EditAlpha, &QSpinBox::valueChanged, this, [this](int value) { AlphaChanged(value, false); });
    connect(TrackAlpha, &QSlider::valueChanged, this, [this](int value) { AlphaChanged(value, true); });

    // Written by hand because nothing else does it for a full opacity: the spin box already stands
    // at 255, and setting an equal value emits no valueChanged.
    LabelPerc->setText(QString::asprintf("%.1f%%", 100.0));
}

TFormLayerProp::~TFormLayerProp() = default;

void TFormLayerProp::SetParams(const TLayerPropParams& params) {
    // Emptied first, so that a second call does not report the new values to the previous
    // callback.
    FOnChange = nullptr;
    FTrans->SetPalette(params.Palette);
    // Depth and palette go in before the colour, since they decide whether its number is a palette
    // index or a raw pixel value.
    FTrans->SetBitCount(params.BitCount);
    FTrans->SetPickSource(params.PickSource);
    SetAlphaEnabled(params.AlphaEnabled);
    SetLayerName(params.Name);
    SetTransparentColor(params.TransparentColor);
    SetAlphaBlend(params.AlphaBlend);
    FTrans->Picker()->SetZoom(params.PickZoom);
    // Only the user's changes are announced, not the values the opener puts in.
    FOnChange = params.OnChange;
}

TLayerPropParams TFormLayerProp::GetParams() const {
    TLayerPropParams params;
    params.BitCount = FTrans->GetBitCount();
    params.Palette = FTrans->GetPalette();
    params.PickSource = FTrans->GetPickSource();
    params.AlphaEnabled = EditAlpha->isEnabled();
    params.Name = GetLayerName();
    params.TransparentColor = GetTransparentColor();
    params.AlphaBlend = GetAlphaBlend();
    params.PickZoom = FTrans->Picker()->GetZoom();
    params.OnChange = FOnChange;
    return params;
}

void TFormLayerProp::SetLayerName(const std::string& name) {
    EditName->setText(QString::fromStdString(name));
}

std::string TFormLayerProp::GetLayerName() const {
    return EditName->text().toStdString();
}

void TFormLayerProp::SetAlphaBlend(int32_t value) {
    // Setting the spin box is enough: its signal moves the slider and the percentage. A value of
    // 300 ends as 255, one of -5 as 0.
    EditAlpha->setValue(std::clamp(value, 0, 255));
}

int32_t TFormLayerProp::GetAlphaBlend() const {
    return EditAlpha->value();
}

void TFormLayerProp::SetAlphaEnabled(bool enabled) {
    // The casts give the list one element type, as the three pointers differ in class.
    for (QWidget* w : {static_cast<QWidget*>(LabelAlpha), static_cast<QWidget*>(EditAlpha),
                       static_cast<QWidget*>(TrackAlpha)})
        w->setEnabled(enabled);
}

void TFormLayerProp::SetTransparentColor(int32_t value) {
    FTrans->SetTransparentColor(value);
}

int32_t TFormLayerProp::GetTransparentColor() const {
    return FTrans->GetTransparentColor();
}

bool TFormLayerProp::IsIndexed() const {
    return FTrans->IsIndexed();
}

TPickFromImage* TFormLayerProp::Picker() const {
    return FTrans->Picker();
}

void TFormLayerProp::AlphaChanged(int32_t value, bool fromSlider) {
    // Setting the other control below emits its own valueChanged, which comes back here and stops
    // at the guard. One edit therefore gives one Changed call.
    if (FAlphaGuard) return;
    FAlphaGuard = true;
    if (fromSlider)
        EditAlpha->setValue(value);
    else
        TrackAlpha->setValue(value);
    FAlphaGuard = false;
    // An opacity of 128 gives 128 / 255 * 100 = 50.19..., shown as 50.2%.
    LabelPerc->setText(QString::asprintf("%.1f%%", value / 255.0 * 100.0));
    Changed();
}

void TFormLayerProp::Changed() {
    if (FOnChange) FOnChange(GetParams());
}

bool ExecuteFormLayerProp(QWidget* parent, TLayerPropParams& params) {
    TFormLayerProp form(parent);
    form.SetParams(params);
    const bool ok = form.exec() == QDialog::Accepted;
    // Read after exec has returned; the form still exists, only hidden, so its widgets keep the
    // values.
    const TLayerPropParams result = form.GetParams();
    params.PickZoom = result.PickZoom;
    // On Cancel the name, colour and opacity in params stay as given. A live preview the callback
    // has made is left for the caller to take back.
    if (!ok) return false;
    params.Name = result.Name;
    params.TransparentColor = result.TransparentColor;
    params.AlphaBlend = result.AlphaBlend;
    return true;
}

} // namespace vell
