#pragma once
// The tolerance of the flood fill, the magic wand and the selection by colour.
#include <cstdint>
#include <string>

#include "services/ui/FormLang.h"

class QSpinBox;

namespace vell {

struct TToleranceParams {
    // The tool's name, shown as the caption.
    std::string Caption;
    // 0..100.
    int32_t Tolerance = 0;
};

class TFormFill : public TFormLang {
    Q_OBJECT
public:
    explicit TFormFill(QWidget* parent = nullptr);

    void SetParams(const TToleranceParams& params);
    TToleranceParams GetParams() const;

private:
    QSpinBox* Edit1 = nullptr;
};

// Shows the dialog modally over parent; on OK params take the tolerance and the result is true.
bool ExecuteFormFill(QWidget* parent, TToleranceParams& params);

} // namespace vell
