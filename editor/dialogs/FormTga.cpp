/*
 * Puts a compression check box, on from the start, beside the alpha choice kept by the
 * save-options base class, and moves both between the controls and TTgaParams.
 */
#include "editor/dialogs/FormTga.h"

#include <QCheckBox>
#include <QGridLayout>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

TFormTga::TFormTga(QWidget* parent) : TFormSaveOptions(parent, "TGA", true) {
    setObjectName("FormTga");
    CheckComp = new QCheckBox(DialogAccel("Common", "Compressed", 'C', "Compressed"), this);
    CheckComp->setObjectName("CheckComp");
    CheckComp->setChecked(true);
    Grid->addWidget(CheckComp, 0, 0);
}

void TFormTga::SetParams(const TTgaParams& params) {
    CheckComp->setChecked(params.Compressed);
    SetAlpha(params.Alpha);
}

TTgaParams TFormTga::GetParams() const {
    // The braces fill the fields by position, so Compressed must stay declared before Alpha.
    return TTgaParams{CheckComp->isChecked(), GetAlpha()};
}

bool ExecuteFormTga(QWidget* parent, TTgaParams& params) {
    return ExecuteForm<TFormTga>(parent, params);
}

} // namespace vell
