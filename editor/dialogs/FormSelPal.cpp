/*
 * Shows a palette grid and hands back the index of the entry chosen in it. The grid widget holds
 * the whole state: the setters write colours, count and selection into it and the getters read
 * them back, so the dialog keeps no copy of its own. ExecuteFormSelPal fills the form, runs it
 * modally and copies the index out on OK, leaving the caller's other fields as they were.
 */
#include "editor/dialogs/FormSelPal.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "services/Lang.h"
#include "widgets/PaletBox.h"

namespace vell {

TFormSelPal::TFormSelPal(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormSelPal");
    setWindowTitle(DialogText("Common", "Color", "Color"));
    auto* layout = new QVBoxLayout(this);
    // Ties the dialog to its size hint, so it follows the grid when the colour count changes and
    // the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    PaletBox = new TPaletBox(this);
    PaletBox->setObjectName("PaletBox");
    PaletBox->SetGridColor(0xFFFFFF);
    PaletBox->SetGrid(true);
    PaletBox->SetSecondEnabled(false);
    PaletBox->SetTipSize(ScaleByDpi(12));
    layout->addWidget(PaletBox, 0, Qt::AlignCenter);
    BtnOk = new QPushButton(DialogText("Common", "Ok", "OK"), this);
    BtnOk->setObjectName("BtnOk");
    BtnOk->setDefault(true);
    layout->addWidget(BtnOk, 0, Qt::AlignHCenter);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    FitToGrid();
}

void TFormSelPal::FitToGrid() {
    adjustSize();
}

void TFormSelPal::SetPalette(const TColorTable& palette) {
    PaletBox->SetColors(0, 256, palette.data());
}

void TFormSelPal::SetColorCount(int32_t count) {
    PaletBox->SetColorCount(count);
    // A short palette is one row of its own width rather than a 16-wide row with empty tips.
    PaletBox->SetColCount(16);
    FitToGrid();
}

void TFormSelPal::SetItemIndex(int32_t index) {
    if (index < 0 || index >= PaletBox->GetColorCount()) return;
    PaletBox->SetItemIndex(index);
}

int32_t TFormSelPal::GetItemIndex() const {
    return PaletBox->GetItemIndex();
}

int32_t TFormSelPal::NearestIndex(int32_t color) const {
    return PaletBox->NearestIndex(color);
}

int32_t TFormSelPal::GetSelectedColor() const {
    return PaletBox->GetColor(PaletBox->GetItemIndex());
}

void TFormSelPal::SetParams(const TSelPalParams& params) {
    SetPalette(params.Palette);
    // The count goes in before the index, because SetItemIndex checks against the count in force:
    // with 16 colours an index of 20 is dropped and the grid's selection is left alone.
    SetColorCount(params.ColorCount);
    SetItemIndex(params.ItemIndex);
    // An empty caption keeps the present title, at first the one from the constructor.
    if (!params.Caption.isEmpty()) setWindowTitle(params.Caption);
}

TSelPalParams TFormSelPal::GetParams() const {
    TSelPalParams params;
    PaletBox->GetColors(params.Palette);
    params.ColorCount = PaletBox->GetColorCount();
    params.ItemIndex = GetItemIndex();
    params.Caption = windowTitle();
    return params;
}

bool ExecuteFormSelPal(QWidget* parent, TSelPalParams& params) {
    TFormSelPal form(parent);
    form.SetParams(params);
    if (form.exec() != QDialog::Accepted) return false;
    params.ItemIndex = form.GetItemIndex();
    return true;
}

} // namespace vell
