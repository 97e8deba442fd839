/*
 * Lets the user choose a colour depth, a conversion type, a colour count and dithering for a
 * conversion. The type decides which depths are visible, and the depth decides the range of the
 * count and which options are enabled. A change therefore runs in one direction: a new type
 * selects a depth that fits, and the depth then refreshes the options and the OK button.
 * SetCurrentBitCount has to be called before the dialog is shown, as it supplies the image's depth
 * and restores the remembered choices. Accepting stores those choices for the next time.
 */
#include "editor/dialogs/FormConv.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

TFormConv::TFormConv(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormConv");
    setWindowTitle(DialogPlain("ActionName", "AllFramesColorDepth", "Color Depth"));
    auto* layout = new QHBoxLayout(this);

    auto* formats = new QGroupBox(DialogPlain("ColorDepth", "PixelFormat", "Pixel format"), this);
    auto* formatLayout = new QVBoxLayout(formats);
    auto* formatGroup = new QButtonGroup(this);
    for (size_t i = 0; i < Depths.size(); ++i) {
        const QByteArray key = "Format" + QByteArray::number(Depths[i]);
        Radio[i] = new QRadioButton(DialogPlain("ColorDepth", key.constData(), key.constData()), formats);
        Radio[i]->setObjectName(QString("Radio%1").arg(Depths[i]));
        formatGroup->addButton(Radio[i]);
        formatLayout->addWidget(Radio[i]);
        connect(Radio[i], &QRadioButton::toggled, this, [this](bool on) {
            // Switching fires toggled for the button that goes off as well; only the one that goes
            // on is acted upon.
            if (on) FormatChanged();
        });
    }
    layout->addWidget(formats);

    auto* right = new QVBoxLayout;
    auto* types = new QGroupBox(DialogPlain("ColorDepth", "Algorithm", "Algorithm"), this);
    auto* typeLayout = new QGridLayout(types);
    auto* typeGroup = new QButtonGroup(this);
    const QString typeText = DialogPlain("ColorDepth", "Type", "Type");
    for (int i = 0; i < 4; ++i) {
        RadioType[i] = new QRadioButton(typeText + " " + QChar('A' + i), types);
        RadioType[i]->setObjectName(QString("RadioType%1").arg(QChar('A' + i)));
        typeGroup->addButton(RadioType[i]);
        typeLayout->addWidget(RadioType[i], i / 2, i % 2);
        connect(RadioType[i], &QRadioButton::toggled, this, [this](bool on) {
            if (on) TypeChanged();
        });
    }
    right->addWidget(types);

    auto* options = new QGroupBox(DialogPlain("Common", "Option", "Option"), this);
    auto* optionLayout = new QGridLayout(options);
    LabelCol = new QLabel(DialogColon("ColorDepth", "Colors", "Colors"), options);
    EditCol = MakeSpin(options, "EditCol", 2, 256);
    LabelCol->setBuddy(EditCol);
    CheckDither = MakeCheck(options, "CheckDither", DialogAccel("Common", "Dither", 'D', "Dither"));
    optionLayout->addWidget(LabelCol, 0, 0);
    optionLayout->addWidget(EditCol, 0, 1);
    optionLayout->addWidget(CheckDither, 1, 0, 1, 2);
    right->addWidget(options);
    QDialogButtonBox* buttons = MakeOkCancel(this);
    BtnOk = buttons->button(QDialogButtonBox::Ok);
    right->addStretch();
    right->addWidget(buttons);
    layout->addLayout(right);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Must stay last: checking the button runs TypeChanged and then FormatChanged, which use the
    // depth buttons, the options and BtnOk.
    RadioType[0]->setChecked(true);
}

bool TFormConv::Offered(int32_t depth) const {
    // Only the fixed conversion reaches other depths than 8.
    return GetConversionType() == 0 || depth == 8;
}

void TFormConv::SelectDepth(int32_t depth) {
    QRadioButton* chosen = nullptr;
    for (size_t i = 0; i < Depths.size(); ++i)
        if (Depths[i] == depth && Offered(depth)) chosen = Radio[i];
    // A depth that is not in the list or not offered falls back to the first offered one. Depths
    // has to contain 8, since it is the only depth that Types B to D offer.
    if (chosen == nullptr) {
        for (size_t i = 0; i < Depths.size() && chosen == nullptr; ++i)
            if (Offered(Depths[i])) chosen = Radio[i];
    }
    // Checking a button that is already checked sends no signal, so the refresh is called
    // directly.
    if (chosen->isChecked())
        FormatChanged();
    else
        chosen->setChecked(true);
}

void TFormConv::SetCurrentBitCount(int32_t depth) {
    // Set first, because GetBitCount falls back to it and FormatChanged compares with it.
    FCurrentBitCount = depth;
    // 32 bits has no item: the list starts from the remembered depth alone.
    RadioType[0]->setChecked(true);
    if (std::find(Depths.begin(), Depths.end(), depth) != Depths.end()) SelectDepth(depth);
    const int32_t type = std::clamp(Remembered.ConversionType, 0, 3);
    RadioType[static_cast<size_t>(type)]->setChecked(true);
    // Called explicitly because a remembered Type A is already checked and sends no signal.
    TypeChanged();
    SelectDepth(Remembered.BitCount);
    FormatChanged();
    // Comes after FormatChanged, which resets the count to its maximum. The spin box limits the
    // value: a remembered 200 becomes 16 at 4 bits.
    if (EditCol->isEnabled()) EditCol->setValue(Remembered.ColorCount);
    if (CheckDither->isEnabled()) CheckDither->setChecked(Remembered.Dither);
}

void TFormConv::TypeChanged() {
    for (size_t i = 0; i < Depths.size(); ++i)
        Radio[i]->setVisible(Offered(Depths[i]));
    // GetBitCount ignores a checked button that the type no longer offers. Going from Type A with
    // 4 bits to Type B on a 32-bit image, it returns 32, which has no button, so SelectDepth takes
    // 8.
    SelectDepth(GetBitCount());
}

void TFormConv::FormatChanged() {
    const int32_t depth = GetBitCount();
    // Gives 2 for 1 bit, 16 for 4 bits and 256 from 8 bits up. At 1 bit the maximum meets the spin
    // box's minimum of 2.
    const int32_t maximum = depth >= 8 ? 256 : 1 << depth;
    // Every type holds to the count; 1 bit has no choice and deeper formats no palette.
    const bool counts = depth >= 2 && depth <= 14;
    EditCol->setMaximum(maximum);
    EditCol->setValue(maximum);
    LabelCol->setEnabled(counts);
    EditCol->setEnabled(counts);
    CheckDither->setEnabled(depth < 24);
    // The same depth again is only a colour reduction of a 4- or 8-bit image by Type A.
    BtnOk->setEnabled(depth != FCurrentBitCount || (GetConversionType() == 0 && (depth == 4 || depth == 8)));
}

int32_t TFormConv::GetBitCount() const {
    for (size_t i = 0; i < Depths.size(); ++i)
        if (Radio[i]->isChecked() && Offered(Depths[i])) return Depths[i];
    return FCurrentBitCount;
}

int32_t TFormConv::GetConversionType() const {
    for (int i = 0; i < 4; ++i)
        if (RadioType[static_cast<size_t>(i)]->isChecked()) return i;
    return 0;
}

int32_t TFormConv::GetColorCount() const {
    // While the count is disabled, the result is 256 whatever the box shows, also for 1 bit where
    // it shows 2.
    return EditCol->isEnabled() ? EditCol->value() : 256;
}

bool TFormConv::GetDither() const {
    return CheckDither->isEnabled() && CheckDither->isChecked();
}

TConvParams TFormConv::GetParams() const {
    return {GetConversionType(), GetBitCount(), GetColorCount(), GetDither()};
}

void TFormConv::done(int result) {
    if (result == QDialog::Accepted) {
        // An accept that does not come from the button is refused too while OK is disabled, and
        // the dialog stays open.
        if (!BtnOk->isEnabled()) return;
        // The count and dither are remembered as they stand, also while disabled.
        Remembered = {GetConversionType(), GetBitCount(), EditCol->value(), CheckDither->isChecked()};
    }
    TFormLang::done(result);
}

bool ExecuteFormConv(QWidget* parent, int32_t currentDepth, TConvParams& params) {
    TFormConv form(parent);
    form.SetCurrentBitCount(currentDepth);
    // On Cancel the caller's params stay untouched.
    if (form.exec() != QDialog::Accepted) return false;
    params = form.GetParams();
    return true;
}

} // namespace vell
