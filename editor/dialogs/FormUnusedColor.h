#pragma once
// The colour that palette entries freed by removing unused colours (or by uniting duplicate ones) take.
#include <cstdint>

#include "services/ui/FormLang.h"

class QLabel;

namespace vell {

class TColorShape;

struct TUnusedColorParams {
    // In: the dialog serves uniting duplicate colours instead of removing unused ones.
    bool UniteDuplicates = false;
    // Out: colour value $00BBGGRR.
    int32_t FillColor = 0;
};

class TFormUnusedColor : public TFormLang {
    Q_OBJECT
public:
    explicit TFormUnusedColor(QWidget* parent = nullptr);

    void SetParams(const TUnusedColorParams& params);
    TUnusedColorParams GetParams() const;
    void SetUniteDuplicatesMode(bool unite);
    int32_t GetFillColor() const;
    // "...": the colour dialog on the swatch's colour.
    void ChooseClick();

private:
    QLabel* LabelPrompt = nullptr;
    TColorShape* ShapeColor = nullptr;
    bool FUnite = false;
};

bool ExecuteFormUnusedColor(QWidget* parent, TUnusedColorParams& params);

} // namespace vell
