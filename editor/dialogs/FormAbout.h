#pragma once
// The about box: the product name, the program's version, the picture, a notice and a link to the
// product's site (a shorter address in Japanese), which opens in the web browser.
#include "services/ui/FormLang.h"

class QLabel;

namespace vell {

// The site's addresses: the full one, and the short one shown in Japanese.
inline constexpr const char* AboutSiteAddress = "https://vellumar.orvandel.example/";
inline constexpr const char* AboutSiteShortAddress = "https://orvandel.example/vell/";

class TFormAbout : public TFormLang {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* parent = nullptr);

    // The address the link shows and opens.
    QString LinkAddress() const { return FAddress; }

private:
    QLabel* LabelTitle = nullptr;
    QLabel* LabelVersion = nullptr;
    QLabel* LabelCopy = nullptr;
    QLabel* LabelLink = nullptr;
    QLabel* Picture = nullptr;
    QString FAddress;
};

// Shows the about box modally over parent.
void ExecuteFormAbout(QWidget* parent);

} // namespace vell
