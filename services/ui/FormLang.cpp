#include "services/ui/FormLang.h"

#include "services/Lang.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QMdiSubWindow>
#include <QStyle>
#include <QStyleOptionTitleBar>

#include <algorithm>

namespace vell {

void ApplyLanguageFont(QWidget& form) {
    if (!LangManager) return;
    QFont font = form.font();
    if (!LangManager->ProportionalFont.empty())
        font.setFamily(QString::fromStdString(LangManager->ProportionalFont));
    font.setPixelSize(std::max(1, LangManager->GetFontHeight()));
    form.setFont(font);
}

int CaptionWidth(const QWidget& window) {
    QStyleOptionTitleBar option;
    option.initFrom(&window);
    option.text = window.windowTitle().replace(QStringLiteral("[*]"), QStringLiteral("*"));
    option.icon = window.windowIcon();
    // A window manager may give a window of its own all three buttons, whatever it asks for.
    const bool own = window.isWindow() && qobject_cast<const QMdiSubWindow*>(&window) == nullptr;
    option.titleBarFlags = window.windowFlags() | (own ? Qt::WindowMinMaxButtonsHint : Qt::WindowFlags());
    option.titleBarState = static_cast<int>(window.windowState());
    option.subControls = QStyle::SC_All;
    const QStyle* style = window.style();
    // Whatever the bar's width, all of it but the label goes to the icon, the buttons and the margins.
    constexpr int probe = 4000;
    option.rect = QRect(0, 0, probe, style->pixelMetric(QStyle::PM_TitleBarHeight, &option, &window));
    const QRect label =
        style->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarLabel, &window);
    // Drawn in the title-bar font or the window's own, perhaps bold: the widest of them.
    int text = 0;
    for (QFont font : {QApplication::font("QMdiSubWindowTitleBar"), window.font()}) {
        font.setBold(true);
        text = std::max(text, QFontMetrics(font).horizontalAdvance(option.text));
    }
    const int frame = qobject_cast<const QMdiSubWindow*>(&window) != nullptr
                          ? style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &window)
                          : 0;
    // The label keeps a margin of its own before it cuts the text short.
    constexpr int labelMargin = 16;
    return probe - label.width() + text + labelMargin + 2 * frame;
}

TFormLang::TFormLang(QWidget* parent, Qt::WindowFlags flags) : TLangFormOf<QDialog>(parent, flags) {}

void TFormLang::showEvent(QShowEvent* event) {
    const int need = CaptionWidth(*this);
    auto* box = qobject_cast<QBoxLayout*>(layout());
    if (box != nullptr &&
        (box->direction() == QBoxLayout::TopToBottom || box->direction() == QBoxLayout::BottomToTop)) {
        // A column of rows: a strut keeps it as wide, also where the layout fixes the size.
        if (need > FCaptionStrut) {
            box->addStrut(need);
            FCaptionStrut = need;
            box->activate();
        }
    } else if (layout() != nullptr && layout()->sizeConstraint() == QLayout::SetFixedSize) {
        // Laid out already: widened until its contents next change.
        if (need > width()) setFixedWidth(need);
    } else if (need > minimumWidth()) {
        setMinimumWidth(std::min(need, maximumWidth()));
    }
    QDialog::showEvent(event);
}

} // namespace vell
