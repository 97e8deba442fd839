/*
 * Fills a small question window from a parameter struct, runs it modally and copies only the check
 * box state back.
 */
#include "editor/dialogs/FormConfirm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

TFormConfirm::TFormConfirm(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormConfirm");
    setWindowTitle(DialogText("Common", "Confirmation", "Confirmation"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    LabelMes = new QLabel(this);
    LabelMes->setObjectName("LabelMes");
    // Plain text keeps a message containing angle brackets from being read as markup.
    LabelMes->setTextFormat(Qt::PlainText);
    CheckBox = new QCheckBox(this);
    CheckBox->setObjectName("CheckBox");
    layout->addWidget(LabelMes);
    layout->addSpacing(12);
    layout->addWidget(CheckBox);
    layout->addSpacing(16);
    layout->addWidget(MakeOkCancel(this));
    // The window follows the layout's size hint, so it fits a message set later by SetParams, and
    // the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormConfirm::SetParams(const TConfirmParams& params) {
    LabelMes->setText(QString::fromStdString(params.Message));
    CheckBox->setText(QString::fromStdString(params.CheckText));
    CheckBox->setChecked(params.Checked);
}

TConfirmParams TFormConfirm::GetParams() const {
    return {LabelMes->text().toStdString(), CheckBox->text().toStdString(), CheckBox->isChecked()};
}

bool ShowConfirmDialog(QWidget* parent, TConfirmParams& params) {
    // Without a parent, the window from DialogOwner is used.
    TFormConfirm form(parent != nullptr ? parent : DialogOwner());
    form.SetParams(params);
    const bool ok = form.exec() == QDialog::Accepted;
    // Read before the answer is returned, while the form still exists; the two texts in params
    // stay unchanged.
    params.Checked = form.GetParams().Checked;
    return ok;
}

} // namespace vell
