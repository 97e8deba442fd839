/*
 * Asks for one pixel distance in a modal dialog whose title and label follow the mode. SetParams
 * picks the texts and presets the spin box from a pair of distances kept for the whole run,
 * GetParams reads the box back, and the execute function updates the pair only after OK.
 */
#include "editor/dialogs/FormExpandSelection.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

namespace {

// The last distance confirmed for expand [0] and contract [1].
int32_t RememberedPixels[2] = {1, 1};

// Anything but 1 counts as expand, so the result can index the two-element array: 1 gives 1, while
// 0, 2 or -3 give 0.
int32_t ModeIndex(int32_t mode) {
    return mode == 1 ? 1 : 0;
}

} // namespace

TFormExpandSelection::TFormExpandSelection(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormExpandSelection");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    LabelCap = new QLabel(this);
    LabelCap->setObjectName("LabelCap");
    SpinPixel = new QSpinBox(this);
    SpinPixel->setObjectName("SpinPixel");
    SpinPixel->setRange(1, 1000);
    LabelCap->setBuddy(SpinPixel);
    row->addWidget(LabelCap);
    row->addWidget(SpinPixel);
    layout->addLayout(row);
    layout->addWidget(MakeOkCancel(this));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    SetParams({});
}

void TFormExpandSelection::SetParams(const TExpandSelectionParams& params) {
    FMode = ModeIndex(params.Mode);
    if (FMode == 0) {
        setWindowTitle(DialogText("ActionName", "EditExpandSelection", "Expand Selection"));
        LabelCap->setText(DialogColon("ExpandSelection", "ExpandBy", "Expand by"));
    } else {
        setWindowTitle(DialogText("ActionName", "EditContractSelection", "Contract Selection"));
        LabelCap->setText(DialogColon("ContractSelection", "ContractBy", "Contract by"));
    }
    // The incoming Pixels is not used. Selecting the text lets the user type over the preset at
    // once.
    SpinPixel->setValue(RememberedPixels[FMode]);
    SpinPixel->selectAll();
}

TExpandSelectionParams TFormExpandSelection::GetParams() const {
    return {FMode, SpinPixel->value()};
}

bool ExecuteFormExpandSelection(QWidget* parent, TExpandSelectionParams& params) {
    if (!ExecuteForm<TFormExpandSelection>(parent, params)) return false;
    RememberedPixels[ModeIndex(params.Mode)] = params.Pixels;
    return true;
}

} // namespace vell
