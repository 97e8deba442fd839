/*
 * Offers two check boxes for combining layers, with SetParams filling them and GetParams reading
 * them back; CombineDown has no control and just selects the caption.
 */
#include "editor/dialogs/FormCombine.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

TFormCombine::TFormCombine(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormCombine");
    auto* layout = new QVBoxLayout(this);
    CheckDelete =
        new QCheckBox(DialogText("CombineLayers", "DeleteOriginal", "Delete Original Layers"), this);
    CheckDelete->setObjectName("CheckDelete");
    CheckAlpha = new QCheckBox(DialogText("CombineLayers", "MakeAlphaCh", "Make Alpha Channel"), this);
    CheckAlpha->setObjectName("CheckAlpha");
    layout->addWidget(CheckDelete);
    layout->addWidget(CheckAlpha);
    layout->addWidget(MakeOkCancel(this));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Gives the new dialog a caption and the struct's defaults, so originals are marked for
    // deletion until the caller sets something else.
    SetParams({});
}

void TFormCombine::SetParams(const TCombineParams& params) {
    FCombineDown = params.CombineDown;
    setWindowTitle(params.CombineDown
                       ? DialogText("ActionName", "LayerCombineDown", "Combine with Layer Below")
                       : DialogText("ActionName", "LayerCombine", "Combine Layers"));
    CheckDelete->setChecked(params.DeleteOriginals);
    CheckAlpha->setEnabled(params.MakeAlphaEnabled);
    // A disabled box is never shown checked, even if MakeAlpha came in true.
    CheckAlpha->setChecked(params.MakeAlphaEnabled && params.MakeAlpha);
}

// The enabled state is handed back as MakeAlphaEnabled, so the result can be passed to SetParams
// again.
TCombineParams TFormCombine::GetParams() const {
    return {FCombineDown, CheckDelete->isChecked(), CheckAlpha->isEnabled() && CheckAlpha->isChecked(),
            CheckAlpha->isEnabled()};
}

bool ExecuteFormCombine(QWidget* parent, TCombineParams& params) {
    return ExecuteForm<TFormCombine>(parent, params);
}

} // namespace vell
