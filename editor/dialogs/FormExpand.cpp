/*
 * Lets the user enlarge a canvas and pick which of nine cells the existing image keeps. The spin
 * boxes hold the sizes themselves: each minimum is the current side and each value the new one, so
 * SetParams has to run before GetParams returns anything meaningful. The chosen cell, 0 to 8 row
 * by row, lives in Anchor, and SetAnchor keeps the checked button and the arrows in step with it.
 */
#include "editor/dialogs/FormExpand.h"

#include <algorithm>

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"

namespace vell {

const std::array<const char*, 9> TFormExpand::Arrows = {"\u2196", "\u2191", "\u2197", "\u2190", "\u25CF",
                                                        "\u2192", "\u2199", "\u2193", "\u2198"};

TFormExpand::TFormExpand(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormExpand");
    setWindowTitle(DialogPlain("ActionName", "AllFramesEnlargeCanvas", "Canvas Size"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto* labelWidth = new QLabel(DialogColon("Common", "Width", "Width"), this);
    auto* labelHeight = new QLabel(DialogColon("Common", "Height", "Height"), this);
    UpDownWidth = MakeSpin(this, "UpDownWidth", 1, SizeLimit);
    UpDownHeight = MakeSpin(this, "UpDownHeight", 1, SizeLimit);
    labelWidth->setBuddy(UpDownWidth);
    labelHeight->setBuddy(UpDownHeight);
    grid->addWidget(labelWidth, 0, 0);
    grid->addWidget(UpDownWidth, 0, 1);
    grid->addWidget(labelHeight, 1, 0);
    grid->addWidget(UpDownHeight, 1, 1);
    layout->addLayout(grid);

    auto* position = new QGroupBox(DialogPlain("EnlargeCanvas", "ImagePosition", "Image position"), this);
    auto* positions = new QGridLayout(position);
    // A button group is exclusive by default, so checking one position unchecks the previous one;
    // SetAnchor relies on this.
    auto* group = new QButtonGroup(this);
    static const char* const names[9] = {"BtnPosTL", "BtnPosT",  "BtnPosTR", "BtnPosL", "BtnPosC",
                                         "BtnPosR",  "BtnPosBL", "BtnPosB",  "BtnPosBR"};
    for (int i = 0; i < 9; ++i) {
        auto* button = new QToolButton(position);
        button->setObjectName(names[i]);
        button->setCheckable(true);
        button->setFixedSize(28, 28);
        group->addButton(button, i);
        positions->addWidget(button, i / 3, i % 3);
        BtnPos[static_cast<size_t>(i)] = button;
        // The clicked signal comes from user clicks and not from setChecked, so SetAnchor can
        // check a button without calling itself again.
        connect(button, &QToolButton::clicked, this, [this, i] { SetAnchor(static_cast<uint8_t>(i)); });
    }
    layout->addWidget(position, 0, Qt::AlignHCenter);
    layout->addWidget(MakeOkCancel(this));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    BtnPos[4]->setChecked(true);
    // Drawn directly because SetAnchor skips the redraw when the anchor does not change.
    ShowArrows();
    UpDownWidth->setFocus();
}

void TFormExpand::SetAnchor(uint8_t anchor) {
    // Larger values become 8, the bottom right cell, which keeps the index inside BtnPos.
    anchor = std::min<uint8_t>(anchor, 8);
    BtnPos[anchor]->setChecked(true);
    if (anchor == Anchor) return;
    Anchor = anchor;
    ShowArrows();
}

void TFormExpand::ShowArrows() {
    // The anchor shows the centre mark and its neighbours arrows pointing away from it.
    for (int i = 0; i < 9; ++i) {
        // With Anchor 0, button 1 has dx 1 and dy 0, giving Arrows[5], the right arrow; button 2
        // has dx 2 and stays blank.
        const int dx = i % 3 - Anchor % 3, dy = i / 3 - Anchor / 3;
        const bool near = dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
        BtnPos[static_cast<size_t>(i)]->setText(near ? QString::fromUtf8(Arrows[(dy + 1) * 3 + dx + 1])
                                                     : QString());
    }
}

namespace {

// An image already past the usual limit may still grow, up to the largest side an image can have.
int32_t MaximumFor(int32_t current) {
    // Either branch returns at least current, so the callers' ranges never have a minimum above
    // their maximum.
    return current >= TFormExpand::SizeLimit ? std::max(current, 65535) : TFormExpand::SizeLimit;
}

} // namespace

void TFormExpand::SetCurrentWidth(int32_t width) {
    // The range goes first because setValue clamps to the range in force, and an old one could cut
    // the new width.
    UpDownWidth->setRange(width, MaximumFor(width));
    UpDownWidth->setValue(width);
}

void TFormExpand::SetCurrentHeight(int32_t height) {
    UpDownHeight->setRange(height, MaximumFor(height));
    UpDownHeight->setValue(height);
}

int32_t TFormExpand::GetNewWidth() const {
    return UpDownWidth->value();
}

int32_t TFormExpand::GetNewHeight() const {
    return UpDownHeight->value();
}

void TFormExpand::SetParams(const TExpandParams& params) {
    SetCurrentWidth(params.CurrentWidth);
    SetCurrentHeight(params.CurrentHeight);
    SetAnchor(params.Anchor);
}

TExpandParams TFormExpand::GetParams() const {
    return {UpDownWidth->minimum(), UpDownHeight->minimum(), GetNewWidth(), GetNewHeight(), Anchor};
}

void TFormExpand::done(int result) {
    // One larger side is enough: 100 x 50 to 100 x 60 passes. Returning before the base call keeps
    // the dialog open, while Cancel goes straight through.
    if (result == QDialog::Accepted && GetNewWidth() == UpDownWidth->minimum() &&
        GetNewHeight() == UpDownHeight->minimum()) {
        ShowMessageBox(LangOr("EnlargeCanvas", "SpecifySize", "Please specify a larger size."), MainCaption,
                       miInformation);
        return;
    }
    TFormLang::done(result);
}

bool ExecuteFormExpand(QWidget* parent, TExpandParams& params) {
    return ExecuteForm<TFormExpand>(parent, params);
}

} // namespace vell
