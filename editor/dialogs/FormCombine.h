#pragma once
// The options of combining layers: whether the layers combined are deleted, and whether the result
// gets an alpha channel.
#include "services/ui/FormLang.h"

class QCheckBox;

namespace vell {

struct TCombineParams {
    // Combining the current layer with the one below (else the visible layers): the caption.
    bool CombineDown = false;
    bool DeleteOriginals = true;
    bool MakeAlpha = false;
    // In only: false greys Make Alpha Channel and leaves it unchecked (images of 8 bits or less).
    bool MakeAlphaEnabled = true;
};

class TFormCombine : public TFormLang {
    Q_OBJECT
public:
    explicit TFormCombine(QWidget* parent = nullptr);

    void SetParams(const TCombineParams& params);
    TCombineParams GetParams() const;

private:
    QCheckBox* CheckDelete = nullptr;
    QCheckBox* CheckAlpha = nullptr;
    bool FCombineDown = false;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormCombine(QWidget* parent, TCombineParams& params);

} // namespace vell
