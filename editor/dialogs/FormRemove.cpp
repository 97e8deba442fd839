/*
 * Asks for the margin to cut from each side of an image and reports the rectangle that stays.
 * SetParams sets the limits and values of the four spin boxes, and from then on each change runs
 * Changed, which refreshes the size text, switches OK and calls OnChange. FSetting holds Changed
 * back while the boxes are being filled.
 */
#include "editor/dialogs/FormRemove.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

TFormRemove::TFormRemove(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormRemove");
    setWindowTitle(DialogText("ActionName", "AllFramesRemoveBorder", "Remove Border"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto spin = [this, grid](const char* name, const char* key, char accel, int row, int column) {
        auto* label = new QLabel(DialogLabel("Common", key, accel, key), this);
        auto* box = new QSpinBox(this);
        box->setObjectName(name);
        // Only 0 is possible until SetParams knows the image's size.
        box->setRange(0, 0);
        label->setBuddy(box);
        grid->addWidget(label, row, column, Qt::AlignRight);
        grid->addWidget(box, row, column + 1);
        connect(box, &QSpinBox::valueChanged, this, [this] { Changed(); });
        return box;
    };
    // Laid out as the sides they cut.
    SpinTop = spin("SpinTop", "Top", 'T', 0, 2);
    SpinLeft = spin("SpinLeft", "Left", 'L', 1, 0);
    SpinRight = spin("SpinRight", "Right", 'R', 1, 4);
    SpinBottom = spin("SpinBottom", "Bottom", 'B', 2, 2);
    layout->addLayout(grid);
    LabelInfo = new QLabel(this);
    LabelInfo->setObjectName("LabelInfo");
    layout->addWidget(LabelInfo);
    QDialogButtonBox* buttons = MakeOkCancel(this);
    BtnOk = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormRemove::SetParams(const TRemoveBorderParams& params) {
    FWidth = params.Width;
    FHeight = params.Height;
    // Setting ranges and values can emit valueChanged, and Changed would then report a mix of old
    // and new margins. With the flag up it returns at once, and a single call follows at the end.
    FSetting = true;
    // One margin alone leaves at least one pixel: a width of 100 allows 99. The lower bound of 0
    // keeps the range valid for an empty image.
    const int32_t maxX = std::max(0, FWidth - 1), maxY = std::max(0, FHeight - 1);
    SpinLeft->setRange(0, maxX);
    SpinRight->setRange(0, maxX);
    SpinTop->setRange(0, maxY);
    SpinBottom->setRange(0, maxY);
    // Values go in after the ranges because a spin box clamps them to its current range.
    SpinLeft->setValue(params.Left);
    SpinTop->setValue(params.Top);
    SpinRight->setValue(params.Right);
    SpinBottom->setValue(params.Bottom);
    FSetting = false;
    Changed();
}

TRemoveBorderParams TFormRemove::GetParams() const {
    // Filled by position, so the order must match the fields of TRemoveBorderParams.
    return {FWidth, FHeight, SpinLeft->value(), SpinTop->value(), SpinRight->value(), SpinBottom->value()};
}

void TFormRemove::Changed() {
    if (FSetting) return;
    const TRect kept = GetParams().KeptRect();
    const int32_t width = kept.Right - kept.Left, height = kept.Bottom - kept.Top;
    LabelInfo->setText(DialogColon("RemoveBorder", "ImageSize", "Image size") +
                       QString(" %1 x %2").arg(width).arg(height));
    // Opposite margins can still overlap: width 100 with left 60 and right 50 gives -10, so OK is
    // disabled and OnChange is not called.
    BtnOk->setEnabled(width > 0 && height > 0);
    if (!kept.IsEmpty() && OnChange) OnChange(kept);
}

bool ExecuteFormRemove(QWidget* parent, TRemoveBorderParams& params,
                       std::function<void(const TRect&)> onChange) {
    TFormRemove form(parent);
    // Must be set before SetParams, whose closing Changed makes the first report. Cancel leaves
    // params untouched and reports nothing further.
    form.OnChange = std::move(onChange);
    form.SetParams(params);
    if (form.exec() != QDialog::Accepted) return false;
    params = form.GetParams();
    return true;
}

} // namespace vell
