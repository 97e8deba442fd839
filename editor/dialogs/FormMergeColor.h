#pragma once
// Mixes the first and second drawing colours by a percentage; the opener applies the mixture to the
// colour chosen by the button pressed.
#include <cstdint>

#include "services/ui/FormLang.h"

class QLabel;
class QLineEdit;
class QSlider;

namespace vell {

class TColorShape;

struct TMergeColorParams {
    // In: colour values $00BBGGRR.
    int32_t First = 0;
    int32_t Second = 0xFFFFFF;
    // Out: 0 apply to the first colour, 1 to the second.
    int32_t Target = 0;
    // Out: the mixture, colour value.
    int32_t Mixture = 0;
};

// Per channel round(c1 * (100 - percent) / 100 + c2 * percent / 100), halves to even.
int32_t MixColors(int32_t first, int32_t second, int32_t percent);

class TFormMergeColor : public TFormLang {
    Q_OBJECT
public:
    explicit TFormMergeColor(QWidget* parent = nullptr);

    void SetParams(const TMergeColorParams& params);
    TMergeColorParams GetParams() const;

private:
    void Changed();
    void EditChanged(int32_t which);
    void ShapeClick(int32_t which);
    void Apply(int32_t target);

    TColorShape* FShapes[3] = {};
    QLineEdit* FEdits[3] = {};
    QLabel* LabelFirst = nullptr;
    QLabel* LabelSecond = nullptr;
    QSlider* Slider = nullptr;
    int32_t FTarget = 0;
    bool FUpdating = false;
};

bool ExecuteFormMergeColor(QWidget* parent, TMergeColorParams& params);

} // namespace vell
