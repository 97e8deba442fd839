#pragma once
// Qt's file dialog for names that are not UTF-8. Qt holds names as text: it lists no such name, shows
// its bytes as U+FFFD and finds no entry by that text, so it would keep its OK disabled for one typed or
// kept as it shows. This dialog enables OK and accepts such names when each stands for an entry that
// exists (a folder when choosing folders, a file when opening); the caller takes the bytes of what was
// chosen with PathOfShownText. Saving needs nothing of it: Qt accepts a new name anywhere.
#include <QFileDialog>

namespace vell {

class TShownNameFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

protected:
    void accept() override;
    void showEvent(QShowEvent* event) override;

private:
    // Every selected name stands for an entry of the kind wanted, and one at least only as shown.
    bool ShownOnly() const;
    void EnableOk();
    // The name box wins over rows selected in the file list that it does not name.
    void KeepTypedName();
    bool FHooked = false;
};

} // namespace vell
