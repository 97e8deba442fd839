#pragma once
// The native format's options: the compression ("No" or "Nonreversible", the latter only for images of
// 24 bits and more, with its quality) and the file code box, which stays hidden.
#include <cstdint>
#include <string>
#include <vector>

#include "editor/dialogs/FormSaveOptions.h"

class QComboBox;
class QLabel;
class QSpinBox;

namespace vell {

struct TVelParams {
    // In: the image's colour depth; below 24 bits lossy compression is not offered.
    int32_t ColorDepth = 24;
    // In and out: 1 no compression, 2 lossy; any type not offered comes back as 1.
    uint8_t CompType = 1;
    // 1..100: the quality of lossy compression.
    int32_t Level = 80;
    // Out: the code box's 4 characters packed with the first most significant; 0 while the box is
    // hidden (always, for these callers) or does not hold exactly 4 characters.
    int32_t Code = 0;
    // In: the codes the code box offers.
    std::vector<std::string> Codes;
};

class TFormVel : public TFormSaveOptions {
    Q_OBJECT
public:
    explicit TFormVel(QWidget* parent = nullptr);

    // Sets the depth first, then the type (which hides the code box), the level and the code.
    void SetParams(const TVelParams& params);
    TVelParams GetParams() const;

    void SetColorDepth(int32_t depth);
    void SetCompType(int32_t type);
    int32_t GetCompType() const;
    void SetCode(int32_t value);
    int32_t GetCode() const;

private:
    void ComboCompClick();

    QComboBox* ComboComp = nullptr;
    QLabel* Label2 = nullptr;
    QSpinBox* SpinLevel = nullptr;
    QLabel* LabelCode = nullptr;
    QComboBox* ComboCode = nullptr;
    int32_t FColorDepth = 24;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormVel(QWidget* parent, TVelParams& params);

} // namespace vell
