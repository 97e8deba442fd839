#include "editor/dialogs/SelectOutputFolder.h"

#include "platform/PathBytes.h"
#include "services/Lang.h"

#include <QFileDialog>
#include <QFileInfo>

namespace vell {

namespace {

// For the run only.
std::string LastOutputFolder;

// Takes a folder shown as text (a name that is not UTF-8 shows with U+FFFD), which Qt's own check
// cannot find, as the folder it stands for.
class TFolderDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    std::string Chosen;

protected:
    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty() && !QFileInfo::exists(files.front())) {
            if (std::string folder = PathOfShownText(files.front()); IsFolder(folder)) {
                Chosen = std::move(folder);
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }
};

} // namespace

std::string AskFolder(QWidget* parent, const QString& caption, const std::string& start,
                      const char* objectName) {
    std::string folder = start;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    TFolderDialog dialog(parent, caption);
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
            dialog.selectFile(PathText(folder.substr(shown == "/" ? 1 : shown.size() + 1)));
        }
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    if (!dialog.Chosen.empty()) return dialog.Chosen;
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
