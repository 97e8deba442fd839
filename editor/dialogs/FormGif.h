#pragma once
// The GIF options: interlacing and the comment.
#include <string>

#include "editor/dialogs/FormSaveOptions.h"

class QPlainTextEdit;

namespace vell {

struct TGifParams {
    bool Interlaced = true;
    // Lines joined by CR LF.
    std::string Comment;
};

class TFormGif : public TFormSaveOptions {
    Q_OBJECT
public:
    explicit TFormGif(QWidget* parent = nullptr);

    void SetParams(const TGifParams& params);
    TGifParams GetParams() const;

private:
    QCheckBox* CheckInt = nullptr;
    QPlainTextEdit* MemoCom = nullptr;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormGif(QWidget* parent, TGifParams& params);

} // namespace vell
