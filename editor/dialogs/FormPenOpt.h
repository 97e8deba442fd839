#pragma once
// The options of the pen and the colour replacer: desensitising slow moves into a neighbouring pixel,
// and whether the point where the button is released is drawn regardless.
#include <string>

#include "services/ui/FormLang.h"

class QCheckBox;

namespace vell {

struct TPenOptParams {
    // The tool's name, shown as the caption.
    std::string Caption;
    // Below 1.0 means desensitised; out: 0.5 when Desensitize is checked, else 1.0.
    double Sensitivity = 1.0;
    bool ExceptReleased = true;
};

class TFormPenOpt : public TFormLang {
    Q_OBJECT
public:
    explicit TFormPenOpt(QWidget* parent = nullptr);

    void SetParams(const TPenOptParams& params);
    TPenOptParams GetParams() const;

private:
    QCheckBox* CheckDesense = nullptr;
    QCheckBox* CheckRelease = nullptr;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormPenOpt(QWidget* parent, TPenOptParams& params);

} // namespace vell
