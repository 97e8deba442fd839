/*
 * Keeps a transparent colour as a number in the image's own terms and shows it as a check box and
 * swatch. Picking, clicking the swatch and checking the box all go through SetTransparentColor and
 * then raise OnChange, while calls from the owner raise nothing. The index and the raw value are
 * remembered separately and survive unchecking. The bit depth decides which of them is in use, so
 * depth, palette and sources have to be set before the value.
 */
#include "editor/dialogs/TransColorEdit.h"

#include <algorithm>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>

#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormSelPal.h"
#include "editor/dialogs/PickFromImage.h"
#include "raster/DIBSurface.h"
#include "services/ImageCompare.h"
#include "services/Lang.h"
#include "widgets/ColorShape.h"

namespace vell {

namespace {

// A surface without pixels counts as no surface, so the choices below pass on to the next
// candidate.
bool HasPixels(const TDIBSurface* s) {
    return s != nullptr && s->Width > 0 && s->Height > 0;
}

} // namespace

TTransColorEdit::TTransColorEdit(QWidget* dialog)
    : QObject(dialog), FFormat(std::make_unique<TDIBSurface>()) {
    FRow = new QHBoxLayout;
    CheckTrans = new QCheckBox(DialogAccel("Common", "TransparentColor", 'T', "Transparent Color"), dialog);
    CheckTrans->setObjectName("CheckTrans");
    ShapeTrans = new TColorShape(dialog);
    ShapeTrans->setFixedSize(ScaleByDpi(32), ScaleByDpi(20));
    ShapeTrans->setObjectName("ShapeTrans");
    ShapeTrans->setCursor(Qt::PointingHandCursor);
    btnPick = new QToolButton(dialog);
    btnPick->setObjectName("btnPick");
    btnPick->setText(QStringLiteral("\u271A"));
    btnPick->setToolTip(DialogText("Common", "PickFromImage", "Pick from the image"));
    FRow->addWidget(CheckTrans);
    FRow->addWidget(ShapeTrans);
    FRow->addWidget(btnPick);
    FRow->addStretch(1);

    FPicker = new TPickFromImage(btnPick, dialog);
    // The top byte of a 32-bit pixel is no part of its colour (and would make the value negative).
    FPicker->OnPick = [this](uint32_t value) {
        SetTransparentColor(int32_t(value & 0xFFFFFF));
        Changed();
    };
    ShapeTrans->OnMouseDown = [this](TColorShape*, QMouseEvent* event) {
        if (event->button() == Qt::LeftButton) SwatchClicked();
    };
    // The clicked signal comes from the user and not from setCheckState, so setting the state in
    // code does not come back through Clicked.
    connect(CheckTrans, &QCheckBox::clicked, this, [this] { Clicked(); });
    // These come after the picker is made, because hiding the swatch closes FPicker.
    SetBitCount(24);
    SetTransparentColor(-1);
}

TTransColorEdit::~TTransColorEdit() = default;

// The small surface is there for its pixel format alone, used when no image is at hand. The swatch
// is not redrawn here, nor in SetPalette; the next SetTransparentColor does that.
void TTransColorEdit::SetBitCount(int32_t bitCount) {
    FBitCount = bitCount;
    FFormat->SetSwappable(false);
    FFormat->SetSize(8, 8, bitCount);
}

void TTransColorEdit::SetPalette(const TColorTable& palette) {
    FPalette = palette;
}

void TTransColorEdit::SetPickSource(TDIBSurface* source) {
    FPickSource = source;
    FPicker->SetSource(source);
}

// A real image comes first because raw values are read by its own format, which the bit count
// alone may not settle.
const TDIBSurface& TTransColorEdit::FormatSurface() const {
    if (HasPixels(FPickSource)) return *FPickSource;
    if (HasPixels(FFallback)) return *FFallback;
    return *FFormat;
}

TDIBSurface* TTransColorEdit::SampleSurface() const {
    if (HasPixels(FPickSource)) return FPickSource;
    return HasPixels(FFallback) ? FFallback : nullptr;
}

void TTransColorEdit::ShowSwatch(bool shown) {
    ShapeTrans->setVisible(shown);
    btnPick->setVisible(shown);
    if (!shown) FPicker->Close();
}

// A negative value returns before FTransIndex and FTransRaw are touched, so checking the box later
// can bring the old value back.
void TTransColorEdit::SetTransparentColor(int32_t value) {
    if (value < 0) {
        CheckTrans->setCheckState(Qt::Unchecked);
        ShowSwatch(false);
        return;
    }
    CheckTrans->setCheckState(Qt::Checked);
    ShowSwatch(true);
    if (IsIndexed()) {
        FTransIndex = value;
        ShapeTrans->SetColor(RGBQuadToColor(FPalette[size_t(std::clamp(value, 0, 255))]));
        return;
    }
    FTransRaw = value;
    uint8_t r = 0, g = 0, b = 0;
    FormatSurface().PixelToRGB(uint32_t(value), r, g, b);
    // Red goes into the low byte: r 0x12, g 0x34, b 0x56 give 0x563412. SwatchClicked takes the
    // colour apart in the same order.
    ShapeTrans->SetColor(int32_t(r) | int32_t(g) << 8 | int32_t(b) << 16);
}

// The grayed state also yields -1, so a caller that allows it must ask IsGrayed to tell
// "unchanged" from "none".
int32_t TTransColorEdit::GetTransparentColor() const {
    if (CheckTrans->checkState() != Qt::Checked) return -1;
    return IsIndexed() ? FTransIndex : FTransRaw;
}

void TTransColorEdit::SetAllowGrayed(bool allow) {
    CheckTrans->setTristate(allow);
}

void TTransColorEdit::SetGrayed() {
    CheckTrans->setTristate(true);
    CheckTrans->setCheckState(Qt::PartiallyChecked);
    ShowSwatch(false);
}

bool TTransColorEdit::IsGrayed() const {
    return CheckTrans->checkState() == Qt::PartiallyChecked;
}

// Qt has already moved the box to its new state here. With a sample surface, checking takes its
// corner pixel in place of the remembered value; the mask turns 0xFF102030 into 0x102030, which
// cannot be mistaken for a negative "none".
void TTransColorEdit::Clicked() {
    if (CheckTrans->checkState() != Qt::Checked)
        ShowSwatch(false);
    else if (TDIBSurface* sample = SampleSurface())
        SetTransparentColor(int32_t(sample->GetPixel(0, 0) & 0xFFFFFF));
    else
        SetTransparentColor(IsIndexed() ? FTransIndex : FTransRaw);
    Changed();
}

void TTransColorEdit::SwatchClicked() {
    auto* dialog = static_cast<QWidget*>(parent());
    if (IsIndexed()) {
        TSelPalParams pal;
        pal.Palette = FPalette;
        // 4 bits offer 16 entries; the clamp keeps the count between 2 and 256.
        pal.ColorCount = 1 << std::clamp(FBitCount, 1, 8);
        pal.ItemIndex = FTransIndex;
        if (!ExecuteFormSelPal(dialog, pal)) return;
        SetTransparentColor(pal.ItemIndex);
    } else {
        int32_t color = ShapeTrans->GetColor();
        if (!ChooseColor(dialog, color)) return;
        // The casts keep one byte each, red first, and the result is a raw value of the same
        // format that SetTransparentColor reads back.
        SetTransparentColor(
            int32_t(FormatSurface().RGBToPixel(uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16))));
    }
    Changed();
}

void TTransColorEdit::Changed() {
    if (OnChange) OnChange();
}

} // namespace vell
