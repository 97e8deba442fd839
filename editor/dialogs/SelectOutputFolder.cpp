/*
 * Runs a directory dialog and turns the text it shows back into path bytes. SelectOutputFolder
 * starts AskFolder at LastOutputFolder and replaces that only after a choice, so a cancel, which
 * arrives as an empty string, changes neither it nor the caller's folder.
 */
#include "editor/dialogs/SelectOutputFolder.h"

#include "editor/dialogs/ShownNameFileDialog.h"
#include "platform/PathBytes.h"
#include "services/Lang.h"

namespace vell {

namespace {

// For the run only.
std::string LastOutputFolder;

} // namespace

std::string AskFolder(QWidget* parent, const QString& caption, const std::string& start,
                      const char* objectName) {
    std::string folder = start;
    // The comparison and cut below need a path without trailing slashes: "/a/b//" becomes "/a/b",
    // while a lone "/" stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    TShownNameFileDialog dialog(parent, caption);
    dialog.setObjectName(objectName);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (IsFolder(folder)) {
        const std::string shown = TextFolderOf(folder);
        if (shown == folder) {
            dialog.setDirectory(PathText(folder));
        } else if (!shown.empty()) {
            dialog.setDirectory(PathText(shown));
            // With "/a" shown for "/a/b" the cut is at 3 and leaves "b"; below "/" just one
            // character goes, since no further slash follows the root.
            dialog.selectFile(PathText(folder.substr(shown == "/" ? 1 : shown.size() + 1)));
        }
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::string() : PathOfShownText(files.front());
}

bool SelectOutputFolder(QWidget* parent, std::string& folder) {
    const std::string chosen = AskFolder(
        parent, QString::fromStdString(LangOr("Message", "SelectOutputFolder", "Select the output folder")),
        LastOutputFolder, "SelectOutputFolder");
    if (chosen.empty()) return false;
    LastOutputFolder = AbsoluteNormalPath(chosen);
    folder = LastOutputFolder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    return true;
}

} // namespace vell
