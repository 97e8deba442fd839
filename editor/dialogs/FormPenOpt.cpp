/*
 * Edits two linked pen options: whether drawing is desensitised and, if so, whether the release
 * point is excepted. The second box is enabled just while the first is checked, through a signal
 * connection that also works when SetParams sets the boxes. The numeric sensitivity is reduced to
 * a yes or no on the way in and rebuilt on the way out.
 */
#include "editor/dialogs/FormPenOpt.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

TFormPenOpt::TFormPenOpt(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormPenOpt");
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(DialogText("Pen", "Sensitivity", "Sensitivity"), this);
    auto* inner = new QVBoxLayout(group);
    CheckDesense = new QCheckBox(DialogText("Pen", "Desensitize", "Desensitize"), group);
    CheckDesense->setObjectName("CheckDesense");
    CheckRelease = new QCheckBox(
        DialogText("Pen", "ExceptWhenMouseButtonIsReleased", "Except when mouse button is released"), group);
    CheckRelease->setObjectName("CheckRelease");
    CheckRelease->setChecked(true);
    inner->addWidget(CheckDesense);
    auto* indented = new QHBoxLayout;
    indented->addSpacing(16);
    indented->addWidget(CheckRelease);
    inner->addLayout(indented);
    layout->addWidget(group);
    layout->addWidget(MakeOkCancel(this));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Releasing matters only to the desensitising filter.
    connect(CheckDesense, &QCheckBox::toggled, CheckRelease, &QCheckBox::setEnabled);
    // The first box starts unchecked and toggled fires on a change alone, so the matching disabled
    // state has to be set by hand.
    CheckRelease->setEnabled(false);
}

void TFormPenOpt::SetParams(const TPenOptParams& params) {
    setWindowTitle(QString::fromStdString(params.Caption));
    CheckDesense->setChecked(params.Sensitivity < 1.0);
    // The box keeps the stored choice while greyed, so turning Desensitize on shows it again.
    CheckRelease->setChecked(params.ExceptReleased);
}

// A sensitivity of 0.8 checks the box and comes back as 0.5, so the exact input is not kept. The
// caption makes the round trip through the window title.
TPenOptParams TFormPenOpt::GetParams() const {
    return {windowTitle().toStdString(), CheckDesense->isChecked() ? 0.5 : 1.0, CheckRelease->isChecked()};
}

bool ExecuteFormPenOpt(QWidget* parent, TPenOptParams& params) {
    return ExecuteForm<TFormPenOpt>(parent, params);
}

} // namespace vell
