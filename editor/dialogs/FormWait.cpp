/*
 * Builds and places a progress window that neither runs nor stops the work itself. The Abort
 * button merely raises FAborted, and nothing lowers it again, so a window serves one run.
 */
#include "editor/dialogs/FormWait.h"

#include <algorithm>

#include <QFrame>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

TFormWaitDialog::TFormWaitDialog(QWidget* parent)
    : TFormLang(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("FormWait");
    setWindowTitle(DialogText("Common", "Wait", "Wait..."));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // A raised frame stands in for the border the window does not have.
    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::Panel);
    bevel->setFrameShadow(QFrame::Raised);
    outer->addWidget(bevel);
    auto* layout = new QVBoxLayout(bevel);
    Progress = new QProgressBar(bevel);
    Progress->setObjectName("ProgressBar");
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setMinimumWidth(240);
    layout->addWidget(Progress);
    BtnAbort = new QPushButton(DialogText("Common", "Abort", "Abort"), bevel);
    BtnAbort->setObjectName("BtnAbort");
    // As the default button, Abort also answers the Enter key.
    BtnAbort->setDefault(true);
    layout->addWidget(BtnAbort, 0, Qt::AlignHCenter);
    connect(BtnAbort, &QPushButton::clicked, this, [this] { FAborted = true; });
}

void TFormWaitDialog::SetProgress(int32_t value) {
    // QProgressBar ignores a value outside its range, so without the clamp 120 would leave the bar
    // where it was instead of showing 100.
    Progress->setValue(std::clamp(value, 0, 100));
}

int32_t TFormWaitDialog::GetProgress() const {
    return Progress->value();
}

void TFormWaitDialog::ShowWaiting() {
    // Application-modal without a modal loop: the caller's work goes on while the rest waits.
    setWindowModality(Qt::ApplicationModal);
    // The size must be settled before centring, which uses half of it. For an owner centred at
    // (500, 400) and a window of 260 by 80, rect().center() is (129, 39) and the corner goes to
    // (371, 361).
    adjustSize();
    if (QWidget* owner = parentWidget()) {
        const QRect area = owner->window()->frameGeometry();
        move(area.center() - rect().center());
    }
    show();
}

} // namespace vell
