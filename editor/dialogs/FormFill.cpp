/*
 * Shows a small modal dialog that asks for one number from 0 to 100. ExecuteFormFill leaves the
 * run to ExecuteForm. SetParams puts the caption in the window title and the number in the spin
 * box, and GetParams reads both back from there, so the title doubles as the caption's storage.
 */
#include "editor/dialogs/FormFill.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

TFormFill::TFormFill(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormFill");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* labelTr = new QLabel(DialogLabel("Common", "Tolerance", 'T', "Tolerance"), this);
    labelTr->setObjectName("LabelTr");
    Edit1 = new QSpinBox(this);
    Edit1->setObjectName("Edit1");
    Edit1->setRange(0, 100);
    labelTr->setBuddy(Edit1);
    row->addWidget(labelTr);
    row->addWidget(Edit1);
    layout->addLayout(row);
    layout->addWidget(MakeOkCancel(this));
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormFill::SetParams(const TToleranceParams& params) {
    setWindowTitle(QString::fromStdString(params.Caption));
    // The spin box holds its value within its range: 120 would be shown, and returned, as 100.
    Edit1->setValue(params.Tolerance);
    Edit1->selectAll();
}

TToleranceParams TFormFill::GetParams() const {
    return {windowTitle().toStdString(), Edit1->value()};
}

bool ExecuteFormFill(QWidget* parent, TToleranceParams& params) {
    return ExecuteForm<TFormFill>(parent, params);
}

} // namespace vell
