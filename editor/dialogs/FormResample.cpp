/*
 * Asks for a new image size in pixels or percent and keeps the four number fields in step while
 * one of them is edited. The pixel fields hold the result in both modes; the percent fields are
 * another way to enter and show it. An edit goes through Couple, which recomputes the dependent
 * fields under FUpdating so that their own change signals are ignored, and UpdateOk then compares
 * the result with the current size. The current size has to be set first: until then it is zero
 * and the coupling does nothing.
 */
#include "editor/dialogs/FormResample.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "services/Settings.h"

namespace vell {

namespace {

// Halves to even.
int64_t RoundEven(double value) {
    // nearbyint follows the current floating-point rounding mode, so ties go to even only while
    // that mode is the default one: 16.5 gives 16 and 17.5 gives 18.
    return static_cast<int64_t>(std::nearbyint(value));
}

} // namespace

TFormResample::TFormResample(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormResample");
    setWindowTitle(DialogPlain("ActionName", "AllFramesResample", "Image Size"));
    auto* layout = new QVBoxLayout(this);
    LabelInfo = new QLabel(this);
    LabelInfo->setObjectName("LabelInfo");
    layout->addWidget(LabelInfo);
    auto* grid = new QGridLayout;
    RadioPixel = new QRadioButton(DialogPlain("Resample", "ByPixel", "By pixels"), this);
    RadioPixel->setObjectName("RadioPixel");
    RadioPerc = new QRadioButton(DialogPlain("Resample", "ByPercent", "By percent"), this);
    RadioPerc->setObjectName("RadioPerc");
    grid->addWidget(RadioPixel, 0, 1);
    grid->addWidget(RadioPerc, 0, 2);
    auto* labelWd = new QLabel(DialogLabel("Common", "Width", 'W', "Width"), this);
    auto* labelHt = new QLabel(DialogLabel("Common", "Height", 'H', "Height"), this);
    EditWd = MakeSpin(this, "EditWd", 1, PixelLimit);
    EditHt = MakeSpin(this, "EditHt", 1, PixelLimit);
    EditPercWd = MakeSpin(this, "EditPercWd", 1, 10000);
    EditPercHt = MakeSpin(this, "EditPercHt", 1, 10000);
    EditPercWd->setSuffix(" %");
    EditPercHt->setSuffix(" %");
    // Both start at 100 because the pixel fields start at the current size. The signals are
    // connected further down, so this triggers no coupling.
    EditPercWd->setValue(100);
    EditPercHt->setValue(100);
    labelWd->setBuddy(EditWd);
    labelHt->setBuddy(EditHt);
    grid->addWidget(labelWd, 1, 0);
    grid->addWidget(EditWd, 1, 1);
    grid->addWidget(EditPercWd, 1, 2);
    grid->addWidget(labelHt, 2, 0);
    grid->addWidget(EditHt, 2, 1);
    grid->addWidget(EditPercHt, 2, 2);
    layout->addLayout(grid);
    CheckAspect =
        MakeCheck(this, "CheckAspect", DialogAccel("Common", "KeepAspect", 'K', "Keep aspect ratio"));
    CheckFilter = MakeCheck(this, "CheckFilter", DialogPlain("Resample", "Smooth", "Smooth"));
    // The starting states come from AppSettings, where done stores them on OK. SetParams does not
    // apply the Smooth value it is given.
    CheckAspect->setChecked(AppSettings.ResampleKeepAspectRatio);
    CheckFilter->setChecked(AppSettings.ResampleAntialiasing);
    layout->addWidget(CheckAspect);
    layout->addWidget(CheckFilter);
    QDialogButtonBox* buttons = MakeOkCancel(this);
    BtnOk = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(EditWd, &QSpinBox::valueChanged, this, [this] { Couple(true, false); });
    connect(EditHt, &QSpinBox::valueChanged, this, [this] { Couple(false, false); });
    connect(EditPercWd, &QSpinBox::valueChanged, this, [this] { Couple(true, true); });
    connect(EditPercHt, &QSpinBox::valueChanged, this, [this] { Couple(false, true); });
    connect(CheckAspect, &QCheckBox::toggled, this, [this] { AspectChanged(); });
    connect(RadioPixel, &QRadioButton::toggled, this, [this] { ModeChanged(); });
    RadioPixel->setChecked(true);
    ModeChanged();
    UpdateOk();
    // The new width is what one types first.
    EditWd->setFocus();
}

// The clamp works on 64 bits before the cast, so a product too large for an int cannot wrap. With
// an 800 pixel wide image, 10000 % asks for 80000 and the width field takes its maximum of 20000.
void TFormResample::SetValue(QSpinBox* box, int64_t value) {
    box->setValue(static_cast<int>(std::clamp<int64_t>(value, box->minimum(), box->maximum())));
}

void TFormResample::SetCurrentWidth(int32_t width) {
    FCurWidth = width;
    // The flag is already up here because lowering the maximum can change the value, and setting
    // the width does so too. Either signal would otherwise run Couple and overwrite the percent
    // and height fields.
    FUpdating = true;
    // An image wider than the usual limit may keep its width.
    EditWd->setMaximum(std::max(PixelLimit, width));
    SetValue(EditWd, width);
    FUpdating = false;
    ShowInfo();
    UpdateOk();
}

void TFormResample::SetCurrentHeight(int32_t height) {
    FCurHeight = height;
    FUpdating = true;
    EditHt->setMaximum(std::max(PixelLimit, height));
    SetValue(EditHt, height);
    FUpdating = false;
    ShowInfo();
    UpdateOk();
}

void TFormResample::ShowInfo() {
    LabelInfo->setText(DialogPlain("Resample", "CurSize", "Current size") +
                       QString(" %1 x %2").arg(FCurWidth).arg(FCurHeight));
}

// Derives the other fields from the one just edited. widthSide tells which direction was edited
// and fromPercent which unit. The direction's own pair is always brought in line; the opposite
// direction follows only with the aspect box checked.
void TFormResample::Couple(bool widthSide, bool fromPercent) {
    const int32_t cur = widthSide ? FCurWidth : FCurHeight;
    const int32_t other = widthSide ? FCurHeight : FCurWidth;
    // Setting a field below emits its signal and comes back here, where the flag stops it. A zero
    // current size would be a divisor, so nothing is computed before it is known.
    if (FUpdating || cur == 0) return;
    FUpdating = true;
    QSpinBox* pixel = widthSide ? EditWd : EditHt;
    QSpinBox* percent = widthSide ? EditPercWd : EditPercHt;
    QSpinBox* otherPixel = widthSide ? EditHt : EditWd;
    QSpinBox* otherPercent = widthSide ? EditPercHt : EditPercWd;
    const bool aspect = CheckAspect->isChecked() && other != 0;
    if (!fromPercent) {
        // The other side is scaled from the exact pixel ratio, not from the rounded percentage.
        // For an 800 x 600 image, a width of 401 shows 50 % (50.125), gives a height of 301
        // (300.75) and shows 50 % for it.
        SetValue(percent, RoundEven(double(pixel->value()) / cur * 100));
        if (aspect) {
            SetValue(otherPixel, RoundEven(double(pixel->value()) / cur * other));
            SetValue(otherPercent, RoundEven(double(otherPixel->value()) / other * 100));
        }
    } else {
        // Here the percentage leads and both pixel fields follow from it: 50 % of 800 x 600 gives
        // 400 and, with the aspect kept, 50 % and 300 for the height.
        SetValue(pixel, RoundEven(percent->value() / 100.0 * cur));
        if (aspect) {
            SetValue(otherPercent, percent->value());
            SetValue(otherPixel, RoundEven(otherPercent->value() / 100.0 * other));
        }
    }
    FUpdating = false;
    UpdateOk();
}

// Checking the box makes the height follow the width at once, whichever was edited last.
// Unchecking it changes no value.
void TFormResample::AspectChanged() {
    if (!CheckAspect->isChecked() || FUpdating || FCurWidth == 0 || FCurHeight == 0) return;
    FUpdating = true;
    // The enabled unit leads, as in Couple. In pixels, a width of 400 for an 800 x 600 image sets
    // the height to 300 and its percentage to 50.
    if (RadioPixel->isChecked()) {
        SetValue(EditHt, RoundEven(double(EditWd->value()) / FCurWidth * FCurHeight));
        SetValue(EditPercHt, RoundEven(double(EditHt->value()) / FCurHeight * 100));
    } else {
        SetValue(EditPercHt, EditPercWd->value());
        SetValue(EditHt, RoundEven(EditPercHt->value() / 100.0 * FCurHeight));
    }
    FUpdating = false;
    UpdateOk();
}

// Only enables and disables fields. The values stay as they are, so switching the unit does not
// alter the chosen size.
void TFormResample::ModeChanged() {
    const bool pixels = RadioPixel->isChecked();
    EditWd->setEnabled(pixels);
    EditHt->setEnabled(pixels);
    EditPercWd->setEnabled(!pixels);
    EditPercHt->setEnabled(!pixels);
}

void TFormResample::UpdateOk() {
    // Compares pixels in both modes, so a percentage that rounds back to the current size also
    // leaves OK disabled: 101 % of a 10 x 10 image is still 10 x 10.
    BtnOk->setEnabled(GetNewWidth() != FCurWidth || GetNewHeight() != FCurHeight);
}

int32_t TFormResample::GetNewWidth() const {
    return EditWd->value();
}

int32_t TFormResample::GetNewHeight() const {
    return EditHt->value();
}

bool TFormResample::GetSmooth() const {
    return CheckFilter->isChecked();
}

void TFormResample::SetParams(const TResampleParams& params) {
    // Only the current size is taken from params; it also becomes the starting value of the new
    // size.
    SetCurrentWidth(params.CurrentWidth);
    SetCurrentHeight(params.CurrentHeight);
}

TResampleParams TFormResample::GetParams() const {
    return {FCurWidth, FCurHeight, GetNewWidth(), GetNewHeight(), GetSmooth()};
}

void TFormResample::showEvent(QShowEvent* event) {
    // The mode buttons fit their captions.
    for (QRadioButton* radio : {RadioPixel, RadioPerc})
        radio->setMinimumWidth(radio->fontMetrics().horizontalAdvance(radio->text()) + 20);
    TFormLang::showEvent(event);
}

void TFormResample::done(int result) {
    if (result == QDialog::Accepted) {
        // An accept that arrives while OK is disabled is ignored and the dialog stays open, so an
        // unchanged size is not returned as accepted. Other results, such as Cancel, skip this
        // block and leave the settings untouched.
        if (!BtnOk->isEnabled()) return;
        AppSettings.ResampleKeepAspectRatio = CheckAspect->isChecked();
        AppSettings.ResampleAntialiasing = CheckFilter->isChecked();
    }
    TFormLang::done(result);
}

bool ExecuteFormResample(QWidget* parent, TResampleParams& params) {
    return ExecuteForm<TFormResample>(parent, params);
}

} // namespace vell
