/*
 * Builds the common frame of the save option dialogs and carries the alpha choice through it. The
 * option given to SetAlpha is kept beside the check box, so that GetAlpha can tell a user's change
 * from the document's default. The dialogs for the single types add only a caption and an object
 * name.
 */
#include "editor/dialogs/FormSaveOptions.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

TFormSaveOptions::TFormSaveOptions(QWidget* parent, const QString& caption, bool withAlpha)
    : TFormLang(parent) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Grid = new QGridLayout;
    // The grid goes in before the alpha box, so rows added to it later still appear above.
    layout->addLayout(Grid);
    if (withAlpha) {
        CheckAlpha = new QCheckBox(DialogAccel("Common", "WithAlphaCh", 'A', "With alpha channel"), this);
        CheckAlpha->setObjectName("CheckAlpha");
        CheckAlpha->setChecked(FAlpha.Value());
        layout->addWidget(CheckAlpha);
    }
    layout->addWidget(MakeOkCancel(this));
}

void TFormSaveOptions::SetAlpha(const TAlphaOption& alpha) {
    FAlpha = alpha;
    // There is no box when the dialog was built without alpha; the option then passes through
    // unchanged.
    if (CheckAlpha != nullptr) CheckAlpha->setChecked(alpha.Value());
}

TAlphaOption TFormSaveOptions::GetAlpha() const {
    TAlphaOption alpha = FAlpha;
    // A box left as it was keeps Chosen empty, so the option goes on following the document. With
    // DocumentAlpha true, clearing the box sets Chosen to false.
    if (CheckAlpha != nullptr && (alpha.Chosen || CheckAlpha->isChecked() != alpha.Value()))
        alpha.Chosen = CheckAlpha->isChecked();
    return alpha;
}

TFormBmp::TFormBmp(QWidget* parent) : TFormAlphaOnly(parent, "BMP") {
    setObjectName("FormBmp");
}

TFormPng::TFormPng(QWidget* parent) : TFormAlphaOnly(parent, "PNG") {
    setObjectName("FormPng");
}

TFormTiff::TFormTiff(QWidget* parent) : TFormAlphaOnly(parent, "TIFF") {
    setObjectName("FormTiff");
}

TFormIcoOpt::TFormIcoOpt(QWidget* parent) : TFormAlphaOnly(parent, DialogPlain("Common", "Icon", "Icon")) {
    setObjectName("FormIcoOpt");
}

bool ExecuteFormBmp(QWidget* parent, TAlphaParams& params) {
    return ExecuteForm<TFormBmp>(parent, params);
}

bool ExecuteFormPng(QWidget* parent, TAlphaParams& params) {
    return ExecuteForm<TFormPng>(parent, params);
}

bool ExecuteFormTiff(QWidget* parent, TAlphaParams& params) {
    return ExecuteForm<TFormTiff>(parent, params);
}

bool ExecuteFormIcoOpt(QWidget* parent, TAlphaParams& params) {
    return ExecuteForm<TFormIcoOpt>(parent, params);
}

} // namespace vell
