#include "editor/shell/MainStatusBar.h"

#include "platform/QuitSignals.h"
#include "services/Lang.h"

#include <QLayout>
#include <QPainter>
#include <QStatusBar>

#include <algorithm>

namespace vell {

TProgressPanel::TProgressPanel(QWidget* parent) : QWidget(parent) {}

void TProgressPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int width = this->width();
    const int w =
        Percent > 0 ? static_cast<int>(std::min<int64_t>(int64_t(Percent) * width / 100, width)) : 0;
    if (w < width) painter.fillRect(QRect(w, 0, width - w, height()), palette().color(QPalette::Window));
    if (w > 0) painter.fillRect(QRect(0, 0, w, height()), QColor(0, 0, 255));
}

TMainStatusBar::TMainStatusBar(QStatusBar* bar) {
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(true);
    FHint = new QLabel(bar);
    FHint->setObjectName(QStringLiteral("StatusPanel0"));
    FProgress = new TProgressPanel(bar);
    FProgress->setObjectName(QStringLiteral("StatusPanel1"));
    FStatus = new TStatusPanel(bar);
    FStatus->setObjectName(QStringLiteral("StatusPanel2"));
    // It takes what the others leave, and ends with an ellipsis where that is too little.
    bar->addWidget(FHint);
    bar->addWidget(FProgress);
    bar->addWidget(FStatus, 1);
}

void TMainStatusBar::SetHintText(const QString& text) {
    if (FHint->text() != text) FHint->setText(text);
}

void TMainStatusBar::SetStatusText(const QString& text) {
    FOwnText = text;
    if (FWork.isEmpty()) FStatus->setText(text);
}

void TMainStatusBar::ShowWork(const QString& text) {
    if (text == FWork) return;
    FWork = text;
    FStatus->setText(FWork.isEmpty() ? FOwnText : FWork);
    if (FWork.isEmpty()) return;
    // No event runs until the work ends: the bar's layout, which the new text asked for, is done here,
    // before the panel paints at the width the words get.
    if (QLayout* layout = FStatus->parentWidget()->layout()) layout->activate();
    FStatus->repaint();
}

void TMainStatusBar::SetProgress(int32_t percent) {
    // Every step the bar shows is a point where work that a quit signal stops gives up (a load, a command
    // over every frame, a save of many frames); clearing the bar never is.
    if (percent > 0) StopIfQuitSignal();
    if (percent == FProgress->Percent) return;
    FProgress->Percent = percent;
    FProgress->repaint();
    if (percent == 0) FProgress->update();
}

void TMainStatusBar::ShowImageStatus(const TImageStatus& status) {
    SetStatusText(QString::fromStdString(FormatImageStatus(status, LangString("Common", "Frame"))));
}

void TMainStatusBar::FitToWindow(int windowWidth) {
    FHint->setFixedWidth(std::clamp(windowWidth - 400, 100, 600));
}

} // namespace vell
