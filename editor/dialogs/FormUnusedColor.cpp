/*
 * Asks for the single colour that freed palette entries take. The swatch itself holds the choice:
 * ChooseClick changes it and GetFillColor reads it back, starting from 0, which is black. Two
 * palette commands share the dialog, and SetUniteDuplicatesMode switches the title and prompt
 * between them.
 */
#include "editor/dialogs/FormUnusedColor.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/DialogSupport.h"
#include "widgets/ColorShape.h"

namespace vell {

TFormUnusedColor::TFormUnusedColor(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormUnusedColor");
    auto* layout = new QVBoxLayout(this);
    LabelPrompt = new QLabel(this);
    LabelPrompt->setObjectName("LabelPrompt");
    layout->addWidget(LabelPrompt);
    auto* row = new QHBoxLayout;
    ShapeColor = new TColorShape(this);
    ShapeColor->setObjectName("ShapeColor");
    ShapeColor->setFixedSize(48, 24);
    ShapeColor->SetColor(0);
    // A press on the swatch does the same as the button beside it.
    ShapeColor->OnMouseDown = [this](TColorShape*, QMouseEvent*) { ChooseClick(); };
    auto* choose = new QPushButton(QStringLiteral("..."), this);
    choose->setObjectName("BtnChoose");
    choose->setFixedWidth(32);
    connect(choose, &QPushButton::clicked, this, &TFormUnusedColor::ChooseClick);
    row->addWidget(ShapeColor);
    row->addWidget(choose);
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(MakeOkCancel(this));
    // The window is held at the layout's size hint: the user cannot resize it, and it adapts when
    // a mode change brings a longer prompt.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    SetUniteDuplicatesMode(false);
}

void TFormUnusedColor::SetUniteDuplicatesMode(bool unite) {
    FUnite = unite;
    if (unite) {
        setWindowTitle(DialogPlain("ActionName", "PaletteUniteDupli", "Unite Duplicate Colors"));
        LabelPrompt->setText(DialogText("UniteColor", "Prompt", "Color for the entries freed by uniting:"));
    } else {
        setWindowTitle(DialogPlain("ActionName", "PaletteDeleteUnused", "Delete Unused Colors"));
        LabelPrompt->setText(DialogText("UnusedColor", "Prompt", "Color for the removed entries:"));
    }
}

// Only the mode is taken in. FillColor is an output, so a colour passed here does not reach the
// swatch.
void TFormUnusedColor::SetParams(const TUnusedColorParams& params) {
    SetUniteDuplicatesMode(params.UniteDuplicates);
}

TUnusedColorParams TFormUnusedColor::GetParams() const {
    return {FUnite, GetFillColor()};
}

int32_t TFormUnusedColor::GetFillColor() const {
    return ShapeColor->GetColor();
}

void TFormUnusedColor::ChooseClick() {
    int32_t color = ShapeColor->GetColor();
    // ChooseColor works on a local copy, so the swatch changes only when it returns true.
    if (ChooseColor(this, color)) ShapeColor->SetColor(color);
}

bool ExecuteFormUnusedColor(QWidget* parent, TUnusedColorParams& params) {
    return ExecuteForm<TFormUnusedColor>(parent, params);
}

} // namespace vell
