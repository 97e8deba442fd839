#include "editor/dialogs/ShownNameFileDialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <sys/stat.h>

#include "platform/PathBytes.h"

namespace vell {

namespace {

// The names in the name box as Qt reads them: one name, or several each in double quotes.
QStringList TypedNames(const QString& text) {
    QStringList names;
    if (!text.contains(QLatin1Char('"'))) {
        names << text.trimmed();
        return names;
    }
    const QStringList parts = text.split(QLatin1Char('"'));
    for (qsizetype i = 1; i < parts.size(); i += 2)
        names << parts[i];
    return names;
}

} // namespace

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

void TShownNameFileDialog::KeepTypedName() {
    // Qt takes the rows selected in the list before the name box, and deselects a row only for a name
    // typed while the box has the focus: a row chosen earlier, or selected once the folder was read, would
    // stay chosen under a name written into the box by a type change or typed before the folder came,
    // and the dialog would open (or ask about replacing) a file the user did not name.
    QLineEdit* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit == nullptr || edit->text().isEmpty()) return;
    auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (list == nullptr || list->selectionModel() == nullptr) return;
    // Both views share the list's selection.
    const QStringList typed = TypedNames(edit->text());
    for (const QModelIndex& row : list->selectionModel()->selectedRows())
        if (!typed.contains(row.data().toString())) {
            list->selectionModel()->clearSelection();
            return;
        }
}

void TShownNameFileDialog::accept() {
    KeepTypedName();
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
