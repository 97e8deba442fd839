#pragma once
// The distance by which the selection grows (expand) or shrinks (contract). Each mode offers the
// distance last confirmed in it during this run.
#include <cstdint>

#include "services/ui/FormLang.h"

class QLabel;
class QSpinBox;

namespace vell {

struct TExpandSelectionParams {
    // 0 expand, 1 contract.
    int32_t Mode = 0;
    // Out: the distance in pixels, 1..1000.
    int32_t Pixels = 1;
};

class TFormExpandSelection : public TFormLang {
    Q_OBJECT
public:
    explicit TFormExpandSelection(QWidget* parent = nullptr);

    // Sets the mode's caption and label and offers the mode's remembered distance.
    void SetParams(const TExpandSelectionParams& params);
    TExpandSelectionParams GetParams() const;

private:
    QLabel* LabelCap = nullptr;
    QSpinBox* SpinPixel = nullptr;
    int32_t FMode = 0;
};

// Shows the dialog modally over parent; on OK params.Pixels takes the distance, which the mode
// remembers, and the result is true.
bool ExecuteFormExpandSelection(QWidget* parent, TExpandSelectionParams& params);

} // namespace vell
