#pragma once
// How several colours from the clipboard go onto the palette: into the first colour, into the second,
// or into the entries from the first colour's on.
#include <cstdint>

#include "services/ui/FormLang.h"

class QLabel;

namespace vell {

struct TPasteColorParams {
    // In: the number of colours on the clipboard.
    int32_t Count = 0;
    // Out: 0 first colour, 1 second colour, 2 several colours from the first colour's entry on.
    int32_t PasteMode = 0;
};

class TFormPasteColor : public TFormLang {
    Q_OBJECT
public:
    explicit TFormPasteColor(QWidget* parent = nullptr);

    void SetParams(const TPasteColorParams& params);
    TPasteColorParams GetParams() const;
    int32_t PasteMode = 0;

private:
    QLabel* LabelInfo = nullptr;
    int32_t FCount = 0;
};

// Shows the dialog over parent; on a choice params.PasteMode takes it and the result is true.
bool ExecuteFormPasteColor(QWidget* parent, TPasteColorParams& params);

} // namespace vell
