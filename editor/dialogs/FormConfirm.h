#pragma once
// A question with OK and Cancel and a check box under it, such as "don't ask again".
#include <string>

#include "services/ui/FormLang.h"

class QCheckBox;
class QLabel;

namespace vell {

struct TConfirmParams {
    std::string Message;
    std::string CheckText;
    // In: the box's first state. Out: its state when the dialog closed, also after Cancel.
    bool Checked = false;
};

class TFormConfirm : public TFormLang {
    Q_OBJECT
public:
    explicit TFormConfirm(QWidget* parent = nullptr);

    void SetParams(const TConfirmParams& params);
    TConfirmParams GetParams() const;

private:
    QLabel* LabelMes = nullptr;
    QCheckBox* CheckBox = nullptr;
};

// Asks modally over parent; true on OK. params.Checked takes the box's state whatever the answer, so
// "don't ask again" holds even when the user declines.
bool ShowConfirmDialog(QWidget* parent, TConfirmParams& params);

} // namespace vell
