#include "services/ui/FormLang.h"

#include "services/Lang.h"

namespace vell {

void ApplyLanguageFont(QWidget& form) {
    if (!LangManager) return;
    QFont font = form.font();
    if (!LangManager->ProportionalFont.empty())
        font.setFamily(QString::fromStdString(LangManager->ProportionalFont));
    font.setPixelSize(std::max(1, LangManager->GetFontHeight()));
    form.setFont(font);
}

TFormLang::TFormLang(QWidget* parent, Qt::WindowFlags flags) : TLangFormOf<QDialog>(parent, flags) {}

} // namespace vell
