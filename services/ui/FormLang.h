#pragma once
// The base of every dialog and window: applies the language's proportional font, scaled to the
// screen's pixels per inch, as the form is created. Child widgets inherit the font.
#include <QDialog>

namespace vell {

// Sets form's font to the language's proportional font at TLangManager::GetFontHeight pixels. Does
// nothing before a language manager exists.
void ApplyLanguageFont(QWidget& form);

// The width window needs to show its whole caption beside the icon and buttons of its title bar, measured
// with the widget kit's title bar in the title-bar font.
int CaptionWidth(const QWidget& window);

// For forms that are not dialogs (the main windows): TLangFormOf<QMainWindow>.
template <class TBase> class TLangFormOf : public TBase {
public:
    explicit TLangFormOf(QWidget* parent = nullptr, Qt::WindowFlags flags = {}) : TBase(parent, flags) {
        ApplyLanguageFont(*this);
    }
};

class TFormLang : public TLangFormOf<QDialog> {
    Q_OBJECT
public:
    explicit TFormLang(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

protected:
    // Opens at least as wide as its caption needs, so no title is cut.
    void showEvent(QShowEvent* event) override;

private:
    int FCaptionStrut = 0;
};

} // namespace vell
