#pragma once
// The TGA options: run-length compression and the alpha channel.
#include "editor/dialogs/FormSaveOptions.h"

namespace vell {

struct TTgaParams {
    bool Compressed = true;
    TAlphaOption Alpha;
};

class TFormTga : public TFormSaveOptions {
    Q_OBJECT
public:
    explicit TFormTga(QWidget* parent = nullptr);

    void SetParams(const TTgaParams& params);
    TTgaParams GetParams() const;

private:
    QCheckBox* CheckComp = nullptr;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormTga(QWidget* parent, TTgaParams& params);

} // namespace vell
