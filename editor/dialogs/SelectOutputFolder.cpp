#include "editor/dialogs/SelectOutputFolder.h"

#include "services/Lang.h"

#include <QDir>
#include <QFileDialog>

namespace vell {

namespace {

// For the run only.
std::string LastOutputFolder;

} // namespace

bool SelectOutputFolder(QWidget* parent, std::string& folder) {
    QFileDialog dialog(
        parent, QString::fromStdString(LangOr("Message", "SelectOutputFolder", "Select the output folder")));
    dialog.setObjectName("SelectOutputFolder");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!LastOutputFolder.empty() && QDir(QString::fromStdString(LastOutputFolder)).exists())
        dialog.setDirectory(QString::fromStdString(LastOutputFolder));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    LastOutputFolder = QDir::cleanPath(dialog.selectedFiles().front()).toStdString();
    folder = LastOutputFolder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    return true;
}

} // namespace vell
