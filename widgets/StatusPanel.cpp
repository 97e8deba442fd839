#include "widgets/StatusPanel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace vell {

TStatusPanel::TStatusPanel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

void TStatusPanel::SetWidths(int designed, bool keepWhole) {
    FDesigned = designed;
    FKeepWhole = keepWhole;
    updateGeometry();
}

QSize TStatusPanel::sizeHint() const {
    QSize size = QLabel::sizeHint();
    size.setWidth(std::max(size.width(), FDesigned));
    return size;
}

QSize TStatusPanel::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    // A plain label's least size is its whole text; one that may be cut gives way down to its designed
    // width.
    size.setWidth(FKeepWhole ? std::max(size.width(), FDesigned) : FDesigned);
    return size;
}

bool TStatusPanel::IsCut() const {
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QString TStatusPanel::HoverText() const {
    return IsCut() ? text() : QString();
}

void TStatusPanel::paintEvent(QPaintEvent* event) {
    if (!IsCut()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

bool TStatusPanel::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip || !toolTip().isEmpty()) return QLabel::event(event);
    const QString whole = HoverText();
    if (whole.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // As rich text the tip wraps where a long line would run off the screen.
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                       QStringLiteral("<p>%1</p>").arg(whole.toHtmlEscaped()), this, contentsRect());
    return true;
}

} // namespace vell
