/*
 * Sizes, paints and times out a small label window tied to a watched widget. ShowHint fits the
 * window to its text and refills a countdown; each timer tick then runs Check, which spends one
 * count and calls HideHint when a condition fails. HideHint also stops the timer, so nothing ticks
 * while no hint is up.
 */
#include "browser/NameHint.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace vell {

namespace {
// Together these give a hint about three seconds: 30 checks of 100 ms, the last of which hides it.
constexpr int32_t HintChecks = 30;
constexpr int32_t HintInterval = 100;
} // namespace

TQrHintWindow::TQrHintWindow(QWidget* watched)
    : QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), FWatched(watched), FTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("NameHint"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xF0));
    colours.setColor(QPalette::WindowText, QGuiApplication::palette().color(QPalette::ToolTipText));
    setPalette(colours);
    setAutoFillBackground(true);
    FTimer->setInterval(HintInterval);
    connect(FTimer, &QTimer::timeout, this, &TQrHintWindow::Check);
}

void TQrHintWindow::ShowHint(const QString& text, const QPoint& at, const QFont& font) {
    setFont(font);
    setText(text);
    const QFontMetrics metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    int32_t widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, static_cast<int32_t>(metrics.horizontalAdvance(line)));
    // The margins match the insets in paintEvent. A widest line of 100 and two lines of 15 give
    // 108 x 36, leaving 102 x 30 for the text, so word wrap does not break a line that was
    // measured whole.
    resize(widest + 8, metrics.height() * static_cast<int32_t>(lines.size()) + 6);
    move(at);
    show();
    raise();
    // A hint shown while another is still up gets the full time again.
    FChecksLeft = HintChecks;
    FTimer->start();
}

void TQrHintWindow::HideHint() {
    FTimer->stop();
    FChecksLeft = 0;
    hide();
}

void TQrHintWindow::Check() {
    // The test is by position, so the cursor still counts as over the widget where the hint itself
    // covers it.
    const bool over = FWatched && FWatched->isVisible() &&
                      FWatched->rect().contains(FWatched->mapFromGlobal(QCursor::pos()));
    if (--FChecksLeft <= 0 || !over || QGuiApplication::applicationState() != Qt::ApplicationActive)
        HideHint();
}

void TQrHintWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(QColor(0xCF, 0xCF, 0xC0));
    // An outline one pixel wide reaches one pixel beyond its rectangle on the right and bottom,
    // hence the -1.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(rect().adjusted(4, 4, -2, -2), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
}

} // namespace vell
