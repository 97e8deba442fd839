#pragma once
// The borderless progress window of long file work, with an Abort button. Shown without a modal loop:
// the caller works, moves the bar, lets events run and polls Aborted. While it is up, the other windows
// take no input.
#include <cstdint>

#include "services/ui/FormLang.h"

class QProgressBar;
class QPushButton;

namespace vell {

// The window of the wait form (the windowless interface of formats/ is TFormWait).
class TFormWaitDialog : public TFormLang {
    Q_OBJECT
public:
    explicit TFormWaitDialog(QWidget* parent = nullptr);

    // 0..100.
    void SetProgress(int32_t value);
    int32_t GetProgress() const;
    // Set by the Abort button.
    bool Aborted() const { return FAborted; }
    // Shows the window centred on its parent (or the screen), taking input from the other windows.
    void ShowWaiting();
    // Escape and closing the window abort too; the caller takes the window down.
    void reject() override { FAborted = true; }

private:
    QProgressBar* Progress = nullptr;
    QPushButton* BtnAbort = nullptr;
    bool FAborted = false;
};

} // namespace vell
