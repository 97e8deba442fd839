#include "editor/dialogs/ShownNameFileDialog.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <sys/stat.h>

#include "platform/PathBytes.h"

namespace vell {

bool TShownNameFileDialog::ShownOnly() const {
    const FileMode mode = fileMode();
    if (mode != Directory && mode != ExistingFile && mode != ExistingFiles) return false;
    const QStringList files = selectedFiles();
    bool shownOnly = false;
    for (const QString& file : files) {
        if (QFileInfo::exists(file)) continue;
        struct stat st {};
        const std::string path = PathOfShownText(file);
        if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) != (mode == Directory)) return false;
        shownOnly = true;
    }
    return shownOnly;
}

void TShownNameFileDialog::EnableOk() {
    if (!ShownOnly()) return;
    if (auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) button->setEnabled(true);
}

void TShownNameFileDialog::accept() {
    if (ShownOnly()) {
        emit filesSelected(selectedFiles());
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
}

void TShownNameFileDialog::showEvent(QShowEvent* event) {
    QFileDialog::showEvent(event);
    // After Qt's own check of the typed name, which runs first on each change.
    if (!FHooked) {
        if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            connect(edit, &QLineEdit::textChanged, this, [this] { EnableOk(); });
            FHooked = true;
        }
    }
    QTimer::singleShot(0, this, [this] { EnableOk(); });
}

} // namespace vell
