/*
 * Scrolls the target images live while two bars are moved, and can take the scrolling back.
 * Changed shifts the targets by the difference between the bars and the offsets already applied,
 * which are remembered in FPrevX and FPrevY. These two must match what the targets show, as
 * RestoreTargets relies on them on Cancel.
 */
#include "editor/dialogs/FormScroll.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "raster/DIBSurface.h"

namespace vell {

TFormScroll::TFormScroll(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormScroll");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto bar = [this, grid](const char* name, QLabel*& label, int row) {
        auto* scroll = new QScrollBar(Qt::Horizontal, this);
        scroll->setObjectName(name);
        scroll->setPageStep(10);
        scroll->setMinimumWidth(240);
        label = new QLabel(this);
        label->setMinimumWidth(70);
        grid->addWidget(label, row, 0);
        grid->addWidget(scroll, row, 1);
        connect(scroll, &QScrollBar::valueChanged, this, [this] { Changed(); });
        return scroll;
    };
    ScrollX = bar("ScrollX", LabelX, 0);
    ScrollY = bar("ScrollY", LabelY, 1);
    layout->addLayout(grid);
    layout->addWidget(MakeOkCancel(this));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    SetParams({});
}

// Takes the targets as not yet scrolled: the applied offsets restart at 0 without undoing earlier
// ones.
void TFormScroll::SetParams(const TScrollParams& params) {
    FParams = params;
    FPrevX = FPrevY = 0;
    setWindowTitle(DialogPlain("ActionName", FParams.CaptionKey, "Scroll"));
    {
        // Keeps Changed from running while only some of the ranges and values are set. It is
        // called once at the end to fill the labels.
        const QSignalBlocker blockX(ScrollX), blockY(ScrollY);
        const int32_t w = std::max(FParams.ImageWidth, 1), h = std::max(FParams.ImageHeight, 1);
        // One less than a full side each way: a width of 100 gives -99 to 99. An empty size counts
        // as 1, leaving only 0.
        ScrollX->setRange(1 - w, w - 1);
        ScrollY->setRange(1 - h, h - 1);
        ScrollX->setValue(0);
        ScrollY->setValue(0);
    }
    Changed();
}

TScrollParams TFormScroll::GetParams() const {
    TScrollParams params = FParams;
    params.OffsetX = ScrollX->value();
    params.OffsetY = ScrollY->value();
    return params;
}

void TFormScroll::ScrollTargets(int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) return;
    for (TDIBSurface* target : FParams.Targets)
        if (target != nullptr) target->ScrollWrap(dx, dy);
}

void TFormScroll::RestoreTargets() {
    ScrollTargets(-FPrevX, -FPrevY);
    // With the offsets cleared, a second call scrolls nothing.
    FPrevX = FPrevY = 0;
}

void TFormScroll::Changed() {
    const int32_t x = ScrollX->value(), y = ScrollY->value();
    // By the change since the last call: the targets already show the previous offsets.
    ScrollTargets(x - FPrevX, y - FPrevY);
    FPrevX = x;
    FPrevY = y;
    LabelX->setText(DialogText("Scroll", "X", "X: %d").replace(QStringLiteral("%d"), QString::number(x)));
    LabelY->setText(DialogText("Scroll", "Y", "Y: %d").replace(QStringLiteral("%d"), QString::number(y)));
    if (OnChange) OnChange();
}

bool ExecuteFormScroll(QWidget* parent, TScrollParams& params, std::function<void()> onChange) {
    TFormScroll form(parent);
    form.SetParams(params);
    // Set after SetParams, so the caller is not notified of the initial state.
    form.OnChange = std::move(onChange);
    const bool ok = form.exec() == QDialog::Accepted;
    if (!ok) {
        // This does not call OnChange, so the caller learns of the restored images only from the
        // false result. After OK the targets stay scrolled by the returned offsets.
        form.RestoreTargets();
        return false;
    }
    params = form.GetParams();
    return true;
}

} // namespace vell
