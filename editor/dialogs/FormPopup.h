#pragma once
// One entry of the canvas context menu: the command it runs (none for a group) and its caption.
#include "services/ui/FormLang.h"

#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;

namespace vell {

// A command the entry can run: its index in the main window's action list, its translated category and
// its caption.
struct TPopupFunction {
    int32_t ActionIndex = 0;
    std::string Category;
    std::string Caption;
};

struct TPopupEntryParams {
    // The action index; below 0 for a group, whose command cannot be chosen.
    int32_t Data = -1;
    std::string Caption;
    std::vector<TPopupFunction> Functions;
};

class TFormPopup : public TFormLang {
    Q_OBJECT
public:
    explicit TFormPopup(QWidget* parent = nullptr);
    void SetParams(const TPopupEntryParams& params);
    TPopupEntryParams GetParams() const;
    // An empty caption, "-" or one with a control character is refused with a message; the dialog stays.
    void accept() override;

    QComboBox* ComboFunc() const { return FComboFunc; }
    QLineEdit* EditCap() const { return FEditCap; }

private:
    TPopupEntryParams FParams;
    QComboBox* FComboFunc = nullptr;
    QLineEdit* FEditCap = nullptr;
};

// Runs the entry dialog; params change only when it closes with OK.
bool EditPopupEntry(TPopupEntryParams& params);

} // namespace vell
