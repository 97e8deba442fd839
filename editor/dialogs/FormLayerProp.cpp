#include "editor/dialogs/FormLayerProp.h"

#include <algorithm>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormSelPal.h"
#include "editor/dialogs/PickFromImage.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"
#include "widgets/ColorShape.h"

namespace vell {

namespace {

int32_t QuadColor(const TRGBQuad& q) {
    return int32_t(q.rgbRed) | int32_t(q.rgbGreen) << 8 | int32_t(q.rgbBlue) << 16;
}

} // namespace

TFormLayerProp::TFormLayerProp(QWidget* parent)
    : TFormLang(parent), FFormat(std::make_unique<TDIBSurface>()) {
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

    auto* labelTrans = new QLabel(DialogColon("Common", "Transparency", "Transparency"), this);
    auto* transRow = new QHBoxLayout;
    CheckTrans = new QCheckBox(DialogAccel("Common", "TransparentColor", 'T', "Transparent Color"), this);
    CheckTrans->setObjectName("CheckTrans");
    ShapeTrans = new TColorShape(this);
    ShapeTrans->setFixedSize(ScaleByDpi(32), ScaleByDpi(20));
    ShapeTrans->setObjectName("ShapeTrans");
    ShapeTrans->setCursor(Qt::PointingHandCursor);
    btnPick = new QToolButton(this);
    btnPick->setObjectName("btnPick");
    btnPick->setText(QStringLiteral("\u271A"));
    btnPick->setToolTip(DialogText("Common", "PickFromImage", "Pick from the image"));
    transRow->addWidget(CheckTrans);
    transRow->addWidget(ShapeTrans);
    transRow->addWidget(btnPick);
    transRow->addStretch(1);
    grid->addWidget(labelTrans, 1, 0);
    grid->addLayout(transRow, 1, 1);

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
    LabelPerc->setMinimumWidth(LabelPerc->fontMetrics().horizontalAdvance("100.0%") + 4);
    alphaRow->addWidget(EditAlpha);
    alphaRow->addWidget(TrackAlpha, 1);
    alphaRow->addWidget(LabelPerc);
    grid->addWidget(LabelAlpha, 2, 0);
    grid->addLayout(alphaRow, 2, 1);

    layout->addLayout(grid);
    layout->addWidget(MakeOkCancel(this));

    FPicker = new TPickFromImage(btnPick, this);
    FPicker->OnPick = [this](uint32_t value) { Picked(value); };
    ShapeTrans->OnMouseDown = [this](TColorShape*, QMouseEvent* event) {
        if (event->button() == Qt::LeftButton) SwatchClicked();
    };
    connect(CheckTrans, &QCheckBox::clicked, this, [this] { TransClicked(); });
    connect(EditAlpha, &QSpinBox::valueChanged, this, [this](int value) { AlphaChanged(value, false); });
    connect(TrackAlpha, &QSlider::valueChanged, this, [this](int value) { AlphaChanged(value, true); });

    SetBitCount(24);
    SetTransparentColor(-1);
    LabelPerc->setText(QString::asprintf("%.1f%%", 100.0));
}

TFormLayerProp::~TFormLayerProp() = default;

void TFormLayerProp::SetParams(const TLayerPropParams& params) {
    FOnChange = nullptr;
    FPalette = params.Palette;
    SetBitCount(params.BitCount);
    SetPickSource(params.PickSource);
    SetAlphaEnabled(params.AlphaEnabled);
    SetLayerName(params.Name);
    SetTransparentColor(params.TransparentColor);
    SetAlphaBlend(params.AlphaBlend);
    FPicker->SetZoom(params.PickZoom);
    // Only the user's changes are announced, not the values the opener puts in.
    FOnChange = params.OnChange;
}

TLayerPropParams TFormLayerProp::GetParams() const {
    TLayerPropParams params;
    params.BitCount = FBitCount;
    params.Palette = FPalette;
    params.PickSource = FPickSource;
    params.AlphaEnabled = EditAlpha->isEnabled();
    params.Name = GetLayerName();
    params.TransparentColor = GetTransparentColor();
    params.AlphaBlend = GetAlphaBlend();
    params.PickZoom = FPicker->GetZoom();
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
    EditAlpha->setValue(std::clamp(value, 0, 255));
}

int32_t TFormLayerProp::GetAlphaBlend() const {
    return EditAlpha->value();
}

void TFormLayerProp::SetAlphaEnabled(bool enabled) {
    for (QWidget* w : {static_cast<QWidget*>(LabelAlpha), static_cast<QWidget*>(EditAlpha),
                       static_cast<QWidget*>(TrackAlpha)})
        w->setEnabled(enabled);
}

void TFormLayerProp::SetBitCount(int32_t bitCount) {
    FBitCount = bitCount;
    FFormat->SetSwappable(false);
    FFormat->SetSize(8, 8, bitCount);
}

void TFormLayerProp::SetPickSource(TDIBSurface* source) {
    FPickSource = source;
    FPicker->SetSource(source);
}

const TDIBSurface& TFormLayerProp::FormatSurface() const {
    if (FPickSource != nullptr && FPickSource->Width > 0 && FPickSource->Height > 0) return *FPickSource;
    return *FFormat;
}

void TFormLayerProp::ShowTransparent(bool checked) {
    CheckTrans->setChecked(checked);
    ShapeTrans->setVisible(checked);
    btnPick->setVisible(checked);
    if (!checked) FPicker->Close();
}

void TFormLayerProp::SetTransparentColor(int32_t value) {
    if (value < 0) {
        ShowTransparent(false);
        return;
    }
    ShowTransparent(true);
    if (IsIndexed()) {
        FTransIndex = value;
        ShapeTrans->SetColor(QuadColor(FPalette[size_t(std::clamp(value, 0, 255))]));
        return;
    }
    FTransRaw = value;
    uint8_t r = 0, g = 0, b = 0;
    FormatSurface().PixelToRGB(uint32_t(value), r, g, b, true);
    ShapeTrans->SetColor(int32_t(r) | int32_t(g) << 8 | int32_t(b) << 16);
}

int32_t TFormLayerProp::GetTransparentColor() const {
    if (!CheckTrans->isChecked()) return -1;
    return IsIndexed() ? FTransIndex : FTransRaw;
}

void TFormLayerProp::TransClicked() {
    if (!CheckTrans->isChecked())
        ShowTransparent(false);
    else if (FPickSource != nullptr && FPickSource->Width > 0 && FPickSource->Height > 0)
        SetTransparentColor(int32_t(FPickSource->GetPixel(0, 0) & 0xFFFFFF));
    else
        SetTransparentColor(IsIndexed() ? FTransIndex : FTransRaw);
    Changed();
}

void TFormLayerProp::SwatchClicked() {
    if (IsIndexed()) {
        TSelPalParams pal;
        pal.Palette = FPalette;
        pal.ColorCount = 1 << std::clamp(FBitCount, 1, 8);
        pal.ItemIndex = FTransIndex;
        if (!ExecuteFormSelPal(this, pal)) return;
        SetTransparentColor(pal.ItemIndex);
    } else {
        int32_t color = ShapeTrans->GetColor();
        if (!ChooseColor(this, color)) return;
        const TDIBSurface& format = FormatSurface();
        SetTransparentColor(
            int32_t(format.RGBToPixel(uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16))));
    }
    Changed();
}

void TFormLayerProp::Picked(uint32_t value) {
    // The top byte of a 32-bit pixel is no part of its colour (and would make the value negative).
    SetTransparentColor(int32_t(value & 0xFFFFFF));
    Changed();
}

void TFormLayerProp::AlphaChanged(int32_t value, bool fromSlider) {
    if (FAlphaGuard) return;
    FAlphaGuard = true;
    if (fromSlider)
        EditAlpha->setValue(value);
    else
        TrackAlpha->setValue(value);
    FAlphaGuard = false;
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
    const TLayerPropParams result = form.GetParams();
    params.PickZoom = result.PickZoom;
    if (!ok) return false;
    params.Name = result.Name;
    params.TransparentColor = result.TransparentColor;
    params.AlphaBlend = result.AlphaBlend;
    return true;
}

} // namespace vell
