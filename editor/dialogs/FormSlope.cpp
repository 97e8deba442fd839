/*
 * Previews a slant on the caller's surfaces, shearing from stored pixels each time so that
 * successive previews do not add up. SetParams copies every target; a change of type or step then
 * draws the copies back, skews each target once by the present step and calls OnChange. FCopies
 * and FParams.Targets share their indexes, null targets included. ExecuteFormSlope decides at the
 * end whether the last preview stays on the targets.
 */
#include "editor/dialogs/FormSlope.h"

#include <algorithm>

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "raster/DIBSurface.h"

namespace vell {

TFormSlope::TFormSlope(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormSlope");
    setWindowTitle(DialogText("ActionName", "ImageSlope", "Slant"));
    auto* layout = new QVBoxLayout(this);
    auto* types = new QHBoxLayout;
    auto typeButton = [this, types](const char* name, const char* key, const char* fallback) {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setText(DialogText("Slope", key, fallback));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        types->addWidget(button);
        return button;
    };
    BtnType1 = typeButton("btnType1", "Horizontal", "Slant horizontally");
    BtnType2 = typeButton("btnType2", "Vertical", "Slant vertically");
    auto* group = new QButtonGroup(this);
    group->addButton(BtnType1);
    group->addButton(BtnType2);
    BtnType1->setChecked(true);
    layout->addLayout(types);

    auto* row = new QHBoxLayout;
    auto* label = new QLabel(DialogColon("Slope", "Step", "Step"), this);
    SpinStep = new QDoubleSpinBox(this);
    SpinStep->setObjectName("SpinStep");
    SpinStep->setDecimals(2);
    SpinStep->setSingleStep(0.01);
    label->setBuddy(SpinStep);
    auto* steps = new QToolButton(this);
    steps->setObjectName("btnSteps");
    steps->setPopupMode(QToolButton::InstantPopup);
    steps->setArrowType(Qt::DownArrow);
    auto* menu = new QMenu(steps);
    // The tags are tenths of a step: -20 stands for -2 and 5 for 0.5. The spin box still applies
    // its range, so choosing 2 for an image 3 wide gives 1.
    for (int tag : {-20, -10, -5, 5, 10, 20}) {
        const double step = tag / 10.0;
        menu->addAction(QString::number(step), this, [this, step] { SpinStep->setValue(step); });
    }
    steps->setMenu(menu);
    row->addWidget(label);
    row->addWidget(SpinStep);
    row->addWidget(steps);
    layout->addLayout(row);
    layout->addWidget(MakeOkCancel(this));
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // A switch toggles both buttons, one off and one on; reacting only to the one going on gives a
    // single preview.
    connect(group, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool on) {
        if (on && !FSetting) TypeChanged();
    });
    connect(SpinStep, &QDoubleSpinBox::valueChanged, this, [this] { Changed(); });
    SetParams({});
}

// Defined here, where TDIB is a complete type: the header only declares it, and deleting the
// copies needs the full class.
TFormSlope::~TFormSlope() = default;

int32_t TFormSlope::SlopeType() const {
    return BtnType1->isChecked() ? 0 : 1;
}

// The targets must hold their original pixels at this point, because whatever is copied here is
// what RestoreTargets brings back.
void TFormSlope::SetParams(const TSlopeParams& params) {
    FParams = params;
    FCopies.clear();
    for (TDIBSurface* target : FParams.Targets) {
        auto copy = std::make_unique<TDIB>();
        // A null target still gets an empty copy, which keeps the two lists in step.
        if (target != nullptr) copy->Assign(target);
        FCopies.push_back(std::move(copy));
    }
    {
        // The order matters: the type selects which side sets the range, and the range must be in
        // place before the step, or the step would be clamped by the old limits. The flag and the
        // blocker hold back the previews these changes would start.
        FSetting = true;
        const QSignalBlocker block(SpinStep);
        (params.SlopeType == 1 ? BtnType2 : BtnType1)->setChecked(true);
        UpdateRange();
        SpinStep->setValue(params.Step);
        FSetting = false;
    }
    if (SpinStep->value() != 0) Changed();
}

TSlopeParams TFormSlope::GetParams() const {
    TSlopeParams params = FParams;
    params.SlopeType = SlopeType();
    params.Step = SpinStep->value();
    return params;
}

void TFormSlope::UpdateRange() {
    const int32_t size = SlopeType() == 0 ? FParams.ImageWidth : FParams.ImageHeight;
    // A size of 100 allows -50 to 50; a size of 1 halves to 0 and is raised to 1, so the range
    // never collapses.
    const double limit = std::max(1, size / 2);
    // The range may clamp the step; the caller previews once afterwards.
    const QSignalBlocker block(SpinStep);
    SpinStep->setRange(-limit, limit);
}

void TFormSlope::TypeChanged() {
    UpdateRange();
    Changed();
}

void TFormSlope::RestoreTargets() {
    for (size_t i = 0; i < FParams.Targets.size(); ++i) {
        TDIBSurface* target = FParams.Targets[i];
        if (target == nullptr) continue;
        // The whole surface whatever its clip, and only its pixels: an alpha plane is a target of its own.
        const TRect clip = target->ClipRect;
        target->ClipRect = {};
        target->DrawWhole(0, 0, *FCopies[i]);
        target->ClipRect = clip;
    }
}

void TFormSlope::Changed() {
    // Comes before the test of the step, so a step of 0 shows the original pixels, and OnChange
    // still runs to have them redrawn.
    RestoreTargets();
    const double step = SpinStep->value();
    if (step != 0)
        for (TDIBSurface* target : FParams.Targets)
            if (target != nullptr) target->Skew(SlopeType() == 1, step);
    if (OnChange) OnChange();
}

bool ExecuteFormSlope(QWidget* parent, TSlopeParams& params, std::function<void()> onChange) {
    TFormSlope form(parent);
    form.OnChange = std::move(onChange);
    form.SetParams(params);
    const bool ok = form.exec() == QDialog::Accepted;
    // Any way of closing other than OK restores the targets. OnChange is not called for this.
    if (!ok || !params.KeepPreview) form.RestoreTargets();
    if (ok) params = form.GetParams();
    return ok;
}

} // namespace vell
